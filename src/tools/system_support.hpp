// tools/system_support.hpp — small helpers shared by the implementation files
// of tools/system (argument reading, error texts, the file lock). Internal.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/stat.h>

#include "error.hpp"
#include "record.hpp"
#include "tools/system.hpp"

namespace vesk::tools::system::detail {

namespace fs = std::filesystem;

// The operating system's description of a failure: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int err);

// A path as message or output text: bytes that are not UTF-8 become U+FFFD.
std::string display(const fs::path& p);

[[noreturn]] void fail(std::string message);

// Call arguments; a member of the wrong JSON type counts as absent.
const std::string* arg_text(const Json& args, const char* key);
std::optional<bool> arg_bool(const Json& args, const char* key);
// A non-negative integer written without fraction or exponent.
std::optional<uint64_t> arg_uint(const Json& args, const char* key);

// Modification time in whole seconds since the epoch; null before 1970.
Json mtime_json(const struct stat& st);

// Whether `p` equals `dir` or lies below it, compared component by component
// (so "data2" does not lie inside "data").
bool lies_inside(const fs::path& p, const fs::path& dir);

// True when a sandbox root or allowed directories are set.
bool confinement_active(const Settings& s);
// True when `p` is the sandbox root or one of the allowed directories itself.
bool is_confinement_root(const fs::path& p, const Settings& s);
// True when the sandbox root or an allowed directory lies strictly below `p`.
bool contains_confinement_root(const fs::path& p, const Settings& s);

// Resolves a path the way confinement does (longest existing prefix followed
// canonically, the rest appended), without any test. None when the missing
// rest holds "..".
std::optional<fs::path> resolve_existing_prefix(const fs::path& absolute);

// Creates a directory and its missing ancestors (0777 before the umask); an
// existing directory is fine, an existing non-directory is EEXIST.
std::error_code create_dir_all(const fs::path& dir);

// Creates the parent directories of a file about to be written, copied or
// moved; fails with "failed to create directories: {}".
void create_parent_dirs(const fs::path& p);

// Holds the session's one file lock for the scope of a file tool call.
config::FileLock::Permit lock_files(const Settings& s);

}  // namespace vesk::tools::system::detail
