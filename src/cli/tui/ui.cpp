#include "cli/tui/ui.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "cli/tui/editors.hpp"
#include "cli/tui/grammar.hpp"
#include "cli/tui/markdown.hpp"
#include "cli/tui/popups.hpp"
#include "cli/tui/widgets/waves.hpp"
#include "platform/tui/layout.hpp"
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

// --- cell wrap ---------------------------------------------------------------

// Calls emit(row_break) per row break and put(piece, width) per character.
template <class Put, class Break>
void walk_cells(std::string_view s, int width, int& col, Put put, Break row_break) {
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        char32_t cp = text::next_code_point(s, i);
        if (cp == '\n') {
            row_break();
            col = 0;
            continue;
        }
        int w = text::char_width(cp);
        if (col > 0 && col + w > width) {
            row_break();
            col = 0;
        }
        put(s.substr(start, i - start));
        col += w;
    }
}

std::vector<Line> wrap_cells(const Line& line, uint16_t width) {
    std::vector<Line> rows(1);
    int col = 0;
    for (const auto& span : line.spans)
        walk_cells(
            span.content, std::max<int>(width, 1), col,
            [&](std::string_view piece) {
                auto& spans = rows.back().spans;
                if (spans.empty() || spans.back().style != span.style) spans.emplace_back(std::string(), span.style);
                spans.back().content += piece;
            },
            [&] { rows.emplace_back(); });
    return rows;
}

// --- pieces ------------------------------------------------------------------

Line role_label(Role role, const std::string& agent) {
    switch (role) {
    case Role::User: return Line{Span("you:", tk::fg(c::Green).bold())};
    case Role::Assistant: return Line{Span(agent + ":", tk::fg(c::Cyan).bold())};
    case Role::System: break;
    }
    return Line{Span("·:", tk::fg(c::Red).bold())};
}

void push_text(std::vector<Line>& out, std::string_view body) {
    for (auto l : text::lines_of(body)) out.emplace_back(std::string(l));
}

void welcome_row(std::vector<Line>& out, std::string_view label, std::string value) {
    out.push_back(Line{Span(fmt::format("    {:<12}", label), DIM_TEXT), Span(std::move(value), tk::fg(c::Gray))});
}

std::vector<Line> welcome_lines(const App& app) {
    std::vector<Line> out{Line()};
    if (!app.welcome) {
        out.emplace_back("  Type a message to chat, or /help for commands.", DIM_TEXT);
        return out;
    }
    const auto& w = *app.welcome;
    if (w.connected)
        out.emplace_back(fmt::format("  {} is ready.", w.name), tk::fg(c::Green).bold());
    else
        out.emplace_back(fmt::format("  {} — no deployment connected.", w.name), tk::fg(c::Yellow).bold());
    out.emplace_back();
    if (w.connected) {
        welcome_row(out, "server", w.server);
        if (w.chat_id) welcome_row(out, "chat", std::string(text::prefix_chars(*w.chat_id, 12)));
        if (!w.model.empty()) welcome_row(out, "model", w.model);
        if (!w.provider.empty()) welcome_row(out, "provider", w.provider);
        if (!w.transport.empty()) welcome_row(out, "transport", w.transport);
        welcome_row(out, "scope", fmt::format("{} tools · {} collections", w.tools, w.collections));
        out.emplace_back();
        out.emplace_back("  Type a message to chat, /help for commands, or try: /plan build me an API", DIM_TEXT);
    } else {
        out.emplace_back();
        out.emplace_back("  Use /deployments to connect, or /help for commands.", DIM_TEXT);
    }
    return out;
}

bool turn_showing(const App& app) { return app.mode == Mode::Streaming || app.mode == Mode::ToolConfirm; }

// The rows of one message (its label, its text, the empty line after it)
// wrapped to a width. Kept between frames, keyed by role, width and text,
// and dropped once a frame no longer shows the message: a redraw converts
// and wraps only what changed (the growing answer of a running turn).
class RowCache {
public:
    using Rows = std::vector<Line>;

    const Rows& rows(Role role, const std::string& agent, std::string_view body, uint16_t width, bool trailing_blank) {
        key_.clear();
        key_ += static_cast<char>('0' + static_cast<int>(role));
        key_ += trailing_blank ? '1' : '0';
        key_ += std::to_string(width);
        key_ += ':';
        key_ += agent;
        key_ += '\0';
        key_ += body;
        auto [it, fresh] = entries_.try_emplace(key_);
        it->second.frame = frame_;
        if (fresh) it->second.rows = build(role, agent, body, width, trailing_blank);
        return it->second.rows;
    }

