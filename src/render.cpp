/*
 * Turns Markdown text into terminal output with ANSI styling. The text is cut into tables and
 * everything else; tables are drawn directly as boxes, while other text is enriched by a chain of
 * regex rewrites and then formatted with a skin. Enrichment swaps code for placeholders first and
 * puts it back last, so the rewrites in between do not touch it. The segmenter and the code
 * protection share one fence tracker, which keeps them agreed on where a fenced block starts and
 * ends. Skins share a constructor that sets the attributes, and the functions that build them add
 * colours on top.
 */
#include "render.hpp"

#include <cstdio>

#include "colors.hpp"
#include "platform/regex.hpp"
#include "platform/term/terminal.hpp"
#include "text.hpp"

namespace vesk::render {

bool stdout_is_tty() {
    // The static makes the check run on the first call only, so redirecting stdout later in the
    // process is not noticed.
    static const bool tty = platform::term::stdout_is_tty();
    return tty;
}

// ---- skins ------------------------------------------------------------------

std::string Style::sgr() const {
    // A plain style must give no text at all: an empty code list would produce "\x1b[m", which
    // terminals take as a reset. Otherwise the codes are joined with semicolons, so bold with
    // palette colour 15 as foreground becomes "\x1b[1;38;5;15m".
    if (plain()) return {};
    std::string codes;
    auto add = [&](std::string_view c) {
        if (!codes.empty()) codes += ';';
        codes += c;
    };
    if (bold) add("1");
    if (italic) add("3");
    if (underline) add("4");
    if (strike) add("9");
    // `base` is 38 for the foreground and 48 for the background; after it, "2;r;g;b" selects a
    // direct colour and "5;n" a palette entry.
    auto color = [&](int base, const Color& c) {
        if (c.rgb)
            add(fmt::format("{};2;{};{};{}", base, c.r, c.g, c.b));
        else
            add(fmt::format("{};5;{}", base, c.index));
    };
    if (fg) color(38, *fg);
    if (bg) color(48, *bg);
    return "\x1b[" + codes + "m";
}

// Overlays `over` on this style: a colour in `over` wins if it is set, while the flags are ORed.
// An overlay can therefore add bold or underline but cannot switch off what the base already has.
Style Style::with(const Style& over) const {
    Style s = *this;
    if (over.fg) s.fg = over.fg;
    if (over.bg) s.bg = over.bg;
    s.bold |= over.bold;
    s.italic |= over.italic;
    s.underline |= over.underline;
    s.strike |= over.strike;
    return s;
}

// Attributes that hold in every skin. The skin functions below start from this object, so a skin
// that sets no colour for italics or headers still shows them as italic or bold.
Skin::Skin() {
    bold.bold = true;
    italic.italic = true;
    strikeout.strike = true;
    for (auto& h : headers) h.bold = true;
}

namespace {

Style fg(Color c) {
    Style s;
    s.fg = c;
    return s;
}

}  // namespace

// Each colour made through `C` is given both as RGB and as a palette index, with `tc` passed along
// to pick between them. Bold uses a palette entry whatever `tc` is.
Skin brand_skin(bool tc) {
    auto C = [tc](uint8_t r, uint8_t g, uint8_t b, uint8_t i) { return Color::pick(tc, r, g, b, i); };
    Skin s;
    s.paragraph.fg = C(220, 220, 220, 253);
    s.bold.fg = Color::from_index(15);
    s.italic.fg = C(192, 132, 252, 141);
    s.strikeout.fg = C(156, 163, 175, 248);
    s.inline_code.fg = C(253, 186, 116, 215);
    s.inline_code.bg = C(30, 30, 35, 234);
    s.code_block.fg = C(134, 239, 172, 114);
    s.code_block.bg = C(30, 30, 35, 234);
    s.headers[0].fg = C(30, 80, 255, 63);
    s.headers[0].underline = true;
    s.headers[1].fg = C(120, 40, 210, 129);
    s.headers[2].fg = C(200, 20, 150, 162);
    s.headers[3].fg = C(255, 100, 180, 211);
    // These lines replace the whole style, unlike the `.fg =` lines above, which keep the
    // attributes set by the Skin constructor.
    s.bullet = fg(C(120, 40, 210, 129));
    s.quote_mark = fg(C(156, 163, 175, 248));
    s.horizontal_rule = fg(C(156, 163, 175, 248));
    s.table = fg(C(220, 220, 220, 253));
    return s;
}

Skin dim_skin(bool tc) {
    Skin s;
    s.paragraph.fg = Color::pick(tc, 156, 163, 175, 248);
    s.bold.fg = Color::pick(tc, 180, 180, 190, 249);
    s.inline_code.fg = Color::pick(tc, 156, 163, 175, 248);
    return s;
}

Skin user_skin(bool tc) {
    Skin s;
    s.paragraph.fg = Color::pick(tc, 0, 200, 200, 44);
    s.bold.fg = Color::pick(tc, 100, 255, 255, 87);
    s.inline_code.fg = Color::pick(tc, 253, 186, 116, 215);
    return s;
}

// The overloads without an argument ask for the colour depth on each call and pass it on.
Skin brand_skin() { return brand_skin(colors::truecolor()); }
Skin dim_skin() { return dim_skin(colors::truecolor()); }
Skin user_skin() { return user_skin(colors::truecolor()); }

// ---- segments and tables ------------------------------------------------------

namespace {

// Finds the offset by subtracting pointers, which works only because text::trim returns a view
// into the same buffer. Trailing blanks stay; an all-blank line gives an empty view.
std::string_view trim_start(std::string_view s) {
    auto t = text::trim(s);
    return t.empty() ? std::string_view{} : s.substr(static_cast<size_t>(t.data() - s.data()));
}

// Lines as the segmenter sees them: those of text::lines_of, except that an
// unterminated last line also loses one trailing carriage return.
std::vector<std::string_view> split_lines(std::string_view text) {
    auto lines = text::lines_of(text);
    if (!text.ends_with('\n') && !lines.empty() && lines.back().ends_with('\r')) lines.back().remove_suffix(1);
    return lines;
}

// An open fence needs both values, because the closing line must use the same character in a run
// at least as long.
struct Fence {
    char ch = 0;
    size_t len = 0;
};

// The fence run at the start of a line (after its indentation), if any.
std::optional<Fence> fence_run(std::string_view line, std::string_view* rest = nullptr) {
    // Three marker characters are the minimum. For "  ````cpp" the result is {'`', 4} and `rest`
    // becomes "cpp"; when there is no fence, `rest` is left as it was.
    auto t = trim_start(line);
    if (t.empty() || (t[0] != '`' && t[0] != '~')) return std::nullopt;
    size_t n = t.find_first_not_of(t[0]);
    if (n == std::string_view::npos) n = t.size();
    if (n < 3) return std::nullopt;
    if (rest) *rest = t.substr(n);
    return Fence{t[0], n};
}

// Tracks fences line by line: returns true when the line is a fence line.
bool step_fence(std::optional<Fence>& open, std::string_view line) {
    // With no block open, any fence run opens one, whatever follows it. Inside a block, a run that
    // is too short, uses the other character or has text after it leaves `open` set but still
    // returns true. A block opened by "````" thus stays open across "```", and callers must look
    // at `open` to learn whether it closed.
    std::string_view rest;
    auto f = fence_run(line, &rest);
    if (!f) return false;
    if (!open)
        open = f;
    else if (f->ch == open->ch && f->len >= open->len && text::trim(rest).empty())
        open.reset();
    return true;
}

bool is_separator_line(std::string_view line) {
    // Accepts lines such as "|---|:-:|": after the outer bars are stripped, each cell needs at
    // least one dash and may hold nothing but dashes and colons. Both a bar and a dash are
    // required up front, so a plain "---" rule does not count.
    auto t = text::trim(line);
    if (t.find('|') == std::string_view::npos || t.find('-') == std::string_view::npos) return false;
    while (!t.empty() && t.front() == '|') t.remove_prefix(1);
    while (!t.empty() && t.back() == '|') t.remove_suffix(1);
    size_t start = 0;
    while (true) {
        auto bar = t.find('|', start);
        auto cell = text::trim(t.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (cell.empty() || cell.find('-') == std::string_view::npos ||
            cell.find_first_not_of("-:") != std::string_view::npos)
            return false;
        if (bar == std::string_view::npos) return true;
        start = bar + 1;
    }
}

// Looks only at the prefix and leaves the fence state alone, which lets the segmenter test a line
// before deciding who handles it.
bool starts_code_fence(std::string_view line) {
    auto t = trim_start(line);
    return t.starts_with("```") || t.starts_with("~~~");
}

}  // namespace

std::vector<std::string> split_table_row(std::string_view line) {
    auto t = text::trim(line);
    std::vector<std::string> cells(1);
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        // An escaped bar becomes a literal "|" in the cell, while other escapes keep their
        // backslash for later. The extra `++i` steps over the escaped character so it is not seen
        // as a separator: "a \| b | c" gives "a | b" and "c".
        if (c == '\\') {
            if (i + 1 < t.size()) {
                if (t[i + 1] != '|') cells.back() += '\\';
                cells.back() += t[i + 1];
                ++i;
            } else {
                cells.back() += '\\';
            }
        } else if (c == '|') {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    // Outer bars leave an empty cell at each end, so "|a|b|" is first split into "", "a", "b", "".
    // This must run before the trimming below: in "| a |  |" the blank second cell still holds
    // spaces here and so survives as a column. A line holding just "|" ends with no cells.
    if (!t.empty() && t.front() == '|' && cells.front().empty()) cells.erase(cells.begin());
    if (!cells.empty() && cells.back().empty()) cells.pop_back();
    // Table cells do not pass through enrich_message, so they are sanitised here.
    for (auto& c : cells) c = sanitize_for_terminal(text::trim(c));
    return cells;
}

std::vector<MdSegment> split_segments(std::string_view text) {
    std::vector<MdSegment> out;
    auto lines = split_lines(text);
    // Remembers whether the last line was terminated, so that `append` adds no newline the input
    // did not have.
    bool ends_nl = !text.empty() && text.back() == '\n';
    std::string acc;
    std::optional<Fence> fence;
    auto append = [&](size_t i) {
        acc += lines[i];
        if (i + 1 < lines.size() || ends_nl) acc += '\n';
    };
    size_t i = 0;
    while (i < lines.size()) {
        auto line = lines[i];
        // Fences are checked before tables, so neither a fence line nor a line inside a block can
        // become a table header.
        if (step_fence(fence, line)) {
            append(i++);
            continue;
        }
        if (!fence && line.find('|') != std::string_view::npos && i + 1 < lines.size() &&
            is_separator_line(lines[i + 1])) {
            // Text gathered so far goes out before the table to keep the document order; the
            // exchange leaves `acc` empty for what follows.
            if (!acc.empty()) out.emplace_back(MdText{std::exchange(acc, {})});
            MdTable table;
            table.headers = split_table_row(line);
            size_t j = i + 2;
            for (; j < lines.size(); ++j) {
                auto row = lines[j];
                // Rows consumed here never reach step_fence. A fence line must therefore end the
                // table even if it contains a bar; the outer loop then sees it and opens the
                // block.
                if (text::trim(row).empty() || row.find('|') == std::string_view::npos || starts_code_fence(row))
                    break;
                auto cells = split_table_row(row);
                // Gives each row as many cells as the header: short rows are padded with empty
                // cells and surplus ones are dropped.
                cells.resize(table.headers.size());
                table.rows.push_back(std::move(cells));
            }
            out.emplace_back(std::move(table));
            i = j;
            continue;
        }
        append(i++);
    }
    if (!acc.empty()) out.emplace_back(MdText{std::move(acc)});
    return out;
}

std::string ascii_table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    size_t n = headers.size();
    if (n == 0) return {};
    std::vector<size_t> w(n);
    for (size_t c = 0; c < n; ++c) {
        // Widths are measured in terminal columns, not bytes, so that non-ASCII text lines up.
        // With header "id" and cells "7" and "1234" the column is 4 wide.
        w[c] = text::display_width(headers[c]);
        for (const auto& r : rows)
            if (c < r.size()) w[c] = std::max(w[c], text::display_width(r[c]));
    }
    std::string out;
    auto rule = [&](std::string_view l, std::string_view m, std::string_view r) {
        out += "  ";
        out += l;
        for (size_t c = 0; c < n; ++c) {
            // The extra 2 covers the blank on each side of a cell, so a column of width 4 gets 6
            // line characters.
            for (size_t k = 0; k < w[c] + 2; ++k) out += "─";
            out += c + 1 < n ? m : r;
        }
        out += '\n';
    };
    auto cell = [&](std::string_view v, size_t c) {
        // Returns only the padding. It is computed from the bare text, so the bold codes around
        // the headers do not count towards the width; the min keeps the unsigned subtraction from
        // wrapping.
        return std::string(w[c] - std::min(w[c], text::display_width(v)), ' ');
    };
    rule("┌", "┬", "┐");
    out += "  │";
    for (size_t c = 0; c < n; ++c) fmt::format_to(std::back_inserter(out), " \x1b[1m{}\x1b[0m{} │", headers[c], cell(headers[c], c));
    out += '\n';
    rule("├", "┼", "┤");
    for (const auto& r : rows) {
        out += "  │";
        for (size_t c = 0; c < n; ++c) {
            std::string_view v = c < r.size() ? std::string_view(r[c]) : std::string_view{};
            fmt::format_to(std::back_inserter(out), " {}{} │", v, cell(v, c));
        }
        out += '\n';
    }
    rule("└", "┴", "┘");
    return out;
}

// ---- enrichment ---------------------------------------------------------------

namespace {

struct Enrichment {
    // Only within a line: a numbered item that already starts its own line
    // belongs to a list, and a blank line before it would loosen that list.
    platform::Regex numbered{R"((?P<pre>\S)[^\S\r\n]+(?P<num>\d+[.)]\s))"};
    // The class admits no backtick, line break or "\x01", so the text that gets wrapped in
    // backticks stays on one line and holds no code placeholder.
    platform::Regex quoted{R"('([a-zA-Z0-9_.:/{}\[\], =\-]+)')"};
    // Not when a parenthesis follows: that is a link's text, and rewriting it
    // would break the link.
    platform::Regex word_list{R"(\[([a-z_]+(?:,\s*[a-z_?]+)*)\](?!\())"};
    platform::Regex fields{
        R"((?m)^((?:status|error|success|category|actions|tools|trigger|handler|run_count|next_run|last_run|last_error|collection|result|type|count|total|id|name|label)\s*:))"};
    // This pattern and the next two expect the bold label that the `fields` replacement produces,
    // so they must run after it.
    platform::Regex success_true{R"(\*\*success:\*\*\s*true)"};
    platform::Regex success_false{R"(\*\*success:\*\*\s*false)"};
    platform::Regex error_empty{R"(\*\*error:\*\*\s*"")"};
    platform::Regex blank_runs{R"(\n{3,})"};
};

const Enrichment& enrichment() {
    // The patterns are compiled once, on first use, and shared by later calls.
    static const Enrichment e;
    return e;
}

// Where matches of `numbered` can lie. Tried at every position, that pattern
// cost more than all the others together; but each match holds a digit, then
// "." or ")", then a blank, so only the stretch around such a place is
// searched: from the character before the blanks before the digits to the
// blank after. Bytes of other scripts count as possible digits and blanks
// (\d and \s are Unicode-aware), so no match is missed.
platform::Regex::Ranges numbered_ranges(std::string_view s) {
    auto digit_like = [](unsigned char c) { return (c >= '0' && c <= '9') || c >= 0x80; };
    auto blank_like = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80; };
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    platform::Regex::Ranges out;
    for (size_t k = 1; k + 1 < s.size(); ++k) {
        if ((s[k] != '.' && s[k] != ')') || !digit_like(byte(k - 1)) || !blank_like(byte(k + 1))) continue;
        // For "Do 1. x" the dot is at 4: `b` moves back over the digit to 3, over the blank to 2,
        // then to the "o" at 1 that `pre` must match. `e` is 6, just past the blank, giving the
        // range [1, 6).
        size_t b = k;
        while (b > 0 && digit_like(byte(b - 1))) --b;
        while (b > 0 && blank_like(byte(b - 1))) --b;
        if (b > 0) --b;
        while (b > 0 && (byte(b) & 0xC0) == 0x80) --b;  // to the start of its character
        size_t e = k + 2;
        while (e < s.size() && (byte(e) & 0xC0) == 0x80) ++e;
        // Neighbouring items can share bytes: "a 1. 2. b" yields [0, 5) and [3, 8), which become
        // [0, 8). Merging keeps the ranges ascending and disjoint.
        if (!out.empty() && b <= out.back().second)
            out.back().second = std::max(out.back().second, e);
        else
            out.emplace_back(b, e);
    }
    return out;
}

// Expects placeholders made by protect_code with the same `saved` list: each "\x01" needs its
// "\x02" and a valid index between them. Saved text is copied out without being scanned again.
std::string restore_code(std::string_view text, const std::vector<std::string>& saved) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto p = text.find('\x01', i);
        if (p == std::string_view::npos) break;
        auto q = text.find('\x02', p);
        out.append(text, i, p - i);
        size_t idx = std::stoul(std::string(text.substr(p + 1, q - p - 1)));
        out += saved[idx];
        i = q + 1;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

// Code must reach the renderer untouched: fenced blocks and inline code spans
// are swapped for placeholders ("\x01" index "\x02", which sanitised text can
// never contain) while the patterns run.
std::string protect_code(std::string_view text, std::vector<std::string>& saved) {
    // A placeholder never holds another one: an inline span that encloses a
    // fenced block (a lone backtick before and after it) is saved with the
    // block's text put back, so one restoring pass brings back everything.
    auto placeholder = [&](std::string_view code) {
        saved.emplace_back(code.find('\x01') == std::string_view::npos ? std::string(code) : restore_code(code, saved));
        // The index is the position just filled in `saved`. The closing "\x02" also separates the
        // index from what follows, so code followed by ". " does not look like a numbered item.
        return fmt::format("\x01{}\x02", saved.size() - 1);
    };
    // Fenced blocks, by the same fence rules as the segmenter.
    std::string no_fences;
    std::optional<Fence> fence;
    size_t block_start = std::string_view::npos;
    size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        auto end = nl == std::string_view::npos ? text.size() : nl;
        auto line = text.substr(pos, end - pos);
        // Must be read before step_fence changes the state; comparing before and after is what
        // tells an opening line from a closing one.
        bool was_open = fence.has_value();
        bool is_fence = step_fence(fence, line);
        if (is_fence && !was_open) {
            block_start = pos;
        } else if (is_fence && was_open && !fence) {
            // The saved block runs from its opening line through its closing line without the
            // final newline, which is added below now that the fence is closed. Newlines inside an
            // open block are already part of the saved text.
            no_fences += placeholder(text.substr(block_start, end - block_start));
            block_start = std::string_view::npos;
        } else if (!fence) {
            no_fences += line;
        }
        if (!fence && nl != std::string_view::npos) no_fences += '\n';
        pos = end + 1;
    }
    // A block that is never closed extends to the end of the text, including any last newline.
    if (fence && block_start != std::string_view::npos) no_fences += placeholder(text.substr(block_start));

