// cli/help.cpp — the help screen's rows, grouped as the user scans them.
#include "cli/help.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/layout.hpp"
#include "colors.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::help {

namespace {

// One line of the screen. Both members are views and own nothing, so they have to point at text
// that outlives the table; the string literals used below last as long as the program. A view of a
// temporary std::string would dangle as soon as the table was built.
struct Row {
    // Shown as written, with its <placeholders> and [optional] parts; it is not parsed here. Forms
    // of up to 22 characters keep the descriptions lined up in one column, longer ones are allowed
    // but push their own description to the right.
    std::string_view form;
    // Printed on the same line as the form, neither wrapped nor shortened to the screen width. A
    // long one is left to the terminal to break, and its continuation is not indented under the
    // column.
    std::string_view description;
};
// A titled group of rows. The order of the rows in the vector is the order on the screen, and so
// is the order of the sections in the table; there is no sorting step.
struct Section {
    std::string_view title;
    // Owned by the section, though the text the rows point to is not. A section with no rows would
    // still print its title, since help_text does not test for that.
    std::vector<Row> rows;
};

// The whole content of the screen as a table. It is text alone: nothing here ties a row to the
// code that carries out the command, so a new, renamed or dropped command needs its row changed by
// hand as well. Repeats are not looked for, and a command may have rows in several sections, as
// /memory has under "Data" for general use and under "Infrastructure" for its customer forms.
const std::vector<Section>& sections() {
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // good and later calls cost nothing. The language makes the first initialisation of a local
    // static safe against two threads arriving together. Being const, the table cannot be altered
    // by a caller. In the initialiser the outer braces make a Section from its title and a list,
    // and the inner ones make the rows.
    static const std::vector<Section> all = {
        {"Chat", {
            {"<message>", "Chat with the agent"},
            {"/retry", "Re-send the last message"},
            {"/edit", "Edit & re-send the last message"},
            {"/undo", "Remove the last user+assistant turn"},
            {"/attach <path>", "Attach file: text files inline, images/PDFs/audio as multimodal"},
            {"/attach list", "Show queued multimodal attachments"},
            {"/attach clear", "Drop queued multimodal attachments"},
        }},
        {"Chats", {
            {"/chat", "List & switch chats"},
            {"/new", "Start a new chat"},
            {"/history [N]", "Show last N messages (alias: /messages)"},
            {"/message <id>", "Deep-dive into a message (tokens, timing, tools)"},
            {"/title <text>", "Set chat title"},
            {"/branch [N]", "Branch chat at message N (default: last)"},
            {"/merge <id> [strategy]", "Merge another chat into current"},
            {"/export", "Export chat as JSON"},
            {"/delete", "Delete current chat"},
        }},
        {"Model", {
            {"/model", "Show or switch model"},
            {"/provider", "Show or switch provider"},
            {"/config", "Show configuration"},
            {"/status", "Show live status"},
        }},
        {"Data", {
            {"/collection", "List, add, or remove RAG collections"},
            {"/memory", "List, get, set, or delete memory"},
        }},
        {"Planning", {
            {"/plan [goal]", "Create a goal (auto, manual, or title-only)"},
            {"/run <goal_id>", "Execute a plan"},
            {"/goals", "List, approve, or reject goals"},
            {"/templates", "Browse and use goal templates"},
            {"/tasks", "Manage scheduled tasks"},
            {"/tools", "List available tools"},
        }},
        {"Infrastructure", {
            {"/deployments", "List, connect, and manage deployments"},
            {"/deploy", "Deploy a new Tovra or agent instance"},
            {"/keys", "Create / list / revoke API keys for a deployment"},
            {"/metrics", "Show CPU / memory / disk / network rollup for a deployment"},
            {"/usage", "Show billing usage rollup for a deployment (full-screen view: session tokens)"},
            {"/backups", "Manage backups: create / list / restore / delete (per deployment)"},
            {"/inactivity", "Show deployment inactivity status (admin)"},
            {"/cluster", "Multi-node: list / scale / autoscaling / apply node config"},
            {"/disks", "List + delete managed disks for a deployment"},
            {"/agents", "List, create, switch, and manage agent profiles"},
            {"/agent --tag <tag>", "Filter the local profile picker to specialists with this tag"},
            {"/agent list", "List server-side agents (deployment view)"},
            {"/agent list --tag <tag>", "Filter server-side agents by specialist tag (REST `?tag=`)"},
            {"/agent tag add <name> <tag>", "Append a specialist tag to a profile (idempotent)"},
            {"/agent tag remove <name> <tag>", "Remove a specialist tag from a profile"},
            {"/agent tag list [<name>]", "Print tags for one agent, or every tagged profile when name omitted"},
            {"/agent usage <id>", "Token/call/cost rollup for a server agent"},
            {"/agent trace <id>", "Recent orchestration traces for a server agent"},
            {"/agent trace tree <chat-id>", "Orchestration tree for a root chat (every sub-agent turn under it)"},
            {"/agent show <id>", "Limits + capabilities + public-config block"},
            {"/agent set-limits <id>", "Set daily token/call/cost caps"},
            {"/agent set-capabilities <id>", "Toggle grounding / attachments"},
            {"/agent pause <id>", "Pause a server agent"},
            {"/agent resume <id>", "Resume a paused server agent"},
            {"/agent rename <id> <name>", "Rename a server agent"},
            {"/agent update <id>", "Edit name/model/provider/system-prompt"},
            {"/agent delete <id>", "Delete an agent (confirm required)"},
            {"/agent publish <id>", "Enable public customer endpoint (--origins ... or --any-origin)"},
            {"/agent unpublish <id>", "Disable the public customer endpoint"},
            {"/agent public-url <id>", "Print the shareable customer-endpoint URLs"},
            {"/agent customer-token <id>", "Mint a short-lived customer JWT (for testing)"},
            {"/deployment-stats", "Deployment rollup: agents + spend + top spenders + infra"},
            {"/sessions list <agent-id>", "List customer sessions (end-user chats) for an agent (full-screen view: /sessions shows agent traces)"},
            {"/sessions messages <a-id> <c-id>", "Show one customer session's messages"},
            {"/schedule list", "List cron schedules"},
            {"/schedule create <name>", "Create a cron schedule (--cron <6-field>, --function <label>, --description, --timezone, --params-json '{\"days\":30}')"},
            {"/schedule update <id>", "Edit cron/function/enabled/params"},
            {"/schedule pause <id>", "Pause a schedule"},
            {"/schedule resume <id>", "Resume a paused schedule"},
            {"/schedule delete <id>", "Delete a schedule (confirm required)"},
            {"/memory customer set <a> <c> <k> <v>", "Set persistent customer memory (per-(agent, customer))"},
            {"/memory customer get <a> <c> <k>", "Get one customer memory"},
            {"/memory customer list <a> <c>", "List a customer's memories"},
            {"/memory customer search <a> <c> <q>", "Keyword-search customer memories"},
            {"/memory customer delete <a> <c> <k>", "Delete one customer memory"},
            {"/call-agent <id> <prompt>", "Invoke a sub-agent for one turn (--max-cost --timeout --new-session)"},
            {"/trigger create <name>", "Bind a collection write to an agent (--collection --event --agent --prompt)"},
            {"/trigger update <id>", "Edit a trigger (--enabled --prompt --agent ...)"},
            {"/trigger delete <id>", "Delete a trigger (confirm required)"},
            {"/trigger list", "List triggers"},
            {"/webhook register <name>", "Register a webhook (--event --url --secret [--agent-id])"},
            {"/webhook update <id>", "Edit a webhook (--enabled --url --secret --event)"},
            {"/webhook test <id>", "Fire a synthetic test event"},
            {"/webhook delete <id>", "Delete a webhook (confirm required)"},
            {"/webhook list", "List webhooks (secrets redacted)"},
            {"/webhook receiver register <name>", "Register an inbound endpoint at /api/webhook/{name} (--function-label, --secret [--signature-header --algorithm --enabled <true|false>])"},
            {"/webhook receiver list", "List inbound webhook receivers (secrets redacted)"},
            {"/webhook receiver delete <id>", "Delete an inbound receiver (confirm required; URL stops accepting deliveries immediately)"},
            {"/eval create <name>", "Create an eval dataset (--cases-file <path.json>)"},
            {"/eval run <eval-id> <agent-id>", "Score an agent against a dataset (--timeout, --lesson-cohort)"},
            {"/eval delete <id>", "Delete an eval dataset (confirm required)"},
            {"/eval list", "List eval datasets"},
            {"/lessons <agent-id>", "List the agent's active lessons (--include-dismissed for history)"},
            {"/lessons dismiss <eval-id> <case-index>", "Retire one lesson by eval+case (idempotent; agent_id taken from session context)"},
            {"/strengths <agent-id>", "List the agent's recorded strengths / validated improvements (--validated-only)"},
        }},
        {"Migration", {
            {"/migrate", "List migration subcommands (scan / analyze / schema / resource / codegen / api / plan / undo / env)"},
            {"/migrate scan <path>", "Inventory a repo for Tovra-migration candidates (--language, --categories, --max-files)"},
            {"/migrate analyze <file>", "Detail per-file migration suggestions (--focus, --scan '<json>')"},
            {"/migrate schema <file>", "Translate a Prisma/SQL/Mongoose/Django/etc. schema to Tovra collections (--create)"},
            {"/migrate resource <type> <label>", "Generate an Tovra resource: function / script / user_function / schedule (--dry-run)"},
            {"/migrate codegen <op>", "Emit Tovra client code for an op in --language typescript|python|rust|go|kotlin"},
            {"/migrate api <url>", "Ingest an HTTP API into Tovra (--openapi, --auth, --ttl, --cron, --env-prefix)"},
            {"/migrate plan <plan-json>", "Execute a migration plan end-to-end"},
            {"/migrate undo <goal-id>", "Roll back a migration_with_plan / ingest_api run by goal_id"},
            {"/migrate env <name> [value]", "Set / list (--list) / delete (--delete <n>) a server-side env var (--params '<json>')"},
        }},
        {"Tool execution", {
            {"/exec", "List every available tool (vesk-local + Tovra server, deduped + sorted)"},
            {"/exec <tool>", "Show a tool's parameter schema as a help block"},
            {"/exec <tool> <json>", "Run a tool with raw JSON params (alias: --params <json>)"},
            {"/exec --json <envelope>", "Run a captured request blob: '{\"tool\":\"<n>\",\"params\":{...}}'"},
        }},
        {"Backend templates", {
            {"/backend", "List backend-template subcommands (list / get / apply / dry-run)"},
            {"/backend list", "List shipped backend templates (--category <c> filter)"},
            {"/backend get <name>", "Show a template's full contents (collections + functions + schedules + variables)"},
            {"/backend apply <name>", "Render + create resources (--prefix <p>, --var k=v repeatable, --vars '{\"k\":\"v\"}', --dry-run)"},
            {"/backend dry-run <name>", "Preview without creating (alias of /backend apply --dry-run)"},
            {"/login", "Login via browser"},
        }},
        {"Diagnostics", {
            {"/audit [filters]", "Show recent admin-mutation audit log (filters: actor=, target_type=, since=)"},
            {"/export-session <a-id> <c-id>", "Export a customer session (--format json|markdown)"},
            {"/stats", "Alias of /deployment-stats — deployment-wide rollup"},
        }},
        {"Chat helpers", {
            {"/new from <chat-id>", "Start a new chat that branches from another chat's history"},
            {"/plan-edit <goal-id>", "Interactively edit a goal's plan before /run executes it"},
            {"/think", "Toggle display of the model's thinking (reasoning) blocks"},
        }},
        {"Settings", {
            {"/set <key> <value>", "Set a config value"},
            {"/permissions", "View/edit tool permissions"},
            {"/permissions reset", "Reset all tool / collection permissions to defaults (confirm required)"},
            {"/debug", "Toggle debug mode (elevates log level Info→Debug, echoes to stderr)"},
            {"/last", "Inspect raw request/response of the most recent turn"},
            {"/expand [t#NN]", "List recent tool calls; with id, dump full result body"},
            {"/log [N] [filter]", "Show recent logs (filter: level, session, keyword)"},
            {"/clear", "Clear the terminal screen"},
            {"/compact", "Compact this chat: fold older messages into a summary, free context"},
            {"/help", "Show this help"},
            {"/quit", "Exit"},
        }},
    };
    return all;
}

constexpr std::string_view NOTES[] = {
    "Esc / q / Ctrl+C cancel in-flight requests \u00b7 Ctrl+D exits",
    "Streaming has a 5-min idle timeout; heartbeats and retry countdowns appear in the spinner.",
    "On a transient error you'll be offered an inline retry prompt.",
};

}  // namespace