    // Drops what the frame just drawn did not use.
    void end_frame() {
        std::erase_if(entries_, [&](const auto& e) { return e.second.frame != frame_; });
        ++frame_;
    }

private:
    static Rows build(Role role, const std::string& agent, std::string_view body, uint16_t width, bool trailing_blank) {
        std::vector<Line> lines{role_label(role, agent)};
        if (role == Role::Assistant) {
            for (auto& l : markdown::to_lines(body)) lines.push_back(std::move(l));
        } else {
            push_text(lines, text::strip_controls(body));
        }
        if (trailing_blank) lines.emplace_back();
        Rows out;
        for (const auto& l : lines)
            for (auto& r : wrap_cells(l, width)) out.push_back(std::move(r));
        return out;
    }

    struct Entry {
        Rows rows;
        uint64_t frame = 0;
    };
    std::unordered_map<std::string, Entry> entries_;
    std::string key_;
    uint64_t frame_ = 0;
};

RowCache& row_cache() {
    static RowCache cache;
    return cache;
}

void draw_conversation(tk::Frame& f, const App& app, Rect area) {
    const uint16_t width = std::max<uint16_t>(area.width, 1);
    std::vector<Line> own;  // rows made for this frame only
    std::vector<const Line*> rows;
    auto add_own = [&](const Line& l) {
        for (auto& r : wrap_cells(l, width)) own.push_back(std::move(r));
    };
    if (app.mode == Mode::Normal && app.messages.empty() && app.stream.empty()) {
        for (const auto& l : welcome_lines(app)) add_own(l);
    } else {
        auto& cache = row_cache();
        std::vector<const RowCache::Rows*> blocks;
        for (const auto& m : app.messages) blocks.push_back(&cache.rows(m.role, app.agent_name, m.text, width, true));
        if (turn_showing(app) && app.thinking) add_own(Line("  " + text::strip_controls(*app.thinking), DIM_TEXT.italic()));
        const size_t thinking_rows = own.size();
        if (turn_showing(app) && !app.stream.empty())
            blocks.push_back(&cache.rows(Role::Assistant, app.agent_name, app.stream, width, false));
        // The thinking line stands between the messages and the streamed answer.
        const size_t streamed = turn_showing(app) && !app.stream.empty() ? 1 : 0;
        for (size_t b = 0; b + streamed < blocks.size(); ++b)
            for (const auto& r : *blocks[b]) rows.push_back(&r);
        for (size_t i = 0; i < thinking_rows; ++i) rows.push_back(&own[i]);
        if (streamed)
            for (const auto& r : *blocks.back()) rows.push_back(&r);
    }
    if (rows.empty())
        for (const auto& r : own) rows.push_back(&r);
    const size_t n = rows.size(), h = area.height;
    const size_t hidden = n > h ? n - h : 0;
    const size_t first = hidden > app.scroll ? hidden - app.scroll : 0;
    for (size_t i = 0; i < h && first + i < n; ++i)
        f.buffer().set_line(area.x, static_cast<uint16_t>(area.y + i), *rows[first + i], area.width);
}

void draw_tools(tk::Frame& f, const App& app, Rect area) {
    std::vector<Line> lines;
    for (const auto& t : app.tools) {
        Span mark = t.status == ToolStatus::Running ? Span("⋯", tk::fg(c::Yellow))
                    : t.status == ToolStatus::Ok     ? Span("✓", tk::fg(c::Green))
                                                     : Span("✗", tk::fg(c::Red));
        lines.push_back(Line{Span(" "), mark, Span(" "), Span(t.name, Style{}.bold()), Span("  "),
                             Span(t.detail, DIM_TEXT)});
    }
    auto block = tk::Block().with_borders(tk::borders::TOP).border_style(DIM_TEXT).title(Line(" tools "));
    f.render(tk::Paragraph(tk::Text(std::move(lines))).block(std::move(block)), area);
}

void draw_status(tk::Frame& f, const App& app, Rect area) {
    if (area.empty()) return;
    const auto left = static_cast<uint16_t>(area.width / 3);
    widgets::Waves{app.tick}.render(Rect{area.x, area.y, left, 1}, f.buffer());
    if (app.status.empty()) return;
    f.buffer().set_string(static_cast<uint16_t>(area.x + left), area.y, " " + app.status, tk::fg(c::Blue),
                          static_cast<uint16_t>(area.width - left));
}

