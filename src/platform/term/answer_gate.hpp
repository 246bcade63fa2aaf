// platform/term/answer_gate.hpp — which keys a question on screen takes.
//
// A question takes only keys typed for it. A key that arrived before the
// question was drawn was typed for whatever was on screen before, so it is
// not taken. Keys that choose or commit (Enter, Space, a menu's letters, the
// letters that move a highlight) are taken only once the question has been
// on screen for a moment (the hold) and no key was held back during the
// moment before: someone still typing has not read the question yet. Every
// key held back starts the moment again, with no limit while keys keep
// coming, and nobody is locked out once they stop. Keys that only move,
// scroll or type into the question's own filter or field are taken at once,
// and Esc and Ctrl-C always pass: they only ever leave a question. Both views
// use this one gate.
#pragma once
#include <chrono>
#include <optional>
#include <string_view>

#include "platform/term/keys.hpp"

namespace vesk::platform::term {

// What a key does to the question it is typed at.
enum class KeyRole {
    Cancel,  // leaves it without an answer (Esc, Ctrl-C)
    Move,    // moves a highlight by arrows or paging, scrolls, or types into a filter or field
    Choose,  // chooses or commits an answer, or is a letter a question reads as a choice
    Stray,   // a character the question has no use for: someone typing, not answering
};

// Esc or Ctrl-C (with or without other modifiers on C).
bool is_cancel_key(const KeyEvent& k);
// The role of a key in a list, menu or yes/no question: Esc and Ctrl-C
// cancel; arrows, paging, Home/End, Tab and Ctrl-Z (which suspends) move;
// anything else (Enter, Space, every letter) chooses.
KeyRole list_key_role(const KeyEvent& k);
// The role of a key in a menu whose letters are `letters` (lower case, with a
// space when Space chooses): as in a list, except that any other character
// typed is Stray.
KeyRole menu_key_role(const KeyEvent& k, std::string_view letters);
// The role of a key in a text question: only Enter commits; typing, editing
// and moving the cursor are taken at once.
KeyRole text_key_role(const KeyEvent& k);
// A key that types a character (no Control or Alt): what a question holds
// back of it goes on with the line the user was typing, not to the bin.
bool types_text(const KeyEvent& k);

// The answer to a yes/no question typed as a word: only the empty answer
// takes the default; a word that starts with y is yes; any other is no.
bool yes_answer(std::string_view word, bool default_yes);

class AnswerGate {
public:
    using Clock = std::chrono::steady_clock;
    // How long the question is on screen, and the keys quiet, before a
    // choosing key is taken.
    static constexpr std::chrono::milliseconds HOLD{1000};
    // The hold in use: HOLD, or VESK_ANSWER_HOLD_MS when that environment
    // variable holds a whole number of milliseconds up to HOLD (0: choosing
    // keys are taken as soon as the question shows; for tests that answer
    // many questions). Start-up keeps a `.env` file from setting it.
    static std::chrono::milliseconds hold();

    // The question's first frame is on screen as of `at`.
    void drawn(Clock::time_point at = Clock::now());
    // Whether a question is guarded and has been drawn.
    bool is_drawn() const { return drawn_.has_value(); }
    // Whether the question was on screen when a key arrived at `at`.
    bool shown_at(Clock::time_point at) const { return drawn_ && at >= *drawn_; }
    // Whether the question takes a key of `role` that arrived at `at`. A key
    // it does not take, a stray one included, starts the hold again.
    bool takes(KeyRole role, Clock::time_point at);
    // When a choosing key would be taken, if the gate still holds one back
    // at `now` (none once the hold has passed).
    std::optional<Clock::time_point> holds_until(Clock::time_point now) const;

private:
    std::optional<Clock::time_point> drawn_;
    Clock::time_point opens_{};  // choosing keys are taken from here on
    std::chrono::milliseconds hold_ = HOLD;
};

}  // namespace vesk::platform::term
