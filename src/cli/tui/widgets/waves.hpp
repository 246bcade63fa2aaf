// cli/tui/widgets/waves.hpp — the wave bar shown while a turn runs: one row of
// block glyphs whose heights follow a sum of sines and whose colours cycle,
// both moved along by the loop's tick counter.
#pragma once
#include <cstdint>

#include "platform/tui/buffer.hpp"

namespace vesk::cli::tui::widgets {

struct Waves {
    uint64_t tick = 0;
    void render(platform::tui::Rect area, platform::tui::Buffer& buf) const;
};

}  // namespace vesk::cli::tui::widgets
