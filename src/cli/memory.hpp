// cli/memory.hpp — the chat-memory commands of the line-mode shell: the
// browser (/memory), get, set and delete. Values are JSON; they are typed
// and shown as text (a string without its quotes, anything else as JSON).
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::api {
class VeskClient;
}

namespace vesk::cli::memory {

// The value a typed text stands for: the JSON value when the text is one
// (42, true, "42", [1]), else the text itself as a string.
nlohmann::json parse_value_text(std::string_view text);
// A value as text: a string's content, anything else as JSON (compact or
// pretty with two-space indentation); control characters removed.
std::string value_text(const nlohmann::json& value, bool pretty);
// One row of the browser: the key in yellow, " = ", the compact value cut to
// 60 characters and "..." when longer.
std::string list_row(std::string_view key, const nlohmann::json& value);

// "/memory set <arg>": the key, then the value after the first blank.
void cmd_memory_set_args(const api::VeskClient& client, std::string_view arg);
void cmd_memory_set(const api::VeskClient& client, std::string_view key, std::string_view value_text);
// A missing key (404) is "not found"; any other failure is shown as it is.
void cmd_memory_get(const api::VeskClient& client, std::string_view key);
// Asks first; the default answer is no.
void cmd_memory_delete(const api::VeskClient& client, std::string_view key);
// The browser: one action (edit, delete or a new entry), then back to the shell.
void cmd_memory_list(const api::VeskClient& client);

}  // namespace vesk::cli::memory
