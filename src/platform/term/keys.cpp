/*
 * Turns the bytes a terminal sends into key, paste and report events, and shares that one stream
 * between foreground readers and a background watch for cancel keys. fill() appends bytes to
 * buffer_, decode_buffer() runs them through decode(), and the events wait in ready_ with the
 * arrival time of the latest bytes. An unfinished sequence stays in buffer_ until more bytes come
 * or a pause settles it. The queues and the buffer belong to whoever owner_ names, so code that
 * touches them first goes through acquire(), or is the watch in its turn. While a question is
 * open, earlier typing is parked in aside_ and returned afterwards.
 */
#include "platform/term/keys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "platform/term/answer_gate.hpp"
#include "platform/term/terminal.hpp"
#include "platform/term/text_edit.hpp"
#include "text.hpp"

namespace vesk::platform::term {

KeyEvent key(KeyCode code, uint8_t modifiers) {
    KeyEvent k;
    k.code = code;
    k.modifiers = modifiers;
    return k;
}

KeyEvent char_key(char32_t ch, uint8_t modifiers) {
    KeyEvent k;
    k.code = KeyCode::Char;
    k.ch = ch;
    k.modifiers = modifiers;
    return k;
}

// The caller passes a valid code point; nothing here checks for surrogates or values above
// U+10FFFF. U+20AC takes the three-byte branch and gives E2 82 AC.
std::string to_utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string describe(const KeyEvent& k) {
    std::string out;
    if (k.ctrl()) out += "Ctrl+";
    if (k.alt()) out += "Alt+";
    if (k.modifiers & mods::SUPER) out += "Super+";
    // A character shows its Shift by itself, as in "A", so the prefix is kept for other keys.
    if (k.shift() && k.code != KeyCode::Char) out += "Shift+";
    // Indexed by the numeric value of KeyCode, so the order must follow the enum. Char and F
    // return before the table is read.
    static constexpr const char* names[] = {"", "Enter", "Tab", "BackTab", "Backspace", "Delete", "Insert",
                                            "Left", "Right", "Up", "Down", "Home", "End", "PageUp",
                                            "PageDown", "", "Esc"};
    if (k.code == KeyCode::Char) {
        char32_t c = k.ch;
        if (c == ' ') return out + "Space";
        std::string utf8 = to_utf8(c);
        return out + utf8;
    }
    if (k.code == KeyCode::F) return out + fmt::format("F{}", k.fn);
    return out + names[static_cast<int>(k.code)];
}

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view PASTE_START = "\x1b[200~";
constexpr std::string_view PASTE_END = "\x1b[201~";

Event key_event(KeyEvent k) {
    Event e;
    e.type = Event::Type::Key;
    e.key = k;
    return e;
}

Event other_event(Event::Type t) {
    Event e;
    e.type = t;
    return e;
}

KeyEvent fn_key(int n, uint8_t m) {
    KeyEvent k = key(KeyCode::F, m);
    k.fn = n;
    return k;
}

// A single control byte (below 0x20, or DEL) as a key.
KeyEvent control_key(unsigned char b) {
    // These cases come before the Ctrl-letter rule because they share its byte values: Ctrl-I
    // arrives as Tab, Ctrl-J and Ctrl-M as Enter, Ctrl-H as Backspace.
    switch (b) {
        case '\r':
        case '\n': return key(KeyCode::Enter);
        case '\t': return key(KeyCode::Tab);
        case 0x7f:
        case 0x08: return key(KeyCode::Backspace);
        case 0x00: return char_key(' ', mods::CONTROL);
        default: break;
    }
    if (b >= 1 && b <= 26) return char_key(U'a' + (b - 1), mods::CONTROL);
    return char_key(U'4' + (b - 0x1c), mods::CONTROL);  // 0x1c..0x1f
}

KeyEvent printable_key(char32_t c) {
    // A plain upper case byte gets Shift, so that it looks the same as the key csi_u_key() builds
    // from a shifted letter.
    if (c >= 'A' && c <= 'Z') return char_key(c, mods::SHIFT);
    return char_key(c);
}

// A character key, unless it is one no field takes (a C1 control, a
// bidirectional override): that types nothing and means nothing.
Event typed_event(const KeyEvent& k) {
    if (k.code == KeyCode::Char && !edit::input_char(k.ch)) return other_event(Event::Type::Unknown);
    return key_event(k);
}

// Length of the UTF-8 sequence that starts with `b` (1 for invalid lead bytes).
size_t utf8_length(unsigned char b) {
    // Continuation bytes and the overlong leads C0 and C1 count as one byte, so decode() does not
    // wait for followers that belong to no character.
    if (b < 0xC2) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    // A lead of F5 or above would encode something past U+10FFFF and falls through to length 1.
    if (b < 0xF5) return 4;
    return 1;
}

struct Param {
    int value = 0;
    bool given = false;
    std::vector<int> sub;  // values after ':'
};

// Splits "1;5:3" into the value 1 and the value 5 with sub {3}. An empty or overflowing number is
// kept as 0 with given unset, so later parameters keep their positions: ";5" still has 5 as its
// second.
std::vector<Param> split_params(std::string_view p) {
    std::vector<Param> out;
    if (p.empty()) return out;
    size_t i = 0;
    // The bound is inclusive so that a trailing ';' yields a last, empty parameter. The inner loop
    // does the same for ':'.
    while (i <= p.size()) {
        size_t j = p.find(';', i);
        if (j == std::string_view::npos) j = p.size();
        auto part = p.substr(i, j - i);
        Param param;
        size_t k = 0;
        bool first = true;
        while (k <= part.size()) {
            size_t l = part.find(':', k);
            if (l == std::string_view::npos) l = part.size();
            int v = 0;
            bool ok = l > k && std::from_chars(part.data() + k, part.data() + l, v).ec == std::errc();
            if (first) {
                param.value = v;
                param.given = ok;
                first = false;
            } else {
                param.sub.push_back(ok ? v : 0);
            }
            k = l + 1;
        }
        out.push_back(std::move(param));
        i = j + 1;
    }
    return out;
}

// The modifier parameter "1 + bits[:kind]" of xterm and of the enhancement
// protocol. Lock keys (Caps, Num) are dropped so that they never change what
// a key means.
void apply_modifiers(const std::vector<Param>& ps, KeyEvent& k) {
    if (ps.size() < 2 || !ps[1].given) return;
    int m = ps[1].value - 1;
    // A value of 5 gives bits 4, Control in xterm's coding. With Caps Lock on it is 69, and 68 &
    // 0x0f is 4 again. A value of 0 or 1 leaves the modifiers as they were.
    if (m > 0) k.modifiers = static_cast<uint8_t>(m & 0x0f);
    if (!ps[1].sub.empty()) {
        int kind = ps[1].sub[0];
        k.kind = kind == 2 ? KeyKind::Repeat : kind == 3 ? KeyKind::Release : KeyKind::Press;
    }
}

// Reads the number before 'u' as a key. nullopt means a key with nothing to do here, which
// csi_event() reports as Unknown.
std::optional<KeyEvent> csi_u_key(const std::vector<Param>& ps) {
    if (ps.empty() || !ps[0].given) return std::nullopt;
    int code = ps[0].value;
    KeyEvent k;
    switch (code) {
        case 9: k = key(KeyCode::Tab); break;
        case 13: k = key(KeyCode::Enter); break;
        case 27: k = key(KeyCode::Esc); break;
        case 8:
        case 127: k = key(KeyCode::Backspace); break;
        case 57414: k = key(KeyCode::Enter); break;  // keypad Enter
        case 57417: k = key(KeyCode::Left); break;
        case 57418: k = key(KeyCode::Right); break;
        case 57419: k = key(KeyCode::Up); break;
        case 57420: k = key(KeyCode::Down); break;
        case 57421: k = key(KeyCode::PageUp); break;
        case 57422: k = key(KeyCode::PageDown); break;
        case 57423: k = key(KeyCode::Home); break;
        case 57424: k = key(KeyCode::End); break;
        case 57425: k = key(KeyCode::Insert); break;
        case 57426: k = key(KeyCode::Delete); break;
        default:
            if (code >= 57376 && code <= 57398) {
                // 57376 becomes F13 and 57398 becomes F35; in the next branch 57399 to 57408 are
                // the keypad digits 0 to 9.
                k = fn_key(13 + (code - 57376), 0);
            } else if (code >= 57399 && code <= 57408) {
                k = char_key(U'0' + (code - 57399));
            } else if (code >= 57409 && code <= 57416) {
                // The zero holds the place of 57414, the keypad Enter, which a case above has
                // already taken.
                static constexpr char32_t kp[] = {U'.', U'/', U'*', U'-', U'+', 0, U'=', U','};
                if (!kp[code - 57409]) return std::nullopt;
                k = char_key(kp[code - 57409]);
            } else if (code >= 57344 && code <= 63743) {
                return std::nullopt;  // modifier keys, media keys: nothing to type
            } else if (code >= 0x20 && code <= 0x10FFFF) {
                k = char_key(static_cast<char32_t>(code));
            } else {
                return std::nullopt;
            }
    }
    // Modifiers go on after the key is chosen, because each assignment to k above replaces the
    // whole event.
    apply_modifiers(ps, k);
    // Gives Shift-Tab the same code as the older "ESC [ Z" form.
    if (k.code == KeyCode::Tab && k.shift()) k.code = KeyCode::BackTab;
    // "97:65;2u" and "97;2u" both give 'A'. For "49;2u" the 1 stays as it is, since what Shift
    // makes of it depends on the keyboard layout. A shifted value of 0 means none was reported.
    if (k.code == KeyCode::Char && k.shift()) {
        // The shifted key when the terminal reports it, else the upper case.
        if (!ps[0].sub.empty() && ps[0].sub[0] > 0) k.ch = static_cast<char32_t>(ps[0].sub[0]);
        else if (k.ch >= 'a' && k.ch <= 'z') k.ch = k.ch - U'a' + U'A';
    }
    return k;
}

// A complete CSI sequence; `params` holds the bytes between "ESC [" and the
// final byte.
Event csi_event(std::string_view params, char final) {
    // A leading '?' marks an answer from the terminal to a query, not a key. For the flags answer,
    // a missing number counts as 0.
    if (!params.empty() && params[0] == '?') {
        auto ps = split_params(params.substr(1));
        if (final == 'u') {
            Event e = other_event(Event::Type::KeyboardFlags);
            e.flags = ps.empty() ? 0 : ps[0].value;
            return e;
        }
        if (final == 'c') return other_event(Event::Type::DeviceAttributes);
        return other_event(Event::Type::Unknown);
    }
    if (!params.empty() && (params[0] < '0' || params[0] > '9') && params[0] != ';')
        return other_event(Event::Type::Unknown);  // "<" mouse, ">" and "=" answers
    auto ps = split_params(params);
    KeyEvent k;
    switch (final) {
        case 'A': k = key(KeyCode::Up); break;
        case 'B': k = key(KeyCode::Down); break;
        case 'C': k = key(KeyCode::Right); break;
        case 'D': k = key(KeyCode::Left); break;
        case 'H': k = key(KeyCode::Home); break;
        case 'F': k = key(KeyCode::End); break;
        case 'Z': k = key(KeyCode::BackTab, mods::SHIFT); break;
        case 'P': k = fn_key(1, 0); break;
        case 'Q': k = fn_key(2, 0); break;
        case 'R': k = fn_key(3, 0); break;
        case 'S': k = fn_key(4, 0); break;
        case 'u': {
            auto u = csi_u_key(ps);
            return u ? typed_event(*u) : other_event(Event::Type::Unknown);
        }
        case '~': {
            int n = ps.empty() ? 0 : ps[0].value;
            switch (n) {
                case 1:
                case 7: k = key(KeyCode::Home); break;
                case 2: k = key(KeyCode::Insert); break;
                case 3: k = key(KeyCode::Delete); break;
                case 4:
                case 8: k = key(KeyCode::End); break;
                case 5: k = key(KeyCode::PageUp); break;
                case 6: k = key(KeyCode::PageDown); break;
                default: {
                    // The numbering has gaps, such as 16 and 22, so it is looked up rather than
                    // computed. Numbers not listed become Unknown; an end-of-paste marker (201)
                    // with no paste open is one of them.
                    static constexpr int fkeys[][2] = {{11, 1},  {12, 2},  {13, 3},  {14, 4},  {15, 5},
                                                       {17, 6},  {18, 7},  {19, 8},  {20, 9},  {21, 10},
                                                       {23, 11}, {24, 12}, {25, 13}, {26, 14}, {28, 15},
                                                       {29, 16}, {31, 17}, {32, 18}, {33, 19}, {34, 20}};
                    bool found = false;
                    for (auto [code, f] : fkeys)
                        if (code == n) {
                            k = fn_key(f, 0);
                            found = true;
                        }
                    if (!found) return other_event(Event::Type::Unknown);
                }
            }
            break;
        }
        default: return other_event(Event::Type::Unknown);  // focus and the rest
    }
    // apply_modifiers() overwrites the modifiers, so those the key brought with it are put back
    // after it. "ESC [ 1;5 Z" thus ends with both Control and Shift.
    uint8_t base = k.modifiers;
    apply_modifiers(ps, k);
    k.modifiers |= base;
    return key_event(k);
}

// The key for the byte after "ESC O", the form terminals use in application mode. 'M' is the
// keypad Enter.
std::optional<KeyEvent> ss3_key(char c) {
    switch (c) {
        case 'A': return key(KeyCode::Up);
        case 'B': return key(KeyCode::Down);
        case 'C': return key(KeyCode::Right);
        case 'D': return key(KeyCode::Left);
        case 'H': return key(KeyCode::Home);
        case 'F': return key(KeyCode::End);
        case 'M': return key(KeyCode::Enter);
        case 'P': return fn_key(1, 0);
        case 'Q': return fn_key(2, 0);
        case 'R': return fn_key(3, 0);
        case 'S': return fn_key(4, 0);
        default: return std::nullopt;
    }
}

}  // namespace

