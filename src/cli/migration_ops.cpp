/*
 * Turns the text after /migrate into one tool call, or into help or an error line when no call can
 * be made. cmd_migrate drives it: the first word picks a row of SUBCOMMANDS, parse_migrate_args
 * splits the rest, and the row's builder makes the parameter object unless --params supplied it
 * whole. Builders only read the arguments and return an object or a message, so a refused command
 * sends nothing. The command table, the help table and the overview rows are separate lists tied
 * together by the sub-command word, so a new sub-command needs an entry in all three.
 */
#include "cli/migration_ops.hpp"

#include <array>

#include <fmt/format.h>

#include "cli/colored.hpp"
#include "cli/exec_ops.hpp"
#include "cli/tokenize.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::migration_ops {

using namespace colored;

namespace {

void out(std::string_view text) { render::print(text, true); }

// Lets a builder write "return fail(...)": the unexpected converts to the error side of Built,
// where a bare string could be taken for a JSON value.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The flag's value read as JSON into `params[key]`; the reader's message under
// `label` when it is not JSON.
std::optional<std::string> json_flag(const MigrateArgs& a, std::string_view flag, std::string_view key, Json& params) {
    // The result is the error, not the value: none means either that the flag is absent or that
    // its JSON was stored. Callers therefore stop only when something comes back.
    auto value = a.flag(flag);
    if (!value) return std::nullopt;
    try {
        // The right side of an assignment is evaluated first, so when parsing throws, no half-made
        // entry for the key is left in params.
        params[std::string(key)] = parse_json(*value);
    } catch (const JsonError& e) {
        return fmt::format("{} must be valid JSON: {}", flag, e.what());
    }
    return std::nullopt;
}

// An absent flag leaves the key out of the object altogether, rather than sending null or an empty
// text. The number and list helpers below do the same.
void string_flag(const MigrateArgs& a, std::string_view flag, std::string_view key, Json& params) {
    if (auto v = a.flag(flag)) params[std::string(key)] = *v;
}

// A value that flag_u64 cannot read counts as absent: "--ttl 60" sends the number 60, while "--ttl
// 1h" sends no ttl_seconds and gives no message.
void number_flag(const MigrateArgs& a, std::string_view flag, std::string_view key, Json& params) {
    if (auto v = a.flag_u64(flag)) params[std::string(key)] = *v;
}

// Sends a JSON array of strings: "crud,search" becomes ["crud","search"]. A value of commas only
// is still a present flag and sends an empty array.
void list_flag(const MigrateArgs& a, std::string_view flag, std::string_view key, Json& params) {
    if (auto v = a.flag_csv(flag)) params[std::string(key)] = *v;
}

// Null when fewer words were given. The pointer reaches into the arguments' own vector, so it is
// good only while they live unchanged; the builders copy the text into their JSON before
// returning.
const std::string* positional(const MigrateArgs& a, size_t i) {
    return i < a.positionals.size() ? &a.positionals[i] : nullptr;
}

// --- Help texts ------------------------------------------------------------------

struct Section {
    // The views here and in Help point at string literals, which last for the whole run; text
    // built at run time would dangle.
    std::string_view title;
    std::vector<std::string_view> lines;
};
struct Help {
    std::string_view word;
    std::string_view header;
    std::vector<std::string_view> description;
    std::vector<Section> sections;
};

// Built on the first call and kept. Indentation and column gaps are part of the strings, since
// migrate_help_text adds only line ends, blank lines and bold codes around them. The lines reach
// fmt as arguments, not as format strings, so braces such as {{env.PFX_HEADER}} print as written
// and must not be doubled.
const std::vector<Help>& helps() {
    static const std::vector<Help> table = {
        {"api", "/migrate api <url> [flags]",
         {"  Ingest an HTTP API into Tovra (creates an SWR function and optional cron)."},
         {{"Positional:", {"    <url>                 API endpoint to probe (or base URL if --openapi is set)"}},
          {"Flags:",
           {"    --openapi <json>      OpenAPI / Swagger spec \u2014 discovers GET endpoints automatically",
            R"(    --auth <json>         Auth headers: '{"Authorization":"Bearer ..."}')",
            "    --collection <name>   Override the auto-detected collection",
            "    --ttl <seconds>       Cache TTL (default: 3600)",
            "    --cron <expr>         Cron expression for periodic sync (omit for one-time)",
            "    --env-prefix <PFX>    Generate scripts that use {{env.PFX_HEADER}} refs",
            "    --params <json>       full schema override"}}}},
        {"resource", "/migrate resource <type> <label> [flags]",
         {"  Generate an Tovra resource (stored function / script / schedule)."},
         {{"Positional:",
           {"    <type>                function / script / user_function / schedule",
            "    <label>               Unique label for the resource"}},
          {"Flags:",
           {"    --name <human-name>", "    --description <text>", "    --dry-run             Preview without creating",
            "    --params <json>       full schema override (for `functions` / `parameters` / `tags`)"}}}},
        {"schema", "/migrate schema <file> [flags]",
         {"  Translate a schema file (Prisma/SQL/Mongoose/Django/etc.) to Tovra collections."},
         {{"Flags:",
           {"    --format <auto|prisma|sql|mongoose|django|sqlalchemy|typeorm|gorm|jpa>  default: auto",
            "    --collection <name>   Override target collection (single-model files only)",
            "    --create              Actually create the collections on Tovra (default: preview)",
            "    --params <json>       full schema override"}}}},
        {"scan", "/migrate scan <path> [flags]",
         {"  Inventory a repository for Tovra-migration candidates."},
         {{"Positional:", {"    <path>                Root directory to scan"}},
          {"Flags:",
           {"    --language <auto|typescript|python|rust|go|kotlin|java>  default: auto",
            "    --categories <a,b,c>  crud,search,caching,scheduling,webhooks,realtime,aggregation,llm",
            "    --max-files <N>       default: 500",
            "    --exclude <a,b>       extra dir/file names to skip (comma-separated)",
            "    --params <json>       full schema override"}}}},
        {"analyze", "/migrate analyze <path> [flags]",
         {"  Detail per-file migration suggestions for one file or a scan-result subset."},
         {{"Positional:", {"    <path>                Path to a specific file to analyze (omit if using --scan)"}},
          {"Flags:",
           {"    --focus <c>           Narrow to one category: crud / search / caching / scheduling /",
            "                          webhooks / realtime / aggregation / llm",
            "    --scan <json>         Pass a `repo_scan` result's matches array (JSON) to analyze",
            "    --params <json>       full schema override"}}}},
        {"env", "/migrate env <name> [value]",
         {"  Set / list / delete a server-side env var. The values are stored on",
          "  Tovra (encrypted at rest) and referenced from generated migration scripts",
          "  via {env.NAME} placeholders."},
         {{"Forms:",
           {"    /migrate env <NAME> <VALUE>      Set value (use only for non-secrets)",
            "    /migrate env <NAME>              Set value securely (prompts on next interaction)",
            "    /migrate env --list              List names of every set var (values redacted)",
            "    /migrate env --delete <NAME>     Delete a var",
            "    /migrate env --params <json>     Full schema override"}}}},
        {"plan", "/migrate plan <plan-json>",
         {"  Execute a migration plan end-to-end. The plan JSON is the output of",
          "  `repo_analyze` / `schema_migrate` / a hand-authored sequence of steps."},
         {{"Positional:", {"    <plan-json>           Full plan JSON (single arg \u2014 quote it)"}},
          {"Flags:", {"    --params <json>       full schema override (use this for non-trivial plans)"}}}},
        {"codegen", "/migrate codegen <operation> [flags]",
         {"  Emit Tovra client code in a target language for a specific operation."},
         {{"Positional:",
           {"    <operation>           insert / find / find_by_id / update / delete / batch_* /",
            "                          search / text_search / hybrid_search / kv_get / kv_set /",
            "                          subscribe / call_function / create_collection / transaction"}},
          {"Flags:",
           {"    --language <typescript|python|rust|go|kotlin>  default: typescript", "    --collection <name>",
            R"(    --fields <json>       Field map: '{"name":"string","age":"number"}')",
            R"(    --filter <json>       Filter condition: '{"field":"status","operator":"Eq","value":"active"}')",
            "    --params <json>       full schema override"}}}},
        {"undo", "/migrate undo <goal-id>",
         {"  Roll back a previously-run migration plan. The goal_id comes from",
          "  `migrate_with_plan` or `ingest_api` output. Resources are deleted in", "  reverse-creation order."},
         {{"Flags:", {"    --params <json>       full schema override"}}}},
    };
    return table;
}

// Each row holds the typed word, the server's tool name and the builder for that tool's
// parameters. The row order has no effect, as lookup is by word. The size is spelled out: a tenth
// row does not compile until it is raised, and raising it alone would leave an empty row.
constexpr std::array<SubCommand, 9> SUBCOMMANDS = {{
    {"api", "ingest_api", build_api_params},
    {"resource", "generate_tovra_resource", build_resource_params},
    {"schema", "schema_migrate", build_schema_params},
    {"scan", "repo_scan", build_scan_params},
    {"analyze", "repo_analyze", build_analyze_params},
    {"env", "set_env_var", build_env_params},
    {"plan", "migrate_with_plan", build_plan_params},
    {"codegen", "generate_client_code", build_codegen_params},
    {"undo", "undo_migration", build_undo_params},
}};

}  // namespace

