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
#include <string>
#include <string_view>

#include "cli/tui/app.hpp"
#include "platform/term/answer_gate.hpp"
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
    Suspend,  // Ctrl-Z: the view steps aside and the process stops
    None,
};

Action handle_key(App& app, const platform::term::KeyEvent& key);

// What a key does to the question on screen, as the key tables read it:
// Esc and Ctrl-C leave it; keys that move, scroll or type into a field or
// filter are taken at once; keys that choose or commit (Enter, Space, a
// letter that answers, Right on a permission row) wait for the moment after
// it was drawn.
platform::term::KeyRole key_role(const App& app, const platform::term::KeyEvent& key);

// A paste is text, never keys: it goes into the input line (line feeds
// included) or the text field that has the keyboard, as one line there;
// lists, editors and questions drop it.
Action handle_paste(App& app, std::string_view text);

// Answers the open tool confirmation (an allow-always of a destructive tool
// becomes allow-once; a blank note is none) and returns to the turn.
void resolve_confirm(App& app, ToolDecision decision);

// What the terminal sent, stamped when it was read from the terminal.
struct Input {
    enum class Kind : uint8_t {
        Key,
        Paste,
        Stop,      // a stop signal: the view steps aside and the process stops
        Continue,  // the process was continued: terminal modes and screen again
    };
    Kind kind = Kind::Key;
    platform::term::KeyEvent key;
    std::string text;  // Paste
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

// Whether the App takes an input: the question on screen, brought in step
// with the App first, takes what its gate lets through (by `key_role`; a
// paste types text); without a question every input is taken.
bool admits(App& app, const Input& in);
// A key a question did not take: a character goes back into the input
// line where it was being typed (at the cursor), when the line holds a
// draft, so that typing through a question loses nothing; anything else
// is dropped.
void keep_typing(App& app, const Input& in);

// The keys of the loop, fed by a reader thread (or a test) and taken by the
// loop. An input, or the end of the stream, wakes a loop that waits for events.
class KeySource {
public:
    void push(platform::term::KeyEvent key) { push(Input{Input::Kind::Key, key, {}}); }
    void push(Input input);
    void end();  // the stream ended or failed: the loop leaves

    // For the loop: the next queued input, or none.
    std::optional<Input> try_pop();
    bool ready() const;  // a key is queued or the stream has ended
    bool ended() const;
    // While armed, a push or the end requests a stop on `wake`.
    void arm(std::stop_source wake);
    void disarm();

private:
    mutable std::mutex mutex_;
    std::deque<Input> keys_;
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
    // Gives the terminal back and stops the process; returns once continued,
    // with the terminal taken over again. None: a stop does nothing.
    std::function<void()> suspend;
    // Takes the terminal over again and redraws everything (continued after
    // a stop the view did not see coming).
    std::function<void()> resume;
    // Whether `outside` has a command for the line. A line the view cannot
    // run, or whose words it does not read, steps aside only then; any
    // other stays in the view. None: every command the view lacks steps
    // aside.
    std::function<bool(const std::string& line)> outside_knows;
};

// Runs until the quit flag is seen after a redraw, `draw` throws (the error
// is passed on), or the key stream ends. `draw` paints one frame; it may
// settle the pop-ups' scroll positions to the screen (`ui::settle`).
void run_loop(App& app, const std::shared_ptr<CliAgent>& agent, LoopInput& input,
              const std::function<void(App&)>& draw);

}  // namespace vesk::cli::tui::event
