#include "cli/tui/popups.hpp"

#include <algorithm>

#include <fmt/format.h>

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

std::string clean(std::string_view s) { return text::strip_controls_one_line(s); }

std::string row_mark(bool at_cursor) { return at_cursor ? "▸ " : "  "; }

tk::Color level_color(std::string_view level) {
    if (level == "allow") return c::Green;
    if (level == "confirm") return c::Yellow;
    if (level == "deny") return c::Red;
    return c::DarkGray;
}



// A list body drawn without wrap, scrolled to keep `focus` in view; returns
// the scroll used.
uint16_t draw_list(tk::Frame& f, Rect inner, tk::Text body, size_t focus) {
    const auto scroll = keep_in_view(body.lines.size(), inner.height, focus);
    f.render(tk::Paragraph(std::move(body)).scroll(scroll), inner);
    return scroll;
}

// A text input under its prompt, the cursor after the text.
void draw_text_step(tk::Frame& f, Rect inner, std::string_view prompt, std::string_view typed) {
    tk::Text body;
    body.lines.emplace_back(std::string(prompt), DIM_TEXT);
    body.lines.emplace_back(fmt::format("  {}", typed));
    f.render(tk::Paragraph(std::move(body)), inner);
    if (inner.empty()) return;
    f.set_cursor(static_cast<uint16_t>(std::min<size_t>(inner.x + 2 + text::display_width(typed), inner.right() - 1)),
                 static_cast<uint16_t>(std::min<size_t>(inner.y + 1, inner.bottom() - 1)));
}

