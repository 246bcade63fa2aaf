/*
 * Checks the text that /expand and the last-turn view build from captured tool calls and turns.
 * The first two tests fill the capture store directly and compare the output. The third runs a
 * real chat turn in a child on a pseudo-terminal against a canned event stream, and builds both
 * views in that same child, since the captures live in the process that made them.
 */
#include "cli/inspect.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/chat.hpp"
#include "cli_agent.hpp"
#include "support/agent_session.hpp"
#include "support/pty.hpp"
#include "turn_capture.hpp"

using namespace vesk;
using namespace vesk::cli::inspect;
namespace tc = vesk::turn_capture;

TEST(Expand, ListAndIds) {
    // The ring is process-wide: only the calls recorded here are counted on.
    uint32_t first = 0, last = 0;
    // Even calls succeed and odd ones fail, so tool11, the last, is listed as FAILED. Ids go up by
    // one, which lets first + 2 name tool2, the oldest of the ten that are listed.
    for (int i = 0; i < 12; ++i) {
        last = tc::record_tool(fmt::format("tool{}", i), "", i % 2 == 0, "", 3);
        if (i == 0) first = last;
    }
    auto list = expand_text("  ");
    // The newline matters: without it, tool10 and tool11 would match too.
    EXPECT_EQ(list.find("tool1\n"), std::string::npos);  // only the last ten
    EXPECT_NE(list.find(fmt::format("\x1b[2mt#{}\x1b[0m  \x1b[32mOK\x1b[0m  tool2\n", first + 2)), std::string::npos)
        << list;
    EXPECT_TRUE(list.ends_with(fmt::format("t#{}\x1b[0m  \x1b[31mFAILED\x1b[0m  tool11\n"
                                           "\x1b[2mUse /expand t#NN to dump the full body.\x1b[0m\n",
                                           last)))
        << list;

    struct Case { std::string arg; std::string want; };
    // A repeated t# is stripped, and a bare number works as well. 4294967296 is 2^32, one more
    // than a 32-bit id can hold, and is refused instead of wrapping round to 0. 0 itself parses,
    // but finds no captured call.
    const Case cases[] = {
        {fmt::format("t#t#{}", last), fmt::format("\x1b[33mt#{}\x1b[0m \x1b[31mFAILED\x1b[0m tool11  \x1b[2m(3ms)\x1b[0m\n"
                                                   "  \x1b[2m--- params ---\x1b[0m\n"
                                                   "  \x1b[2m--- result ---\x1b[0m\n",  // empty bodies: no lines
                                                   last)},
        {"t#x", "\x1b[33mInvalid id t#x. Try /expand to list ids.\x1b[0m\n"},
        {"4294967296", "\x1b[33mInvalid id 4294967296. Try /expand to list ids.\x1b[0m\n"},
        {"0", "\x1b[2mNo captured tool with id t#0 (it may have aged out of the ring).\x1b[0m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(expand_text(c.arg), c.want);
    }
}

TEST(Last, BodiesLineByLineWithoutControls) {
    tc::CapturedTurn t;
    t.endpoint = "chat";
    t.method = "POST";
    t.url = "(stream)";
    t.request_body = "";
    // The carriage return, the escape and the bell are dropped while the printable rest of the
    // sequence stays, and the final newline adds no blank line. An empty body is shown here as
    // (empty), unlike in /expand.
    t.response_body = "first\r\nsecond \x1b]52;c;bad\x07\n";
    t.timestamp = std::chrono::system_clock::now();
    t.duration_ms = 12;
    tc::record(t);
    auto s = last_text();
    EXPECT_NE(s.find("(no status) \u00b7 12ms)"), std::string::npos) << s;
    EXPECT_NE(s.find("  \x1b[2mclass:\x1b[0m  ok\n"), std::string::npos) << s;
    EXPECT_TRUE(s.ends_with("  \x1b[2m--- request ---\x1b[0m\n  \x1b[2m(empty)\x1b[0m\n"
                            "  \x1b[2m--- response ---\x1b[0m\n  first\n  second ]52;c;bad\n"))
        << s;
}

// A real turn that calls a tool and then fails, inspected afterwards.
TEST(Inspect, AfterAFailedTurn) {
    test::AgentSession session;
    auto sse = [](std::string_view event, std::string_view data) {
        return fmt::format("event: {}\ndata: {}\n\n", event, data);
    };
    // The error text holds its escape byte as a JSON escape, which becomes a control byte when the
    // data is parsed, so the stripping has to come after that.
    session.server.on("POST", "/chat/stream",
                      test::Answer{200, {},
                                   sse("tool_call", R"({"tool":"dir_list","params":{"path":"src"}})") +
                                       sse("tool_result", R"({"tool":"dir_list","result":{"success":true,"entries":2}})") +
                                       sse("error", R"({"error":"model exploded \u001b[2J mid-answer"})"),
                                   "text/event-stream", {}});
    auto pty = test::Pty::spawn([&session] {
        CliAgent agent(api::VeskClient(session.server.base_url()), config::Config::make_new("http://db.invalid", ""));
        auto cfg = agent.config();
        cfg.ensure_ws_url();
        agent.set_config(cfg);
        cli::chat::cmd_chat(agent, "list the sources");
        std::printf("<<LAST>>\n%s<<EXPAND>>\n%s", last_text().c_str(), expand_text("").c_str());
        auto recent = tc::recent_tools(1);
        std::printf("<<DETAIL>>\n%s<<END>>\n", expand_text(fmt::format("t#{}", recent.back().id)).c_str());
        std::fflush(stdout);
        return 0;
    }, 120, 60);
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    const auto& out = pty->output();
    // Cuts off what the chat itself printed, so that the checks, above all the one for a missing
    // clear-screen sequence, look at the inspection text alone.
    auto last = out.substr(out.find("<<LAST>>"));
    EXPECT_NE(last.find("POST chat, (no status) \u00b7 "), std::string::npos) << last;
    EXPECT_NE(last.find("url:\x1b[0m    (stream)"), std::string::npos) << last;
    EXPECT_NE(last.find("class:\x1b[0m  "), std::string::npos) << last;
    // The terminal turns a newline into \r\n, hence the line ends expected here.
    EXPECT_NE(last.find("  list the sources\r\n"), std::string::npos) << last;
    EXPECT_NE(last.find("  model exploded [2J mid-answer"), std::string::npos) << last;
    EXPECT_EQ(last.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(last.find("\x1b[32mOK\x1b[0m  dir_list"), std::string::npos) << last;
    EXPECT_NE(last.find("--- params ---\x1b[0m\r\n  {"), std::string::npos) << last;
    EXPECT_NE(last.find("\"path\": \"src\""), std::string::npos) << last;
}