// Decodes from the front and reports how many bytes were used up. Each break leaves i at the start
// of an unfinished sequence, so the caller keeps those bytes and tries again with more. With
// `final` set no more bytes are expected for now, and everything is consumed except an unclosed
// paste, which also needs `paste_over`.
Decoded decode(std::string_view s, bool final, bool paste_over) {
    Decoded out;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b == ESC) {
            // An ESC at the end may be the Esc key or the first byte of a longer sequence; only
            // the passing of time, which the caller signals with `final`, can tell.
            if (i + 1 >= n) {
                if (!final) break;
                out.events.push_back(key_event(key(KeyCode::Esc)));
                ++i;
                continue;
            }
            char next = s[i + 1];
            if (next == '[') {
                // A start marker that is itself cut off does not match here. It is held back
                // further down as an unfinished sequence, and matches once the rest is in.
                if (s.substr(i).starts_with(PASTE_START)) {
                    const size_t from = i + PASTE_START.size();
                    size_t end = s.find(PASTE_END, from);
                    if (end == std::string_view::npos) {
                        if (!paste_over) break;  // the rest of the paste is on its way
                        end = n;
                    }
                    // What a field takes of it; the fields keep it so too.
                    Event e = other_event(Event::Type::Paste);
                    e.text = edit::input_text(s.substr(from, end - from));
                    out.events.push_back(std::move(e));
                    // When the paste was ended by its pause, end is n and the sum would run past
                    // the input; min() stops at n.
                    i = std::min(n, end + PASTE_END.size());
                    continue;
                }
                size_t j = i + 2;
                while (j < n && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x3f)
                    ++j;
                if (j >= n) {
                    if (!final) break;
                    // Nothing after "ESC [" means Alt-[ was pressed. With parameter bytes behind
                    // it, the sequence is dropped without an event.
                    if (j == i + 2) out.events.push_back(key_event(char_key('[', mods::ALT)));
                    i = j;  // a cut-off sequence means nothing
                    continue;
                }
                unsigned char f = static_cast<unsigned char>(s[j]);
                if (f < 0x40 || f > 0x7e) {  // broken: skip the introducer, read on from here
                    out.events.push_back(other_event(Event::Type::Unknown));
                    // The offending byte is not swallowed: ESC [ 1 followed by byte 3 gives
                    // Unknown and then Ctrl-C, so a cancel survives a broken sequence.
                    i = j;
                    continue;
                }
                if (f == 'M' && j == i + 2) {  // X10 mouse report: three raw bytes follow
                    // The last of the three bytes is at j + 3, so that index must exist. Skipping
                    // them matters because they would otherwise be read as typed characters.
                    if (j + 3 >= n) {
                        if (!final) break;
                        i = n;
                        continue;
                    }
                    out.events.push_back(other_event(Event::Type::Unknown));
                    i = j + 4;
                    continue;
                }
                out.events.push_back(csi_event(s.substr(i + 2, j - i - 2), static_cast<char>(f)));
                i = j + 1;
                continue;
            }
            if (next == 'O') {
                if (i + 2 >= n) {
                    if (!final) break;
                    // Shift goes with the capital O, as printable_key() would set it.
                    out.events.push_back(key_event(char_key('O', mods::ALT | mods::SHIFT)));
                    i += 2;
                    continue;
                }
                auto k = ss3_key(s[i + 2]);
                out.events.push_back(k ? key_event(*k) : other_event(Event::Type::Unknown));
                i += 3;
                continue;
            }
            if (next == ESC) {  // Esc pressed twice: the first stands alone
                out.events.push_back(key_event(key(KeyCode::Esc)));
                ++i;
                continue;
            }
            // ESC before a key is how terminals send Alt with it.
            unsigned char nb = static_cast<unsigned char>(next);
            // ESC and 0x7f give Alt-Backspace. ESC itself was handled just above and does not
            // reach control_key() from here.
            if (nb < 0x20 || nb == 0x7f) {
                KeyEvent k = control_key(nb);
                k.modifiers |= mods::ALT;
                out.events.push_back(key_event(k));
                i += 2;
                continue;
            }
            size_t len = utf8_length(nb);
            // The character starts one byte after the ESC. One cut off for good is dropped, unlike
            // the same case without ESC below, which leaves a replacement character.
            if (i + 1 + len > n) {
                if (!final) break;
                i = n;
                continue;
            }
            size_t k = i + 1;
            char32_t cp = text::next_code_point(s, k);
            KeyEvent ke = printable_key(cp);
            ke.modifiers |= mods::ALT;
            out.events.push_back(typed_event(ke));
            i = k;
            continue;
        }
        if (b < 0x20 || b == 0x7f) {
            out.events.push_back(key_event(control_key(b)));
            ++i;
            continue;
        }
        size_t len = utf8_length(b);
        // Waits for the rest of a character split between two reads. If it does not come, U+FFFD
        // stands in for it and the remaining bytes are used up.
        if (i + len > n) {
            if (!final) break;
            out.events.push_back(key_event(char_key(0xFFFD)));
            i = n;
            continue;
        }
        size_t k = i;
        char32_t cp = text::next_code_point(s, k);
        out.events.push_back(typed_event(printable_key(cp)));
        i = k;
    }
    out.consumed = i;
    return out;
}

