// cli/backend_ops.hpp — /backend: the application templates the server ships
// ("backend templates"), listed, shown, and applied with bound variables or
// previewed. The server tool "app_template" does the work; this module parses
// the words, builds its parameters and prints its answers.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/tokenize.hpp"
#include "record.hpp"

namespace vesk::api {
class VeskClient;
}

namespace vesk::cli::backend_ops {

// Positionals, valued flags ("--prefix" → value), switches ("--dry-run"),
// and the "--var" bindings.
struct BackendArgs : tokenize::FlagArgs {
    std::vector<std::pair<std::string, std::string>> vars;  // key, value; in order
};

// Quote-aware words (cli/tokenize); "--var" takes the next word whatever it
// is, split at its first "=" (none: the empty value). An open quote is refused.
std::expected<BackendArgs, std::string> parse_backend_args(std::string_view text);

// {"op": "apply", "name", "variables"? , "dry_run"?}, or the usage or --vars
// message. `force_preview`: the dry-run words.
std::expected<Json, std::string> build_apply_params(const BackendArgs& args, bool force_preview);

std::string backend_help_text();
void print_backend_help();
std::string list_response_text(const Json& answer);
std::string apply_response_text(const Json& answer);

void cmd_backend_list(const api::VeskClient& client, std::string_view rest);
void cmd_backend_get(const api::VeskClient& client, std::string_view rest);
void cmd_backend_apply(const api::VeskClient& client, std::string_view rest, bool force_preview);
// "/backend" with the text after it, trimmed.
void cmd_backend(const api::VeskClient& client, std::string_view args);

}  // namespace vesk::cli::backend_ops
