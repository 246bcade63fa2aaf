/*
 * Sorts keys by what they would do to a question on screen, and decides from their arrival times
 * whether the question takes them. A caller maps a key to a role, reports the first frame with
 * drawn(), then asks takes() about each key. Until drawn() is called, Cancel is the only role that
 * passes. A refused key can push the opening time later but cannot bring it forward.
 */
#include "platform/term/answer_gate.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "text.hpp"

namespace vesk::platform::term {

bool is_cancel_key(const KeyEvent& k) {
    if (k.code == KeyCode::Esc) return true;
    // With Shift held too, the key can arrive as an upper case C.
    return k.code == KeyCode::Char && k.ctrl() && (k.ch == 'c' || k.ch == 'C');
}

KeyRole list_key_role(const KeyEvent& k) {
    if (is_cancel_key(k)) return KeyRole::Cancel;
    // Ctrl-Z steps aside and answers nothing; the question comes back with `fg`.
    if (k.is_char('z', mods::CONTROL)) return KeyRole::Move;
    switch (k.code) {
        case KeyCode::Up:
        case KeyCode::Down:
        case KeyCode::Left:
        case KeyCode::Right:
        case KeyCode::Home:
        case KeyCode::End:
        case KeyCode::PageUp:
        case KeyCode::PageDown:
        case KeyCode::Tab:
        case KeyCode::BackTab: return KeyRole::Move;
        default: return KeyRole::Choose;
    }
}

KeyRole menu_key_role(const KeyEvent& k, std::string_view letters) {
    if (!types_text(k)) return list_key_role(k);
    // std::tolower is defined just for unsigned char values, so wider characters skip it.
    const char32_t c = k.ch < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(k.ch))) : k.ch;
    return c < 0x80 && letters.find(static_cast<char>(c)) != std::string_view::npos ? KeyRole::Choose
                                                                                    : KeyRole::Stray;
}

KeyRole text_key_role(const KeyEvent& k) {
    if (is_cancel_key(k)) return KeyRole::Cancel;
    return k.code == KeyCode::Enter ? KeyRole::Choose : KeyRole::Move;
}

bool types_text(const KeyEvent& k) {
    // C1 controls are no text either, whatever sent them.
    return k.code == KeyCode::Char && !k.ctrl() && !k.alt() && k.ch >= 0x20 && (k.ch < 0x7f || k.ch > 0x9f);
}

bool yes_answer(std::string_view word, bool default_yes) {
    auto w = text::trim(word);
    if (w.empty()) return default_yes;
    return w[0] == 'y' || w[0] == 'Y';
}

std::chrono::milliseconds AnswerGate::hold() {
    const char* v = std::getenv("VESK_ANSWER_HOLD_MS");
    if (!v || !*v) return HOLD;
    unsigned long ms = 0;
    auto [end, ec] = std::from_chars(v, v + std::strlen(v), ms);
    // "250" gives 250 ms; "250x", "-1" and a number too large to parse fall back to HOLD.
    if (ec != std::errc() || *end != '\0') return HOLD;
    if (ms >= static_cast<unsigned long>(HOLD.count())) return HOLD;
    return std::chrono::milliseconds(static_cast<long>(ms));
}

void AnswerGate::drawn(Clock::time_point at) {
    hold_ = hold();
    drawn_ = at;
    opens_ = at + hold_;
}

// Drawn at 0 with a 1000 ms hold, an Enter at 400 is refused and moves the opening to 1400. A key
// stamped 300 ms before the draw would give 700, so max() keeps 1000.
bool AnswerGate::takes(KeyRole role, Clock::time_point at) {
    if (role == KeyRole::Cancel) return true;
    // Not drawn yet, or typed before the draw: meant for what was on screen.
    bool taken = role != KeyRole::Stray && shown_at(at) && (role == KeyRole::Move || at >= opens_);
    // Whoever is still typing has not read the question: the hold starts again.
    if (!taken) opens_ = std::max(opens_, at + hold_);
    return taken;
}

std::optional<AnswerGate::Clock::time_point> AnswerGate::holds_until(Clock::time_point now) const {
    if (!drawn_ || now >= opens_) return std::nullopt;
    return opens_;
}

}  // namespace vesk::platform::term