namespace {

// How soon a helper thread of the reader sees a stop or gives way.
constexpr std::chrono::milliseconds SLICE{50};

}  // namespace

KeyReader::~KeyReader() {
    // Assigning an empty jthread asks the old one to stop and joins it, so the pipe is closed only
    // when the watch no longer polls it.
    watcher_ = {};
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

// Waits until nobody owns the reader, then takes it. No time-out means waiting without limit, so a
// thread that already holds the reader would block itself for good; next_key() therefore calls it
// only after next() has let go. Success must be paired with one release().
bool KeyReader::acquire(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mutex_);
    // Raised before the wait and lowered by release(), or below on a time-out. While it is above
    // zero the watch does not take another turn, so it cannot slip in ahead of a waiting reader.
    ++wanting_;
    // The watch gives way at once to anyone who reads.
    if (owner_ == Owner::Watcher && wake_[1] >= 0) [[maybe_unused]] auto n = ::write(wake_[1], "!", 1);
    auto free = [&] { return owner_ == Owner::None; };
    bool got = true;
    if (!timeout) changed_.wait(lock, free);
    else got = changed_.wait_for(lock, *timeout, free);
    if (!got) {
        --wanting_;
        lock.unlock();
        // The watch may be sleeping because of this waiter, so it is told that the count went
        // down.
        changed_.notify_all();
        return false;
    }
    owner_ = Owner::Reader;
    return true;
}

