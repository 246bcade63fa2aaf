/*
 * Feeds markdown to a stream buffer in pieces of varying size and compares what it prints, what it
 * still holds and what text it let through. Output goes through a callback into a string, so the
 * tests see the exact bytes, escape sequences included. Expected output is mostly built with the
 * same renderer and gutter function the buffer is checked against, so the tests pin block cuts,
 * gaps and cursor handling rather than colours. Inline JSON events are expected to leave the text
 * and appear as tool rows or vanish. A stream ends with render_final, which prints whatever is
 * still pending.
 */
#include "stream_buffer.hpp"

#include <gtest/gtest.h>

#include "colors.hpp"
#include "support/ansi.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

using namespace vesk::render;
using vesk::test::show;

namespace {

// The write callback keeps a pointer to this object, so a Capture must stay in place and outlive
// each buffer that uses its output.
struct Capture {
    std::string out;
    StreamBuffer::Output output(bool tty = false) {
        StreamBuffer::Output o;
        o.write = [this](std::string_view s) { out += s; };
        o.flush = [] {};
        o.tty = tty;
        // The buffer sets aside four columns: 80 here gives blocks 76 wide, the width the expected
        // texts are rendered at.
        o.columns = [] { return std::optional<size_t>(80); };
        return o;
    }
};

// What printing these blocks, one after the other, looks like (width 76):
// one empty gutter line between two blocks.
std::string blocks(std::initializer_list<std::string_view> bs) {
    std::string out;
    for (auto b : bs) {
        // The gap goes before a block, never after the last one, so nothing trails at the end of
        // the output.
        if (!out.empty()) out += StreamBuffer::padded_text("", false);
        out += StreamBuffer::padded_text(render_markdown_to_string(brand_skin(), b, 76), false);
    }
    return out;
}

// A buffer fed these deltas in turn (not finished), with what it printed.
struct Fed {
    // Declared before the buffer because the buffer's initializer calls cap.output(); members are
    // built in this order and destroyed in reverse.
    Capture cap;
    StreamBuffer sb{cap.output()};
    explicit Fed(const std::vector<std::string_view>& deltas) {
        for (auto d : deltas) sb.push_filtered(d);
    }
};

// Labels a failing row by its deltas: "-" and "word" become "-|word|", so the cut points stay
// visible.
std::string trace_of(const std::vector<std::string_view>& deltas) {
    std::string trace;
    for (auto d : deltas) trace += std::string(d) + "|";
    return trace;
}

// Cuts by bytes, so a small step can split a marker, a fence or a multi-byte character. The last
// piece may be shorter, as substr stops at the end. The step must not be zero, or the loop would
// not advance.
std::string feed(std::string_view text, size_t step) {
    Capture cap;
    StreamBuffer sb(cap.output());
    for (size_t i = 0; i < text.size(); i += step) sb.push_filtered(text.substr(i, step));
    sb.render_final();
    return cap.out;
}

}  // namespace

TEST(StreamBuffer, SameOutputWhateverTheDeltaSizes) {
    // Mixes the cases that are hard to cut: a blank line inside a fence, braces in code that are
    // no event, an event whose key holds a closing brace, and events in the middle of a sentence.
    const std::string answer =
        "# Plan\n\nFirst a paragraph with **bold** words that runs long enough to wrap across the width of the "
        "gutter.\n\n```sh\nls -la\n\necho {\"not\": \"an event\"}\n```\n\n"
        "Calling{\"__tool_event\":\"call\",\"name\":\"kv_get\",\"arguments\":{\"key\":\"k}1\"}} now."
        "{\"__thinking\":\"hm {\"}\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nDone {\"__progress\":3}.";
    // The answer in a single delta is the reference the smaller steps are compared with.
    const auto whole = feed(answer, answer.size());
    // Finding the whole key proves that its inner brace did not end the event early; finding no
    // double underscore proves that no event marker reached the screen.
    EXPECT_NE(whole.find("k}1"), std::string::npos) << show(whole);
    EXPECT_EQ(whole.find("__"), std::string::npos) << show(whole);
    for (size_t step : {1u, 2u, 3u, 7u, 20u, 64u}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(show(feed(answer, step)), show(whole));
    }
}

