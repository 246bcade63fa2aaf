/*
 * Works in one dimension: it gives each constraint its wished size, corrects the sizes until they
 * add up to the total, then lays them end to end from the area's origin. The other dimension is
 * copied from the area.
 */
#include "platform/tui/layout.hpp"

#include <algorithm>

namespace vesk::platform::tui {

std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints) {
    const bool vertical = direction == Direction::Vertical;
    const int total = vertical ? area.height : area.width;
    const size_t n = constraints.size();
    std::vector<int> size(n, 0);
    int used = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto& c = constraints[i];
        // Percentages above 100 count as 100; 33 percent of 10 gives 3, and the lost fraction ends
        // up in the room shared out below.
        size[i] = c.kind == Constraint::Kind::Percentage ? total * std::min<int>(c.value, 100) / 100 : c.value;
        used += size[i];
    }

    if (used < total && n > 0) {
        int extra = total - used;
        std::vector<size_t> mins;
        for (size_t i = 0; i < n; ++i)
            if (constraints[i].kind == Constraint::Kind::Min) mins.push_back(i);
        if (mins.empty()) {
            size[n - 1] += extra;
        } else {
            // With a total of 10 and length 3, min 2, min 2, the extra is 3: each minimum gets 1,
            // the last also the remaining 1, giving 3, 3, 4.
            int share = extra / static_cast<int>(mins.size());
            for (auto i : mins) size[i] += share;
            size[mins.back()] += extra - share * static_cast<int>(mins.size());
        }
    } else if (used > total) {
        int over = used - total;
        // The list order is the order of sacrifice. A total of 5 for length 4, min 3, length 1 is
        // over by 3, so the minimum drops to 0 and both lengths survive.
        for (auto kind : {Constraint::Kind::Min, Constraint::Kind::Percentage, Constraint::Kind::Length})
            for (size_t i = 0; i < n && over > 0; ++i) {
                if (constraints[i].kind != kind) continue;
                int cut = std::min(size[i], over);
                size[i] -= cut;
                over -= cut;
            }
    }

    std::vector<Rect> out;
    out.reserve(n);
    int at = vertical ? area.y : area.x;
    for (size_t i = 0; i < n; ++i) {
        auto s = static_cast<uint16_t>(size[i]);
        if (vertical)
            out.push_back({area.x, static_cast<uint16_t>(at), area.width, s});
        else
            out.push_back({static_cast<uint16_t>(at), area.y, s, area.height});
        at += s;
    }
    return out;
}

}  // namespace vesk::platform::tui