// --- Arguments -------------------------------------------------------------------

std::optional<std::vector<std::string>> MigrateArgs::flag_csv(std::string_view word) const {
    auto value = flag(word);
    if (!value) return std::nullopt;
    return text::split_comma_list(*value);
}

std::optional<uint64_t> MigrateArgs::flag_u64(std::string_view word) const {
    auto value = flag(word);
    if (!value) return std::nullopt;
    // None can mean a missing flag or an unreadable number; callers here treat the two alike.
    return text::parse_unsigned(*value);
}

std::expected<MigrateArgs, std::string> parse_migrate_args(std::string_view text) {
    auto checked = tokenize::tokenize_checked(text);
    if (!checked) return std::unexpected(std::string(tokenize::UNBALANCED_QUOTES));
    // Naming --params here makes it take the following word even when that word looks like a flag.
    auto words = tokenize::parse_flag_words(*checked, {"--params"});
    // Has to be read before the next line moves words away. There, the first initializer fills the
    // FlagArgs base and the second the params member.
    auto params = words.last_taken("--params");
    return MigrateArgs{std::move(words), std::move(params)};
}

// The pointer goes into a constant table, so it stays good for the whole run; null means an
// unknown word.
const SubCommand* find_subcommand(std::string_view word) {
    for (const auto& s : SUBCOMMANDS)
        if (s.word == word) return &s;
    return nullptr;
}

