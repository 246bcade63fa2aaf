/*
 * Checks the client calls for agents, memory, configuration and permissions against a loopback
 * server. Two tables hand each call, with the method, path and body it should send, to
 * check_endpoint. The fixture tests use server_ and client_ directly for rules about odd statuses,
 * bad bytes or a request that must not be sent: an answer is set first, then the call runs, then
 * the recorded request, the returned value or the thrown VeskError is compared. Ids and keys are
 * percent-encoded as a single path segment, so a/1 goes out as a%2F1.
 */
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "endpoint_cases.hpp"
#include "support/record_cases.hpp"

using vesk::AgentProfile;
using vesk::Json;
using vesk::VeskError;
using vesk::api::VeskClient;
using vesk::config::CollectionPermissions;
using vesk::config::PermissionLevel;
using vesk::test::Answer;
using vesk::test::EndpointCase;
using vesk::test::LoopbackServer;

namespace {

// The agent sits inside an agent member, as the calls that return one profile expect; a bare
// profile would not be read.
const char* kAgent = R"({"agent":{"id":"a1","name":"n","llm_model":"m","llm_provider":"p","collections":[],)"
                     R"("search_fields":[],"deployment_ids":[],"created_at":"t","updated_at":"t"}})";
// Leaves out the optional members, and is also the base for the case that drops
// max_context_messages.
const char* kConfig = R"({"tovra_url":"u","llm_provider":"p","llm_model":"m","collections":[],)"
                      R"("max_tool_rounds":5,"max_context_messages":9})";

// make_new leaves the id unset and fills in its own times; fixed values make the body to compare
// predictable.
AgentProfile stored_profile(std::string id) {
    auto p = AgentProfile::make_new("n", "m", "p");
    p.id = std::move(id);
    p.created_at = p.updated_at = "t";
    return p;
}

using AgentEndpoints = vesk::test::EndpointTest;

}  // namespace

TEST(AgentEndpointTable, PathsVerbsBodiesAndFailureTexts) {
    const auto profile = stored_profile("a/1");
    // The writer puts members in declaration order. Parsing and dumping again as Json sorts them
    // by name, like the other expected bodies here. The string is kept in a variable because the
    // rows take its c_str() pointer.
    const std::string profile_json = Json::parse(vesk::rec::write(profile).dump()).dump();
    // A row starts with the words used in the failure text and the call, followed by method, path,
    // expected body and the answer to serve; nullptr as the body means that none is sent.
    const EndpointCase cases[] = {
        {"list agents", [](auto& c) { c.list_agents(); }, "GET", "/agents", nullptr, R"({"agents":[]})"},
        {"get agent", [](auto& c) { c.get_agent("a/1"); }, "GET", "/agents/a%2F1", nullptr, kAgent},
        {"create agent", [&](auto& c) { c.create_agent(profile); }, "POST", "/agents", profile_json.c_str(), kAgent},
        {"update agent", [&](auto& c) { c.update_agent(profile); }, "PUT", "/agents/a%2F1", profile_json.c_str(),
         kAgent},
        // the id travels in the path, yet the body is {}
        {"activate agent", [](auto& c) { c.activate_agent("a 1"); }, "POST", "/agents/a%201/activate", "{}"},
    };
    for (const auto& c : cases) vesk::test::check_endpoint(c);
}

