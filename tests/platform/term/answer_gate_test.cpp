#include "platform/term/answer_gate.hpp"

#include <gtest/gtest.h>

namespace vesk::platform::term {
namespace {

using namespace std::chrono_literals;
using Clock = AnswerGate::Clock;

TEST(AnswerGate, TakesOnlyKeysTypedForTheQuestion) {
    const auto t0 = Clock::now();
    struct Case { const char* why; KeyRole role; std::chrono::milliseconds at; bool taken; };
    // One gate drawn at t0; the cases run in order, as keys would arrive.
    const Case cases[] = {
        {"typed before the draw", KeyRole::Choose, -10ms, false},
        {"moving before the draw is still for the old screen", KeyRole::Move, -10ms, false},
        {"cancel always passes", KeyRole::Cancel, -10ms, true},
        {"moving after the draw is taken at once", KeyRole::Move, 5ms, true},
        {"choosing within the moment waits", KeyRole::Choose, 300ms, false},
        {"a held key extends the moment", KeyRole::Choose, 1100ms, false},
        {"held keys never push past the ceiling", KeyRole::Choose, 1400ms, false},
        {"after the ceiling a choice is taken", KeyRole::Choose, 1500ms, true},
    };
    AnswerGate gate;
    gate.drawn(t0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(gate.takes(c.role, t0 + c.at), c.taken);
    }
}

TEST(AnswerGate, UndrawnGateTakesOnlyCancel) {
    AnswerGate gate;
    EXPECT_FALSE(gate.takes(KeyRole::Move, Clock::now()));
    EXPECT_FALSE(gate.takes(KeyRole::Choose, Clock::now()));
    EXPECT_TRUE(gate.takes(KeyRole::Cancel, Clock::now()));
}

TEST(AnswerGate, AChoiceAfterAQuietMomentIsTaken) {
    const auto t0 = Clock::now();
    AnswerGate gate;
    gate.drawn(t0);
    EXPECT_TRUE(gate.holds_until(t0 + 10ms).has_value());
    EXPECT_FALSE(gate.holds_until(t0 + AnswerGate::HOLD).has_value());
    EXPECT_TRUE(gate.takes(KeyRole::Choose, t0 + AnswerGate::HOLD));
}

TEST(AnswerGate, KeyRoles) {
    struct Case { KeyEvent k; KeyRole list; KeyRole text; };
    const Case cases[] = {
        {key(KeyCode::Esc), KeyRole::Cancel, KeyRole::Cancel},
        {char_key('c', mods::CONTROL), KeyRole::Cancel, KeyRole::Cancel},
        {key(KeyCode::Down), KeyRole::Move, KeyRole::Move},
        {key(KeyCode::PageUp), KeyRole::Move, KeyRole::Move},
        {key(KeyCode::Enter), KeyRole::Choose, KeyRole::Choose},
        {char_key(' '), KeyRole::Choose, KeyRole::Move},
        {char_key('y'), KeyRole::Choose, KeyRole::Move},
        {key(KeyCode::Backspace), KeyRole::Choose, KeyRole::Move},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.k));
        EXPECT_EQ(list_key_role(c.k), c.list);
        EXPECT_EQ(text_key_role(c.k), c.text);
    }
}

}  // namespace
}  // namespace vesk::platform::term