TEST(StreamBuffer, CutsBlocksAsTheyComplete) {
    // The printed part covers blocks already complete; the pending part is the raw source still
    // waiting, with its newlines kept.
    struct Case {
        std::vector<std::string_view> deltas;
        std::string printed;
        std::string_view pending;
    };
    // A block ends at a blank line, at the newline after a heading or rule, or at the closing
    // fence. Two dashes make no rule, so "--\n" stays pending, while "   ***\n" is a rule despite
    // its indent.
    const Case cases[] = {
        // The blank line is found before the rule when both arrive together.
        {{"---\nword\n\n"}, blocks({"---\nword\n\n"}), ""},
        {{"-", "-", "-", "\n", "w", "o", "r", "d", "\n", "\n"}, blocks({"---\n", "word\n\n"}), ""},
        {{"word"}, "", "word"},
        {{"word\n\n"}, blocks({"word\n\n"}), ""},
        {{"# Head"}, "", "# Head"},
        {{"# Head\n", "more"}, blocks({"# Head\n"}), "more"},
        {{"---"}, "", "---"},
        {{"---\n"}, blocks({"---\n"}), ""},
        {{"   ***\n"}, blocks({"   ***\n"}), ""},
        {{"--\n"}, "", "--\n"},
        {{"```py\nx = 1", "\n```\nmore"}, blocks({"```py\nx = 1\n```\n"}), "more"},
        // Without a blank line before the fence, the first blank line inside cuts.
        {{"para\n```\na\n\nb\n```\n"}, blocks({"para\n```\na\n\n"}), "b\n```\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace_of(c.deltas));
        Fed fed(c.deltas);
        EXPECT_EQ(show(fed.cap.out), show(c.printed));
        EXPECT_EQ(fed.sb.pending(), c.pending);
    }
}

TEST(StreamBuffer, BlankBlocksPrintNothingAndTheIndicatorCanBeTakenAway) {
    Capture cap;
    StreamBuffer sb(cap.output(true));
    sb.push_filtered("a\n\n");
    // Keeps what the first block printed, so that the check below looks only at what came after
    // it.
    auto first = cap.out;
    sb.push_filtered("\n\n\n\n");  // blank blocks: no empty gutter lines
    sb.push_filtered("b");
    // Return to the line start, erase to its end, draw the coloured bar, then a dim cursor sign.
    // Code 2 turns dim on and 22 turns it off.
    const auto live = std::string("\r\x1b[K") + std::string(vesk::colors::border()) + "│\x1b[0m \x1b[2m▍\x1b[22m";
    // One live line is all that the blank blocks and the unfinished "b" add together; a gap
    // printed for a blank block would show up here.
    EXPECT_EQ(show(cap.out.substr(first.size())), show(live));
    cap.out.clear();
    sb.erase_indicator();
    sb.erase_indicator();  // once it is gone, nothing more
    // Two calls, one erase: the buffer remembers whether the indicator is on the screen. The
    // expected text is already in the readable form that show produces.
    EXPECT_EQ(show(cap.out), "\r\\e[2K");
    cap.out.clear();
    sb.render_final();  // the gap before the block, not an indicator to erase
    EXPECT_EQ(show(cap.out), show(StreamBuffer::padded_text("", true) +
                                  StreamBuffer::padded_text(render_markdown_to_string(brand_skin(), "b", 76), true)));
}

// A representative answer: headings, paragraphs, a tight numbered list, code,
// a table with wide characters and a tight bullet list.
constexpr std::string_view kAnswer = R"(# Release notes
The build is **green** again. Three things changed:

1. The parser keeps its place.
2. Boxes measure display width.
3. Code blocks span the width.

## Details

Run this:

```sh
make test
```
Then check the table:

| check | result |
|---|---|
| 日本 | ✅ |
| emoji | ❌ |

- tight item
- another

Done.
)";