void draw_input(tk::Frame& f, const App& app, Rect area) {
    auto block = tk::Block().with_borders(tk::borders::ALL).title(
        Line(turn_showing(app) ? " streaming… (Ctrl-C cancels) " : " message "));
    f.render(block, area);
    const Rect inner = block.inner(area);
    if (inner.empty()) return;
    std::string shown = commands::masked_input(app.input);
    const bool ghost = app.mode == Mode::Normal && app.cursor >= app.input.size();
    std::optional<std::string> suffix = ghost ? commands::hint(app.input) : std::nullopt;
    uint16_t y = inner.y;
    auto rows = cell_wrap(shown, inner.width);
    for (size_t i = 0; i < rows.size() && y < inner.bottom(); ++i, ++y)
        f.buffer().set_string(inner.x, y, rows[i], {}, inner.width);
    if (suffix) {
        auto end = cell_wrap_end(shown, inner.width);
        auto row = static_cast<uint16_t>(inner.y + end.row);
        if (row < inner.bottom())
            f.buffer().set_string(static_cast<uint16_t>(inner.x + end.col), row, *suffix, DIM_TEXT,
                                  static_cast<uint16_t>(inner.width - std::min<size_t>(end.col, inner.width)));
    }
    if (app.mode == Mode::Normal || app.mode == Mode::Streaming) {
        auto at = cell_wrap_end(commands::masked_input(std::string_view(app.input).substr(0, std::min(app.cursor, app.input.size()))),
                                std::max<uint16_t>(static_cast<uint16_t>(area.width > 2 ? area.width - 2 : 0), 1));
        f.set_cursor(static_cast<uint16_t>(std::min<size_t>(area.x + 1 + at.col, area.right() - 1)),
                     static_cast<uint16_t>(std::min<size_t>(area.y + 1 + at.row, area.bottom() - 1)));
    }
}

// --- pop-ups -------------------------------------------------------------------

}  // namespace

Rect popup(tk::Frame& f, uint16_t px, uint16_t py, std::string title, std::optional<std::string> bottom,
           tk::Color border) {
    Rect area = centered_rect(px, py, f.area());
    f.render(tk::Clear(), area);
    auto block = tk::Block().with_borders(tk::borders::ALL).border_style(tk::fg(border)).title(Line(std::move(title)));
    if (bottom) block.title_bottom(Line(*bottom));
    f.render(block, area);
    return block.inner(area);
}

// How far a list body scrolls to keep line `focus` in view.
uint16_t keep_in_view(size_t lines, uint16_t height, size_t focus) {
    const size_t h = std::max<size_t>(height, 1);
    const size_t over = lines > h ? lines - h : 0;
    const size_t need = focus + 1 > h ? focus + 1 - h : 0;
    return static_cast<uint16_t>(std::min({over, need, size_t{65535}}));
}

// A pick-list row: the cursor row stands out.
Line marked(const std::string& label, bool at_cursor) {
    auto shown = text::strip_controls_one_line(label);
    if (at_cursor) return Line(fmt::format("▸ {}", shown), tk::fg(c::Black).back(c::Cyan).bold());
    return Line(fmt::format("  {}", shown));
}