// --- Builders --------------------------------------------------------------------

Built build_api_params(const MigrateArgs& a) {
    const auto* url = positional(a, 0);
    if (!url) return fail("usage: /migrate api <url> [flags]");
    Json p{{"url", *url}};
    // The object starts with the required url and grows with each flag present. The two JSON flags
    // are the only ones that can refuse the command, and the first bad one ends the build with its
    // message.
    if (auto e = json_flag(a, "--openapi", "openapi_spec", p)) return fail(*e);
    if (auto e = json_flag(a, "--auth", "auth_headers", p)) return fail(*e);
    string_flag(a, "--collection", "collection", p);
    number_flag(a, "--ttl", "ttl_seconds", p);
    string_flag(a, "--cron", "cron_expression", p);
    string_flag(a, "--env-prefix", "env_var_prefix", p);
    return p;
}

Built build_resource_params(const MigrateArgs& a) {
    // No words at all gets the longer usage with the list of types; a type without a label gets
    // the short one. The type itself is not checked here but sent as typed.
    if (a.positionals.empty())
        return fail("usage: /migrate resource <type> <label> [flags]\n  type: function | script | user_function | schedule");
    if (a.positionals.size() < 2) return fail("usage: /migrate resource <type> <label> [flags]");
    Json p{{"resource_type", a.positionals[0]}, {"label", a.positionals[1]}};
    string_flag(a, "--name", "name", p);
    string_flag(a, "--description", "description", p);
    // A switch is sent only as true. Without it the key is missing, not false, and the same goes
    // for "create" in the schema builder.
    if (a.has_switch("--dry-run")) p["dry_run"] = true;
    return p;
}

Built build_schema_params(const MigrateArgs& a) {
    const auto* file = positional(a, 0);
    if (!file) return fail("usage: /migrate schema <file> [flags]");
    Json p{{"file", *file}};
    string_flag(a, "--format", "format", p);
    string_flag(a, "--collection", "collection", p);
    if (a.has_switch("--create")) p["create"] = true;
    return p;
}

