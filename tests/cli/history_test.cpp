/*
 * Checks how a chat's stored messages are shown, paged, looked up by id and given a title. The
 * formatting functions are called directly with JSON or strings, and their text is compared
 * together with its colour sequences. The commands run against a loopback server from the session
 * fixture, with standard output captured. Only the pager needs a real terminal, so it runs in a
 * spawned process that is driven by typed keys and judged by its screen. A command needs the
 * agent's chat to be set first; without one it reports that no chat is active.
 */
#include "cli/history.hpp"

#include <cctype>
#include <cstdio>

#include <gtest/gtest.h>

#include "cli/state.hpp"
#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
namespace history = vesk::cli::history;
using test::Answer;
using test::stdout_of;

namespace {

// A block as a person reads it: escape sequences removed.
std::string plain(std::string_view block) {
    // Drops each sequence from its escape character through the first letter after it, which
    // covers colours: "\x1b[2mhi" becomes "hi".
    std::string out;
    for (size_t i = 0; i < block.size(); ++i) {
        if (block[i] != '\x1b') {
            out.push_back(block[i]);
            continue;
        }
        // Stops on the closing letter, which the outer loop's ++i then steps over. The cast is
        // needed because isalpha is undefined for negative values, and a plain char may be
        // negative.
        while (++i < block.size() && !std::isalpha(static_cast<unsigned char>(block[i]))) {
        }
    }
    return out;
}

// Messages m1 to mn, oldest first; odd numbers come from the user and even ones from the
// assistant.
Json numbered(size_t n) {
    Json list = Json::array();
    for (size_t i = 1; i <= n; ++i)
        list.push_back({{"id", fmt::format("m{}", i)}, {"role", i % 2 ? "user" : "assistant"},
                        {"content", fmt::format("message number {}", i)}});
    return list;
}

}  // namespace

// Zero and negative numbers get the default just as words do; no input here is reported as an
// error.
TEST(HistoryCount, PositiveWholeNumbersElseTwenty) {
    EXPECT_EQ(history::parse_count("50"), 50u);
    EXPECT_EQ(history::parse_count("abc"), 20u);
    EXPECT_EQ(history::parse_count("-5"), 20u);
    EXPECT_EQ(history::parse_count("0"), 20u);
}

