/*
 * Shows the client's log file for /log, in a pager or all at once. The argument becomes a count
 * and a filter, the file is read whole, and select_lines picks the lines as views into that text,
 * so the text has to live as long as the selection. The pager runs when the lines exceed one page
 * and both descriptors are terminals; otherwise, or when it fails with a TermError, header, lines
 * and end mark are written in one run.
 */
#include "cli/log_view.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/history.hpp"
#include "cli/layout.hpp"
#include "cli/pick_rows.hpp"
#include "config/core.hpp"
#include "files.hpp"
#include "log.hpp"
#include "platform/term/keys.hpp"
#include "platform/term/terminal.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::log_view {

namespace term = platform::term;

namespace {

// Server text made safe for one line: controls gone, line ends and tabs blanks.
std::string clean(std::string_view s) { return render::strip_controls_one_line(s); }

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";

std::string dimmed(std::string_view s) { return fmt::format("{}{}{}", dim, s, reset); }

// Writes to the terminal; a failed write is ignored, the view goes on.
struct Screen {
    int fd;
    void line(std::string_view s) const { term::write_quietly(fd, std::string(s) + "\n"); }
    void raw(std::string_view s) const { term::write_quietly(fd, s); }
    // Expects the cursor on the row just below the block: goes up by its height and erases from
    // there down. Zero means nothing is drawn yet.
    void clear_rows(size_t rows) const {
        if (rows == 0) return;
        raw(fmt::format("\r{}{}", term::ansi::cursor_up(static_cast<int>(rows)), term::ansi::clear_below));
    }
};

size_t width_of(int fd) {
    auto size = term::terminal_size(fd);
    return size && size->cols > 0 ? static_cast<size_t>(size->cols) : 80;
}

// Pages through the selection, newest page first; leaves nothing on screen.
void page(const Screen& screen, int in_fd, const std::string& header, const std::vector<std::string_view>& lines,
          size_t h) {
    const size_t shown = lines.size();
    // Rounds up, so 45 lines at a height of 20 make 3 pages. h must not be zero; page_height
    // returns at least 10.
    const size_t pages = (shown + h - 1) / h;
    const size_t w = width_of(screen.fd);
    term::RawMode raw(in_fd);
    term::HiddenCursor hidden(screen.fd);
    term::KeyReader keys(in_fd);
    size_t p = 0, rows = 0;
    for (;;) {
        size_t end = shown > p * h ? shown - p * h : 0;
        size_t start = end > h ? end - h : 0;
        screen.clear_rows(rows);
        std::string block = header + "\n";
        // Counts terminal rows, not lines: a long line wraps and takes several, and clear_rows
        // must go up by all of them or remains of the old page stay on screen.
        rows = history::visible_rows(header, w);
        for (size_t i = start; i < end; ++i) {
            auto coloured = layout::colorize_log_line(lines[i]);
            rows += history::visible_rows(coloured, w);
            block += coloured + "\n";
        }
        auto footer = footer_text(p, pages, start, end, shown);
        rows += history::visible_rows(footer, w);
        screen.raw(block + footer + "\n");

        std::optional<term::KeyEvent> key;
        try {
            key = keys.next_key();
        } catch (const term::TermError&) {
            key = term::key(term::KeyCode::Esc);  // a terminal that is gone ends the pager
        }
        if (!key) continue;
        using term::KeyCode;
        if (key->code == KeyCode::Left || key->code == KeyCode::Up) {
            if (p > 0) --p;
        } else if (key->code == KeyCode::Right || key->code == KeyCode::Down || key->code == KeyCode::Enter) {
            if (p + 1 < pages) ++p;
        } else if (key->code == KeyCode::Esc || key->is_char(U'q') || key->is_char(U'Q')) {
            screen.clear_rows(rows);
            return;
        }
    }
}

}  // namespace

// "50 Error" gives the count 50 and the filter "error"; an empty argument sets neither, which
// selects the whole log.
LogArgs parse_log_args(std::string_view arg) {
    arg = text::trim(arg);
    // Both positions are needed because the separating white space may take several bytes. Left at
    // the end, they make a single word the first and the rest empty.
    size_t split = arg.size(), after = arg.size();
    for (size_t i = 0; i < arg.size();) {
        size_t at = i;
        if (text::is_white_space(text::next_code_point(arg, i))) {
            split = at;
            after = i;
            break;
        }
    }
    auto first = arg.substr(0, split);
    auto rest = text::trim(arg.substr(after));
    LogArgs out;
    if (auto n = text::parse_unsigned(first)) {
        out.count = n;
        if (!rest.empty()) out.filter = text::to_lower_unicode(rest);
    } else if (!first.empty()) {
        out.filter = text::to_lower_unicode(first);
    }
    return out;
}

