/*
 * Checks the strings the command line draws, from centred text and coloured log lines to the
 * prompt, the boxes and the summaries of tool calls. The functions return their text, so the tests
 * compare it directly, without a terminal. Widths are counted in visible columns, which leaves out
 * colour codes and counts wide characters as two. In the comparisons that use it, show spells the
 * escape byte as \e to keep them readable.
 */
#include <gtest/gtest.h>

#include "cli/display.hpp"
#include "cli/layout.hpp"
#include "colors.hpp"
#include "support/ansi.hpp"
#include "text.hpp"

using namespace vesk::cli;
namespace colors = vesk::colors;
using vesk::test::show;

TEST(Layout, CentresByVisibleCharacters) {
    // Padding goes on the left alone and is half the free columns, rounded down: OK gets (10 - 2)
    // / 2 = 4 spaces and é gets (4 - 1) / 2 = 1. Text as wide as the space, or wider, comes back
    // whole.
    EXPECT_EQ(layout::center("\x1b[32mOK\x1b[0m", 10), "    \x1b[32mOK\x1b[0m");
    EXPECT_EQ(layout::center("abcd", 4), "abcd");
    EXPECT_EQ(layout::center("abcdef", 4), "abcdef");
    EXPECT_EQ(layout::center("", 0), "");
    EXPECT_EQ(layout::center("é", 4), " é");
}

TEST(Layout, BannerLogoAndGoodbye) {
    auto banner = layout::banner_text(120);
    size_t bold_lines = 0;
    // Measures each bold run from behind its four-byte code up to the reset that follows. Stepping
    // one past a match lets find move on to the next.
    for (size_t at = 0; (at = banner.find("\x1b[1m", at)) != std::string::npos; ++at) {
        auto end = banner.find("\x1b[0m", at);
        auto w = vesk::text::display_width(std::string_view(banner).substr(at + 4, end - at - 4));
        EXPECT_TRUE(w >= 47 && w <= 49) << w;
        ++bold_lines;
    }
    EXPECT_EQ(bold_lines, 6u);
    auto bye = layout::goodbye_text(40);
    EXPECT_NE(bye.find("Until next time. - Tovra"), std::string::npos);
    EXPECT_TRUE(bye.starts_with(std::string(20, ' ') + "\n")) << show(bye);  // the empty first line, centred
}

