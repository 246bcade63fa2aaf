#include "cli/tui/app.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vesk::cli::tui {
namespace {

using commands::CommandKind;

TEST(AppApply, StreamEventsAndTheModesTheyLeave) {
    App a("agent");
    app::apply(a, UiEvent::Status{"Thinking..."});
    EXPECT_EQ(a.mode, Mode::Streaming);  // a status from Normal starts showing the turn

    a.open_overlay("help", "body");
    app::apply(a, UiEvent::Status{"Tool round 2..."});
    EXPECT_EQ(a.mode, Mode::Overlay);  // a status leaves a pop-up alone
    EXPECT_EQ(a.status, "Tool round 2...");
    app::apply(a, UiEvent::Delta{"Hel"});
    EXPECT_EQ(a.mode, Mode::Streaming);  // streamed text comes to the front
    app::apply(a, UiEvent::Delta{"lo"});
    app::apply(a, UiEvent::Thinking{"hmm"});
    app::apply(a, UiEvent::Retrying{2, 5, "rate limited"});
    EXPECT_EQ(a.status, "Retrying (2/5) — rate limited…");

    app::apply(a, UiEvent::TurnError{"[network] gone"});
    ASSERT_EQ(a.messages.size(), 2u);
    EXPECT_EQ(a.messages[0], (Message{"Hello", Role::Assistant}));
    EXPECT_EQ(a.messages[1], (Message{"Error: [network] gone", Role::System}));
    EXPECT_EQ(a.mode, Mode::Normal);
    EXPECT_FALSE(a.thinking);
    EXPECT_EQ(a.status, "");

    a.begin_turn();
    a.tools.push_back({"dir_list", ".", ToolStatus::Ok});
    app::apply(a, UiEvent::TurnDone{});
    EXPECT_EQ(a.messages.size(), 2u);  // nothing streamed: no assistant message
    EXPECT_EQ(a.tools.size(), 1u);     // tool rows stay until the next turn
    EXPECT_EQ(a.mode, Mode::Normal);
    EXPECT_FALSE(a.turn_active);
    app::apply(a, UiEvent::ReplaceMessages{{{"other chat", Role::User}}});
    EXPECT_TRUE(a.tools.empty());  // ... or until another conversation shows
}

// A server that sends no stages must not leave "Connecting..." up while the
// answer streams; a later stage still shows until more text comes.
TEST(AppApply, AnswerTextSaysTheTurnIsStreaming) {
    App a;
    a.begin_turn();
    EXPECT_EQ(a.status, "Connecting...");
    app::apply(a, UiEvent::Delta{"Hel"});
    EXPECT_EQ(a.status, "Streaming...");
    app::apply(a, UiEvent::Status{"Tool round 2..."});
    EXPECT_EQ(a.status, "Tool round 2...");
    app::apply(a, UiEvent::Delta{"lo"});
    EXPECT_EQ(a.status, "Streaming...");
}

TEST(AppApply, ToolRowsCloseTheNewestRunningRowOfTheirName) {
    App a;
    app::apply(a, UiEvent::ToolStarted{"query", "first"});
    app::apply(a, UiEvent::ToolStarted{"query", "second"});
    app::apply(a, UiEvent::ToolFinished{"query", "", true});
    app::apply(a, UiEvent::ToolFinished{"query", "boom", false});
    app::apply(a, UiEvent::ToolFinished{"file_read", "x", true});
    std::vector<ToolEntry> want{{"query", "boom", ToolStatus::Failed},
                                {"query", "second", ToolStatus::Ok},  // an empty detail keeps the old one
                                {"file_read", "x", ToolStatus::Ok}};  // no running row: a new one
    EXPECT_EQ(a.tools, want);
}

TEST(AppApply, DeniedCollectionsAskOnlyWhenNothingElseIsAsked) {
    App a;
    app::apply(a, UiEvent::DeniedCollections{{}});
    EXPECT_FALSE(a.pending_action);
    app::apply(a, UiEvent::DeniedCollections{{"docs", "faq"}});
    ASSERT_TRUE(a.pending_action);
    EXPECT_EQ(a.pending_action->prompt, "Agent was denied access to docs, faq. Grant access and retry?");
    EXPECT_EQ(a.pending_action->command.kind, CommandKind::GrantCollections);
    EXPECT_EQ(a.pending_action->command.words, (std::vector<std::string>{"docs", "faq"}));
    EXPECT_EQ(a.mode, Mode::PendingAction);
    app::apply(a, UiEvent::DeniedCollections{{"other"}});
    EXPECT_EQ(a.pending_action->command.words.size(), 2u);  // the open question stays

    App b;
    b.pending_confirm = PendingConfirm{};
    app::apply(b, UiEvent::DeniedCollections{{"docs"}});
    EXPECT_FALSE(b.pending_action);
}

TEST(AppApply, AReplacedConfirmationClosesTheOldReply) {
    App a;
    auto [tx1, rx1] = platform::oneshot<ConfirmReply>();
    PendingConfirm first;
    first.reply = std::move(tx1);
    app::apply(a, UiEvent::ConfirmTool{std::move(first)});
    EXPECT_EQ(a.mode, Mode::ToolConfirm);
    app::apply(a, UiEvent::ConfirmTool{PendingConfirm{}});
    EXPECT_EQ(rx1.recv(std::stop_token{}, std::chrono::milliseconds(0)).status, platform::RecvStatus::Closed);
}

TEST(AppApply, PopUpsAndInput) {
    App a;
    a.history = {"one"};
    a.history_index = 0;
    app::apply(a, UiEvent::SetInput{"/chat rename c1 "});
    EXPECT_EQ(a.cursor, a.input.size());
    EXPECT_EQ(a.history_index, 0u);
    app::apply(a, UiEvent::ReplaceMessages{{{"hi", Role::User}}});
    EXPECT_EQ(a.messages.size(), 1u);
    app::apply(a, UiEvent::System{"done"});
    EXPECT_EQ(a.messages.back(), (Message{"done", Role::System}));
    Selection s;
    s.title = "models";
    app::apply(a, UiEvent::OpenSelection{s});
    EXPECT_EQ(a.mode, Mode::Selection);
    app::apply(a, UiEvent::OpenForm{FormWizard{}});
    EXPECT_EQ(a.mode, Mode::Form);
    EXPECT_TRUE(a.selection);  // states live on beside the mode
}

// A pop-up that asks for anything, opened by a command or a turn, holds the
// keys back from its first frame; a read-only overlay does not.
TEST(AppApply, EveryQuestionOpenedHoldsTheKeys) {
    struct Case {
        const char* why;
        std::function<UiEvent()> event;
        bool held;
    };
    const Case cases[] = {
        {"tool confirmation", [] { return UiEvent::ConfirmTool{PendingConfirm{}}; }, true},
        {"grant question", [] { return UiEvent::DeniedCollections{{"docs"}}; }, true},
        {"pick list or action menu", [] { return UiEvent::OpenSelection{Selection{}}; }, true},
        {"a list action's yes/no", [] { return UiEvent::AskConfirm{PendingAction{}}; }, true},
        {"deployment wizard", [] { return UiEvent::OpenDeploy{DeployWizard{}}; }, true},
        {"agent wizard", [] { return UiEvent::OpenAgentWizard{AgentWizard{}}; }, true},
        {"form", [] { return UiEvent::OpenForm{FormWizard{}}; }, true},
        {"permissions editor", [] { return UiEvent::OpenPerms{PermsEditor{}}; }, true},
        {"collections editor", [] { return UiEvent::OpenCollections{CollectionsView{}}; }, true},
        {"configuration editor", [] { return UiEvent::OpenConfig{ConfigEditor{}}; }, true},
        {"overlay", [] { return UiEvent::OpenOverlay{"status", "ok"}; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        App a;
        app::apply(a, c.event());
        EXPECT_NE(a.mode, Mode::Normal);
        ASSERT_EQ(a.question.has_value(), c.held);
        if (!a.question) continue;
        EXPECT_EQ(a.question->mode, a.mode);
        EXPECT_FALSE(a.question->gate.is_drawn());  // counted from the frame that shows it
        EXPECT_TRUE(a.keys_paused());
    }
}

TEST(AppApply, ATurnThatEndsBeneathAPopUpLeavesItOpen) {
    App a;
    a.begin_turn();
    a.open_overlay("status", "ok");
    app::apply(a, UiEvent::TurnDone{});
    EXPECT_EQ(a.mode, Mode::Overlay);
    a.close_popup();
    EXPECT_EQ(a.mode, Mode::Normal);
}

TEST(AppEditing, CursorMovesByWholeCharacters) {
    App a;
    a.insert_str("aé日");
    a.move_left();
    EXPECT_EQ(a.cursor, 3u);
    a.delete_back();
    EXPECT_EQ(a.input, "a日");
    EXPECT_EQ(a.cursor, 1u);
    a.delete_forward();
    EXPECT_EQ(a.input, "a");
    a.move_right();
    a.insert_char(U'🙂');
    EXPECT_EQ(a.input, "a🙂");
    a.move_home();
    a.move_left();
    EXPECT_EQ(a.cursor, 0u);
    a.delete_to_end();
    EXPECT_EQ(a.input, "");
}

TEST(AppEditing, DeleteWordBack) {
    struct Case { std::string_view input; size_t cursor; std::string_view want; };
    const Case cases[] = {
        {"foo bar  ", 9, "foo "},
        {"foo\u00a0bar", 8, "foo\u00a0"},  // no-break space is white space too
        {"   ", 3, ""},
        {"foo bar", 3, " bar"},
    };
    for (const auto& c : cases) {
        App a;
        a.input = std::string(c.input);
        a.cursor = c.cursor;
        a.delete_word_back();
        EXPECT_EQ(a.input, c.want) << c.input;
    }
}

TEST(AppEditing, HistoryBrowsing) {
    App a;
    a.history_prev();
    EXPECT_EQ(a.input, "");
    a.history = {"first", "second"};
    a.input = "typing";
    a.history_prev();
    EXPECT_EQ(a.input, "second");
    a.history_prev();
    a.history_prev();
    EXPECT_EQ(a.input, "first");  // stays at the oldest
    EXPECT_EQ(a.cursor, 5u);
    a.history_next();
    EXPECT_EQ(a.input, "second");
    a.history_next();
    EXPECT_EQ(a.input, "typing");  // past the newest: the unsent draft, whole
    EXPECT_EQ(a.cursor, 6u);
    EXPECT_FALSE(a.history_index);
    a.history_next();
    EXPECT_EQ(a.input, "typing");

    a.history_prev();
    a.history_prev();
    a.input += " edited";  // an entry changed while browsing is not the draft
    a.history_next();
    a.history_next();
    EXPECT_EQ(a.input, "typing");
    a.take_input();
    a.history_prev();
    a.history_next();
    EXPECT_EQ(a.input, "");  // a sent draft does not come back
}

TEST(SelectionList, FiltersIgnoringCaseAndResetsTheCursor) {
    Selection s;
    s.items = {{"GPT-4o", "gpt-4o"}, {"claude", "claude"}, {"Ögon", "o"}, {"gpt-mini", "mini"}};
    s.down();
    s.down();
    EXPECT_EQ(s.selected()->value, "o");
    s.push_filter('G');
    s.push_filter('P');
    EXPECT_EQ(s.visible(), (std::vector<size_t>{0, 3}));
    EXPECT_EQ(s.cursor, 0u);
    s.down();
    s.down();
    EXPECT_EQ(s.selected()->value, "mini");
    s.pop_filter();
    s.pop_filter();
    s.pop_filter();  // nothing left to remove
    EXPECT_EQ(s.cursor, 0u);
    s.push_filter(U'ö');
    EXPECT_EQ(s.selected()->value, "o");
    s.push_filter('z');
    EXPECT_FALSE(s.selected());
}

// A chat list row's short id is typed into its filter as well as its title.
TEST(SelectionList, TheFilterMatchesANoteAsWellAsTheLabel) {
    Selection s;
    s.items = {{"(untitled)  (0 msgs)", "2c2cde79-5af2", "2c2cde79-5af"},
               {"Chat with helper  (7 msgs)", "9f00aa11-0000", "9f00aa11-000"}};
    for (char32_t c : std::u32string_view(U"2C2C")) s.push_filter(c);
    EXPECT_EQ(s.visible(), std::vector<size_t>{0});
    for (int i = 0; i < 4; ++i) s.pop_filter();
    for (char32_t c : std::u32string_view(U"help")) s.push_filter(c);
    EXPECT_EQ(s.selected()->value, "9f00aa11-0000");
}

// An editor rebuilt after a change replaces the open editor, but never
// reopens one the user closed meanwhile: keys typed after Esc would land in it.
TEST(AppApply, ARebuiltEditorNeverReopensAClosedOne) {
    App a("agent");
    ConfigEditor first{{{"daemon", "daemon", "false", ConfigRow::Kind::Toggle}}, {}, 0};
    ConfigEditor rebuilt{{{"daemon", "daemon", "true", ConfigRow::Kind::Toggle}}, {}, 0};

    app::apply(a, UiEvent::OpenConfig{first});
    ASSERT_EQ(a.mode, Mode::Config);
    app::apply(a, UiEvent::OpenConfig{rebuilt, true});
    ASSERT_EQ(a.mode, Mode::Config);
    EXPECT_EQ(a.config->rows[0].value, "true");

    a.mode = a.base_mode();  // closed with Esc
    app::apply(a, UiEvent::OpenConfig{first, true});
    EXPECT_EQ(a.mode, Mode::Normal);
    app::apply(a, UiEvent::OpenPerms{PermsEditor{}, true});
    EXPECT_EQ(a.mode, Mode::Normal);
    app::apply(a, UiEvent::OpenCollections{CollectionsView{}, true});
    EXPECT_EQ(a.mode, Mode::Normal);

    app::apply(a, UiEvent::OpenPerms{PermsEditor{}});  // the command opens it
    EXPECT_EQ(a.mode, Mode::Perms);
}

// The rebuilt editor keeps the cursor on the row it was on, found by its key,
// so the next Enter changes the same setting again, never the first row.
TEST(AppApply, ARebuiltEditorKeepsItsRow) {
    using K = ConfigRow::Kind;
    App a("agent");
    app::apply(a, UiEvent::OpenConfig{ConfigEditor{{{"a", "a", "", K::Text}, {"daemon", "daemon", "false", K::Toggle},
                                                    {"b", "b", "", K::Text}}, {}, 0}});
    ASSERT_TRUE(a.question);  // a freshly opened editor is a question
    a.question->gate.drawn();
    a.config->cursor = 1;
    // Rebuilt with a row more in front: the cursor follows "daemon".
    app::apply(a, UiEvent::OpenConfig{ConfigEditor{{{"new", "new", "", K::Text}, {"a", "a", "", K::Text},
                                                    {"daemon", "daemon", "true", K::Toggle}}, {}, 0}, true});
    EXPECT_EQ(a.config->cursor, 2u);
    ASSERT_TRUE(a.question);
    EXPECT_TRUE(a.question->gate.is_drawn());  // a rebuild is no new question
    // The row is gone: the cursor stays in place, within the rows.
    app::apply(a, UiEvent::OpenConfig{ConfigEditor{{{"x", "x", "", K::Text}}, {}, 0}, true});
    EXPECT_EQ(a.config->cursor, 0u);

    a.mode = Mode::Normal;
    app::apply(a, UiEvent::OpenPerms{PermsEditor{{{"Default", "", "allow", "default", false},
                                                  {"tool  ls", "", "deny", "ls", true},
                                                  {"reset", "", {}, {}, false}}, {}, 2}});
    app::apply(a, UiEvent::OpenPerms{PermsEditor{{{"Default", "", "allow", "default", false},
                                                  {"reset", "", {}, {}, false}}, {}, 0}, true});
    EXPECT_EQ(a.perms->cursor, 1u);  // the reset row, found without a key

    a.mode = Mode::Normal;
    CollectionsView v{{{"docs", {}, {}, {}}, {"faq", {}, {}, {}}}, {}, {}, {}, 1, 2};
    app::apply(a, UiEvent::OpenCollections{v});
    a.collections->new_name = "ne";  // typing a name when the rebuild lands
    CollectionsView rebuilt{{{"a", {}, {}, {}}, {"docs", {}, {}, {}}, {"faq", "allow", {}, {}}}, {}, {}, {}, 0, 0};
    app::apply(a, UiEvent::OpenCollections{rebuilt, true});
    EXPECT_EQ(a.collections->row, 2u);
    EXPECT_EQ(a.collections->column, 2u);
    EXPECT_EQ(a.collections->new_name, "ne");
}

}  // namespace
}  // namespace vesk::cli::tui