void KeyReader::release() {
    {
        std::lock_guard lock(mutex_);
        owner_ = Owner::None;
        --wanting_;
    }
    // Readers and the watch wait on the same condition, so all of them are woken to check it.
    changed_.notify_all();
}

// Waits for input and appends one read to buffer_. Data means "look again", not that bytes came:
// an interrupted call returns it too, so callers loop and work out their remaining time anew. A
// closed or failing terminal throws.
KeyReader::Fill KeyReader::fill(int timeout_ms, bool wakeable) {
    // Only the watch wakes up this way, and the pipe lives as long as it.
    int wake = wakeable ? wake_[0] : -1;
    struct pollfd p[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    nfds_t count = wake >= 0 ? 2 : 1;
    int r = ::poll(p, count, timeout_ms);
    if (r < 0) {
        if (errno == EINTR) return Fill::Data;  // look again
        throw TermError(TermError::Kind::Io, fmt::format("cannot read the terminal: {}", std::strerror(errno)));
    }
    if (r == 0) return Fill::Timeout;
    // Checked before the read, so any input stays in the terminal for the reader that asked for
    // it.
    if (count == 2 && p[1].revents) return Fill::Woken;
    char buf[4096];
    auto got = ::read(fd_, buf, sizeof buf);
    if (got == 0) throw TermError(TermError::Kind::Closed, "end of input");
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return Fill::Data;
        if (errno == EIO) throw TermError(TermError::Kind::Closed, "the terminal is gone");
        throw TermError(TermError::Kind::Io, fmt::format("cannot read the terminal: {}", std::strerror(errno)));
    }
    buffer_.append(buf, static_cast<size_t>(got));
    // One stamp covers the whole buffer. Events decoded from it carry this time, and a paste's
    // pause is measured from it.
    buffer_at_ = Clock::now();
    return Fill::Data;
}

