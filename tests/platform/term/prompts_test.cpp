#include "platform/term/prompts.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/term/answer_gate.hpp"
#include "platform/term/line_editor.hpp"
#include "support/ansi.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"

namespace vesk::platform::term {
namespace {

using test::Pty;

// Runs `ask` in a child once per case; each outcome is printed as a marker:
// "<<A:answer>>", "<<NONE>>" or "<<ERR:text>>".
std::unique_ptr<Pty> spawn_asking(std::function<std::string()> ask, int cases, int cols = 60, int rows = 20) {
    return Pty::spawn([=] {
        for (int i = 0; i < cases; ++i) {
            try {
                auto a = ask();
                std::printf("<<%s>>\n", a.c_str());
            } catch (const TermError& e) {
                std::printf("<<ERR:%s>>\n", e.what());
            }
            std::fflush(stdout);
        }
        return 0;
    }, cols, rows);
}

template <class T>
std::string shown(const std::optional<T>& v) {
    if (!v) return "NONE";
    if constexpr (std::is_same_v<T, bool>) return *v ? "A:yes" : "A:no";
    else if constexpr (std::is_same_v<T, std::string>) return "A:" + *v;
    else if constexpr (std::is_same_v<T, size_t>) return "A:" + std::to_string(*v);
    else {
        std::string out = "A:";
        for (auto i : *v) out += std::to_string(i) + ",";
        return out;
    }
}

struct Case {
    const char* name;
    std::string keys;
    std::string want;
};

// Types each case's keys once its prompt shows `ready`, and checks the marker.
void run_cases(Pty& pty, std::string_view ready, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pty.wait_for(ready));
        pty.type(c.keys);
        EXPECT_TRUE(pty.wait_for("<<" + c.want + ">>"));
    }
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(pty.is_cooked());
}

TEST(Select, KeysChooseOrLeave) {
    const std::vector<Case> cases = {
        {"Enter takes the initial row", "\r", "A:1"},
        {"Up", "\x1b[A\r", "A:0"},
        {"Down wraps around", "\x1b[B\x1b[B\r", "A:0"},
        {"j and k", "jjk\r", "A:2"},
        {"End", "\x1b[F\r", "A:2"},
        {"q leaves without a choice", "q", "NONE"},
        {"Esc leaves without a choice", "\x1b", "NONE"},
        {"Ctrl-C is a failure, not a choice", "\x03", "ERR:interrupted"},
    };
    auto pty = spawn_asking([] {
        return shown(select({.title = "Pick", .items = {"alpha", "\x1b[31mbeta\x1b[0m", "gamma"}, .initial = 1}));
    }, static_cast<int>(cases.size()));
    run_cases(*pty, "gamma", cases);
}

TEST(Select, ReplacesItsRowsWithTheAnswer) {
    auto pty = spawn_asking([] {
        return shown(select({.title = "Pick", .items = {"alpha", "\x1b[31mbeta\x1b[0m"}, .initial = 1}));
    }, 1);
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text() == "Pick:\n  alpha\n> beta"; }));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("<<A:1>>"));
    EXPECT_EQ(pty->screen().text(), "Pick: beta\n<<A:1>>");
}

TEST(Select, ScrollsALongListAndStartsUnselectedWithoutInitial) {
    std::vector<std::string> items;
    for (int i = 0; i < 10; ++i) items.push_back("item" + std::to_string(i));
    auto pty = spawn_asking([&] {
        return shown(select({.title = "Pick", .items = items, .page_length = 3, .theme = &colorful_theme()}));
    }, 1);
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text() == "? Pick ›\n  item0\n  item1\n  item2"; }));
    pty->type("\r");  // nothing highlighted: Enter does nothing
    pty->type("\x1b[A");  // Up from nothing: the last row
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text() == "? Pick ›\n  item7\n  item8\n❯ item9"; }));
    EXPECT_EQ(pty->output().find("<<"), std::string::npos);
    pty->type("\x1b[A\r");
    EXPECT_TRUE(pty->wait_for("<<A:8>>"));
    EXPECT_EQ(pty->screen().row(0), "✔ Pick · item8");
}

