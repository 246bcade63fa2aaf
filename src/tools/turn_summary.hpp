// tools/turn_summary.hpp — the tool with which the model tells the user what
// it understood, what it will do next and which options the user has. It
// touches nothing and echoes the cleaned statement back.
#pragma once
#include "tools/registry.hpp"

namespace vesk::tools {

class TurnSummaryTool final : public Tool {
public:
    ToolOutput execute(const Json& args) override;
};

}  // namespace vesk::tools