TEST(MemoryConfigEndpointTable, PathsVerbsBodiesAndFailureTexts) {
    // The first level is the one for reading. The two unset levels are not left out of the body
    // but sent as null.
    CollectionPermissions read_only{PermissionLevel::Allow, std::nullopt, std::nullopt};
    // Escaping matters most for x?y, which must become x%3Fy: a bare ? would start a query string
    // and cut the name short. A memory value keeps its JSON type, so 42 goes out as a number and
    // hello as a string. Calls without arguments differ: reset_permissions sends {}, sync_config
    // sends nothing.
    const EndpointCase cases[] = {
        {"list memory", [](auto& c) { c.list_memory(); }, "GET", "/memory", nullptr, R"({"memory":{}})"},
        {"get memory", [](auto& c) { c.get_memory("a/b"); }, "GET", "/memory/a%2Fb", nullptr,
         R"({"key":"a/b","value":1})"},
        {"set memory", [](auto& c) { c.set_memory("a/b", 42); }, "PUT", "/memory/a%2Fb", R"({"value":42})", "",
         "set memory"},
        {"set memory", [](auto& c) { c.set_memory("k", "hello"); }, "PUT", "/memory/k", R"({"value":"hello"})", "",
         "set memory"},
        {"delete memory", [](auto& c) { c.delete_memory("a b"); }, "DELETE", "/memory/a%20b", nullptr, "",
         "delete memory"},
        {"get config", [](auto& c) { c.get_config(); }, "GET", "/config", nullptr, kConfig},
        // numbers travel as strings
        {"patch config", [](auto& c) { c.patch_config("max-snippets", "5"); }, "PATCH", "/config",
         R"({"key":"max-snippets","value":"5"})"},
        // no body at all
        {"sync config", [](auto& c) { c.sync_config(); }, "POST", "/config/sync", nullptr, "", "sync config"},
        {"get tovra config", [](auto& c) { c.get_tovra_config(); }, "GET", "/config/tovra"},
        {"update tovra config", [](auto& c) { c.update_tovra_config("anthropic", "sk-1"); }, "PUT", "/config/tovra",
         R"({"anthropic_api_key":"sk-1"})"},
        {"set collection permission", [&](auto& c) { c.set_collection_permission("a/b", read_only); }, "PUT",
         "/permissions/collection/a%2Fb", R"({"delete":null,"read":"allow","write":null})"},
        {"reset permissions", [](auto& c) { c.reset_permissions(); }, "POST", "/permissions/reset", "{}"},
        {"remove tool permission", [](auto& c) { c.remove_tool_permission("x?y"); }, "DELETE", "/permissions/x%3Fy"},
    };
    for (const auto& c : cases) vesk::test::check_endpoint(c);
}

// The answer's text never shows up in the error, and a 401 keeps Kind::Agent, where get_memory and
// set_memory turn it into Kind::Unauthorized.
TEST_F(AgentEndpoints, DeleteAgentJudgesTheStatusAlone) {
    struct Case { int status; std::string want; };  // "" = success
    const Case cases[] = {
        {204, ""},
        {404, "delete agent failed: 404 Not Found"},
        {401, "delete agent failed: 401 Unauthorized"},  // never VeskError::Unauthorized
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server_.on("DELETE", "/agents/a%2F1", Answer::text(c.status, "ignored"));
        try {
            client_.delete_agent("a/1");
            // Reached only when nothing was thrown, so a case that wants an error fails here
            // instead of passing unnoticed.
            EXPECT_EQ(c.want, "");
        } catch (const VeskError& e) {
            EXPECT_EQ(e.kind(), VeskError::Kind::Agent);
            EXPECT_EQ(e.text(), c.want);
        }
    }
}

TEST_F(AgentEndpoints, InvalidUtf8InABodyIsReplacedNotFatal) {
    auto profile = stored_profile("a1");
    // The byte 0xFF cannot occur in valid UTF-8, so a strict JSON dump would throw on it before
    // anything was sent.
    profile.name = "n\xFF";
    vesk::GoalTemplate tmpl;
    tmpl.title = "T\xFF";
    struct Case { std::string_view what; std::function<void()> call; std::string_view method, path, member; };
    const Case cases[] = {
        {"create agent", [&] { client_.create_agent(profile); }, "POST", "/agents", "name"},
        {"update agent", [&] { client_.update_agent(profile); }, "PUT", "/agents/a1", "name"},
        {"create goal template", [&] { client_.create_goal_template(tmpl); }, "POST", "/goal-templates", "title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_.on(std::string(c.method), std::string(c.path), Answer::json(200, "{}"));
        try {
            c.call();
        } catch (const VeskError&) {
            // the answer "{}" is no record; only the body sent matters here
        }
        // The list grows over the whole loop, so this case's request is the last one; the path
        // check confirms that it is not left over from the case before.
        auto reqs = server_.requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs.back().path, c.path);
        auto sent = Json::parse(reqs.back().body)[std::string(c.member)].get<std::string>();
        // The first character is the untouched n or T. What follows must be exactly the three
        // bytes of one replacement character for the one bad byte.
        EXPECT_EQ(sent.substr(1), "\xEF\xBF\xBD");  // U+FFFD
    }
}

