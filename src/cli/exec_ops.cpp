/*
 * Runs a tool by name outside a chat and prints what came back. The text after the command goes to
 * cmd_exec_dispatch, which lists the catalogue, prints help, shows one tool's schema or starts a
 * run. A run parses the JSON first, then fetches the catalogue afresh, finds the tool and takes
 * from its entry the source that decides the endpoint. The answer is reduced to a ToolOutcome by
 * read_tool_answer and turned into text by tool_outcome_text, so printing stays apart from the
 * request. No state is kept here between commands.
 */
#include "cli/exec_ops.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "api/client.hpp"
#include "cli/colored.hpp"
#include "cli/tokenize.hpp"
#include "error.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::exec_ops {

using namespace colored;

namespace {

// Server text on our terminal: no control characters.
std::string safe(std::string_view s) { return render::strip_controls(s); }

void out(std::string_view text) { render::print(text, true); }

// The blank after "local" makes both tags six characters wide, so the names line up in the list.
std::string_view short_tag(ToolSource s) { return s == ToolSource::Local ? "local " : "server"; }
std::string_view long_tag(ToolSource s) { return s == ToolSource::Local ? "vesk local" : "Tovra server"; }

std::string unknown_tool_text(std::string_view name, bool with_hint) {
    auto text = fmt::format("{}unknown tool: '{}'{}\n", red, safe(name), reset);
    if (with_hint) text += "Run `/exec` to see the full list.\n";
    return text;
}

// Looks the tool up in a freshly fetched catalogue and runs it.
void run_by_name(const api::VeskClient& client, std::string_view name, const Json& params, bool hint_when_unknown) {
    // `entry` points into `catalog`, so the local copy has to stay alive until the call below has
    // read the source.
    auto catalog = fetch_tool_catalog(client);
    const auto* entry = find_tool(catalog, name);
    if (!entry) {
        out(unknown_tool_text(name, hint_when_unknown));
        return;
    }
    execute_via_source(client, name, params, entry->source);
}

// The tool with the parameters' JSON text.
void run_with_params(const api::VeskClient& client, std::string_view tool, std::string_view json) {
    // The JSON is parsed before anything is fetched, so a typing mistake costs no request and runs
    // no tool.
    Json params;
    try {
        params = parse_json(json);
    } catch (const JsonError& e) {
        out(fmt::format("{}params must be valid JSON: {}{}\nHint: try `/exec {}` (no args) to see the parameter schema "
                        "first.\n",
                        red, e.what(), reset, safe(tool)));
        return;
    }
    run_by_name(client, tool, params, true);
}

// A flag word as it may be shown: up to its "=", so that a value typed with
// it ("--secret=…") is never echoed.
std::string_view flag_name(std::string_view word) { return word.substr(0, word.find('=')); }

}  // namespace

// Strict on type: "success" given as 0, null or "false" does not count as a failure, nor does an
// answer that lacks it or is not an object.
std::optional<std::string> tool_failure(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find("success");
    if (it == v.end() || !it->is_boolean() || it->get<bool>()) return std::nullopt;
    auto err = v.find("error");
    return err != v.end() && err->is_string() ? err->get<std::string>() : std::string("(no error message)");
}

// Apart from a non-object, only the name can make an entry fail. A description that is not a
// string is left empty, and the schema is copied unchecked.
std::optional<ToolCatalogEntry> parse_tool_entry(const Json& description, ToolSource source) {
    if (!description.is_object()) return std::nullopt;
    auto name = description.find("name");
    if (name == description.end() || !name->is_string()) return std::nullopt;
    ToolCatalogEntry entry{name->get<std::string>(), "", std::nullopt, source};
    if (auto d = description.find("description"); d != description.end() && d->is_string())
        entry.description = d->get<std::string>();
    if (auto p = description.find("parameters"); p != description.end())
        entry.parameters = *p;
    else if (auto ps = description.find("parameters_schema"); ps != description.end())
        entry.parameters = *ps;
    return entry;
}