TEST(FuzzySelect, TypingFiltersAndRanks) {
    const std::vector<Case> cases = {
        {"initial row while the filter is empty", "\r", "A:3"},
        {"subsequence, best match first", "4om\r", "A:2"},
        {"case-insensitive", "GPT\r", "A:1"},
        {"q is text here", "qq\x1b", "NONE"},
        {"no match: Enter waits; Backspace widens again", "zz\r\x7f\x7f" "clau\r", "A:0"},
        {"Down moves among matches", "gpt\x1b[B\r", "A:2"},
        {"Backspace takes a flag whole", "🇩🇪\x7f\r", "A:0"},
    };
    auto pty = spawn_asking([] {
        return shown(fuzzy_select(
            {.title = "Model", .items = {"Claude Sonnet", "gpt-4o", "GPT-4o-mini", "gemini-pro  \x1b[2m(default)\x1b[0m"},
             .initial = 3}));
    }, static_cast<int>(cases.size()));
    run_cases(*pty, "(default)", cases);
}

TEST(FuzzyScore, RanksTighterAndEarlierMatchesFirst) {
    const std::vector<std::string> items = {"my-gpt-model", "gpt-4o", "a-g-p-t", "other"};
    EXPECT_EQ(fuzzy_filter(items, "gpt"), (std::vector<size_t>{1, 0, 2}));
    EXPECT_EQ(fuzzy_filter(items, ""), (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(fuzzy_filter(items, "xyz"), (std::vector<size_t>{}));
    EXPECT_TRUE(fuzzy_score("\x1b[1mÉcole\x1b[0m", "éc").has_value());  // colours ignored, any case
    EXPECT_FALSE(fuzzy_score("abc", "cb").has_value());                  // order matters
}

TEST(MultiSelect, SpaceTicksEnterConfirms) {
    const std::vector<Case> cases = {
        {"presets kept", "\r", "A:0,2,"},
        {"toggle two rows", " \x1b[B \r", "A:1,2,"},
        {"nothing ticked is a valid answer", " \x1b[B\x1b[B \r", "A:"},
        {"q leaves", " q", "NONE"},
    };
    auto pty = spawn_asking([] {
        return shown(multi_select({.title = "Collections", .items = {"docs", "faq", "notes"}, .checked = {true, false, true}}));
    }, static_cast<int>(cases.size()));
    run_cases(*pty, "notes", cases);
    EXPECT_NE(pty->screen().text().find("✔ Collections · docs, notes"), std::string::npos);
}

// A yes/no question takes a word and its Enter: only the empty answer
// takes the default, a word that starts with y is yes, any other is no. No
// letter decides by itself, and nothing of the word reaches the question
// that follows.
TEST(Confirm, AWordAndItsEnterAnswer) {
    struct Answer {
        const char* name;
        bool default_yes;
        std::string keys;
        std::string want;
    };
    const Answer cases[] = {
        {"Enter takes the default no", false, "\r", "A:no|A:after"},
        {"Enter takes the default yes", true, "\r", "A:yes|A:after"},
        {"no at a default yes", true, "no\r", "A:no|A:after"},
        {"nope", false, "nope\r", "A:no|A:after"},
        {"yeah", false, "yeah\r", "A:yes|A:after"},
        {"YeS", false, "YeS\r", "A:yes|A:after"},
        {"the y in maybe is no yes", true, "maybe\r", "A:no|A:after"},
        {"quit is a word like any other", true, "quit\r", "A:no|A:after"},
        {"Backspace edits the word", false, "n\x7fy\r", "A:yes|A:after"},
        {"Esc leaves, whatever was typed", true, "y\x1b", "NONE|A:after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pty = spawn_asking([default_yes = c.default_yes] {
            auto answer = shown(confirm({.title = "Delete k1?", .default_yes = default_yes}));
            return answer + "|" + shown(input({.title = "Next", .allow_empty = true}));
        }, 1);
        ASSERT_TRUE(pty->wait_for(c.default_yes ? "(Y/n)" : "(y/N)"));
        pty->type(c.keys);
        ASSERT_TRUE(pty->wait_for("Next"));
        pty->type("after\r");
        EXPECT_TRUE(pty->wait_for("<<" + c.want + ">>")) << pty->output();
        EXPECT_EQ(pty->wait_exit(), 0);
    }
}

TEST(Input, DefaultsInitialTextAndValidation) {
    auto number = [](const std::string& s) -> std::optional<std::string> {
        if (s.find_first_not_of("0123456789") != std::string::npos) return "not a number";
        return std::nullopt;
    };
    struct Ask { InputOptions options; std::string ready; std::vector<std::pair<std::string, std::string>> steps; };
    // Each step types keys and waits for a text (the marker, or a message).
    const std::vector<Ask> asks = {
        {{.title = "Model name", .default_value = "gpt-4o"}, "(gpt-4o): ", {{"\r", "<<A:gpt-4o>>"}}},
        {{.title = "Model name", .default_value = "gpt-4o"}, "(gpt-4o): ", {{"o1\r", "<<A:o1>>"}}},
        {{.title = "Name", .allow_empty = true, .initial_text = "abc"}, "Name: abc", {{"d\r", "<<A:abcd>>"}}},
        {{.title = "Desc", .allow_empty = true}, "Desc: ", {{"\r", "<<A:>>"}}},
        {{.title = "Name"}, "Name: ", {{"\r", "Name: "}, {"x\r", "<<A:x>>"}}},
        {{.title = "Count", .validate = number}, "Count: ",
         {{"1a\r", "error: not a number"}, {"\x7f" "2\r", "<<A:12>>"}}},
        {{.title = "Name"}, "Name: ", {{"abc\x1b", "<<NONE>>"}}},
        {{.title = "Name"}, "Name: ", {{"A🇩🇪B\x1b[D\x1b[DX\r", "<<A:AX🇩🇪B>>"}}},  // moves pass a flag whole
    };
    for (size_t i = 0; i < asks.size(); ++i) {
        SCOPED_TRACE(i);
        auto options = asks[i].options;
        auto pty = spawn_asking([=] { return shown(input(options)); }, 1);
        ASSERT_TRUE(pty->wait_for(asks[i].ready));
        for (auto& [keys, want] : asks[i].steps) {
            pty->type(keys);
            EXPECT_TRUE(pty->wait_for(want)) << want;
        }
        EXPECT_EQ(pty->wait_exit(), 0);
    }
}

TEST(Input, ValidationMessageGoesOnceAccepted) {
    auto pty = spawn_asking([] {
        return shown(input({.title = "Count", .validate = [](const std::string& s) -> std::optional<std::string> {
                                if (s.empty() || s[0] != '1') return "must start with 1";
                                return std::nullopt;
                            }}));
    }, 1);
    ASSERT_TRUE(pty->wait_for("Count: "));
    pty->type("9\r");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text() == "Count: 9\nerror: must start with 1"; }));
    pty->type("\x01" "1\r");
    ASSERT_TRUE(pty->wait_for("<<A:19>>"));
    EXPECT_EQ(pty->screen().text(), "Count: 19\n<<A:19>>");
}

