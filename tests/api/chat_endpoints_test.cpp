/*
 * Checks the client calls that manage chats and their messages, send a chat message and hand back
 * tool results, using a loopback server. The table pins the method, path and body of each call;
 * the fixture tests then look at exact tool result bodies, at how answers are read, and at a 401.
 * Expected bodies have their members sorted by name, and they tell a member that is left out from
 * one that is sent as null. Which of the two applies depends on the call, so it has to be checked
 * for each one.
 */
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "endpoint_cases.hpp"
#include "support/record_cases.hpp"

using namespace std::chrono_literals;
using vesk::Json;
using vesk::VeskError;
using vesk::api::VeskClient;
using vesk::test::Answer;
using vesk::test::EndpointCase;
using vesk::test::LoopbackServer;

namespace {

// chat_id alone is enough for a chat record to be read.
constexpr const char* kChatInfo = R"({"chat_id":"c"})";

using ChatEndpoints = vesk::test::EndpointTest;

}  // namespace

TEST(ChatEndpointTable, PathsVerbsBodiesAndFailureTexts) {
    // Both lists are named variables because the lambdas below borrow them by reference and run
    // only when the table is checked.
    const std::vector<vesk::Attachment> none;
    const std::vector<vesk::Attachment> one{{"image/png", "QUJD"}};
    // An optional argument that is not given is left out, not sent as null: create_chat() sends {}
    // and create_chat("c1") sends {"from":"c1"}, and compact_chat treats keep_recent the same way.
    // An empty attachment list is left out as well. merge_chats keeps the order of its sources, so
    // c2 stays before c1. A keepalive goes to the same route as a tool result and is marked by
    // keepalive being true.
    const EndpointCase cases[] = {
        {"list sessions", [](auto& c) { c.list_chats(); }, "GET", "/chats", nullptr, R"({"chats":[]})"},
        // the id shows unencoded in the failure text
        {"get chat a/b c", [](auto& c) { c.get_chat_by_id("a/b c"); }, "GET", "/chats/a%2Fb%20c", nullptr, kChatInfo},
        {"create session", [](auto& c) { c.create_chat(); }, "POST", "/chats", "{}"},
        {"create session", [](auto& c) { c.create_chat("c1"); }, "POST", "/chats", R"({"from":"c1"})"},
        // the index is a JSON integer, not text
        {"branch chat", [](auto& c) { c.branch_chat("p", 5); }, "POST", "/chats/branch",
         R"({"branch_point_idx":5,"parent_chat_id":"p"})"},
        {"merge chats", [](auto& c) { c.merge_chats({"c2", "c1"}, "t", "s"); }, "POST", "/chats/merge",
         R"({"source_chat_ids":["c2","c1"],"strategy":"s","target_chat_id":"t"})"},
        {"delete chat", [](auto& c) { c.delete_chat("a/b"); }, "DELETE", "/chats/a%2Fb", nullptr, "", "delete chat"},
        {"set title", [](auto& c) { c.set_chat_title("a b", "New"); }, "PUT", "/chats/a%20b/title",
         R"({"title":"New"})", "", "set title"},
        {"compact", [](auto& c) { c.compact_chat("a/b"); }, "POST", "/chats/a%2Fb/compact", "{}",
         R"({"folded":0,"kept_recent":3,"summary_chars":0,"already_compact":true})"},
        {"compact", [](auto& c) { c.compact_chat("c", 20); }, "POST", "/chats/c/compact", R"({"keep_recent":20})",
         R"({"folded":4,"kept_recent":20,"summary_chars":90,"already_compact":false})"},
        {"get messages", [](auto& c) { c.get_chat_messages("a/b"); }, "GET", "/chats/a%2Fb/messages"},
        {"delete message", [](auto& c) { c.delete_chat_message("a b", "m/1"); }, "DELETE",
         "/chats/a%20b/messages/m%2F1", nullptr, "", "delete message"},
        {"chat", [&](auto& c) { c.chat_with_attachments("hi", std::nullopt, none); }, "POST", "/chat",
         R"({"message":"hi"})", R"({"message":"hello"})"},
        {"chat", [&](auto& c) { c.chat_with_attachments("hi", "c1", one); }, "POST", "/chat",
         R"({"attachments":[{"data":"QUJD","mime_type":"image/png"}],"chat_id":"c1","message":"hi"})",
         R"({"message":"hello"})"},
        {"tool keepalive", [](auto& c) { c.submit_tool_keepalive("k", "c", "t"); }, "POST", "/chat/tool-result",
         R"({"call_id":"k","chat_id":"c","keepalive":true,"tool_name":"t"})", "", "tool keepalive"},
    };
    for (const auto& c : cases) vesk::test::check_endpoint(c);
}