Selection select_lines(std::string_view text, const LogArgs& args) {
    Selection sel;
    // The filter has to be in lower case already, as parse_log_args leaves it; only the line is
    // lowered here.
    for (auto l : text::lines_of(text))
        if (!args.filter || text::to_lower_unicode(l).find(*args.filter) != std::string::npos) sel.lines.push_back(l);
    // Taken before the cut below, so the header can tell how many lines matched. A count of 0 then
    // removes every line.
    sel.total = sel.lines.size();
    if (args.count && *args.count < sel.lines.size())
        sel.lines.erase(sel.lines.begin(), sel.lines.end() - static_cast<std::ptrdiff_t>(*args.count));
    return sel;
}

std::string header_text(const LogArgs& args, size_t total, std::string_view path) {
    auto p = clean(path);
    if (!args.filter) {
        if (!args.count) return dimmed(fmt::format("--- All {} log lines ({})", total, p));
        return dimmed(fmt::format("--- Last {} log lines ({})", *args.count, p));
    }
    auto f = clean(*args.filter);
    if (!args.count) return dimmed(fmt::format("--- {} lines matching \"{}\" ({})", total, f, p));
    return dimmed(fmt::format("--- Last {} of {} matching \"{}\" ({})", *args.count, total, f, p));
}

size_t page_height(const char* lines_env) {
    if (!lines_env) return 20;
    auto n = text::parse_unsigned(lines_env);
    if (!n) return 20;
    // A LINES of 24 gives 21, leaving room for header, footer and the cursor's row. The test
    // before subtracting stops small values from wrapping: 2 gives 0, raised to 10.
    return std::max<uint64_t>(*n > 3 ? *n - 3 : 0, 10);
}

// page counts from 0 and is printed from 1. On the first and last page the arrow hint gives way to
// a word for that end.
std::string footer_text(size_t page, size_t pages, size_t start, size_t end, size_t shown) {
    return dimmed(fmt::format("\u2500\u2500\u2500 page {}/{} ({}\u2013{} of {})  {}  {}  q/ESC quit \u2500\u2500\u2500",
                              page + 1, pages, start, end, shown, page == 0 ? "\u00b7 newest" : "\u2190/\u2191 newer",
                              page + 1 < pages ? "\u2192/\u2193 older" : "\u00b7 oldest"));
}

void cmd_log(std::string_view arg, const std::optional<std::filesystem::path>& given, Io io) {
    std::fflush(stdout);  // our own writes go to the descriptor directly
    Screen screen{io.out_fd};
    // A path given by the caller is shown even when logging is off.
    if (!given && !log::default_log_path()) {
        // LOG_FILE=off or none: there is no file, and waiting will not make one.
        screen.line(fmt::format("File logging is off (LOG_FILE={}): there is no log file to show.",
                                config::env_var("LOG_FILE").value_or("off")));
        return;
    }
    const auto path = given ? *given : log::log_file_path();
    auto args = parse_log_args(arg);
    auto text = files::read_file(path);
    if (!text || !text::is_valid_utf8(*text)) {
        screen.line(fmt::format("No log file yet at {}", clean(path.string())));
        return;
    }
    auto sel = select_lines(*text, args);
    auto header = header_text(args, sel.total, path.string());
    size_t h = page_height(std::getenv("LINES"));
    if (sel.lines.size() > h && term::is_tty(io.in_fd) && term::is_tty(io.out_fd)) {
        try {
            page(screen, io.in_fd, header, sel.lines, h);
            return;
        } catch (const term::TermError&) {
            // no raw mode to be had: everything at once below
        }
    }
    screen.line(header);
    for (auto l : sel.lines) pick_rows::print_log_line(io.out_fd, l);
    screen.line(dimmed(fmt::format("--- End ({} lines)", sel.lines.size())));
}

}  // namespace vesk::cli::log_view
