// cli/history.hpp — reading the current chat in the shell: the framed history
// (printed at once when short, else an in-place pager of four messages a page,
// newest first, that erases itself on leaving), one message in detail, and
// the chat's title.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::history {

inline constexpr uint64_t DEFAULT_COUNT = 20;
inline constexpr size_t PAGE_SIZE = 4;
// Each message's id is shown by its first characters.
inline constexpr size_t SHORT_ID_CHARS = 8;

// "/history [n]", "/messages [n]": the newest `count` messages of the chat.
void cmd_history(CliAgent& agent, uint64_t count);
// The count of "/history <n>": a positive whole number, else DEFAULT_COUNT.
uint64_t parse_count(std::string_view arg);

// "/message <id>": the message whose id is `id` or the only one beginning
// with it, in detail.
void cmd_message_detail(CliAgent& agent, std::string_view id);
// "/title <text>": renames the current chat and remembers the title.
void cmd_set_title(CliAgent& agent, std::string_view title);

// --- The pieces the commands print ---------------------------------------------

// One framed block per message, in chat order, its footer ending with the
// message's short id, with the running token total after each assistant reply.
std::vector<std::string> history_blocks(const std::vector<Json>& messages, std::string_view assistant_label,
                                        size_t width);

// One page of the pager: header, blocks (older first), footer; each line of
// the result ends with a line feed. `page` 0 is the newest.
std::string pager_page(const std::vector<std::string>& blocks, size_t page);
size_t page_count(size_t messages);
// Terminal rows the page takes at `cols` columns, wrapped lines counted.
size_t page_rows(const std::vector<std::string>& blocks, size_t page, size_t cols);
// Rows a text takes: escape sequences removed, each line at least one row.
size_t visible_rows(std::string_view text, size_t cols);

// The detail view of one message at `width` columns, the content left out
// (it is rendered as markdown between the two rules).
std::string message_detail_header(const Json& message);

}  // namespace vesk::cli::history
