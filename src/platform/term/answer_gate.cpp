#include "platform/term/answer_gate.hpp"

#include <algorithm>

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

void AnswerGate::drawn(Clock::time_point at) {
    drawn_ = at;
    quiet_until_ = at + HOLD;
}

bool AnswerGate::takes(KeyRole role, Clock::time_point at) {
    if (role == KeyRole::Cancel) return true;
    // Not drawn yet, or typed before the draw: meant for what was on screen.
    if (!drawn_ || at < *drawn_) return false;
    if (role == KeyRole::Move || at >= quiet_until_) return true;
    quiet_until_ = std::min(std::max(quiet_until_, at + HOLD), *drawn_ + CEILING);
    return false;
}

std::optional<AnswerGate::Clock::time_point> AnswerGate::holds_until(Clock::time_point now) const {
    if (!drawn_ || now >= quiet_until_) return std::nullopt;
    return quiet_until_;
}

}  // namespace vesk::platform::term