// How it reads at 40 columns: one blank line between blocks, none inside a
// tight list, code on a background as wide as the text ("|" marks the end of
// that row).
constexpr std::string_view kAnswerSeen = R"(Release notes

The build is green again. Three things
changed:

1. The parser keeps its place.
2. Boxes measure display width.
3. Code blocks span the width.

Details

Run this:

 make test                              |

Then check the table:

  ┌───────┬────────┐
  │ check │ result │
  ├───────┼────────┤
  │ 日本  │ ✅     │
  │ emoji │ ❌     │
  └───────┴────────┘

▪ tight item
▪ another

Done.
)";

// Drops colour sequences by jumping from the escape to its closing 'm', which the loop then steps
// past. Use it on text whose escapes all end in 'm', such as output for a non-terminal; a line
// erase ends in K and would take the following text with it.
std::string without_sgr(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            i = s.find('m', i);
            continue;
        }
        out += s[i];
    }
    return out;
}

// An empty line gets the bar without a space after it, as padded_text writes it.
std::string with_gutter(std::string_view lines) {
    std::string out;
    for (auto line : vesk::text::lines_of(lines)) out += line.empty() ? "│\n" : "│ " + std::string(line) + "\n";
    return out;
}

TEST(StreamBuffer, ARepresentativeAnswerReadsTheSameWholeAndStreamed) {
    std::string seen(kAnswerSeen);
    // Takes out the marker that ends the code row, leaving the padding spaces before it. The first
    // '|' is the right one because the table is drawn with box characters.
    seen.erase(seen.find('|'), 1);
    EXPECT_EQ(without_sgr(render_markdown_to_string(brand_skin(), kAnswer, 40)), seen);
    // Steps of 1 and 5 bytes also cut through the wide characters of the table, which take several
    // bytes each.
    for (size_t step : {size_t{1}, size_t{5}, size_t{64}, kAnswer.size()}) {
        SCOPED_TRACE(step);
        Capture cap;
        StreamBuffer::Output o = cap.output();
        // With four columns set aside, 44 gives the 40 that the direct rendering above uses, so
        // both wrap at the same words.
        o.columns = [] { return std::optional<size_t>(44); };  // blocks 40 wide
        StreamBuffer sb(o);
        for (size_t i = 0; i < kAnswer.size(); i += step) sb.push_filtered(kAnswer.substr(i, step));
        sb.render_final();
        EXPECT_EQ(without_sgr(cap.out), with_gutter(seen));
    }
}