void KeyReader::decode_buffer(bool final) {
    // An open paste is given up only when the caller sees no more input coming and no byte has
    // arrived for PASTE_PAUSE.
    const bool paste_over = final && Clock::now() - buffer_at_ >= PASTE_PAUSE;
    if (!paste_over && buffer_.starts_with(PASTE_START)) {
        // Still arriving: only the new bytes (and an end marker cut across
        // the last read) can hold its end.
        const size_t from = std::max(PASTE_START.size(), paste_searched_ >= PASTE_END.size()
                                                              ? paste_searched_ - (PASTE_END.size() - 1)
                                                              : size_t{0});
        // Remembering the length keeps a large paste from being searched from its start at each
        // read. With 100 bytes searched, the next look starts at 95, because five of the end
        // marker's six bytes may already be there.
        paste_searched_ = buffer_.size();
        if (buffer_.find(PASTE_END, from) == std::string::npos) return;
    }
    auto d = decode(buffer_, final, paste_over);
    buffer_.erase(0, d.consumed);
    // The mark counts from the front of the buffer, which has just moved.
    if (d.consumed > 0) paste_searched_ = 0;
    for (auto& e : d.events) ready_.push_back({std::move(e), buffer_at_});
}

// Queues bytes as though the terminal had sent them now; they are decoded at the next read.
void KeyReader::feed(std::string_view bytes) {
    acquire(std::nullopt);
    buffer_.append(bytes);
    buffer_at_ = Clock::now();
    release();
}

std::optional<Event> KeyReader::next(std::optional<std::chrono::milliseconds> timeout) {
    // A waiter with a time-out (a poll loop that looks at its own stop flag)
    // gets its "nothing yet" in time.
    auto started = Clock::now();
    if (!acquire(timeout)) return std::nullopt;
    Releaser release{this};
    std::optional<std::chrono::milliseconds> left;
    if (timeout) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        // Time spent waiting for the reader is taken off the time-out, and an overrun becomes 0,
        // since a negative value would not mean "at once" further down.
        left = std::max(std::chrono::milliseconds(0), *timeout - spent);
    }
    auto s = read_event(left);
    if (!s) return std::nullopt;
    // Kept so that an event put back later, by keep_last() or by a split paste, retains its
    // arrival time.
    last_at_ = s->at;
    return std::move(s->event);
}

