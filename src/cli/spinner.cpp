/*
 * Animates a status block in place on a terminal from a background thread, and wipes it when told
 * to stop. The thread and its callers share one state behind a mutex: callers change the message,
 * tools and texts, and each pass copies them, turns the copy into one string of text and escape
 * codes, and writes it. The line count of each frame goes into the next one, which needs it to
 * climb back to the block's top. Stopping sends one signal, after which the thread erases the
 * block, shows the cursor and reports its exit.
 */
#include "cli/spinner.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

#include <fmt/format.h>

#include "colors.hpp"
#include "platform/term/terminal.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::spinner {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
// Both frames must keep nine cells, the fixed count of the loop in draw_frame. The three middle
// cells are the same in both; the outer ones swap upper and lower halves on every tick.
constexpr std::array<std::string_view, 9> kFrameEven = {"▄", "▀", "▄", "█", "▀", "█", "▄", "▀", "▄"};
constexpr std::array<std::string_view, 9> kFrameOdd = {"▀", "▄", "▀", "█", "▀", "█", "▀", "▄", "▀"};
// Ordered by fill, from blank upwards, so that a wave height can be turned into an index.
constexpr std::array<std::string_view, 8> kSea = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇"};

// The columns left after a row's fixed parts. The sizes are unsigned, so a window narrower than
// the margin must give 0 rather than wrap round to a huge width: 80 with margin 30 gives 50, 20
// gives 0.
size_t clip_width(size_t w, size_t margin) { return w > margin ? w - margin : 0; }

std::pair<std::string_view, std::string_view> side(const ToolEntry& e) {
    return e.is_server ? std::pair<std::string_view, std::string_view>{"\x1b[35m", "server"}
                       : std::pair<std::string_view, std::string_view>{"\x1b[36m", "client"};
}

std::string detail_part(const ToolEntry& e, size_t w) {
    if (e.detail.empty()) return {};
    return fmt::format("  \x1b[2m{}\x1b[0m", clip_cols(e.detail, clip_width(w, 30)));
}

// Sums three sines of different speeds for column j of n. Their amplitudes 1, 0.5 and 0.2 keep v
// within ±1.7, which is mapped to 0..7: at j = 0, t = 0 v is 0, giving 3.5, rounded to 4. The
// callers index kSea with the result, so the clamp must stay; n must not be 0.
int height(size_t j, size_t n, uint64_t t) {
    double p = 0.15 * static_cast<double>(t);
    double x = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
    double v = std::sin(2 * x - 0.8 * p) + 0.5 * std::sin(3.5 * x + 1.2 * p) + 0.2 * std::sin(7 * x - 2.5 * p);
    double h = std::round((v + 1.7) / 3.4 * 7);
    return static_cast<int>(std::clamp(h, 0.0, 7.0));
}

// Erases a block of `lines` lines from its last line up, line by line (see
// draw_frame for why not to the end of the screen), leaving the cursor at the
// start of its first line.
std::string erase_block(size_t lines) {
    // The current line is cleared before the loop, which therefore starts at 1: three lines mean
    // one clear here and two steps up. The cursor must be on the block's last line, where
    // draw_frame leaves it.
    std::string out = "\r\x1b[2K";
    for (size_t i = 1; i < lines; ++i) out += "\x1b[A\x1b[2K";
    return out;
}

}  // namespace

// Runs the six colours up and back down without repeating either end, so a cycle of ten wraps from
// w[1] to w[0] with no jump in colour.
std::array<std::string_view, 10> wave_colors() {
    auto w = colors::wave_colors();
    return {w[0], w[1], w[2], w[3], w[4], w[5], w[4], w[3], w[2], w[1]};
}

// The limit counts terminal columns, not bytes. Text that begins with a line feed or an escape
// gives an empty result.
std::string clip_cols(std::string_view text, size_t max_cols) {
    // The first line, and nothing from an escape on: the rest of a sequence
    // would show as stray characters.
    auto first = text.substr(0, text.find_first_of("\n\r\x1b"));
    return std::string(text::prefix_width(text::strip_controls_one_line(first), max_cols));
}

std::string elapsed_text(std::chrono::nanoseconds d) {
    // Whole seconds, cut off, choose the form: 12.34 s gives "12.3s", 65 s gives "1m05s". Minutes
    // are not turned into hours, so an hour reads "60m00s".
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    if (secs < 60) return fmt::format("{:.1f}s", std::chrono::duration<double>(d).count());
    return fmt::format("{}m{:02}s", secs / 60, secs % 60);
}

