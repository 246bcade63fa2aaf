#include "platform/tui/terminal.hpp"

#include <algorithm>

#include "platform/term/terminal.hpp"
#include "text.hpp"

namespace vesk::platform::tui {

namespace {
constexpr std::string_view SYNC_BEGIN = "\x1b[?2026h";
constexpr std::string_view SYNC_END = "\x1b[?2026l";
}  // namespace

Size FdBackend::size() {
    // A terminal that reports no size (some pseudo-terminals before their
    // first resize) is drawn at the classic size rather than not at all.
    auto s = term::terminal_size(fd_);
    if (!s) return {80, 24};
    return {static_cast<uint16_t>(std::clamp(s->cols, 1, 65535)), static_cast<uint16_t>(std::clamp(s->rows, 1, 65535))};
}

void FdBackend::write(std::string_view bytes) { term::write_all(fd_, bytes); }

void FdBackend::set_cursor_visible(bool visible) {
    if (visible)
        term::show_cursor(fd_);
    else
        term::hide_cursor(fd_);
}

Terminal::Terminal(std::unique_ptr<Backend> backend, TerminalOptions options)
    : backend_(std::move(backend)), options_(options) {}

Terminal::~Terminal() {
    if (!cursor_hidden_) return;
    try {
        backend_->set_cursor_visible(true);
    } catch (...) {
    }
}

void Terminal::fit() {
    auto s = backend_->size();
    if (s == size() && !buffer_[0].area().empty()) return;
    const Rect area{0, 0, s.cols, s.rows};
    buffer_[0].resize(area);
    buffer_[1].resize(area);
    // Whatever the terminal made of the old picture when it resized, start
    // from an empty screen (erased inside the frame's update, so the blank
    // screen never shows on its own): the flush then writes every cell.
    repaint_ = true;
    last_cursor_.reset();
}

void Terminal::clear() {
    backend_->write("\x1b[2J");
    buffer_[1 - current_].reset();
    last_cursor_.reset();
}

void Terminal::draw(const std::function<void(Frame&)>& draw) {
    fit();
    Buffer& next = buffer_[current_];
    const Buffer& shown = buffer_[1 - current_];
    next.reset();
    std::optional<Position> cursor;
    Frame frame(next, cursor);
    draw(frame);

    std::string bytes = diff(shown, next, options_.truecolor);
    if (cursor) {
        const auto& a = next.area();
        cursor->x = std::min<uint16_t>(cursor->x, static_cast<uint16_t>(std::max(a.right() - 1, 0)));
        cursor->y = std::min<uint16_t>(cursor->y, static_cast<uint16_t>(std::max(a.bottom() - 1, 0)));
        if (!bytes.empty() || cursor != last_cursor_) bytes += term::ansi::cursor_to(cursor->y, cursor->x);
    }
    if (repaint_) bytes.insert(0, "\x1b[2J");
    repaint_ = false;
    if (bytes.empty()) {
        if (!cursor && !cursor_hidden_) {
            backend_->set_cursor_visible(false);
            cursor_hidden_ = true;
        }
    } else {
        // The frame goes out as one synchronized update (terminals that lack
        // mode 2026 ignore it), with the cursor hidden while cells are
        // written, so neither a half-drawn frame nor the cursor running over
        // it shows.
        backend_->write(SYNC_BEGIN);
        if (!cursor_hidden_) {
            backend_->set_cursor_visible(false);
            cursor_hidden_ = true;
        }
        backend_->write(bytes);
        if (cursor) {
            backend_->set_cursor_visible(true);
            cursor_hidden_ = false;
        }
        backend_->write(SYNC_END);
    }
    last_cursor_ = cursor;
    current_ = 1 - current_;
}

namespace {

void write_cell(std::string& out, const Cell& c, uint16_t x, uint16_t y, int w, bool uncertain) {
    if (uncertain) {
        // Terminals disagree on how wide such a cluster is: blank the cells
        // it covers first, so a narrower reading leaves no old glyph beside it.
        out.append(static_cast<size_t>(w), ' ');
        out += term::ansi::cursor_to(y, x);
    }
    out += text::grapheme_to_draw(c.symbol);
}

}  // namespace

std::string Terminal::diff(const Buffer& before, const Buffer& after, bool truecolor) {
    std::string out;
    const auto& a = after.area();
    if (before.area() != a) return out;
    Style style;  // every flush ends in the plain style
    int at_x = -1, at_y = -1;
    for (uint16_t y = a.y; y < a.bottom(); ++y) {
        // A row that holds a cluster of uncertain width, before or after, is
        // written whole once anything in it changed: a terminal that drew
        // the cluster wider than we count may have covered its neighbours.
        bool changed = false, uncertain = false;
        for (uint16_t x = a.x; x < a.right() && !changed; ++x) changed = after.at(x, y) != before.at(x, y);
        if (!changed) continue;
        for (uint16_t x = a.x; x < a.right() && !uncertain; ++x)
            uncertain = text::grapheme_width_uncertain(after.at(x, y).symbol) ||
                        text::grapheme_width_uncertain(before.at(x, y).symbol);
        int covered_to = a.x;  // columns a wide cluster just written already covers
        for (uint16_t x = a.x; x < a.right(); ++x) {
            if (x < covered_to) continue;
            const Cell& c = after.at(x, y);
            if (!uncertain && c == before.at(x, y)) continue;
            if (c.is_continuation()) continue;  // its lead was unchanged; it stands as it was
            if (at_x != x || at_y != y) out += term::ansi::cursor_to(y, x);
            if (c.style != style) {
                out += sgr(c.style, truecolor);
                style = c.style;
            }
            const int w = std::max(text::grapheme_width(c.symbol), 1);
            const bool unsure = text::grapheme_width_uncertain(c.symbol);
            write_cell(out, c, x, y, w, unsure);
            // After an uncertain cluster the terminal's cursor may stand
            // anywhere: the next cell is placed explicitly.
            at_x = unsure ? -1 : x + w;
            at_y = y;
            covered_to = x + w;
        }
    }
    if (!style.is_plain()) out += "\x1b[0m";
    return out;
}

}  // namespace vesk::platform::tui
