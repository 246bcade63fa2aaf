// platform/term/keys.hpp — key events and the decoder that turns the bytes a
// terminal sends into them: legacy escape sequences, the CSI-u forms of the
// keyboard-enhancement protocol, and bracketed paste as one event. The decoder
// is pure; KeyReader adds the reading, the lone-Esc time-out and the dropping
// of an answer's rest.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
// for its end marker even then.
Decoded decode(std::string_view bytes, bool final);

// Reads events from a terminal input. Needs raw mode to see single keys.
class KeyReader {
public:
    static constexpr std::chrono::milliseconds ESC_TIMEOUT{50};
    // The longest pause between the keys of one answer typed out in full.
    static constexpr std::chrono::milliseconds ANSWER_GAP{1000};

    explicit KeyReader(int fd = 0) : fd_(fd) {}

    // The next event, waiting at most `timeout` (none: without end). None when
    // nothing came in time. Throws TermError: Closed at end of input, Io on a
    // failed read.
    std::optional<Event> next(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // The next key press or repeat (pastes are turned into Char keys one by
    // one; releases and other events are skipped).
    std::optional<KeyEvent> next_key(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Bytes someone else read from the same input (keys typed while a query
    // waited for its answer); they come after everything read so far.
    void feed(std::string_view bytes);

    // A question was answered by the first letter of a word: the rest of the
    // word as the user goes on typing it (`rest`, letters in any case) and
    // its Enter are dropped, each key within `gap` of the one before; the
    // first other key ends this and is kept (a Ctrl-C while nobody waits to
    // read becomes the interrupt signal, as the terminal would have sent
    // it). The keys are read as they come, on a thread of the reader's own
    // with the terminal raw (no echo), while the caller goes on; every other
    // read waits until it is over.
    void swallow_answer_rest(std::u32string rest, std::chrono::milliseconds gap = ANSWER_GAP);

private:
    std::optional<Event> read_event(std::optional<std::chrono::milliseconds> timeout);
    bool fill(int timeout_ms);  // false on time-out
    bool wait_idle(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    void swallow(std::stop_token stop, std::u32string rest, std::chrono::milliseconds gap);
    int fd_;
    std::string buffer_;
    std::vector<Event> ready_;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool swallowing_ = false;  // the swallower owns the fields above
    int waiting_ = 0;          // readers waiting for it to end
    std::jthread swallower_;
};

}  // namespace vesk::platform::term
