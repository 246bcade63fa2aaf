// The terminal writer behind format_markdown: md4c parses, this file styles,
// indents (lists, quotes) and wraps by display columns.
#include <md4c.h>

#include "platform/term/keys.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::render {

namespace {

// A stretch of text in one style. The text carries no styling escapes, so widths can be measured
// on it directly; LineWriter::finish adds them at the very end.
struct Piece {
    std::string text;
    Style style;
};
using Line = std::vector<Piece>;

size_t width_of(std::string_view s) { return text::display_width(s); }

size_t width_of(const Line& l) {
    size_t w = 0;
    for (const auto& p : l) w += width_of(p.text);
    return w;
}

// Empty text is dropped and equal neighbours are merged, so a line built here has no empty piece
// and no style change that changes nothing.
void add_piece(Line& line, std::string_view text, const Style& style) {
    if (text.empty()) return;
    if (!line.empty() && line.back().style == style)
        line.back().text += text;
    else
        line.push_back({std::string(text), style});
}

// The escape of each style met so far: a writer meets a handful, and building
// one formats numbers, which cost more than the rest of a line.
class SgrCache {
public:
    // The reference points into the vector and holds only until the next unknown style is added,
    // so the caller must use it at once.
    const std::string& operator()(const Style& style) {
        for (const auto& [s, sgr] : entries_)
            if (s == style) return sgr;
        entries_.emplace_back(style, style.sgr());
        return entries_.back().second;
    }

private:
    std::vector<std::pair<Style, std::string>> entries_;
};

// Writes lines put together from pieces of several sources (container marks,
// then content) exactly as a Line built with add_piece, trimmed and written
// piece by piece would come out: neighbours of one style share one escape, and
// trailing blanks go unless they sit on a background. The texts are not copied.
class LineWriter {
public:
    void add(const Line& pieces) {
        for (const auto& p : pieces) add(p.text, p.style);
    }
    // Keeps a view of the text and a pointer to the style, not copies: both must stay alive and in
    // place until finish has run.
    void add(std::string_view text, const Style& style) {
        if (text.empty()) return;
        // A group covers views_ from begin up to, not including, end. It starts out empty here and
        // is widened by one for the view just added.
        if (groups_.empty() || !(*groups_.back().style == style))
            groups_.push_back({views_.size(), views_.size(), &style});
        views_.push_back(text);
        ++groups_.back().end;
    }
    // Writes the line with its line feed and starts the next.
    void finish(std::string& out) {
        // Trims backwards across views and groups. For "ab" followed by an italic blank, the
        // italic group empties and is popped, then "ab" stops the loop. A group with a background
        // ends the trimming at once.
        while (!groups_.empty() && !groups_.back().style->bg) {
            auto& g = groups_.back();
            while (g.end > g.begin) {
                auto& v = views_[g.end - 1];
                while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
                if (!v.empty()) break;
                --g.end;
            }
            if (g.end > g.begin) break;
            groups_.pop_back();
        }
        // Each styled group closes with its own reset, so no style runs on into the next line or
        // into a frame a caller puts around it.
        for (const auto& g : groups_) {
            bool plain = g.style->plain();
            if (!plain) out += sgr_(*g.style);
            for (size_t i = g.begin; i < g.end; ++i) out += views_[i];
            if (!plain) out += "\x1b[0m";
        }
        out += '\n';
        // The views are dropped before the texts they point to may change; the vectors' storage
        // serves the next line.
        views_.clear();
        groups_.clear();
    }

private:
    struct Group {
        size_t begin, end;  // in views_
        const Style* style;
    };
    std::vector<std::string_view> views_;
    std::vector<Group> groups_;
    SgrCache sgr_;
};

// Blanks on a background (padded code) are part of the picture and stay.
void trim_trailing_blanks(Line& line) {
    while (!line.empty() && !line.back().style.bg) {
        auto& t = line.back().text;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        if (!t.empty()) break;
        line.pop_back();
    }
}

// Greedy word wrap of styled runs into lines of at most `avail` columns. Runs
// of blanks collapse to one; a word wider than a line is cut by columns; "\n"
// in a run is a hard break.
std::vector<Line> wrap(const std::vector<Piece>& runs, size_t avail) {
    // At least one column, so that the limits below still make sense when nesting has used up the
    // width.
    avail = std::max<size_t>(avail, 1);
    std::vector<Line> lines(1);
    size_t line_w = 0;
    Line word;
    size_t word_w = 0;
    // The style of the first blank since the last word, if there was one. The blank itself is
    // written only when another word follows on the same line.
    std::optional<Style> space;

    auto new_line = [&] {
        lines.emplace_back();
        line_w = 0;
    };
    // Places the collected word in one of three ways. With avail 10 and 6 columns used, a word of
    // 3 fits after a blank (6 + 1 + 3 = 10), a word of 4 moves to a new line, and a word of 12
    // starts a new line and is cut into 10 and 2.
    auto flush_word = [&] {
        if (word.empty()) return;
        // At the start of a line the pending blank is dropped, so neither leading blanks nor
        // blanks around a hard break indent the text.
        size_t sp = (space && line_w > 0) ? 1 : 0;
        if (line_w + sp + word_w <= avail) {
            if (sp) add_piece(lines.back(), " ", *space);
            for (auto& p : word) add_piece(lines.back(), p.text, p.style);
            line_w += sp + word_w;
        } else if (word_w <= avail) {
            new_line();
            for (auto& p : word) add_piece(lines.back(), p.text, p.style);
            line_w = word_w;
        } else {
            if (line_w > 0) new_line();
            for (auto& p : word) {
                size_t i = 0;
                while (i < p.text.size()) {
                    size_t at = i;
                    int cw = text::char_width(text::next_code_point(p.text, i));
                    size_t w = static_cast<size_t>(std::max(cw, 0));
                    // A character wider than the whole line is placed anyway; without the line_w
                    // test an empty line would come before it.
                    if (line_w + w > avail && line_w > 0) new_line();
                    add_piece(lines.back(), std::string_view(p.text).substr(at, i - at), p.style);
                    line_w += w;
                }
            }
        }
        word.clear();
        word_w = 0;
        space.reset();
    };

    for (const auto& run : runs) {
        std::string_view t = run.text;
        size_t i = 0;
        while (i < t.size()) {
            char c = t[i];
            if (c == ' ' || c == '\t') {
                flush_word();
                // Later blanks of the same gap change nothing: the first one decides the style,
                // even when the gap runs over several runs.
                if (!space) space = run.style;
                ++i;
            } else if (c == '\n') {
                // The word before the break must be placed first, or it would land on the line
                // after it.
                flush_word();
                new_line();
                ++i;
            } else {
                // The rest of the word within this run, taken whole.
                size_t at = i;
                // The end of a run does not end a word: in "foo**bar**" both parts collect in
                // word, their widths add up in word_w, and no line break can fall between them.
                while (i < t.size() && t[i] != ' ' && t[i] != '\t' && t[i] != '\n')
                    word_w += static_cast<size_t>(std::max(text::char_width(text::next_code_point(t, i)), 0));
                if (!word.empty() && word.back().style == run.style)
                    word.back().text.append(t.substr(at, i - at));
                else
                    word.push_back({std::string(t.substr(at, i - at)), run.style});
            }
        }
    }
    // The last word has no blank or line feed after it to trigger its placing.
    flush_word();
    for (auto& l : lines) trim_trailing_blanks(l);
    return lines;
}

// Code in the line mode keeps tab stops of four columns.
constexpr size_t CODE_TAB_STOP = 4;

// Cuts a line into pieces of at most `avail` columns.
std::vector<std::string> hard_wrap(std::string_view s, size_t avail) {
    avail = std::max<size_t>(avail, 1);
    // Starts with one piece, so an empty line comes back as one empty string and blank code lines
    // are not lost.
    std::vector<std::string> out(1);
    size_t w = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t at = i;
        size_t cw = static_cast<size_t>(std::max(text::char_width(text::next_code_point(s, i)), 0));
        if (w + cw > avail && w > 0) {
            out.emplace_back();
            w = 0;
        }
        out.back().append(s.substr(at, i - at));
        w += cw;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) { out += platform::term::to_utf8(cp); }

// An entity as md4c hands it over ("&amp;", "&#x41;"); unknown names stay as
// written. The result is sanitised: an entity must not smuggle in a control.
std::string decode_entity(std::string_view e) {
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"&amp;", "&"},     {"&lt;", "<"},      {"&gt;", ">"},       {"&quot;", "\""},  {"&apos;", "'"},
        {"&nbsp;", " "},    {"&copy;", "©"},    {"&reg;", "®"},      {"&trade;", "™"},  {"&deg;", "°"},
        {"&times;", "×"},   {"&hellip;", "..."}, {"&mdash;", "--"},  {"&ndash;", "-"},  {"&lsquo;", "'"},
        {"&rsquo;", "'"},   {"&ldquo;", "\""},  {"&rdquo;", "\""},   {"&bull;", "*"},   {"&middot;", "*"},
        {"&rarr;", "→"},    {"&larr;", "←"},
    };
    // The substring leaves out "&#", an x if there is one, and the closing semicolon: "&#x41;"
    // leaves "41", which gives 4 * 16 + 1 = 65, the letter A.
    if (e.size() > 3 && e[1] == '#') {
        bool hex = e[2] == 'x' || e[2] == 'X';
        auto digits = e.substr(hex ? 3 : 2, e.size() - (hex ? 4 : 3));
        uint32_t cp = 0;
        for (char c : digits) {
            // No check for other characters is made, since md4c reports a numeric entity only when
            // its digits are valid.
            uint32_t d = (c >= '0' && c <= '9') ? static_cast<uint32_t>(c - '0')
                         : (c >= 'a' && c <= 'f') ? static_cast<uint32_t>(c - 'a' + 10)
                         : static_cast<uint32_t>(c - 'A' + 10);
            cp = cp * (hex ? 16 : 10) + d;
            // Stopping past the last code point also keeps a long row of digits from overflowing
            // the 32 bits.
            if (cp > 0x10FFFF) break;
        }
        // Zero, surrogates and values past the Unicode range become the replacement character.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        std::string s;
        append_utf8(s, static_cast<char32_t>(cp));
        return sanitize_for_terminal(s);
    }
    for (auto& [name, value] : named)
        if (e == name) return std::string(value);
    return sanitize_for_terminal(e);
}