// Builds the frame without writing it, and returns it with its line count, to be passed as
// prev_lines next time. t = 0 means that no block is on screen yet, so the cursor is not moved up.
// The only change to st is the advance of previous_shown.
std::pair<std::string, size_t> draw_frame(uint64_t t, size_t prev_lines, SpinnerState& st, size_t w,
                                          std::chrono::nanoseconds elapsed, std::optional<size_t> max_lines) {
    auto fig_colors = wave_colors();
    auto sea = colors::ocean_wave_colors();
    auto foam = colors::wave_foam();
    const auto& frame = t % 2 == 0 ? kFrameEven : kFrameOdd;
    std::string figure;
    for (size_t i = 0; i < 9; ++i) {
        figure += fig_colors[(t + i) % 10];
        figure += frame[i];
    }
    figure += kReset;
    auto c1 = fig_colors[t % 10];
    auto c2 = fig_colors[(t + 4) % 10];

    std::optional<std::string> recap;
    if (st.previous) {
        // Counts code points by skipping UTF-8 continuation bytes, so the reveal of three more per
        // frame stops at the end of the text and never cuts a character in half.
        size_t total = 0;
        for (unsigned char c : *st.previous)
            if ((c & 0xC0) != 0x80) ++total;
        st.previous_shown = std::min(st.previous_shown + 3, total);
        size_t i = 0, n = 0;
        while (i < st.previous->size() && n < st.previous_shown) {
            text::next_code_point(*st.previous, i);
            ++n;
        }
        recap = clip_cols(st.previous->substr(0, i), clip_width(w, 14));
    }

    // A block taller than the screen cannot be drawn over in place: the
    // cursor stops at the top row and every frame would scroll. The figure,
    // status and sea take 8 lines; the rest gives way, oldest tool rows first.
    constexpr size_t kFixed = 8;
    size_t extra = (recap ? 1 : 0) + (st.thinking ? 1 : 0);
    size_t shown_tools = st.tools.size();
    bool more_line = false;
    if (max_lines) {
        // Example: 12 rows leave room for 4. With recap, thinking and five tools, extra is 2 and
        // left is 2, so one tool row and the "+4 more" row are shown, 12 lines in all.
        size_t room = *max_lines > kFixed ? *max_lines - kFixed : 0;
        if (extra + shown_tools > room) {
            // When the optional rows alone would fill the room, the recap goes first, and thinking
            // stays only if there is at least one row for it.
            if (extra >= room) {
                recap.reset();
                extra = st.thinking && room > 0 ? 1 : 0;
            }
            size_t left = room - extra;
            if (shown_tools > left) {
                // The "+N more" row takes one of the remaining rows itself, hence left - 1; with
                // no row left, neither it nor a tool is drawn.
                more_line = left > 0;
                shown_tools = left > 0 ? left - 1 : 0;
            }
        }
    }
    // extra counts the recap too, so thinking has a row only if something remains after taking the
    // recap off.
    bool thinking_shown = st.thinking && extra > (recap ? 1 : 0);

    auto elapsed_s = elapsed_text(elapsed);
    std::string out;
    // Back to the block's first line, which is redrawn line by line (each
    // erased first): erasing to the end of the screen from there would, at
    // the top-left corner, clear the whole screen, which tmux keeps in the
    // scrollback, one copy of the block per frame.
    if (t > 0 && prev_lines > 1) out += fmt::format("\r\x1b[{}A", prev_lines - 1);
    size_t c = 0;
    if (recap) {
        out += fmt::format("\x1b[K  {}\x1b[3mprevious: {}\x1b[23m{}\n", "\x1b[2m", *recap, kReset);
        ++c;
    }
    if (thinking_shown) {
        // Trailing white space is dropped so that the ellipsis follows the last word directly.
        auto th = std::string(*st.thinking);
        while (!th.empty() && text::trim(std::string_view(th).substr(th.size() - 1)).empty()) th.pop_back();
        out += fmt::format("\x1b[K  \x1b[2;3m💭 {}…\x1b[0m\n", clip_cols(th, clip_width(w, 8)));
        ++c;
    }
    if (more_line) {
        out += fmt::format("\x1b[K  \x1b[2m+{} more\x1b[0m\n", st.tools.size() - shown_tools);
        ++c;
    }
    // Starts past the hidden entries, so the rows shown are the last ones in the list.
    for (size_t i = st.tools.size() - shown_tools; i < st.tools.size(); ++i) {
        const auto& e = st.tools[i];
        auto [sc, sw] = side(e);
        // A result without an outcome yet keeps the yellow ellipsis.
        std::string_view status_c = "\x1b[33m", status_w = "…";
        if (e.ok) {
            status_c = *e.ok ? "\x1b[32m" : "\x1b[31m";
            status_w = *e.ok ? "OK" : "FAILED";
        }
        out += fmt::format("\x1b[K  {}{}\x1b[0m \x1b[1mresult:\x1b[0m {}{}\x1b[0m{}  {}{}\x1b[0m\n", sc, sw, "\x1b[2m",
                           render::strip_controls_one_line(e.name), detail_part(e, w), status_c, status_w);
        ++c;
    }
    out += fmt::format("\x1b[K      {}●{}\n", c1, kReset);
    out += fmt::format("\x1b[K      {}█{}\n", c2, kReset);
    if (!st.title.empty())
        out += fmt::format("\x1b[K  {}  {}{}{}\n", figure, "\x1b[1m", clip_cols(st.title, clip_width(w, 14)), kReset);
    else
        out += fmt::format("\x1b[K  {}\n", figure);
    // A running call takes the place of the message and the elapsed time, so the status is one row
    // either way. The margin for the message covers the time's own length plus the indent and gap.
    if (!st.current) {
        out += fmt::format("\x1b[K  {}{}  {}{}\n", "\x1b[2m", clip_cols(st.message, clip_width(w, elapsed_s.size() + 6)),
                           elapsed_s, kReset);
    } else {
        auto [sc, sw] = side(*st.current);
        out += fmt::format("\x1b[K  {}{}\x1b[0m \x1b[33mcall:\x1b[0m {}{}\x1b[0m{}\n", sc, sw, "\x1b[33m",
                           render::strip_controls_one_line(st.current->name), detail_part(*st.current, w));
    }
    out += "\x1b[K\n";

    // The sea is at most 60 columns wide; a width of 0 leaves its rows empty, and height is then
    // not called.
    size_t n = std::min<size_t>(w, 60);
    std::vector<int> h(n);
    for (size_t j = 0; j < n; ++j) h[j] = height(j, n, t);
    std::string foam_row, crest, body;
    for (size_t j = 0; j < n; ++j) {
        // Foam appears only over the two highest levels, 6 and 7.
        if (h[j] <= 5) {
            foam_row += ' ';
        } else {
            foam_row += foam;
            foam_row += (t + j) % 3 == 0 ? "·" : (t + j) % 5 == 0 ? "˙" : "°";
        }
        crest += sea[(t + j / 2) % 12];
        // Two rows form one wave: the crest stays blank up to height 3, while the body below is
        // always filled. Height 4 gives kSea[1] here and kSea[5] in the body; height 7 gives
        // kSea[4] and kSea[6].
        crest += h[j] <= 2 ? kSea[0] : kSea[static_cast<size_t>(h[j] - 3)];
        body += sea[(t + j / 3 + 6) % 12];
        body += kSea[3 + static_cast<size_t>(h[j] / 2)];
    }
    out += fmt::format("\x1b[K{}{}\n", foam_row, kReset);
    out += fmt::format("\x1b[K{}{}\n", crest, kReset);
    // No line feed after the last row: the cursor stays on it, and both the next frame's climb and
    // erase_block count from there.
    out += fmt::format("\x1b[K{}{}", body, kReset);
    size_t lines = c + 8;
    // What is left of a taller block below this one goes; there is a row
    // below, so the line feed does not scroll.
    if (t > 0 && prev_lines > lines) out += "\n\x1b[J\x1b[A";
    return {std::move(out), lines};
}

