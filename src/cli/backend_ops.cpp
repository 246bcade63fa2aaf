/*
 * Runs the /backend subcommands against the server's template tool. cmd_backend picks the
 * subcommand and passes the remaining text on unparsed; each handler splits it with
 * parse_backend_args, builds a JSON request and hands it to `call` together with a function that
 * renders the answer. Mistakes in the arguments are printed before any request is sent. Building
 * requests and rendering answers are kept apart from sending, so those functions need no client.
 */
#include "cli/backend_ops.hpp"

#include <fmt/format.h>

#include "api/client.hpp"
#include "cli/colored.hpp"
#include "cli/exec_ops.hpp"
#include "cli/tokenize.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::backend_ops {

using namespace colored;

namespace {

// All subcommands go to this one tool; the "op" member of the request tells them apart.
constexpr std::string_view TOOL = "app_template";

void out(std::string_view text) { render::print(text, true); }
std::string safe(std::string_view s) { return render::strip_controls(s); }

// A missing member and one of another type both give an empty string, so callers only have to test
// for empty.
std::string str_member(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts. The string "true", a number, a missing member or an answer that is not
// an object is false.
bool is_true(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return false;
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Calls the tool and prints the answer with `show`, or "{label} failed:" for
// a request that failed and for an answer whose "success" is false (never
// "applied" for a template the server refused).
template <class Show>
void call(const api::VeskClient& client, const Json& params, std::string_view label, Show show) {
    Json answer;
    try {
        answer = client.execute_tovra_tool(TOOL, params);
    } catch (const std::exception& e) {
        out(fmt::format("{}{} failed:{} {}\n", red, label, reset, safe(e.what())));
        return;
    }
    // A request can succeed while the tool refuses, so the answer itself is checked before `show`
    // sees it. The render functions therefore never have to deal with a refusal.
    if (auto why = exec_ops::tool_failure(answer)) {
        out(fmt::format("{}{} failed:{} {}\n", red, label, reset, safe(*why)));
        return;
    }
    out(show(answer));
}

}  // namespace

std::expected<BackendArgs, std::string> parse_backend_args(std::string_view text) {
    auto words = tokenize::tokenize_checked(text);
    if (!words) return std::unexpected(std::string(tokenize::UNBALANCED_QUOTES));
    BackendArgs args{tokenize::parse_flag_words(*words, {"--var"}), {}};
    for (const auto& [word, binding] : args.taken) {
        // Splits at the first '=' only, so "url=a=b" binds "url" to "a=b". Without any '=' the
        // whole word becomes the key and its value is empty.
        auto eq = binding.find('=');
        args.vars.emplace_back(binding.substr(0, eq), eq == std::string::npos ? "" : binding.substr(eq + 1));
    }
    return args;
}

std::expected<Json, std::string> build_apply_params(const BackendArgs& args, bool force_preview) {
    if (args.positionals.empty()) return std::unexpected("usage: /backend apply <name> [flags]");
    Json params{{"op", "apply"}, {"name", args.positionals.front()}};
    Json vars = Json::object();
    // The JSON object forms the base of the variables. Text that does not parse and valid JSON
    // that is not an object, such as an array, get separate messages.
    if (auto text = args.flag("--vars")) {
        Json parsed;
        try {
            parsed = parse_json(*text);
        } catch (const JsonError& e) {
            return std::unexpected(fmt::format("--vars must be valid JSON object: {}", e.what()));
        }
        if (!parsed.is_object()) return std::unexpected("--vars must be a JSON object");
        vars = std::move(parsed);
    }
    // Later sources overwrite earlier ones: --vars, then each --var, then --prefix. With "prefix"
    // set to a, b and c in that order, c is sent. Values from --var are always strings; only
    // --vars can carry numbers or nested data.
    for (const auto& [key, value] : args.vars) vars[key] = value;
    if (auto prefix = args.flag("--prefix")) vars["prefix"] = *prefix;
    if (!vars.empty()) params["variables"] = std::move(vars);
    // The member is left out of a real run instead of being sent as false. force_preview lets the
    // dry-run subcommand share this path without its flag.
    if (force_preview || args.has_switch("--dry-run")) params["dry_run"] = true;
    return params;
}

// Numbered placeholders let the three style codes repeat throughout the text. The JSON example
// doubles its braces so that they print as single ones.
std::string backend_help_text() {
    return fmt::format(
        "{0}/backend <subcommand> [args]{1}\n"
        "\n"
        "  {0}list{1}    [--category <c>]                  List shipped backend templates\n"
        "  {0}get{1}     <name>                            Show full template contents\n"
        "  {0}apply{1}   <name> [--prefix p] [--var k=v]   Create the resources (--dry-run to preview)\n"
        "  {0}dry-run{1} <name> [--prefix p] [--var k=v]   Preview without creating (alias of apply --dry-run)\n"
        "\n"
        "  {2}Variables: pass `--var key=value` (repeatable) for one-off bindings, or{1}\n"
        "  {2}`--vars '{{\"key\":\"value\"}}'` for a full JSON object. `--prefix <p>` is sugar{1}\n"
        "  {2}for the common `prefix` variable.{1}\n",
        bold, reset, dim);
}

void print_backend_help() { out(backend_help_text()); }

std::string list_response_text(const Json& answer) {
    // Stays null for a missing, wrongly typed or empty list, so all three end in the same message.
    // Otherwise it points into `answer` and copies nothing.
    const Json* templates = nullptr;
    if (answer.is_object())
        if (auto it = answer.find("templates"); it != answer.end() && it->is_array() && !it->empty()) templates = &*it;
    if (!templates) return fmt::format("{}No templates returned.{}\n", dim, reset);
    std::string text =
        fmt::format("{}Backend templates:{} {}({} total){}\n\n", bold, reset, dim, templates->size(), reset);
    for (const auto& t : *templates) {
        // An entry without a usable name is still listed, as "?", so the rows agree with the total
        // above them.
        std::string name = "?", category, description;
        if (t.is_object()) {
            if (auto n = t.find("name"); n != t.end() && n->is_string()) name = n->get<std::string>();
            category = str_member(t, "category");
            description = str_member(t, "description");
        }
        std::string tag = category.empty() ? "" : fmt::format(" {}[{}]{}", dim, safe(category), reset);
        text += fmt::format("  {}{}{}{}\n", bold, safe(name), reset, tag);
        if (!description.empty()) text += fmt::format("    {}{}{}\n", dim, safe(description), reset);
    }
    text += fmt::format("\n  {}Use `/backend get <name>` to preview a template.{}\n", dim, reset);
    return text;
}

std::string apply_response_text(const Json& answer) {
    // Conflicts are tested before dry_run, so an answer with both flags is shown as a conflict and
    // not under the green heading.
    if (is_true(answer, "has_conflicts"))
        return fmt::format("{}Conflicts detected \u2014 apply did NOT run.{}\n{}\n  {}Pick a different --prefix and "
                           "re-run, or use --dry-run to inspect.{}\n",
                           red, reset, exec_ops::pretty_json(answer), dim, reset);
    auto head = is_true(answer, "dry_run") ? "dry-run preview:" : "applied";
    return fmt::format("{}{}{}\n{}\n", green, head, reset, exec_ops::pretty_json(answer));
}

void cmd_backend_list(const api::VeskClient& client, std::string_view rest) {
    auto args = parse_backend_args(rest);
    if (!args) return line(red, args.error());
    Json params{{"op", "list"}};
    if (auto category = args->flag("--category")) params["category"] = *category;
    call(client, params, "list", list_response_text);
}

void cmd_backend_get(const api::VeskClient& client, std::string_view rest) {
    auto args = parse_backend_args(rest);
    if (!args) return line(red, args.error());
    if (args->positionals.empty()) {
        line(red, "usage: /backend get <name>");
        return;
    }
    call(client, Json{{"op", "get"}, {"name", args->positionals.front()}}, "get",
         [](const Json& answer) { return exec_ops::pretty_json(answer) + "\n"; });
}

void cmd_backend_apply(const api::VeskClient& client, std::string_view rest, bool force_preview) {
    auto args = parse_backend_args(rest);
    if (!args) return line(red, args.error());
    auto params = build_apply_params(*args, force_preview);
    if (!params) {
        line(red, params.error());
        return;
    }
    call(client, *params, "apply", apply_response_text);
}

void cmd_backend(const api::VeskClient& client, std::string_view args) {
    auto text = text::trim(args);
    if (text.empty() || text == "-h" || text == "--help") {
        print_backend_help();
        return;
    }
    auto [word, rest] = tokenize::split_first_word(text);
    if (word == "list") {
        cmd_backend_list(client, rest);
    } else if (word == "get") {
        cmd_backend_get(client, rest);
    } else if (word == "apply") {
        cmd_backend_apply(client, rest, false);
    } else if (word == "dry-run" || word == "dryrun" || word == "preview") {
        // The three spellings always preview, whether or not --dry-run is given as well.
        cmd_backend_apply(client, rest, true);
    } else {
        out(fmt::format("{}unknown backend subcommand: '{}'{}\nRun `/backend` for the full list.\n", red, safe(word),
                        reset));
    }
}

}  // namespace vesk::cli::backend_ops
