// tools/system_support.hpp — small helpers shared by the implementation files
// of tools/system (argument reading, error texts, the file lock). Internal.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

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

// A descriptor closed at the end of its scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// A checked path at its point of use: the directory it lies in, held open,
// and its name there. A path that validate_path or validate_link_path returned
// holds no link before its last component, so the directory is reached from
// "/" one component at a time without following any: a link swapped in after
// the check ends the walk (ELOOP) instead of leading elsewhere, and what is
// used is what was checked. Under confinement the name is not followed either;
// without it, a last component that is a dangling link behaves as a path
// would (written through on append, replaced by a whole write).
struct Anchored {
    UniqueFd dir;
    std::string name;  // "." for "/" itself
    bool follow_last = false;

    // openat on the name (close-on-exec); -1 with errno on failure.
    int open(int flags, mode_t mode = 0) const;
    // fstatat on the name (the link itself under confinement); 0 or errno.
    int stat(struct stat& st) const;
    // fstatat on the name, never following it; 0 or errno.
    int lstat(struct stat& st) const;
    // The flag for *at calls taking AT_SYMLINK_NOFOLLOW.
    int at_flags() const;
};

// Anchors `resolved`, which validate_path or validate_link_path returned for
// `s`. With `make_dirs`, the missing directories on the way are created (0777
// before the umask; a non-directory in the way is EEXIST). The errno of the
// failure otherwise.
std::expected<Anchored, int> anchor(const fs::path& resolved, const Settings& s, bool make_dirs = false);

// Anchors a file about to be written, copied or moved, creating its parent
// directories; fails with "failed to create directories: {}".
Anchored anchor_with_parents(const fs::path& resolved, const Settings& s);

// Creates the directory `resolved` and its missing ancestors as anchor does;
// an existing directory is fine. 0 or the errno of the failure.
int make_dir(const fs::path& resolved, const Settings& s);

// A directory read entry by entry, opened from a directory descriptor.
class DirStream {
public:
    // Opens `name` in `dir` for reading (`flags` adds e.g. O_NOFOLLOW); on
    // failure the stream is empty and errno tells why.
    DirStream(int dir, const char* name, int flags);
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream();
    explicit operator bool() const { return d_ != nullptr; }
    int fd() const;
    // The next entry other than "." and ".."; null at the end, or on failure
    // with `err` set.
    const struct dirent* next(int& err);

private:
    DIR* d_ = nullptr;
};

// Number of entries below the open directory `dir` at every depth, links not
// followed; an unreadable directory counts 0.
uint64_t count_tree(int dir);

// Removes `name` in `dir` and, when it is a directory, everything below it;
// no link is followed. 0 or the errno of the first failure.
int remove_tree(int dir, const char* name);

// The note of a tool result when a file with other hard links was replaced
// by a new file under confinement: the model is told that the links now differ.
std::string detached_note(const fs::path& path);

// Holds the session's one file lock for the scope of a file tool call.
config::FileLock::Permit lock_files(const Settings& s);

}  // namespace vesk::tools::system::detail
