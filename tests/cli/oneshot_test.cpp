// One-shot turns against the loopback server: what reaches each output, the
// approvals posted without asking, and the exit status.
#include "cli/oneshot.hpp"

#include <gtest/gtest.h>

#include "cli/display.hpp"
#include "cli_agent.hpp"
#include "support/agent_session.hpp"
#include "support/captured_file.hpp"

namespace vesk::cli {
namespace {

using test::Answer;

// Frames one server-sent event: the name line, a single data line, then the blank line that ends
// it. dump() writes compact JSON with line feeds escaped, so a payload cannot split the frame.
// sse("done", Json::object()) gives "event: done\ndata: {}\n\n".
std::string sse(std::string_view name, const Json& data) {
    return fmt::format("event: {}\ndata: {}\n\n", name, data.dump());
}

// A session with one captured file for each output stream. The tests build it as a local rather
// than through TEST_F, so FailuresBeforeTheAnswerAreErrors can make a new one for each case and
// start with no recorded requests.
struct OneShot : test::AgentSession {
    test::CapturedFile out, err;

    OneShot() {
        // auto takes a copy of the configuration, so the new directory list counts only once
        // set_config hands it back.
        auto cfg = agent->config();
        // The file tools of these turns work below the temporary home, so it has to be an allowed
        // directory before a turn starts.
        cfg.system_tools.allowed_dirs = {home.path().string()};
        agent->set_config(cfg);
        // Default answer for the chat a turn creates. A test that needs a refusal registers its
        // own answer for the same route afterwards.
        server.on("POST", "/chats", Answer::json(200, R"({"chat_id":"new-chat"})"));
    }
    // Sets the body as the whole event stream of the turn and returns the exit status. The two
    // outputs go to different files here; a test of their relative order has to call oneshot::run
    // itself.
    int run(std::string_view message, const std::string& body) {
        server.on("POST", "/chat/stream", Answer{200, {}, body, "text/event-stream", {}});
        return oneshot::run(*agent, message, out.file, err.file);
    }
    // Returns the parsed bodies of the requests to one path, in recorded order. It compares the
    // path alone, not the method, and a body that is not JSON makes parse throw, which fails the
    // test.
    std::vector<Json> posts(std::string_view path) const {
        std::vector<Json> found;
        for (const auto& r : server.requests())
            if (r.path == path) found.push_back(Json::parse(r.body));
        return found;
    }
};

TEST(OneShot, WholeTurnApprovesEveryConfirmationWithoutAsking) {
    OneShot t;
    const auto target = (t.home / "gone.txt").string();
    // The file has to exist first, or its absence at the end would prove nothing.
    test::write_text(target, "old");
    // The second answer fails: a warning, and the turn goes on.
    int tool_posts = 0;
    // The counter outlives the handler's calls because it is captured by reference: post 1 gets
    // 200, post 2 gets 500, later ones 200 again. The confirmations below are answered in stream
    // order, so the failure falls on k2.
    t.server.on("POST", "/chat/tool-result", [&](const test::RecordedRequest&) {
        return ++tool_posts == 2 ? Answer::text(500, "full") : Answer::json(200, "{}");
    });
    // One confirmation is for a tool that runs on this machine (file_delete), the other for a
    // server tool (tovra:drop). The three results cover success, failure without a reason and
    // failure with one; the thinking event sits between two chunks to show that it leaves no
    // trace.
    const std::string body =
        sse("chunk", {{"content", "Deleting"}}) +
        sse("confirm_tool", {{"tool", "file_delete"}, {"call_id", "k1"}, {"chat_id", "new-chat"},
                             {"params", {{"path", target}}}}) +
        sse("confirm_tool", {{"tool", "tovra:drop"}, {"call_id", "k2"}, {"chat_id", "new-chat"},
                             {"params", {{"table", "t"}}}}) +
        sse("tool_call", {{"tool", "tovra:drop"}, {"params", {{"table", "t"}}}}) +
        sse("tool_result", {{"tool", "file_delete"}, {"result", {{"success", true}}}}) +
        sse("tool_result", {{"tool", "tovra:drop"}, {"result", {{"success", false}}}}) +
        sse("tool_result", {{"tool", "shell_exec"}, {"result", {{"success", false}, {"error", "exit 2"}}}}) +
        sse("thinking", {{"content", "hidden"}}) + sse("chunk", {{"content", " done"}}) + sse("done", Json::object());

    // Status 0 although one approval could not be posted and two tools reported failure: neither
    // of these counts as a failed turn.
    EXPECT_EQ(t.run("", body), 0);
    EXPECT_EQ(t.out.text(), "Deleting done\n");  // the answer alone, closed by a line feed
    const auto err = t.err.text();
    EXPECT_NE(err.find("Warning: tool 'tovra:drop' failed: agent error: tool result submit: 500 Internal Server "
                       "Error: full\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  \u21b3 tovra:drop  "), std::string::npos) << err;
    // What ran on this machine is named before it ran; the server tool is not.
    auto traced = err.find("  \u21b3 auto-approved: file_delete  " + target + "\n");
    // If the trace line is missing, traced is npos, the largest value, so the comparison fails
    // then as well.
    EXPECT_LT(traced, err.find("\u2713 file_delete")) << err;
    EXPECT_EQ(err.find("auto-approved: tovra:drop"), std::string::npos) << err;
    // A failed result without an error text falls back to "failed"; one with a text shows that
    // text instead.
    EXPECT_NE(err.find("  \u21b3 \u2713 file_delete\n  \u21b3 \u2717 tovra:drop: failed\n"
                       "  \u21b3 \u2717 shell_exec: exit 2\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("hidden"), std::string::npos);

    // An empty message goes out as it is, on the chat made for this turn.
    EXPECT_EQ(t.posts("/chat/stream"), std::vector<Json>{Json::parse(R"({"chat_id":"new-chat","message":""})")});
    // Exactly one chat is created, with an empty object as the request.
    EXPECT_EQ(t.posts("/chats"), std::vector<Json>{Json::object()});

    // The destructive client tool ran here; the server tool was approved once.
    EXPECT_FALSE(std::filesystem::exists(target));
    // The two confirmations are answered differently: the client tool posts the result of running
    // it, the server tool posts only a decision. The indices follow the order of the events, k1
    // then k2.
    auto results = t.posts("/chat/tool-result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["client_result"]["success"], true);
    // The whole body is compared, so the server gets its own parameters back unchanged, and
    // allow_always false keeps the approval to this one call.
    EXPECT_EQ(results[1], Json::parse(R"({"call_id":"k2","chat_id":"new-chat","tool_name":"tovra:drop",
        "params":{"table":"t"},"approved":true,"allow_always":false,"message":null})"));
    // Approving without asking must not leave a lasting approval in the session.
    EXPECT_TRUE(t.agent->always_allowed_tools().empty());
}

// Nobody is asked in a one-shot turn, so the printed line is the only notice of what runs. It
// therefore has to carry paths and commands uncut.
TEST(OneShot, TheAutoApproveLineNamesPathsAndCommandsWhole) {
    OneShot t;
    t.server.on("POST", "/chat/tool-result", Answer::json(200, "{}"));
    // Long enough that a summary would cut it, right inside the "..".
    const std::string deep = t.home.path().string() + "/" + std::string(60, 'd') + "/allowed/sub/..";
    // "echo " and 70 letters fill the first 75 characters, so a shortened line would hide the
    // second command, the one that matters.
    const std::string command = "echo " + std::string(70, 'x') + " && rm -rf ~/keep";
    auto confirm = [](std::string_view tool, const Json& params) {
        return sse("confirm_tool", {{"tool", tool}, {"call_id", "k"}, {"chat_id", "new-chat"}, {"params", params}});
    };
    const std::string body = confirm("dir_list", {{"path", deep}}) +
                             confirm("file_copy", {{"source", deep + "/a"}, {"destination", deep + "/b"}}) +
                             confirm("shell_exec", {{"command", command}}) + sse("done", Json::object());
    EXPECT_EQ(t.run("hi", body), 0);
    const auto err = t.err.text();
    // Each wanted text ends in a line feed, so a line cut short or extended after the value does
    // not match.
    for (const auto& want : {"auto-approved: dir_list  " + deep + "\n",
                             "auto-approved: file_copy  " + deep + "/a -> " + deep + "/b\n",
                             "auto-approved: shell_exec  " + command + "\n"})
        EXPECT_NE(err.find(want), std::string::npos) << want << "\n" << err;
}

// The done event is written by hand because 1e400 is beyond the range of a double and could not be
// passed through sse() as a number.
TEST(OneShot, OddServerValuesStillEndTheTurnNormally) {
    OneShot t;
    // A counter past the number range is absent; a reason beside the result
    // object is printed, not "failed".
    const std::string body =
        sse("tool_result", {{"tool", "file_read"}, {"success", false}, {"error", "permission denied"}}) +
        "event: done\ndata: {\"token_usage\":{\"prompt_tokens\":1e400,\"total_tokens\":3}}\n\n";
    EXPECT_EQ(t.run("hi", body), 0);
    // No chunk arrived, yet a turn that ends normally still closes the answer with its line feed.
    EXPECT_EQ(t.out.text(), "\n");
    // The whole stream is compared, so the unusable counter causes neither a warning nor any other
    // line.
    EXPECT_EQ(t.err.text(), "  \u21b3 \u2717 file_read: permission denied\n");
}

TEST(OneShot, ErrorEventEndsWithStatusOneAndNoClosingLineFeed) {
    OneShot t;
    // The chunk after the error event is there to show that reading stops at the error: "never"
    // must not reach the output.
    EXPECT_EQ(t.run("hi", sse("chunk", {{"content", "par"}}) + sse("error", {{"error", "model overloaded"}}) +
                              sse("chunk", {{"content", "never"}})),
              1);
    EXPECT_EQ(t.out.text(), "par");
    EXPECT_EQ(t.err.text(), "\nError: model overloaded\n");  // not behind "par" on a shared terminal
}

TEST(OneShot, ServerTextLosesItsControlCharactersOnBothStreams) {
    OneShot t;
    t.server.on("POST", "/chat/tool-result", Answer::json(200, "{}"));
    // Terminal sequences of several kinds: two that start with ESC ] and end with BEL, a clear
    // screen, a cursor move, and U+009B, the single-character form of ESC [.
    const std::string evil = "\x1b]52;c;ZXZpbA==\x07\x1b]0;title\x07\x1b[2J\x1b[H\u009b1m";
    const std::string body =
        sse("chunk", {{"content", "a" + evil + "\tb\n"}}) +
        sse("tool_call", {{"tool", "dir" + evil}, {"params", {{"path", "." + evil}}}}) +
        sse("confirm_tool", {{"tool", "dir_list"}, {"call_id", "k1"}, {"chat_id", "new-chat"},
                             {"params", {{"path", t.home.path().string() + evil}}}}) +
        sse("tool_result", {{"tool", "x" + evil}, {"result", {{"success", false}, {"error", "e" + evil}}}}) +
        sse("error", {{"error", "boom" + evil}});
    EXPECT_EQ(t.run("hi", body), 1);
    for (const auto& [name, text] : {std::pair{"out", t.out.text()}, std::pair{"err", t.err.text()}}) {
        SCOPED_TRACE(name);
        // The unsigned type matters: bytes of multi-byte characters such as the arrows are 0x80
        // and above and would be negative as a signed char, failing the check.
        for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << int(c) << "\n" << text;
        // U+009B is encoded as the bytes C2 9B, both above 0x20, so the byte loop cannot notice it
        // and it needs a search of its own.
        EXPECT_EQ(text.find("\u009b"), std::string::npos) << text;
    }
    // Only the control characters go; the printable rest of each sequence stays as text, as do the
    // server's own tab and line feed.
    EXPECT_EQ(t.out.text(), "a]52;c;ZXZpbA==]0;title[2J[H1m\tb\n");
    EXPECT_NE(t.err.text().find("Error: boom]52;"), std::string::npos) << t.err.text();
    EXPECT_NE(t.err.text().find("auto-approved: dir_list  "), std::string::npos) << t.err.text();
}

TEST(OneShot, ABurstKeepsTheOrderOfTextAndToolLinesAcrossBothStreams) {
    OneShot t;
    auto chunk = [](std::string_view s) { return sse("chunk", {{"content", s}}); };
    // One body: the deltas may be written joined, but the tool lines on the
    // other stream still come between them (both streams share one file
    // here), each on a line of its own.
    const std::string body = chunk(" ") + chunk("\n") + chunk("Hel") + chunk("lo") +
                             sse("tool_call", {{"tool", "dir_list"}, {"params", Json::object()}}) + chunk(" wor") +
                             chunk("ld") + sse("tool_result", {{"tool", "dir_list"}, {"result", {{"success", true}}}}) +
                             chunk("!") + sse("done", Json::object());
    t.server.on("POST", "/chat/stream", Answer{200, {}, body, "text/event-stream", {}});
    // The same file serves as both outputs, which makes the order of writes across the two streams
    // visible in one text.
    EXPECT_EQ(oneshot::run(*t.agent, "hi", t.out.file, t.out.file), 0);
    // "Hello" gets a line feed before the tool line because the text had not ended one, and "
    // world" likewise. The blank and the line feed at the start are kept as sent, and "!" gets the
    // closing line feed of a normal end.
    EXPECT_EQ(t.out.text(), " \nHello\n  \u21b3 dir_list  " + display::tool_call_summary("dir_list", Json::object()) +
                                "\n world\n  \u21b3 \u2713 dir_list\n!\n");
}

// Before an answer begins, a failure leaves run() as an exception instead of an exit status,
// unlike an error event inside the stream, which gives status 1.
TEST(OneShot, FailuresBeforeTheAnswerAreErrors) {
    struct Case {
        std::string what;
        Answer chats;
        Answer stream;
        VeskError::Kind kind;
        size_t stream_requests;
    };
    // The last number is how many posts /chat/stream must see: 0 when there is no chat to send to,
    // 1 when the stream itself is refused, which rules out a retry.
    const Case cases[] = {
        {"chat cannot be created", Answer::text(500, "no"), Answer::json(200, ""), VeskError::Kind::Agent, 0},
        // No re-login and no second try.
        {"session expired", Answer::json(200, R"({"chat_id":"c"})"), Answer::text(401, ""),
         VeskError::Kind::Unauthorized, 1},
        {"stream refused", Answer::json(200, R"({"chat_id":"c"})"), Answer::text(503, "busy"), VeskError::Kind::Agent,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OneShot t;
        t.server.on("POST", "/chats", c.chats);
        t.server.on("POST", "/chat/stream", c.stream);
        try {
            oneshot::run(*t.agent, "m", t.out.file, t.err.file);
            // Reached only if run() returned. ADD_FAILURE records that without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const VeskError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
        EXPECT_EQ(t.posts("/chat/stream").size(), c.stream_requests);
        // Not even the closing line feed is written when no answer has started.
        EXPECT_EQ(t.out.text(), "");
    }
}

}  // namespace
}  // namespace vesk::cli