// For example "src --max-files 50 --exclude dist,tmp" becomes
// {"path":"src","max_files":50,"exclude_patterns":["dist","tmp"]}.
Built build_scan_params(const MigrateArgs& a) {
    const auto* path = positional(a, 0);
    if (!path) return fail("usage: /migrate scan <path> [flags]");
    Json p{{"path", *path}};
    string_flag(a, "--language", "language", p);
    number_flag(a, "--max-files", "max_files", p);
    list_flag(a, "--categories", "categories", p);
    list_flag(a, "--exclude", "exclude_patterns", p);
    return p;
}

Built build_analyze_params(const MigrateArgs& a) {
    // No word is required up front, so this starts as an explicit empty object; a default Json
    // would be null.
    Json p = Json::object();
    if (const auto* file = positional(a, 0)) p["file"] = *file;
    string_flag(a, "--focus", "focus", p);
    if (auto e = json_flag(a, "--scan", "scan_matches", p)) return fail(*e);
    // The check comes after the flags because the file, --focus or --scan alone is enough to make
    // a request. Broken JSON in --scan has already returned its own message by now.
    if (p.empty()) return fail("usage: /migrate analyze <path> [--focus C] [--scan '<json>']");
    return p;
}

Built build_env_params(const MigrateArgs& a) {
    // The forms are tried in a fixed order: --list wins over --delete, and both win over setting a
    // variable, with any other words ignored.
    if (a.has_switch("--list")) return Json{{"list", true}};
    if (auto name = a.flag("--delete")) return Json{{"delete", *name}};
    const auto* name = positional(a, 0);
    if (!name) return fail("usage: /migrate env <name> [value]  (or --list / --delete <name>)");
    Json p{{"name", *name}};
    // Without a second word the "value" key is left out, so the tool sees a name only. Just one
    // word is taken, so a value with blanks must be quoted.
    if (const auto* value = positional(a, 1)) p["value"] = *value;
    return p;
}

Built build_plan_params(const MigrateArgs& a) {
    if (a.positionals.empty()) return fail("usage: /migrate plan '<plan-json>'  (or use --params '<json>')");
    try {
        // A plan typed without quotes arrives as several words, which are joined again with one
        // blank each: "[1," and "2]" become "[1, 2]" and parse. Quoting the plan keeps its own
        // spacing and inner quotes. Any kind of JSON is accepted here, not just an object.
        return Json{{"plan", parse_json(fmt::format("{}", fmt::join(a.positionals, " ")))}};
    } catch (const JsonError& e) {
        return fail(fmt::format("plan must be valid JSON: {}", e.what()));
    }
}

Built build_codegen_params(const MigrateArgs& a) {
    const auto* op = positional(a, 0);
    if (!op) return fail("usage: /migrate codegen <operation> [flags]");
    // Unlike the other optional flags, the language is always sent, with its default filled in
    // here rather than left to the tool.
    Json p{{"operation", *op}, {"language", a.flag("--language").value_or("typescript")}};
    string_flag(a, "--collection", "collection", p);
    if (auto e = json_flag(a, "--fields", "fields", p)) return fail(*e);
    if (auto e = json_flag(a, "--filter", "filter", p)) return fail(*e);
    return p;
}

Built build_undo_params(const MigrateArgs& a) {
    const auto* goal = positional(a, 0);
    if (!goal) return fail("usage: /migrate undo <goal-id>");
    // The id stays text even when it is all digits: 12 is sent as "12".
    return Json{{"goal_id", *goal}};
}

// --- Texts -----------------------------------------------------------------------