std::vector<ToolCatalogEntry> build_tool_catalog(const api::VeskClient& client, const Warn& warn) {
    std::vector<ToolCatalogEntry> catalog;
    std::set<std::string, std::less<>> seen;
    auto take = [&](const std::vector<Json>& descriptions, ToolSource source) {
        for (const auto& d : descriptions) {
            auto entry = parse_tool_entry(d, source);
            // insert() copies the name before the entry is moved, and its `second` is false for a
            // name already taken. Local tools win only because they are taken first.
            if (entry && seen.insert(entry->name).second) catalog.push_back(std::move(*entry));
        }
    };
    auto report = [&](std::string_view what, const std::exception& e) {
        if (warn) warn(fmt::format("[warn] could not list {} tools: {}", what, safe(e.what())));
    };
    // Each source has its own try, so a failure of one still leaves the other's tools in the
    // catalogue.
    try {
        take(client.list_tools(), ToolSource::Local);
    } catch (const std::exception& e) {
        report("vesk-local", e);
    }
    try {
        take(client.list_server_tools(), ToolSource::Server);
    } catch (const std::exception& e) {
        report("Tovra server", e);
    }
    std::stable_sort(catalog.begin(), catalog.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return catalog;
}

std::vector<ToolCatalogEntry> fetch_tool_catalog(const api::VeskClient& client) {
    return build_tool_catalog(client, [](std::string_view line) {
        auto text = fmt::format("{}{}{}\n", dim, line, reset);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    });
}

// The pointer is into the caller's `catalog` and ends with that vector; null means that no tool
// has exactly this name.
const ToolCatalogEntry* find_tool(const std::vector<ToolCatalogEntry>& catalog, std::string_view name) {
    auto it = std::find_if(catalog.begin(), catalog.end(), [&](const auto& e) { return e.name == name; });
    return it == catalog.end() ? nullptr : &*it;
}

// Checks for failure twice, first on the answer and then on the value inside the envelope, before
// peeling a further "result" member. With unwrap_result,
// {"success":true,"result":{"success":true,"result":5}} gives 5, while an inner
// {"success":false,"error":"no"} gives Failed with "no".
ToolOutcome read_tool_answer(const Json& answer, bool unwrap_result) {
    using K = ToolOutcome::Kind;
    if (auto why = tool_failure(answer)) return {K::Failed, std::move(*why), {}};
    const Json* value = &answer;
    if (unwrap_result && answer.is_object())
        if (auto it = answer.find("result"); it != answer.end()) value = &*it;
    if (auto why = tool_failure(*value)) return {K::Failed, std::move(*why), {}};
    if (value->is_object())
        if (auto it = value->find("result"); it != value->end()) return {K::Ok, {}, *it};
    return {K::Ok, {}, *value};
}

// The two sources differ in the shape of their answer: the local one is an envelope to unwrap, the
// server's is read as it stands. Catching std::exception also covers errors raised while the
// answer is read, which end as DispatchError too.
ToolOutcome run_tool(const api::VeskClient& client, std::string_view name, const Json& params, ToolSource source) {
    try {
        if (source == ToolSource::Local) return read_tool_answer(client.execute_tool_answer(name, params), true);
        return read_tool_answer(client.execute_tovra_tool(name, params), false);
    } catch (const std::exception& e) {
        return {ToolOutcome::Kind::DispatchError, e.what(), {}};
    }
}

// A DispatchError means that the call itself threw; Failed means that the tool answered and
// reported a failure.
std::string tool_outcome_text(std::string_view name, const ToolOutcome& outcome) {
    switch (outcome.kind) {
        case ToolOutcome::Kind::DispatchError:
            return fmt::format("{}{} dispatch error:{} {}\n", red, safe(name), reset, safe(outcome.message));
        case ToolOutcome::Kind::Failed:
            return fmt::format("{}{} failed:{} {}\n", red, safe(name), reset, safe(outcome.message));
        case ToolOutcome::Kind::Ok:
            break;
    }
    return fmt::format("{}ok{}\n{}\n", green, reset, pretty_json(outcome.value));
}

void execute_via_source(const api::VeskClient& client, std::string_view name, const Json& params, ToolSource source) {
    out(tool_outcome_text(name, run_tool(client, name, params, source)));
}

// The limit counts characters, not bytes, and the mark comes on top of it: "ab\ncd" with max 3
// becomes "ab " plus the ellipsis, four characters. A CR LF pair leaves two blanks.
std::string truncate_oneline(std::string_view text, size_t max) {
    std::string one(text);
    std::replace_if(one.begin(), one.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    if (text::char_count(one) <= max) return one;
    return std::string(text::prefix_chars(one, max)) + "\u2026";
}

std::string pretty_json(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string catalog_text(const std::vector<ToolCatalogEntry>& catalog) {
    if (catalog.empty()) return fmt::format("{}No tools available. Are you connected to a deployment?{}\n", dim, reset);
    std::string text = fmt::format("{}Available tools:{} {}({} total){}\n\n", bold, reset, dim, catalog.size(), reset);
    for (const auto& e : catalog) {
        std::string desc;
        if (!e.description.empty())
            desc = fmt::format("  {}{}{}", dim, safe(truncate_oneline(e.description, 80)), reset);
        text += fmt::format("  {}[{}]{} {}{}{}{}\n", dim, short_tag(e.source), reset, bold, safe(e.name), reset, desc);
    }
    text += fmt::format("\n  {}Use `/exec <name>` to see a tool's schema, or `/exec <name> <json>` to run it.{}\n", dim,
                        reset);
    return text;
}

std::string tool_schema_text(const ToolCatalogEntry& e) {
    std::string text = fmt::format("{}{}{} {}({}){}\n", bold, safe(e.name), reset, dim, long_tag(e.source), reset);
    if (!e.description.empty()) text += fmt::format("  {}\n", safe(e.description));
    text += "\n";
    // An absent schema and a null one differ: null was sent by the server and is printed as such.
    if (!e.parameters)
        text += fmt::format("  {}(this tool doesn't expose a parameter schema; pass any JSON){}\n", dim, reset);
    else
        text += fmt::format("{}Parameters schema:{}\n{}\n", bold, reset, pretty_json(*e.parameters));
    text += fmt::format("\n  {}Run with `/exec {} <json>`{}\n", dim, safe(e.name), reset);
    return text;
}

std::string exec_help_text() {
    // fmt reads the whole text as a format string, so literal braces are doubled; {0}, {1} and {2}
    // are bold, reset and dim.
    return fmt::format(
        "{0}/exec [tool-name] [json-args]{1}\n"
        "\n"
        "  Forms:\n"
        "    /exec                              List every available tool\n"
        "    /exec <tool>                       Show schema for one tool\n"
        "    /exec <tool> <json>                Run tool with raw JSON params\n"
        "    /exec <tool> --params <json>       Same as above (alias)\n"
        "    /exec --json '{{\"tool\":...,\"params\":...}}'  One-shot full request\n"
        "\n"
        "  {2}Routing is automatic: /exec figures out whether the tool lives on the{1}\n"
        "  {2}vesk server (file_*, schema_migrate, etc.) or the Tovra server{1}\n"
        "  {2}(query_collection, insert_record, list_audit_log, etc.).{1}\n",
        bold, reset, dim);
}

void print_exec_help() { out(exec_help_text()); }

// The "--json" test has to come first, since the flag check further down would turn that form
// away. For "t --params {}" the tool is "t" and the JSON "{}"; "t" alone has no rest and gives
// none.
std::optional<ExecCall> exec_call_text(std::string_view args) {
    auto text = text::trim(args);
    if (text.starts_with("--json ")) return ExecCall{{}, text::trim(text.substr(7)), true};
    auto [word, rest] = tokenize::split_first_word(text);
    if (word.empty() || rest.empty() || tokenize::is_flag_word(word)) return std::nullopt;
    if (rest.size() > 8 && rest.starts_with("--params ")) rest.remove_prefix(9);
    return ExecCall{word, text::trim(rest), false};
}

void cmd_exec_dispatch(const api::VeskClient& client, std::string_view args) {
    auto text = text::trim(args);
    if (text.empty()) {
        out(catalog_text(fetch_tool_catalog(client)));
        return;
    }
    if (text == "-h" || text == "help" || text == "--help") {
        print_exec_help();
        return;
    }
    if (auto call = exec_call_text(text)) {
        if (call->envelope)
            cmd_exec_one_shot_json(client, call->json);
        else
            run_with_params(client, call->tool, call->json);
        return;
    }
    // Empty text and help have already returned, so what is left is either a flag word or a lone
    // tool name whose schema is wanted.
    auto [word, rest] = tokenize::split_first_word(text);
    if (tokenize::is_flag_word(word)) {
        out(fmt::format("{}unknown flag '{}' before tool name{}\nRun `/exec --help` for usage.\n", red,
                        safe(flag_name(word)), reset));
        return;
    }
    auto catalog = fetch_tool_catalog(client);
    const auto* entry = find_tool(catalog, word);
    out(entry ? tool_schema_text(*entry) : unknown_tool_text(word, true));
}

// The prefix is looked for before the trim, so `rest` must begin with "--params " for it to be
// dropped.
void cmd_exec_with_args(const api::VeskClient& client, std::string_view tool, std::string_view rest) {
    if (rest.size() > 8 && rest.starts_with("--params ")) rest.remove_prefix(9);
    run_with_params(client, tool, text::trim(rest));
}

void cmd_exec_one_shot_json(const api::VeskClient& client, std::string_view text) {
    Json envelope;
    try {
        envelope = parse_json(text);
    } catch (const JsonError& e) {
        out(fmt::format("{}--json arg must be valid JSON: {}{}\n", red, e.what(), reset));
        return;
    }
    // find() is only asked of an object; for any other JSON the end iterator stands in, and
    // is_object() is tested again before it is looked at.
    auto tool = envelope.is_object() ? envelope.find("tool") : envelope.end();
    if (!envelope.is_object() || tool == envelope.end() || !tool->is_string()) {
        out(fmt::format("{}--json envelope must have a string `tool` field{}\n"
                        "expected: '{{\"tool\":\"<name>\",\"params\":{{...}}}}'\n",
                        red, reset));
        return;
    }
    // A missing "params" becomes {}, but a present one is passed on whatever its type, null
    // included.
    auto params = envelope.value("params", Json::object());
    run_by_name(client, tool->get<std::string>(), params, false);
}

}  // namespace vesk::cli::exec_ops
