/*
 * Builds the coloured preview of a pending file change. The path is validated, anchored and read;
 * the new text is then computed in memory from the call's arguments and compared with the old by
 * lines. When the path is refused, or the old text is too large, unreadable or not editable as
 * asked, the preview falls back to a note and the first lines of the proposed content. Text from
 * files, paths and error messages passes through display_form before it is printed, so the only
 * escape sequences are the ones added here.
 */
#include "diff_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <fmt/format.h>

#include "text.hpp"
#include "tools/system.hpp"
#include "tools/system_support.hpp"

namespace vesk::render {

namespace sys = tools::system::detail;

namespace {

// 1,048,576 bytes. The limit is applied twice: to the size from stat and to the bytes actually
// read.
constexpr size_t kMaxDiffBytes = 1 << 20;
constexpr size_t kMaxListed = 40;

// What the cleaning removes becomes "?" (a tab stays), so nothing in a file or
// a path can drive the terminal, yet the reviewer sees that something is
// there; a line break too, since each line of the preview is one line.
std::string display_form(std::string_view s) {
    auto out = text::strip_controls(s, text::Removed::Marked);
    std::replace(out.begin(), out.end(), '\n', '?');
    return out;
}

std::string added(std::string_view line) { return fmt::format("\x1b[32m  + {}\x1b[0m\n", display_form(line)); }
std::string removed(std::string_view line) { return fmt::format("\x1b[31m  - {}\x1b[0m\n", display_form(line)); }

std::string new_header(std::string_view p) { return fmt::format("\x1b[2m  +++ {}\x1b[0m\n", p); }

// Used by the fallback previews, which have no old text to compare with. Content past kMaxListed
// lines is left out without a count.
std::string first_added(std::string_view content) {
    std::string out;
    auto lines = text::lines_of(content);
    for (size_t i = 0; i < lines.size() && i < kMaxListed; ++i) out += added(lines[i]);
    return out;
}

// The file's text, or the reason it cannot be shown; none when it is missing.
struct ReadResult {
    std::string text;
    std::optional<std::string> error;
};

// Reads the checked file through its directory handle, as the tool will.
ReadResult read_text(const std::expected<sys::Anchored, int>& place) {
    ReadResult r;
    // Putting the anchor's error into errno lets a failed anchor and a failed open share the
    // branch below. There ENOENT is no error: a missing file reads as empty text, so its new lines
    // all show as added.
    errno = place ? 0 : place.error();
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    int fd = place ? place->open(O_RDONLY | O_NONBLOCK) : -1;
    if (fd < 0) {
        if (errno != ENOENT) r.error = sys::os_error_text(errno);
        return r;
    }
    char buf[65536];
    while (true) {
        auto n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = sys::os_error_text(errno);
            break;
        }
        if (n == 0) break;
        r.text.append(buf, static_cast<size_t>(n));
        // Bounds memory when the file grows after stat or when stat did not give its real size.
        // The check follows the append, so the text can pass the limit by at most one buffer
        // before reading stops.
        if (r.text.size() > kMaxDiffBytes) {
            r.error = "file grew past the preview limit";
            break;
        }
    }
    ::close(fd);
    if (!r.error && !text::is_valid_utf8(r.text)) r.error = "stream did not contain valid UTF-8";
    return r;
}

}  // namespace

