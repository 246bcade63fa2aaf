// platform/term/answer_gate.hpp — which keys a question on screen takes.
//
// A question takes only keys typed for it. A key that arrived before the
// question was drawn was typed for whatever was on screen before, so it is
// dropped. Keys that choose or commit (Enter, Space, a menu's letters) wait a
// moment after the draw, since a fast typist's keys may still be in flight;
// a key held back extends that moment, but never past a ceiling counted from
// the draw, so nobody is locked out for as long as they keep typing. Keys
// that only move, scroll or type text are taken at once, and Esc and Ctrl-C
// always pass: they only ever leave a question. Both views use this one gate.
#pragma once
#include <chrono>
#include <optional>

#include "platform/term/keys.hpp"

namespace vesk::platform::term {

// What a key does to the question it is typed at.
enum class KeyRole {
    Cancel,  // leaves it without an answer (Esc, Ctrl-C)
    Move,    // moves a highlight, scrolls, or types into a filter or field
    Choose,  // chooses or commits an answer
};

// Esc or Ctrl-C (with or without other modifiers on C).
bool is_cancel_key(const KeyEvent& k);
// The role of a key in a list or menu question: Esc and Ctrl-C cancel, arrows,
// paging, Home/End and Tab move, anything else (Enter, Space, letters) chooses.
KeyRole list_key_role(const KeyEvent& k);
// The role of a key in a text question: only Enter commits; typing, editing
// and moving the cursor are taken at once.
KeyRole text_key_role(const KeyEvent& k);

class AnswerGate {
public:
    using Clock = std::chrono::steady_clock;
    // How long choosing keys wait after the draw, and the latest a held key
    // can push that wait to, counted from the draw.
    static constexpr std::chrono::milliseconds HOLD{1000};
    static constexpr std::chrono::milliseconds CEILING{1500};
    // The hold in use: HOLD, or VESK_ANSWER_HOLD_MS when that environment
    // variable holds a whole number of milliseconds up to HOLD (0: choosing
    // keys are taken as soon as the question shows; for tests that answer
    // many questions). The ceiling keeps its proportion to the hold.
    static std::chrono::milliseconds hold();

    // The question's first frame is on screen as of `at`.
    void drawn(Clock::time_point at = Clock::now());
    // Whether a question is guarded and has been drawn.
    bool is_drawn() const { return drawn_.has_value(); }
    // Whether the question takes a key of `role` that arrived at `at`. A
    // choosing key it does not take extends the wait (up to the ceiling).
    bool takes(KeyRole role, Clock::time_point at);
    // When a choosing key would be taken again, if the gate still holds one
    // back at `now` (none once the moment has passed).
    std::optional<Clock::time_point> holds_until(Clock::time_point now) const;

private:
    std::optional<Clock::time_point> drawn_;
    Clock::time_point quiet_until_{};
    Clock::time_point ceiling_{};
    std::chrono::milliseconds hold_ = HOLD;
};

}  // namespace vesk::platform::term
