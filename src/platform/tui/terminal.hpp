// platform/tui/terminal.hpp — draws frames on a terminal. Each frame is drawn
// from scratch into a buffer; the flush compares it with the frame before
// and writes only the cells that changed (an unchanged frame writes
// nothing) as one synchronized update with the cursor hidden meanwhile,
// then places or hides the cursor.
//
//     tui::Terminal term(std::make_unique<tui::FdBackend>(STDOUT_FD), {.truecolor = true});
//     term.draw([&](tui::Frame& f) { tui::Paragraph(tui::Text::raw("hi")).render(f.area(), f.buffer()); });
//
// Raw mode, the alternate screen and keyboard flags are the caller's
// business (platform/term guards); this layer only writes cells.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tui/buffer.hpp"
#include "platform/tui/widgets.hpp"

namespace vesk::platform::tui {

struct Size {
    uint16_t cols = 0;
    uint16_t rows = 0;
    bool operator==(const Size&) const = default;
};

// Where the bytes go and where the size comes from.
class Backend {
public:
    virtual ~Backend() = default;
    // Throws on failure (the terminal went away).
    virtual Size size() = 0;
    virtual void write(std::string_view bytes) = 0;
    // Shows or hides the text cursor.
    virtual void set_cursor_visible(bool visible) = 0;
};

// A terminal file descriptor. The hidden cursor is recorded with the
// terminal layer, so a crash shows it again.
class FdBackend : public Backend {
public:
    explicit FdBackend(int fd) : fd_(fd) {}
    Size size() override;
    void write(std::string_view bytes) override;
    void set_cursor_visible(bool visible) override;

private:
    int fd_;
};

// Collects the bytes in memory, at a size set by hand (tests, benchmarks).
class StringBackend : public Backend {
public:
    explicit StringBackend(Size size) : size_(size) {}
    Size size() override { return size_; }
    void write(std::string_view bytes) override { out += bytes; }
    void set_cursor_visible(bool visible) override { out += visible ? "\x1b[?25h" : "\x1b[?25l"; }
    void resize(Size s) { size_ = s; }

    std::string out;

private:
    Size size_;
};

struct Position {
    uint16_t x = 0, y = 0;
    bool operator==(const Position&) const = default;
};

// One frame being drawn: the whole screen's buffer and the cursor to show.
class Frame {
public:
    Frame(Buffer& buffer, std::optional<Position>& cursor) : buffer_(buffer), cursor_(cursor) {}

    Rect area() const { return buffer_.area(); }
    Buffer& buffer() { return buffer_; }
    void render(const Widget& widget, Rect area) { widget.render(area, buffer_); }
    // Custom drawing straight into the cells.
    void render(const std::function<void(Rect, Buffer&)>& draw, Rect area) { draw(area, buffer_); }
    // Shows the cursor at (x, y) after this frame; without a call it is hidden.
    void set_cursor(uint16_t x, uint16_t y) { cursor_ = Position{x, y}; }

private:
    Buffer& buffer_;
    std::optional<Position>& cursor_;
};

struct TerminalOptions {
    bool truecolor = true;  // else 24-bit colours go out as their 256-colour neighbours
};

class Terminal {
public:
    explicit Terminal(std::unique_ptr<Backend> backend, TerminalOptions options = {});
    // Shows the cursor again when the last frame hid it; never throws.
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Draws one frame: follows a size change (the screen is then repainted
    // whole), lets `draw` fill a blank buffer, writes the cells that differ
    // from the last frame, then the cursor. Throws when the backend fails.
    void draw(const std::function<void(Frame&)>& draw);
    // Erases the screen ("\e[2J") and forgets the last frame, so the next
    // draw writes every cell. The cursor stays where it was.
    void clear();

    Size size() const { return {buffer_[current_].area().width, buffer_[current_].area().height}; }
    // The last frame drawn.
    const Buffer& last_frame() const { return buffer_[1 - current_]; }
    Backend& backend() { return *backend_; }

    // The bytes that turn the screen showing `before` into `after` (same
    // size): cursor moves, style changes and symbols of the changed cells
    // only, ending with the plain style.
    static std::string diff(const Buffer& before, const Buffer& after, bool truecolor);

private:
    void fit();

    std::unique_ptr<Backend> backend_;
    TerminalOptions options_;
    Buffer buffer_[2];
    int current_ = 0;  // the buffer being drawn; the other holds the last frame
    bool cursor_hidden_ = false;
    bool repaint_ = false;  // the screen is erased before the next frame
    std::optional<Position> last_cursor_;  // where the last frame left the cursor
};

}  // namespace vesk::platform::tui