    // Inline code: a run of n backticks closed by the next run of exactly n.
    std::string out;
    out.reserve(no_fences.size());
    size_t i = 0;
    while (i < no_fences.size()) {
        auto tick = no_fences.find('`', i);
        if (tick == std::string::npos) break;
        size_t n = no_fences.find_first_not_of('`', tick);
        if (n == std::string::npos) n = no_fences.size();
        size_t run = n - tick;
        size_t close = std::string::npos;
        // Runs of another length are skipped whole. In "``a`b``" the opening run is 2 long, the
        // single backtick at 3 is passed over and the run at 5 closes the span, so all 7 bytes are
        // saved.
        for (size_t k = n; (k = no_fences.find('`', k)) != std::string::npos;) {
            size_t e = no_fences.find_first_not_of('`', k);
            if (e == std::string::npos) e = no_fences.size();
            if (e - k == run) {
                close = e;
                break;
            }
            k = e;
        }
        out.append(no_fences, i, tick - i);
        // Without a matching run the backticks are ordinary text; scanning resumes right after
        // them, so later spans are still found.
        if (close == std::string::npos) {
            out.append(no_fences, tick, run);
            i = n;
        } else {
            out += placeholder(std::string_view(no_fences).substr(tick, close - tick));
            i = close;
        }
    }
    out.append(no_fences, std::min(i, no_fences.size()));
    return out;
}

}  // namespace

