// platform/tui/layout.hpp — splits a rectangle into rows or columns by
// constraints: an exact length, a minimum that takes what is left, or a
// percentage of the whole.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/tui/buffer.hpp"

namespace vesk::platform::tui {

enum class Direction { Vertical, Horizontal };

struct Constraint {
    enum class Kind : uint8_t { Length, Min, Percentage };
    Kind kind = Kind::Length;
    uint16_t value = 0;

    static constexpr Constraint length(uint16_t n) { return {Kind::Length, n}; }
    static constexpr Constraint min(uint16_t n) { return {Kind::Min, n}; }
    static constexpr Constraint percentage(uint16_t p) { return {Kind::Percentage, p}; }
    bool operator==(const Constraint&) const = default;
};

// One rectangle per constraint, in order, side by side without gaps.
//
// Lengths and percentages (of the whole size, rounded down) get their size
// and minimums get theirs; room left over goes to the minimums, shared
// evenly (the last takes the remainder), or, without one, to the last part.
// When the parts ask for more than there is, minimums give way first (down
// to nothing), then percentages, then lengths, each from the first to the
// last, so the parts at the end (an input line, a key hint) stay longest.
std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints);

}  // namespace vesk::platform::tui
