// files.hpp — whole-file reads and writes. Every writer of the client home goes
// through write_file_whole, so a crash or a full disk never leaves half a file.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// Replaces the contents of the user's file `name` in the open directory `dir`,
// or creates it (0666 before the umask), keeping what the file is: its
// permission bits, owner and group, and every hard link to it. Through a
// short-named temporary file in the same directory and a rename where that
// keeps all of it; otherwise (more than one link, a directory the temporary
// file cannot be made in, an owner that cannot be given to it) the file is
// truncated and written in place. A link in the file's place is replaced,
// never written through. The caller decides whether the file may be written
// at all. Throws std::filesystem::filesystem_error.
void write_user_file(int dir, const std::string& name, std::string_view data);

// Creates a directory with all missing parents (0777 before the umask).
bool ensure_dir(const std::filesystem::path& dir);

}  // namespace vesk::files