void draw_options(tk::Frame& f, Rect inner, const std::vector<std::string>& options, size_t cursor) {
    tk::Text body;
    for (size_t i = 0; i < options.size(); ++i) body.lines.push_back(marked(options[i], i == cursor));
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
        Line line{Span(fmt::format("{}{:<34}", row_mark(i == e.cursor), clean(row.label)),
                       i == e.cursor ? FOCUS : Style{})};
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
    const bool typing = v.new_name.has_value();
    Rect inner = popup(f, 80, 85, " collections  (effective per-collection permissions) ",
                       typing ? " type name · Enter add · Esc cancel "
                              : " ↑↓ collection · ←→ op · Enter cycle allow→confirm→deny · a add · Esc close ",
                       c::Cyan);
    tk::Text body;
    body.lines.push_back(Line{Span(fmt::format("  {:<28}", "collection"), DIM_TEXT),
                              Span(fmt::format("{:^9}{:^9}{:^9}", "read", "write", "delete"), DIM_TEXT)});
    body.lines.emplace_back("  bright = override set on this collection · dim = resolved from tool/default", DIM_TEXT);
    for (size_t i = 0; i < v.items.size(); ++i) {
        const auto& item = v.items[i];
        const bool at = i == v.row && !typing;
        Line line{Span(fmt::format("{}{:<28}", row_mark(i == v.row), clean(item.name)), at ? FOCUS : Style{})};
        const std::optional<std::string>* cells[] = {&item.read, &item.write, &item.del};
        for (size_t col = 0; col < 3; ++col) {
            const auto& own = *cells[col];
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
    if (typing) {
        body.lines.emplace_back();
        focus = body.lines.size();
        body.lines.push_back(Line{Span("new collection: ", DIM_TEXT), Span(*v.new_name)});
    }
    const auto scroll = draw_list(f, inner, std::move(body), focus);
    if (typing && !inner.empty()) {
        const size_t row = inner.y + (focus >= scroll ? focus - scroll : 0);
        f.set_cursor(
            static_cast<uint16_t>(std::min<size_t>(inner.x + 16 + text::display_width(*v.new_name), inner.right() - 1)),
            static_cast<uint16_t>(std::min<size_t>(row, inner.bottom() - 1)));
    }
}

void draw_config(tk::Frame& f, const ConfigEditor& e) {
    Rect inner = popup(f, 80, 85, " config  (provider/model: /provider /model · secrets via onboarding) ",
                       " ↑↓ move · Enter toggle bool / edit value · Esc close ", c::Cyan);
    tk::Text body;
    for (size_t i = 0; i < e.rows.size(); ++i) {
        const auto& row = e.rows[i];
        Line line{Span(fmt::format("{}{:<26}", row_mark(i == e.cursor), row.label), i == e.cursor ? FOCUS : Style{})};
        if (row.kind == ConfigRow::Kind::Toggle) {
            const bool on = row.value == "true";
            line.spans.emplace_back(on ? " on " : " off ", tk::fg(on ? c::Green : c::Red).bold());
        } else if (row.value.empty()) {
            line.spans.emplace_back("(default)", DIM_TEXT);
        } else {
            line.spans.emplace_back(clean(text::prefix_chars(row.value, 40)));
        }
        body.lines.push_back(std::move(line));
    }
    draw_list(f, inner, std::move(body), e.cursor);
}

// --- wizards and forms ----------------------------------------------------------

void draw_deploy(tk::Frame& f, const DeployWizard& w, std::string_view typed) {
    using S = DeployWizardStep;
    static constexpr const char* NAMES[] = {"What to deploy", "Subdomain", "Instance type", "Zone", "Environment",
                                            "Confirm"};
    const char* bottom = w.step == S::Subdomain ? " type · Enter next · Esc cancel "
                         : w.step == S::Confirm ? " y or n, then Enter · Esc cancel "
                                                : " ↑↓ move · Enter next · Esc cancel ";
    Rect inner = popup(f, 70, 75, fmt::format(" new deployment · {} ", NAMES[static_cast<size_t>(w.step)]), bottom,
                       c::Cyan);
    if (w.step == S::Subdomain) return draw_text_step(f, inner, "Subdomain for the new deployment:", w.subdomain);
    if (w.step != S::Confirm) return draw_options(f, inner, w.options(), w.cursor);
    tk::Text body;
    const std::pair<const char*, const std::string*> rows[] = {{"module", &w.module_type},
                                                               {"subdomain", &w.subdomain},
                                                               {"instance", &w.instance_type},
                                                               {"zone", &w.zone},
                                                               {"env", &w.env_type}};
    for (const auto& [label, value] : rows)
        body.lines.push_back(Line{Span(fmt::format("  {:<10}", label), DIM_TEXT), Span(clean(*value))});
    body.lines.emplace_back();
    body.lines.push_back(yes_no("es deploy   ", "o / Esc", typed));
    draw_list(f, inner, std::move(body), w.cursor);
}

void draw_agent_wizard(tk::Frame& f, const AgentWizard& w, std::string_view typed) {
    using S = AgentWizardStep;
    static constexpr const char* LABELS[] = {"Name (required)",        "Provider",
                                             "Model",                  "Description (optional)",
                                             "System prompt (optional)", "Collection access (optional)",
                                             "Confirm"};
    const bool editing = w.agent_id.has_value();
    std::string bottom;
    switch (w.step) {
    case S::NameStep:
    case S::DescriptionStep:
    case S::SystemPromptStep: bottom = " type · Enter next · Esc cancel "; break;
    case S::ProviderStep:
    case S::ModelStep: bottom = " ↑↓ move · Enter select · Esc cancel "; break;
    case S::CollectionsStep: bottom = " ↑↓ move · Space toggle · Enter next · Esc cancel "; break;
    case S::ConfirmStep: bottom = " y or n, then Enter · Esc cancel "; break;
    }
    Rect inner = popup(f, 72, 80,
                       fmt::format(" {} agent · {} ", editing ? "edit" : "new", LABELS[static_cast<size_t>(w.step)]),
                       bottom, c::Cyan);
    switch (w.step) {
    case S::NameStep: return draw_text_step(f, inner, "Agent name:", w.name);
    case S::DescriptionStep: return draw_text_step(f, inner, "Description (Enter to skip):", w.description);
    case S::SystemPromptStep: return draw_text_step(f, inner, "System prompt (Enter to skip):", w.system_prompt);
    case S::ProviderStep:
    case S::ModelStep:
    case S::CollectionsStep: return draw_options(f, inner, w.options(), w.cursor);
    case S::ConfirmStep: break;
    }
    auto or_else = [](std::string_view s, std::string_view none) {
        return text::trim(s).empty() ? std::string(none) : clean(s);
    };
    auto chosen = w.chosen_collections();
    const std::pair<const char*, std::string> rows[] = {
        {"name", clean(w.name)},
        {"provider", clean(w.provider)},
        {"model", clean(w.model)},
        {"description", or_else(w.description, "(none)")},
        {"system prompt", or_else(text::prefix_chars(w.system_prompt, 48), "(default)")},
        {"collections", chosen.empty() ? "(none)" : clean(fmt::format("{}", fmt::join(chosen, ", ")))},
    };
    tk::Text body;
    for (const auto& [label, value] : rows)
        body.lines.push_back(Line{Span(fmt::format("  {:<14}", label), DIM_TEXT), Span(value)});
    body.lines.emplace_back();
    body.lines.push_back(yes_no("es create   ", "o / Esc", typed));
    draw_list(f, inner, std::move(body), w.cursor);
}

void draw_form(tk::Frame& f, const FormWizard& form, std::string_view typed) {
    const bool complete = form.complete();
    Rect inner = popup(f, 72, 75, fmt::format(" {} ", form.title),
                       complete ? " y or n, then Enter · Esc cancel " : " type · Enter next · Esc cancel ", c::Cyan);
    tk::Text body;
    std::string current_shown;
    for (size_t i = 0; i < form.fields.size(); ++i) {
        const auto& field = form.fields[i];
        const bool at = i == form.index;
        body.lines.push_back(Line{Span(fmt::format("{}{}", row_mark(at), field.label), at ? FOCUS : DIM_TEXT)});
        // A secret never shows, not even while it is typed.
        auto shown = is_secret_field(field.key) ? std::string(text::char_count(field.value), '*') : clean(field.value);
        Line value{Span(fmt::format("    {}", shown))};
        if (at && !form.error.empty()) value.spans.emplace_back(fmt::format("  ✗ {}", form.error), tk::fg(c::Red));
        body.lines.push_back(std::move(value));
        if (at) current_shown = std::move(shown);
    }
    if (complete) {
        body.lines.emplace_back();
        body.lines.push_back(yes_no("es create   ", "o / Esc", typed));
    }
    const size_t focus = complete ? body.lines.size() : 2 * form.index;
    const auto scroll = draw_list(f, inner, std::move(body), focus);
    if (complete || inner.empty()) return;
    const size_t line = 2 * form.index + 1;
    if (line < scroll) return;
    f.set_cursor(
        static_cast<uint16_t>(std::min<size_t>(inner.x + 4 + text::display_width(current_shown), inner.right() - 1)),
        static_cast<uint16_t>(std::min<size_t>(inner.y + line - scroll, inner.bottom() - 1)));
}

}  // namespace

Line yes_no(std::string_view yes_rest, std::string_view no_rest, std::string_view typed) {
    return Line{Span("[y]", tk::fg(c::Green)), Span(std::string(yes_rest)), Span("[n]", tk::fg(c::Red)),
                Span(std::string(no_rest)), Span("   › ", DIM_TEXT), Span(clean(typed))};
}

std::string_view typed_answer(const App& app) { return app.question ? std::string_view(app.question->answer) : ""; }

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