TEST(Layout, LogLinesAreColouredByLevel) {
    struct Case { std::string_view line, want; };
    // A level is known by its exact tag, padding and capitals included, so [INFO] and [warn ] fall
    // back to dim. A line without bracketed parts is dimmed whole. Words picked out inside a
    // message, such as success=true, get their own codes nested in the level's colour, which is
    // why several resets pile up at the end.
    const Case cases[] = {
        {"[2026-01-01 10:00:00.000] [INFO ] [chat] hello",
         "\\e[2m[2026-01-01 10:00:00.000]\\e[0m \\e[32m[INFO ]\\e[0m \\e[34m[chat]\\e[0m \\e[0mhello\\e[0m"},
        {"[t] [WARN ] careful", "\\e[2m[t]\\e[0m \\e[33m[WARN ]\\e[0m \\e[33mcareful\\e[0m"},
        {"[t] [warn ] x", "\\e[2m[t]\\e[0m \\e[2m[warn ]\\e[0m \\e[2mx\\e[0m"},
        {"[t] [INFO] x", "\\e[2m[t]\\e[0m \\e[2m[INFO]\\e[0m \\e[2mx\\e[0m"},
        {"plain line", "\\e[2mplain line\\e[0m"},
        {"[t] [ERROR] [http] Server tool call: q success=true",
         "\\e[2m[t]\\e[0m \\e[1;31m[ERROR]\\e[0m \\e[34m[http]\\e[0m \\e[35mServer tool \\e[0m\\e[33mcall:\\e[0m\\e[31m "
         "q \\e[32msuccess=true\\e[0m\\e[0m\\e[0m"},
        {"[t] [DEBUG] Client tool result: FAILED",
         "\\e[2m[t]\\e[0m \\e[2;36m[DEBUG]\\e[0m \\e[36mClient tool \\e[0m\\e[1mresult:\\e[0m\\e[2m "
         "\\e[31mFAILED\\e[0m\\e[0m\\e[0m"},
        {"[t] [INFO ] evil\x1b]0;x\x07", "\\e[2m[t]\\e[0m \\e[32m[INFO ]\\e[0m \\e[0mevil]0;x\\e[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(layout::colorize_log_line(c.line)), c.want) << c.line;
}

TEST(Layout, ShellCommandDetection) {
    struct Case { std::string_view line; bool want; };
    // A known command as the first word isn't enough: ls passes but ls THE doesn't, so the words
    // after it count too, here even in capitals. Extra blanks don't matter.
    const Case cases[] = {
        {"git status", true}, {"ls", true}, {"docker ps -a", true}, {"  ls  -la ", true},
        {"git the repo please", false}, {"make sure it works", false}, {"Make it so", false},
        {"ls THE", false}, {"", false}, {"   ", false}, {"hello world", false},
    };
    for (const auto& c : cases) EXPECT_EQ(layout::looks_like_shell_command(c.line), c.want) << c.line;
}

TEST(Display, PromptParts) {
    display::PromptInfo p;
    p.connected = true;
    p.agent_label = "";
    // One more than fits: 21 characters become 19 and an ellipsis, 20 in all. The second prompt
    // below has exactly 20 and keeps them.
    p.model = std::string(21, 'm');
    auto prompt = display::build_prompt(p);
    EXPECT_NE(prompt.find(std::string(colors::blue()) + "new\x1b[0m"), std::string::npos) << show(prompt);
    EXPECT_NE(prompt.find(std::string(19, 'm') + "…"), std::string::npos);
    EXPECT_NE(prompt.find("tovra-vesk"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("\x1b[2m>\x1b[0m "));

    p.chat_id = "0123456789abcdef0123456789abcdef0123";
    p.chat_title = "Title";
    p.model = std::string(20, 'm');
    p.provider = "openai";
    p.host = "h";
    p.agent_label = "bot";
    p.debug = p.show_thinking = true;
    EXPECT_EQ(show(display::build_prompt(p)),
              show(fmt::format("   {0}●\x1b[0m\n {1}▂{2}▄▀▄{1}▂\x1b[0m  {2}Title\x1b[0m\x1b[2m:\x1b[0m{1}01234567\x1b[0m  "
                               "\x1b[32m✓\x1b[0m \x1b[2mopenai/{3}\x1b[0m\n {2}bot\x1b[2m@h\x1b[0m \x1b[2m[D][T]\x1b[0m "
                               "\x1b[2m>\x1b[0m ",
                               colors::magenta(), colors::blue(), colors::purple(), std::string(20, 'm'))));
    p.connected = false;
    p.model = "";
    auto off = display::build_prompt(p);
    EXPECT_NE(off.find("\x1b[2mnot connected\x1b[0m  \x1b[31m✗\x1b[0m\n"), std::string::npos) << show(off);
}

TEST(Display, UserMessageBox) {
    auto b = std::string(colors::border()), c = std::string(colors::cyan_user());
    auto two = display::user_message_text("hi", 80, "12:00:00");
    // The box keeps 12 columns for text even for "hi". With a blank and a border on each side it
    // is 16 wide, and 62 + 16 = 78 leaves two of the 80 columns free at the right.
    auto margin = std::string(62, ' ');
    EXPECT_EQ(show(two), show(margin + b + "╭──────────────╮\x1b[0m\n" + margin + b + "│\x1b[0m " + c + "hi\x1b[0m" +
                              std::string(10, ' ') + " " + b + "│\x1b[0m\n" + margin + b + "╰\x1b[2m◇ you  12:00:00" + b +
                              "╯\x1b[0m\n"));  // the label is wider than the fill
    // The text wraps at 56 columns here, so 70 letters without a blank are split into 56 and 14,
    // and the second row is filled up with 42 spaces.
    auto long_word = display::user_message_text(std::string(70, 'w'), 80, "t");
    EXPECT_NE(long_word.find(std::string(56, 'w') + "\x1b[0m"), std::string::npos);
    EXPECT_NE(long_word.find(std::string(14, 'w') + "\x1b[0m" + std::string(42, ' ')), std::string::npos);
    // 40 columns: the wrap width is 30, so these words break after "ccccc".
    auto narrow = display::user_message_text("aaaaaaaaaa bbbbbbbbbb ccccc dddd", 40, "t");
    // The first three words take 10 + 1 + 10 + 1 + 5 = 27 columns; a blank and "dddd" would make
    // 32.
    EXPECT_NE(narrow.find("aaaaaaaaaa bbbbbbbbbb ccccc\x1b[0m"), std::string::npos) << show(narrow);
    EXPECT_NO_THROW(display::user_message_text("tiny", 3, "t"));
}

TEST(Display, BoxesAreSizedByDisplayWidth) {
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> out;
        for (size_t s = 0, nl; (nl = text.find('\n', s)) != std::string::npos; s = nl + 1) out.push_back(text.substr(s, nl - s));
        return out;
    };
    // Every row of the box ends two columns before the terminal's edge,
    // whatever its characters.
    for (std::string_view message : {"日本語のテキスト 🚀 絵文字", "✅ done ❌ failed", "日本語日本語日本語日本語日本語日本語日本語日本語"}) {
        SCOPED_TRACE(message);
        auto lines = lines_of(display::user_message_text(message, 60, "12:00:00"));
        // Top, text and bottom: without this check, a result with no lines would pass the loop
        // below unseen.
        ASSERT_GE(lines.size(), 3u);
        for (const auto& l : lines) EXPECT_EQ(vesk::text::visible_width(l), 58u) << show(l);
    }
    auto cfg = vesk::config::Config::make_new("https://db.example.test", "");
    // The title has 40 + 13 = 53 characters but takes 40 + 13 * 2 = 66 columns, more than the
    // panel's 60. A cut that counted characters would leave it whole and push the row past the
    // edge.
    display::StatusInfo info{cfg, std::string("0123456789"), std::string(40, 'x') + "日本語のチャットのタイトル", true,
                             "sse", 60};
    for (const auto& l : lines_of(display::render_status_panel(info)))
        EXPECT_EQ(vesk::text::visible_width(l), 60u) << show(l);
}

TEST(Display, StatusPanelRowsAreFullWidth) {
    auto cfg = vesk::config::Config::make_new("https://db.example.test/" + std::string(80, 'p') + "//", "");
    // The 80 letters alone fill the panel's width, so the address has to be shortened; the
    // ellipsis is looked for below.
    cfg.profile = "work";
    cfg.collections = {"a", "b"};
    cfg.daemon_enabled = true;
    display::StatusInfo info{cfg, std::string("0123456789"), std::string("My chat"), true, "sse", 80};
    auto panel = display::render_status_panel(info);
    std::vector<std::string> lines;
    for (size_t s = 0, nl; (nl = panel.find('\n', s)) != std::string::npos; s = nl + 1) lines.push_back(panel.substr(s, nl - s));
    ASSERT_EQ(lines.size(), 9u) << show(panel);
    for (const auto& l : lines) EXPECT_EQ(vesk::text::visible_width(l), 80u) << show(l);
    EXPECT_NE(lines[0].find(" status \x1b[0m" + std::string(colors::border()) + std::string() ), std::string::npos);
    EXPECT_NE(panel.find("…"), std::string::npos);
    EXPECT_NE(panel.find("on  tick=10s"), std::string::npos);
    info.connected = false;
    cfg.profile = "default";
    cfg.collections.clear();
    cfg.daemon_enabled = false;
    auto off = display::render_status_panel(info);
    EXPECT_NE(off.find("not connected"), std::string::npos);
    EXPECT_EQ(off.find("streaming"), std::string::npos);
    EXPECT_EQ(std::count(off.begin(), off.end(), '\n'), 4);
}

TEST(Display, ToolCallSummaries) {
    struct Case { std::string_view name; std::string args; std::string want; };  // args owned: one row is built here
    // A missing part shows as ?, an empty id is left out, and a get_goal id that is a number falls
    // back to the JSON of the arguments. An unknown tool shows that JSON too, unless it is an
    // empty object or a bare string.
    const Case cases[] = {
        {"tovra:find_records", R"({"collection":"users"})", "in users"},
        {"file_copy", R"({"source":"a.txt"})", "a.txt -> ?"},
        {"unknown", R"({"k":1})", R"({"k":1})"},
        {"unknown", R"({})", ""},
        {"unknown", R"("text")", ""},
        {"query_collection", R"({"collection":"c","filter":")" + std::string(57, 'e') + "\"}", ""},
        {"text_search", R"({"text":"hello"})", "? \"hello\""},
        {"web_search", R"({"query":"q"})", "\"q\""},
        {"get_record", R"({"collection":"c","id":""})", "c"},
        {"get_goal", R"({"id":7})", R"({"id":7})"},  // not a string: the fallback
        {"list_goals", R"({"a":1})", ""},
        {"shell_exec", R"({"command":"ls\u001b[2J"})", "ls[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        if (std::string_view(c.name) == "query_collection") continue;  // below, needs a non-ASCII filter
        EXPECT_EQ(display::tool_call_summary(c.name, nlohmann::json::parse(c.args)), c.want);
    }
    std::string accented;
    for (int i = 0; i < 57; ++i) accented += "é";
    // Filter JSON of 59 characters (more than 60 bytes) is shown whole.
    auto args = nlohmann::json{{"collection", "c"}, {"filter", accented}};
    EXPECT_EQ(display::tool_call_summary("query_collection", args), "c \"" + accented + "\"");
    // Two more letters make the filter 61 characters with its quotes, one over the limit of 60.
    // The opening quote and 59 letters are kept and the ellipsis comes on top, unlike in the
    // prompt's model name, where it counts towards the 20.
    args["filter"] = accented + "éé";
    EXPECT_EQ(display::tool_call_summary("query_collection", args), "c \"" + accented + "éé…");
    // The length is in characters: "hé" is three bytes, and a cut after two bytes would split the
    // é.
    EXPECT_EQ(display::truncate_str("héllo", 2), "hé");
}
