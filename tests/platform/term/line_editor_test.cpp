#include "platform/term/line_editor.hpp"

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "support/grapheme_edits.hpp"
#include "support/hostile.hpp"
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

// Nothing typed, pasted or recalled from an older history puts a control
// in the entry: none reaches the terminal, and the line holds none.
TEST(LineEditor, TakesNoControlFromTypingPastingOrTheHistory) {
    struct Case { const char* name; std::string keys; std::string want; };
    const Case cases[] = {
        {"a line an older version kept raw", "\x1b[A", "old <[31mred>"},
        {"a hostile paste", "\x1b[200~hello " + std::string(test::HOSTILE) + " world\x1b[201~",
         "hello " + std::string(test::HOSTILE_SHOWN) + " world"},
        {"8-bit controls and overrides typed", "a\xc2\x9b" "b\u202Ec\x1b[155ud", "abcd"},
        {"a paste keeps its line breaks and tabs", "\x1b[200~x\r\ny\tz\rw\x1b[201~", "x\\ny\tz\\nw"},
    };
    auto pty = Pty::spawn([] {
        LineEditor ed;
        ed.history().add("old <\x1b[31mred\x07>");
        return echo_lines(ed);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pty->wait_for("vesk>"));
        pty->take_output();
        pty->type(c.keys + "\r");
        ASSERT_TRUE(pty->wait_for("<<LINE:" + c.want + ">>"));
        const auto drawn = pty->take_output();
        EXPECT_EQ(test::hostile_sequence_in(drawn), std::nullopt) << drawn;
        EXPECT_EQ(drawn.find("\x1b[31m"), std::string::npos) << drawn;
    }
}

// The prompt of the line mode: a header row, then the entry's row.
const char* const TWO_ROW_PROMPT = "\x1b[2m● header\x1b[0m\n\x1b[1;32mvesk>\x1b[0m ";

// An editor under some earlier output, that reports each line by its size.
std::unique_ptr<Pty> spawn_sized_editor(int cols, int rows) {
    return Pty::spawn([] {
        std::printf("earlier output\nmore of it\n");
        std::fflush(stdout);
        LineEditor ed;
        for (;;) {
            auto r = ed.read_line(TWO_ROW_PROMPT);
            if (r.status != ReadStatus::Line) return 0;
            const auto lines = std::count(r.line.begin(), r.line.end(), '\n') + 1;
            std::printf("<<LINE:%zu lines, %zu bytes, ends %s>>\n", static_cast<size_t>(lines), r.line.size(),
                        r.line.substr(r.line.size() > 10 ? r.line.size() - 10 : 0).c_str());
            std::fflush(stdout);
        }
    }, cols, rows);
}

// An entry taller than the screen shows the rows around the cursor under
// the prompt, with the count of lines beyond them; drawing it writes what
// the screen holds, not the whole entry.
TEST(LineEditor, ATallPasteKeepsThePromptAndTheCursorInView) {
    auto pty = spawn_sized_editor(80, 24);
    ASSERT_TRUE(pty->wait_for("vesk>"));
    // Where the block begins: it may have scrolled the screen.
    const auto header = [&] {
        for (int r = 0; r < 24; ++r)
            if (pty->screen().row(r) == "● header") return r;
        return -100;
    };
    std::string paste;
    for (int i = 1; i <= 10000; ++i) paste += fmt::format("{}line {:05} {}", i > 1 ? "\n" : "", i, std::string(33, 'x'));
    ASSERT_EQ(paste.size(), 449999u);
    const auto row = [&](int r) { return pty->screen().row(r); };
    const auto line = [](int n) { return fmt::format("line {:05} {}", n, std::string(33, 'x')); };
    pty->take_output();
    pty->type("\x1b[200~" + paste + "\x1b[201~");
    // The window ends at the cursor, on the last line; the prompt's row
    // counts the lines above it.
    const auto cursor_at = [&](int r, int c) { return pty->screen().cursor_row() == r && pty->screen().cursor_col() == c; };
    ASSERT_TRUE(pty->wait_until([&] {
        const int h = header();
        return row(h + 1) == "vesk> ↑9980 more" && row(h + 2) == line(9981) && row(h + 21) == line(10000) &&
               cursor_at(h + 21, 44);
    })) << pty->screen().text();
    EXPECT_LT(pty->take_output().size(), 8000u);

    pty->type("\x1b[H");  // Home: the window starts with the entry, after the prompt
    ASSERT_TRUE(pty->wait_until([&] {
        const int h = header();
        return row(h + 1) == "vesk> " + line(1) && row(h + 21) == line(21) && row(h + 22) == "↓9979 more" &&
               cursor_at(h + 1, 6);
    })) << pty->screen().text();
    EXPECT_LT(pty->take_output().size(), 8000u);

    pty->type("\x1b[F");  // End
    ASSERT_TRUE(pty->wait_until([&] { return row(header() + 21) == line(10000) && row(header() + 1) == "vesk> ↑9980 more"; }));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("<<LINE:10000 lines, 449999 bytes, ends xxxxxxxxxx>>"));

    // Emptied with Ctrl-U, the entry is the prompt again; typing goes after it.
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("\x1b[200~" + paste + "\x1b[201~");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text().ends_with(line(10000)); }));
    pty->type("\x15hi");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text().ends_with("● header\nvesk> hi"); }))
        << pty->screen().text();
    // Ctrl-L clears the screen and draws the prompt at its top.
    pty->type("\x0c");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text() == "● header\nvesk> hi" && cursor_at(1, 8); }))
        << pty->screen().text();
    pty->type("\r");
    EXPECT_TRUE(pty->wait_for("<<LINE:1 lines, 2 bytes, ends hi>>"));
}

