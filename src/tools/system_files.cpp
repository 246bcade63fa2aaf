// The three tools on file contents: file_read, file_write, file_edit, and the
// pure line edit they share with the diff preview.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "files.hpp"
#include "text.hpp"
#include "tools/system.hpp"
#include "tools/system_support.hpp"

namespace vesk::tools::system {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr std::string_view truncated_suffix = "...(truncated)";
constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";
constexpr size_t read_buffer = 8192;

// A text split into lines: at each line feed, a carriage return right before
// it dropped too; a last piece without line feed is a line when not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string_view::npos) {
            out.push_back(text.substr(i));
            break;
        }
        size_t end = (j > i && text[j - 1] == '\r') ? j - 1 : j;
        out.push_back(text.substr(i, end - i));
        i = j + 1;
    }
    return out;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Opens a checked file for reading, refusing anything but a regular file: a
// FIFO would block and a device may never end. Returns the descriptor, or -1
// with the failure text in `why`.
int open_regular(const std::expected<Anchored, int>& place, std::string& why) {
    if (!place) {
        why = os_error_text(place.error());
        return -1;
    }
    int fd = place->open(O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        why = os_error_text(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : "not a regular file";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// One read; -1 with errno on failure, 0 at the end.
ssize_t read_some(int fd, char* buf, size_t n) {
    while (true) {
        auto got = ::read(fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// Reads a whole regular file as UTF-8 text; none with the failure text in `why`.
std::optional<std::string> read_text_file(const std::expected<Anchored, int>& place, std::string& why) {
    UniqueFd f(open_regular(place, why));
    if (f.get() < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    while (true) {
        auto got = read_some(f.get(), buf, sizeof buf);
        if (got < 0) {
            why = os_error_text(errno);
            return std::nullopt;
        }
        if (got == 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    if (!text::is_valid_utf8(out)) {
        why = std::string(not_utf8);
        return std::nullopt;
    }
    return out;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Whole-file read: only the first `max_bytes` (and the rest of the character
// they end in) are kept; the rest is streamed to count lines and check that
// the text is UTF-8.
ToolOutput read_whole(const fs::path& path, const std::expected<Anchored, int>& place, uint64_t max_bytes,
                      Json info) {
    auto soft = [&](const std::string& why) {
        return ToolOutput::soft_failure(fmt::format("failed to read '{}': {}", display(path), why));
    };
    std::string why;
    UniqueFd f(open_regular(place, why));
    if (f.get() < 0) return soft(why);
    const uint64_t keep = saturating_add(max_bytes, 4);
    std::string head;
    uint64_t total = 0, line_feeds = 0;
    char last = '\n';
    text::Utf8Checker checker;
    char buf[65536];
    while (true) {
        auto got = read_some(f.get(), buf, sizeof buf);
        if (got < 0) return soft(os_error_text(errno));
        if (got == 0) break;
        std::string_view piece(buf, static_cast<size_t>(got));
        if (!checker.feed(piece)) return soft(std::string(not_utf8));
        if (head.size() < keep) head.append(piece.substr(0, std::min<uint64_t>(piece.size(), keep - head.size())));
        line_feeds += static_cast<uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
        last = piece.back();
        total += piece.size();
    }
    if (!checker.finish()) return soft(std::string(not_utf8));
    uint64_t total_lines = line_feeds + (last != '\n' ? 1 : 0);
    bool truncated = total > max_bytes;
    std::string content;
    if (truncated) {
        size_t end = static_cast<size_t>(max_bytes);
        while (end < head.size() && is_continuation(head[end])) ++end;
        content = head.substr(0, end);
        content += truncated_suffix;
    } else {
        content = std::move(head);
    }
    info["bytes"] = content.size();
    info["content"] = std::move(content);
    info["total_lines"] = total_lines;
    info["truncated"] = truncated;
    return ToolOutput::ok(std::move(info));
}

// Line-mode read. Lines before `skip` are only counted, then up to `limit`
// lines are collected while their text stays within `cap` bytes, then the
// rest is counted. A line that is not UTF-8 fails the call while skipping or
// collecting and ends the counting afterwards.
ToolOutput read_lines(const fs::path& path, const std::expected<Anchored, int>& place, uint64_t start_line,
                      std::optional<uint64_t> end_line, std::optional<uint64_t> line_count, uint64_t cap, Json info) {
    std::string why;
    UniqueFd f(open_regular(place, why));
    if (f.get() < 0) {
        if (why == "not a regular file" || why == os_error_text(EISDIR))
            return ToolOutput::soft_failure(fmt::format("failed to read '{}': {}", display(path), why));
        fail(fmt::format("failed to open '{}': {}", display(path), why));
    }
    const uint64_t skip = start_line == 0 ? 0 : start_line - 1;
    std::optional<uint64_t> limit;
    if (end_line) limit = *end_line < skip ? 0 : *end_line - skip;
    else if (line_count) limit = *line_count;

    std::vector<std::string> lines;
    uint64_t content_bytes = 0;  // of the lines joined with "\n"
    uint64_t index = 0;          // lines completed
    bool collect_done = false;   // the cap was reached
    std::string cur;
    bool cur_nonempty = false;
    text::Utf8Checker checker;
    auto collecting = [&] { return index >= skip && !collect_done && (!limit || lines.size() < *limit); };
    auto counting = [&] { return index >= skip && !collecting(); };
    auto soft = [&](const std::string& w) {
        return ToolOutput::soft_failure(fmt::format("failed to read '{}': {}", display(path), w));
    };
    enum class Next { Go, Stop, Fail };
    auto finish_line = [&](bool had_line_feed) {
        if (!checker.finish()) return counting() ? Next::Stop : Next::Fail;
        if (collecting()) {
            if (had_line_feed && !cur.empty() && cur.back() == '\r') cur.pop_back();
            uint64_t add = cur.size() + (lines.empty() ? 0 : 1);
            if (content_bytes + add > cap) {
                collect_done = true;
            } else {
                content_bytes += add;
                lines.push_back(std::move(cur));
            }
        }
        ++index;
        cur.clear();
        cur_nonempty = false;
        checker = {};
        return Next::Go;
    };
    char buf[read_buffer];
    bool more = true;
    while (more) {
        auto got = read_some(f.get(), buf, sizeof buf);
        if (got < 0) {
            if (counting()) break;  // counting the rest ends quietly
            return soft(os_error_text(errno));
        }
        if (got == 0) {
            if (cur_nonempty && finish_line(false) == Next::Fail) return soft(std::string(not_utf8));
            break;
        }
        std::string_view piece(buf, static_cast<size_t>(got));
        while (more && !piece.empty()) {
            size_t nl = piece.find('\n');
            auto seg = piece.substr(0, nl == std::string_view::npos ? piece.size() : nl);
            checker.feed(seg);
            cur_nonempty = cur_nonempty || !seg.empty();
            if (collecting()) {
                // Bounded even for one huge line: past the cap (and a "\r" that
                // may still be dropped) the line is only counted.
                if (content_bytes + (lines.empty() ? 0 : 1) + cur.size() + seg.size() > saturating_add(cap, 1)) {
                    collect_done = true;
                    cur.clear();
                } else {
                    cur.append(seg);
                }
            }
            if (nl == std::string_view::npos) break;
            switch (finish_line(true)) {
            case Next::Fail: return soft(std::string(not_utf8));
            case Next::Stop: more = false; break;
            case Next::Go: break;
            }
            piece.remove_prefix(nl + 1);
        }
    }
    const uint64_t first = start_line == 0 ? 1 : start_line;
    std::string content;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) content += '\n';
        content += lines[i];
    }
    info["content"] = std::move(content);
    info["start_line"] = first;
    info["end_line"] = first + lines.size() - 1;
    info["lines_returned"] = lines.size();
    info["total_lines"] = index;
    return ToolOutput::ok(std::move(info));
}

bool is_edit_action(std::string_view a) { return a == "replace" || a == "insert" || a == "delete"; }

// A tool writes into nothing but a regular file (or a new one): a FIFO or a
// device is neither fed nor replaced by a file. The reason when the checked
// file is something else.
std::optional<std::string> not_regular(const Anchored& place) {
    struct stat st {};
    if (place.stat(st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string("not a regular file");
}

// Under confinement a file with other hard links gets a new file under its
// name: another link may lie outside the allowed directories, and a write
// must not reach it.
files::OtherLinks other_links(const Settings& s) {
    return confinement_active(s) ? files::OtherLinks::Detach : files::OtherLinks::Share;
}

// The whole new contents of a file the model asked to write. A file the user
// may not write (as the system judges it, so root stays root) is not swapped
// out through its writable directory. True when other hard links were detached.
bool write_tool_file(const fs::path& path, const std::expected<Anchored, int>& place, std::string_view data,
                     const Settings& settings) {
    if (!place) fail(fmt::format("failed to write '{}': {}", display(path), os_error_text(place.error())));
    if (auto why = not_regular(*place)) fail(fmt::format("failed to write '{}': {}", display(path), *why));
    if (::faccessat(place->dir.get(), place->name.c_str(), W_OK, AT_EACCESS | place->at_flags()) != 0 &&
        errno != ENOENT)
        fail(fmt::format("failed to write '{}': {}", display(path), os_error_text(errno)));
    try {
        return files::write_user_file(place->dir.get(), place->name, data, other_links(settings));
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::too_many_links)
            fail(fmt::format("refusing to write '{}': it has other hard links, which may lie outside the allowed "
                             "directories, and it cannot be replaced by a new file in its directory",
                             display(path)));
        fail(fmt::format("failed to write '{}': {}", display(path), os_error_text(e.code())));
    }
}

// Appends to a file that shares its contents with other hard links under
// confinement: the old contents and the new end go to a new file under the
// name, so the other links keep what they had.
bool append_detached(const fs::path& path, const std::expected<Anchored, int>& place, std::string_view content,
                     const Settings& settings) {
    auto failed = [&](const std::string& why) {
        fail(fmt::format("failed to open '{}' for append: {}", display(path), why));
    };
    UniqueFd in(place->open(O_RDONLY | O_NONBLOCK));
    if (in.get() < 0) failed(os_error_text(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) failed("not a regular file");
    std::string data;
    char buf[65536];
    while (true) {
        auto got = read_some(in.get(), buf, sizeof buf);
        if (got < 0) failed(os_error_text(errno));
        if (got == 0) break;
        data.append(buf, static_cast<size_t>(got));
    }
    data += content;
    return write_tool_file(path, place, data, settings);
}

}  // namespace

FileEditResult apply_file_edit_text(std::string_view text, std::string_view action, uint64_t start_line,
                                    std::optional<uint64_t> end_line, std::string_view content) {
    FileEditResult r;
    const bool crlf = text.find("\r\n") != std::string_view::npos;
    const bool final_line_feed = !text.empty() && text.back() == '\n';
    auto lines = split_lines(text);
    const uint64_t n = lines.size();
    r.lines_before = n;
    // Line 0 counts as line 1 for the start only: the end defaults to the
    // start as given, so start 0 alone is an empty range before line 1.
    const uint64_t last = end_line.value_or(start_line);
    if (end_line && *end_line < start_line) {
        r.error = fmt::format("end_line ({}) must be >= start_line ({})", *end_line, start_line);
        return r;
    }
    const uint64_t s = start_line == 0 ? 0 : start_line - 1;
    const uint64_t e = std::min(n, last);
    auto added = split_lines(content);
    auto beyond = [&] {
        r.error = fmt::format("start_line {} is beyond end of file ({} lines)", start_line, n);
        return r;
    };
    if (action == "insert") {
        auto at = static_cast<ptrdiff_t>(std::min(s, n));
        lines.insert(lines.begin() + at, added.begin(), added.end());
        r.lines_inserted = added.size();
    } else if (action == "replace" || action == "delete") {
        if (s >= n) return beyond();
        uint64_t removed = e > s ? e - s : 0;
        auto from = lines.begin() + static_cast<ptrdiff_t>(s);
        lines.erase(from, from + static_cast<ptrdiff_t>(removed));
        r.lines_removed = removed;
        if (action == "replace") {
            lines.insert(lines.begin() + static_cast<ptrdiff_t>(s), added.begin(), added.end());
            r.lines_inserted = added.size();
        }
    } else {
        r.error = fmt::format("unknown action '{}' - use 'replace', 'insert', or 'delete'", action);
        return r;
    }
    r.lines_after = lines.size();
    // The file keeps its own line ends and its final line feed (or its absence).
    const std::string_view eol = crlf ? "\r\n" : "\n";
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += eol;
        out += lines[i];
    }
    if (final_line_feed && !lines.empty()) out += eol;
    r.text = std::move(out);
    return r;
}

ToolOutput FileReadTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* path_arg = arg_text(args, "path");
    if (!path_arg) fail("missing 'path' param");
    auto path = validate_path(*path_arg, settings_);
    auto place = anchor(path, settings_);
    Json info = Json::object();
    struct stat st {};
    if (place && place->stat(st) == 0) {
        info["file_size"] = static_cast<uint64_t>(st.st_size);
        info["modified_at"] = mtime_json(st);
    } else {
        info["file_size"] = 0;
        info["modified_at"] = nullptr;
    }
    const uint64_t max_bytes = arg_uint(args, "max_bytes").value_or(settings_.max_output_bytes);
    if (auto start = arg_uint(args, "start_line"))
        return read_lines(path, place, *start, arg_uint(args, "end_line"), arg_uint(args, "line_count"), max_bytes,
                          std::move(info));
    return read_whole(path, place, max_bytes, std::move(info));
}

ToolOutput FileWriteTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* path_arg = arg_text(args, "path");
    if (!path_arg) fail("missing 'path' param");
    const auto* content = arg_text(args, "content");
    if (!content) fail("missing 'content' param");
    auto path = validate_path(*path_arg, settings_);
    const bool append = arg_bool(args, "append").value_or(false);
    const bool overwrite = arg_bool(args, "overwrite").value_or(true);
    bool existed = false, is_link = false;
    if (auto place = anchor(path, settings_)) {
        struct stat st {}, own {};
        existed = place->stat(st) == 0;
        is_link = place->lstat(own) == 0 && S_ISLNK(own.st_mode);
    }
    if (!overwrite && !append && (existed || is_link))
        return ToolOutput::soft_failure(
            fmt::format("file '{}' already exists (set overwrite=true to replace)", display(path)));
    std::expected<Anchored, int> place = anchor_with_parents(path, settings_);
    bool detached = false;
    if (append) {
        if (auto why = not_regular(*place))
            fail(fmt::format("failed to open '{}' for append: {}", display(path), *why));
        int fd = place->open(O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666);
        if (fd < 0) fail(fmt::format("failed to open '{}' for append: {}", display(path), os_error_text(errno)));
        UniqueFd f(fd);
        // Judged on the open file: a link made after a check by name is seen.
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            fail(fmt::format("failed to open '{}' for append: {}", display(path), os_error_text(errno)));
        if (st.st_nlink > 1 && confinement_active(settings_)) {
            f = UniqueFd();
            detached = append_detached(path, place, *content, settings_);
        } else {
            std::string_view left = *content;
            while (!left.empty()) {
                auto n = ::write(fd, left.data(), left.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) fail(fmt::format("failed to write to '{}': {}", display(path), os_error_text(errno)));
                left.remove_prefix(static_cast<size_t>(n));
            }
        }
    } else {
        detached = write_tool_file(path, place, *content, settings_);
    }
    Json out{{"written", true},
             {"path", display(path)},
             {"bytes", content->size()},
             {"existed", existed},
             {"mode", append ? "append" : "overwrite"}};
    if (detached) out["note"] = detached_note(path);
    return ToolOutput::ok(std::move(out));
}

ToolOutput FileEditTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* path_arg = arg_text(args, "path");
    if (!path_arg) fail("missing 'path' param");
    const auto* action = arg_text(args, "action");
    if (!action) fail("missing 'action' param");
    auto start_line = arg_uint(args, "start_line");
    if (!start_line) fail("missing 'start_line' param");
    auto path = validate_path(*path_arg, settings_);
    // Read and written through the one directory handle.
    auto place = anchor(path, settings_);
    std::string why;
    auto text = read_text_file(place, why);
    if (!text) fail(fmt::format("failed to read '{}': {}", display(path), why));
    const auto* content = arg_text(args, "content");
    auto r = apply_file_edit_text(*text, *action, *start_line, arg_uint(args, "end_line"),
                                  content ? std::string_view(*content) : std::string_view());
    if (!r.text) {
        if (!is_edit_action(*action) && r.error.starts_with("unknown action")) fail(r.error);
        return ToolOutput::soft_failure(r.error);
    }
    const bool detached = write_tool_file(path, place, *r.text, settings_);
    Json out{{"action", *action},
             {"path", display(path)},
             {"total_lines_before", r.lines_before},
             {"total_lines_after", r.lines_after}};
    if (*action == "replace") {
        out["lines_replaced"] = r.lines_removed;
        out["lines_inserted"] = r.lines_inserted;
    } else if (*action == "insert") {
        out["lines_inserted"] = r.lines_inserted;
        out["inserted_at_line"] = *start_line;
    } else {
        out["lines_deleted"] = r.lines_removed;
    }
    if (detached) out["note"] = detached_note(path);
    return ToolOutput::ok(std::move(out));
}

}  // namespace vesk::tools::system
