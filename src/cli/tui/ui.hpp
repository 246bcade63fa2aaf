// cli/tui/ui.hpp — paints the full-screen view from the App, from scratch on
// every frame: header, conversation, tool rows, status, input box, key hints,
// and the pop-up of the current mode.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/app.hpp"
#include "platform/tui/terminal.hpp"

namespace vesk::cli::tui::ui {

void draw(platform::tui::Frame& frame, const App& app);

// The middle of `area`, percent_x wide and percent_y high.
platform::tui::Rect centered_rect(uint16_t percent_x, uint16_t percent_y, platform::tui::Rect area);

// The input box's text laid out in a width as answers wrap: at spaces (the
// spaces stay at the end of the row they follow, past the border if need
// be), a word wider than a row cut between grapheme clusters, a line feed
// starting a row, a tab drawn as blanks to the next tab stop (every 8
// columns). `cursor` is where the character at byte `cursor` goes,
// `end` where one after the text would go; past the last column of a row,
// that is the start of the next (a row added for it).
struct CellPos {
    size_t row = 0;
    size_t col = 0;
    bool operator==(const CellPos&) const = default;
};
struct InputLayout {
    std::vector<std::string> rows;
    CellPos cursor;
    CellPos end;
};
InputLayout lay_out_input(std::string_view text, size_t cursor, uint16_t width);

// A key hint and how much it is needed: rank 0 most; the hint row drops
// the highest ranks first when it is too narrow.
struct Hint {
    std::string_view text;
    uint8_t rank = 0;
};
// The key hints shown for a mode, in the order shown.
std::span<const Hint> hints(Mode mode);
// The hints joined " · " between blanks, after dropping whole hints (the
// least needed first) until the line fits `width` columns.
std::string fit_hints(std::span<const Hint> hints, size_t width);
// A bottom title of hints (" a · b · c ") fitted the same way; its first
// hints are the first to go.
std::string fit_hint_title(std::string_view title, size_t width);

// Brings the scroll positions of the conversation and the pop-ups within
// what the screen shows, so scrolling stops at either end, and notes whether
// a tool confirmation fits the screen. Called before each frame is drawn.
void settle(App& app, platform::tui::Rect screen);

}  // namespace vesk::cli::tui::ui