namespace {

void draw_popup(tk::Frame& f, const App& app) {
    switch (app.mode) {
    case Mode::Overlay: {
        if (!app.overlay) return;
        Rect inner = popup(f, 80, 80, fmt::format(" {} ", app.overlay->title), " ↑↓ scroll · Esc/Enter close ", c::Cyan);
        f.render(tk::Paragraph(tk::Text::raw(app.overlay->body)).wrap().scroll(app.overlay->scroll), inner);
        return;
    }
    case Mode::PendingAction: {
        if (!app.pending_action) return;
        Rect inner = popup(f, 60, 35, " confirm ", std::nullopt, c::Red);
        auto t = tk::Text::raw(app.pending_action->prompt);
        t.lines.emplace_back();
        t.lines.push_back(Line{Span("[y]", tk::fg(c::Green)), Span("es   "), Span("[n]", tk::fg(c::Red)),
                               Span(app.pending_action->enter_is_yes ? "o / Esc" : "o / Enter / Esc")});
        f.render(tk::Paragraph(std::move(t)).wrap(), inner);
        return;
    }
    case Mode::ToolConfirm: {
        if (!app.pending_confirm) return;
        const auto& pc = *app.pending_confirm;
        // The arguments scroll between the fixed head and foot, so a long
        // call is read whole before it is allowed.
        tk::Text head;
        head.lines.push_back(Line{Span("Tool: "), Span(pc.tool, tk::fg(c::Yellow).bold())});
        head.lines.emplace_back(pc.summary, DIM_TEXT);
        tk::Text foot;
        foot.lines.emplace_back();
        if (pc.destructive)
            foot.lines.emplace_back("destructive — re-confirmed every time (no \"allow always\")", tk::fg(c::Red));
        auto note = std::string(text::trim(pc.note));
        if (pc.typing_note)
            foot.lines.push_back(Line{Span("Note: ", DIM_TEXT), Span(pc.note + "█", tk::fg(c::Cyan))});
        else
            foot.lines.push_back(
                Line{Span("Note: ", DIM_TEXT), Span(note.empty() ? "(press m to add a message)" : note, DIM_TEXT)});
        foot.lines.emplace_back();
        if (pc.typing_note)
            foot.lines.emplace_back("typing note — Enter/Esc to finish, then choose an option", tk::fg(c::Cyan));
        else
            foot.lines.push_back(Line{Span("[o]", tk::fg(c::Yellow)), Span("/Enter allow once   "),
                                      Span("[a]", tk::fg(c::Green)), Span("llow always   "), Span("[d]", tk::fg(c::Red)),
                                      Span("/Esc deny   "), Span("[m]", tk::fg(c::Cyan)), Span("essage")});
        auto args = tk::Paragraph(tk::Text::raw(pc.preview)).wrap();
        Rect probe = centered_rect(70, 60, f.area());
        const uint16_t probe_w = static_cast<uint16_t>(probe.width > 2 ? probe.width - 2 : 0);
        const size_t head_h = tk::Paragraph(head).wrap().row_count(probe_w) + 1;
        const size_t foot_h = tk::Paragraph(foot).wrap().row_count(probe_w);
        const size_t probe_h = probe.height > 2 ? probe.height - 2 : 0;
        const size_t args_rows = args.row_count(probe_w);
        const size_t room = probe_h > head_h + foot_h ? probe_h - head_h - foot_h : 1;
        const bool overflow = args_rows > room;
        Rect inner = popup(f, 70, 60, " confirm tool ",
                           overflow ? std::optional<std::string>(" PgUp/PgDn scroll arguments ") : std::nullopt, c::Yellow);
        if (inner.empty()) return;
        using tk::Constraint;
        auto parts = tk::split(inner, tk::Direction::Vertical,
                               {Constraint::length(static_cast<uint16_t>(head_h)), Constraint::min(1),
                                Constraint::length(static_cast<uint16_t>(foot_h))});
        f.render(tk::Paragraph(std::move(head)).wrap(), parts[0]);
        const size_t max_scroll = args_rows > parts[1].height ? args_rows - parts[1].height : 0;
        f.render(args.scroll(static_cast<uint16_t>(std::min<size_t>(pc.scroll, max_scroll))), parts[1]);
        f.render(tk::Paragraph(std::move(foot)).wrap(), parts[2]);
        return;
    }
    case Mode::Selection: {
        if (!app.selection) return;
        const auto& sel = *app.selection;
        Rect inner = popup(f, 70, 70, fmt::format(" {} ", sel.title),
                           " type to filter · ↑↓ move · Enter select · Esc cancel ", c::Cyan);
        if (inner.empty()) return;
        using tk::Constraint;
        auto parts = tk::split(inner, tk::Direction::Vertical,
                               {Constraint::length(1), Constraint::length(1), Constraint::min(0)});
        f.buffer().set_line(parts[0].x, parts[0].y, Line{Span("filter: ", DIM_TEXT), Span(sel.filter)}, parts[0].width);
        tk::Text body;
        auto visible = sel.visible();
        for (size_t i = 0; i < visible.size(); ++i) body.lines.push_back(marked(sel.items[visible[i]].label, i == sel.cursor));
        if (visible.empty()) body.lines.emplace_back("(no matches)", DIM_TEXT);
        const size_t n = body.lines.size();
        f.render(tk::Paragraph(std::move(body)).scroll(keep_in_view(n, parts[2].height, sel.cursor)), parts[2]);
        f.set_cursor(static_cast<uint16_t>(std::min<size_t>(inner.x + 8 + text::display_width(sel.filter), inner.right() - 1)),
                     inner.y);
        return;
    }
    default:
        draw_editor_popup(f, app);
        return;
    }
}

}  // namespace

