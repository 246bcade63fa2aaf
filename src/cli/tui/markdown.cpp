/*
 * Turns Markdown into styled terminal lines in one pass over md4c's events. The converter keeps
 * one open line: start_line puts the container marks on it, add appends text and end_line moves it
 * to the output. Styles, containers, lists and links are stacks, so what an enter callback pushes,
 * the matching leave callback has to pop. Code and tables are held back until their block ends,
 * since code is highlighted as a whole and column widths depend on all the rows. A blank line
 * between blocks is owed through a flag and written, if at all, when a later block starts.
 */
#include "cli/tui/markdown.hpp"

#include <md4c.h>

#include <algorithm>
#include <optional>
#include <string>

#include "cli/tui/highlight.hpp"
#include "platform/term/keys.hpp"
#include "platform/tui/buffer.hpp"
#include "text.hpp"

namespace vesk::cli::tui::markdown {

namespace tk = platform::tui;
namespace c = tk::colors;
using tk::Line;
using tk::Span;
using tk::Style;

namespace {

constexpr Style DIM_TEXT = tk::fg(c::DarkGray);

// Zero, surrogates and values above U+10FFFF have no valid encoding here and come out as U+FFFD.
std::string utf8(unsigned cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    return platform::term::to_utf8(static_cast<char32_t>(cp));
}

// Decodes a short list of named entities and the numeric ones; any other name comes back as it was
// written, ampersand and semicolon included.
std::string entity(std::string_view e) {
    if (e == "&amp;") return "&";
    if (e == "&lt;") return "<";
    if (e == "&gt;") return ">";
    if (e == "&quot;") return "\"";
    if (e == "&apos;") return "'";
    if (e == "&nbsp;") return " ";
    if (e.size() > 3 && e[1] == '#') {
        bool hex = e[2] == 'x' || e[2] == 'X';
        // Cuts off "&#" or "&#x" in front and ";" behind: "&#x41;" has 6 characters, so 2 are
        // taken from position 3, giving "41", which is 65 or "A".
        auto digits = e.substr(hex ? 3 : 2, e.size() - (hex ? 4 : 3));
        unsigned cp = 0;
        for (char ch : digits) {
            int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(ch))
                        ? (std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10)
                        : -1;
            // Testing the value before it is multiplied keeps it from overflowing: at most
            // 0x10FFFF times 16 plus 15 still fits in 32 bits. A last digit that passes the limit
            // is left to utf8 to replace.
            if (v < 0 || cp > 0x10FFFF) return std::string(e);
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned>(v);
        }
        return utf8(cp);
    }
    return std::string(e);
}

// md4c's attribute text has no terminating zero, so the size has to go along. Entities inside it
// stay undecoded.
std::string attr(const MD_ATTRIBUTE& a) { return std::string(a.text ? a.text : "", a.size); }

// A container's mark at the start of its lines: a quote bar, a list item's
// bullet on its first line and as many blanks on the others.
struct Container {
    std::string first;
    std::string rest;
    Style style;
    // Set by start_line once the first mark is out; from then on the container's lines begin with
    // the rest mark.
    bool used = false;
};

struct ListState {
    bool ordered = false;
    unsigned next = 1;
    bool tight = true;
};

class Converter {
public:
    // Good for one call per converter, as the result is moved out and the state is not reset.
    std::vector<Line> run(std::string_view md) {
        MD_PARSER p{};
        p.abi_version = 0;
        // With HTML switched off, tags in the text arrive as ordinary text and are shown as typed.
        p.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;
        p.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Converter*>(u)->enter_block(t, d); };
        p.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Converter*>(u)->leave_block(t, d); };
        p.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Converter*>(u)->enter_span(t, d); };
        p.leave_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Converter*>(u)->leave_span(t, d); };
        p.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
            return static_cast<Converter*>(u)->text(t, std::string_view(s, n));
        };
        // The handlers all return 0, so none of them stops the parse and a nonzero result is
        // md4c's own.
        if (md_parse(md.data(), static_cast<MD_SIZE>(md.size()), &p, this) != 0) {
            // md4c gives up only on memory; show the text as it is
            out_.clear();
            for (auto l : text::lines_of(md)) out_.emplace_back(std::string(l));
            return std::move(out_);
        }
        end_line();
        return std::move(out_);
    }