// The size is asked for again at each call, so the animation follows a resized window. Without a
// usable row count the block's height is not limited.
Output standard_output() {
    namespace term = platform::term;
    Output o;
    o.write = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
    o.flush = [] { std::fflush(stdout); };
    o.columns = []() -> std::optional<size_t> {
        auto size = term::terminal_size();
        if (!size) return std::nullopt;
        return static_cast<size_t>(size->cols);
    };
    o.rows = []() -> std::optional<size_t> {
        auto size = term::terminal_size();
        if (!size || size->rows <= 0) return std::nullopt;
        return static_cast<size_t>(size->rows);
    };
    o.tty = term::stdout_is_tty();
    o.cursor_fd = term::STDOUT_FD;
    return o;
}

std::pair<StopSender, std::shared_ptr<Shared>> start_wave_spinner(std::string message, std::string title) {
    return start_wave_spinner(std::move(message), std::move(title), standard_output());
}

// The thread holds its own reference to the shared state, so the state outlives a caller that lets
// go of it. On a terminal out.write must be set; flush, columns, rows and on_exit may be empty.
std::pair<StopSender, std::shared_ptr<Shared>> start_wave_spinner(std::string message, std::string title, Output out) {
    auto shared = std::make_shared<Shared>();
    // No lock is needed here, as the thread does not exist yet.
    shared->state.message = std::move(message);
    shared->state.title = std::move(title);
    shared->state.started = std::chrono::steady_clock::now();
    auto [tx, rx] = platform::oneshot<std::monostate>();
    platform::spawn("spinner", [shared, rx = std::move(rx), out = std::move(out)]() mutable {
        auto flush = [&] {
            if (out.flush) out.flush();
        };
        if (!out.tty) {
            // Nothing to animate in a file or a pipe: wait for the stop only.
            rx.recv();
            if (out.on_exit) out.on_exit();
            return;
        }
        // The cursor goes through the terminal layer, which shows it again
        // however the process ends (exit, fatal signal).
        auto cursor = [&](bool visible) {
            if (out.cursor_fd < 0) {
                out.write(visible ? "\x1b[?25h" : "\x1b[?25l");
                flush();
                return;
            }
            // Pushes out buffered text first, so that it reaches the terminal before the cursor
            // change made through the descriptor.
            flush();
            try {
                if (visible)
                    platform::term::show_cursor(out.cursor_fd);
                else
                    platform::term::hide_cursor(out.cursor_fd);
            } catch (const platform::term::TermError&) {
            }
        };
        cursor(false);
        uint64_t t = 0;
        size_t lines = 0;
        while (true) {
            size_t w = 80;
            if (out.columns)
                if (auto cols = out.columns()) w = *cols;
            std::optional<size_t> h;
            if (out.rows) h = out.rows();
            SpinnerState copy;
            std::chrono::nanoseconds elapsed;
            {
                // Copied field by field, with the start time reduced to elapsed: a new field that
                // draw_frame reads must be added here as well, or it will stay at its default.
                std::lock_guard lock(shared->mutex);
                copy.message = shared->state.message;
                copy.title = shared->state.title;
                copy.tools = shared->state.tools;
                copy.current = shared->state.current;
                copy.thinking = shared->state.thinking;
                copy.previous = shared->state.previous;
                copy.previous_shown = shared->state.previous_shown;
                elapsed = std::chrono::steady_clock::now() - shared->state.started;
            }
            // Formatting happens on the copy, outside the lock; only the
            // reveal counter goes back.
            auto [frame, n] = draw_frame(t, lines, copy, w, elapsed, h);
            if (copy.previous) {
                std::lock_guard lock(shared->mutex);
                // The text may have been replaced while the frame was being built; the old count
                // would then reveal part of the new text at once, so it is dropped.
                if (shared->state.previous == copy.previous) shared->state.previous_shown = copy.previous_shown;
            }
            out.write(frame);
            flush();
            ++t;
            lines = n;
            // This wait is both the frame delay and the stop check, so a stop is acted on without
            // sitting out the 120 ms. Any result but a timeout ends the loop.
            auto r = rx.recv({}, std::chrono::milliseconds(120));
            if (r.status != platform::RecvStatus::Timeout) break;
        }
        // The order matters: on_exit comes last, so whoever waits for it finds the block erased
        // and the cursor restored.
        out.write(erase_block(lines));
        cursor(true);
        if (out.on_exit) out.on_exit();
    });
    return {std::move(tx), std::move(shared)};
}