// Receives md4c's events in document order. Quotes and list items are containers that put a mark
// or blanks before each line; paragraphs, headings, code, HTML and tables are leaves that collect
// text and write it when they close. All lines leave through emit, which adds the container
// prefixes and the blank lines between blocks. The skin is held by reference and must outlive the
// writer.
class Writer {
public:
    Writer(const Skin& skin, size_t width) : skin_(skin), width_(std::max<size_t>(width, 1)) {}

    std::string out;

    void enter_block(MD_BLOCKTYPE type, void* detail) {
        // A block nested in a tight item, such as an inner list, ends the item's own text. That
        // text has to be written before the new container joins the prefix.
        finish_implicit();
        switch (type) {
            case MD_BLOCK_QUOTE: {
                Line mark;
                add_piece(mark, "▌", skin_.quote_mark);
                add_piece(mark, " ", {});
                // The same mark serves as first and later prefix, so the bar runs down the whole
                // quote.
                containers_.push_back({mark, mark, false});
                break;
            }
            case MD_BLOCK_UL: {
                auto* d = static_cast<MD_BLOCK_UL_DETAIL*>(detail);
                lists_.push_back({false, 0, d->is_tight != 0, '.'});
                break;
            }
            case MD_BLOCK_OL: {
                auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                // Numbering goes on from the number md4c reports for the first item: a start of 3
                // gives 3, 4, 5, with the delimiter used in the source.
                lists_.push_back({true, d->start, d->is_tight != 0, d->mark_delimiter});
                break;
            }
            case MD_BLOCK_LI: {
                std::string mark = "▪";
                if (!lists_.empty() && lists_.back().ordered)
                    mark = fmt::format("{}{}", lists_.back().next++, lists_.back().delim);
                Line first;
                add_piece(first, mark, skin_.bullet);
                add_piece(first, " ", {});
                // Later lines are indented by the width of the mark: "10. " gives four blanks, so
                // wrapped text lines up under the first word.
                Line rest{{std::string(width_of(first), ' '), {}}};
                containers_.push_back({first, rest, false});
                break;
            }
            case MD_BLOCK_HR: {
                auto rule_w = avail();
                std::string rule;
                for (size_t i = 0; i < rule_w; ++i) rule += "─";
                Line l;
                add_piece(l, rule, skin_.horizontal_rule);
                emit(l);
                pending_gap_ = true;
                break;
            }
            case MD_BLOCK_H: {
                auto* d = static_cast<MD_BLOCK_H_DETAIL*>(detail);
                // Keeps the index into headers within 0 to 5.
                unsigned level = std::clamp<unsigned>(d->level, 1, 6);
                start_leaf(Leaf::Inline, skin_.paragraph.with(skin_.headers[level - 1]));
                break;
            }
            case MD_BLOCK_P: start_leaf(Leaf::Inline, skin_.paragraph); break;
            case MD_BLOCK_CODE: start_leaf(Leaf::Code, skin_.code_block); break;
            case MD_BLOCK_HTML: start_leaf(Leaf::Raw, skin_.paragraph); break;
            case MD_BLOCK_TABLE:
                // Nothing of a table is written until it closes, because the whole table goes to
                // ascii_table in one call.
                table_head_.clear();
                table_rows_.clear();
                leaf_ = Leaf::Table;
                break;
            case MD_BLOCK_THEAD: in_head_ = true; break;
            case MD_BLOCK_TBODY: in_head_ = false; break;
            case MD_BLOCK_TR:
                // The head row needs no entry here: its cells go to table_head_.
                if (!in_head_) table_rows_.emplace_back();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD: cell_.clear(); in_cell_ = true; break;
            default: break;
        }
    }

