/*
 * Checks the rule that keeps keys typed before a question was noticed from answering it. A key
 * event is first sorted into a role, by list_key_role, text_key_role or menu_key_role depending on
 * the kind of question; the gate then weighs that role against the time since the draw and since
 * the last key it dropped. Times are passed in rather than read from the clock, so the tests step
 * through seconds of typing without sleeping. The last test covers how a typed word becomes yes or
 * no.
 */
#include "platform/term/answer_gate.hpp"

#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vesk::platform::term {
namespace {

using namespace std::chrono_literals;
using Clock = AnswerGate::Clock;

// Each case is a run of keys at one question drawn at t0, in the order they
// arrive; every key says whether the question takes it.
TEST(AnswerGate, TakesAChoiceOnlyAfterAQuietHoldOnScreen) {
    struct Key {
        KeyRole role;
        // Offset from the draw at t0; a negative one is a key that arrived before the question
        // showed.
        std::chrono::milliseconds at;
        bool taken;
    };
    struct Case {
        const char* why;
        std::vector<Key> keys;
    };
    const auto C = KeyRole::Choose, M = KeyRole::Move, X = KeyRole::Cancel, S = KeyRole::Stray;
    std::vector<Key> typed_through;  // a sentence at 10 keys a second for 3 s
    // The last key of this run is dropped at 3000 ms, so the gate would open at 4000 ms. The
    // choice at 3999 ms is 1 ms early and is dropped too, which moves the opening to 4999 ms; the
    // one at 5000 ms gets through.
    for (auto at = 0ms; at <= 3000ms; at += 100ms) typed_through.push_back({C, at, false});
    typed_through.push_back({M, 3050ms, true});
    typed_through.push_back({X, 3060ms, true});
    typed_through.push_back({C, 3999ms, false});  // a hold after the last dropped key
    typed_through.push_back({C, 5000ms, true});
    const Case cases[] = {
        {"typed before the draw, even moving", {{C, -10ms, false}, {M, -10ms, false}, {X, -10ms, true}}},
        {"moving and typing into a field are taken at once", {{M, 0ms, true}, {M, 5ms, true}}},
        {"not on screen for the hold yet", {{C, 999ms, false}}},
        {"on screen for the hold, nothing dropped", {{C, 1000ms, true}}},
        {"a dropped key restarts the hold", {{C, 300ms, false}, {C, 1200ms, false}, {C, 2199ms, false}, {C, 3199ms, true}}},
        {"moving keys do not restart it", {{C, 500ms, false}, {M, 1200ms, true}, {C, 1500ms, true}}},
        {"no ceiling while keys keep coming; open once they stop", typed_through},
        {"keys from before the draw count from the draw", {{C, -500ms, false}, {C, 1000ms, true}}},
        {"a stray letter is never taken and restarts the hold, however quiet it was",
         {{S, 3000ms, false}, {C, 3100ms, false}, {S, 5000ms, false}, {C, 6000ms, true}}},
    };
    const auto t0 = Clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case needs a fresh gate, because a dropped key leaves its mark on the hold for the
        // keys after it.
        AnswerGate gate;
        gate.drawn(t0);
        for (const auto& k : c.keys) {
            SCOPED_TRACE(fmt::format("key at {} ms", k.at.count()));
            // Asking is not a pure query: refusing a choice or a stray key restarts the hold, so
            // each key is put to the gate once and in order of arrival.
            EXPECT_EQ(gate.takes(k.role, t0 + k.at), k.taken);
        }
    }
}

TEST(AnswerGate, SaysHowLongItHolds) {
    const auto t0 = Clock::now();
    // Before any draw there is nothing to move in or choose from, but leaving must still work.
    AnswerGate undrawn;
    EXPECT_FALSE(undrawn.takes(KeyRole::Move, t0));
    EXPECT_TRUE(undrawn.takes(KeyRole::Cancel, t0));
    AnswerGate gate;
    gate.drawn(t0);
    EXPECT_EQ(gate.holds_until(t0 + 10ms), t0 + AnswerGate::HOLD);
    EXPECT_FALSE(gate.takes(KeyRole::Choose, t0 + 400ms));
    // The drop at 400 ms moved the end of the hold from 1000 to 1400 ms, so at 1000 ms the gate
    // still reports a time to wait for.
    EXPECT_EQ(gate.holds_until(t0 + AnswerGate::HOLD), t0 + 400ms + AnswerGate::HOLD);
    // The end itself is already open: at exactly 1400 ms there is no time left to report, in step
    // with takes, which accepts a choice at exactly the hold.
    EXPECT_FALSE(gate.holds_until(t0 + 1400ms));
}

