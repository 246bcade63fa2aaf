/*
 * Sends keys and pastes to the terminal UI's event handlers and checks both results: the Action
 * returned for the caller to carry out, and the App state left behind. Tests build an App by hand
 * or through in_mode, feed it with handle_key or handle_paste, then read fields such as mode,
 * input and pending_confirm. Within one App the order of keys matters, because a key acts on the
 * state left by the one before. For tool confirmations, Answered also holds the receiving end of a
 * oneshot channel, so the reply itself can be checked.
 */
#include <gtest/gtest.h>

#include "cli/tui/event.hpp"

namespace vesk::cli::tui {
namespace {

using event::Action;
using event::handle_key;
using platform::term::char_key;
using platform::term::key;
using platform::term::KeyCode;
using platform::term::KeyEvent;
namespace mods = platform::term::mods;

// Builds the plain letter plus the CONTROL flag, not a control byte such as 0x03, so the handler
// has to look at the modifiers to tell Ctrl-C from a typed c.
KeyEvent ctrl(char c) { return char_key(static_cast<char32_t>(c), mods::CONTROL); }
KeyEvent k(KeyCode c, uint8_t m = mods::NONE) { return key(c, m); }

// Each byte becomes a key of its own, so this suits ASCII only. The returned actions are dropped;
// call handle_key directly where the action matters.
void type(App& a, std::string_view s) {
    for (char c : s) handle_key(a, char_key(static_cast<char32_t>(c)));
}

// An App in `mode` with the state that mode shows.
App in_mode(Mode mode) {
    App a;
    a.mode = mode;
    a.pending_confirm = PendingConfirm{};
    a.selection = Selection{};
    a.overlay = Overlay{};
    a.perms = PermsEditor{};
    a.pending_action = PendingAction{};
    a.deploy = DeployWizard{};
    a.collections = CollectionsView{};
    a.config = ConfigEditor{};
    a.agent_wizard = AgentWizard{};
    a.form = FormWizard{};
    // A waiting confirmation changes where a closing pop-up leads: back to ToolConfirm instead of
    // Normal. It is removed for the other modes so that their tests can expect Normal.
    if (mode != Mode::ToolConfirm) a.pending_confirm.reset();
    return a;
}

TEST(Keys, ReleasesChangeNothingInAnyMode) {
    // Walks the enum by number, which relies on Mode running from 0 without gaps and on Form being
    // last. A mode added after Form would not be tested here.
    for (int m = 0; m <= static_cast<int>(Mode::Form); ++m) {
        App a = in_mode(static_cast<Mode>(m));
        // As a press, Ctrl-C quits, cancels or closes in the modes of CtrlCByMode, so a release
        // that got through would show in the action or the mode.
        auto release = ctrl('c');
        release.kind = platform::term::KeyKind::Release;
        EXPECT_EQ(handle_key(a, release), Action::None);
        EXPECT_EQ(a.mode, static_cast<Mode>(m));
    }
}

TEST(Keys, CtrlCByMode) {
    // `after` is needed beside the action because handle_key closes pop-ups itself and returns
    // None: for Selection, only the change to Normal shows that the key did anything.
    struct Case { Mode mode; Action want; Mode after; };
    const Case cases[] = {
        {Mode::Normal, Action::Quit, Mode::Normal},
        {Mode::Streaming, Action::CancelTurn, Mode::Streaming},
        {Mode::ToolConfirm, Action::CancelTurn, Mode::Streaming},
        {Mode::Selection, Action::None, Mode::Normal},
        {Mode::Overlay, Action::None, Mode::Normal},
        {Mode::PendingAction, Action::None, Mode::Normal},
        {Mode::Form, Action::None, Mode::Normal},
    };
    for (const auto& c : cases) {
        App a = in_mode(c.mode);
        EXPECT_EQ(handle_key(a, ctrl('c')), c.want) << static_cast<int>(c.mode);
        EXPECT_EQ(a.mode, c.after) << static_cast<int>(c.mode);
    }
}

TEST(Keys, CtrlCAndEscOnTheInputLine) {
    struct Case { Mode mode; const char* input; KeyEvent key; Action want; const char* after; const char* why; };
    // In Normal mode the line decides what Ctrl-C does: on "draft" it clears the text and returns
    // None, and a second press would then meet the first row and quit.
    const Case cases[] = {
        {Mode::Normal, "", ctrl('c'), Action::Quit, "", "an empty line quits"},
        {Mode::Normal, "draft", ctrl('c'), Action::None, "", "a typed line is cleared first, not lost by a quit"},
        {Mode::Streaming, "draft", ctrl('c'), Action::CancelTurn, "draft", "a turn is cancelled, the line kept"},
        {Mode::Streaming, "draft", k(KeyCode::Esc), Action::CancelTurn, "draft", "Esc cancels a turn too"},
        {Mode::Normal, "draft", k(KeyCode::Esc), Action::None, "draft", "Esc without a turn does nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        App a;
        a.mode = c.mode;
        a.input = c.input;
        // Puts the cursor at the end, as after typing. Clearing the line has to move it too, since
        // offset 5 would lie outside an empty line at the next edit.
        a.cursor = a.input.size();
        EXPECT_EQ(handle_key(a, c.key), c.want);
        EXPECT_EQ(a.input, c.after);
        EXPECT_LE(a.cursor, a.input.size());
    }
}

TEST(Keys, CtrlZSuspendsInEveryMode) {
    for (int m = 0; m <= static_cast<int>(Mode::Form); ++m) {
        App a = in_mode(static_cast<Mode>(m));
        if (a.pending_confirm) a.pending_confirm->typing_note = true;  // not note text either
        EXPECT_EQ(handle_key(a, ctrl('z')), Action::Suspend) << m;
        EXPECT_EQ(a.mode, static_cast<Mode>(m));
    }
}

TEST(Keys, APasteIsTextNeverKeys) {
    App a;
    a.input = "> ";
    a.cursor = 2;
    // Both \r\n and a lone \r become one \n, and the ESC byte at the end is dropped instead of
    // acting as the Esc key. The text goes in at the cursor, after the two bytes already there.
    EXPECT_EQ(event::handle_paste(a, "def f():\r\n    return 1\rprint(f())\x1b"), Action::None);
    EXPECT_EQ(a.input, "> def f():\n    return 1\nprint(f())");  // line breaks kept, never sent
    EXPECT_EQ(a.cursor, a.input.size());

    App c = in_mode(Mode::ToolConfirm);
    event::handle_paste(c, "o\ra");  // the letters and Enter of a paste answer nothing
    ASSERT_TRUE(c.pending_confirm);
    EXPECT_EQ(c.mode, Mode::ToolConfirm);
    c.pending_confirm->typing_note = true;
    event::handle_paste(c, "use\nsudo");
    EXPECT_EQ(c.pending_confirm->note, "use sudo");

    App q = in_mode(Mode::PendingAction);
    // Typed as keys, y and Enter would return ConfirmYes, so None with the question still open
    // shows that neither was taken as an answer.
    EXPECT_EQ(event::handle_paste(q, "y\r"), Action::None);
    EXPECT_EQ(q.mode, Mode::PendingAction);
    App e = in_mode(Mode::Config);
    // Enter on a toggle row sets `pending`, so there must be such a row here; with no rows the
    // check below would hold even if the paste were read as keys.
    e.config->rows = {{"Daemon", "daemon", "true", ConfigRow::Kind::Toggle}};
    event::handle_paste(e, " \r");
    EXPECT_FALSE(e.config->pending);
    App s = in_mode(Mode::Selection);
    event::handle_paste(s, "gp\nt");
    EXPECT_EQ(s.selection->filter, "gp t");  // a one-line field takes it as one line
}

TEST(Keys, ClosingAPopUpReturnsToTheRunningTurn) {
    App a;
    // The turn goes on beneath the overlay. If closing fell back to Normal, the next Ctrl-C would
    // quit the program instead of cancelling the turn.
    a.begin_turn();
    a.open_overlay("help", "text");
    handle_key(a, k(KeyCode::Esc));
    EXPECT_EQ(a.mode, Mode::Streaming);
    EXPECT_EQ(handle_key(a, ctrl('c')), Action::CancelTurn);  // still cancels, not quits

    App b;
    b.begin_turn();
    // With both a turn and a confirmation waiting, the confirmation wins, so the question comes
    // back and can still be answered.
    b.pending_confirm = PendingConfirm{};
    b.open_overlay("status", "ok");
    handle_key(b, char_key('q'));
    EXPECT_EQ(b.mode, Mode::ToolConfirm);
}

// An App with a tool confirmation waiting, set up through a ConfirmTool event, and the receiver
// for its answer. The sender moves into the App, so a reply on `rx` can only come from the
// handling of a key.
struct Answered {
    App app;
    platform::OneshotReceiver<ConfirmReply> rx;

    explicit Answered(bool destructive) {
        auto [tx, r] = platform::oneshot<ConfirmReply>();
        rx = std::move(r);
        PendingConfirm pc;
        pc.reply = std::move(tx);
        pc.destructive = destructive;
        // The turn begins before the question arrives, so that there is a turn to go back to once
        // it is answered.
        app.begin_turn();
        app::apply(app, UiEvent::ConfirmTool{std::move(pc)});
    }
    // Waits zero milliseconds: the keys are already handled, so a reply is either there or was not
    // sent. A missing reply gives nullopt instead of hanging the test.
    std::optional<ConfirmReply> reply() {
        auto r = rx.recv(std::stop_token{}, std::chrono::milliseconds(0));
        return r ? std::optional(*r) : std::nullopt;
    }
};

TEST(Keys, ToolConfirmation) {
    struct Case { bool destructive; std::vector<KeyEvent> keys; ConfirmReply want; const char* why; };
    // While a note is being typed, Enter and Esc just end the typing and the next letter answers.
    // So m, " ok ", Enter, d sends Deny with the note "ok", and m, two blanks, Esc, o sends
    // AllowOnce without a note, although Esc outside a note denies. Ctrl-C is the exception: it
    // denies at once and sends the text typed so far.
    const Case cases[] = {
        {false, {k(KeyCode::Enter)}, {ToolDecision::AllowOnce, {}}, "Enter allows once"},
        {false, {char_key('A', mods::SHIFT)}, {ToolDecision::AllowAlways, {}}, "letters with any modifier"},
        {true, {char_key('a')}, {ToolDecision::AllowOnce, {}}, "a destructive tool is never allowed always"},
        {false, {k(KeyCode::Esc)}, {ToolDecision::Deny, {}}, "Esc denies"},
        {false, {char_key('m'), char_key(' '), char_key('o'), char_key('k'), char_key(' '), k(KeyCode::Enter),
                 char_key('d')},
         {ToolDecision::Deny, "ok"}, "a note is sent trimmed"},
        {false, {char_key('m'), char_key(' '), char_key(' '), k(KeyCode::Esc), char_key('o')},
         {ToolDecision::AllowOnce, {}}, "a blank note is none"},
        {false, {char_key('m'), char_key('x'), k(KeyCode::Backspace), char_key('d'), k(KeyCode::Enter), char_key('o')},
         {ToolDecision::AllowOnce, "d"}, "letters while typing are note text"},
        {false, {char_key('m'), char_key('x'), ctrl('c')}, {ToolDecision::Deny, "x"}, "Ctrl-C denies even while typing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Answered t(c.destructive);
        for (const auto& key : c.keys) handle_key(t.app, key);
        EXPECT_EQ(t.reply(), c.want);
        EXPECT_EQ(t.app.mode, Mode::Streaming);
        // The stored confirmation must go with the answer, or a later key could try to reply a
        // second time.
        EXPECT_FALSE(t.app.pending_confirm);
    }
}

TEST(Keys, InputLineEditing) {
    App a;
    type(a, "/sch");
    handle_key(a, k(KeyCode::Right));
    EXPECT_EQ(a.input, "/schedules");  // at the end Right takes the hint
    a.cursor = 2;
    handle_key(a, k(KeyCode::Right));
    EXPECT_EQ(a.input, "/schedules");  // elsewhere it only moves
    EXPECT_EQ(a.cursor, 3u);

    App b;
    b.mode = Mode::Streaming;
    type(b, "ab");
    // handle_key inserts the line break itself, as the two \n in `input` show. This works during a
    // turn as well.
    EXPECT_EQ(handle_key(b, k(KeyCode::Enter, mods::SHIFT)), Action::Newline);
    EXPECT_EQ(handle_key(b, k(KeyCode::Enter, mods::ALT)), Action::Newline);
    EXPECT_EQ(b.input, "ab\n\n");
    EXPECT_EQ(handle_key(b, k(KeyCode::Enter)), Action::Submit);
    handle_key(b, ctrl('u'));
    EXPECT_EQ(b.input, "");
    type(b, "one two");
    handle_key(b, ctrl('a'));
    // Ctrl-K cuts from the cursor to the end, so it empties the line only because Ctrl-A went to
    // the start first.
    handle_key(b, ctrl('k'));
    EXPECT_EQ(b.input, "");
    handle_key(b, ctrl('x'));  // other control keys do nothing
    EXPECT_EQ(b.input, "");

    App c;
    // Both ends must hold without wrapping. Since one page down takes 7 to 0, a page is at least 7
    // lines, so a page up from 65530 would pass 65535, the 16-bit limit, if it were not capped.
    c.scroll = 65530;
    handle_key(c, k(KeyCode::PageUp));
    EXPECT_EQ(c.scroll, 65535);
    c.scroll = 7;
    handle_key(c, k(KeyCode::PageDown));
    EXPECT_EQ(c.scroll, 0);
}

TEST(Keys, TabCompletion) {
    struct Case { std::string_view input; std::string_view want; bool listed; };
    // `listed` tells whether Tab wrote the candidates as a message. Tab adds what it can and stays
    // quiet when it made progress; /schedules cannot grow, so it is listed, and /zz matches
    // nothing, so neither the line nor the messages change.
    const Case cases[] = {
        {"/dep", "/deploy", false},  // two commands share the prefix: no blank
        {"/he", "/help ", false},
        {"/zz", "/zz", false},
        {"/schedules", "/schedules", true},
    };
    for (const auto& c : cases) {
        App a;
        type(a, c.input);
        handle_key(a, k(KeyCode::Tab));
        EXPECT_EQ(a.input, c.want) << c.input;
        EXPECT_EQ(a.cursor, a.input.size());
        EXPECT_EQ(!a.messages.empty(), c.listed) << c.input;
    }
    App all;
    type(all, "/");
    handle_key(all, k(KeyCode::Tab));
    ASSERT_EQ(all.messages.size(), 1u);
    EXPECT_TRUE(all.messages[0].text.starts_with("Commands: /help  /clear  /new"));
    EXPECT_TRUE(all.messages[0].text.ends_with("/deployments  /deploy"));
}

TEST(Keys, OverlayAndPickList) {
    App a;
    // An overlay's `scroll` grows toward the end of its text, the reverse of the App's own
    // `scroll`, which PageUp raises.
    a.open_overlay("help", "x");
    handle_key(a, k(KeyCode::Up));
    EXPECT_EQ(a.overlay->scroll, 0);  // the start stops it
    handle_key(a, k(KeyCode::PageDown));
    EXPECT_EQ(a.overlay->scroll, 5);  // down is toward the end
    handle_key(a, k(KeyCode::Up));
    EXPECT_EQ(a.overlay->scroll, 4);
    handle_key(a, char_key('Q', mods::SHIFT));
    EXPECT_EQ(a.mode, Mode::Normal);
    EXPECT_FALSE(a.overlay);

    App b;
    Selection s;
    // Two rows, so that Down really leaves the top; with one row a cursor of 0 after Backspace
    // would prove nothing.
    s.items = {{"a", "1"}, {"b", "2"}};
    app::apply(b, UiEvent::OpenSelection{s});
    handle_key(b, k(KeyCode::Down));
    handle_key(b, k(KeyCode::Backspace));
    EXPECT_EQ(b.selection->cursor, 0u);  // an empty filter stays empty, the cursor goes to the top
    EXPECT_EQ(handle_key(b, k(KeyCode::Enter)), Action::SelectionChosen);
    handle_key(b, ctrl('f'));
    EXPECT_EQ(b.selection->filter, "");  // control keys do not filter
}

TEST(Keys, QuestionWizardFormAndEditors) {
    App q = in_mode(Mode::PendingAction);
    EXPECT_EQ(handle_key(q, char_key('Y', mods::SHIFT)), Action::None);  // a word, and its Enter
    EXPECT_EQ(handle_key(q, k(KeyCode::Enter)), Action::ConfirmYes);
    q = in_mode(Mode::PendingAction);
    type(q, "n");
    handle_key(q, k(KeyCode::Enter));
    EXPECT_EQ(q.mode, Mode::Normal);
    EXPECT_FALSE(q.pending_action);

    App d;
    d.deploy = DeployWizard::make({"small"}, {"eu"});
    d.mode = Mode::Deploy;
    for (auto key : {k(KeyCode::Down), k(KeyCode::Enter)}) handle_key(d, key);
    EXPECT_EQ(d.deploy->module_type, "tovra-vesk");
    handle_key(d, k(KeyCode::Enter));  // a blank subdomain does not advance
    // The subdomain ends up as exactly " Ab": Ctrl-A leaves no letter behind, and the wizard keeps
    // the leading blank as typed.
    handle_key(d, ctrl('a'));
    type(d, " Ab");
    handle_key(d, k(KeyCode::Enter));
    EXPECT_EQ(d.deploy->subdomain, " Ab");
    // Accepts the steps between the subdomain and Confirm as they stand. The count is exact: one
    // more Enter would submit.
    for (int i = 0; i < 3; ++i) handle_key(d, k(KeyCode::Enter));
    EXPECT_EQ(d.deploy->step, DeployWizardStep::Confirm);
    EXPECT_EQ(handle_key(d, char_key('x')), Action::None);
    handle_key(d, k(KeyCode::Backspace));
    EXPECT_EQ(handle_key(d, k(KeyCode::Enter)), Action::DeploySubmit);  // the empty answer: yes

    App w;
    w.agent_wizard = AgentWizard::make_new({"openai"}, {{"openai", {"gpt-4o"}}}, {"docs"});
    w.mode = Mode::AgentWizard;
    type(w, "y");  // at a text step y is text
    handle_key(w, k(KeyCode::Enter));
    handle_key(w, k(KeyCode::Enter));
    handle_key(w, k(KeyCode::Enter));
    handle_key(w, k(KeyCode::Enter));
    handle_key(w, k(KeyCode::Enter));
    // Space marks the collection and the next Enter leaves the step. The number of Enters before
    // it follows the order of the wizard's steps, so a new step would make this key land
    // elsewhere.
    handle_key(w, char_key(' '));
    handle_key(w, k(KeyCode::Enter));
    EXPECT_EQ(w.agent_wizard->step, AgentWizardStep::ConfirmStep);
    EXPECT_EQ(w.agent_wizard->name, "y");
    EXPECT_EQ(w.agent_wizard->model, "gpt-4o");
    EXPECT_EQ(w.agent_wizard->chosen_collections(), std::vector<std::string>{"docs"});
    type(w, "y");
    EXPECT_EQ(handle_key(w, k(KeyCode::Enter)), Action::AgentSubmit);

    App f;
    // Name is required and Note is not. The first Enter is refused, "n" lets the next one pass,
    // Note passes blank, and one more Enter submits. values() then leaves the blank note out
    // instead of giving it an empty value.
    f.form = FormWizard::with_context(FormKind::Task, "new task",
                                      {FormField::with_default("Name", "name", true, ""),
                                       FormField::with_default("Note", "note", false, "")},
                                      std::nullopt);
    f.mode = Mode::Form;
    handle_key(f, k(KeyCode::Enter));  // required and blank: stays
    type(f, "n");
    handle_key(f, k(KeyCode::Enter));
    handle_key(f, k(KeyCode::Enter));
    EXPECT_EQ(handle_key(f, k(KeyCode::Enter)), Action::FormSubmit);
    EXPECT_EQ(f.form->values(), (std::vector<std::pair<std::string, std::string>>{{"name", "n"}}));

    App p;
    p.perms = PermsEditor{{{"Default", "allow", "deny", "default", false}, {"Reset", "", {}, {}, false}}, {}, 0};
    p.mode = Mode::Perms;
    EXPECT_EQ(handle_key(p, k(KeyCode::Right)), Action::PermissionChange);
    EXPECT_EQ(p.perms->pending, (PermChange{PermChange::Kind::Set, "default", "allow"}));

    App c;
    c.collections = CollectionsView{{{"docs", {}, {}, {}}}, {"allow", "allow", "confirm"}, {}, {}, 0, 0};
    c.mode = Mode::Collections;
    handle_key(c, k(KeyCode::Right));
    handle_key(c, k(KeyCode::Right));
    handle_key(c, k(KeyCode::Right));
    // The editor puts the wanted change in `pending` and the action tells the caller to fetch it.
    // The three Rights choose the permission, here delete, so the change names that one alone.
    EXPECT_EQ(handle_key(c, char_key(' ')), Action::CollectionChange);
    EXPECT_EQ(c.collections->pending, (CollChange{CollChange::Kind::Set, "docs", "delete", "allow"}));
    handle_key(c, char_key('a'));
    type(c, " q ");  // q while typing is text, not close
    // The name is stored trimmed, " q " as "q", and this new change replaces the one left in
    // `pending` by the space above.
    EXPECT_EQ(handle_key(c, k(KeyCode::Enter)), Action::CollectionChange);
    EXPECT_EQ(c.collections->pending, (CollChange{CollChange::Kind::Add, "q", {}, {}}));

    App e;
    e.config = ConfigEditor{{{"Daemon", "daemon", "true", ConfigRow::Kind::Toggle}}, {}, 0};
    e.mode = Mode::Config;
    EXPECT_EQ(handle_key(e, k(KeyCode::Enter)), Action::ConfigChange);
    EXPECT_EQ(e.config->pending, (ConfigAction{ConfigAction::Kind::Toggle, "daemon", false, {}}));
}

}  // namespace
}  // namespace vesk::cli::tui