    void leave_block(MD_BLOCKTYPE type) {
        switch (type) {
            case MD_BLOCK_QUOTE:
                // Must run before the container is popped, as the text still needs its prefix and
                // its narrower width. The same holds for list items below.
                finish_implicit();
                containers_.pop_back();
                pending_gap_ = true;
                break;
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                lists_.pop_back();
                // After an inner list in a tight outer one, the next item follows directly; after
                // an outermost list, or inside a loose one, a blank line is due.
                pending_gap_ = lists_.empty() || !lists_.back().tight;
                break;
            // Sets no gap itself: in a loose list the paragraphs inside the items do so.
            case MD_BLOCK_LI:
                finish_implicit();
                containers_.pop_back();
                break;
            case MD_BLOCK_H:
            case MD_BLOCK_P:
            case MD_BLOCK_CODE:
            case MD_BLOCK_HTML:
                finish_leaf();
                pending_gap_ = true;
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD: {
                in_cell_ = false;
                auto cell = std::string(text::trim(cell_));
                if (in_head_)
                    table_head_.push_back(std::move(cell));
                else if (!table_rows_.empty())
                    table_rows_.back().push_back(std::move(cell));
                break;
            }
            case MD_BLOCK_TABLE: {
                // Brings each row to the head's column count, filling short rows with empty cells.
                for (auto& r : table_rows_) r.resize(table_head_.size());
                auto drawn = ascii_table(table_head_, table_rows_);
                size_t start = 0;
                while (start < drawn.size()) {
                    // Counts on ascii_table ending each row with a line feed, as both the cut and
                    // the next start are worked out from its position.
                    auto nl = drawn.find('\n', start);
                    Line l{{drawn.substr(start, nl - start), {}}};
                    emit(l);
                    start = nl + 1;
                }
                leaf_ = Leaf::None;
                pending_gap_ = true;
                break;
            }
            default: break;
        }
    }

