// cli/log_view.hpp — /log: the client's own log file read back, optionally
// only its last lines or the lines holding a word, paged in place when it is
// longer than the screen. The file is read afresh each time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli::log_view {

struct LogArgs {
    std::optional<uint64_t> count;      // the last n matching lines
    std::optional<std::string> filter;  // lower-cased
    bool operator==(const LogArgs&) const = default;
};
// "50", "error", "50 error", "ERROR 10" (filter, the 10 ignored), "10 Foo Bar".
LogArgs parse_log_args(std::string_view arg);

struct Selection {
    std::vector<std::string_view> lines;  // slices of the text, in file order
    size_t total = 0;                     // every matching line
};
Selection select_lines(std::string_view text, const LogArgs& args);

std::string header_text(const LogArgs& args, size_t total, std::string_view path);
// Page height from LINES: max(LINES - 3, 10); 20 when unset or not a number.
size_t page_height(const char* lines_env);
// The pager's footer for page `page` (0 is the newest).
std::string footer_text(size_t page, size_t pages, size_t start, size_t end, size_t shown);

// Where the viewer reads and writes; the terminal's fds by default.
struct Io {
    int in_fd = 0;
    int out_fd = 1;
};
// Shows the log at `path` (the configured log file when none).
void cmd_log(std::string_view arg, const std::optional<std::filesystem::path>& path = std::nullopt, Io io = {});

}  // namespace vesk::cli::log_view