// Moves what the terminal already holds into buffer_ without waiting. The caller must own the
// reader. Raw mode comes first because in line mode a line without its Enter stays in the terminal
// driver and poll() does not report it. If raw mode fails, the read is still tried.
void KeyReader::read_unread() {
    bool raw = false;
    try {
        enable_raw_mode(fd_);
        raw = true;
    } catch (const TermError&) {
    }
    try {
        while (fill(0) == Fill::Data) {
        }
    } catch (const TermError&) {
        // The next read meets the failure itself.
    }
    // Undone only if it was switched on here, so that the nesting count stays balanced.
    if (raw) disable_raw_mode();
}

namespace {

// A repeat counts as a press; only the release of a key does not.
bool is_press(const Event& e) { return e.type == Event::Type::Key && e.key.kind != KeyKind::Release; }

// Esc and Ctrl-C only ever leave: one typed early still does.
bool leaves(const Event& e) { return is_press(e) && is_cancel_key(e.key); }

// A key as a question sets it aside: an Enter becomes a line break in the
// next prompt's entry, since it may have been typed for the question; what
// is sent from there is sent by an Enter typed there.
Event set_aside(Event e) {
    // An Enter with modifiers passes unchanged; the plain one alone becomes a line break.
    if (!is_press(e) || e.key.code != KeyCode::Enter || e.key.modifiers != mods::NONE) return e;
    Event line_break;
    line_break.type = Event::Type::Paste;
    line_break.text = "\n";
    return line_break;
}

}  // namespace

void KeyReader::discard_pending() {
    acquire(std::nullopt);
    read_unread();
    // Decoding as final turns a trailing ESC byte into an Esc key, which then survives the filter.
    // The clear after it drops a paste still open.
    decode_buffer(true);
    buffer_.clear();
    paste_searched_ = 0;
    std::erase_if(ready_, [](const Stamped& s) { return !leaves(s.event); });
    release();
}

// Reads for up to the time-out and removes the new keys that `cancels` accepts. Events that were
// queued before the call are not offered to it; they count only as typing ahead. If x and then Esc
// arrive, `cancels` sees x with false and, if it declines x, Esc with true.
bool KeyReader::take_cancel(std::chrono::milliseconds timeout,
                            const std::function<bool(const KeyEvent&, bool typed_ahead)>& cancels) {
    auto started = Clock::now();
    if (!acquire(timeout)) return false;
    Releaser release{this};
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    // Kept as a count, not an iterator, because the read appends to ready_ and may invalidate
    // iterators.
    size_t seen = ready_.size();
    read_slice(std::max(std::chrono::milliseconds(0), timeout - spent), false);
    auto typing = [](const Stamped& s) { return is_press(s.event) || s.event.type == Event::Type::Paste; };
    auto it = ready_.begin() + static_cast<std::ptrdiff_t>(seen);
    bool typed = std::any_of(ready_.begin(), it, typing), cancel = false;
    while (it != ready_.end()) {
        if (is_press(it->event) && cancels(it->event.key, typed)) {
            cancel = true;
            it = ready_.erase(it);
            // The loop goes on after a match, so further cancel keys from the same read are
            // removed as well and do not reach the next prompt. A removed key does not count as
            // typing.
            continue;
        }
        typed = typed || typing(*it);
        ++it;
    }
    return cancel;
}

bool KeyReader::take_unread_cancel() {
    acquire(std::nullopt);
    read_unread();
    // Not final: an ESC byte at the very end is still undecided, so it stays in buffer_ for the
    // next read and does not count as a cancel here.
    decode_buffer(false);
    bool cancel = std::erase_if(ready_, [](const Stamped& s) { return leaves(s.event); }) > 0;
    release();
    return cancel;
}

// Opens a question by moving earlier typing out of its way. Afterwards ready_ holds at most early
// Esc and Ctrl-C presses, which the question reads first.
KeyReader::QuestionKeys::QuestionKeys(KeyReader& reader) : reader_(reader) {
    reader_.acquire(std::nullopt);
    reader_.read_unread();
    // A sequence cut off here is finished by the question's own read.
    reader_.decode_buffer(false);
    ++reader_.questions_;
    for (auto& s : reader_.ready_)
        if (!leaves(s.event)) reader_.aside_.push_back({set_aside(std::move(s.event)), s.at});
    std::erase_if(reader_.ready_, [](const Stamped& s) { return !leaves(s.event); });
    reader_.release();
}

KeyReader::QuestionKeys::~QuestionKeys() {
    reader_.acquire(std::nullopt);
    // With nested questions the typing stays aside until the outermost one ends, so an outer
    // question does not receive keys typed before it.
    if (--reader_.questions_ == 0) {
        // What was set aside was typed before anything still waiting.
        reader_.ready_.insert(reader_.ready_.begin(), std::make_move_iterator(reader_.aside_.begin()),
                              std::make_move_iterator(reader_.aside_.end()));
        reader_.aside_.clear();
    }
    reader_.release();
}

