// cli/spinner.hpp — the wave spinner: an animated block (glyph figure, title,
// status with elapsed time, tool rows, thinking, a recap, three rows of sea)
// redrawn in place every 120 ms from a state the caller keeps updating, and
// erased completely when stopped.
//
//     auto [stop, shared] = spinner::start_wave_spinner("Thinking...", "agent");
//     { std::lock_guard l(shared->mutex); shared->state.message = "Working..."; }
//     stop.send({});   // or just drop `stop`
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/sync.hpp"

namespace vesk::cli::spinner {

struct ToolEntry {
    std::string name;
    std::string detail;
    bool is_server = false;
    std::optional<bool> ok;  // none while running
};

struct SpinnerState {
    std::string message;
    std::string title;
    std::vector<ToolEntry> tools;
    std::optional<ToolEntry> current;
    std::optional<std::string> thinking;
    std::optional<std::string> previous;
    size_t previous_shown = 0;  // reset to 0 whenever `previous` is set
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The state shared by the caller and the spinner task, behind its lock.
struct Shared {
    std::mutex mutex;
    SpinnerState state;
};

using StopSender = platform::OneshotSender<std::monostate>;

// Where a spinner draws; the default is standard output at the terminal's width.
struct Output {
    std::function<void(std::string_view)> write;
    std::function<void()> flush;
    std::function<std::optional<size_t>()> columns;  // none: 80
    std::function<void()> on_exit;                  // after the block is erased
};
Output standard_output();

std::pair<StopSender, std::shared_ptr<Shared>> start_wave_spinner(std::string message, std::string title);
std::pair<StopSender, std::shared_ptr<Shared>> start_wave_spinner(std::string message, std::string title, Output out);

// Runs `fn(shared state)` under the wave spinner and returns (or rethrows)
// once the spinner has erased itself, so that nothing printed afterwards
// lands inside its block.
template <class F>
auto with_wave_spinner(std::string message, F&& fn) {
    auto [done_tx, done_rx] = platform::oneshot<std::monostate>();
    auto out = standard_output();
    auto done = std::make_shared<platform::OneshotSender<std::monostate>>(std::move(done_tx));
    out.on_exit = [done] { done->send({}); };
    auto [stop, shared] = start_wave_spinner(std::move(message), "", std::move(out));
    auto finish = [&] {
        stop.send({});
        done_rx.recv({}, std::chrono::seconds(2));
    };
    try {
        auto result = fn(*shared);
        finish();
        return result;
    } catch (...) {
        finish();
        throw;
    }
}

// The figure's 10 colours: the 6-stop gradient walked forward and back.
std::array<std::string_view, 10> wave_colors();

// The leading characters of `text` that fit in `max_cols` columns; stops at a
// line end or escape, turns a tab into a blank, drops other controls.
std::string clip_cols(std::string_view text, size_t max_cols);

// "4.2s" under a minute, else "2m05s".
std::string elapsed_text(std::chrono::nanoseconds d);

// One frame: what to write for tick `t` after a frame of `prev_lines` lines,
// and the number of lines it occupies. Advances `previous_shown`.
std::pair<std::string, size_t> draw_frame(uint64_t t, size_t prev_lines, SpinnerState& state, size_t width,
                                          std::chrono::nanoseconds elapsed);

}  // namespace vesk::cli::spinner
