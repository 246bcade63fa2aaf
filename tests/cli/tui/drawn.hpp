// drawn.hpp — a frame of the full-screen view drawn into a buffer and read
// back as text: one line per row, trailing blanks cut.
#pragma once
#include <optional>
#include <string>

#include "cli/tui/ui.hpp"

namespace vesk::cli::tui::test_support {

struct Drawn {
    std::string text;
    std::optional<platform::tui::Position> cursor;
};

inline Drawn draw_app(const App& app, uint16_t w, uint16_t h) {
    namespace tk = platform::tui;
    Drawn out;
    tk::Buffer buf(tk::Rect{0, 0, w, h});
    tk::Frame f(buf, out.cursor);
    ui::draw(f, app);
    for (const auto& r : buf.rows()) {
        auto end = r.find_last_not_of(' ');
        out.text += (end == std::string::npos ? "" : r.substr(0, end + 1)) + "\n";
    }
    return out;
}

}  // namespace vesk::cli::tui::test_support
