// cli/pick_rows.hpp — the small pieces line-mode commands show the user: the
// text of each pick-list row, the filters and look-ups behind the lists, the
// provider status of the provider picker and the number checks of the /config
// prompts. Pure functions (but the log line writer); text that came from the
// server is stripped of control characters. The chat picker's row and the
// pagers' row counter live with the chat commands (cli/chats, cli/history).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "goal_templates.hpp"
#include "providers.hpp"
#include "record.hpp"

namespace vesk::cli::pick_rows {

// --- Rows ------------------------------------------------------------------------

// The name; "{}  <- active" for the current model.
std::string model_row(std::string_view name, std::string_view current_model);
// "{id} - {label}  [{status}]", "  {detail}" when there is one, the active marker.
std::string provider_row(std::string_view id, std::string_view label, std::string_view status,
                         const std::optional<std::string>& detail, bool active);
// "[{kind}]  {name:<24}  {description}", "function" shown as "func", long
// descriptions cut to 52 characters and "…".
std::string tool_row(std::string_view kind, std::string_view name, std::string_view description);
// "[{category}] {name} (built-in)" or "… (custom)": the name /template use takes.
std::string template_row(const GoalTemplate& t);
// "{disk id:<24} {status}".
std::string disk_row(const Json& disk);
// A scheduled task: coloured status, name, then dim trigger and run count.
std::string task_row(const Json& task);
// The trigger of a task row: "cron: …", "every Ns", "once in Ns", "webhook: …", else JSON.
std::string trigger_text(const Json& trigger);

// --- Providers -------------------------------------------------------------------

// The provider picker's label: two providers get a longer one, the others keep theirs.
std::string provider_label(std::string_view id, std::string_view listed_label);

struct ProviderStatus {
    std::string status;                 // "configured", "no key", "unknown", or a key check's short text
    std::optional<std::string> detail;  // "url: …" or the provider's API host
    bool operator==(const ProviderStatus&) const = default;
};
// From the database's provider settings (its public configuration) and the
// key checks the server reported.
ProviderStatus provider_status(std::string_view id, const Json& settings,
                               const std::map<std::string, ProviderKeyStatus>& checks);

// --- Filters and look-ups ---------------------------------------------------------

enum class ToolScope { All, Server, Client };
// Server keeps the kind "server"; Client every other kind; All everything.
bool in_scope(ToolScope scope, std::string_view kind);

// A captured turn's status: the number, else "(no status)".
std::string status_text(std::optional<uint16_t> status);

// --- /config number prompts -------------------------------------------------------

struct NumberCheck {
    std::string_view title;
    uint32_t min;
    std::optional<uint32_t> max;  // none: no upper bound
    std::string_view message;     // when out of range
};
inline constexpr NumberCheck MAX_ROUNDS{"Max tool rounds (1-100)", 1, 100, "Must be between 1 and 100"};
// The prompt names 100000, but nothing above 10 is refused.
inline constexpr NumberCheck MAX_CONTEXT{"Max context messages (10-100000)", 10, std::nullopt, "Must be at least 10"};
inline constexpr NumberCheck DAEMON_TICK{"Daemon tick (seconds, 1-3600)", 1, 3600, "Must be between 1 and 3600"};

// An unsigned 32-bit number (blanks around it and one "+" allowed).
std::optional<uint32_t> parse_u32(std::string_view typed);
// None when the typed text passes; else the message to show before asking again.
std::optional<std::string> check_number(const NumberCheck& check, std::string_view typed);

// --- Pagers -----------------------------------------------------------------------

// Writes one log line, coloured, as one terminal line on `fd`; errors ignored.
void print_log_line(int fd, std::string_view line);

}  // namespace vesk::cli::pick_rows
