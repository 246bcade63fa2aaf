#include "platform/tui/terminal.hpp"

#include <algorithm>

#include "platform/term/terminal.hpp"
#include "text.hpp"

namespace vesk::platform::tui {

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
    // from an empty screen: the next flush then writes every cell.
    backend_->write("\x1b[2J");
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
    if (!cursor && !cursor_hidden_) {
        backend_->set_cursor_visible(false);
        cursor_hidden_ = true;
    }
    if (!bytes.empty()) backend_->write(bytes);
    if (cursor && cursor_hidden_) {
        backend_->set_cursor_visible(true);
        cursor_hidden_ = false;
    }
    last_cursor_ = cursor;
    current_ = 1 - current_;
}

std::string Terminal::diff(const Buffer& before, const Buffer& after, bool truecolor) {
    std::string out;
    const auto& a = after.area();
    if (before.area() != a) return out;
    Style style;  // every flush ends in the plain style
    int at_x = -1, at_y = -1;
    for (uint16_t y = a.y; y < a.bottom(); ++y) {
        int covered_to = a.x;  // columns a wide cluster just written already covers
        for (uint16_t x = a.x; x < a.right(); ++x) {
            if (x < covered_to) continue;
            const Cell& c = after.at(x, y);
            if (c == before.at(x, y)) continue;
            if (c.is_continuation()) continue;  // its lead was unchanged; it stands as it was
            if (at_x != x || at_y != y) out += term::ansi::cursor_to(y, x);
            if (c.style != style) {
                out += sgr(c.style, truecolor);
                style = c.style;
            }
            out += c.symbol;
            int w = std::max(text::grapheme_width(c.symbol), 1);
            at_x = x + w;
            at_y = y;
            covered_to = x + w;
        }
    }
    if (!style.is_plain()) out += "\x1b[0m";
    return out;
}

}  // namespace vesk::platform::tui
