#include "platform/term/answer_gate.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vesk::platform::term {

bool is_cancel_key(const KeyEvent& k) {
    if (k.code == KeyCode::Esc) return true;
    return k.code == KeyCode::Char && k.ctrl() && (k.ch == 'c' || k.ch == 'C');
}

KeyRole list_key_role(const KeyEvent& k) {
    if (is_cancel_key(k)) return KeyRole::Cancel;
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

KeyRole text_key_role(const KeyEvent& k) {
    if (is_cancel_key(k)) return KeyRole::Cancel;
    return k.code == KeyCode::Enter ? KeyRole::Choose : KeyRole::Move;
}

std::chrono::milliseconds AnswerGate::hold() {
    const char* v = std::getenv("VESK_ANSWER_HOLD_MS");
    if (!v || !*v) return HOLD;
    unsigned long ms = 0;
    auto [end, ec] = std::from_chars(v, v + std::strlen(v), ms);
    if (ec != std::errc() || *end != '\0') return HOLD;
    if (ms >= static_cast<unsigned long>(HOLD.count())) return HOLD;
    return std::chrono::milliseconds(static_cast<long>(ms));
}

void AnswerGate::drawn(Clock::time_point at) {
    hold_ = hold();
    drawn_ = at;
    quiet_until_ = at + hold_;
    ceiling_ = at + hold_ * CEILING.count() / HOLD.count();
}

bool AnswerGate::takes(KeyRole role, Clock::time_point at) {
    if (role == KeyRole::Cancel) return true;
    // Not drawn yet, or typed before the draw: meant for what was on screen.
    if (!drawn_ || at < *drawn_) return false;
    if (role == KeyRole::Move || at >= quiet_until_) return true;
    quiet_until_ = std::min(std::max(quiet_until_, at + hold_), ceiling_);
    return false;
}

std::optional<AnswerGate::Clock::time_point> AnswerGate::holds_until(Clock::time_point now) const {
    if (!drawn_ || now >= quiet_until_) return std::nullopt;
    return quiet_until_;
}

}  // namespace vesk::platform::term
