// platform/term/keys.hpp — key events and the decoder that turns the bytes a
// terminal sends into them: legacy escape sequences, the CSI-u forms of the
// keyboard-enhancement protocol, and bracketed paste as one event. The decoder
// is pure; KeyReader adds the reading, the time of each key's arrival, the
// lone-Esc time-out, the keys typed ahead kept from a question, and the
// watch over the keys while a command runs.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::platform::term {

enum class KeyCode {
    Char,  // `ch` holds the character as typed (Shift gives the upper case)
    Enter,
    Tab,
    BackTab,
    Backspace,
    Delete,
    Insert,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    F,  // function key `fn`
    Esc,
};

namespace mods {
inline constexpr uint8_t NONE = 0;
inline constexpr uint8_t SHIFT = 1;
inline constexpr uint8_t ALT = 2;
inline constexpr uint8_t CONTROL = 4;
inline constexpr uint8_t SUPER = 8;
}  // namespace mods

enum class KeyKind { Press, Repeat, Release };

struct KeyEvent {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;
    int fn = 0;
    uint8_t modifiers = mods::NONE;
    KeyKind kind = KeyKind::Press;

    bool ctrl() const { return modifiers & mods::CONTROL; }
    bool alt() const { return modifiers & mods::ALT; }
    bool shift() const { return modifiers & mods::SHIFT; }
    // A character key with exactly these modifiers (Shift ignored).
    bool is_char(char32_t c, uint8_t with = mods::NONE) const {
        return code == KeyCode::Char && ch == c && (modifiers & ~mods::SHIFT) == with;
    }
    bool is(KeyCode c, uint8_t with = mods::NONE) const { return code == c && modifiers == with; }
    bool operator==(const KeyEvent&) const = default;
};

KeyEvent key(KeyCode code, uint8_t modifiers = mods::NONE);
KeyEvent char_key(char32_t ch, uint8_t modifiers = mods::NONE);
std::string to_utf8(char32_t c);
// "Ctrl+C", "Alt+Left", "F5", "a" — for messages and test failures.
std::string describe(const KeyEvent& k);

struct Event {
    enum class Type {
        Key,
        Paste,            // `text` holds the pasted bytes
        KeyboardFlags,    // answer to the enhancement query, `flags`
        DeviceAttributes, // answer to "\e[c"
        Unknown,          // a well-formed sequence we do not use (mouse, focus, ...)
    };
    Type type = Type::Key;
    KeyEvent key;
    std::string text;
    int flags = 0;
    bool operator==(const Event&) const = default;
};

struct Decoded {
    std::vector<Event> events;
    size_t consumed = 0;  // bytes used; the rest is an incomplete sequence
};

// Decodes as many events as `bytes` holds completely. An incomplete sequence
// at the end is left unconsumed, unless `final` says no more bytes are coming
// soon (the Esc time-out passed): then a lone ESC is Esc, ESC followed by one
// byte is Alt with that key, and a cut-off sequence is dropped. A paste waits
// for its end marker even then, unless `paste_over` says it paused too long:
// then what came of it is the paste. A paste's text and the character keys
// hold only what a field takes (edit::input_text): no control but the line
// break and the tab.
Decoded decode(std::string_view bytes, bool final, bool paste_over = false);

// Reads events from a terminal input. Needs raw mode to see single keys.
//
// One thread reads at a time; the watch over a running command (KeyWatch)
// reads in between, and gives way to any other read at once. What is typed
// ahead is never lost: keys read and not taken wait, in order, for the next
// reader; a question sets them aside while it is on screen (QuestionKeys).
class KeyReader {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds ESC_TIMEOUT{50};
    // A paste that pauses this long without its end marker has ended: a lone
    // start marker, typed or pasted, must not swallow every key after it.
    static constexpr std::chrono::milliseconds PASTE_PAUSE{500};