std::string migrate_overview_text() {
    // The gap after each word is part of the second string, so that bold codes around the word
    // cannot upset the columns. Word and gap add up to nine characters: "scan" has five blanks,
    // "resource" one. A new row has to keep that sum.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> rows = {{
        {"scan", "     <path>           Inventory a repo for Tovra-migration candidates"},
        {"analyze", "  <path>|--scan    Detail per-file migration suggestions"},
        {"schema", "   <file>           Translate Prisma/SQL/Mongoose/Django schemas to Tovra"},
        {"resource", " <type> <label>   Generate an Tovra resource (function/script/schedule)"},
        {"codegen", "  <op>             Emit Tovra client code (typescript/python/rust/go/kotlin)"},
        {"api", "      <url>|--openapi  Ingest an HTTP API into Tovra (SWR + cron schedule)"},
        {"plan", "     <plan-json>      Execute a migration plan end-to-end"},
        {"undo", "     <goal-id>        Roll back a previously-run migration plan"},
        {"env", "      <name> [value]   Set / list / delete a server env var"},
    }};
    std::string text = fmt::format("{}/migrate <subcommand> [args]{}\n\n", bold, reset);
    for (auto [word, rest] : rows) text += fmt::format("  {}{}{}{}\n", bold, word, reset, rest);
    text += fmt::format("\n  {}Each subcommand accepts `--help` for its full schema, and `--params <json>`{}\n", dim, reset);
    text += fmt::format("  {}for raw schema control. Example: `/migrate scan /path/to/repo --language rust`{}\n", dim,
                        reset);
    return text;
}

void print_migrate_overview() { out(migrate_overview_text()); }

// Words are matched exactly and the first match returns. Each section opens with a blank line and
// a bold title, followed by its lines as they stand in the table.
std::string migrate_help_text(std::string_view word) {
    for (const auto& h : helps()) {
        if (h.word != word) continue;
        std::string text = fmt::format("{}{}{}\n", bold, h.header, reset);
        for (auto line : h.description) text += fmt::format("{}\n", line);
        for (const auto& s : h.sections) {
            text += fmt::format("\n  {}{}{}\n", bold, s.title, reset);
            for (auto line : s.lines) text += fmt::format("{}\n", line);
        }
        return text;
    }
    return {};
}

// --- Running ---------------------------------------------------------------------

void execute_and_print(const api::VeskClient& client, std::string_view tool, const Json& params) {
    using exec_ops::ToolSource;
    // The outcome goes straight to the formatter, success or failure alike, so nothing here
    // branches on it.
    out(exec_ops::tool_outcome_text(tool, exec_ops::run_tool(client, tool, params, ToolSource::Local)));
}

void execute_with_raw_json(const api::VeskClient& client, std::string_view tool, std::string_view text) {
    // Declared outside the try block so that the tool runs after it: a JsonError raised during the
    // run is then not reported as bad --params.
    Json params;
    try {
        params = parse_json(text);
    } catch (const JsonError& e) {
        out(fmt::format("{}--params must be valid JSON: {}{}\n", red, e.what(), reset));
        return;
    }
    execute_and_print(client, tool, params);
}

void cmd_migrate(const api::VeskClient& client, std::string_view args) {
    auto text = text::trim(args);
    // Words and rest are cut from the trimmed text, so leading blanks cannot produce an empty
    // first word; empty text is caught by the test below and shows the overview.
    auto [word, rest] = tokenize::split_first_word(text);
    if (text.empty() || word == "help" || word == "-h" || word == "--help") {
        print_migrate_overview();
        return;
    }
    const auto* sub = find_subcommand(word);
    if (!sub) {
        // The word is echoed as typed by the user, so control characters are stripped before it
        // reaches the terminal.
        out(fmt::format("{}unknown migrate subcommand: '{}'{}\nRun `/migrate` (no args) for the full list.\n", red,
                        render::strip_controls(word), reset));
        return;
    }
    rest = text::trim(rest);
    // Help is recognised only when it is all that follows the sub-command, and before any parsing,
    // so the required words are not asked for. In "scan src --help" the flag goes through the
    // normal parsing instead.
    if (rest == "--help" || rest == "-h") {
        out(migrate_help_text(sub->word));
        return;
    }
    auto parsed = parse_migrate_args(rest);
    if (!parsed) {
        line(red, parsed.error());
        return;
    }
    // Comes before the builder, so hand-written parameters need none of its required words: scan
    // --params '{"path":"src"}' runs without a path word. Other words and flags on the line are
    // then ignored, not merged in.
    if (parsed->params) {
        execute_with_raw_json(client, sub->tool, *parsed->params);
        return;
    }
    // From here the builder decides: an error is printed in red and ends the command, and only a
    // finished object goes on to the tool.
    auto built = sub->build(*parsed);
    if (!built) {
        line(red, built.error());
        return;
    }
    execute_and_print(client, sub->tool, *built);
}

}  // namespace vesk::cli::migration_ops
