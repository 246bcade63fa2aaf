// Which keys a question of the view takes, frame by frame on a clock of the
// test's own: every step of a wizard or form is a new question that takes
// no key typed before it was drawn; moving, scrolling and typing are taken
// as soon as it is drawn, choosing waits a moment.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "cli/tui/drawn.hpp"
#include "cli/tui/event.hpp"

namespace vesk::cli::tui {
namespace {

using event::Action;
using platform::term::AnswerGate;
using platform::term::char_key;
using platform::term::key;
using platform::term::KeyCode;
using platform::term::KeyEvent;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<KeyEvent> typed(std::string_view s) {
    std::vector<KeyEvent> out;
    for (char c : s) out.push_back(c == '\r' ? key(KeyCode::Enter) : char_key(static_cast<char32_t>(c)));
    return out;
}

// The key handling as the loop does it: a frame draws the question on
// screen at `now`; keys arrive at moments counted from that frame.
struct Asking {
    App app{"helper"};
    Clock::time_point now = Clock::now();
    std::vector<Action> actions;  // what the keys taken asked for, None left out

    explicit Asking(UiEvent opens) {
        app.begin_turn();  // a confirmation belongs to a turn; the others do not mind
        app::apply(app, std::move(opens));
        frame();
    }
    void frame() {
        app.follow_question();
        if (app.question && !app.question->gate.is_drawn()) app.question->gate.drawn(now);
    }
    // The next frame, `by` after the last one.
    void later(Clock::duration by) {
        now += by;
        frame();
    }
    bool press(const KeyEvent& k, Clock::duration after) {
        const event::Input in{event::Input::Kind::Key, k, {}, now + after};
        if (!event::admits(app, in)) {
            event::keep_typing(app, in);
            return false;
        }
        if (auto a = event::handle_key(app, k); a != Action::None) actions.push_back(a);
        return true;
    }
    void press(const std::vector<KeyEvent>& keys, Clock::duration after) {
        for (const auto& k : keys) press(k, after);
    }
    std::string screen() const { return test_support::draw_app(app, 80, 24).text; }
    // What the question shows, the highlighted column of the collections
    // grid included (a style the text does not carry).
    std::string shown() const {
        return screen() + (app.collections ? std::to_string(app.collections->column) : std::string());
    }
};

PendingConfirm confirmation(int lines) {
    PendingConfirm pc;
    pc.tool = "file_write";
    pc.summary = "notes.txt";
    for (int i = 0; i < lines; ++i) pc.preview += fmt::format("{}line {}", i ? "\n" : "", i);
    return pc;
}

Selection models() {
    Selection s;
    s.title = "models";
    s.items = {{"gpt-4o", "gpt-4o"}, {"gpt-4.1", "gpt-4.1"}, {"o3", "o3"}};
    return s;
}

// A burst typed on after the key that leaves a step: it arrives before the
// next step is drawn, so none of it answers that step, whatever it holds.
const std::vector<KeyEvent> BURST = [] {
    auto keys = typed("\r\r\r\r\r\ryoa x");
    keys.push_back(key(KeyCode::Down));
    return keys;
}();

TEST(Questions, EachStepTakesNoKeyTypedBeforeItWasDrawn) {
    struct Step {
        std::string text;  // typed into the step once drawn
        KeyEvent leave;     // the deliberate key that answers it, after the moment
    };
    struct Case {
        const char* why;
        std::function<UiEvent()> opens;
        std::vector<Step> steps;
        std::function<void(const Asking&)> check;  // after the last step's key
    };
    const auto enter = key(KeyCode::Enter);
    const Case cases[] = {
        {"deployment wizard: six Enters in a burst would deploy",
         [] { return UiEvent::OpenDeploy{DeployWizard::make({"small", "large"}, {"eu-1", "us-1"})}; },
         {{"", enter}, {"mysub", enter}, {"", enter}, {"", enter}, {"", enter}, {"", enter}},
         [](const Asking& a) {
             EXPECT_EQ(a.actions, std::vector<Action>{Action::DeploySubmit});
             EXPECT_EQ(a.app.deploy->subdomain, "mysub");
             EXPECT_EQ(a.app.deploy->instance_type, "small");
             EXPECT_EQ(a.app.deploy->zone, "eu-1");
         }},
        {"agent wizard: Enters at the model step would create the agent",
         [] {
             return UiEvent::OpenAgentWizard{
                 AgentWizard::make_new({"openai", "demo"}, {{"openai", {"gpt-4o", "o3"}}}, {"docs"})};
         },
         {{"bot", enter}, {"", enter}, {"", enter}, {"", enter}, {"", enter}, {"", enter}, {"", enter}},
         [](const Asking& a) {
             EXPECT_EQ(a.actions, std::vector<Action>{Action::AgentSubmit});
             EXPECT_EQ(a.app.agent_wizard->name, "bot");
             EXPECT_EQ(a.app.agent_wizard->model, "gpt-4o");
         }},
        {"task form: Enter Enter after the last field would create the task",
         [] { return UiEvent::OpenForm{task_form()}; },
         {{"nightly", enter}, {"interval:3600", enter}, {"chat:hi", enter}, {"", enter}},
         [](const Asking& a) {
             EXPECT_EQ(a.actions, std::vector<Action>{Action::FormSubmit});
             EXPECT_EQ(a.app.form->values(), (std::vector<std::pair<std::string, std::string>>{
                                                 {"name", "nightly"}, {"trigger", "interval:3600"}, {"action", "chat:hi"}}));
         }},
        {"a confirmation's note: the Enter that ends it is no allow",
         [] { return UiEvent::ConfirmTool{confirmation(2)}; },
         {{"", char_key('m')}, {"ok", enter}, {"", char_key('d')}},
         [](const Asking& a) {
             EXPECT_FALSE(a.app.pending_confirm);  // answered once, by the d
             EXPECT_EQ(a.app.mode, Mode::Streaming);
         }},
        {"a collection's new name: typed on, the burst would add and cycle",
         [] {
             return UiEvent::OpenCollections{CollectionsView{{{"docs", {}, {}, {}}}, {"allow", "allow", "allow"}, {}, {}, 0, 0}};
         },
         {{"", char_key('a')}, {"faq", enter}},
         [](const Asking& a) {
             EXPECT_EQ(a.actions, std::vector<Action>{Action::CollectionChange});
             EXPECT_EQ(a.app.collections->pending, (CollChange{CollChange::Kind::Add, "faq", {}, {}}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Asking a(c.opens());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(fmt::format("step {}", i + 1));
            if (i > 0) a.later(AnswerGate::HOLD + 50ms);
            a.press(typed(c.steps[i].text), 10ms);
            ASSERT_TRUE(a.press(c.steps[i].leave, AnswerGate::HOLD));
            if (i + 1 == c.steps.size()) break;
            const auto shown = a.screen();
            a.press(BURST, AnswerGate::HOLD + 1ms);
            EXPECT_EQ(a.screen(), shown);  // the next step as drawn, untouched
        }
        c.check(a);
    }
}

// Keys that move a highlight, scroll, or type into a field or filter are
// taken as soon as the question is drawn and act at once; choosing keys wait
// for the moment after it; keys that came before the draw are dropped; Esc
// and Ctrl-C always pass.
TEST(Questions, MovingIsTakenAtOnceChoosingWaits) {
    struct Case {
        const char* why;
        std::function<UiEvent()> opens;
        KeyEvent k;
        bool moves;
    };
    auto wizard_at = [](DeployWizardStep step) {
        auto w = DeployWizard::make({"small", "large"}, {"eu-1"});
        w.step = step;
        w.subdomain = "a";
        return w;
    };
    auto agent_at = [](AgentWizardStep step) {
        auto w = AgentWizard::make_new({"openai"}, {{"openai", {"gpt-4o", "o3"}}}, {"docs", "faq"});
        w.step = step;
        w.provider = "openai";
        return w;
    };
    auto note = [] {
        auto pc = confirmation(2);
        pc.typing_note = true;
        return pc;
    };
    const auto down = key(KeyCode::Down), enter = key(KeyCode::Enter);
    PermsEditor perms{{{"Default", "allow", "deny", "default", false}, {"tool  ls", "", {}, "ls", true}}, {}, 0};
    CollectionsView grid{{{"docs", {}, {}, {}}}, {"allow", "allow", "allow"}, {}, {}, 0, 0};
    CollectionsView naming = grid;
    naming.new_name = "";
    ConfigEditor config{{{"Daemon", "daemon", "true", ConfigRow::Kind::Toggle}, {"Max rounds", "m", "10", ConfigRow::Kind::Text}},
                        {},
                        0};
    const Case cases[] = {
        {"/model: Down", [] { return UiEvent::OpenSelection{models()}; }, down, true},
        {"/model: a filter letter", [] { return UiEvent::OpenSelection{models()}; }, char_key('o'), true},
        {"/model: Enter picks", [] { return UiEvent::OpenSelection{models()}; }, enter, false},
        {"deploy list step: Down", [&] { return UiEvent::OpenDeploy{wizard_at(DeployWizardStep::InstanceType)}; }, down, true},
        {"deploy list step: Enter", [&] { return UiEvent::OpenDeploy{wizard_at(DeployWizardStep::InstanceType)}; }, enter, false},
        {"deploy subdomain: a letter", [&] { return UiEvent::OpenDeploy{wizard_at(DeployWizardStep::Subdomain)}; }, char_key('b'), true},
        {"deploy subdomain: Backspace", [&] { return UiEvent::OpenDeploy{wizard_at(DeployWizardStep::Subdomain)}; },
         key(KeyCode::Backspace), true},
        {"deploy subdomain: Enter", [&] { return UiEvent::OpenDeploy{wizard_at(DeployWizardStep::Subdomain)}; }, enter, false},
        {"agent model step: Down", [&] { return UiEvent::OpenAgentWizard{agent_at(AgentWizardStep::ModelStep)}; }, down, true},
        {"agent collections: Space ticks", [&] { return UiEvent::OpenAgentWizard{agent_at(AgentWizardStep::CollectionsStep)}; },
         char_key(' '), false},
        {"agent name: a letter", [&] { return UiEvent::OpenAgentWizard{agent_at(AgentWizardStep::NameStep)}; }, char_key('y'), true},
        {"confirmation: PgDn scrolls", [] { return UiEvent::ConfirmTool{confirmation(60)}; }, key(KeyCode::PageDown), true},
        {"confirmation: o allows", [] { return UiEvent::ConfirmTool{confirmation(60)}; }, char_key('o'), false},
        {"confirmation: d denies", [] { return UiEvent::ConfirmTool{confirmation(60)}; }, char_key('d'), false},
        {"confirmation note: a letter", [&] { return UiEvent::ConfirmTool{note()}; }, char_key('o'), true},
        {"form field: a letter", [] { return UiEvent::OpenForm{task_form()}; }, char_key('n'), true},
        {"form field: Enter", [] { return UiEvent::OpenForm{task_form()}; }, enter, false},
        {"permissions: Down", [&] { return UiEvent::OpenPerms{perms}; }, down, true},
        {"permissions: Right cycles", [&] { return UiEvent::OpenPerms{perms}; }, key(KeyCode::Right), false},
        {"collections: Right moves a column", [&] { return UiEvent::OpenCollections{grid}; }, key(KeyCode::Right), true},
        {"collections: Space cycles", [&] { return UiEvent::OpenCollections{grid}; }, char_key(' '), false},
        {"collections name: a letter", [&] { return UiEvent::OpenCollections{naming}; }, char_key('q'), true},
        {"configuration: Down", [&] { return UiEvent::OpenConfig{config}; }, down, true},
        {"configuration: Enter toggles", [&] { return UiEvent::OpenConfig{config}; }, enter, false},
        {"yes/no: y", [] { return UiEvent::AskConfirm{PendingAction{"Delete chat c1?", {}, false}}; }, char_key('y'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        {
            Asking a(c.opens());
            const auto before = a.shown();
            EXPECT_FALSE(a.press(c.k, -1ms));  // typed for what was on screen before
            EXPECT_EQ(a.press(c.k, 1ms), c.moves);
            if (c.moves) {
                EXPECT_NE(a.shown(), before);  // and it acts at once
            }
        }
        if (!c.moves) {
            Asking a(c.opens());
            EXPECT_TRUE(a.press(c.k, AnswerGate::HOLD));  // after the moment
        }
        for (auto leave : {key(KeyCode::Esc), char_key('c', platform::term::mods::CONTROL)}) {
            Asking a(c.opens());
            EXPECT_TRUE(a.press(leave, -1ms));
        }
    }
}

// A confirmation too small to read takes only a denial; enlarged into
// view, it is read for the first time: a new question.
TEST(Questions, AConfirmationEnlargedIntoViewIsANewQuestion) {
    Asking a(UiEvent::ConfirmTool{confirmation(2)});
    ui::settle(a.app, {0, 0, 30, 8});
    a.later(10ms);
    EXPECT_FALSE(a.press(char_key('o'), AnswerGate::HOLD));  // no choice there: stray
    EXPECT_TRUE(a.press(key(KeyCode::Enter), 2 * AnswerGate::HOLD));  // taken, and ignored
    ASSERT_TRUE(a.app.pending_confirm);
    ui::settle(a.app, {0, 0, 80, 24});
    a.later(AnswerGate::HOLD + 10ms);
    EXPECT_FALSE(a.press(char_key('o'), 1ms));
    EXPECT_FALSE(a.press(char_key('o'), AnswerGate::HOLD));  // the held o started the hold again
    EXPECT_TRUE(a.press(char_key('o'), 2 * AnswerGate::HOLD));
    EXPECT_FALSE(a.app.pending_confirm);
}

// Someone who keeps typing has not read the question: each key held back
// starts the hold again, for as long as the keys come; once they stop, the
// question opens.
TEST(Questions, KeysTypedOnHoldChoicesBackUntilTheyStop) {
    Asking a(UiEvent::OpenSelection{models()});
    auto at = 100ms;
    for (; at < 5 * AnswerGate::HOLD; at += 100ms) EXPECT_FALSE(a.press(key(KeyCode::Enter), at));
    EXPECT_TRUE(a.press(key(KeyCode::Down), at));  // moving is never held
    EXPECT_FALSE(a.press(key(KeyCode::Enter), at - 100ms + AnswerGate::HOLD - 1ms));
    a.later(at + 2 * AnswerGate::HOLD);
    EXPECT_FALSE(a.app.question->gate.holds_until(a.now));
    EXPECT_TRUE(a.press(key(KeyCode::Enter), 0ms));
    EXPECT_EQ(a.actions, std::vector<Action>{Action::SelectionChosen});
}

// A sentence typed on through a question decides nothing, and what the
// question held back of it goes on in the input line's draft, where it was
// being typed; an Enter held back is no line sent.
TEST(Questions, ASentenceTypedThroughAQuestionEndsWholeInTheDraft) {
    Asking a(UiEvent::ConfirmTool{confirmation(2)});
    a.app.input = "please hold on a secon";
    a.app.cursor = a.app.input.size();
    auto at = 10ms;
    for (const auto& k : typed("d, do not write that file yet\r")) {
        EXPECT_FALSE(a.press(k, at));
        at += 100ms;
    }
    EXPECT_TRUE(a.actions.empty());
    ASSERT_TRUE(a.app.pending_confirm);  // neither allowed nor given a note
    EXPECT_FALSE(a.app.pending_confirm->typing_note);
    EXPECT_TRUE(a.press(key(KeyCode::Esc), at));
    EXPECT_FALSE(a.app.pending_confirm);
    EXPECT_EQ(a.app.input, "please hold on a second, do not write that file yet");

    // Typed at the cursor, and nothing when there is no draft to go on with.
    Asking mid(UiEvent::AskConfirm{PendingAction{"Delete chat c1?", {}, false}});
    mid.app.input = "ab";
    mid.app.cursor = 1;
    mid.press(typed("xy"), 10ms);
    EXPECT_EQ(mid.app.input, "axyb");
    Asking empty(UiEvent::AskConfirm{PendingAction{"Delete chat c1?", {}, false}});
    empty.press(typed("y"), 10ms);
    EXPECT_EQ(empty.app.input, "");
}

// A sentence typed at a confirmation that has waited quietly decides
// nothing either: a letter no choice answers to starts the hold again, so
// the a of "that" and the m of "move" choose nothing.
TEST(Questions, ASentenceTypedAtAQuietConfirmationDecidesNothing) {
    Asking a(UiEvent::ConfirmTool{confirmation(2)});
    a.later(3 * AnswerGate::HOLD);
    auto at = 0ms;
    for (const auto& k : typed("please hold that, do not move it")) {
        EXPECT_FALSE(a.press(k, at));
        at += 100ms;
    }
    ASSERT_TRUE(a.app.pending_confirm);
    EXPECT_FALSE(a.app.pending_confirm->typing_note);
    EXPECT_TRUE(a.press(char_key('d'), at + AnswerGate::HOLD));
    EXPECT_FALSE(a.app.pending_confirm);
}

// A yes/no question is answered by a word and its Enter: only the empty
// word takes the default, a word that starts with y is yes, any other no.
TEST(Questions, AYesNoQuestionReadsTheWholeWord) {
    struct Case {
        const char* typed;
        bool enter_is_yes;
        bool yes;
    };
    const Case cases[] = {
        {"maybe\r", true, false}, {"no\r", true, false}, {"\r", true, true},  {"\r", false, false},
        {"y\r", false, true},     {"Yes\r", false, true}, {"n\x7fy\r", false, true},  // Backspace edits the word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
        Asking a(UiEvent::AskConfirm{PendingAction{"Delete chat c1?", {}, c.enter_is_yes}});
        for (char ch : std::string_view(c.typed))
            a.press(ch == '\r' ? key(KeyCode::Enter) : ch == '\x7f' ? key(KeyCode::Backspace) : char_key(ch),
                    AnswerGate::HOLD);
        EXPECT_EQ(a.actions, c.yes ? std::vector<Action>{Action::ConfirmYes} : std::vector<Action>{});
        EXPECT_EQ(a.app.pending_action.has_value(), c.yes);  // a no closes it at once; the loop carries out a yes
    }
    // The word shows as it is typed.
    Asking shown(UiEvent::AskConfirm{PendingAction{"Delete chat c1?", {}, false}});
    shown.press(typed("mayb"), AnswerGate::HOLD);
    EXPECT_NE(shown.screen().find("› mayb"), std::string::npos) << shown.screen();
}

}  // namespace
}  // namespace vesk::cli::tui
