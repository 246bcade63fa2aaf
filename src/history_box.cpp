/*
 * Builds the box from top to bottom in one string: top border with the speaker, tool rows, body
 * rows, bottom border. The role picks glyph, colour and skin once, and every row starts with the
 * same indent and border colour. Names, meta and content go through strip_controls or
 * sanitize_for_terminal before they are measured or printed. format_markdown wraps the body; the
 * rows are then only split and framed.
 */
#include "history_box.hpp"

#include <fmt/format.h>

#include "colors.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::render {

namespace {

// Stops at 0: with a narrow width a plain size_t difference would wrap round to a huge fill
// length.
size_t minus(size_t a, size_t b) { return a > b ? a - b : 0; }

}  // namespace

std::string format_history_message_named(std::string_view role, const std::optional<std::string>& name,
                                         std::string_view content, std::string_view meta_in, size_t width,
                                         const std::vector<HistoryToolCall>& tool_calls) {
    bool user = role == "user";
    bool assistant = role == "assistant";
    std::string_view glyph = user ? "◇" : assistant ? "◆" : "·";
    std::string label = name ? strip_controls(*name) : user ? "you" : assistant ? "assistant" : strip_controls(role);
    std::string_view label_color = user ? colors::cyan_user() : assistant ? colors::purple() : "\x1b[2m";
    Skin skin = user ? user_skin() : assistant ? brand_skin() : dim_skin();
    auto meta = strip_controls(meta_in);

    size_t box = width;
    std::string indent;
    if (user) {
        // Three quarters of the width, at least 40 columns but not beyond the width itself: 100
        // gives a box of 75 and an indent of 25, 30 gives 30 and no indent.
        box = std::min(width, std::max<size_t>(40, width * 3 / 4));
        indent = std::string(minus(width, box), ' ');
    }
    auto border = colors::border();
    constexpr std::string_view reset = "\x1b[0m";

    auto header = fmt::format("{} {}", glyph, label);
    // In the user's frame the six columns are two corners, two dashes and the two blanks around
    // the header.
    auto top_fill = text::repeat("─", minus(box, text::display_width(header) + 6));
    std::string out;
    if (user)
        out = fmt::format("{}{}╭{}─ {}{}{} ─╮{}\n", indent, border, top_fill, label_color, header, border, reset);
    else
        out = fmt::format("{}{}╭─ {}{}{} {}╮{}\n", indent, border, label_color, header, border, top_fill, reset);

    for (const auto& call : tool_calls) {
        std::string mark = !call.success ? std::string("\x1b[2m?\x1b[0m")
                           : *call.success ? fmt::format("{}✓{}", colors::green_ok(), reset)
                                           : fmt::format("{}✗{}", colors::red_err(), reset);
        fmt::format_to(std::back_inserter(out), "{}{}│{} \x1b[2m→ {}{}  {}\n", indent, border, reset,
                       strip_controls(call.name), reset, mark);
    }

    // The body is sanitised first, because the later steps add escapes of their own that must
    // survive. Empty content still yields one bare bar row, as the loop below runs at least once.
    auto body = format_markdown(skin, enrich_message(sanitize_for_terminal(content)), minus(box, 4));
    while (!body.empty() && body.back() == '\n') body.pop_back();
    size_t start = 0;
    while (true) {
        auto nl = body.find('\n', start);
        auto line = std::string_view(body).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (line.empty())
            fmt::format_to(std::back_inserter(out), "{}{}│{}\n", indent, border, reset);
        else
            fmt::format_to(std::back_inserter(out), "{}{}│{} {}\n", indent, border, reset, replace_typography(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }

    std::string meta_text, sep;
    if (!meta.empty()) {
        meta_text = fmt::format("  \x1b[2m{}\x1b[0m", meta);
        sep = "  ";
    }
    // Only for measuring: sep stands for the two blanks that open meta_text, whose escapes are
    // thus kept out of the width.
    auto bottom_label = fmt::format("{} {}{}", glyph, label, sep);
    auto bottom_fill = text::repeat("─", minus(box, text::display_width(bottom_label) + text::display_width(meta) + 3));
    if (user)
        fmt::format_to(std::back_inserter(out), "{}{}╰{}\x1b[2m{} {}{}{}─╯{}", indent, border, bottom_fill, glyph, label,
                       meta_text, border, reset);
    else
        fmt::format_to(std::back_inserter(out), "{}{}╰\x1b[2m{} {}{}{}{}╯{}", indent, border, glyph, label, meta_text,
                       border, bottom_fill, reset);
    return out;
}

}  // namespace vesk::render
