// cli/spinner.hpp — the wave spinner: an animated block (glyph figure, title,
// status with elapsed time, tool rows, thinking, a recap, three rows of sea)
// redrawn in place every 120 ms from a state the caller keeps updating, and
// erased completely when stopped. It never grows taller than the terminal,
// hides the cursor through the terminal layer (so a fatal signal or exit
// shows it again), and draws nothing when standard output is no terminal.
//
//     spinner::WaveSpinner spin("Thinking...", "agent");
//     spin.set_message("Working...");
//     spin.stop();   // or leave the scope: returns once the block is erased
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

#include "cli/cancel.hpp"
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

// Where a spinner draws; the default is standard output at the terminal's size.
struct Output {
    std::function<void(std::string_view)> write;
    std::function<void()> flush;
    std::function<std::optional<size_t>()> columns;  // none: 80
    std::function<std::optional<size_t>()> rows;     // none: no limit
    std::function<void()> on_exit;                  // after the block is erased
    bool tty = true;        // false: nothing is drawn at all
    int cursor_fd = -1;     // hide the cursor there through the terminal layer; -1: as escapes through `write`
};
Output standard_output();

std::pair<StopSender, std::shared_ptr<Shared>> start_wave_spinner(std::string message, std::string title);
std::pair<StopSender, std::shared_ptr<Shared>> start_wave_spinner(std::string message, std::string title, Output out);

// A spinner for a scope. `stop` (also run on destruction) returns once the
// block is erased, so nothing printed afterwards lands inside it; what the
// state held stays readable.
class WaveSpinner {
public:
    WaveSpinner(std::string message, std::string title, Output out = standard_output());
    ~WaveSpinner() { stop(); }
    WaveSpinner(const WaveSpinner&) = delete;
    WaveSpinner& operator=(const WaveSpinner&) = delete;

    bool running() const { return running_; }
    void stop();
    std::shared_ptr<Shared> shared() const { return shared_; }
    SpinnerState state() const;
    // Changes the state under its lock; nothing once stopped.
    template <class F>
    void update(F&& fn) {
        if (!running_) return;
        std::lock_guard lock(shared_->mutex);
        fn(shared_->state);
    }
    void set_message(std::string message);

private:
    StopSender stop_;
    std::shared_ptr<Shared> shared_;
    platform::OneshotReceiver<std::monostate> exited_;
    bool running_ = true;
};

// Runs `fn(shared state, stop token)` on its own thread under the wave
// spinner and a cancel listener, and returns (or rethrows) its result once
// the spinner has erased itself, so nothing printed afterwards lands inside
// its block. Esc, q or Ctrl-C give none at once, and `fn` is abandoned with
// its token stopped, so it must own what it touches.
template <class F>
auto with_cancellable_wave_spinner(std::string message, F fn) {
    WaveSpinner spin(std::move(message), "");
    auto [cancelled, listener] = cancel::watch_cancel();
    auto result = cancel::race(cancelled, [shared = spin.shared(), token = cancelled.token(), fn = std::move(fn)] {
        return fn(*shared, token);
    });
    listener.stop();
    spin.stop();
    return result;
}

// The figure's 10 colours: the 6-stop gradient walked forward and back.
std::array<std::string_view, 10> wave_colors();

// The leading characters of `text` that fit in `max_cols` columns; stops at a
// line end or escape, turns a tab into a blank, drops other controls.
std::string clip_cols(std::string_view text, size_t max_cols);

// "4.2s" under a minute, else "2m05s".
std::string elapsed_text(std::chrono::nanoseconds d);

// One frame: what to write for tick `t` after a frame of `prev_lines` lines,
// and the number of lines it occupies. Advances `previous_shown`. With
// `max_lines`, the block keeps within that many lines: the newest tool rows
// stay, the older ones are counted on one "+N more" line, and the recap and
// thinking lines go first when even that does not fit.
std::pair<std::string, size_t> draw_frame(uint64_t t, size_t prev_lines, SpinnerState& state, size_t width,
                                          std::chrono::nanoseconds elapsed,
                                          std::optional<size_t> max_lines = std::nullopt);

}  // namespace vesk::cli::spinner