TEST(HiddenInput, ShowsNothingOfTheKey) {
    auto pty = Pty::spawn([] {
        auto key = hidden_input({.title = "OpenAI API key", .theme = &colorful_theme()});
        std::printf("<<LEN:%zu>>\n", key ? key->size() : 0);
        return 0;
    });
    ASSERT_TRUE(pty->wait_for("OpenAI API key"));
    pty->type("sk-secret\x7f" "T\r");
    ASSERT_TRUE(pty->wait_for("<<LEN:9>>"));
    EXPECT_EQ(pty->output().find("secre"), std::string::npos);
    EXPECT_EQ(pty->screen().row(0), "✔ OpenAI API key · [hidden]");
    EXPECT_EQ(pty->wait_exit(), 0);
}

TEST(Prompts, FailCleanlyWithoutATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    PromptIo io{fds[0], fds[1]};
    auto fails = [](auto&& ask) {
        try {
            ask();
        } catch (const TermError& e) {
            return e.kind() == TermError::Kind::NotATerminal;
        }
        return false;
    };
    EXPECT_TRUE(fails([&] { select({.title = "t", .items = {"a"}, .io = io}); }));
    EXPECT_TRUE(fails([&] { fuzzy_select({.title = "t", .items = {"a"}, .io = io}); }));
    EXPECT_TRUE(fails([&] { multi_select({.title = "t", .items = {"a"}, .io = io}); }));
    EXPECT_TRUE(fails([&] { confirm({.title = "t", .io = io}); }));
    EXPECT_TRUE(fails([&] { input({.title = "t", .io = io}); }));
    EXPECT_TRUE(fails([&] { hidden_input({.title = "t", .io = io}); }));
    ::close(fds[0]);
    ::close(fds[1]);
}

