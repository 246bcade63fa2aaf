/*
 * Builds the help from one constexpr table of headings, commands and notes, whose order in the
 * source is the order on screen. The table is exposed as it stands for callers that want the rows,
 * and a single pass over it produces the styled lines for a given width. That pass only picks a
 * layout, pads with spaces and sets each line's hang; it does not break long text, so a line may
 * be wider than the width asked for. The layout depends on the width, so the lines have to be
 * built again when the width changes.
 */
#include "cli/tui/help.hpp"

#include <algorithm>
#include <string>

#include "text.hpp"

namespace vesk::cli::tui::help {

namespace {

using K = Row::Kind;

// The three builders fill the fields by position, so they must follow the member order of Row. A
// heading leaves the form empty, and the layout never reads it for this kind.
constexpr Row heading(std::string_view text) { return {K::Heading, {}, text}; }
// An empty form is allowed: the row then gives a remark in the description column with no command
// line above it.
constexpr Row entry(std::string_view form, std::string_view text) { return {K::Entry, form, text}; }
constexpr Row note(std::string_view text) { return {K::Note, {}, text}; }

// The array's size is deduced, so a row can be added without changing a count. A heading owns the
// entries below it by position alone. Nothing here is derived from the command grammar, so a
// command that changes there needs its row changed by hand. The views point at string literals and
// stay valid for the whole run.
constexpr Row ROWS[] = {
    heading("Chat"),
    entry("<text> + Enter", "send a message to the agent"),
    entry("Shift/Alt + Enter", "insert a newline"),
    entry("Esc / Ctrl-C", "cancel a streaming reply; Ctrl-C on an empty line quits"),
    entry("/retry", "re-send the last message"),
    entry("/undo", "remove the last turn from the current chat"),

    heading("Session"),
    entry("/new", "start a fresh chat"),
    entry("/chats", "chats · select to switch / rename / export / merge / delete"),
    entry("/chat <id>", "switch to a chat by id"),
    entry("/chat rename|delete <id>", "rename or delete a chat"),
    entry("/branch [idx]", "branch the current chat into a new one (at message idx)"),
    entry("/merge <id> [strategy]", "merge a chat into the current one (Chronological, Summarized, LatestOnly, Interleaved)"),
    entry("/clear", "clear the screen"),
    entry("/compact", "compact the conversation"),

    heading("Model, agent & deployment"),
    entry("/model [name]", "set the model, or pick from a list"),
    entry("/provider [name]", "set the provider, or pick from a list"),
    entry("/agents", "agents · switch / edit / limits / capabilities / publish / delete"),
    entry("/agents new", "create an agent (wizard)"),
    entry("/deployments", "deployments · connect / usage / scale / autoscale / upgrade / restart / delete"),
    entry("/deploy", "provision a new deployment (wizard)"),
    entry("/think", "toggle the reasoning display"),
    entry("/debug", "toggle debug mode"),

    heading("Manage & inspect"),
    entry("/status", "connection, provider, model, chat"),
    entry("/usage", "this session's tokens and turns (line mode: a deployment's billing)"),
    entry("/memory [get|set <key> [value]]", "stored memory · select to edit / delete"),
    entry("/tools", "available tools"),
    entry("/goals [new|create <title>|steps|plan <id> <f>|run <id>]", "goals · approve / run / reject / update / delete"),
    entry("/run <goal_id>", "execute a goal's plan step by step"),
    entry("/tasks [new]", "scheduled tasks · new to create · select to pause / resume / delete"),
    entry("/schedules [new]", "schedules · new to create · select to pause / resume / delete"),
    entry("/triggers [new]", "triggers · new to create · select to pause / resume / delete"),
    entry("/webhooks [new]", "webhooks · new to register · select to test / pause / resume / delete"),
    entry("/receivers [new]", "inbound webhook receivers · select to delete"),
    entry("/outbound [new]", "global outbound webhooks · select to delete"),
    entry("/audit", "audit log"),
    entry("/nodeconfigs [create <f>|apply <id> <dep> <ip>]", "cluster node configs · select to view / apply / delete"),
    entry("/evals [create <name> <cases.json>|run <id>|runs]", "evals · select to run / runs / delete"),
    entry("/config [set <key> <val>]", "editable settings (toggle yes/no, edit numbers and text)"),
    entry("/sessions [agent_id]", "agent traces (line mode: /sessions list <agent_id>, customer sessions)"),
    entry("/lessons [agent_id|dismiss <eval_id> <case_index>]", "an agent's lessons, or retire one"),
    entry("/customers [agent_id|transcript <ag> <cust>|memory-list/-set/-delete <ag> <cust> …]",
          "customer sessions, transcripts and memory"),
    entry("/orchestrations [chat]", "orchestration tree"),
    entry("/backends", "templates · select to apply"),
    entry("/collections [create|delete|schema|browse <name>]",
          "permission grid, create / delete · the schema or records of a collection"),
    entry("/templates", "goal templates · select to use (create a goal) / delete"),
    entry("/permissions", "default and per-tool permission levels"),
    entry("/last", "inspect the last request and response"),
    entry("/expand [t#N]", "inspect captured tool calls"),
    entry("/log [N] [filter]", "view the log file"),

    heading("Deployment (connect with /deployments first)"),
    entry("/metrics", "deployment metrics"),
    entry("/keys [create <label>]", "API keys · select to revoke"),
    entry("/backups [create]", "backups · select to restore / delete"),
    entry("/disks", "managed disks · select to delete"),
    entry("/inactivity", "inactivity policy"),
    entry("", "revoke, restore and delete ask for y/n first"),

    heading("Run in the line mode (the view steps aside until you press Enter)"),
    entry("/plan [goal]", "create a goal (auto, manual or title only)"),
    entry("/plan-edit <goal_id>", "edit a goal's plan before /run executes it"),
    entry("/goal <goal_id>", "one goal in detail"),
    entry("/title <text>", "set the chat's title"),
    entry("/history [N]", "the last N messages (also /messages)"),
    entry("/message <id>", "one message in depth: tokens, timing, tools"),
    entry("/export", "export the chat as JSON"),
    entry("/edit", "edit and re-send the last message"),
    entry("/delete", "delete the current chat"),
    entry("/new from <chat_id>", "a new chat from another chat's history"),
    entry("/attach <path>|list|clear", "files for the next message"),
    entry("/cluster", "multi-node: list / scale / autoscaling / apply a node config"),
    entry("/deployment-stats", "deployment-wide rollup (also /stats)"),
    entry("/strengths <agent_id>", "an agent's recorded strengths"),
    entry("/call-agent <id> <prompt>", "one turn of a sub-agent"),
    entry("/export-session <agent_id> <customer_id>", "export a customer session"),
    entry("/migrate …", "migration: scan / analyze / schema / resource / codegen / api / plan / undo / env"),
    entry("/exec [<tool> [<json>]]", "list the tools, show one, or run it with raw JSON"),

    heading("Navigation"),
    entry("Up / Down", "recall previous input"),
    entry("PgUp / PgDn", "scroll the conversation"),
    entry("Tab", "complete a command name"),
    entry("/help", "this help"),
    entry("/quit", "leave"),

    note("A command this view lacks, or a form of one whose words it does not read (such as /agent pause <id> "
         "or /schedule create <name>), runs in the line mode: the view steps aside for it and comes back when "
         "you press Enter."),
};

namespace tk = platform::tui;

// Where descriptions start, and the least width that keeps them beside
// their commands.
constexpr size_t DESCRIPTION_COLUMN = 26;
// Comes to 56, which leaves the descriptions at least 30 columns beside their commands.
constexpr size_t TWO_COLUMNS = 2 * DESCRIPTION_COLUMN + 4;

tk::Line hanging(std::string text, size_t hang, tk::Style style = {}) {
    tk::Line l(std::move(text), style);
    // The narrowing loses nothing, as the callers pass 0, 4 or a description column of 6 or 26.
    l.hang = static_cast<uint16_t>(hang);
    return l;
}

}  // namespace

// The span refers to the static table itself, so the caller has nothing to keep alive.
std::span<const Row> rows() { return ROWS; }

std::vector<tk::Line> lines(uint16_t width) {
    const bool beside = width >= TWO_COLUMNS;
    // In the stacked layout the descriptions start at column 6, deeper than the commands at 2 and
    // their wrapped rows at 4, so the three stay distinguishable.
    const size_t column = beside ? DESCRIPTION_COLUMN : 6;
    std::vector<tk::Line> out;
    for (const auto& row : ROWS) {
        switch (row.kind) {
        case K::Heading:
            // A blank line sets each section apart; the check keeps the first heading from
            // starting the output with one.
            if (!out.empty()) out.emplace_back();
            out.push_back(hanging(std::string(row.text), 0, tk::Style{}.bold()));
            break;
        case K::Entry: {
            std::string form = "  " + std::string(row.form);
            // Measured in display columns, because some forms hold an ellipsis, which takes
            // several bytes in UTF-8 and would throw off padding counted in bytes. The two leading
            // spaces are included.
            const size_t w = text::display_width(form);
            // At least two spaces must remain before the description. The /merge entry just fits:
            // 22 columns plus the indent make 24, and 24 + 2 = 26. The "/chat rename" entry is two
            // columns longer, so its description moves to the next line. The test also keeps the
            // unsigned subtraction below from wrapping round.
            if (beside && !row.form.empty() && w + 2 <= column) {
                out.push_back(hanging(form + std::string(column - w, ' ') + std::string(row.text), column));
                break;
            }
            // Reached in the stacked layout, for a form too long for its column, or for an empty
            // form, which gets no line of its own. Moving the form is fine here, since it is not
            // read again.
            if (!row.form.empty()) out.push_back(hanging(std::move(form), 4));
            // The padding places the first row and the hang places the wrapped ones, so both must
            // use the same column.
            out.push_back(hanging(std::string(column, ' ') + std::string(row.text), column));
            break;
        }
        case K::Note:
            // Needs no check for empty output, unlike a heading, because the table's note comes
            // after other rows.
            out.emplace_back();
            out.push_back(hanging(std::string(row.text), 0));
            break;
        }
    }
    return out;
}

}  // namespace vesk::cli::tui::help