std::string enrich_message(std::string_view input) {
    const auto& e = enrichment();
    std::string s = sanitize_for_terminal(input);
    std::vector<std::string> saved;
    // Fences and spans need a backtick or a tilde, so text with neither skips both the protecting
    // and the restoring pass.
    bool has_code = s.find('`') != std::string::npos || s.find('~') != std::string::npos;
    if (has_code) s = protect_code(s, saved);
    s = e.numbered.replace_all_within(s, numbered_ranges(s), "${pre}\n\n${num}");
    s = e.quoted.replace_all(s, "`$1`");
    // Splits the bracketed list at its commas and drops brackets and commas: "[read, write]"
    // becomes "`read` `write`".
    s = e.word_list.replace_all(s, [](const platform::RegexMatch& m) {
        std::string out;
        auto list = m.group(1);
        size_t start = 0;
        while (true) {
            auto comma = list.find(',', start);
            auto piece = text::trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (!out.empty()) out += ' ';
            fmt::format_to(std::back_inserter(out), "`{}`", piece);
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        return out;
    });
    // Labels become bold first, then known values are styled: "success: true" turns into
    // "**success:** true" and, one step later, into "**success:** `true`".
    s = e.fields.replace_all(s, "**$1**");
    s = e.success_true.replace_all(s, "**success:** `true`");
    s = e.success_false.replace_all(s, "**success:** `false`");
    s = e.error_empty.replace_all(s, "**error:** _none_");
    // Runs while code is still held in placeholders, so blank lines inside fenced blocks are kept.
    s = e.blank_runs.replace_all(s, "\n\n");
    if (has_code) s = restore_code(s, saved);
    return s;
}

// ---- rendering ------------------------------------------------------------------

std::string render_markdown_to_string(const Skin& skin, std::string_view text, size_t width) {
    std::string out;
    // Styled output runs to about three times the text. Grown step by step,
    // the answer was copied into ever larger fresh buffers, which cost more
    // than the rendering itself.
    out.reserve(text.size() * 4);
    // Stays set across blank text segments, so the next real text after a table is still set apart
    // from it.
    bool after_table = false;
    // A table and the text around it are kept one blank line apart.
    auto separate = [&] {
        // Adds only the newlines still lacking: one if the output ends with a single newline, two
        // if it ends mid-line, none at the very start.
        if (!out.empty() && !out.ends_with("\n\n")) out += out.ends_with('\n') ? "\n" : "\n\n";
    };
    for (auto& seg : split_segments(text)) {
        if (auto* t = std::get_if<MdText>(&seg)) {
            // Blank text bypasses the formatter, so its line breaks are carried over as spacing.
            if (text::trim(t->text).empty()) {
                out += strip_controls(t->text);
                continue;
            }
            if (after_table) separate();
            out += format_markdown(skin, enrich_message(t->text), width);
            after_table = false;
        } else {
            auto& table = std::get<MdTable>(seg);
            // A header line of just "|" yields no columns; skipping it here also avoids adding a
            // separator for a table that draws nothing.
            if (table.headers.empty()) continue;
            separate();
            // Tables are sized by their content and take neither the skin nor `width`.
            out += ascii_table(table.headers, table.rows);
            after_table = true;
        }
    }
    return out;
}

void render_markdown(std::string_view text, size_t width) {
    // Sanitising the whole text first means the segmenter already works on the cleaned form;
    // enrich_message and split_table_row do it again because they can be called on their own.
    auto out = render_markdown_to_string(brand_skin(), sanitize_for_terminal(text), width);
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace vesk::render
