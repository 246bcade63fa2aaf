// cli/tui/popups.hpp — the pieces every pop-up of the full-screen view is
// drawn with, and the pop-ups of the forms, the two wizards and the three
// editors.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/tui/app.hpp"
#include "platform/tui/terminal.hpp"

namespace vesk::cli::tui::ui {

// Clears the centred area, draws the bordered block with its titles (the
// bottom one fitted to the width by dropping whole hints) and returns the
// area inside it.
platform::tui::Rect popup(platform::tui::Frame& f, uint16_t percent_x, uint16_t percent_y, std::string title,
                          std::optional<std::string> bottom, platform::tui::Color border);
// The same at a given place.
platform::tui::Rect popup_at(platform::tui::Frame& f, platform::tui::Rect area, std::string title,
                             std::optional<std::string> bottom, platform::tui::Color border);
// How far a list body of `lines` lines scrolls to keep line `focus` in view.
uint16_t keep_in_view(size_t lines, uint16_t height, size_t focus);
// A pick-list row: "▸ " and highlighted at the cursor, two spaces elsewhere.
platform::tui::Line marked(const std::string& label, bool at_cursor);

// The answer line of a yes/no question: "[y]es …", "[n]o …" and the word
// typed so far, which Enter decides.
platform::tui::Line yes_no(std::string_view yes_rest, std::string_view no_rest, std::string_view typed);
// The word typed at the question on screen.
std::string_view typed_answer(const App& app);

// The pop-up of the editor, form or wizard mode the App is in; nothing in
// any other mode or when its state is absent.
void draw_editor_popup(platform::tui::Frame& f, const App& app);
// Brings the scroll of a wizard's or a form's confirmation within its body
// on this screen (↑↓ move it when the values do not fit).
void settle_confirm(App& app, platform::tui::Rect screen);

}  // namespace vesk::cli::tui::ui
