// Text pasted into the full-screen view's input line (a terminal without
// bracketed paste sends it as keys) and the frame drawn from it: the input
// stays valid UTF-8 with the cursor on a character boundary, and neither a
// cell of the frame nor the bytes that draw it hold a control sequence.
#include "cli/tui/event.hpp"
#include "cli/tui/ui.hpp"
#include "fuzz_check.hpp"
#include "platform/term/keys.hpp"
#include "platform/tui/terminal.hpp"
#include "text.hpp"

namespace vesk::fuzz {

namespace {

namespace tui = cli::tui;
namespace tk = platform::tui;
namespace term = platform::term;

void check_input(const tui::App& app, std::string_view data) {
    check(app.cursor <= app.input.size(), "the input cursor is past the text", data);
    check(app.cursor == app.input.size() || (static_cast<unsigned char>(app.input[app.cursor]) & 0xC0) != 0x80,
          "the input cursor is inside a character", data);
    check(text::is_valid_utf8(app.input), "the input line is not UTF-8", data);
}

}  // namespace

// The first two bytes are the frame's width (1 to 160) and height (1 to 50);
// the rest is what the terminal sent.
void tui_input(std::string_view data) {
    Input in(data);
    uint16_t w = 1 + in.byte() % 160;
    uint16_t h = 1 + in.byte() % 50;
    auto bytes = in.rest();

    tui::App app("agent");
    for (const auto& e : term::decode(bytes, true).events) {
        if (e.type != term::Event::Type::Key || e.key.kind == term::KeyKind::Release) continue;
        auto action = tui::event::handle_key(app, e.key);
        check_input(app, data);
        if (action == tui::event::Action::Quit) break;
        // What the loop does with an entered line that is no command: it
        // joins the conversation as the user's message.
        if (action == tui::event::Action::Submit) app.push_user(app.take_input());
    }

    tk::Buffer buf(tk::Rect{0, 0, w, h});
    std::optional<tk::Position> cursor;
    tk::Frame f(buf, cursor);
    tui::ui::draw(f, app);
    for (const auto& row : buf.rows()) check_terminal_safe(row, bytes);
    // The bytes that put the frame on a blank screen.
    check_frame_safe(tk::Terminal::diff(tk::Buffer(buf.area()), buf, (w & 1) != 0), bytes);
    if (cursor) check(cursor->x < w && cursor->y < h, "the cursor is placed outside the frame", data);
}

}  // namespace vesk::fuzz