TEST_F(AgentEndpoints, UpdateWithoutIdSendsNothing) {
    try {
        // make_new leaves the id unset, and an update needs it for the path.
        client_.update_agent(AgentProfile::make_new("n", "m", "p"));
        ADD_FAILURE();
    } catch (const VeskError& e) {
        EXPECT_EQ(e.text(), "agent id required for update");
    }
    // The refusal has to come before any traffic, not from the server's answer.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AgentEndpoints, CreateSendsEveryMemberAndReturnsTheStoredProfile) {
    server_.on("POST", "/agents", Answer::json(200, kAgent));
    auto stored = client_.create_agent(AgentProfile::make_new("n", "m", "p"));
    // The id comes from the answer; the profile passed in had none.
    EXPECT_EQ(stored.id, "a1");
    auto sent = Json::parse(server_.requests().at(0).body);
    // Unset members are sent too, so the server sees id as null instead of missing. A new member
    // in AgentProfile changes this count.
    EXPECT_EQ(sent.size(), 17u);
    EXPECT_TRUE(sent.at("id").is_null());
}

TEST_F(AgentEndpoints, MemoryAnswers) {
    server_.on("GET", "/memory", Answer::json(200, R"({"memory":{"b":1,"a":null,"c":"x"}})"));
    std::string keys;
    // The answer lists b first, yet the keys come out sorted, and the entry with a null value is
    // kept.
    for (const auto& [k, v] : client_.list_memory()) keys += k;
    EXPECT_EQ(keys, "abc");

    server_.on("GET", "/memory/k", Answer::json(200, R"({"key":"k","value":null})"));
    // A stored null is returned as a value. That differs from an answer without value, which is an
    // error in the cases below.
    EXPECT_TRUE(client_.get_memory("k").is_null());

    struct Case { std::string_view name; std::string got, want; };
    using namespace vesk::api;
    // The error texts are worked out while the table is built, so the loop only compares strings.
    const Case cases[] = {
        {"value is required", vesk::test::read_error<MemoryEntryResponse>(R"({"key":"k"})"), "missing field `value`"},
        {"memory is required", vesk::test::read_error<MemoryResponse>("{}"), "missing field `memory`"},
        {"optional config members may be absent", vesk::test::read_error<ConfigResponse>(kConfig), ""},
        {"max_context_messages is required",
         vesk::test::read_error<ConfigResponse>(vesk::test::with_member(kConfig, "max_context_messages", "")),
         "missing field `max_context_messages`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(AgentEndpoints, FailedAnswersThroughEitherRule) {
    server_.on("POST", "/config/sync", Answer::text(500, "down"));
    server_.on("GET", "/memory/k", Answer::json(401, "{}"));
    server_.on("PUT", "/memory/k", Answer::json(401, "{}"));
    try {
        client_.sync_config();
        ADD_FAILURE();
    } catch (const VeskError& e) {
        // The text joins the call's words, the status and the answer's body, unlike delete_agent,
        // which leaves the body out.
        EXPECT_EQ(e.text(), "sync config: 500 Internal Server Error: down");
    }
    // One call reads a record and the other does not. {} would not be a readable memory entry, so
    // Unauthorized from get_memory shows that the status is judged before the body.
    const std::function<void()> unauthorized[] = {[&] { client_.get_memory("k"); }, [&] { client_.set_memory("k", 1); }};
    for (const auto& call : unauthorized) {
        try {
            call();
            ADD_FAILURE();
        } catch (const VeskError& e) {
            EXPECT_EQ(e.kind(), VeskError::Kind::Unauthorized);
        }
    }
}