private:
    Style style() const { return styles_.empty() ? Style{} : styles_.back(); }
    // The stack holds finished styles, not differences: bold inside italic pushes italic plus
    // bold, and popping it brings plain italic back. Every push needs exactly one pop.
    void push_style(Style over) { styles_.push_back(style().patch(over)); }
    void pop_style() {
        if (!styles_.empty()) styles_.pop_back();
    }

    // Does nothing when a line is already open, so callers may ask for one before any text. For a
    // bullet inside a quote the marks are "│ " and "• ", and the hang is 2 + 2 = 4 columns.
    void start_line() {
        if (open_) return;
        open_ = true;
        cur_ = Line();
        size_t hang = 0;
        for (auto& k : containers_) {
            // An outer item whose first line is already out gives blanks here, which is what
            // indents a nested item under it.
            add(k.used ? k.rest : k.first, k.style);
            k.used = true;
            hang += text::display_width(k.rest);
        }
        // Wrapped, the line goes on under its text, not under its marks.
        cur_.hang = static_cast<uint16_t>(std::min<size_t>(hang, UINT16_MAX));
    }
    void end_line() {
        if (!open_) return;
        out_.push_back(std::move(cur_));
        cur_ = Line();
        open_ = false;
    }
    void blank_line() {
        end_line();
        Line l;
        // Quote bars run through the blank lines of a quote; bullets don't.
        for (const auto& k : containers_)
            if (k.first == k.rest) l.spans.emplace_back(k.rest, k.style);
        out_.push_back(std::move(l));
    }
    // Expects an open line. Neighbours of equal style are joined into one span, and empty text
    // adds none, so a line without content keeps an empty span list, by which to_lines recognises
    // blank lines at the end.
    void add(std::string_view s, Style st) {
        if (s.empty()) return;
        auto& spans = cur_.spans;
        if (!spans.empty() && spans.back().style == st)
            spans.back().content += s;
        else
            spans.emplace_back(std::string(s), st);
    }
    void put(std::string_view s) {
        start_line();
        add(s, style());
    }
    // Pays the blank line owed by the block before. It is written this late so that the containers
    // open at that moment decide its quote bars.
    void separate() {
        if (need_blank_) blank_line();
        need_blank_ = false;
    }

    int enter_block(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE:
            // The blank line has to come before the container is pushed, or it would carry the new
            // quote's bar.
            separate();
            end_line();
            containers_.push_back({"│ ", "│ ", DIM_TEXT});
            push_style(Style{}.italic());
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            // A nested list follows its item's text directly; just the outermost one is set apart
            // from what precedes it.
            if (lists_.empty()) separate();
            end_line();
            ListState l;
            if (type == MD_BLOCK_OL) {
                auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                l.ordered = true;
                l.next = d->start;
                l.tight = d->is_tight;
            } else {
                l.tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight;
            }
            lists_.push_back(l);
            break;
        }
        case MD_BLOCK_LI: {
            end_line();
            if (!lists_.empty() && !lists_.back().tight) separate();
            need_blank_ = false;
            std::string mark = "• ";
            // The number is used and then advanced: a list starting at 3 gives "3. ", "4. " and so
            // on, whatever numbers the source has on the later items.
            if (!lists_.empty() && lists_.back().ordered) mark = std::to_string(lists_.back().next++) + ". ";
            // The blanks are measured in columns, not bytes: the bullet takes several bytes but
            // one column, and "10. " needs four blanks.
            containers_.push_back({mark, std::string(text::display_width(mark), ' '), tk::fg(c::Cyan)});
            break;
        }
        case MD_BLOCK_HR:
            separate();
            end_line();
            start_line();
            add(text::repeat("─", 40), DIM_TEXT);
            end_line();
            break;
        case MD_BLOCK_H: {
            separate();
            end_line();
            unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
            // Pushed before the line opens, but the marks keep their containers' own styles.
            // leave_block pops it.
            push_style(level <= 1 ? tk::fg(c::Cyan).bold() : level == 2 ? tk::fg(c::Blue).bold() : Style{}.bold());
            // Opening the line here gives a heading without text a line too.
            start_line();
            break;
        }
        case MD_BLOCK_CODE: {
            separate();
            end_line();
            auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
            code_lang_ = attr(d->lang);
            code_.clear();
            // From here text() collects into code_ and writes no lines until the block is left.
            in_code_ = true;
            break;
        }
        case MD_BLOCK_HTML:
        case MD_BLOCK_P:
            separate();
            end_line();
            break;
        case MD_BLOCK_TABLE:
            separate();
            end_line();
            table_.clear();
            header_rows_ = 0;
            break;
        case MD_BLOCK_THEAD: in_head_ = true; break;
        case MD_BLOCK_TBODY: in_head_ = false; break;
        case MD_BLOCK_TR:
            table_.emplace_back();
            if (in_head_) ++header_rows_;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            // A row is a list of cells and a cell a list of spans, so styles inside a cell survive
            // until the table is drawn.
            if (!table_.empty()) table_.back().emplace_back();
            // Diverts text() from the open line into the newest cell.
            in_cell_ = true;
            break;
        }
        return 0;
    }

    int leave_block(MD_BLOCKTYPE type, void*) {
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE:
            end_line();
            if (!containers_.empty()) containers_.pop_back();
            pop_style();
            need_blank_ = true;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            end_line();
            if (!lists_.empty()) lists_.pop_back();
            // Leaving a nested list owes no blank line, as the outer item or its next sibling goes
            // on right below.
            need_blank_ = lists_.empty();
            break;
        case MD_BLOCK_LI:
            end_line();
            if (!containers_.empty()) containers_.pop_back();
            need_blank_ = false;
            break;
        case MD_BLOCK_H:
            end_line();
            pop_style();
            need_blank_ = true;
            break;
        case MD_BLOCK_CODE:
            in_code_ = false;
            // Tabs are expanded before highlighting, while each code line still starts at column
            // 0; the indent and the marks added below would shift the stops.
            for (auto& l : highlight::code_lines(code_lang_, text::expand_tabs(code_, tk::TAB_STOP))) {
                start_line();
                add("  ", {});
                for (auto& s : l.spans) cur_.spans.push_back(std::move(s));
                end_line();
            }
            need_blank_ = true;
            break;
        case MD_BLOCK_HTML:
        case MD_BLOCK_P:
            end_line();
            // Inside a tight list a paragraph owes no blank line, so its items stay together.
            need_blank_ = lists_.empty() || !lists_.back().tight;
            break;
        case MD_BLOCK_TABLE:
            draw_table();
            need_blank_ = true;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: in_cell_ = false; break;
        default: break;
        }
        return 0;
    }

    int enter_span(MD_SPANTYPE type, void* detail) {
        switch (type) {
        case MD_SPAN_EM: push_style(Style{}.italic()); break;
        case MD_SPAN_STRONG: push_style(Style{}.bold()); break;
        case MD_SPAN_DEL: push_style(Style{}.dim()); break;
        case MD_SPAN_CODE: push_style(tk::fg(c::Yellow)); break;
        case MD_SPAN_A:
            // links_ and link_text_ grow and shrink together; text() fills the second with what is
            // shown, to be compared with the target on leaving.
            links_.push_back(attr(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
            link_text_.emplace_back();
            push_style(tk::fg(c::Blue));
            break;
        case MD_SPAN_IMG:
            // Written before the italic style is pushed, and its closing bracket after the pop, so
            // both brackets keep the surrounding style.
            put("[image: ");
            push_style(Style{}.italic());
            break;
        // A span kind without a look of its own still pushes the current style, because leave_span
        // pops one for every kind.
        default: push_style({}); break;
        }
        return 0;
    }

    int leave_span(MD_SPANTYPE type, void*) {
        pop_style();
        if (type == MD_SPAN_A && !links_.empty()) {
            auto href = text::strip_controls_one_line(links_.back());
            // The target is shown when it says more than the text: "[docs](/a)" becomes "docs
            // (/a)", while a link whose text is its own target is not repeated. Table cells leave
            // it out.
            if (!href.empty() && href != link_text_.back() && !in_cell_) {
                start_line();
                add(" (" + href + ")", DIM_TEXT);
            }
            links_.pop_back();
            link_text_.pop_back();
        } else if (type == MD_SPAN_IMG) {
            put("]");
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, std::string_view s) {
        std::string t;
        switch (type) {
        case MD_TEXT_NULLCHAR: t = "\uFFFD"; break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            // A cell is one line high, so a break inside it turns into a blank.
            if (in_cell_) {
                t = " ";
                break;
            }
            // Line breaks of the source are kept, soft ones too. Starting a line first makes a
            // break with no text before it yield a line with its marks.
            start_line();
            end_line();
            return 0;
        case MD_TEXT_ENTITY: t = entity(s); break;
        default: t = std::string(s); break;
        }
        if (in_code_) {
            code_ += t;
            return 0;
        }
        // A tab reaches the next stop from where the text stands on its line
        // (in a table, in its cell), as the input box shows it.
        auto* cell = in_cell_ && !table_.empty() && !table_.back().empty() ? &table_.back().back() : nullptr;
        // The marks must be on the line before the column is measured, since they take up columns
        // too.
        if (!in_cell_) start_line();
        size_t col = 0;
        for (const auto& span : cell ? *cell : cur_.spans) col += text::display_width(span.content);
        // Tabs go first, being control characters themselves. Stripping again is needed although
        // to_lines has done it: an entity such as "&#27;" turns into a control character only
        // after that pass.
        t = text::strip_controls_one_line(text::expand_tabs(t, tk::TAB_STOP, col));
        if (!link_text_.empty()) link_text_.back() += t;
        if (in_cell_) {
            if (cell) cell->push_back({t, style()});
            return 0;
        }
        put(t);
        return 0;
    }

    // Measures all the cells first, then writes row by row. Rows may differ in length: the longest
    // sets the number of columns, and a missing cell is filled with blanks.
    void draw_table() {
        size_t cols = 0;
        for (const auto& r : table_) cols = std::max(cols, r.size());
        std::vector<size_t> widths(cols, 0);
        auto cell_width = [](const std::vector<Span>& cell) {
            size_t w = 0;
            for (const auto& s : cell) w += text::display_width(s.content);
            return w;
        };
        for (const auto& r : table_)
            for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], cell_width(r[i]));
        for (size_t ri = 0; ri < table_.size(); ++ri) {
            const auto& r = table_[ri];
            start_line();
            for (size_t i = 0; i < cols; ++i) {
                // Three columns wide, like the crossing in the rule under the header, so the bars
                // line up.
                if (i > 0) add(" │ ", DIM_TEXT);
                size_t w = 0;
                if (i < r.size()) {
                    for (const auto& s : r[i]) add(s.content, ri < header_rows_ ? s.style.bold() : s.style);
                    w = cell_width(r[i]);
                }
                // The last column gets no padding, which would only add blanks at the line's end.
                if (i + 1 < cols) add(std::string(widths[i] - w, ' '), {});
            }
            end_line();
            // The rule follows the last header row; with no header rows the count is 0 and this
            // never matches.
            if (ri + 1 == header_rows_) {
                start_line();
                for (size_t i = 0; i < cols; ++i) {
                    if (i > 0) add("─┼─", DIM_TEXT);
                    add(text::repeat("─", widths[i]), DIM_TEXT);
                }
                end_line();
            }
        }
        table_.clear();
    }

    std::vector<Line> out_;
    Line cur_;
    bool open_ = false;
    // A blank line is owed before the next block; see separate().
    bool need_blank_ = false;
    std::vector<Style> styles_;
    std::vector<Container> containers_;
    std::vector<ListState> lists_;
    std::vector<std::string> links_;
    std::vector<std::string> link_text_;
    bool in_code_ = false;
    std::string code_lang_;
    std::string code_;
    std::vector<std::vector<std::vector<Span>>> table_;
    size_t header_rows_ = 0;
    bool in_head_ = false;
    bool in_cell_ = false;
};

}  // namespace

std::vector<Line> to_lines(std::string_view md) {
    // The cleaned copy has to outlive run(), which works on a view of it; the lines returned own
    // their text.
    auto safe = text::strip_controls(md);
    auto lines = Converter().run(safe);
    // A heading or paragraph that ended the text leaves no blank line after it.
    while (!lines.empty() && lines.back().spans.empty()) lines.pop_back();
    return lines;
}

}  // namespace vesk::cli::tui::markdown
