/*
 * Checks the client calls for tools, functions, providers, models and collections against a
 * loopback server. The table pins what each call sends; the fixture tests feed chosen answers to
 * some of the same calls and check how they are read. The calls differ there: one unwraps a
 * result, one turns a wrong shape into an empty list and others throw, so a change to shared
 * reading code has to keep these rules apart.
 */
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "endpoint_cases.hpp"
#include "support/record_cases.hpp"

using vesk::Json;
using vesk::VeskError;
using vesk::api::VeskClient;
using vesk::test::Answer;
using vesk::test::EndpointCase;
using vesk::test::LoopbackServer;

namespace {

// Adding or removing a collection is answered with the same two lists as listing them, so one text
// serves all three rows.
const char* kCollections = R"({"available":["a","b"],"active":["a"]})";

using CatalogEndpoints = vesk::test::EndpointTest;

}  // namespace

TEST(CatalogEndpointTable, PathsVerbsBodiesAndFailureTexts) {
    // Query values are escaped like path segments: my p/x becomes my%20p%2Fx, with %20 and not +
    // for the space. In get_collection_records the numbers are the limit, then the skip; swapping
    // 50 and 100 would still compile.
    const EndpointCase cases[] = {
        {"list tools", [](auto& c) { c.list_tools(); }, "GET", "/tools", nullptr, R"({"tools":[]})"},
        {"list server tools", [](auto& c) { c.list_server_tools(); }, "GET", "/tools/server", nullptr, "[]"},
        {"execute vesk tool", [](auto& c) { c.execute_tool("t", Json{{"x", 1}}); }, "POST", "/tools/execute",
         R"({"params":{"x":1},"tool":"t"})"},
        // null params are sent as they are
        {"execute tovra tool", [](auto& c) { c.execute_tovra_tool("t", nullptr); }, "POST", "/tovra/tools/execute",
         R"({"params":null,"tool":"t"})"},
        {"list functions", [](auto& c) { c.list_functions(); }, "GET", "/functions"},
        {"list providers", [](auto& c) { c.list_providers(); }, "GET", "/providers", nullptr, R"({"providers":[]})"},
        {"list models", [](auto& c) { c.list_models("my p/x"); }, "GET", "/models?provider=my%20p%2Fx", nullptr,
         R"({"provider":"p","models":["m"]})"},
        {"list collections", [](auto& c) { c.list_collections(); }, "GET", "/collections", nullptr, kCollections},
        {"add collection", [](auto& c) { c.add_collection("a b"); }, "POST", "/collections", R"({"name":"a b"})",
         kCollections},
        {"remove collection", [](auto& c) { c.remove_collection("a/b"); }, "DELETE", "/collections/a%2Fb", nullptr,
         kCollections},
        {"get collection schema", [](auto& c) { c.get_collection_schema("a b"); }, "GET", "/collections/a%20b/schema"},
        {"get collection records", [](auto& c) { c.get_collection_records("a&b", 50, 100); }, "GET",
         "/collections/a%26b/records?limit=50&skip=100", nullptr, "[]"},
    };
    for (const auto& c : cases) vesk::test::check_endpoint(c);
}

TEST_F(CatalogEndpoints, ToolAnswersAreUnwrappedOnlyWhereStated) {
    // Both routes give the same answer, so a row shows the difference: execute_tool returns what
    // is inside result, execute_tovra_tool the answer as a whole.
    struct Case { std::string_view answer; Json execute, tovra; };
    // The presence of result decides, not its value: {"result":null,"x":1} gives null from
    // execute_tool, and x is dropped. Without result the answer comes back whole, and so does an
    // array, which has no members to look for.
    const Case cases[] = {
        {R"({"result":null,"x":1})", nullptr, Json{{"result", nullptr}, {"x", 1}}},
        {R"({"ok":true})", Json{{"ok", true}}, Json{{"ok", true}}},
        {"[1,2]", Json{1, 2}, Json{1, 2}},
        {R"({"result":"text"})", "text", Json{{"result", "text"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        server_.on("POST", "/tools/execute", Answer::json(200, std::string(c.answer)));
        server_.on("POST", "/tovra/tools/execute", Answer::json(200, std::string(c.answer)));
        EXPECT_EQ(client_.execute_tool("t", Json::object()), c.execute);
        EXPECT_EQ(client_.execute_tovra_tool("t", Json::object()), c.tovra);
    }
}

TEST_F(CatalogEndpoints, ListShapes) {
    // Server tools: anything but an array is an empty list, not an error.
    struct Case { std::string_view answer; size_t want; };
    // A list wrapped in a tools member is not unwrapped here: the object counts as no array, and
    // its one tool is not returned.
    const Case cases[] = {{R"({"tools":[{"name":"x"}]})", 0}, {"null", 0}, {R"([{"name":"x"}])", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        server_.on("GET", "/tools/server", Answer::json(200, std::string(c.answer)));
        EXPECT_EQ(client_.list_server_tools().size(), c.want);
    }

    // Members beside tools are ignored.
    server_.on("GET", "/tools", Answer::json(200, R"({"tools":[],"extra":1})"));
    EXPECT_TRUE(client_.list_tools().empty());

    // The tool list and the records page are strict about their shape.
    server_.on("GET", "/tools", Answer::json(200, "{}"));
    // An object around the records is an error, where list_server_tools would give an empty list.
    // The route is set without the query string that the call adds.
    server_.on("GET", "/collections/c/records", Answer::json(200, R"({"records":[]})"));
    const std::function<void()> strict[] = {[&] { client_.list_tools(); },
                                            [&] { client_.get_collection_records("c", 1, 0); }};
    for (const auto& call : strict) {
        try {
            call();
            ADD_FAILURE();
        } catch (const VeskError& e) {
            // Both failures give the same general text, which does not name the member at fault.
            EXPECT_EQ(e.text(), "JSON parse error: error decoding response body");
        }
    }

    // The elements may be of mixed types, as only the outer array matters. The call asks for 1
    // record and gets 3: the client does not cut the answer down to the limit.
    server_.on("GET", "/collections/c/records", Answer::json(200, R"([{"a":1},"x",3])"));
    EXPECT_EQ(client_.get_collection_records("c", 1, 0).size(), 3u);
}

TEST_F(CatalogEndpoints, ProviderRecords) {
    server_.on("GET", "/providers",
               Answer::json(200, R"({"providers":[{"name":"a"},)"
                                 R"({"name":"b","default_model":"m","status":{"status":"ok","verified":true}}]})"));
    auto providers = client_.list_providers();
    // Stops the test here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_FALSE(providers[0].default_model);
    EXPECT_FALSE(providers[0].status);
    // The next line looks inside status, so it must be known to be set.
    ASSERT_TRUE(providers[1].status);
    EXPECT_EQ(providers[1].status->status, "ok");
    // The name is the one required member: provider a above is read with nothing else.
    EXPECT_EQ(vesk::test::read_error<vesk::api::ProviderInfo>(R"({"default_model":"m"})"), "missing field `name`");
}
