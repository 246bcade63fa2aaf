// cli/tui/ui.hpp — paints the full-screen view from the App, from scratch on
// every frame: header, conversation, tool rows, status, input box, key hints,
// and the pop-up of the current mode.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/app.hpp"
#include "platform/tui/terminal.hpp"

namespace vesk::cli::tui::ui {

void draw(platform::tui::Frame& frame, const App& app);

// The middle of `area`, percent_x wide and percent_y high.
platform::tui::Rect centered_rect(uint16_t percent_x, uint16_t percent_y, platform::tui::Rect area);

// Cell wrap: characters left to right, a line feed starts a row, a character
// that would make a non-empty row wider than `width` starts one first. Never
// breaks at words; counts rows and places cursors.
std::vector<std::string> cell_wrap(std::string_view text, uint16_t width);
struct CellPos {
    size_t row = 0;
    size_t col = 0;
};
// Where the character after `text` goes.
CellPos cell_wrap_end(std::string_view text, uint16_t width);

// The key hints shown for a mode.
std::string_view hint_text(Mode mode);

}  // namespace vesk::cli::tui::ui