    void enter_span(MD_SPANTYPE type, void* detail) {
        // Each span's style is laid over the one around it, so bold inside italic keeps both; the
        // outermost span builds on the leaf's base style.
        const Style& top = styles_.empty() ? base_ : styles_.back();
        switch (type) {
            case MD_SPAN_EM: styles_.push_back(top.with(skin_.italic)); break;
            case MD_SPAN_STRONG: styles_.push_back(top.with(skin_.bold)); break;
            case MD_SPAN_DEL: styles_.push_back(top.with(skin_.strikeout)); break;
            case MD_SPAN_CODE: styles_.push_back(top.with(skin_.inline_code)); break;
            case MD_SPAN_A: {
                auto* d = static_cast<MD_SPAN_A_DETAIL*>(detail);
                // The address is copied because md4c's buffers are good only during the callback,
                // and sanitised because leave_span may print it.
                links_.push_back({runs_.size(), sanitize_for_terminal(std::string_view(d->href.text, d->href.size))});
                styles_.push_back(top);
                break;
            }
            default: styles_.push_back(top); break;
        }
    }

    void leave_span(MD_SPANTYPE type) {
        if (!styles_.empty()) styles_.pop_back();
        if (type == MD_SPAN_A && !links_.empty()) {
            auto [start, href] = links_.back();
            links_.pop_back();
            std::string label;
            for (size_t i = start; i < runs_.size(); ++i) label += runs_[i].text;
            if (!href.empty() && label != href && "mailto:" + label != href) add_run(" (" + href + ")");
        }
    }

