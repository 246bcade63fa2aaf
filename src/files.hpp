// files.hpp — whole-file reads and writes. Every writer of the client home goes
// through write_file_whole, so a crash or a full disk never leaves half a file.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>

namespace vesk::files {

// Reads a whole file; none when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Reads a whole file; the operating system's error text when it cannot
// ("No such file or directory", "Is a directory", ...).
std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path);

// Writes `data` to a temporary file beside `path`, syncs it and renames it over
// `path`. An existing file keeps its permission bits unless `mode` is given; a
// new file gets `mode`, else 0666 before the umask. The temporary file is
// created with the final bits, so a secret is never readable in between.
// Missing parent directories are created. Throws std::filesystem::filesystem_error.
void write_file_whole(const std::filesystem::path& path, std::string_view data,
                      std::optional<mode_t> mode = std::nullopt);

// What a write does to other hard links of the file it replaces.
enum class OtherLinks {
    Share,   // they see the new contents: the file is written where it stands
    Detach,  // they keep the old contents: the name alone gets a new file
};

// Replaces the contents of the user's file `name` in the open directory `dir`,
// or creates it (0666 before the umask), keeping what the file is: its
// permission bits, owner and group. Through a short-named temporary file in
// the same directory and a rename where that keeps all of it; otherwise (a
// directory the temporary file cannot be made in, an owner that cannot be
// given to it) the file is truncated and written in place. Other hard links
// to it are shared (written in place too) or detached as `links` says; a
// detached file that cannot be replaced is not written at all (EMLINK). A
// link in the file's place is replaced, never written through. The caller
// decides whether the file may be written at all. True when other hard links
// were detached. Throws std::filesystem::filesystem_error.
bool write_user_file(int dir, const std::string& name, std::string_view data,
                     OtherLinks links = OtherLinks::Share);

// A short hidden name for a temporary file beside another, fit for any
// directory whatever the other file's name: ".vesk-<pid>-<n>.tmp".
std::string temporary_name();

// Creates a directory with all missing parents (0777 before the umask).
bool ensure_dir(const std::filesystem::path& dir);
// Creates a directory with all missing parents, each with `mode` before the
// umask; an existing directory is kept as it is. The error otherwise (EEXIST
// for something else in the way).
std::error_code make_dirs(const std::filesystem::path& dir, mode_t mode);

}  // namespace vesk::files
