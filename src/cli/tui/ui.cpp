#include "cli/tui/ui.hpp"

#include <algorithm>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "cli/tui/editors.hpp"
#include "cli/tui/grammar.hpp"
#include "cli/tui/help.hpp"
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

constexpr std::string_view WAITING_FOR_DECISION = "Waiting for you to allow or deny the tool call";

// A tool confirmation on a screen too small to show the call.
constexpr std::string_view CRAMPED_CONFIRM = "The screen is too small to show this call: enlarge the terminal to allow it.";
constexpr Hint CRAMPED_HINTS[] = {{"[d]/Esc deny", 0}, {"enlarge the terminal to allow", 1}};

// --- pieces ------------------------------------------------------------------

Line role_label(Role role, const std::string& agent) {
    switch (role) {
    case Role::User: return Line{Span("you:", tk::fg(c::Green).bold())};
    case Role::Assistant: return Line{Span(agent + ":", tk::fg(c::Cyan).bold())};
    case Role::System: break;
    }
    return Line{Span("·:", tk::fg(c::Red).bold())};
}

// Plain text, a tab reaching the next stop as in the input box.
void push_text(std::vector<Line>& out, std::string_view body) {
    for (auto l : text::lines_of(body)) out.emplace_back(text::expand_tabs(l, tk::TAB_STOP));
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
            for (auto& r : tk::wrap_line(l, width)) out.push_back(std::move(r));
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

// The conversation's rows wrapped to a width: the welcome screen, or the
// messages with a running turn's thinking line and answer after them.
struct ConversationRows {
    std::vector<Line> own;  // rows made for this frame only
    std::vector<const Line*> rows;

    ConversationRows(const App& app, uint16_t width) {
        auto add_own = [&](const Line& l) {
            for (auto& r : tk::wrap_line(l, width)) own.push_back(std::move(r));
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
    }
    ConversationRows(const ConversationRows&) = delete;  // `rows` points into `own`

    // Rows above those an area of `height` shows at the bottom.
    size_t hidden(size_t height) const { return rows.size() > height ? rows.size() - height : 0; }
};

void draw_conversation(tk::Frame& f, const App& app, Rect area) {
    const ConversationRows c(app, std::max<uint16_t>(area.width, 1));
    const size_t n = c.rows.size(), hidden = c.hidden(area.height);
    const size_t first = hidden > app.scroll ? hidden - app.scroll : 0;
    for (size_t i = 0; i < area.height && first + i < n; ++i)
        f.buffer().set_line(area.x, static_cast<uint16_t>(area.y + i), *c.rows[first + i], area.width);
}

// The rows a tools box of `room` lines shows: every row when they fit;
// otherwise the running calls and then the newest others, in list order, so
// a call still running never hides behind finished ones.
std::vector<size_t> shown_tools(const std::vector<ToolEntry>& tools, size_t room) {
    std::vector<size_t> out;
    if (tools.size() <= room) {
        for (size_t i = 0; i < tools.size(); ++i) out.push_back(i);
        return out;
    }
    std::vector<bool> keep(tools.size(), false);
    size_t left = room;
    for (size_t i = tools.size(); i-- > 0 && left > 0;)
        if (tools[i].status == ToolStatus::Running) keep[i] = true, --left;
    for (size_t i = tools.size(); i-- > 0 && left > 0;)
        if (!keep[i]) keep[i] = true, --left;
    for (size_t i = 0; i < tools.size(); ++i)
        if (keep[i]) out.push_back(i);
    return out;
}

void draw_tools(tk::Frame& f, const App& app, Rect area) {
    auto block = tk::Block().with_borders(tk::borders::TOP).border_style(DIM_TEXT);
    const auto rows = shown_tools(app.tools, block.inner(area).height);
    const size_t hidden = app.tools.size() - rows.size();
    block.title(Line(hidden > 0 ? fmt::format(" tools · +{} earlier ", hidden) : std::string(" tools ")));
    std::vector<Line> lines;
    for (size_t i : rows) {
        const auto& t = app.tools[i];
        Span mark = t.status == ToolStatus::Running ? Span("⋯", tk::fg(c::Yellow))
                    : t.status == ToolStatus::Ok     ? Span("✓", tk::fg(c::Green))
                                                     : Span("✗", tk::fg(c::Red));
        lines.push_back(Line{Span(" "), mark, Span(" "), Span(t.name, Style{}.bold()), Span("  "),
                             Span(t.detail, DIM_TEXT)});
    }
    f.render(tk::Paragraph(tk::Text(std::move(lines))).block(std::move(block)), area);
}

void draw_status(tk::Frame& f, const App& app, Rect area) {
    if (area.empty()) return;
    const auto left = static_cast<uint16_t>(area.width / 3);
    widgets::Waves{app.tick}.render(Rect{area.x, area.y, left, 1}, f.buffer());
    // While a call waits for the user's decision, nothing else is happening.
    const std::string_view status = app.pending_confirm ? WAITING_FOR_DECISION : std::string_view(app.status);
    if (status.empty()) return;
    f.buffer().set_string(static_cast<uint16_t>(area.x + left), area.y, fmt::format(" {}", status), tk::fg(c::Blue),
                          static_cast<uint16_t>(area.width - left));
}

// The input box's text as the box shows it (a secret masked), laid out in
// its inner width.
InputLayout input_layout(const App& app, uint16_t width) {
    const auto shown = commands::masked_input(app.input);
    const auto before = std::string_view(app.input).substr(0, std::min(app.cursor, app.input.size()));
    return lay_out_input(shown, commands::masked_input(before).size(), width);
}

uint16_t input_width(Rect area) { return static_cast<uint16_t>(std::max(area.width > 2 ? area.width - 2 : 0, 1)); }

// `layout`: the input laid out in the box's inner width (the frame's whole
// width less the borders), made once per frame.
void draw_input(tk::Frame& f, const App& app, const InputLayout& layout, Rect area) {
    const auto inner_h = static_cast<uint16_t>(area.height > 2 ? area.height - 2 : 0);
    // The box scrolls to keep the cursor's row in view; the borders say
    // how many rows lie beyond it.
    const size_t scroll = keep_in_view(layout.rows.size(), inner_h, layout.cursor.row);
    const size_t below = layout.rows.size() > scroll + inner_h ? layout.rows.size() - scroll - inner_h : 0;
    std::string title = turn_showing(app) ? " streaming… (Ctrl-C cancels) " : " message ";
    if (scroll > 0) title += fmt::format("· ↑{} more ", scroll);
    auto block = tk::Block().with_borders(tk::borders::ALL).title(Line(std::move(title)));
    if (below > 0) block.title_bottom(Line(fmt::format(" ↓{} more ", below)));
    f.render(block, area);
    const Rect inner = block.inner(area);
    if (inner.empty()) return;
    for (size_t i = 0; i < inner.height && scroll + i < layout.rows.size(); ++i)
        f.buffer().set_string(inner.x, static_cast<uint16_t>(inner.y + i), layout.rows[scroll + i], {}, inner.width);
    const bool ghost = app.mode == Mode::Normal && app.cursor >= app.input.size();
    if (auto suffix = ghost ? commands::hint(app.input) : std::nullopt) {
        const auto& end = layout.end;
        if (end.row >= scroll && end.row - scroll < inner.height && end.col < inner.width)
            f.buffer().set_string(static_cast<uint16_t>(inner.x + end.col), static_cast<uint16_t>(inner.y + end.row - scroll),
                                  *suffix, DIM_TEXT, static_cast<uint16_t>(inner.width - end.col));
    }
    if (app.mode == Mode::Normal || app.mode == Mode::Streaming) {
        const size_t row = layout.cursor.row - std::min(scroll, layout.cursor.row);
        f.set_cursor(static_cast<uint16_t>(std::min<size_t>(inner.x + layout.cursor.col, inner.right() - 1)),
                     static_cast<uint16_t>(std::min<size_t>(inner.y + row, inner.bottom() - 1)));
    }
}

// The six rows of the screen: header, conversation, tools box, status,
// input box and hints.
std::vector<Rect> screen_rows(const App& app, Rect area, const InputLayout& input) {
    using tk::Constraint;
    const auto input_h = static_cast<uint16_t>(std::clamp<size_t>(input.rows.size() + 2, 3, 7));
    const auto tools_h = static_cast<uint16_t>(app.tools.empty() ? 0 : std::min<size_t>(app.tools.size() + 2, 8));
    const uint16_t status_h = turn_showing(app) ? 1 : 0;
    return tk::split(area, tk::Direction::Vertical,
                     {Constraint::length(1), Constraint::min(3), Constraint::length(tools_h),
                      Constraint::length(status_h), Constraint::length(input_h), Constraint::length(1)});
}

// --- pop-ups -------------------------------------------------------------------

}  // namespace

Rect popup_at(tk::Frame& f, Rect area, std::string title, std::optional<std::string> bottom, tk::Color border) {
    f.render(tk::Clear(), area);
    auto block = tk::Block().with_borders(tk::borders::ALL).border_style(tk::fg(border)).title(Line(std::move(title)));
    if (bottom) block.title_bottom(Line(fit_hint_title(*bottom, area.width > 2 ? area.width - 2 : 0)));
    f.render(block, area);
    return block.inner(area);
}

Rect popup(tk::Frame& f, uint16_t px, uint16_t py, std::string title, std::optional<std::string> bottom,
           tk::Color border) {
    return popup_at(f, centered_rect(px, py, f.area()), std::move(title), std::move(bottom), border);
}

std::string fit_hints(std::span<const Hint> hints, size_t width) {
    // Drops the least needed hint, then the next, until the rest fit; the
    // ones kept stay in their order.
    std::vector<bool> keep(hints.size(), true);
    for (;;) {
        std::string line;
        for (size_t i = 0; i < hints.size(); ++i)
            if (keep[i]) line += fmt::format("{}{}", line.empty() ? " " : " · ", hints[i].text);
        if (!line.empty()) line += ' ';
        if (text::display_width(line) <= width) return line;
        size_t drop = hints.size();
        for (size_t i = 0; i < hints.size(); ++i)
            if (keep[i] && (drop == hints.size() || hints[i].rank >= hints[drop].rank)) drop = i;
        if (drop == hints.size()) return {};
        keep[drop] = false;
    }
}

std::string fit_hint_title(std::string_view title, size_t width) {
    if (text::display_width(title) <= width) return std::string(title);
    // A bottom title lists its hints most needed last: the first go first.
    std::vector<std::string> parts;
    for (std::string_view rest = text::trim(title);;) {
        auto dot = rest.find(" · ");
        parts.emplace_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + std::string_view(" · ").size());
    }
    std::vector<Hint> hints;
    for (size_t i = 0; i < parts.size(); ++i) hints.push_back({parts[i], static_cast<uint8_t>(parts.size() - i)});
    return fit_hints(hints, width);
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

// A pick-list row with its dim note and the mark of the one in use, in
// `width` columns: a long label gives way, so the note (a short id the user
// may type back) and the mark stay on screen.
Line select_row(const SelectItem& item, bool at_cursor, size_t width) {
    const std::string note = item.note.empty() ? "" : "  " + text::strip_controls_one_line(item.note);
    const std::string mark = item.current ? "  ← active" : "";
    const size_t tail = text::display_width(note) + text::display_width(mark);
    std::string label = item.label;
    const size_t room = width > tail + 2 ? width - tail - 2 : 0;  // "▸ " or two spaces before the label
    if (tail > 0 && text::display_width(label) > room)
        label = room > 1 ? std::string(text::prefix_width(label, room - 1)) + "…" : "";
    auto row = marked(label, at_cursor);
    const auto style = row.spans.front().style;
    if (!note.empty()) row.spans.emplace_back(note, at_cursor ? style : DIM_TEXT);
    if (!mark.empty()) row.spans.emplace_back(mark, at_cursor ? style : tk::fg(c::Green));
    return row;
}

uint16_t inside(uint16_t outer) { return static_cast<uint16_t>(outer > 2 ? outer - 2 : 0); }

// What an overlay shows at an inner width: its text, or the help laid out
// for that width.
tk::Text overlay_text(const Overlay& o, uint16_t width) { return o.help ? tk::Text(help::lines(width)) : tk::Text::raw(o.body); }

size_t overlay_max_scroll(const Overlay& o, Rect screen) {
    const Rect area = centered_rect(80, 80, screen);
    const auto width = std::max<uint16_t>(inside(area.width), 1);
    const size_t rows = tk::Paragraph(overlay_text(o, width)).wrap().row_count(width);
    const size_t h = inside(area.height);
    return rows > h ? rows - h : 0;
}

// Where the tool confirmation goes and what stands above and below its
// arguments, which scroll in between, so a long call is read whole before it
// is allowed.
struct ConfirmLayout {
    Rect area;  // the pop-up, borders included
    tk::Text head, foot;
    size_t head_rows = 0, foot_rows = 0;
    size_t max_scroll = 0;  // 0: everything shows, or nothing can
    // The tool, the start of its arguments and the options all show.
    bool readable = true;
};

ConfirmLayout confirm_layout(const PendingConfirm& pc, Rect screen) {
    ConfirmLayout l;
    l.area = centered_rect(70, 60, screen);
    const uint16_t w = std::max<uint16_t>(inside(l.area.width), 1);
    const size_t arg_rows = tk::Paragraph(tk::Text::raw(pc.preview)).wrap().row_count(w);
    // Blank lines after the head, before the note and before the options;
    // they go first when the arguments would get fewer than three rows.
    bool pad[3] = {true, true, true};
    auto build = [&] {
        l.head = {};
        l.head.lines.push_back(Line{Span("Tool: "), Span(pc.tool, tk::fg(c::Yellow).bold())});
        l.head.lines.emplace_back(pc.summary, DIM_TEXT);
        if (pad[0]) l.head.lines.emplace_back();
        l.foot = {};
        if (pad[2]) l.foot.lines.emplace_back();
        if (pc.destructive)
            l.foot.lines.emplace_back("destructive — re-confirmed every time (no \"allow always\")", tk::fg(c::Red));
        auto note = std::string(text::trim(pc.note));
        if (pc.typing_note)
            l.foot.lines.push_back(Line{Span("Note: ", DIM_TEXT), Span(pc.note + "█", tk::fg(c::Cyan))});
        else
            l.foot.lines.push_back(
                Line{Span("Note: ", DIM_TEXT), Span(note.empty() ? "(press m to add a message)" : note, DIM_TEXT)});
        if (pad[1]) l.foot.lines.emplace_back();
        if (pc.typing_note)
            l.foot.lines.emplace_back("typing note — Enter/Esc to finish, then choose an option", tk::fg(c::Cyan));
        else
            l.foot.lines.push_back(Line{Span("[o]", tk::fg(c::Yellow)), Span("/Enter allow once   "),
                                        Span("[a]", tk::fg(c::Green)), Span("llow always   "), Span("[d]", tk::fg(c::Red)),
                                        Span("/Esc deny   "), Span("[m]", tk::fg(c::Cyan)), Span("essage")});
        l.head_rows = tk::Paragraph(l.head).wrap().row_count(w);
        l.foot_rows = tk::Paragraph(l.foot).wrap().row_count(w);
    };
    auto room = [&] {
        const size_t h = inside(l.area.height), used = l.head_rows + l.foot_rows;
        return h > used ? h - used : 0;
    };
    const size_t want = std::min<size_t>(arg_rows, 3);
    build();
    for (bool& p : pad) {
        if (room() >= want) break;
        p = false;
        build();
    }
    if (room() < want) {
        // Still short: the pop-up grows, up to the whole height.
        const auto h = static_cast<uint16_t>(std::min<size_t>(screen.height, l.head_rows + l.foot_rows + want + 2));
        l.area.y = static_cast<uint16_t>(screen.y + (screen.height - h) / 2);
        l.area.height = h;
    }
    const size_t r = room();
    l.max_scroll = r > 0 && arg_rows > r ? arg_rows - r : 0;
    l.readable = r >= std::min<size_t>(arg_rows, 1) && inside(l.area.height) >= l.head_rows + l.foot_rows;
    return l;
}

// A confirmation the screen is too small for: nothing to allow blindly.
void draw_cramped_confirm(tk::Frame& f, const PendingConfirm& pc) {
    Rect inner = popup_at(f, f.area(), " confirm tool ", std::nullopt, c::Yellow);
    tk::Text t;
    t.lines.push_back(Line{Span("Tool: "), Span(pc.tool, tk::fg(c::Yellow).bold())});
    t.lines.emplace_back(std::string(CRAMPED_CONFIRM), tk::fg(c::Yellow));
    t.lines.push_back(Line{Span("[d]", tk::fg(c::Red)), Span("/Esc deny")});
    f.render(tk::Paragraph(std::move(t)).wrap(), inner);
}

void draw_popup(tk::Frame& f, const App& app) {
    switch (app.mode) {
    case Mode::Overlay: {
        if (!app.overlay) return;
        Rect inner = popup(f, 80, 80, fmt::format(" {} ", app.overlay->title), " ↑↓ scroll · Esc/Enter close ", c::Cyan);
        const auto scroll = std::min<size_t>(app.overlay->scroll, overlay_max_scroll(*app.overlay, f.area()));
        f.render(tk::Paragraph(overlay_text(*app.overlay, std::max<uint16_t>(inner.width, 1)))
                     .wrap()
                     .scroll(static_cast<uint16_t>(scroll)),
                 inner);
        return;
    }
    case Mode::PendingAction: {
        if (!app.pending_action) return;
        Rect inner = popup(f, 60, 35, " confirm ", std::nullopt, c::Red);
        auto t = tk::Text::raw(app.pending_action->prompt);
        t.lines.emplace_back();
        t.lines.push_back(yes_no("es   ", app.pending_action->enter_is_yes ? "o / Esc" : "o / Enter / Esc",
                                 typed_answer(app)));
        f.render(tk::Paragraph(std::move(t)).wrap(), inner);
        return;
    }
    case Mode::ToolConfirm: {
        if (!app.pending_confirm) return;
        const auto& pc = *app.pending_confirm;
        auto l = confirm_layout(pc, f.area());
        if (!l.readable) return draw_cramped_confirm(f, pc);
        // The scroll hint only where there is something to scroll.
        std::optional<std::string> hint;
        if (l.max_scroll > 0)
            hint = inside(l.area.width) >= 28 ? " PgUp/PgDn scroll arguments " : " PgUp/PgDn scroll ";
        Rect inner = popup_at(f, l.area, " confirm tool ", std::move(hint), c::Yellow);
        if (inner.empty()) return;
        using tk::Constraint;
        auto parts = tk::split(inner, tk::Direction::Vertical,
                               {Constraint::length(static_cast<uint16_t>(l.head_rows)), Constraint::min(0),
                                Constraint::length(static_cast<uint16_t>(l.foot_rows))});
        f.render(tk::Paragraph(std::move(l.head)).wrap(), parts[0]);
        f.render(tk::Paragraph(tk::Text::raw(pc.preview)).wrap().scroll(static_cast<uint16_t>(std::min<size_t>(pc.scroll, l.max_scroll))),
                 parts[1]);
        f.render(tk::Paragraph(std::move(l.foot)).wrap(), parts[2]);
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
        for (size_t i = 0; i < visible.size(); ++i) body.lines.push_back(select_row(sel.items[visible[i]], i == sel.cursor, parts[2].width));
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

void settle(App& app, Rect screen) {
    // Scrolled up no further than the first row: each PgDn then moves at once.
    const Rect conversation = screen_rows(app, screen, input_layout(app, input_width(screen)))[1];
    app.scroll = static_cast<uint16_t>(std::min<size_t>(
        app.scroll, ConversationRows(app, std::max<uint16_t>(conversation.width, 1)).hidden(conversation.height)));
    if (app.overlay) app.overlay->scroll = static_cast<uint16_t>(std::min<size_t>(app.overlay->scroll, overlay_max_scroll(*app.overlay, screen)));
    settle_confirm(app, screen);
    if (auto& pc = app.pending_confirm) {
        const auto l = confirm_layout(*pc, screen);
        pc->scroll = static_cast<uint16_t>(std::min<size_t>(pc->scroll, l.max_scroll));
        pc->cramped = !l.readable;
    }
}

namespace {

bool tab(std::string_view g) { return g == "\t"; }
bool blank(std::string_view g) { return g == " " || g == "\u3000" || tab(g); }
bool line_feed(std::string_view g) { return g.find('\n') != std::string_view::npos; }  // "\n", or "\r\n" as one cluster
// Columns a cluster takes at column `col` of its row: a tab reaches the
// next tab stop, as a terminal would draw it.
int cells(std::string_view g, int col) {
    constexpr int stop = static_cast<int>(tk::TAB_STOP);
    return tab(g) ? stop - col % stop : std::max(text::grapheme_width(g), 0);
}

}  // namespace

InputLayout lay_out_input(std::string_view s, size_t cursor, uint16_t width) {
    const int w = std::max<int>(width, 1);
    // Each row as the byte range of the text it shows, and its width.
    struct Row {
        size_t start = 0, end = 0;
        int cols = 0;
    };
    std::vector<Row> rows(1);
    auto start_row = [&](size_t at) { rows.push_back({at, at, 0}); };
    auto put = [&](size_t at, size_t end, int cols) {
        if (rows.back().cols > 0 && rows.back().cols + cols > w) start_row(at);
        rows.back().end = end;
        rows.back().cols += cols;
    };
    for (size_t i = 0; i < s.size();) {
        const size_t end = text::next_grapheme(s, i);
        const auto g = s.substr(i, end - i);
        if (line_feed(g)) {
            start_row(end);
        } else if (blank(g)) {
            // Blanks stay on the row they follow, as where answers break;
            // what passes the border is not drawn.
            rows.back().end = end;
            rows.back().cols += cells(g, rows.back().cols);
        } else {
            // A word goes to the next row whole when it would fit there.
            size_t j = i;
            int word = 0;
            for (size_t e; j < s.size(); j = e) {
                e = text::next_grapheme(s, j);
                const auto h = s.substr(j, e - j);
                if (line_feed(h) || blank(h)) break;
                word += cells(h, 0);
            }
            if (rows.back().cols > 0 && rows.back().cols + word > w && word <= w) start_row(i);
            for (size_t k = i, e; k < j; k = e) {
                e = text::next_grapheme(s, k);
                put(k, e, cells(s.substr(k, e - k), 0));
            }
            i = j;
            continue;
        }
        i = end;
    }
    InputLayout out;
    // A tab is drawn as the blanks it spans.
    for (const auto& r : rows) {
        auto& row = out.rows.emplace_back();
        int col = 0;
        for (size_t k = r.start, e; k < r.end; k = e) {
            e = text::next_grapheme(s, k);
            const auto g = s.substr(k, e - k);
            const int n = cells(g, col);
            if (tab(g))
                row.append(static_cast<size_t>(n), ' ');
            else
                row += g;
            col += n;
        }
    }
    // Where the character at `at` goes: on the last row starting at or
    // before it; past the last column of a full row, at the next row's start.
    auto place = [&](size_t at) {
        at = std::min(at, s.size());
        size_t r = 0;
        while (r + 1 < rows.size() && rows[r + 1].start <= at) ++r;
        CellPos p{r, 0};
        for (size_t k = rows[r].start, e; k < std::min(at, rows[r].end); k = e) {
            e = text::next_grapheme(s, k);
            p.col += static_cast<size_t>(cells(s.substr(k, e - k), static_cast<int>(p.col)));
        }
        if (p.col >= static_cast<size_t>(w)) p = {p.row + 1, 0};
        return p;
    };
    out.cursor = place(cursor);
    out.end = place(s.size());
    if (out.rows.size() <= out.cursor.row) out.rows.resize(out.cursor.row + 1);
    return out;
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

std::span<const Hint> hints(Mode mode) {
    // Rank 0 is needed most; the highest rank goes first when space runs out.
    static constexpr Hint NORMAL[] = {{"/help menu", 1},   {"Enter send", 0},   {"⇧/⌥+Enter newline", 3},
                                      {"Tab complete", 4}, {"↑↓ history", 5}, {"Ctrl-C quit", 2}};
    static constexpr Hint STREAMING[] = {{"Esc/Ctrl-C cancel", 0}};
    static constexpr Hint TOOL_CONFIRM[] = {{"[o]/Enter allow once", 0}, {"[a]llow always", 2}, {"[d]/Esc deny", 1}};
    static constexpr Hint SELECTION[] = {{"↑↓ move", 2}, {"Enter select", 0}, {"Esc cancel", 1}};
    static constexpr Hint OVERLAY[] = {{"↑↓ scroll", 1}, {"Esc/Enter close", 0}};
    static constexpr Hint PERMS[] = {{"↑↓ move", 2}, {"Enter cycle level", 0}, {"Esc close", 1}};
    static constexpr Hint PENDING_ACTION[] = {{"y or n, then Enter", 0}, {"Esc cancel", 1}};
    static constexpr Hint DEPLOY[] = {{"new deployment wizard", 1}, {"Esc cancel", 0}};
    static constexpr Hint COLLECTIONS[] = {
        {"↑↓ collection", 4}, {"←→ op", 3}, {"Enter cycle", 0}, {"a add", 2}, {"Esc close", 1}};
    static constexpr Hint CONFIG[] = {{"↑↓ move", 2}, {"Enter toggle / edit", 0}, {"Esc close", 1}};
    static constexpr Hint AGENT_WIZARD[] = {{"new agent wizard", 1}, {"Esc cancel", 0}};
    static constexpr Hint FORM[] = {{"type", 2}, {"Enter next", 0}, {"Esc cancel", 1}};
    switch (mode) {
    case Mode::Normal: return NORMAL;
    case Mode::Streaming: return STREAMING;
    case Mode::ToolConfirm: return TOOL_CONFIRM;
    case Mode::Selection: return SELECTION;
    case Mode::Overlay: return OVERLAY;
    case Mode::Perms: return PERMS;
    case Mode::PendingAction: return PENDING_ACTION;
    case Mode::Deploy: return DEPLOY;
    case Mode::Collections: return COLLECTIONS;
    case Mode::Config: return CONFIG;
    case Mode::AgentWizard: return AGENT_WIZARD;
    case Mode::Form: return FORM;
    }
    return {};
}

namespace {

// Moving keys work meanwhile; only choosing waits.
std::string paused_hint(uint16_t width) {
    const std::string_view full = " read before you choose — choices open in a moment ";
    return std::string(text::display_width(full) <= width ? full : " read before you choose ");
}

}  // namespace

void draw(tk::Frame& f, const App& app) {
    const Rect area = f.area();
    const auto input = input_layout(app, input_width(area));
    const auto rows = screen_rows(app, area, input);
    const auto tools_h = rows[2].height, status_h = rows[3].height;

    f.buffer().set_line(rows[0].x, rows[0].y,
                        Line{Span(" tovra-vesk ", Style{}.bold()), Span("· "), Span(app.agent_name, tk::fg(c::Cyan))},
                        rows[0].width);
    draw_conversation(f, app, rows[1]);
    if (tools_h > 0) draw_tools(f, app, rows[2]);
    if (status_h > 0) draw_status(f, app, rows[3]);
    draw_input(f, app, input, rows[4]);
    // While a question's choosing keys wait, the hint row says so.
    const bool paused = app.keys_paused();
    const bool cramped = app.mode == Mode::ToolConfirm && app.pending_confirm &&
                         !confirm_layout(*app.pending_confirm, area).readable;
    f.buffer().set_string(rows[5].x, rows[5].y,
                          paused    ? paused_hint(rows[5].width)
                          : cramped ? fit_hints(CRAMPED_HINTS, rows[5].width)
                                    : fit_hints(hints(app.mode), rows[5].width),
                          paused ? tk::fg(c::Yellow) : DIM_TEXT, rows[5].width);
    draw_popup(f, app);
    row_cache().end_frame();
}

}  // namespace vesk::cli::tui::ui