    void on_text(MD_TEXTTYPE type, std::string_view t) {
        // Cells come first, since a cell is one row of plain text: a line break becomes a blank
        // and span styles are not kept.
        if (in_cell_) {
            if (type == MD_TEXT_ENTITY)
                cell_ += decode_entity(t);
            else if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR)
                cell_ += ' ';
            else if (type != MD_TEXT_NULLCHAR)
                cell_ += t;
            return;
        }
        // Code and HTML arrive with their line feeds as text and keep them; wrapping them as words
        // would destroy the layout.
        if (leaf_ == Leaf::Code || leaf_ == Leaf::Raw) {
            if (type == MD_TEXT_ENTITY)
                raw_ += decode_entity(t);
            else if (type != MD_TEXT_NULLCHAR)
                raw_ += t;
            return;
        }
        if (leaf_ == Leaf::None) {
            // Tight list items carry their text without a paragraph block.
            start_leaf(Leaf::Inline, skin_.paragraph);
            // No closing event will come for this leaf, so the flag makes the next block start or
            // the item's end write it.
            implicit_ = true;
        }
        switch (type) {
            case MD_TEXT_NULLCHAR: break;
            // wrap takes the line feed as a hard break, while a soft break turns into a blank so
            // that the paragraph is filled anew to the width.
            case MD_TEXT_BR: add_run("\n"); break;
            case MD_TEXT_SOFTBR: add_run(" "); break;
            case MD_TEXT_ENTITY: add_run(decode_entity(t)); break;
            default: add_run(t); break;
        }
    }

