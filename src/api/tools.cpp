// The two tool catalogues and their execute calls, and the function list.
#include "api/client.hpp"

namespace vesk::api {

namespace {

// Both execute endpoints take this shape. Each inner pair starts with a string key, so the braces
// build an object, not an array.
Json execute_body(std::string_view tool, const Json& params) { return Json{{"tool", tool}, {"params", params}}; }

}  // namespace

std::vector<Json> VeskClient::list_tools() const {
    return call_json<ToolListResponse>(auth_get("/tools"), "list tools").tools;
}

std::vector<Json> VeskClient::list_server_tools() const {
    Json answer = call_json<Json>(auth_get("/tools/server"), "list server tools");
    // An answer of another shape, such as an object or null, counts as an empty list; converting
    // it to a vector would throw.
    if (!answer.is_array()) return {};
    return answer.get<std::vector<Json>>();
}

Json VeskClient::execute_tool_answer(std::string_view tool, const Json& params) const {
    return call_json<Json>(auth_post("/tools/execute").json(execute_body(tool, params)), "execute vesk tool");
}

// Unwraps "result" when the key is there, even if its value is null: {"result": 5} gives 5. An
// object without the key, or an answer that is no object, comes back whole.
Json VeskClient::execute_tool(std::string_view tool, const Json& params) const {
    Json answer = execute_tool_answer(tool, params);
    if (answer.is_object()) {
        if (auto it = answer.find("result"); it != answer.end()) return *it;
    }
    return answer;
}

// Unlike execute_tool, this leaves a "result" key in place.
Json VeskClient::execute_tovra_tool(std::string_view tool, const Json& params) const {
    return call_json<Json>(auth_post("/tovra/tools/execute").json(execute_body(tool, params)), "execute tovra tool");
}

Json VeskClient::list_functions() const { return call_json<Json>(auth_get("/functions"), "list functions"); }

}  // namespace vesk::api
