/*
 * Draws the editor, wizard and form pop-ups of the full-screen view. draw_editor_popup picks one
 * by the app's mode; its function builds the whole body as lines, wrapped beforehand to the inner
 * width, and shows a window of them. Lists and text inputs scroll to keep the focused line
 * visible, while confirmations start at an offset kept in the app. Drawing gets the app read-only,
 * so settle_confirm limits that offset separately, measuring the same bodies at the same sizes.
 */
#include "cli/tui/popups.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "cli/tui/ui.hpp"
#include "platform/tui/widgets.hpp"
#include "text.hpp"

namespace vesk::cli::tui::ui {

namespace tk = platform::tui;
using tk::Line;
using tk::Rect;
using tk::Span;
using tk::Style;
namespace c = tk::colors;

namespace {

constexpr Style DIM_TEXT = tk::fg(c::DarkGray);
constexpr Style FOCUS = tk::fg(c::Cyan).bold();

// Names and values come from outside this code and may hold line breaks or escape sequences, which
// would upset a row; they pass through here before they go into a span.
std::string clean(std::string_view s) { return text::strip_controls_one_line(s); }

// Both marks are two columns wide, so a label stays put when the cursor comes or goes.
std::string row_mark(bool at_cursor) { return at_cursor ? "▸ " : "  "; }

// A word that is none of the three levels gets the colour of dim text.
tk::Color level_color(std::string_view level) {
    if (level == "allow") return c::Green;
    if (level == "confirm") return c::Yellow;
    if (level == "deny") return c::Red;
    return c::DarkGray;
}

// A list body drawn without wrap, scrolled to keep `focus` in view; returns
// the scroll used.
uint16_t draw_list(tk::Frame& f, Rect inner, tk::Text body, size_t focus) {
    // The focus is a line of the body, not an item, so callers with header lines have to count
    // those in. The height is read here, before the body is moved away.
    const auto scroll = keep_in_view(body.lines.size(), inner.height, focus);
    f.render(tk::Paragraph(std::move(body)).scroll(scroll), inner);
    return scroll;
}

// A text field as every pop-up draws it: `lead` (a label, or the blanks a
// value is indented by), then the text laid out as the input box lays out
// its own (wrapped at blanks, a longer word cut) in the rest of the width,
// every row under the first; so a long value shows whole, and the cursor
// after it. A lead wider than half the width stands on a row of its own.
struct FieldRows {
    std::vector<Line> rows;
    // Counted from the field's first row, with the lead's own row included if it has one.
    size_t cursor_row = 0;
    size_t cursor_col = 0;
};

// For "new collection: ", 16 columns, a width of 40 leaves the value 24 columns beside it. At a
// width of 20 the hang is capped at 10, so the lead gets its own row and the value 10 columns
// below it.
FieldRows field_rows(Span lead, std::string_view shown, uint16_t width, Style style = {}) {
    // A width of at least 1, of which the hang takes at most half rounded down, leaves at least
    // one column for the text.
    const size_t w = std::max<uint16_t>(width, 1);
    const size_t lead_w = text::display_width(lead.content);
    const size_t hang = std::min(lead_w, w / 2);
    // The cursor is asked for at the end of the text, since these fields are typed at their end.
    auto laid = lay_out_input(shown, shown.size(), static_cast<uint16_t>(w - hang));
    FieldRows out;
    // Decides which of the two places below takes the lead; it is moved from, so it may be used
    // once.
    const bool beside = lead_w == hang;
    if (!beside) out.rows.emplace_back(std::vector<Span>{std::move(lead)});
    for (size_t i = 0; i < laid.rows.size(); ++i) {
        Line row;
        if (i == 0 && beside) row.spans.push_back(std::move(lead));
        else if (hang > 0) row.spans.emplace_back(std::string(hang, ' '));
        row.spans.emplace_back(std::move(laid.rows[i]), style);
        out.rows.push_back(std::move(row));
    }
    // A lead on its own row pushes the cursor down by one.
    out.cursor_row = (beside ? 0 : 1) + laid.cursor.row;
    out.cursor_col = hang + laid.cursor.col;
    return out;
}

// The frame cursor at a row and column of the area, kept inside it.
void put_cursor(tk::Frame& f, Rect inner, size_t row, size_t col) {
    // Without a cell inside, the last row or column computed below would lie outside the area.
    if (inner.empty()) return;
    // A cursor past the right edge, as after text that fills its row, is drawn on the last column.
    f.set_cursor(static_cast<uint16_t>(std::min<size_t>(inner.x + col, inner.right() - 1)),
                 static_cast<uint16_t>(std::min<size_t>(inner.y + row, inner.bottom() - 1)));
}

// A text input under its prompt, the cursor after the text.
void draw_text_step(tk::Frame& f, Rect inner, std::string_view prompt, std::string_view typed) {
    auto field = field_rows(Span("  "), clean(typed), inner.width);
    tk::Text body;
    body.lines.emplace_back(std::string(prompt), DIM_TEXT);
    for (auto& r : field.rows) body.lines.push_back(std::move(r));
    const size_t line = 1 + field.cursor_row;
    const auto scroll = draw_list(f, inner, std::move(body), line);
    put_cursor(f, inner, line - scroll, field.cursor_col);
}

void draw_options(tk::Frame& f, Rect inner, const std::vector<std::string>& options, size_t cursor) {
    tk::Text body;
    for (size_t i = 0; i < options.size(); ++i) body.lines.push_back(marked(options[i], i == cursor));
    // Keeps a step without choices from looking like a pop-up that failed to draw.
    if (options.empty()) body.lines.emplace_back("  (nothing available)", DIM_TEXT);
    draw_list(f, inner, std::move(body), cursor);
}

// --- editors --------------------------------------------------------------------

void draw_perms(tk::Frame& f, const PermsEditor& e) {
    Rect inner = popup(f, 80, 85, " permissions  (default + per-tool · collections: /collections) ",
                       " ↑↓ move · Enter/Space cycle allow→confirm→deny→default · Esc close ", c::Cyan);
    tk::Text body;
    for (size_t i = 0; i < e.rows.size(); ++i) {
        const auto& row = e.rows[i];
        // Padding the label to a fixed width makes the levels stand in a column of their own.
        Line line{Span(fmt::format("{}{:<34}", row_mark(i == e.cursor), clean(row.label)),
                       i == e.cursor ? FOCUS : Style{})};
        // The reset row has no key, hence no level to show.
        if (row.key) {
            if (row.level)
                line.spans.emplace_back(fmt::format(" {} ", *row.level), tk::fg(level_color(*row.level)).bold());
            else
                line.spans.emplace_back(fmt::format(" {} (default) ", row.inherited), DIM_TEXT);
        }
        body.lines.push_back(std::move(line));
    }
    draw_list(f, inner, std::move(body), e.cursor);
}

void draw_collections(tk::Frame& f, const CollectionsView& v) {
    // The name input is open exactly while new_name holds a value, even an empty one.
    const bool typing = v.new_name.has_value();
    Rect inner = popup(f, 80, 85, " collections  (effective per-collection permissions) ",
                       typing ? " type name · Enter add · Esc cancel "
                              : " ↑↓ collection · ←→ op · Enter cycle allow→confirm→deny · a add · Esc close ",
                       c::Cyan);
    tk::Text body;
    // The mark and name take 2 + 28 columns, and an operation 9: centred in 9 here, and in 7
    // between two blanks in the rows below.
    body.lines.push_back(Line{Span(fmt::format("  {:<28}", "collection"), DIM_TEXT),
                              Span(fmt::format("{:^9}{:^9}{:^9}", "read", "write", "delete"), DIM_TEXT)});
    body.lines.emplace_back("  bright = override set on this collection · dim = resolved from tool/default", DIM_TEXT);
    for (size_t i = 0; i < v.items.size(); ++i) {
        const auto& item = v.items[i];
        // While a name is typed no row has the focus: the mark stays, but the bold label and the
        // reversed cell go.
        const bool at = i == v.row && !typing;
        Line line{Span(fmt::format("{}{:<28}", row_mark(i == v.row), clean(item.name)), at ? FOCUS : Style{})};
        // This order has to match the header and the indexes of v.resolved, which are both read,
        // write, delete.
        const std::optional<std::string>* cells[] = {&item.read, &item.write, &item.del};
        for (size_t col = 0; col < 3; ++col) {
            const auto& own = *cells[col];
            // Without an override the level resolved from the defaults is shown, dimmed, so a cell
            // is never without a word.
            const auto& shown = own ? *own : v.resolved[col];
            Style s = tk::fg(level_color(shown));
            s = own ? s.bold() : s.dim();
            if (at && col == v.column) s = s.reversed();
            line.spans.emplace_back(fmt::format(" {:^7} ", shown), s);
        }
        body.lines.push_back(std::move(line));
    }
    if (v.items.empty()) body.lines.emplace_back("  (no collections — press 'a' to add one)", DIM_TEXT);
    size_t focus = v.row + 2;
    FieldRows name;
    if (typing) {
        body.lines.emplace_back();
        name = field_rows(Span("new collection: ", DIM_TEXT), clean(*v.new_name), inner.width);
        focus = body.lines.size() + name.cursor_row;
        for (auto& r : name.rows) body.lines.push_back(std::move(r));
    }
    const auto scroll = draw_list(f, inner, std::move(body), focus);
    // The subtraction is unsigned; limiting the scroll to the focus keeps it from wrapping around.
    if (typing) put_cursor(f, inner, focus - std::min<size_t>(scroll, focus), name.cursor_col);
}

void draw_config(tk::Frame& f, const ConfigEditor& e) {
    Rect inner = popup(f, 80, 85, " config  (provider/model: /provider /model · secrets via onboarding) ",
                       " ↑↓ move · Enter toggle bool / edit value · Esc close ", c::Cyan);
    tk::Text body;
    for (size_t i = 0; i < e.rows.size(); ++i) {
        const auto& row = e.rows[i];
        Line line{Span(fmt::format("{}{:<26}", row_mark(i == e.cursor), row.label), i == e.cursor ? FOCUS : Style{})};
        if (row.kind == ConfigRow::Kind::Toggle) {
            // Any value but the exact word "true" counts as off.
            const bool on = row.value == "true";
            line.spans.emplace_back(on ? " on " : " off ", tk::fg(on ? c::Green : c::Red).bold());
        } else if (row.value.empty()) {
            line.spans.emplace_back("(default)", DIM_TEXT);
        } else {
            // A long value is cut to its first 40 characters, as a row here does not wrap.
            line.spans.emplace_back(clean(text::prefix_chars(row.value, 40)));
        }
        body.lines.push_back(std::move(line));
    }
    draw_list(f, inner, std::move(body), e.cursor);
}

// --- wizards and forms ----------------------------------------------------------

// The sizes of their pop-ups, in percent of the screen.
struct Size {
    uint16_t x, y;
};
constexpr Size DEPLOY_SIZE{70, 75};
constexpr Size AGENT_SIZE{72, 80};
constexpr Size FORM_SIZE{72, 75};

// The area inside a pop-up of that size.
Rect inner_of(Size size, Rect screen) {
    // Gives the inner area without drawing anything, so that a body can be wrapped and measured
    // before its frame exists. It has to agree with the area that popup() leaves inside its
    // border.
    return tk::Block().with_borders(tk::borders::ALL).inner(centered_rect(size.x, size.y, screen));
}

Rect framed(tk::Frame& f, Size size, std::string title, std::string bottom) {
    return popup(f, size.x, size.y, std::move(title), std::move(bottom), c::Cyan);
}

// Rows a body scrolls by at most in an area of `height` rows.
size_t max_scroll(const tk::Text& body, uint16_t height) {
    // Compares before subtracting, since the sizes are unsigned: 30 lines in 20 rows can scroll by
    // 10, and 15 lines by 0.
    return body.lines.size() > height ? body.lines.size() - height : 0;
}

// A confirmation: a row per value beside its label, padded to `label_width`,
// each value whole and wrapped under itself; an empty line and the yes/no line.
tk::Text confirm_body(std::span<const std::pair<std::string_view, std::string>> rows, size_t label_width,
                      std::string_view yes_rest, uint16_t width, std::string_view typed) {
    // label_width should exceed the longest label, or label and value would touch; the callers use
    // 10 for "subdomain" and 14 for "system prompt", one more than each needs.
    tk::Text body;
    for (const auto& [label, value] : rows)
        for (auto& r : field_rows(Span(fmt::format("  {:<{}}", label, label_width), DIM_TEXT), value, width).rows)
            body.lines.push_back(std::move(r));
    body.lines.emplace_back();
    // The bracketed letter belongs to the word: "[y]" and "es deploy" read as "[y]es deploy".
    body.lines.push_back(yes_no(yes_rest, "o / Esc", typed));
    return body;
}

// The bottom title of a confirmation, which ↑↓ scroll when it does not fit.
std::string confirm_hints(bool scrolls) {
    return fmt::format(" {}y or n, then Enter · Esc cancel ", scrolls ? "↑↓ scroll · " : "");
}

// A confirmation body drawn from `scroll` rows down (within the body).
void draw_confirm(tk::Frame& f, Rect inner, tk::Text body, size_t scroll) {
    // Limited here as well, so an offset from a taller or narrower screen cannot scroll the body
    // out of view.
    scroll = std::min(scroll, max_scroll(body, inner.height));
    f.render(tk::Paragraph(std::move(body)).scroll(static_cast<uint16_t>(std::min<size_t>(scroll, UINT16_MAX))), inner);
}

// A wizard's confirmation in its pop-up of `size`: `body` (laid out for the
// pop-up's width) from `scroll` rows down, with "↑↓ scroll" when it does not fit.
void confirm_popup(tk::Frame& f, Size size, const std::string& title, tk::Text body, size_t scroll) {
    // Measured before the frame is drawn, because the frame's bottom title depends on the result.
    const bool scrolls = max_scroll(body, inner_of(size, f.area()).height) > 0;
    draw_confirm(f, framed(f, size, title, confirm_hints(scrolls)), std::move(body), scroll);
}

// The answer typed so far may be left out when just the height matters: it stays on the yes/no
// line and adds no line of its own.
tk::Text deploy_confirm(const DeployWizard& w, uint16_t width, std::string_view typed = {}) {
    const std::pair<std::string_view, std::string> rows[] = {{"module", clean(w.module_type)},
                                                             {"subdomain", clean(w.subdomain)},
                                                             {"instance", clean(w.instance_type)},
                                                             {"zone", clean(w.zone)},
                                                             {"env", clean(w.env_type)}};
    return confirm_body(rows, 10, "es deploy   ", width, typed);
}

void draw_deploy(tk::Frame& f, const DeployWizard& w, std::string_view typed) {
    using S = DeployWizardStep;
    // Indexed by the step's number, so the names have to stay in the order of the enum.
    static constexpr const char* NAMES[] = {"What to deploy", "Subdomain", "Instance type", "Zone", "Environment",
                                            "Confirm"};
    const auto title = fmt::format(" new deployment · {} ", NAMES[static_cast<size_t>(w.step)]);
    // A confirmation has nothing to choose from, so the wizard's cursor serves as its scroll
    // offset on this step.
    if (w.step == S::Confirm)
        return confirm_popup(f, DEPLOY_SIZE, title, deploy_confirm(w, inner_of(DEPLOY_SIZE, f.area()).width, typed),
                             w.cursor);
    Rect inner = framed(f, DEPLOY_SIZE, title,
                        w.step == S::Subdomain ? " type · Enter next · Esc cancel " : " ↑↓ move · Enter next · Esc cancel ");
    // The wizard's one typed step; the others before the confirmation choose from a list.
    if (w.step == S::Subdomain) return draw_text_step(f, inner, "Subdomain for the new deployment:", w.subdomain);
    draw_options(f, inner, w.options(), w.cursor);
}

tk::Text agent_confirm(const AgentWizard& w, uint16_t width, std::string_view typed = {}) {
    auto or_else = [](std::string_view s, std::string_view none) {
        return text::trim(s).empty() ? std::string(none) : clean(s);
    };
    auto chosen = w.chosen_collections();
    const std::pair<std::string_view, std::string> rows[] = {
        {"name", clean(w.name)},
        {"provider", clean(w.provider)},
        {"model", clean(w.model)},
        {"description", or_else(w.description, "(none)")},
        {"system prompt", or_else(w.system_prompt, "(default)")},
        {"collections", chosen.empty() ? "(none)" : clean(fmt::format("{}", fmt::join(chosen, ", ")))},
    };
    return confirm_body(rows, 14, "es create   ", width, typed);
}

void draw_agent_wizard(tk::Frame& f, const AgentWizard& w, std::string_view typed) {
    using S = AgentWizardStep;
    // Like the deployment's step names, these follow the order of the enum.
    static constexpr const char* LABELS[] = {"Name (required)",        "Provider",
                                             "Model",                  "Description (optional)",
                                             "System prompt (optional)", "Collection access (optional)",
                                             "Confirm"};
    // An agent id means that an existing agent is being changed; here it affects the title alone.
    const bool editing = w.agent_id.has_value();
    const auto title =
        fmt::format(" {} agent · {} ", editing ? "edit" : "new", LABELS[static_cast<size_t>(w.step)]);
    if (w.step == S::ConfirmStep)
        return confirm_popup(f, AGENT_SIZE, title, agent_confirm(w, inner_of(AGENT_SIZE, f.area()).width, typed),
                             w.cursor);
    std::string bottom;
    switch (w.step) {
    case S::NameStep:
    case S::DescriptionStep:
    case S::SystemPromptStep: bottom = " type · Enter next · Esc cancel "; break;
    case S::ProviderStep:
    case S::ModelStep: bottom = " ↑↓ move · Enter select · Esc cancel "; break;
    case S::CollectionsStep: bottom = " ↑↓ move · Space toggle · Enter next · Esc cancel "; break;
    // The confirmation has returned above; the case just completes the switch.
    case S::ConfirmStep: break;
    }
    Rect inner = framed(f, AGENT_SIZE, title, bottom);
    switch (w.step) {
    case S::NameStep: return draw_text_step(f, inner, "Agent name:", w.name);
    case S::DescriptionStep: return draw_text_step(f, inner, "Description (Enter to skip):", w.description);
    case S::SystemPromptStep: return draw_text_step(f, inner, "System prompt (Enter to skip):", w.system_prompt);
    case S::ProviderStep:
    case S::ModelStep:
    case S::CollectionsStep: return draw_options(f, inner, w.options(), w.cursor);
    case S::ConfirmStep: return;
    }
}

// The form's lines: a label and the wrapped value per field, the error
// beside the current value (under it when it does not fit there); once all
// are passed, the yes/no line. `cursor` gets the line and column after the
// current value.
tk::Text form_body(const FormWizard& form, uint16_t width, std::pair<size_t, size_t>* cursor = nullptr,
                   std::string_view typed = {}) {
    tk::Text body;
    for (size_t i = 0; i < form.fields.size(); ++i) {
        const auto& field = form.fields[i];
        const bool at = i == form.index;
        body.lines.push_back(Line{Span(fmt::format("{}{}", row_mark(at), field.label), at ? FOCUS : DIM_TEXT)});
        // A secret never shows, not even while it is typed.
        auto shown = is_secret_field(field.key) ? std::string(text::char_count(field.value), '*') : clean(field.value);
        // Masked or cleaned first, then wrapped, so the rows and the cursor are those of the text
        // on screen. The four blanks set the value in under its label.
        auto value = field_rows(Span("    "), shown, width);
        // Has to run before the value's rows are appended, while the number of lines is still the
        // line the value starts on.
        if (at && cursor) *cursor = {body.lines.size() + value.cursor_row, value.cursor_col};
        for (auto& r : value.rows) body.lines.push_back(std::move(r));
        if (!at || form.error.empty()) continue;
        Span error(fmt::format("  ✗ {}", form.error), tk::fg(c::Red));
        auto& last = body.lines.back();
        // With a width of 60, a last row of 50 columns and an error of 12 make 62, so the error
        // goes on a line of its own, two columns further in.
        if (last.width() + text::display_width(error.content) <= width)
            last.spans.push_back(std::move(error));
        else
            body.lines.push_back(Line{Span("  "), std::move(error)});
    }
    // By now no field is the current one, so the caller's cursor position has not been set.
    if (form.complete()) {
        body.lines.emplace_back();
        body.lines.push_back(yes_no("es create   ", "o / Esc", typed));
    }
    return body;
}

void draw_form(tk::Frame& f, const FormWizard& form, std::string_view typed) {
    const bool complete = form.complete();
    // Same size as the frame drawn below, so the body wrapped for this width fits it.
    const Rect room = inner_of(FORM_SIZE, f.area());
    std::pair<size_t, size_t> cursor;
    auto body = form_body(form, room.width, &cursor, typed);
    // The form's scroll counts rows up from the end, unlike the wizards' offset. With 8 rows too
    // many, a scroll of 3 starts the view at row 5 and a scroll of 0 at row 8, with the yes/no
    // line in sight.
    const size_t over = max_scroll(body, room.height);
    Rect inner = framed(f, FORM_SIZE, fmt::format(" {} ", form.title),
                        complete ? confirm_hints(over > 0) : " type · Enter next · Esc cancel ");
    // Filled in, the form shows its end, and ↑ brings back what lies above.
    if (complete) return draw_confirm(f, inner, std::move(body), over - std::min(form.scroll, over));
    // While fields are being filled in, the view follows the row the cursor is on.
    const auto scroll = draw_list(f, inner, std::move(body), cursor.first);
    put_cursor(f, inner, cursor.first - std::min<size_t>(scroll, cursor.first), cursor.second);
}

}  // namespace

// Limits the stored offsets to what the screen can scroll. Drawing limits its own copy, but a
// stored offset beyond the end would make ↑ seem dead until the surplus was used up.
void settle_confirm(App& app, Rect screen) {
    if (app.mode == Mode::Deploy && app.deploy && app.deploy->step == DeployWizardStep::Confirm) {
        const Rect room = inner_of(DEPLOY_SIZE, screen);
        // The wrapping, and with it the limit, depends on the width, so a changed screen size can
        // lower the offset.
        app.deploy->cursor = std::min(app.deploy->cursor, max_scroll(deploy_confirm(*app.deploy, room.width), room.height));
    }
    if (app.mode == Mode::AgentWizard && app.agent_wizard && app.agent_wizard->step == AgentWizardStep::ConfirmStep) {
        const Rect room = inner_of(AGENT_SIZE, screen);
        auto& w = *app.agent_wizard;
        w.cursor = std::min(w.cursor, max_scroll(agent_confirm(w, room.width), room.height));
    }
    if (app.mode == Mode::Form && app.form && app.form->complete()) {
        const Rect room = inner_of(FORM_SIZE, screen);
        // Zero stays zero, which keeps the form at its end; a larger value stops where the first
        // line is reached.
        app.form->scroll = std::min(app.form->scroll, max_scroll(form_body(*app.form, room.width), room.height));
    }
}

// The answer typed so far stands after the arrow, cleaned like other typed text.
Line yes_no(std::string_view yes_rest, std::string_view no_rest, std::string_view typed) {
    return Line{Span("[y]", tk::fg(c::Green)), Span(std::string(yes_rest)), Span("[n]", tk::fg(c::Red)),
                Span(std::string(no_rest)), Span("   › ", DIM_TEXT), Span(clean(typed))};
}

// The view points into the app's question and is valid as long as that answer is unchanged;
// without a question it is empty.
std::string_view typed_answer(const App& app) { return app.question ? std::string_view(app.question->answer) : ""; }

// A mode whose state is not there draws nothing, and modes that do not belong to these pop-ups are
// passed over.
void draw_editor_popup(tk::Frame& f, const App& app) {
    switch (app.mode) {
    case Mode::Perms:
        if (app.perms) draw_perms(f, *app.perms);
        return;
    case Mode::Collections:
        if (app.collections) draw_collections(f, *app.collections);
        return;
    case Mode::Config:
        if (app.config) draw_config(f, *app.config);
        return;
    case Mode::Deploy:
        if (app.deploy) draw_deploy(f, *app.deploy, typed_answer(app));
        return;
    case Mode::AgentWizard:
        if (app.agent_wizard) draw_agent_wizard(f, *app.agent_wizard, typed_answer(app));
        return;
    case Mode::Form:
        if (app.form) draw_form(f, *app.form, typed_answer(app));
        return;
    default:
        return;
    }
}

}  // namespace vesk::cli::tui::ui