TEST(AnswerGate, KeyRoles) {
    // The same key is judged twice: in a list a letter may pick an entry and has to wait, while in
    // a text field it only edits and passes at once. Enter answers in both, so it waits in both.
    struct Case { KeyEvent k; KeyRole list; KeyRole text; bool types; };
    const Case cases[] = {
        {key(KeyCode::Esc), KeyRole::Cancel, KeyRole::Cancel, false},
        {char_key('c', mods::CONTROL), KeyRole::Cancel, KeyRole::Cancel, false},
        {key(KeyCode::Down), KeyRole::Move, KeyRole::Move, false},
        {key(KeyCode::PageUp), KeyRole::Move, KeyRole::Move, false},
        {key(KeyCode::Enter), KeyRole::Choose, KeyRole::Choose, false},
        {char_key(' '), KeyRole::Choose, KeyRole::Move, true},
        {char_key('j'), KeyRole::Choose, KeyRole::Move, true},  // a letter that moves a highlight still waits
        {char_key('Y', mods::SHIFT), KeyRole::Choose, KeyRole::Move, true},
        {char_key(U'é'), KeyRole::Choose, KeyRole::Move, true},
        {char_key('x', mods::ALT), KeyRole::Choose, KeyRole::Move, false},
        {char_key(0x9b), KeyRole::Choose, KeyRole::Move, false},  // a C1 control is no text
        {key(KeyCode::Backspace), KeyRole::Choose, KeyRole::Move, false},
        {char_key('z', mods::CONTROL), KeyRole::Move, KeyRole::Move, false},  // steps aside, answers nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.k));
        EXPECT_EQ(list_key_role(c.k), c.list);
        EXPECT_EQ(text_key_role(c.k), c.text);
        EXPECT_EQ(types_text(c.k), c.types);
    }
}

TEST(AnswerGate, AMenuTakesOnlyItsOwnLetters) {
    // The letters are the ones this menu answers to, matched without regard to case: 'A' with
    // Shift counts for "oadm".
    struct Case { KeyEvent k; std::string_view letters; KeyRole role; };
    const Case cases[] = {
        {char_key('a'), "oadm", KeyRole::Choose},
        {char_key('A', mods::SHIFT), "oadm", KeyRole::Choose},
        {char_key('p'), "oadm", KeyRole::Stray},
        {char_key(' '), "oadm", KeyRole::Stray},
        {char_key(' '), " q", KeyRole::Choose},
        {char_key(U'é'), "oadm", KeyRole::Stray},
        {char_key('x'), "", KeyRole::Stray},
        {key(KeyCode::Enter), "", KeyRole::Choose},
        {key(KeyCode::Down), "", KeyRole::Move},
        {key(KeyCode::Esc), "", KeyRole::Cancel},
        {char_key('x', mods::ALT), "", KeyRole::Choose},  // no text: as in any list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.k) + " at \"" + std::string(c.letters) + "\"");
        // Only keys that type text are held against the letters. With an empty set 'x' is stray,
        // yet Enter, Down and Esc keep the roles they have in a list.
        EXPECT_EQ(menu_key_role(c.k, c.letters), c.role);
    }
}

TEST(YesAnswer, OnlyTheEmptyWordTakesTheDefault) {
    struct Case { const char* word; bool default_yes; bool yes; };
    const Case cases[] = {
        {"", true, true},     {"", false, false},   {"  ", true, true},  // blank is empty
        {"y", false, true},   {"Yes", false, true}, {" yeah", false, true},
        {"no", true, false},  {"n", true, false},   {"maybe", true, false},  // its y is no yes
        {"q", true, false},   {"ok", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("'{}' default {}", c.word, c.default_yes));
        // The default counts only for a blank word. Any other word must itself say yes, so "ok"
        // with a default of yes still comes out as no.
        EXPECT_EQ(yes_answer(c.word, c.default_yes), c.yes);
    }
}

}  // namespace
}  // namespace vesk::platform::term