TEST(HistoryBlocks, FooterStatisticsAndRunningTotal) {
    // Each message lacks or spoils something. The second has no id, so its footer ends without
    // one. The third claims 0 tool calls but lists three, of which the two with a name are
    // counted, and its model stands under "model" instead of "llm_model".
    std::vector<Json> messages = {
        {{"id", "7f3a9c2e-51b8-4d06-a000-000000000001"}, {"role", "user"}, {"content", "hi"},
         {"token_usage", {{"total_tokens", "many"}}}, {"total_tokens", 5}},
        {{"role", "assistant"}, {"content", "hello"}, {"execution_time_ms", 1200}, {"tool_call_count", 3},
         {"llm_model", "gpt-4o"}},
        {{"role", "assistant"}, {"content", "again"}, {"tool_call_count", 0},
         {"tool_calls", {{{"name", "file_read"}, {"success", true}}, {{"name", "shell"}}, {{"nameless", 1}}}},
         {"token_usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}, {"model", "m2"},
         {"id", "m\x1b[2J3"}},
    };
    auto blocks = history::history_blocks(messages, "helper", 80);
    ASSERT_EQ(blocks.size(), 3u);
    // A count that is not a number inside token_usage falls back to the top level.
    // The short id ends the footer: what /message takes back.
    EXPECT_NE(plain(blocks[0]).find("you  [5 tok]  id 7f3a9c2e─"), std::string::npos) << plain(blocks[0]);
    EXPECT_NE(plain(blocks[1]).find("helper  [1.2s / 3 tools / gpt-4o]─"), std::string::npos) << plain(blocks[1]);
    // Searched in the raw block, because plain() would swallow a surviving "\x1b[2J" whole. Only
    // the escape character is taken out of the id, so "[2J" stays behind as harmless text.
    EXPECT_NE(blocks[2].find("[10 in / 2 out / 12 tok / 2 tools / m2]  id m[2J3"), std::string::npos)
        << plain(blocks[2]);
    // The second message has no token count and leaves the total at 5; the third adds its 12 and
    // makes it 17.
    EXPECT_TRUE(blocks[1].ends_with("\n\x1b[2m  cumulative: 5 tokens\x1b[0m"));
    EXPECT_TRUE(blocks[2].ends_with("\n\x1b[2m  cumulative: 17 tokens\x1b[0m"));
    EXPECT_NE(blocks[2].find("file_read"), std::string::npos);

    auto alone = history::history_blocks({messages[1]}, "helper", 80);
    EXPECT_EQ(alone[0].find("cumulative"), std::string::npos);  // no tokens yet: no total line
}

TEST(HistoryPager, PagesNewestFirstWithRanges) {
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(fmt::format("block {}", i));
    struct Case {
        size_t page;
        std::string header, first, footer;
    };
    // A page holds four blocks, counted back from the newest, and the odd rest lands on the oldest
    // page: 7 to 10, 3 to 6, then 1 and 2. The first number of a range is how many older messages
    // come before the page, so (6–10) starts with block 7.
    const Case cases[] = {
        {0, "History - 10 messages  (6–10)  page 1/3", "block 7", "· newest  →/↓ older"},
        {1, "History - 10 messages  (2–6)  page 2/3", "block 3", "←/↑ newer  →/↓ older"},
        {2, "History - 10 messages  (0–2)  page 3/3", "block 1", "←/↑ newer  · oldest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        auto page = history::pager_page(ten, c.page);
        EXPECT_TRUE(page.starts_with("\x1b[2m─── " + c.header + " ───\x1b[0m\n\n" + c.first + "\n\n")) << page;
        EXPECT_TRUE(page.ends_with("\x1b[2m─── " + c.footer + "  q/ESC quit ───\x1b[0m\n")) << page;
    }
    std::vector<std::string> five(ten.begin(), ten.begin() + 5);
    EXPECT_NE(history::pager_page(five, 0).find("(1–5)  page 1/2"), std::string::npos);
    EXPECT_EQ(history::pager_page(five, 1), "\x1b[2m─── History - 5 messages  (0–1)  page 2/2 ───\x1b[0m\n\nblock 1\n\n"
                                            "\x1b[2m─── ←/↑ newer  · oldest  q/ESC quit ───\x1b[0m\n");
    EXPECT_EQ(history::page_rows(five, 1, 80), 5u);  // header, blank, block, blank, footer
}

TEST(HistoryPager, RowsCountWrappedLines) {
    struct Case {
        std::string text;
        size_t cols, rows;
    };
    // Each line takes at least one row, even an empty one, and a line that exactly fills the width
    // takes no second. In the last case 30 characters at width 10 take 3 rows and 25 take 3 more,
    // which makes 6.
    const Case cases[] = {
        {"", 80, 1},
        {"\x1b[2m" + std::string(80, 'x') + "\x1b[0m", 80, 1},  // escapes take no room
        {std::string(81, 'x'), 80, 2},
        {"a\n\nb", 80, 3},
        {std::string(30, 'x') + "\n" + std::string(25, 'y'), 10, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(history::visible_rows(c.text, c.cols), c.rows);
    }
}

TEST(HistoryCommand, ShortChatsPrintAtOnceAndFailuresSayWhy) {
    test::SessionFixture f;
    auto& agent = *f.agent;
    EXPECT_NE(stdout_of([&] { history::cmd_history(agent, 20); }).find("No active chat. Start a conversation first."),
              std::string::npos);
    agent.set_chat("c1");
    f.server.on("GET", "/chats/c1/messages", Answer::json(200, Json{{"messages", numbered(4)}}.dump()));
    auto shown = stdout_of([&] { history::cmd_history(agent, 20); });
    // Four messages fit on one page, so they are printed straight away without waiting for keys.
    EXPECT_NE(shown.find("History - 4 messages"), std::string::npos) << shown;
    EXPECT_NE(shown.find("message number 4"), std::string::npos);
    EXPECT_EQ(shown.find("page 1/"), std::string::npos);  // no pager for four

    f.server.on("GET", "/chats/c1/messages", Answer::json(200, R"({"messages":[]})"));
    EXPECT_EQ(stdout_of([&] { history::cmd_history(agent, 20); }), "No messages in this chat yet.\n");
    // The error text comes from the body of the server's answer, not from the status code.
    f.server.on("GET", "/chats/c1/messages", Answer::json(404, R"({"error":"chat gone"})"));
    EXPECT_EQ(stdout_of([&] { history::cmd_history(agent, 20); }), "\x1b[31mError: chat gone\x1b[0m\n");
}

TEST(HistoryCommand, PagerTurnsPagesAndLeavesNothingBehind) {
    test::SessionFixture f;
    f.server.on("GET", "/chats/c1/messages", Answer::json(200, Json{{"messages", numbered(5)}}.dump()));
    // The agent is made inside the spawned process, so that the command and the terminal it reads
    // keys from belong together.
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        agent->set_chat("c1");
        std::printf("before the pager\n");
        std::fflush(stdout);
        history::cmd_history(*agent, 20);
        std::printf("<<DONE>>\n");
        std::fflush(stdout);
        return 0;
    }, 100, 60);
    ASSERT_TRUE(pty->wait_for("page 1/2"));
    // The footer is the last line of a page. Waiting for it keeps the checks below from reading a
    // half-drawn screen.
    ASSERT_TRUE(pty->wait_for("q/ESC quit"));
    EXPECT_NE(pty->screen().text().find("message number 5"), std::string::npos);
    EXPECT_EQ(pty->screen().text().find("message number 1"), std::string::npos);
    pty->type("\x1b[A");  // already the newest: the same page again
    ASSERT_TRUE(pty->wait_for("(1–5)  page 1/2"));
    pty->type("\x1b[B");
    ASSERT_TRUE(pty->wait_for("(0–1)  page 2/2"));
    ASSERT_TRUE(pty->wait_for("q/ESC quit"));
    EXPECT_NE(pty->screen().text().find("message number 1"), std::string::npos);
    EXPECT_EQ(pty->screen().text().find("message number 5"), std::string::npos);  // the old page is erased
    pty->type("q");
    ASSERT_TRUE(pty->wait_for("<<DONE>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    // After q the two marker lines must stand directly one below the other, so the pager has to
    // erase its last page and leave no blank rows.
    auto screen = pty->screen().text();
    EXPECT_EQ(screen.find("History"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("message number"), std::string::npos) << screen;
    EXPECT_NE(screen.find("before the pager\n<<DONE>>"), std::string::npos) << screen;
    // Showing the cursor leaves no text on the screen, so this is looked up in the raw output.
    EXPECT_NE(pty->output().find("\x1b[?25h"), std::string::npos);  // the cursor is back
}

TEST(MessageDetail, RowsFromWhatTheMessageHas) {
    // The time cannot be parsed, so its row stays but is empty. The tools row takes its number
    // from tool_call_count and names each tool once: three calls to a, b and a give "3 calls (a,
    // b)".
    Json full{{"id", "m-1"}, {"role", "assistant"}, {"created_at", "not a time"}, {"llm_provider", "openai"},
              {"llm_model", "gpt-4o"},
              {"token_usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}},
              {"execution_time_ms", 12345}, {"tool_call_count", 3},
              {"tool_call_history", {{"tool_calls", {{{"name", "a"}}, {{"name", "b"}}, {{"name", "a"}}}}}}};
    EXPECT_EQ(history::message_detail_header(full),
              "\n\x1b[1mMessage: \x1b[2mm-1\x1b[0m\n"
              "  \x1b[2mRole:\x1b[0m         \x1b[1massistant\x1b[0m\n"
              "  \x1b[2mCreated:\x1b[0m      \n"
              "  \x1b[2mModel:\x1b[0m       openai / gpt-4o\n"
              "  \x1b[2mTokens:\x1b[0m      10 prompt / 2 completion / 12 total\n"
              "  \x1b[2mExec Time:\x1b[0m   12.3s (12345ms)\n"
              "  \x1b[2mTools:\x1b[0m       3 calls (a, b)\n");

    struct Case {
        Json message;
        std::string row;  // present in the header
        std::string absent;
    };
    // Times switch to seconds at 1000 ms. Token parts that are missing are left out, as is the
    // slash when there is no provider, and a count of 0 tools gives no row. A role that is not a
    // string shows as ? instead of failing.
    const Case cases[] = {
        {{{"execution_time_ms", 999}}, "Exec Time:\x1b[0m   999ms\n", "Tokens"},
        {{{"execution_time_ms", 1000}}, "Exec Time:\x1b[0m   1.0s (1000ms)\n", "Model"},
        {{{"token_usage", {{"total_tokens", 7}}}, {"llm_model", "m"}}, "Tokens:\x1b[0m      7 total\n", "/ m"},
        {{{"tool_call_count", 0}, {"llm_model", "m"}}, "Model:\x1b[0m       m\n", "Tools"},
        {{{"role", 5}}, "Role:\x1b[0m         \x1b[1m?\x1b[0m", "Exec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump());
        auto header = history::message_detail_header(c.message);
        EXPECT_NE(header.find(c.row), std::string::npos) << header;
        EXPECT_EQ(header.find(c.absent), std::string::npos) << header;
    }
}

TEST(MessageDetail, TakesTheWholeIdOrTheOldestItBegins) {
    test::SessionFixture f;
    f.server.on("GET", "/chats/c1/messages", Answer::json(200, R"({"messages":[
        {"id":"abc-1","role":"user","content":"first"},{"id":"abc-12","role":"assistant","content":"second"},
        {"id":"f00d-3","role":"user","content":"third"}]})"));
    auto& agent = *f.agent;
    agent.set_chat("c1");
    struct Case {
        std::string_view typed;
        std::string shown;  // the message's header line, or the whole output
        std::string note;   // the line before it
    };
    // A whole id wins over a beginning, so "abc-1" gives no note although "abc-12" starts with it.
    // "abc" fits two messages: the first in the server's list is shown and the other one is
    // counted in the note.
    const Case cases[] = {
        {"abc-1", "Message: \x1b[2mabc-1\x1b[0m", ""},  // whole, though it begins abc-12 too
        {"abc-12", "Message: \x1b[2mabc-12\x1b[0m", ""},
        {"f00", "Message: \x1b[2mf00d-3\x1b[0m", ""},
        // Only reading: the oldest, and a word that it is not the only one.
        {"abc", "Message: \x1b[2mabc-1\x1b[0m",
         "\x1b[2m1 other message begins with 'abc' too; the oldest is shown.\x1b[0m\n"},
        {"zzz", "\x1b[31mMessage 'zzz' not found in current chat.\x1b[0m\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto shown = stdout_of([&] { history::cmd_message_detail(agent, c.typed); });
        // In the not-found case shown is the complete output, so it is compared as a whole and
        // there is no header to look for.
        if (!c.shown.starts_with("Message:")) {
            EXPECT_EQ(shown, c.shown);
            continue;
        }
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        // The header begins with a line break, so with an empty note this checks that nothing is
        // printed before it.
        EXPECT_EQ(shown.starts_with(c.note + "\n"), true) << shown;
    }
}

TEST(ChatTitle, RenamesAndRemembers) {
    test::SessionFixture f;
    f.server.on("PUT", "/chats/c1/title", Answer::json(200, "{}"));
    auto& agent = *f.agent;
    // Without a chat there is nothing to rename, and the command says so instead of sending a
    // request.
    EXPECT_EQ(stdout_of([&] { history::cmd_set_title(agent, "Road trip"); }),
              "\x1b[31mError: agent error: no active chat\x1b[0m\n");
    agent.set_chat("c1");
    EXPECT_EQ(stdout_of([&] { history::cmd_set_title(agent, "Road trip plans"); }),
              "Chat title set to \x1b[33mRoad trip plans\x1b[0m\n");
    EXPECT_EQ(Json::parse(f.server.requests().back().body), (Json{{"title", "Road trip plans"}}));
    EXPECT_EQ(agent.chat_title(), "Road trip plans");
    // The new title is also saved next to the chat's id, so loading the state again gives both
    // back.
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"c1", "Road trip plans"}));
}