// Builds the screen as one string: a labelled rule, the sections with their rows, the notes, and a
// closing rule. Nothing is printed and the terminal is not asked for its size, so the caller
// decides both where the text goes and which width it is drawn for.
std::string help_text(size_t width) {
    // Zero stands for an unknown width and becomes 80; anything wider is cut to 80 and narrower
    // values are kept. So 0 and 200 both give 80, and 60 stays 60. The zero test has to come
    // first, as the minimum alone would keep 0 and ask for rules of no width.
    width = std::min<size_t>(width == 0 ? 80 : width, 80);
    // The width is used for this rule and the closing one. The rows between them are not fitted to
    // it, so on a narrow terminal the long ones reach past the end of the rules.
    std::string out = render::separator_labeled_text("Commands", width);
    for (const auto& s : sections()) {
        // Each row ends its own line, so the line feed in front of the title leaves an empty line
        // between one section and the next. The bold code follows the colour, and the single reset
        // after the title ends both.
        out += fmt::format("\n{}\x1b[1m{}\x1b[0m\n", colors::purple(), s.title);
        // The padding applies to the form alone because the colour codes stand outside the {:<22}
        // field; inside it they would count as characters and spoil the column. "/retry" has 6
        // characters and gets 16 spaces, while "/webhook receiver delete <id>" has 29, is not cut,
        // and pushes its description 7 columns to the right. Forms and descriptions are passed as
        // arguments, never as the format string, so the braces in rows such as the JSON examples
        // are printed as they are.
        for (const auto& r : s.rows)
            out += fmt::format("  {}{:<22}\x1b[0m \x1b[2m{}\x1b[0m\n", colors::amber(), r.form, r.description);
    }
    // Leaves an empty line between the last section and the notes, which carry no title of their
    // own to set them apart.
    out += '\n';
    // Indented by two like the command rows but dim throughout, with no form column.
    for (auto n : NOTES) out += fmt::format("  \x1b[2m{}\x1b[0m\n", n);
    // Uses the same limited width as the opening rule, so the two match. No line feed is added
    // behind it here.
    out += render::separator_text(width);
    return out;
}

// The width is asked for at each call, so a terminal resized since the last time gets rules of the
// right length.
void print_help() { render::print(help_text(layout::term_width()), true); }

}  // namespace vesk::cli::help