std::vector<std::string> cell_wrap(std::string_view s, uint16_t width) {
    std::vector<std::string> rows(1);
    int col = 0;
    walk_cells(
        s, std::max<int>(width, 1), col, [&](std::string_view piece) { rows.back() += piece; },
        [&] { rows.emplace_back(); });
    return rows;
}

CellPos cell_wrap_end(std::string_view s, uint16_t width) {
    CellPos at;
    int col = 0;
    walk_cells(
        s, std::max<int>(width, 1), col, [](std::string_view) {}, [&] { ++at.row; });
    at.col = static_cast<size_t>(col);
    return at;
}

Rect centered_rect(uint16_t px, uint16_t py, Rect area) {
    using tk::Constraint;
    auto rows = tk::split(area, tk::Direction::Vertical,
                          {Constraint::percentage(static_cast<uint16_t>((100 - py) / 2)), Constraint::percentage(py),
                           Constraint::percentage(static_cast<uint16_t>((100 - py) / 2))});
    auto cols = tk::split(rows[1], tk::Direction::Horizontal,
                          {Constraint::percentage(static_cast<uint16_t>((100 - px) / 2)), Constraint::percentage(px),
                           Constraint::percentage(static_cast<uint16_t>((100 - px) / 2))});
    return cols[1];
}

std::string_view hint_text(Mode mode) {
    switch (mode) {
    case Mode::Normal: return " /help menu · Enter send · ⇧/⌥+Enter newline · Tab complete · ↑↓ history · Ctrl-C quit ";
    case Mode::Streaming: return " Esc/Ctrl-C cancel ";
    case Mode::ToolConfirm: return " [o]/Enter allow once · [a]llow always · [d]/Esc deny ";
    case Mode::Selection: return " ↑↓ move · Enter select · Esc cancel ";
    case Mode::Overlay: return " ↑↓ scroll · Esc/Enter close ";
    case Mode::Perms: return " ↑↓ move · Enter cycle level · Esc close ";
    case Mode::PendingAction: return " [y]es · [n]o / Esc ";
    case Mode::Deploy: return " new deployment wizard · Esc cancel ";
    case Mode::Collections: return " ↑↓ collection · ←→ op · Enter cycle · a add · Esc close ";
    case Mode::Config: return " ↑↓ move · Enter toggle / edit · Esc close ";
    case Mode::AgentWizard: return " new agent wizard · Esc cancel ";
    case Mode::Form: return " type · Enter next · Esc cancel ";
    }
    return {};
}

void draw(tk::Frame& f, const App& app) {
    using tk::Constraint;
    const Rect area = f.area();
    const uint16_t inner_w = static_cast<uint16_t>(std::max(area.width > 2 ? area.width - 2 : 0, 1));
    const auto input_rows = cell_wrap(app.input, inner_w).size();
    const auto input_h = static_cast<uint16_t>(std::clamp<size_t>(input_rows + 2, 3, 7));
    const auto tools_h = static_cast<uint16_t>(app.tools.empty() ? 0 : std::min<size_t>(app.tools.size() + 2, 8));
    const uint16_t status_h = turn_showing(app) ? 1 : 0;
    auto rows = tk::split(area, tk::Direction::Vertical,
                          {Constraint::length(1), Constraint::min(3), Constraint::length(tools_h),
                           Constraint::length(status_h), Constraint::length(input_h), Constraint::length(1)});

    f.buffer().set_line(rows[0].x, rows[0].y,
                        Line{Span(" tovra-vesk ", Style{}.bold()), Span("· "), Span(app.agent_name, tk::fg(c::Cyan))},
                        rows[0].width);
    draw_conversation(f, app, rows[1]);
    if (tools_h > 0) draw_tools(f, app, rows[2]);
    if (status_h > 0) draw_status(f, app, rows[3]);
    draw_input(f, app, rows[4]);
    // While a pop-up holds keys back, the hint row says so.
    f.buffer().set_string(rows[5].x, rows[5].y,
                          app.keys_held() ? " keys paused for a moment — read before you choose " : hint_text(app.mode),
                          app.keys_held() ? tk::fg(c::Yellow) : DIM_TEXT, rows[5].width);
    draw_popup(f, app);
    row_cache().end_frame();
}

}  // namespace vesk::cli::tui::ui