std::optional<std::string> file_write_diff_preview(std::string_view tool, const nlohmann::json& args,
                                                   const config::SystemToolsConfig& settings) {
    if (tool != "file_write" && tool != "file_edit") return std::nullopt;
    const auto* path_arg = args.is_object() ? sys::arg_text(args, "path") : nullptr;
    if (!path_arg) return std::nullopt;
    const auto* content_arg = sys::arg_text(args, "content");
    std::string_view content = content_arg ? std::string_view(*content_arg) : std::string_view{};
    auto p = display_form(*path_arg);

    std::filesystem::path path;
    try {
        // When validation throws, the preview is built from the arguments alone and the file is
        // not opened.
        path = tools::system::validate_path(*path_arg, settings);
    } catch (const std::exception&) {
        return "\x1b[2m  --- (existing file content not previewed)\x1b[0m\n" + new_header(p) + first_added(content);
    }

    auto place = sys::anchor(path, settings);
    struct stat st {};
    // A failed anchor or stat falls through on purpose: read_text meets the problem again and
    // either reports it or treats the file as missing.
    if (place && place->stat(st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxDiffBytes)
        return fmt::format("\x1b[2m  --- {} (existing file too large to diff, {} bytes)\x1b[0m\n", p,
                           static_cast<uint64_t>(st.st_size)) +
               new_header(p) + first_added(content);

    auto read = read_text(place);
    if (read.error)
        return fmt::format("\x1b[33m  (existing file unreadable: {})\x1b[0m\n"
                           "\x1b[2m  --- (existing file content not previewed)\x1b[0m\n",
                           display_form(*read.error)) +
               new_header(p) + first_added(content);
    const std::string& old_text = read.text;

    std::string new_text;
    if (tool == "file_write") {
        // An append adds to what is there; the preview shows exactly that.
        bool append = sys::arg_bool(args, "append").value_or(false);
        new_text = append ? old_text + std::string(content) : std::string(content);
    } else {
        const auto* action = sys::arg_text(args, "action");
        auto start = sys::arg_uint(args, "start_line").value_or(1);
        auto end = sys::arg_uint(args, "end_line");
        auto edit = tools::system::apply_file_edit_text(old_text, action ? std::string_view(*action) : "replace", start,
                                                        end, content);
        if (!edit.text)
            return fmt::format("\x1b[33m  (file_edit preview unavailable: {})\x1b[0m\n"
                               "\x1b[2m  --- (would-be effective content not previewed)\x1b[0m\n",
                               display_form(edit.error)) +
                   new_header(p) + first_added(content);
        new_text = std::move(*edit.text);
    }

    // Compares whole texts, so a change in line endings alone does not count as "no changes".
    if (new_text == old_text) return std::string("\x1b[2m  (no changes)\x1b[0m");

    auto old_lines = text::lines_of(old_text);
    auto new_lines = text::lines_of(new_text);
    // Lines are compared by membership, not position: going from a, b, c to a, x, c lists b as
    // removed and x as added. The sets and vectors hold views into old_text and new_text, which
    // must stay alive and unmodified until the listing is done.
    std::unordered_set<std::string_view> old_set(old_lines.begin(), old_lines.end());
    std::unordered_set<std::string_view> new_set(new_lines.begin(), new_lines.end());
    std::string out = fmt::format("\x1b[2m  --- {}\x1b[0m\n", p) + new_header(p);
    auto list = [&](const std::vector<std::string_view>& lines, const std::unordered_set<std::string_view>& other,
                    auto line_fn, std::string_view more_fmt) {
        size_t listed = 0, missing = 0;
        for (auto l : lines) {
            if (other.contains(l)) continue;
            // Counting goes on past the listing limit so the remainder can be stated: 45 differing
            // lines give 40 rows and "5 more".
            ++missing;
            if (listed < kMaxListed) {
                out += line_fn(l);
                ++listed;
            }
        }
        // The format string arrives as a parameter, so fmt cannot check it at compile time and
        // needs fmt::runtime. Each string passed must hold exactly one placeholder.
        if (missing > kMaxListed) out += fmt::format(fmt::runtime(more_fmt), missing - kMaxListed);
        return listed;
    };
    size_t r = list(old_lines, new_set, removed, "\x1b[31m  - … {} more removed lines\x1b[0m\n");
    size_t a = list(new_lines, old_set, added, "\x1b[32m  + … {} more added lines\x1b[0m\n");
    // The texts differ but neither side has a line the other lacks, as when a, b becomes b, a. The
    // byte sizes are shown in place of rows.
    if (r == 0 && a == 0)
        out += fmt::format("\x1b[2m  (reordering only — {} → {} bytes)\x1b[0m\n", old_text.size(), new_text.size());
    return out;
}

}  // namespace vesk::render