// Before a question the unfinished block goes on the screen as it stands;
// what follows is a block of its own, and code stays code.
TEST(StreamBuffer, PendingTextIsPrintedBeforeAQuestion) {
    // The first expected text covers everything printed up to and including print_pending, the
    // second only what later deltas and render_final add.
    struct Case {
        std::vector<std::string_view> before, after;
        std::string want_before, want_after;
    };
    // In the second row the question falls inside a code block. The rest arrives without its
    // opening fence, yet must print as if "```sh" had been repeated, so "ls" stays code.
    const Case cases[] = {
        {{"Done.\n\nI will delete ", "the logs because"}, {" they are old.\n\n"},
         blocks({"Done.", "I will delete the logs because"}), blocks({"they are old."})},
        {{"```sh\nrm -rf logs"}, {"\nls\n```\n"}, blocks({"```sh\nrm -rf logs"}), blocks({"```sh\nls\n```"})},
        {{"```sh"}, {"\nls\n```\n"}, "", blocks({"```sh\nls\n```"})},  // no code yet: nothing to show
        {{}, {"Hi.\n\n"}, "", blocks({"Hi."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace_of(c.before));
        Fed f(c.before);
        f.sb.print_pending();
        EXPECT_EQ(show(f.cap.out), show(c.want_before));
        f.cap.out.clear();
        for (auto d : c.after) f.sb.push_filtered(d);
        f.sb.render_final();
        // The blank gutter line belongs to the later block, so it is expected only when something
        // was printed before the question.
        auto want_after = c.want_before.empty() ? c.want_after : StreamBuffer::padded_text("", false) + c.want_after;
        EXPECT_EQ(show(f.cap.out), show(want_after));
    }
}

TEST(StreamBuffer, InlineEventsBecomeToolRows) {
    // The rows are what reaches the output; the passed text is what remains of the answer once
    // events are removed.
    struct Case {
        std::vector<std::string_view> deltas;
        std::string rows;
        std::string_view passed;
    };
    // Tool names gain the "tovra:" prefix, and a name that is not a string becomes "unknown".
    // Arguments may be an object or a string holding JSON; in the row with the 16-letter id, the
    // string is parsed and the id cut to 12 letters.
    const Case cases[] = {
        {{R"(x{"__tool_event":"call","name":"kv_get","arguments":{"key":"k1"}}y)"},
         tool_call_start_text("tovra:kv_get", "k1"), "xy"},
        {{R"({"__tool_event":"result","name":"get_goal","success":false})"},
         tool_call_result_text("tovra:get_goal", false, ""), ""},
        {{R"({"__tool_event":"result","name":"x","success":true,"error":"slow"})"},
         tool_call_result_text("tovra:x", true, "slow"), ""},
        {{R"(a{"__thinking":"t"}b{"__progress":{"n":1}}c)"}, "", "abc"},
        {{R"({"__tool_event":"call","name":"get_goal","arguments":"{\"id\":\"abcdefghijklmnop\"}"})"},
         tool_call_start_text("tovra:get_goal", "abcdefghijkl"), ""},
        // A brace inside a string does not close the object.
        {{R"({"__tool_event":"call","name":"kv_set","arguments":{"key":"a}b{"}}!)"},
         tool_call_start_text("tovra:kv_set", "a}b{"), "!"},
        // A marker cut between deltas is held back, not shown.
        {{"x{\"__to", "ol_event\":\"result\",\"name\":\"n\",\"success\":true}y"},
         tool_call_result_text("tovra:n", true, ""), "xy"},
        {{"x{", "\"__progress\":1}y"}, "", "xy"},
        {{"{", "}"}, "", "{}"},
        // Valid braces that are not an event object, and broken JSON, which is dropped.
        {{R"({"a":1})"}, "", R"({"a":1})"},
        {{R"(p{"__tool_event":"call",}q)"}, "", "pq"},
        {{R"({"__tool_event":"call","name":7})"}, tool_call_start_text("tovra:unknown", ""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace_of(c.deltas));
        Fed fed(c.deltas);
        // None of the passed texts completes a block, so the output holds tool rows and nothing
        // else.
        EXPECT_EQ(show(fed.cap.out), show(c.rows));
        EXPECT_EQ(fed.sb.text(), c.passed);
    }
}

TEST(StreamBuffer, HeldTextIsNeverLost) {
    {
        Capture cap;
        StreamBuffer sb(cap.output());
        // Two braces open and none closes, so everything from the first brace on is held as a
        // possible event.
        sb.push_filtered("answer {\"__progress\": {\"never\": \"closed\"");
        sb.push_filtered("x{\"__tool");  // and a marker that never completes
        EXPECT_EQ(sb.text(), "answer ");
        // The end of the stream settles it: text held for an event that never closed is released
        // as ordinary text, in its original order.
        sb.render_final();
        EXPECT_EQ(sb.text(), "answer {\"__progress\": {\"never\": \"closed\"x{\"__tool");
        EXPECT_NE(cap.out.find("never"), std::string::npos);
        EXPECT_NE(cap.out.find("x{"), std::string::npos) << show(cap.out);
    }
    {
        Capture cap;
        StreamBuffer sb(cap.output());
        // The opening adds 15 bytes to the cap's worth of letters, so the unclosed event is sure
        // to exceed the limit.
        std::string huge = "{\"__progress\":\"" + std::string(StreamBuffer::kMaxHeldEvent, 'a');
        sb.push_filtered(huge);
        sb.push_filtered("tail");
        EXPECT_EQ(sb.text(), huge + "tail");  // let through once past the cap
    }
}

TEST(StreamBuffer, TerminalGetsLiveLineAndClearPrefixes) {
    Capture cap;
    StreamBuffer sb(cap.output(true));
    sb.push_filtered("word");
    const auto live = std::string("\r\x1b[K") + std::string(vesk::colors::border()) + "│\x1b[0m \x1b[2m▍\x1b[22m";
    EXPECT_EQ(show(cap.out), show(live));
    cap.out.clear();
    sb.render_final();
    // First the indicator line is erased as a whole, then the block is printed with a clear prefix
    // on its lines.
    auto want = "\r\x1b[2K" + StreamBuffer::padded_text(render_markdown_to_string(brand_skin(), "word", 76), true);
    EXPECT_EQ(show(cap.out), show(want));
    // Checks the expected text itself: without the prefix in it, the comparison above would say
    // nothing about line clearing.
    EXPECT_TRUE(want.find("\r\x1b[K") != std::string::npos);
    cap.out.clear();
    sb.render_final();  // nothing pending: nothing printed
    EXPECT_EQ(cap.out, "");
}

TEST(StreamBuffer, GutterLines) {
    const auto bar = std::string(vesk::colors::border()) + "│\x1b[0m";
    // Newlines alone collapse to one bare bar, while a blank line between two texts is kept. The
    // next check also shows a long dash printed as two hyphens.
    EXPECT_EQ(StreamBuffer::padded_text("\n\n", false), bar + "\n");
    EXPECT_EQ(StreamBuffer::padded_text("a\n\nb \u2014 c\n", false), bar + " a\n" + bar + "\n" + bar + " b -- c\n");
    EXPECT_EQ(StreamBuffer::padded_text("a", true), "\r\x1b[K" + bar + " a\n");
}

TEST(StreamCallSummary, ChosenByToolName) {
    struct Case { std::string_view name; const char* args; std::string_view want; };
    // The JSON around the 60 letters adds 8 characters, so the text is 68 long and must be cut.
    const std::string long_args = R"({"q":")" + std::string(60, 'z') + R"("})";
    // Ids are cut at 12 bytes: the last row has seven two-byte letters, 14 bytes, and keeps six.
    // An empty label counts as absent, so the name is used, and a record id without its collection
    // gives nothing.
    const Case cases[] = {
        {"kv_get", R"({"key":"k1"})", "k1"},
        {"chat_memory_delete", R"({"key":5})", ""},
        {"complete_goal", R"({"id":"0123456789abcdef"})", "0123456789ab"},
        {"create_goal", R"({"title":"Ship it"})", "Ship it"},
        {"hybrid_search", R"({"collection":"docs","query":"x"})", "docs"},
        {"get_record", R"({"collection":"users","id":"abcdefghijklmnop"})", "users/abcdefghijkl"},
        {"get_record", R"({"collection":"users"})", "users"},
        {"get_record", R"({"id":"1"})", ""},
        {"web_search", R"({"query":"weather"})", "\"weather\""},
        {"web_search", R"({})", ""},
        {"http_fetch", R"({"url":"https://example.test/a"})", "https://example.test/a"},
        {"call_function", R"({"label":"","name":"fn"})", "fn"},
        {"update_function", R"({"label":"L","name":"fn"})", "L"},
        {"other", R"({})", ""},
        {"other", R"({"a":1})", R"({"a":1})"},
        {"get_goal", R"({"id":"ééééééé"})", "éééééé"},  // a cut never splits a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        EXPECT_EQ(stream_call_summary(c.name, nlohmann::json::parse(c.args)), c.want);
    }
    auto cut = stream_call_summary("other", nlohmann::json::parse(long_args));
    // The source text is already compact JSON, so dumping the parsed value gives the same
    // characters and the first 60 can be compared directly.
    EXPECT_EQ(cut, long_args.substr(0, 60) + "...");
}
