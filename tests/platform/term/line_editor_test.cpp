#include "platform/term/line_editor.hpp"

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "support/grapheme_edits.hpp"
#include "support/pty.hpp"

namespace vesk::platform::term {
namespace {

using test::Pty;

const char* const PROMPT = "\x1b[1;32mvesk>\x1b[0m ";

std::string escaped(std::string_view s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Reads lines until end of input and reports each outcome as a marker.
int echo_lines(LineEditor& ed) {
    for (;;) {
        auto r = ed.read_line(PROMPT);
        switch (r.status) {
            case ReadStatus::Line: std::printf("<<LINE:%s>>\n", escaped(r.line).c_str()); break;
            case ReadStatus::Interrupted: std::printf("<<INT:%s>>\n", r.line.c_str()); break;
            case ReadStatus::Eof: std::printf("<<EOF>>\n"); return 0;
            case ReadStatus::Cancelled: std::printf("<<CANCEL>>\n"); break;
        }
        std::fflush(stdout);
    }
}

std::unique_ptr<Pty> spawn_editor(int cols = 80) {
    return Pty::spawn([] {
        LineEditor ed;
        ed.set_completer([](std::string_view line, size_t cursor) {
            std::vector<Completion> out;
            auto typed = line.substr(0, cursor);
            const std::vector<std::string> forms = {"/help", "/hello", "/model ", "/provider", "/provider "};
            if (typed.starts_with("/model ")) {
                for (auto m : {"gpt-4o", "claude"}) out.push_back({m, std::string("/model ") + m});
                return out;
            }
            for (auto& f : forms)
                if (f.starts_with(typed) && f != typed) out.push_back({f, f});
            return out;
        });
        ed.set_hinter([](std::string_view line, size_t) -> std::optional<std::string> {
            if (line == "/pro") return std::string("vider");
            return std::nullopt;
        });
        return echo_lines(ed);
    }, cols);
}

TEST(LineEditor, EmacsKeysEditTheLine) {
    struct Case { const char* name; std::string keys; std::string want; };
    const Case cases[] = {
        {"plain typing", "abc", "abc"},
        {"insert after moving left", "abc\x1b[D\x1b[DX", "aXbc"},
        {"Ctrl-A and Ctrl-E", "hello\x01X\x05!", "Xhello!"},
        {"Home, End, Delete", "ab\x1b[Hc\x1b[F\x1b[D\x1b[3~", "ca"},
        {"Ctrl-W removes the word before", "one two three\x17", "one two "},
        {"Alt-B then Ctrl-K", "hello world\x1b" "b\x0b", "hello "},
        {"Ctrl-U then yank twice", "abc\x15\x19\x19", "abcabc"},
        {"Ctrl-T swaps", "ab\x14", "ba"},
        {"Backspace over multibyte", "héllo\x7f\x7f", "hél"},
        {"Ctrl-D deletes under the cursor", "ab\x1b[D\x04", "a"},
        {"Ctrl-Left moves a word", "one two\x1b[1;5DX", "one Xtwo"},
        {"enhanced Ctrl-A", "hello\x1b[97;5uX", "Xhello"},
        {"Ctrl-B and Ctrl-F", "abc\x02\x02\x06Z", "abZc"},
        {"Ctrl-T swaps whole characters", "a🇩🇪\x14", "🇩🇪a"},
    };
    auto pty = spawn_editor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pty->wait_for("vesk>"));
        pty->type(c.keys + "\r");
        EXPECT_TRUE(pty->wait_for("<<LINE:" + c.want + ">>"));
    }
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("\x04");
    EXPECT_TRUE(pty->wait_for("<<EOF>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
}

TEST(LineEditor, KeepsCharactersWhole) {
    auto bytes = [](test::EditKey k) -> std::string_view {
        switch (k) {
        case test::EditKey::Left: return "\x1b[D";
        case test::EditKey::Right: return "\x1b[C";
        case test::EditKey::Home: return "\x1b[H";
        case test::EditKey::Backspace: return "\x7f";
        case test::EditKey::Delete: return "\x1b[3~";
        case test::EditKey::WordBack: return "\x17";
        }
        return "";
    };
    auto pty = spawn_editor();
    for (const auto& c : test::grapheme_edits()) {
        SCOPED_TRACE(c.name);
        std::string keys;
        for (const auto& step : c.steps) {
            if (const auto* k = std::get_if<test::EditKey>(&step)) keys += bytes(*k);
            else keys += std::get<std::string_view>(step);
        }
        ASSERT_TRUE(pty->wait_for("vesk>"));
        pty->type(keys + "\r");
        EXPECT_TRUE(pty->wait_for("<<LINE:" + std::string(c.want) + ">>"));
    }
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("\x04");
    EXPECT_EQ(pty->wait_exit(), 0);
}

TEST(LineEditor, InterruptEndOfInputAndHistory) {
    auto pty = spawn_editor();
    // Keys go in only once the prompt shows: before that the terminal is
    // still cooked and would echo them or act on Ctrl-C itself.
    auto at_prompt = [&](std::string_view keys) {
        ASSERT_TRUE(pty->wait_for("vesk>"));
        pty->type(keys);
    };
    at_prompt("typed\x03");
    EXPECT_TRUE(pty->wait_for("<<INT:typed>>"));
    at_prompt("first\r");
    ASSERT_TRUE(pty->wait_for("<<LINE:first>>"));
    at_prompt("second\r");
    ASSERT_TRUE(pty->wait_for("<<LINE:second>>"));
    at_prompt("second\r");  // a repeat is not stored twice
    ASSERT_TRUE(pty->wait_for("<<LINE:second>>"));
    at_prompt("\x1b[A\x1b[A\r");
    EXPECT_TRUE(pty->wait_for("<<LINE:first>>"));
    // Down past the newest entry gives back what was being typed.
    at_prompt("draft\x1b[A\x1b[A\x1b[B\x1b[B\r");
    EXPECT_TRUE(pty->wait_for("<<LINE:draft>>"));
    at_prompt("x\x04\x15\x04");  // Ctrl-D ends input only on an empty line
    EXPECT_TRUE(pty->wait_for("<<EOF>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
}

TEST(LineEditor, TabCyclesCandidatesInListOrder) {
    struct Case { const char* name; std::string keys; std::string want; };
    const Case cases[] = {
        {"first candidate", "/he\t", "/help"},
        {"second candidate", "/he\t\t", "/hello"},
        {"back to the typed text", "/he\t\t\t", "/he"},
        {"around again", "/he\t\t\t\t", "/help"},
        {"text after the cursor stays", "/he X\x1b[D\x1b[D\t", "/help X"},
        {"a lone candidate is taken, the next Tab completes afresh", "/mo\t\t\t", "/model claude"},
        {"typing after a candidate keeps it", "/he\t!", "/help!"},
        {"no candidate changes nothing", "hello\t", "hello"},
    };
    auto pty = spawn_editor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pty->wait_for("vesk>"));
        pty->type(c.keys + "\r");
        EXPECT_TRUE(pty->wait_for("<<LINE:" + c.want + ">>"));
    }
    // Esc ends the cycle with the typed text back (a lone Esc needs a pause
    // after it, which waiting for the redraw gives).
    ASSERT_TRUE(pty->wait_for("vesk>"));  // typed earlier, keys would be echoed by the cooked terminal
    pty->type("/he\t\t");
    ASSERT_TRUE(pty->wait_for("(2/2)"));
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text().ends_with("vesk> /he"); }));
    pty->type("\r");
    EXPECT_TRUE(pty->wait_for("<<LINE:/he>>"));
}