private:
    // Which kind of leaf is open, and so where on_text puts its text: Inline in runs_, Code and
    // Raw in raw_. Table text goes to cell_.
    enum class Leaf { None, Inline, Code, Raw, Table };
    // The prefix for an item's or quote's first line and for the lines after it. Both must be
    // equally wide, because prefix_width measures only rest.
    struct Container {
        Line first, rest;
        bool used;  // the first line was written
    };
    struct List {
        bool ordered;
        unsigned next;
        bool tight;
        char delim;
    };

    size_t prefix_width() const {
        size_t w = 0;
        for (const auto& c : containers_) w += width_of(c.rest);
        return w;
    }
    // The columns left for content: at width 80, inside a quote (2) and an item "10. " (4), 74
    // remain. Nesting deeper than the width still leaves 1, so content goes on and the line runs
    // over.
    size_t avail() const {
        auto p = prefix_width();
        return width_ > p ? width_ - p : 1;
    }

    void emit(const Line& content) {
        // The blank line is written only when more content follows, so the output neither starts
        // nor ends with one. Inside an open quote it still shows the bar, while the blank after
        // the bar is trimmed.
        if (pending_gap_ && !out.empty()) {
            // Only containers already on screen continue across the gap.
            for (const auto& c : containers_) {
                if (!c.used) break;
                line_.add(c.rest);
            }
            line_.finish(out);
        }
        pending_gap_ = false;
        // Each container shows its mark once, on the first line written in it, then its rest
        // prefix. Nested containers can open on the same line, as in a quote that begins with a
        // list item.
        for (auto& c : containers_) {
            line_.add(c.used ? c.rest : c.first);
            c.used = true;
        }
        line_.add(content);
        // Writing at once keeps the views valid: they point into containers_ and content, and
        // neither changes before this call.
        line_.finish(out);
    }

    void add_run(std::string_view t) {
        const Style& s = styles_.empty() ? base_ : styles_.back();
        if (!runs_.empty() && runs_.back().style == s)
            runs_.back().text += t;
        else
            runs_.push_back({std::string(t), s});
    }

    // Resets what the last leaf collected. The base style is copied, as headings pass a temporary.
    void start_leaf(Leaf kind, const Style& base) {
        leaf_ = kind;
        base_ = base;
        styles_.clear();
        runs_.clear();
        raw_.clear();
    }

    void finish_implicit() {
        if (implicit_) {
            finish_leaf();
            implicit_ = false;
        }
    }

    // Inline text is wrapped only here, when all its runs are known and the containers are still
    // in place to give the width. With no leaf open it writes nothing.
    void finish_leaf() {
        switch (leaf_) {
            case Leaf::Inline:
                for (auto& l : wrap(runs_, avail())) emit(l);
                break;
            case Leaf::Code: write_code(); break;
            case Leaf::Raw: {
                // HTML is shown as its source text, without its trailing line feeds.
                auto body = raw_;
                while (!body.empty() && body.back() == '\n') body.pop_back();
                size_t start = 0;
                while (start <= body.size()) {
                    auto nl = body.find('\n', start);
                    auto line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                    // Tabs are expanded before cutting, because hard_wrap adds up character widths
                    // and knows nothing of tab stops.
                    for (auto& piece : hard_wrap(text::expand_tabs(line, CODE_TAB_STOP), avail())) emit(Line{{piece, base_}});
                    if (nl == std::string::npos) break;
                    start = nl + 1;
                }
                break;
            }
            default: break;
        }
        leaf_ = Leaf::None;
        runs_.clear();
        raw_.clear();
    }

    // Code keeps its line breaks; with a background the block is padded into
    // a rectangle as wide as the text around it, with one column of margin on
    // either side.
    void write_code() {
        std::string body = raw_;
        // Only the line feed that ends the last code line is dropped, so blank lines at the end of
        // a block stay visible.
        if (!body.empty() && body.back() == '\n') body.pop_back();
        bool boxed = base_.bg.has_value();
        // Room for the two margin columns: 80 available gives 78 for code, and 1 + 78 + 1 fills
        // the width again. With 2 or fewer available the code still gets one column.
        size_t inner = boxed ? (avail() > 2 ? avail() - 2 : 1) : avail();
        std::vector<std::string> lines;
        size_t start = 0;
        while (start <= body.size()) {
            auto nl = body.find('\n', start);
            auto line = text::expand_tabs(body.substr(start, nl == std::string::npos ? std::string::npos : nl - start), CODE_TAB_STOP);
            for (auto& piece : hard_wrap(line, inner)) lines.push_back(std::move(piece));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        for (const auto& l : lines) {
            // The min keeps the padding from wrapping below zero when a wide character alone
            // exceeds inner.
            if (boxed)
                emit(Line{{" " + l + std::string(inner - std::min(inner, width_of(l)), ' ') + " ", base_}});
            else
                emit(Line{{l, base_}});
        }
    }

    const Skin& skin_;
    size_t width_;
    std::vector<Container> containers_;
    std::vector<List> lists_;
    Leaf leaf_ = Leaf::None;
    bool implicit_ = false;
    // A blank line is owed before the next line; emit pays it or, at the very start of the output,
    // drops it.
    bool pending_gap_ = false;
    Style base_;
    std::vector<Style> styles_;
    std::vector<Piece> runs_;
    std::string raw_;
    std::vector<std::pair<size_t, std::string>> links_;
    std::vector<std::string> table_head_;
    std::vector<std::vector<std::string>> table_rows_;
    bool in_head_ = false;
    bool in_cell_ = false;
    std::string cell_;
    // One writer for all lines, so its buffers and the escapes it has built are used again.
    LineWriter line_;
};

}  // namespace

std::string format_markdown(const Skin& skin, std::string_view markdown, size_t width) {
    Writer w(skin, width);
    MD_PARSER parser{};
    parser.abi_version = 0;
    // Tables and strikethrough lie outside CommonMark; without these flags md4c would report them
    // as ordinary text.
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
    // md4c takes plain function pointers, so the lambdas capture nothing and get the Writer back
    // through the user pointer. Returning 0 lets parsing go on; any other value would stop it.
    parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) {
        static_cast<Writer*>(u)->enter_block(t, d);
        return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE t, void*, void* u) {
        static_cast<Writer*>(u)->leave_block(t);
        return 0;
    };
    parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) {
        static_cast<Writer*>(u)->enter_span(t, d);
        return 0;
    };
    parser.leave_span = [](MD_SPANTYPE t, void*, void* u) {
        static_cast<Writer*>(u)->leave_span(t);
        return 0;
    };
    parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
        static_cast<Writer*>(u)->on_text(t, std::string_view(s, n));
        return 0;
    };
    // Runs all the callbacks before it returns, so the local Writer and the caller's text stay
    // alive long enough.
    md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &w);
    return std::move(w.out);
}

}  // namespace vesk::render