// Adds a second signal to the plain spinner, sent back by the thread on its way out, so that stop
// can wait for the final erase.
WaveSpinner::WaveSpinner(std::string message, std::string title, Output out) {
    auto [done_tx, done_rx] = platform::oneshot<std::monostate>();
    exited_ = std::move(done_rx);
    // The closure below is not mutable, so a sender captured by value would be const in it;
    // through the shared pointer it can still send.
    auto done = std::make_shared<platform::OneshotSender<std::monostate>>(std::move(done_tx));
    // The caller's own handler is moved into the new one and runs first, so it has finished by the
    // time stop is released.
    out.on_exit = [done, then = std::move(out.on_exit)] {
        if (then) then();
        done->send({});
    };
    std::tie(stop_, shared_) = start_wave_spinner(std::move(message), std::move(title), std::move(out));
}

// Waits for the thread's last output, so that what the caller prints next is not mixed with a
// frame or erased. The wait ends after two seconds even without an answer; a second call returns
// at once.
void WaveSpinner::stop() {
    if (!running_) return;
    running_ = false;
    stop_.send({});
    exited_.recv({}, std::chrono::seconds(2));
}

// Returns a copy taken under the lock; later changes by the thread or a setter do not show in it.
SpinnerState WaveSpinner::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

// Shows from the next frame on, but only while no tool call is current, since that takes over the
// status row.
void WaveSpinner::set_message(std::string message) {
    update([&](SpinnerState& s) { s.message = std::move(message); });
}

}  // namespace vesk::cli::spinner