// Runs `ask` once the keys typed before it are in, as keys.
std::unique_ptr<Pty> spawn_after_early_keys(std::function<std::string()> ask) {
    return spawn_asking([ask = std::move(ask)] {
        RawMode raw;  // the early keys come as keys (Ctrl-C too), not as lines
        std::printf("<<TYPE>>\n");
        std::fflush(stdout);
        struct pollfd p {STDIN_FILENO, POLLIN, 0};
        ::poll(&p, 1, 10000);
        return ask();
    }, 1);
}

// Every question drops what was typed before it showed. The child waits
// until the keys are in, then asks; what the test types once the question
// shows is what answers it.
TEST(Questions, KeysTypedBeforeTheQuestionShowsAnswerNothing) {
    struct Ask {
        const char* name;
        std::function<std::string()> ask;
        std::string ready;
        std::vector<std::string> early;  // each in a run of its own
        std::string keys;
        std::string want;
    };
    const std::vector<Ask> asks = {
        {"select", [] { return shown(select({.title = "Pick", .items = {"a", "b", "c"}, .initial = 1})); }, "Pick",
         {"\r", "\x1b[A\r", "q"}, "\x1b[B\r", "A:2"},
        {"fuzzy select", [] { return shown(fuzzy_select({.title = "Model", .items = {"gpt", "claude"}})); }, "Model",
         {"cl\r"}, "\r", "A:0"},
        {"multi-select", [] { return shown(multi_select({.title = "Sets", .items = {"x", "y"}})); }, "Sets",
         {" \r", "q"}, "\x1b[B \r", "A:1,"},
        {"yes/no", [] { return shown(confirm({.title = "Delete?"})); }, "(y/N)", {"y", "yes\r", "\r"}, "n\r",
         "A:no"},
        {"text", [] { return shown(input({.title = "Name"})); }, "Name", {"abc\r"}, "z\r", "A:z"},
        {"hidden text", [] { return shown(hidden_input({.title = "Key"})); }, "Key", {"secret\r"}, "k\r", "A:k"},
    };
    for (const auto& a : asks) {
        for (const auto& early : a.early) {
            SCOPED_TRACE(std::string(a.name) + " after " + test::show(early));
            auto pty = spawn_after_early_keys(a.ask);
            ASSERT_TRUE(pty->wait_for("<<TYPE>>"));
            pty->type(early);
            ASSERT_TRUE(pty->wait_for(a.ready));
            pty->type(a.keys);
            EXPECT_TRUE(pty->wait_for("<<" + a.want + ">>")) << pty->output();
            EXPECT_EQ(pty->wait_exit(), 0);
        }
    }
    // Esc and Ctrl-C only ever leave a question: typed early, they still do.
    auto esc = spawn_after_early_keys([] { return shown(select({.title = "Pick", .items = {"a", "b"}})); });
    ASSERT_TRUE(esc->wait_for("<<TYPE>>"));
    esc->type("\x1b");
    EXPECT_TRUE(esc->wait_for("<<NONE>>"));
    auto ctrl_c = spawn_after_early_keys([] { return shown(input({.title = "Name"})); });
    ASSERT_TRUE(ctrl_c->wait_for("<<TYPE>>"));
    ctrl_c->type("\x03");
    EXPECT_TRUE(ctrl_c->wait_for("<<ERR:interrupted>>"));
}

bool on_screen(const Pty& pty, std::string_view text) { return pty.screen().text().find(text) != std::string::npos; }