    explicit KeyReader(int fd = 0) : fd_(fd) {}
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    // The next event, waiting at most `timeout` (none: without end). None when
    // nothing came in time. Throws TermError: Closed at end of input, Io on a
    // failed read.
    std::optional<Event> next(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // The next key press or repeat (pastes are turned into Char keys one by
    // one; releases and other events are skipped).
    std::optional<KeyEvent> next_key(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // When the event last returned by next or next_key arrived: when its
    // bytes were read from the terminal.
    Clock::time_point last_arrival() const { return last_at_; }
    // Bytes someone else read from the same input (keys typed while a query
    // waited for its answer); they come after everything read so far.
    void feed(std::string_view bytes);

    // Drops everything typed until now but Esc and Ctrl-C: events and bytes
    // read and not taken yet, and what the terminal holds unread (the view
    // calls it when it takes the keyboard back from the line mode).
    void discard_pending();

    // Reads what the terminal sends within `timeout` for a request's cancel
    // listener, and takes out the key presses read now for which `cancels`
    // holds (told whether other keys were typed ahead of it); every other
    // event stays, in order, for the next reader. True when one cancelled.
    bool take_cancel(std::chrono::milliseconds timeout,
                     const std::function<bool(const KeyEvent&, bool typed_ahead)>& cancels);
    // Reads what the terminal holds unread (raw for a moment, so that a line
    // typed where it was not raw comes too) and takes out Esc and Ctrl-C:
    // true when there was one. The rest waits for the next reader.
    bool take_unread_cancel();

    // While one lives, a question is on screen. What was typed before it
    // (read and not taken, or still unread) is set aside, Esc and Ctrl-C
    // apart: those only ever leave the question, so it gets them. The
    // question reads only what comes after; once it is gone, what was set
    // aside comes first for the next reader (a prompt's type-ahead). An
    // Enter set aside comes as a line break: it may have been typed for the
    // question, so it sends nothing by itself.
    class QuestionKeys {
    public:
        explicit QuestionKeys(KeyReader& reader);
        ~QuestionKeys();
        QuestionKeys(const QuestionKeys&) = delete;
        QuestionKeys& operator=(const QuestionKeys&) = delete;
        // Sets aside the event last read, which the question does not take.
        void keep_last(const Event& event);
        // Whether a line is being typed ahead: keys were set aside and the
        // last of them is no Enter.
        bool line_typed_ahead() const;

    private:
        KeyReader& reader_;
    };

private:
    friend class KeyWatch;
    struct Stamped {
        Event event;
        Clock::time_point at;
    };
    // Who reads the terminal and owns the buffers below.
    enum class Owner { None, Reader, Watcher };
    enum class Fill { Data, Timeout, Woken };

    bool acquire(std::optional<std::chrono::milliseconds> timeout);
    void release();
    struct Releaser {
        KeyReader* reader;
        ~Releaser() { reader->release(); }
    };
    std::optional<Stamped> read_event(std::optional<std::chrono::milliseconds> timeout);
    Fill fill(int timeout_ms, bool wakeable = false);
    void decode_buffer(bool final);
    // Reads what the terminal holds right now into ready_ (raw for a moment,
    // so that a line typed where the terminal was not raw comes too).
    void read_unread();
    void start_watch(std::function<void()> on_cancel);
    void stop_watch();
    void watch(std::stop_token stop);
    // Reads what comes within `span` into ready_; the watch's read ends
    // early when a reader wakes it.
    void read_slice(std::chrono::milliseconds span, bool wakeable);

    int fd_;
    std::string buffer_;
    Clock::time_point buffer_at_{};  // when bytes were last added to buffer_
    // How far an unfinished paste at the head of buffer_ has been searched
    // for its end, so a long paste is searched once, not once a read.
    size_t paste_searched_ = 0;
    std::deque<Stamped> ready_;
    std::deque<Stamped> aside_;  // set aside while a question is on screen
    int questions_ = 0;
    Clock::time_point last_at_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    Owner owner_ = Owner::None;
    int wanting_ = 0;  // readers waiting to read, or reading
    int watches_ = 0;
    std::function<void()> on_cancel_;
    int wake_[2] = {-1, -1};  // cuts the watch's read short for a reader
    std::jthread watcher_;
};

// While it lives, a command runs and its keys are watched: whenever nobody
// else reads keys or holds the terminal raw, the terminal is raw (nothing
// typed is echoed over the command's output) and its keys are read as they
// come. Esc and Ctrl-C call `on_cancel` (also one read earlier and not
// taken), Ctrl-Z stops the process as the terminal would; every other key
// waits for the next reader (a prompt after the command; a question sets it
// aside for that prompt). Off a terminal it does nothing.
class KeyWatch {
public:
    KeyWatch(KeyReader& reader, std::function<void()> on_cancel);
    ~KeyWatch();
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

private:
    KeyReader& reader_;
    bool raw_ = false;
};

}  // namespace vesk::platform::term
