// cli/tui/event.hpp — keys and the event loop of the full-screen view.
// `handle_key` turns one key into changes of the App and one action; the key
// table of each mode is its own function, so a new pop-up adds one table. The
// loop (`run_loop`) carries actions out: it starts the background tasks and
// runs the few commands it owns.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "cli/tui/app.hpp"
#include "platform/term/keys.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::tui::event {

// What a key asks the loop to do.
enum class Action : uint8_t {
    Quit,
    CancelTurn,
    SelectionChosen,
    PermissionChange,
    ConfirmYes,
    DeploySubmit,
    AgentSubmit,
    FormSubmit,
    CollectionChange,
    ConfigChange,
    Newline,
    Submit,
    None,
};

Action handle_key(App& app, const platform::term::KeyEvent& key);

// Answers the open tool confirmation (an allow-always of a destructive tool
// becomes allow-once; a blank note is none) and returns to the turn.
void resolve_confirm(App& app, ToolDecision decision);

// The keys of the loop, fed by a reader thread (or a test) and taken by the
// loop. A key, or the end of the stream, wakes a loop that waits for events.
class KeySource {
public:
    void push(platform::term::KeyEvent key);
    void end();  // the stream ended or failed: the loop leaves

    // For the loop: the next queued key, or none.
    std::optional<platform::term::KeyEvent> try_pop();
    bool ready() const;  // a key is queued or the stream has ended
    bool ended() const;
    // While armed, a push or the end requests a stop on `wake`.
    void arm(std::stop_source wake);
    void disarm();

private:
    mutable std::mutex mutex_;
    std::deque<platform::term::KeyEvent> keys_;
    bool ended_ = false;
    std::optional<std::stop_source> wake_;
};

struct LoopInput {
    UiReceiver events;
    UiSender sender;  // the loop's own sender: the channel stays open while it runs
    KeySource keys;
    std::chrono::milliseconds tick{60};
    // Runs a command the view does not run itself, with the view stepped
    // aside (the loop waits for it); none: such commands go to the executor.
    std::function<void(const std::string& line)> outside;
    // Keeps an entry of the input history as it is entered; none: kept in memory only.
    std::function<void(const std::string& entry)> remember;
};

// Runs until the quit flag is seen after a redraw, `draw` throws (the error
// is passed on), or the key stream ends. `draw` paints one frame.
void run_loop(App& app, const std::shared_ptr<CliAgent>& agent, LoopInput& input,
              const std::function<void(const App&)>& draw);

}  // namespace vesk::cli::tui::event