// With the hold in force, keys that choose wait until the question has been
// on screen for the hold with no key held back during it (a dim line says
// so meanwhile); each one held back starts it again, for as long as they
// come. Moving keys and typing are taken at once.
TEST(Questions, KeysThatChooseWaitForAQuietHold) {
    test::ScopedEnv hold("VESK_ANSWER_HOLD_MS", std::to_string(AnswerGate::HOLD.count()));
    using Clock = std::chrono::steady_clock;
    const std::string_view NOTE = "read first — choices open in a moment";
    auto list = spawn_asking([] { return shown(select({.title = "Pick", .items = {"a", "b", "c"}, .initial = 0})); }, 1);
    ASSERT_TRUE(list->wait_for("Pick"));
    list->type("\x1b[B\r");  // Down is taken, Enter is held back
    ASSERT_TRUE(list->wait_until([&] { return on_screen(*list, "> b"); }));
    EXPECT_TRUE(on_screen(*list, NOTE));
    // An Enter every tenth of a second, for three holds: none is taken.
    auto last = Clock::now();
    for (auto typed = last; last - typed < 3 * AnswerGate::HOLD;) {
        list->type("\r");
        last = Clock::now();
        list->drain(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(list->output().find("<<A:"), std::string::npos);
    ASSERT_TRUE(list->wait_until([&] { return !on_screen(*list, NOTE); }));  // choices open
    EXPECT_GE(Clock::now() - last, AnswerGate::HOLD);
    list->type("\r");
    EXPECT_TRUE(list->wait_for("<<A:1>>"));

    auto text = spawn_asking([] { return shown(input({.title = "Name"})); }, 1);
    ASSERT_TRUE(text->wait_for("Name: "));
    text->type("ab\r");
    ASSERT_TRUE(text->wait_until([&] { return on_screen(*text, "Name: ab"); }));  // typing shows at once
    ASSERT_TRUE(text->wait_until([&] { return on_screen(*text, NOTE); }));  // the Enter is held, and says so
    ASSERT_TRUE(text->wait_until([&] { return !on_screen(*text, NOTE); }));
    EXPECT_EQ(text->output().find("<<A:"), std::string::npos);
    text->type("\r");
    EXPECT_TRUE(text->wait_for("<<A:ab>>"));
    EXPECT_EQ(text->wait_exit(), 0);
}

// A sentence typed at a list that has waited quietly is no answer either: a
// letter the list has no use for starts the hold again, so the Space and the
// j after it neither choose nor move.
TEST(Questions, ASentenceTypedAtAQuietListChoosesNothing) {
    test::ScopedEnv hold("VESK_ANSWER_HOLD_MS", std::to_string(AnswerGate::HOLD.count()));
    const std::string_view NOTE = "read first — choices open in a moment";
    auto list = spawn_asking([] { return shown(select({.title = "Pick", .items = {"a", "b", "c"}, .initial = 0})); }, 1);
    ASSERT_TRUE(list->wait_for("Pick"));
    ASSERT_TRUE(list->wait_until([&] { return !on_screen(*list, NOTE); }));  // choices open
    for (char c : std::string_view("please just hold")) {
        list->type(std::string(1, c));
        list->drain(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(list->output().find("<<A:"), std::string::npos);
    EXPECT_TRUE(on_screen(*list, "> a")) << list->screen().text();
    EXPECT_TRUE(on_screen(*list, NOTE));
    ASSERT_TRUE(list->wait_until([&] { return !on_screen(*list, NOTE); }));
    list->type("\r");
    EXPECT_TRUE(list->wait_for("<<A:0>>")) << list->output();
    EXPECT_EQ(list->wait_exit(), 0);
}

// What a question does not take is no answer, and nothing typed is lost: a
// line typed ahead before it showed, and the characters typed on through it,
// wait at the next prompt; an Enter it held back is dropped.
TEST(Questions, ALineTypedThroughAQuestionWaitsAtTheNextPrompt) {
    test::ScopedEnv hold("VESK_ANSWER_HOLD_MS", std::to_string(AnswerGate::HOLD.count()));
    auto pty = spawn_after_early_keys([] {
        auto picked = shown(select({.title = "Pick", .items = {"a", "b"}, .initial = 0}));
        EditRequest next;
        next.prompt = "> ";
        auto line = edit_line(STDIN_FD, STDOUT_FD, next);
        return picked + "|" + line.line;
    });
    ASSERT_TRUE(pty->wait_for("<<TYPE>>"));
    pty->type("please hold");
    ASSERT_TRUE(pty->wait_for("Pick"));
    pty->type(" on, a second\r");  // a Space and letters that would choose
    pty->drain(std::chrono::milliseconds(300));
    EXPECT_EQ(pty->output().find("<<A:"), std::string::npos);  // nothing chosen
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_until([&] { return on_screen(*pty, "> please hold on, a second"); })) << pty->screen().text();
    pty->type("!\r");
    EXPECT_TRUE(pty->wait_for("<<NONE|please hold on, a second!>>")) << pty->output();
    EXPECT_EQ(pty->wait_exit(), 0);
}

}  // namespace
}  // namespace vesk::platform::term