TEST(LineEditor, HintIsDimAfterTheCursorAndNotPartOfTheLine) {
    auto pty = spawn_editor();
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("/pro");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().row(0) == "vesk> /provider"; }));
    EXPECT_NE(pty->output().find("\x1b[2mvider\x1b[0m"), std::string::npos);
    EXPECT_EQ(pty->screen().cursor_col(), 10);  // the prompt's colours take no columns
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("<<LINE:/pro>>"));
    EXPECT_EQ(pty->screen().row(0), "vesk> /pro");  // the hint goes when the line is taken
    // Right at the end of the line takes the hint.
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("/pro\x1b[C\r");
    EXPECT_TRUE(pty->wait_for("<<LINE:/provider>>"));
    // No hint while the cursor is inside the line.
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("/pro\x1b[D");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().row(4) == "vesk> /pro"; })) << pty->screen().text();
    pty->type("\r");
    EXPECT_TRUE(pty->wait_for("<<LINE:/pro>>"));
}

TEST(LineEditor, PastedLineBreaksStayInTheEntry) {
    auto pty = spawn_editor();
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("say \x1b[200~one\r\ntwo\rthree\x1b[201~!");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().row(2) == "three!"; }));
    EXPECT_EQ(pty->output().find("<<LINE"), std::string::npos);
    pty->type("\r");
    EXPECT_TRUE(pty->wait_for("<<LINE:say one\\ntwo\\nthree!>>"));
}

TEST(LineEditor, LongLinesWrapAndRedrawInPlace) {
    auto pty = spawn_editor(20);
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("abcdefghijklmnopqrstuvwxyz");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().row(1) == "opqrstuvwxyz"; }));
    pty->take_output();
    pty->type("\x01X");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().row(1) == "nopqrstuvwxyz"; }));
    EXPECT_EQ(pty->screen().row(0), "vesk> Xabcdefghijklm");
    EXPECT_EQ(pty->screen().cursor_row(), 0);
    EXPECT_EQ(pty->screen().cursor_col(), 7);
    // Only the edited line was touched: no screen clear, no jump home.
    auto out = pty->take_output();
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[H"), std::string::npos);
    pty->type("\r");
    EXPECT_TRUE(pty->wait_for("<<LINE:Xabcdefghijklmnopqrstuvwxyz>>"));
}

TEST(LineEditor, ReadsPlainLinesWithoutATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string input = "first\r\nsecond\n\nlast";
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    LineEditor ed(1000, fds[0], fds[0]);
    std::vector<std::string> got;
    for (;;) {
        auto r = ed.read_line("> ");
        if (r.status != ReadStatus::Line) {
            EXPECT_EQ(r.status, ReadStatus::Eof);
            break;
        }
        got.push_back(r.line);
    }
    ::close(fds[0]);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "", "last"}));
    EXPECT_EQ(ed.history().entries(), (std::deque<std::string>{"first", "second", "last"}));
}

TEST(History, KeepsTheNewestWithoutEmptiesOrRepeats) {
    History h(3);
    for (auto line : {"a", "", "b", "b", "a", "c", "d"}) h.add(line);
    EXPECT_EQ(h.entries(), (std::deque<std::string>{"a", "c", "d"}));
    EXPECT_EQ(h.added(), 5u);
    h.mark_saved();
    EXPECT_FALSE(h.add("d"));
    EXPECT_EQ(h.added(), 0u);
}

}  // namespace
}  // namespace vesk::platform::term
