// diff_preview.hpp — what a pending "file_write" or "file_edit" call would
// change, shown before the user approves it: removed lines in red, added
// lines in green, at most 40 of each. Reads the file, never writes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/system_tools.hpp"

namespace vesk::render {

// None for other tools and when "path" is missing or not a string; every
// failure becomes text inside the preview.
std::optional<std::string> file_write_diff_preview(std::string_view tool, const nlohmann::json& args,
                                                   const config::SystemToolsConfig& settings);

}  // namespace vesk::render
