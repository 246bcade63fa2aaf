// cli/migration_ops.hpp — /migrate: nine sub-commands over the Vesk server's
// migration tools (repository inventory and analysis, schema translation,
// resource and client-code generation, API ingestion, plan run and undo,
// server-side environment variables). Each one turns its words into the
// tool's parameter object, runs it through POST /tools/execute and prints the
// outcome; "--params <json>" sends a hand-written object instead, "--help"
// shows the sub-command's help.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tokenize.hpp"
#include "record.hpp"

namespace vesk::api {
class VeskClient;
}

namespace vesk::cli::migration_ops {

// Positionals, valued flags ("--collection" → value) and switches
// ("--create"), plus the hand-written parameters.
struct MigrateArgs : tokenize::FlagArgs {
    std::optional<std::string> params;  // the word after the last "--params", unparsed

    // Split at every comma, pieces trimmed, empty pieces dropped.
    std::optional<std::vector<std::string>> flag_csv(std::string_view word) const;
    // Decimal digits with an optional leading "+"; anything else is none.
    std::optional<uint64_t> flag_u64(std::string_view word) const;
};

// Quote-aware words (cli/tokenize); "--params" takes the next word whatever
// it is. An open quote is refused.
std::expected<MigrateArgs, std::string> parse_migrate_args(std::string_view text);

// A sub-command: its word, its server tool and its parameter builder (an
// error text is a usage or JSON message; nothing is sent then).
using Built = std::expected<Json, std::string>;
struct SubCommand {
    std::string_view word;
    std::string_view tool;
    Built (*build)(const MigrateArgs&);
};
const SubCommand* find_subcommand(std::string_view word);  // exact, case matters

Built build_api_params(const MigrateArgs& a);
Built build_resource_params(const MigrateArgs& a);
Built build_schema_params(const MigrateArgs& a);
Built build_scan_params(const MigrateArgs& a);
Built build_analyze_params(const MigrateArgs& a);
Built build_env_params(const MigrateArgs& a);
Built build_plan_params(const MigrateArgs& a);
Built build_codegen_params(const MigrateArgs& a);
Built build_undo_params(const MigrateArgs& a);

std::string migrate_overview_text();
void print_migrate_overview();
// The sub-command's help; empty for an unknown word.
std::string migrate_help_text(std::string_view word);

// Runs the tool and prints "ok" with the result, or the failure.
void execute_and_print(const api::VeskClient& client, std::string_view tool, const Json& params);
// The text must be JSON (any kind); else a red line and nothing is sent.
void execute_with_raw_json(const api::VeskClient& client, std::string_view tool, std::string_view text);

// "/migrate" with the text after it, trimmed.
void cmd_migrate(const api::VeskClient& client, std::string_view args);

}  // namespace vesk::cli::migration_ops
