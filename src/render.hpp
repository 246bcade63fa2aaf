// render.hpp — line-mode markdown: pipe tables drawn as boxes, the enrichment
// of tool-result text, the three skins, and the markdown writer (md4c parses;
// we style, indent and wrap).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text.hpp"

namespace vesk::render {

// Whether standard output is a terminal; asked once per process.
bool stdout_is_tty();

// The cleaning of outside text lives with the text helpers; these names keep
// the line-mode callers short.
using text::replace_typography;
using text::sanitize_for_terminal;
using text::strip_controls;
using text::strip_controls_one_line;

// ---- skins ------------------------------------------------------------------

// A colour: a 24-bit value or an index of the 256-colour palette.
struct Color {
    bool rgb = false;
    uint8_t r = 0, g = 0, b = 0;
    uint8_t index = 0;
    static Color from_rgb(uint8_t r, uint8_t g, uint8_t b) { return {true, r, g, b, 0}; }
    static Color from_index(uint8_t i) { return {false, 0, 0, 0, i}; }
    // The 24-bit value when `truecolor`, else the index.
    static Color pick(bool truecolor, uint8_t r, uint8_t g, uint8_t b, uint8_t index) {
        return truecolor ? from_rgb(r, g, b) : from_index(index);
    }
    bool operator==(const Color&) const = default;
};

struct Style {
    std::optional<Color> fg, bg;
    bool bold = false, italic = false, underline = false, strike = false;

    bool plain() const { return !fg && !bg && !bold && !italic && !underline && !strike; }
    // The SGR sequence that sets this style from a reset state; empty when plain.
    std::string sgr() const;
    // `over` on top of this: its colours win where set, attributes add up.
    Style with(const Style& over) const;
    bool operator==(const Style&) const = default;
};

// The styles of each markdown element. A default Skin holds the writer's own
// defaults (bold is bold, italic italic, headings bold, …).
struct Skin {
    Skin();
    Style paragraph, bold, italic, strikeout, inline_code, code_block;
    std::array<Style, 6> headers;  // levels 1 to 6
    Style bullet, quote_mark, horizontal_rule, table;
};

// Assistant text. Each builder reads the palette's true-colour decision; the
// overloads take it explicitly.
Skin brand_skin();
Skin brand_skin(bool truecolor);
// Other roles.
Skin dim_skin();
Skin dim_skin(bool truecolor);
// The user's own messages.
Skin user_skin();
Skin user_skin(bool truecolor);

// Formats markdown into styled terminal lines wrapped to `width` columns; each
// line ends with a line feed. Tables and strike-through are recognised. The
// input is taken as it is (callers sanitise).
std::string format_markdown(const Skin& skin, std::string_view markdown, size_t width);

// ---- segments, tables and enrichment ------------------------------------------

struct MdText {
    std::string text;
};
struct MdTable {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;  // each as wide as headers
};
using MdSegment = std::variant<MdText, MdTable>;

// Cuts a text into ordinary markdown and pipe tables (tables inside code
// fences stay text).
std::vector<MdSegment> split_segments(std::string_view text);

// The cells of one table line, trimmed and sanitised; "\|" is a literal bar.
std::vector<std::string> split_table_row(std::string_view line);

// A box-drawn table ending in a line feed; empty without header cells. Column
// widths count terminal columns, so wide characters keep the borders straight.
std::string ascii_table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

// Sanitises and rewrites tool-result patterns into markdown emphasis (field
// names bold, quoted identifiers and bracketed word lists as inline code,
// numbered items on their own paragraph). Fenced code and inline code are
// left exactly as they are.
std::string enrich_message(std::string_view text);

// Renders markdown (tables drawn as boxes, text enriched) at `width` columns.
std::string render_markdown_to_string(const Skin& skin, std::string_view text, size_t width);

// Sanitises, renders with the brand skin and prints to standard output.
void render_markdown(std::string_view text, size_t width);

}  // namespace vesk::render
