// cli/exec_ops.hpp — /exec: any tool of the system run by name with raw JSON
// parameters, outside a chat turn. Tools come from two sources merged into one
// catalogue: the Vesk server's own ("local": GET /tools, run through POST
// /tools/execute) and the database server's behind it ("server": GET
// /tools/server, run through POST /tovra/tools/execute). The user never names
// the source; the catalogue does.
//
// The catalogue and a call's outcome are values, so the full-screen view can
// reuse them with its own printing; the `cmd_*` functions print.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace vesk::api {
class VeskClient;
}

namespace vesk::cli::exec_ops {

enum class ToolSource { Local, Server };

struct ToolCatalogEntry {
    std::string name;
    std::string description;           // empty when the tool has none
    std::optional<Json> parameters;    // as the server sent it, null included
    ToolSource source = ToolSource::Local;
};

// None without a string "name"; the schema is "parameters" when present
// (whatever its type), else "parameters_schema", else none.
std::optional<ToolCatalogEntry> parse_tool_entry(const Json& description, ToolSource source);

// Both sources, by name in byte order; a name listed by both (or twice) keeps
// its first entry, local before server. A source that cannot be listed only
// gives `warn` one line and adds nothing.
using Warn = std::function<void(std::string_view line)>;
std::vector<ToolCatalogEntry> build_tool_catalog(const api::VeskClient& client, const Warn& warn = {});
// The same, with the warnings in dim on standard error.
std::vector<ToolCatalogEntry> fetch_tool_catalog(const api::VeskClient& client);
const ToolCatalogEntry* find_tool(const std::vector<ToolCatalogEntry>& catalog, std::string_view name);

// What one call came to.
struct ToolOutcome {
    enum class Kind { DispatchError, Failed, Ok };
    Kind kind = Kind::Ok;
    std::string message;  // the request's error, or the tool's own error text
    Json value;           // Ok: what to show (the "result" member, else the answer)
};

// The "error" text (else "(no error message)") of an answer whose "success"
// is the boolean false; none for any other answer.
std::optional<std::string> tool_failure(const Json& answer);
// Reads a tool's answer. `{"success": false, …}` is a failure whether it
// sits on the envelope or on the result the envelope carries; the "error"
// text (else "(no error message)") says why. `unwrap_result`: the answer is
// an envelope whose "result" member is the tool's own answer.
ToolOutcome read_tool_answer(const Json& answer, bool unwrap_result);
// One call through the source's endpoint; never throws for the request.
ToolOutcome run_tool(const api::VeskClient& client, std::string_view name, const Json& params, ToolSource source);
// "ok" and the pretty JSON, or the red "{name} failed:" / "{name} dispatch error:" line.
std::string tool_outcome_text(std::string_view name, const ToolOutcome& outcome);
// Runs and prints.
void execute_via_source(const api::VeskClient& client, std::string_view name, const Json& params, ToolSource source);

// Line feeds and carriage returns become blanks; more than `max` characters
// are cut to `max` and "…" is added.
std::string truncate_oneline(std::string_view text, size_t max);
// Two-space indented JSON; text that is not UTF-8 is replaced, never thrown on.
std::string pretty_json(const Json& value);

std::string catalog_text(const std::vector<ToolCatalogEntry>& catalog);
std::string tool_schema_text(const ToolCatalogEntry& entry);
std::string exec_help_text();
void print_exec_help();

// What "/exec <args>" runs, as it reads it: the tool named first and the
// JSON text of its parameters ("--params" dropped), or for "--json" the
// envelope, whose "tool" member names it; both views into `args`. None for
// the forms that run nothing (empty, help, a schema, a stray flag).
struct ExecCall {
    std::string_view tool;  // empty for the envelope
    std::string_view json;
    bool envelope = false;
};
std::optional<ExecCall> exec_call_text(std::string_view args);

// "/exec" with the text after it, trimmed: list, help, schema, run or the
// one-shot envelope ("--json {…}").
void cmd_exec_dispatch(const api::VeskClient& client, std::string_view args);
// "/exec <tool> <json>" (or "--params <json>").
void cmd_exec_with_args(const api::VeskClient& client, std::string_view tool, std::string_view rest);
// "/exec --json {"tool": …, "params": …}".
void cmd_exec_one_shot_json(const api::VeskClient& client, std::string_view text);

}  // namespace vesk::cli::exec_ops