// Narrowing the window wraps what it shows anew (as tmux does): the entry
// is drawn again in place at once, over its old rows and below the output
// before it.
TEST(LineEditor, AResizeRedrawsTheEntryInPlace) {
    auto pty = spawn_sized_editor(80, 24);
    ASSERT_TRUE(pty->wait_for("vesk>"));
    std::string typed;
    for (int i = 0; i < 150; ++i) typed += static_cast<char>('a' + i % 26);
    pty->type(typed);
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().row(4) == typed.substr(74); }));
    const std::string want = "earlier output\nmore of it\n● header\nvesk> " + typed.substr(0, 44) + "\n" +
                             typed.substr(44, 50) + "\n" + typed.substr(94, 50) + "\n" + typed.substr(144);
    pty->resize(50, 24);
    ASSERT_TRUE(pty->wait_until([&] {
        return pty->screen().text() == want && pty->screen().cursor_row() == 6 && pty->screen().cursor_col() == 6;
    })) << pty->screen().text();
    pty->type("\x1b[D");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().cursor_col() == 5; }));
    EXPECT_EQ(pty->screen().text(), want);
    pty->resize(80, 24);  // wider: the rows stay lines of their own, and are joined again
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().row(4) == typed.substr(74); })) << pty->screen().text();
    EXPECT_EQ(pty->screen().row(2), "● header");
    EXPECT_TRUE(pty->screen().text().starts_with("earlier output\nmore of it\n● header\nvesk> "));
    pty->type("\r");
    EXPECT_TRUE(pty->wait_for("<<LINE:1 lines, 150 bytes, ends " + typed.substr(140) + ">>"));
}

TEST(LineEditor, CtrlZStopsLikeAJobAndTheEntryComesBack) {
    // As a job of a small shell, so that a stop really stops it.
    auto pty = Pty::spawn([] {
        return test::run_as_job([] {
            LineEditor ed;
            return echo_lines(ed);
        });
    });
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("draft");
    const auto shows = [&](std::string_view text) { return pty->screen().text().find(text) != std::string::npos; };
    ASSERT_TRUE(pty->wait_until([&] { return shows("vesk> draft"); }));
    pty->take_output();
    pty->type("\x1a");
    ASSERT_TRUE(pty->wait_for("[stopped] "));
    // The terminal is the shell's again: cooked, and pastes plain text.
    EXPECT_TRUE(pty->is_cooked());
    EXPECT_NE(pty->take_output().find("\x1b[?2004l"), std::string::npos);
    EXPECT_TRUE(shows("vesk> draft\n[stopped]")) << pty->screen().text();
    pty->type("fg\r");
    ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text().ends_with("vesk> draft"); })) << pty->screen().text();
    EXPECT_FALSE(pty->is_cooked());
    EXPECT_NE(pty->output().rfind("\x1b[?2004h"), std::string::npos);
    pty->type("!\r");
    ASSERT_TRUE(pty->wait_for("<<LINE:draft!>>"));
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("\x04");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());

    // Where no shell can stop it, the entry goes on where it stands.
    pty = spawn_editor();
    ASSERT_TRUE(pty->wait_for("vesk>"));
    pty->type("draft");
    ASSERT_TRUE(pty->wait_for("draft"));
    pty->type("\x1a");
    ASSERT_TRUE(pty->wait_for("\x1b[1A"));  // back up from below the entry
    pty->type("!\r");
    ASSERT_TRUE(pty->wait_for("<<LINE:draft!>>"));
    EXPECT_EQ(pty->screen().row(0), "vesk> draft!");
    EXPECT_EQ(pty->screen().row(1), "<<LINE:draft!>>");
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
