// The markdown renderer, as the chat and the history boxes call it: whatever
// the model writes, the output holds no control byte and no escape sequence
// of its own, and no placeholder of the code protection leaks.
#include "fuzz_check.hpp"
#include "render.hpp"

namespace vesk::fuzz {

// The first byte is the width (1 to 160), the second picks the skin; the
// rest is the model's text.
void markdown(std::string_view data) {
    Input in(data);
    size_t width = 1 + in.byte() % 160;
    auto pick = in.byte();
    auto text = in.rest();
    bool truecolor = pick & 1;
    auto skin = (pick >> 1) % 3 == 0 ? render::brand_skin(truecolor)
              : (pick >> 1) % 3 == 1 ? render::dim_skin(truecolor)
                                     : render::user_skin(truecolor);
    auto clean = render::sanitize_for_terminal(text);
    check_terminal_safe(render::render_markdown_to_string(skin, clean, width), text);
    check_terminal_safe(render::format_markdown(skin, render::enrich_message(clean), width), text);
}

}  // namespace vesk::fuzz