// For the event next() returned last, when the question does not take it. It has to be called
// before another read, since last_at_ is that event's time.
void KeyReader::QuestionKeys::keep_last(const Event& event) {
    reader_.acquire(std::nullopt);
    reader_.aside_.push_back({set_aside(event), reader_.last_at_});
    reader_.release();
}

// Tells whether the typing set aside ends in the middle of a line. Walking back from the newest,
// the first press or paste decides: "ls" gives true, "ls" and Enter gives false because
// set_aside() made the Enter a line break. Releases and reports are passed over, and with nothing
// set aside the answer is false.
bool KeyReader::QuestionKeys::line_typed_ahead() const {
    reader_.acquire(std::nullopt);
    bool typing = false;
    for (auto it = reader_.aside_.rbegin(); it != reader_.aside_.rend(); ++it) {
        const auto& e = it->event;
        if (e.type == Event::Type::Paste || is_press(e)) {
            typing = !e.text.ends_with('\n');
            break;
        }
    }
    reader_.release();
    return typing;
}

// Returns the next event, looking in ready_, then in the buffered bytes, then at the terminal. The
// caller must own the reader. On a time-out an unfinished paste stays in buffer_ for the next
// call.
std::optional<KeyReader::Stamped> KeyReader::read_event(std::optional<std::chrono::milliseconds> timeout) {
    auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    auto left_ms = [&]() -> int {
        // poll() takes -1 as no limit.
        if (!timeout) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    for (;;) {
        if (!ready_.empty()) {
            Stamped s = std::move(ready_.front());
            ready_.pop_front();
            return s;
        }
        decode_buffer(false);
        if (!ready_.empty()) continue;
        if (!buffer_.empty()) {
            // Part of a sequence: more bytes follow at once, or it was a lone
            // Esc. A paste's rest may take longer, until it pauses too long.
            const bool paste = buffer_.starts_with(PASTE_START);
            int wait = static_cast<int>(ESC_TIMEOUT.count());
            if (paste) {
                // Rounded up, because a wait cut down to 0 ms just before the pause ends would
                // spin through this loop.
                auto rest = std::chrono::ceil<std::chrono::milliseconds>(buffer_at_ + PASTE_PAUSE - Clock::now());
                wait = static_cast<int>(std::max<long long>(rest.count(), 0));
            }
            if (timeout) wait = std::min(wait, left_ms());
            if (fill(wait) == Fill::Data) continue;
            // No more bytes came in time, so a lone ESC becomes the Esc key and a cut-off sequence
            // is dropped. If that leaves no event, the wait for fresh input below goes on.
            decode_buffer(true);
            if (!ready_.empty()) continue;
            if (paste && (!timeout || left_ms() > 0)) continue;  // its pause is not over yet
        }
        if (timeout && left_ms() == 0) return std::nullopt;
        // An interrupted wait returns Data as well, and the loop then starts over with the time
        // that is left.
        if (fill(left_ms()) != Fill::Data) return std::nullopt;
    }
}

std::optional<KeyEvent> KeyReader::next_key(std::optional<std::chrono::milliseconds> timeout) {
    // One deadline for the whole call, so that releases and reports skipped on the way do not
    // extend the wait.
    auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        std::optional<std::chrono::milliseconds> left;
        if (timeout) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left->count() < 0) left = std::chrono::milliseconds(0);
        }
        auto e = next(left);
        if (!e) return std::nullopt;
        if (e->type == Event::Type::Key) {
            if (e->key.kind != KeyKind::Release) return e->key;
            continue;
        }
        if (e->type == Event::Type::Paste && !e->text.empty()) {
            // Typed one by one; a line break in it is a plain Enter here.
            std::vector<Event> keys;
            for (size_t i = 0; i < e->text.size();) {
                unsigned char b = static_cast<unsigned char>(e->text[i]);
                if (b < 0x20 || b == 0x7f) {
                    // A CR LF pair counts as one Enter.
                    if (b == '\r' && i + 1 < e->text.size() && e->text[i + 1] == '\n') ++i;
                    keys.push_back(key_event(control_key(b)));
                    ++i;
                    continue;
                }
                char32_t cp = text::next_code_point(e->text, i);
                keys.push_back(key_event(printable_key(cp)));
            }
            acquire(std::nullopt);
            // Pushed in reverse so that they come out in order: for "ab", b goes in first and a
            // lands in front of it. They stand ahead of whatever was typed after the paste, and
            // the next turn of the loop returns the first, even with no time left.
            for (auto it = keys.rbegin(); it != keys.rend(); ++it) ready_.push_front({std::move(*it), last_at_});
            release();
        }
    }
}

