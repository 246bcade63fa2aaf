// platform/dotenv.hpp — the `.env` file: found in the working directory or the
// nearest parent, it fills in variables the environment does not already set.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::dotenv {

// KEY=VALUE lines; blank lines and `#` comments skipped, an optional
// `export ` prefix, values in single quotes taken literally, in double quotes
// with \n, \t, \", \\ escapes, bare values trimmed and cut at " #". None when
// any line is malformed.
std::optional<std::map<std::string, std::string>> parse(std::string_view text);

// The first `.env` from `start` upwards.
std::optional<std::filesystem::path> find_from(const std::filesystem::path& start);

// What `load` did: the file it read, and the names it would not take from it.
struct Loaded {
    std::optional<std::filesystem::path> file;
    std::vector<std::string> refused;
};

// Finds, reads and applies the file; every problem is ignored silently. A
// name in `environment_only` is never set from the file (a setting a file
// in the working directory or above must not change); the ones it tried to
// set are returned.
Loaded load(std::span<const std::string_view> environment_only = {});

}  // namespace vesk::platform::dotenv
