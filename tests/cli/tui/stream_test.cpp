/*
 * Runs chat turns against a scripted loopback server and checks what comes out on both sides. In
 * the turn tests, drive_chat works on a thread of its own: the test feeds it server-sent events,
 * reads interface events from a channel, and looks at the requests the server received to see
 * which tool decisions were posted. Reading an event consumes it, so the order of reads in a test
 * matters. Some tests also read state that a turn leaves behind, such as the session's allowed
 * tools, its execution statistics and the captured calls. The event filter and the status texts
 * are tested directly, without a turn.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/chat.hpp"
#include "cli/tui/stream.hpp"
#include "turn_capture.hpp"
#include "support/agent_session.hpp"

namespace vesk::cli::tui {
namespace {

using namespace std::chrono_literals;

// One turn against the loopback server, its interface events read by the test.
struct TurnRun : test::AgentSession {
    // The body of the streamed answer: send pushes raw event text into it and finish ends it. The
    // server comes from the base class, so it exists before this initializer registers the route.
    std::shared_ptr<test::StreamFeed> feed = server.stream("POST", "/chat/stream");
    // Separate from the jthread's own stop source. The thread's lambda takes no stop token, so
    // destroying the thread only joins it and waits for drive_chat to return; a test ends the feed
    // or cancels before it leaves.
    std::stop_source cancel;
    UiReceiver events;
    // Declared last, so it is destroyed, and therefore joined, before the channel, the stop source
    // and the feed go away.
    std::jthread task;

    // The decision route has to be there before the thread starts, because the turn may post to it
    // as soon as a question is settled.
    TurnRun() {
        server.on("POST", "/chat/tool-result", test::Answer::json(200, "{}"));
        auto [tx, rx] = platform::channel<UiEvent>(UI_EVENT_CAPACITY);
        events = std::move(rx);
        // The sender moves into the thread and then into drive_chat, which is why the lambda is
        // mutable; the test keeps only the receiving end.
        task = std::jthread([agent = agent, tx = std::move(tx), token = cancel.get_token()]() mutable {
            stream::drive_chat("hi", agent, std::move(tx), token);
        });
    }
    // The next event that is `T`, skipping others; none when the turn ended first.
    template <class T>
    std::optional<T> next() {
        // The wanted type is tested before the two ending events, so next<UiEvent::TurnDone>()
        // returns that event instead of nullopt. Whatever is skipped on the way is gone for later
        // reads.
        while (auto r = events.recv(10s)) {
            if (auto* e = std::get_if<T>(&r->value)) return std::move(*e);
            if (std::holds_alternative<UiEvent::TurnDone>(r->value) ||
                std::holds_alternative<UiEvent::TurnError>(r->value))
                return std::nullopt;
        }
        return std::nullopt;
    }
    // Scans from the first request on every call, so it gives the first body posted to the
    // tool-result path, however often it is called. If no such request comes it returns a null
    // JSON value; indexing that yields null, which is not equal to false, so the caller's check
    // fails.
    nlohmann::json decision() {
        for (size_t n = 1;; ++n) {
            auto r = server.wait_for_request(n);
            if (!r) return nullptr;
            if (r->path == "/chat/tool-result") return nlohmann::json::parse(r->body);
        }
    }
};

// A complete event, closed by its blank line. Tests depend on its contents: the command "ls" comes
// back as the question's summary and in the captured arguments.
const char* CONFIRM =
    "event: confirm_tool\ndata: {\"tool\":\"shell_exec\",\"call_id\":\"c1\",\"chat_id\":\"ch\","
    "\"params\":{\"command\":\"ls\"}}\n\n";

TEST(ChatTurn, ACancelDuringAConfirmationRefusesAndEndsTheTurn) {
    TurnRun t;
    t.feed->send(CONFIRM);
    auto confirm = t.next<UiEvent::ConfirmTool>();
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->confirm.destructive);
    EXPECT_EQ(confirm->confirm.summary, "ls");
    // The test still holds the question, with its reply end undropped, so the refusal that follows
    // comes from the cancel and not from a lost reply.
    t.cancel.request_stop();
    // Reads the channel directly instead of through next, so that any event between the question
    // and the error would fail the test.
    auto end = t.events.recv(10s);
    ASSERT_TRUE(end);
    auto* error = std::get_if<UiEvent::TurnError>(&end->value);
    ASSERT_TRUE(error);  // the view learns that the turn is over
    EXPECT_EQ(error->text, "cancelled");
    auto d = t.decision();
    EXPECT_EQ(d["approved"], false);
    // Holds for an explicit null and for an absent key alike, since indexing a mutable JSON object
    // creates a missing key as null.
    EXPECT_EQ(d["message"], nullptr);
}

// A cancel before the answer's head arrives aborts the request: the turn
// ends at once, not when the server answers.
TEST(ChatTurn, ACancelBeforeTheAnswerStartsAbortsTheRequest) {
    test::AgentSession s;
    // Ten minutes is far beyond the 10s receive below, so a turn that sat waiting for the server
    // would fail here.
    s.server.on("POST", "/chat/stream", test::Answer{200, {}, "", "text/event-stream", std::chrono::minutes(10)});
    auto [tx, rx] = platform::channel<UiEvent>(UI_EVENT_CAPACITY);
    std::stop_source cancel;
    std::jthread task([agent = s.agent, tx = std::move(tx), token = cancel.get_token()]() mutable {
        // The last argument is the turn's number; 7 is passed so that the loop below can find it
        // on the events.
        stream::drive_chat("hi", agent, std::move(tx), token, 7);
    });
    // The request must have reached the server before the cancel, otherwise the test would not
    // exercise aborting one that is under way.
    ASSERT_TRUE(s.server.wait_for_request(1));
    cancel.request_stop();
    for (;;) {
        auto r = rx.recv(10s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->turn, 7u);  // every event names its turn
        if (auto* error = std::get_if<UiEvent::TurnError>(&r->value)) {
            EXPECT_EQ(error->text, "cancelled");
            break;
        }
    }
}

TEST(ChatTurn, ADroppedConfirmationIsADenialAndTheTurnGoesOn) {
    TurnRun t;
    t.feed->send(CONFIRM);
    {
        // The event is moved out of the channel into this local, so leaving the block destroys the
        // question together with its reply end.
        auto confirm = t.next<UiEvent::ConfirmTool>();
        ASSERT_TRUE(confirm);
    }  // dropped unanswered
    auto row = t.next<UiEvent::ToolFinished>();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detail, "denied");
    EXPECT_EQ(t.decision()["approved"], false);
    // Sent only after the denial has been seen: the turn must still be reading the stream to turn
    // this into TurnDone.
    t.feed->send("event: done\ndata: {}\n\n");
    t.feed->finish();
    auto end = t.events.recv(10s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(std::holds_alternative<UiEvent::TurnDone>(end->value));
}


// "Allow always" keeps a tool in the session's set, which the line mode
// shares: its next call runs without a question. A destructive tool is asked
// about every time, whatever answer reached the turn.
TEST(ChatTurn, AllowAlwaysStopsAskingForThatToolInThisSession) {
    TurnRun t;
    // The doubled braces make params an object, {"path":"no-such-entry"}. The path is meant to
    // name nothing real, because approved calls, file_delete among them, do go ahead.
    auto ask = [&](std::string_view tool, std::string_view call) {
        t.feed->send(fmt::format("event: confirm_tool\ndata: {}\n\n",
                                 nlohmann::json{{"tool", tool}, {"call_id", call}, {"chat_id", "ch"},
                                                {"params", {{"path", "no-such-entry"}}}}
                                     .dump()));
    };
    // The next tool row; a question on the way is answered with `answer`,
    // or fails the test when none is expected.
    auto row = [&](std::optional<ToolDecision> answer) -> std::optional<UiEvent::ToolFinished> {
        while (auto r = t.events.recv(10s)) {
            if (auto* c = std::get_if<UiEvent::ConfirmTool>(&r->value)) {
                if (!answer) ADD_FAILURE() << "asked about " << c->confirm.tool;
                // Replies even when the question was unexpected, with a denial, so that the turn
                // moves on to its tool row and the test reports the failure instead of stalling.
                c->confirm.reply.send(ConfirmReply{answer.value_or(ToolDecision::Deny), std::nullopt});
            }
            if (auto* f = std::get_if<UiEvent::ToolFinished>(&r->value)) return std::move(*f);
        }
        return std::nullopt;
    };
    // Unlike decision, this picks the body by call id, as several calls are answered in one turn,
    // and passes over keep-alives, which go to the same path.
    auto posted = [&](std::string_view call) {
        for (size_t n = 1;; ++n) {
            auto r = t.server.wait_for_request(n);
            if (!r) return nlohmann::json();
            auto body = nlohmann::json::parse(r->body);
            if (r->path == "/chat/tool-result" && body.value("call_id", "") == call && !body.contains("keepalive"))
                return body;
        }
    };

    ask("dir_list", "c1");
    auto first = row(ToolDecision::AllowAlways);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->detail, "allowed always");
    ask("dir_list", "c2");
    auto second = row(std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->detail, "auto-approved (always this session)");
    EXPECT_TRUE(second->success);
    auto body = posted("c2");
    EXPECT_EQ(body["approved"], true);
    // The approval came from the session's set and not from a fresh answer, so it is posted as a
    // plain one, along with the result of running the tool on the client.
    EXPECT_EQ(body["allow_always"], false);
    EXPECT_TRUE(body.contains("client_result"));

    ask("file_delete", "c3");
    ASSERT_TRUE(row(ToolDecision::AllowAlways));
    ask("file_delete", "c4");
    // The answer differs from the one for c3 on purpose: "denied" can only appear if c4 was asked
    // about, since an automatic approval would have left another detail.
    auto again = row(ToolDecision::Deny);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->detail, "denied");
    EXPECT_EQ(t.agent->always_allowed_tools(), std::unordered_set<std::string>{"dir_list"});
    t.feed->finish();
}

TEST(ChatTurn, TheEventFilterLiftsEmbeddedObjects) {
    struct Case {
        std::vector<std::string_view> pieces;
        std::string visible;
        size_t objects;
        const char* why;
    };
    // An object is lifted only if its opening marker arrives within one piece; its rest may follow
    // in the next. Text on both sides is kept as it is, so "one {...} two" leaves two spaces.
    // Malformed objects are hidden but not counted: the fifth case holds two objects and expects
    // one.
    const Case cases[] = {
        {{R"(one {"__tool_event":"call","name":"query","arguments":{}} two)"}, "one  two", 1, "whole object"},
        {{R"(a {"__tool_event":"result","na)", R"(me":"q","success":true} b)"}, "a  b", 1, "object over two pieces"},
        {{R"(x {"__tool)", R"(_event":"call"} y)"}, R"(x {"__tool_event":"call"} y)", 0, "split marker passes"},
        {{R"({"__progress":{"s":"a}\"{"}}rest)"}, "rest", 1, "braces and quotes inside strings"},
        {{R"({"__thinking":"t"}{"__progress": nope}ok)"}, "ok", 1, "a malformed object stays hidden"},
        {{R"({"plain": 1} {)"}, R"({"plain": 1} {)", 0, "other braces are text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new filter for each case, because it carries an unfinished object from one push to the
        // next.
        stream::EventFilter f;
        std::string visible;
        size_t objects = 0;
        for (auto p : c.pieces) {
            auto out = f.push(p);
            visible += out.visible;
            objects += out.objects.size();
        }
        EXPECT_EQ(visible, c.visible);
        EXPECT_EQ(objects, c.objects);
    }
}

TEST(ChatTurn, ErrorAndStatusTexts) {
    EXPECT_EQ(stream::error_text("request timed out"),
              "[timeout] request timed out — Server slow or unreachable. /retry to try again.");
    EXPECT_EQ(stream::error_text("cancelled"), "cancelled");
    // Milliseconds are cut to whole seconds, not rounded: 45'500 shows as 45s.
    EXPECT_EQ(stream::heartbeat_status(45'500, 300'000), "Waiting… idle 45s / 300s");
    EXPECT_EQ(stream::tail("héllo", 3), "llo");
    EXPECT_EQ(stream::tail("hé", 3), "hé");
}

TEST(ChatTurn, StreamEventsBecomeInterfaceEvents) {
    TurnRun t;
    // The tool_call span is removed from the thinking text while the spaces around it stay, hence
    // "plan  more".
    t.feed->send("event: thinking\ndata: {\"content\":\"plan <tool_call>x</tool_call> more\"}\n\n");
    // The embedded object is JSON inside a JSON string, hence the double escaping. It becomes a
    // ToolStarted whose name carries the "tovra:" prefix; names from the server's own tool_call
    // events stay bare.
    t.feed->send("event: chunk\ndata: {\"content\":\"Hi {\\\"__tool_event\\\":\\\"call\\\",\\\"name\\\":\\\"q\\\"} there\"}\n\n");
    t.feed->send("event: tool_result\ndata: {\"tool\":\"query_collection\",\"result\":{\"success\":false,"
                 "\"error\":\"Access to collection 'docs' is not allowed. Use list_collections to see yours.\"}}\n\n");
    t.feed->send("event: done\ndata: {}\n\n");
    t.feed->finish();
    std::vector<std::string> seen;
    bool denied_after_done = false, done = false;
    // Cannot stop at TurnDone: the denied collection names, taken from the quoted name in the
    // error text, are expected after it.
    while (auto r = t.events.recv(10s)) {
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, UiEvent::Thinking>) seen.push_back("thinking:" + e.text);
                if constexpr (std::is_same_v<E, UiEvent::Delta>) seen.push_back("delta:" + e.text);
                if constexpr (std::is_same_v<E, UiEvent::ToolStarted>) seen.push_back("start:" + e.name);
                if constexpr (std::is_same_v<E, UiEvent::TurnDone>) done = true;
                if constexpr (std::is_same_v<E, UiEvent::DeniedCollections>) denied_after_done = done && e.names == std::vector<std::string>{"docs"};
            },
            r->value);
        if (denied_after_done) break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"thinking:plan  more", "delta:Hi  there", "start:tovra:q"}));
    EXPECT_TRUE(denied_after_done);
    auto captured = turn_capture::last();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->status, 200);
    // The captured body is the visible answer only, without the thinking text or the lifted
    // object.
    EXPECT_EQ(captured->response_body, "Hi  there");
}

// Every finished turn is counted, but only the server's time is kept: a
// time taken here would hold the user's wait at the tool question.
TEST(ChatTurn, EveryFinishedTurnIsCountedWithTheServersTimeOnly) {
    struct Case {
        std::string done;
        CliAgent::ExecutionStats want;
    };
    // The last number is 1 in both cases, as each runs one turn. The other three stay 0 without a
    // server time; 1500 gives 1500, 1 and 1500.
    const Case cases[] = {
        {"{}", {0, 0, 0, 1}},
        {R"({"execution_time_ms":1500})", {1500, 1, 1500, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.done);
        TurnRun t;
        t.feed->send(CONFIRM);
        auto confirm = t.next<UiEvent::ConfirmTool>();
        ASSERT_TRUE(confirm);
        confirm->confirm.reply.send(ConfirmReply{ToolDecision::Deny, std::nullopt});
        ASSERT_EQ(t.decision()["approved"], false);
        t.feed->send("event: done\ndata: " + c.done + "\n\n");
        t.feed->finish();
        ASSERT_TRUE(t.next<UiEvent::TurnDone>());
        // Read straight after TurnDone, so the turn has to record its statistics before it sends
        // that event.
        EXPECT_EQ(t.agent->session_execution_stats(), c.want);
    }
}

TEST(ChatTurn, TextKeepsItsPlaceAmongTheOtherEventsOfABurst) {
    TurnRun t;
    // The text goes into the JSON unescaped, so callers pass it ready-made: "\\n" arrives as the
    // escape \n and is decoded to a line break.
    auto chunk = [](std::string_view s) { return fmt::format("event: chunk\ndata: {{\"content\":\"{}\"}}\n\n", s); };
    // One burst: the deltas may reach the view joined, never reordered.
    t.feed->send(chunk(" ") + chunk("\\n") + chunk("Hel") + chunk("lo") +
                 "event: tool_call\ndata: {\"tool\":\"dir_list\",\"params\":{}}\n\n" + chunk(" wor") +
                 chunk("ld") + "event: tool_result\ndata: {\"tool\":\"dir_list\",\"result\":{\"success\":true}}\n\n" +
                 chunk("!") + "event: done\ndata: {}\n\n");
    t.feed->finish();
    std::vector<std::string> seen;
    while (auto r = t.events.recv(10s)) {
        if (auto* d = std::get_if<UiEvent::Delta>(&r->value)) {
            EXPECT_FALSE(d->text.empty());
            // Neighbouring deltas are merged, so the expected list is the same whether "Hel" and
            // "lo" arrive joined or apart.
            if (!seen.empty() && seen.back().starts_with("delta:")) seen.back() += d->text;
            else seen.push_back("delta:" + d->text);
        }
        if (auto* s = std::get_if<UiEvent::ToolStarted>(&r->value)) seen.push_back("start:" + s->name);
        if (auto* f = std::get_if<UiEvent::ToolFinished>(&r->value)) seen.push_back("finish:" + f->name);
        if (std::holds_alternative<UiEvent::TurnDone>(r->value)) break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"delta: \nHello", "start:dir_list", "delta: world", "finish:dir_list",
                                              "delta:!"}));
}

// /expand reads the capture ring the line mode's turn fills: the view's turn
// keeps each call there too, with its arguments and result, as its tools box
// shows them: one the server ran, one the user answered (its arguments from
// the question) and one lifted from the answer text.
TEST(ChatTurn, ToolCallsAreCapturedWithTheirArgumentsAndResults) {
    using nlohmann::json;
    auto event = [](std::string_view name, const json& data) {
        return fmt::format("event: {}\ndata: {}\n\n", name, data.dump());
    };
    TurnRun t;
    t.feed->send(event("tool_call", {{"tool", "dir_list"}, {"params", {{"path", "src"}}}}) +
                 event("tool_result", {{"tool", "dir_list"}, {"result", {{"success", true}, {"result", {"a.cpp"}}}}}));
    t.feed->send(CONFIRM);
    auto confirm = t.next<UiEvent::ConfirmTool>();
    ASSERT_TRUE(confirm);
    confirm->confirm.reply.send(ConfirmReply{ToolDecision::Deny, std::nullopt});
    // This row has to be consumed here, or shell_exec would show up in the rows collected below.
    // The dir_list row was already skipped while waiting for the question.
    ASSERT_TRUE(t.next<UiEvent::ToolFinished>());  // the answer's row
    const json call = {{"__tool_event", "call"}, {"name", "query"}, {"arguments", {{"q", "x"}}}};
    const json result = {{"__tool_event", "result"}, {"name", "query"}, {"success", true}, {"result", {{"rows", 2}}}};
    const json refused = {{"success", false}, {"error", "denied by the user"}};
    t.feed->send(event("tool_result", {{"tool", "shell_exec"}, {"result", refused}}) +
                 event("chunk", {{"content", "found " + call.dump() + result.dump()}}) + event("done", json::object()));
    t.feed->finish();
    // The server's result of the answered call adds no second row: one call, one row, one entry.
    std::vector<std::string> rows;
    while (auto r = t.events.recv(10s)) {
        if (auto* f = std::get_if<UiEvent::ToolFinished>(&r->value)) rows.push_back(f->name);
        if (std::holds_alternative<UiEvent::TurnDone>(r->value)) break;
    }
    EXPECT_EQ(rows, std::vector<std::string>{"tovra:query"});

    struct Want { std::string_view tool, args, result; bool success; };
    const Want want[] = {
        {"dir_list", R"("path": "src")", R"(["a.cpp"])", true},
        {"shell_exec", R"("command": "ls")", "denied by the user", false},
        {"tovra:query", R"("q": "x")", R"("rows": 2)", true},
    };
    // Other turns in the same process fill the ring too, so only the last three entries are
    // requested; they come oldest first.
    auto calls = turn_capture::recent_tools(3);
    ASSERT_EQ(calls.size(), std::size(want));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(want[i].tool);
        EXPECT_EQ(calls[i].tool, want[i].tool);
        // Arguments and results are compared by fragment, which leaves their surrounding layout
        // open.
        EXPECT_NE(calls[i].args.find(want[i].args), std::string::npos) << calls[i].args;
        EXPECT_NE(calls[i].result.find(want[i].result), std::string::npos) << calls[i].result;
        EXPECT_EQ(calls[i].success, want[i].success);
    }
}

TEST(ChatTurn, KeepAlivesRunWhileAConfirmationWaits) {
    // The interval is not tied to one turn, so it is shortened before the turn starts and put back
    // afterwards.
    chat::set_keepalive_interval(30ms);
    TurnRun t;
    t.feed->send(CONFIRM);
    auto confirm = t.next<UiEvent::ConfirmTool>();
    ASSERT_TRUE(confirm);
    size_t keepalives = 0;
    // Two keep-alives are required, since a single one would not show that they repeat. Each
    // request is looked at once, and the question stays unanswered throughout.
    for (size_t n = 1; keepalives < 2; ++n) {
        auto r = t.server.wait_for_request(n);
        ASSERT_TRUE(r);
        if (r->path == "/chat/tool-result" && nlohmann::json::parse(r->body).value("keepalive", false)) ++keepalives;
    }
    confirm->confirm.reply.send(ConfirmReply{ToolDecision::Deny, "not now"});
    auto row = t.next<UiEvent::ToolFinished>();
    // Set back before the row is asserted, because a failing ASSERT returns at once and would
    // leave 30ms in force for later tests.
    chat::set_keepalive_interval(20s);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detail, "denied");
    t.feed->finish();
}

}  // namespace
}  // namespace vesk::cli::tui
