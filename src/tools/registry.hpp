// tools/registry.hpp — what every client tool shares: the Tool interface, its
// result ToolOutput, and the description of a server-side tool.
#pragma once
#include <optional>
#include <string>
#include <tuple>

#include "record.hpp"

namespace vesk::tools {

// The outcome of one tool run. A failure that concerns the request's content
// (a file that exists and may not be replaced) is a soft failure: success
// false, output null, the message in `error`. Other failures are thrown as
// VeskError::ToolFailed.
struct ToolOutput {
    bool success = false;
    Json output;  // on success an object; Json keeps its members in byte order
    std::optional<std::string> error;

    static ToolOutput ok(Json output) { return {true, std::move(output), std::nullopt}; }
    static ToolOutput soft_failure(std::string message) { return {false, nullptr, std::move(message)}; }
};

inline auto record_fields(rec::Tag<ToolOutput>) {
    return std::tuple{rec::field("success", &ToolOutput::success),
                      rec::field("output", &ToolOutput::output, rec::Default),
                      rec::field("error", &ToolOutput::error)};
}

// A client tool, built by name for one call and dropped afterwards. `execute`
// runs on the caller's thread and blocks until the tool is done; it returns
// the result or throws VeskError.
class Tool {
public:
    virtual ~Tool() = default;
    virtual ToolOutput execute(const Json& args) = 0;
};

// A server-side tool as the client shows it.
struct ToolDescription {
    std::string name;
    std::string description;
    Json parameters;  // the parameter schema; null when the server gave none

    // From one entry of the server's tool list: a missing or non-text name or
    // description becomes the empty text, a missing schema null.
    static ToolDescription from_entry(const Json& entry);
};

inline auto record_fields(rec::Tag<ToolDescription>) {
    return std::tuple{rec::field("name", &ToolDescription::name),
                      rec::field("description", &ToolDescription::description),
                      rec::field("parameters", &ToolDescription::parameters, rec::Default)};
}

}  // namespace vesk::tools
