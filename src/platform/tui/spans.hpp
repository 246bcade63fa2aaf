// platform/tui/spans.hpp — styled text as widgets take it: a span is a run of
// text in one style, a line a row of spans, a text a list of lines.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tui/style.hpp"

namespace vesk::platform::tui {

struct Span {
    std::string content;
    Style style;

    Span() = default;
    Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}
    Span(const char* text, Style s = {}) : content(text), style(s) {}
    bool operator==(const Span&) const = default;
};

struct Line {
    std::vector<Span> spans;
    // Blank columns that rows after the first start with when the line is
    // wrapped (a list item's text goes on under its text, not its bullet).
    uint16_t hang = 0;

    Line() = default;
    Line(std::vector<Span> s) : spans(std::move(s)) {}
    Line(std::initializer_list<Span> s) : spans(s) {}
    Line(std::string text, Style s = {}) { spans.emplace_back(std::move(text), s); }
    Line(const char* text, Style s = {}) { spans.emplace_back(text, s); }

    // Columns the line takes (grapheme widths; control characters take none).
    size_t width() const;
    bool operator==(const Line&) const = default;
};

struct Text {
    std::vector<Line> lines;

    Text() = default;
    Text(std::vector<Line> l) : lines(std::move(l)) {}
    // One plain line per line of `raw` (split at "\n"; a "\r" before it is dropped).
    static Text raw(std::string_view raw, Style style = {});
};

}  // namespace vesk::platform::tui