TEST_F(ChatEndpoints, ToolResultBodiesAreExact) {
    // The calls do not need anything from the answer, so one {} serves all the cases.
    server_.on("POST", "/chat/tool-result", Answer::json(200, "{}"));
    struct Case { std::string_view name; std::function<void()> call; std::string_view body; };
    // In submit_tool_result the flags are approved, then allow_always, and swapping them would
    // still compile: false, true gives approved false and allow_always true. The other call takes
    // no flags and sends approved true, allow_always false and params {}. Its output is JSON
    // inside a string, so the text done becomes "\"done\"" and has to be parsed once more by
    // whoever reads it. A missing note is sent as null, not left out.
    const Case cases[] = {
        {"decision keeps the call's params and a null note",
         [&] { client_.submit_tool_result("k", "c", "write_file", Json{{"path", "a"}}, false, true, std::nullopt); },
         R"({"allow_always":true,"approved":false,"call_id":"k","chat_id":"c","message":null,)"
         R"("params":{"path":"a"},"tool_name":"write_file"})"},
        {"a string output arrives as JSON text, quotes and all",
         [&] { client_.submit_tool_result_with_output("k", "c", "t", "ok", vesk::tools::ToolOutput::ok("done")); },
         R"({"allow_always":false,"approved":true,"call_id":"k","chat_id":"c","client_result":)"
         R"({"error":null,"output":"\"done\"","success":true},"message":"ok","params":{},"tool_name":"t"})"},
        {"a failed run sends no output but still approved with empty params",
         [&] {
             // Output is filled in although the run failed, to show that it is held back: the body
             // has output null, and only the error text goes out.
             vesk::tools::ToolOutput failed{false, Json{{"ignored", 1}}, "disk full"};
             client_.submit_tool_result_with_output("k", "c", "t", std::nullopt, failed);
         },
         R"({"allow_always":false,"approved":true,"call_id":"k","chat_id":"c","client_result":)"
         R"({"error":"disk full","output":null,"success":false},"message":null,"params":{},"tool_name":"t"})"},
    };
    // Counts requests over the whole loop. Each call sends one, so waiting for number n gives the
    // request of the current case and not an earlier one.
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        auto req = server_.wait_for_request(++n);
        // Stops the test when no request came, since the next line reads through req.
        ASSERT_TRUE(req);
        EXPECT_EQ(req->body, c.body);
    }
}

