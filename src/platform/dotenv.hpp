// platform/dotenv.hpp — the `.env` file: found in the working directory or the
// nearest parent, it fills in variables the environment does not already set.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform::dotenv {

// KEY=VALUE lines; blank lines and `#` comments skipped, an optional
// `export ` prefix, values in single quotes taken literally, in double quotes
// with \n, \t, \", \\ escapes, bare values trimmed and cut at " #". None when
// any line is malformed.
std::optional<std::map<std::string, std::string>> parse(std::string_view text);

// The first `.env` from `start` upwards.
std::optional<std::filesystem::path> find_from(const std::filesystem::path& start);

// Finds, reads and applies the file; every problem is ignored silently.
void load();

}  // namespace vesk::platform::dotenv