void KeyReader::start_watch(std::function<void()> on_cancel) {
    // Watches nest: the first one starts the thread, and the callback of a later one is not used.
    if (watches_++ > 0) return;
    // Set before the thread starts and cleared after it is joined, so the thread can read it
    // without a lock.
    on_cancel_ = std::move(on_cancel);
    int fds[2];
    // Non-blocking lets read_slice() drain the pipe until it is empty, and keeps a writer from
    // getting stuck. Without a pipe the watch still gives way, but only when its slice ends.
    bool piped = ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
    {
        std::lock_guard lock(mutex_);
        wake_[0] = piped ? fds[0] : -1;
        wake_[1] = piped ? fds[1] : -1;
    }
    watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void KeyReader::stop_watch() {
    if (--watches_ > 0) return;
    // The order matters: ask for the stop, wake the thread from poll() and from the condition,
    // join it, and only then close the pipe. on_cancel runs on that thread, so it must not end the
    // last watch itself: a thread cannot join itself.
    watcher_.request_stop();
    {
        std::lock_guard lock(mutex_);
        if (wake_[1] >= 0) [[maybe_unused]] auto n = ::write(wake_[1], "!", 1);
    }
    changed_.notify_all();
    watcher_ = {};  // joins
    int fds[2];
    {
        std::lock_guard lock(mutex_);
        // Replaced by -1 under the lock, because acquire() tests and writes this descriptor under
        // the same lock.
        fds[0] = std::exchange(wake_[0], -1);
        fds[1] = std::exchange(wake_[1], -1);
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    on_cancel_ = {};
}

void KeyReader::watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // Someone else holding the terminal raw reads keys of their own (a
        // prompt, a request's cancel listener), or is about to.
        bool others_raw = raw_mode_depth() > 1;
        {
            std::unique_lock lock(mutex_);
            if (others_raw || owner_ != Owner::None || wanting_ > 0) {
                // The raw mode depth changes without a signal on this condition, so it is looked
                // at again after each slice.
                changed_.wait_for(lock, SLICE);
                continue;
            }
            owner_ = Owner::Watcher;
        }
        bool cancel = false, stop_process = false, failed = false;
        try {
            read_slice(SLICE, true);
            // A key read earlier and not taken is looked at too: a Ctrl-C
            // typed right after the answer that started the command stops it.
            for (auto it = ready_.begin(); it != ready_.end();) {
                // Only keys that leave or suspend are removed. The rest stay in ready_ in order
                // for the next reader.
                const auto& e = it->event;
                if (leaves(e)) cancel = true;
                else if (is_press(e) && e.key.is_char('z', mods::CONTROL)) stop_process = true;
                else {
                    ++it;
                    continue;
                }
                it = ready_.erase(it);
            }
        } catch (const TermError&) {
            failed = true;  // the next reader meets the failure itself
        }
        {
            // Ownership is given back before the callbacks run, so that they may read keys or wait
            // for another reader.
            std::lock_guard lock(mutex_);
            owner_ = Owner::None;
        }
        changed_.notify_all();
        if (failed) return;
        if (cancel && on_cancel_) on_cancel_();
        if (stop_process) stop_like_ctrl_z();
    }
}

// Reads until new events are queued, the span is over or a wake byte arrives. The caller must own
// the reader.
void KeyReader::read_slice(std::chrono::milliseconds span, bool wakeable) {
    char drop[64];
    // Bytes left from an earlier wake-up would end the first poll() at once, so they are drained
    // first.
    while (wakeable && wake_[0] >= 0 && ::read(wake_[0], drop, sizeof drop) > 0) {
    }
    size_t seen = ready_.size();
    auto deadline = Clock::now() + span;
    for (;;) {
        decode_buffer(false);
        // Events queued before the call do not end the wait; only new ones do.
        if (ready_.size() > seen) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A sequence already begun gets ESC_TIMEOUT to finish even if the span has run out, so
        // that an arrow key is not cut into an Esc and stray letters.
        if (!buffer_.empty()) {
            // A lone Esc, or the start of a sequence whose rest follows at once.
            auto f = fill(static_cast<int>(ESC_TIMEOUT.count()), wakeable);
            if (f == Fill::Data) continue;
            if (f == Fill::Woken) return;  // the reader finishes it
            // Nothing followed in time, so the rest is settled; an unclosed paste whose pause is
            // not over remains in buffer_.
            decode_buffer(true);
            return;
        }
        if (left <= 0 || fill(static_cast<int>(left), wakeable) != Fill::Data) return;
    }
}

// Raw mode is entered before the thread starts, so the watch sees a depth of at least one that is
// its own and takes a greater depth as someone else's.
KeyWatch::KeyWatch(KeyReader& reader, std::function<void()> on_cancel) : reader_(reader) {
    try {
        enable_raw_mode(reader.fd_);
        raw_ = true;
    } catch (const TermError&) {
        return;  // not a terminal: the keys are nobody's to watch
    }
    reader_.start_watch(std::move(on_cancel));
}

KeyWatch::~KeyWatch() {
    // raw_ is set only when raw mode was entered; without it no watch was started, and stopping
    // one would upset the count.
    if (!raw_) return;
    // The thread is joined before raw mode ends, so it does not read from a terminal already back
    // in line mode.
    reader_.stop_watch();
    disable_raw_mode();
}

}  // namespace vesk::platform::term