TEST_F(ChatEndpoints, MessagesOfAnyOtherShapeAreAnEmptyList) {
    struct Case { std::string_view answer; size_t want; };
    // The wrong shapes cover a missing member, a null, an object in place of the list and a bare
    // array, which is not taken for the list itself. None of them throws, so a caller cannot tell
    // them from a chat without messages.
    const Case cases[] = {
        {"{}", 0}, {R"({"messages":null})", 0}, {R"({"messages":{"a":1}})", 0}, {"[1,2]", 0},
        {R"({"messages":[{"id":"1"},{"id":"2"},{"id":"3"}]})", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        server_.on("GET", "/chats/c/messages", Answer::json(200, std::string(c.answer)));
        auto got = client_.get_chat_messages("c");
        // Must stop on a wrong size, because got[2] below exists only when there are three
        // messages.
        ASSERT_EQ(got.size(), c.want);
        if (c.want == 3) {
            EXPECT_EQ(got[2]["id"], "3");  // order kept
        }
    }
}

TEST_F(ChatEndpoints, AnswersAreReadIntoTheirRecords) {
    // The first chat has a null count and the second a number, so one answer shows both readings;
    // null ends up unset, just like a member that is absent.
    server_.on("GET", "/chats", Answer::json(200, R"({"chats":[{"chat_id":"a","message_count":null},)"
                                                  R"({"chat_id":"b","title":"T","message_count":7,"agent_id":"g"}]})"));
    auto list = client_.list_chats();
    ASSERT_EQ(list.chats.size(), 2u);
    EXPECT_FALSE(list.current_chat_id);
    EXPECT_FALSE(list.chats[0].title);
    EXPECT_FALSE(list.chats[0].message_count);
    // Comparing an optional with a plain value is true only when it is set, so this also proves
    // that a count is there.
    EXPECT_EQ(list.chats[1].message_count, 7u);
    EXPECT_EQ(list.chats[1].agent_id, "g");

    server_.on("POST", "/chat", Answer::json(200, R"({"message":"hello"})"));
    // Only message is needed in the reply: without the others, chat_id is unset and tool_calls is
    // an empty list.
    auto reply = client_.chat_with_attachments("hi", std::nullopt, {});
    EXPECT_EQ(reply.message, "hello");
    EXPECT_FALSE(reply.chat_id);
    EXPECT_TRUE(reply.tool_calls.empty());

    // A 200 without the record's required member is a parse error, not a value.
    server_.on("POST", "/chats/c/compact", Answer::json(200, R"({"kept_recent":1})"));
    try {
        client_.compact_chat("c");
        ADD_FAILURE();
    } catch (const VeskError& e) {
        EXPECT_EQ(e.text(), "JSON parse error: error decoding response body");
    }
}

TEST(ChatRecords, RequiredMembersAndTypeNames) {
    using namespace vesk::api;
    struct Case { std::string_view name; std::string got, want; };
    // The compact rows differ from each other only in folded, so the error in the last one can
    // come from nothing else. The summary id is absent in both.
    const Case cases[] = {
        {"only chat_id", vesk::test::read_error<ChatInfo>(R"({"chat_id":"c"})"), ""},
        {"chats is required", vesk::test::read_error<ChatListResponse>("{}"), "missing field `chats`"},
        {"message is required", vesk::test::read_error<ChatResponse>(R"({"chat_id":"c"})"), "missing field `message`"},
        {"summary id may be absent",
         vesk::test::read_error<CompactChatResponse>(R"({"folded":1,"kept_recent":2,"summary_chars":3,"already_compact":false})"),
         ""},
        {"folded is required",
         vesk::test::read_error<CompactChatResponse>(R"({"kept_recent":2,"summary_chars":3,"already_compact":false})"),
         "missing field `folded`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    // Only part of the text is looked for, since the type name is what matters here; the name
    // tells which record the reader expected.
    EXPECT_NE(vesk::test::read_error<ChatInfo>("3").find("struct ChatInfo"), std::string::npos);
}

TEST_F(ChatEndpoints, UnauthorizedThroughEitherRule) {
    // {} lacks the required chats, so it would be a parse error if the body were read first.
    // Getting Unauthorized shows that the status is judged before the body.
    server_.on("GET", "/chats", Answer::json(401, "{}"));
    server_.on("POST", "/chat/tool-result", Answer::json(401, "{}"));
    // One call reads a record from its answer and the other does not; a 401 must look the same
    // from both.
    const std::function<void()> calls[] = {
        [&] { client_.list_chats(); },
        [&] { client_.submit_tool_keepalive("k", "c", "t"); },
    };
    for (const auto& call : calls) {
        try {
            call();
            // Records that nothing was thrown and lets the loop go on to the next call.
            ADD_FAILURE();
        } catch (const VeskError& e) {
            EXPECT_EQ(e.kind(), VeskError::Kind::Unauthorized);
        }
    }
}
