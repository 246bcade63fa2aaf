// The tools that change the file tree: file_copy, file_move, file_delete,
// dir_create, with the recursive copy and count they use.
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tools/system.hpp"
#include "tools/system_support.hpp"

namespace vesk::tools::system {

namespace fs = std::filesystem;
using namespace detail;

namespace {

struct Dir {
    DIR* d;
    ~Dir() {
        if (d) ::closedir(d);
    }
};

// The next entry other than "." and ".."; none at the end, or on failure with
// errno set.
const struct dirent* next_entry(DIR* d, int& err) {
    while (true) {
        errno = 0;
        const struct dirent* e = ::readdir(d);
        if (!e) {
            err = errno;
            return nullptr;
        }
        std::string_view name = e->d_name;
        if (name != "." && name != "..") return e;
    }
}

// Whether a refusal applies: `dst` is `src` itself (same file, also through a
// hard link) or lies inside the source directory.
void refuse_self_copy(const fs::path& src, const fs::path& dst) {
    struct stat s {}, d {};
    if (::stat(src.c_str(), &s) != 0) return;  // reported by the copy itself
    if (::stat(dst.c_str(), &d) == 0 && s.st_dev == d.st_dev && s.st_ino == d.st_ino)
        fail(fmt::format("copy failed: '{}' and '{}' are the same file", display(src), display(dst)));
    if (S_ISDIR(s.st_mode) && lies_inside(dst, src))
        fail(fmt::format("copy failed: destination '{}' lies inside source directory '{}'", display(dst),
                         display(src)));
}

void copy_one_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) fail(fmt::format("copy failed: {}", os_error_text(ec)));
}

}  // namespace

uint64_t count_dir_items(const fs::path& dir) {
    Dir d{::opendir(dir.c_str())};
    if (!d.d) return 0;
    uint64_t count = 0;
    int err = 0;
    while (const auto* e = next_entry(d.d, err)) {
        ++count;
        auto child = dir / e->d_name;
        struct stat st {};
        if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) count += count_dir_items(child);
    }
    return count;
}

void copy_dir_recursive(const fs::path& src, const fs::path& dst, const Settings& settings) {
    if (auto ec = create_dir_all(dst)) fail(fmt::format("failed to create '{}': {}", display(dst), os_error_text(ec)));
    Dir d{::opendir(src.c_str())};
    if (!d.d) fail(fmt::format("failed to read '{}': {}", display(src), os_error_text(errno)));
    int err = 0;
    while (true) {
        const auto* e = next_entry(d.d, err);
        if (!e) {
            if (err) fail(fmt::format("failed to read entry: {}", os_error_text(err)));
            break;
        }
        auto from = src / e->d_name;
        auto to = dst / e->d_name;
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) fail(fmt::format("failed to get file type: {}", os_error_text(errno)));
        // A link already in the destination tree must not carry the copy out.
        if (confinement_active(settings)) validate_path(to.native(), settings);
        if (S_ISDIR(st.st_mode)) {
            copy_dir_recursive(from, to, settings);
            continue;
        }
        // A link is copied as the file it points to; under confinement that
        // file must lie inside it too, or the copy would bring it in.
        if (S_ISLNK(st.st_mode) && confinement_active(settings)) validate_path(from.native(), settings);
        copy_one_file(from, to);
    }
}

ToolOutput FileCopyTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* source_arg = arg_text(args, "source");
    if (!source_arg) fail("missing 'source' param");
    const auto* dest_arg = arg_text(args, "destination");
    if (!dest_arg) fail("missing 'destination' param");
    auto source = validate_path(*source_arg, settings_);
    auto dest = validate_path(*dest_arg, settings_);
    refuse_self_copy(source, dest);
    create_parent_dirs(dest);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        fail(fmt::format("source '{}': {}", display(source), os_error_text(errno)));
    if (S_ISDIR(st.st_mode)) copy_dir_recursive(source, dest, settings_);
    else copy_one_file(source, dest);
    return ToolOutput::ok(Json{{"copied", true}, {"source", display(source)}, {"destination", display(dest)}});
}

namespace {

// The source of a move or a delete: a link is taken as itself, and neither the
// current directory (by any spelling) nor a confinement root, nor a directory
// holding one, may be taken away.
fs::path removable_path(const std::string& text, const Settings& settings, std::string_view verb,
                        std::string_view member) {
    if (text.empty()) fail(fmt::format("'{}' must not be empty", member));
    auto path = validate_link_path(text, settings);
    if (is_confinement_root(path, settings))
        fail(fmt::format("refusing to {} '{}': it is the sandbox root or an allowed directory", verb, display(path)));
    if (contains_confinement_root(path, settings))
        fail(fmt::format("refusing to {} '{}': it contains the sandbox root or an allowed directory", verb,
                         display(path)));
    std::error_code ec;
    auto cwd = fs::canonical(fs::current_path(ec), ec);
    if (!ec && cwd == path)
        fail(fmt::format("refusing to {} '{}': it is the current working directory", verb, display(path)));
    return path;
}

}  // namespace

ToolOutput FileMoveTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* source_arg = arg_text(args, "source");
    if (!source_arg) fail("missing 'source' param");
    const auto* dest_arg = arg_text(args, "destination");
    if (!dest_arg) fail("missing 'destination' param");
    auto source = removable_path(*source_arg, settings_, "move", "source");
    auto dest = validate_path(*dest_arg, settings_);
    create_parent_dirs(dest);
    if (::rename(source.c_str(), dest.c_str()) != 0)
        fail(fmt::format("move '{}' -> '{}': {}", display(source), display(dest), os_error_text(errno)));
    return ToolOutput::ok(Json{{"moved", true}, {"source", display(source)}, {"destination", display(dest)}});
}

ToolOutput FileDeleteTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* path_arg = arg_text(args, "path");
    if (!path_arg) fail("missing 'path' param");
    const bool recursive = arg_bool(args, "recursive").value_or(false);
    auto path = removable_path(*path_arg, settings_, "delete", "path");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(fmt::format("'{}': {}", display(path), os_error_text(errno)));
    struct stat own {};
    const bool is_link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    const bool is_dir = S_ISDIR(st.st_mode);
    auto removal_failed = [&](int err) {
        fail(fmt::format("failed to delete '{}': {}", display(path), os_error_text(err)));
    };
    uint64_t items = 1;
    if (!is_dir || is_link) {
        // A link goes as itself, whatever it points to.
        if (is_dir) items = recursive ? count_dir_items(path) : 0;
        if (::unlink(path.c_str()) != 0) removal_failed(errno);
    } else if (!recursive) {
        items = 0;
        if (::rmdir(path.c_str()) != 0) removal_failed(errno);
    } else {
        items = count_dir_items(path);
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) removal_failed(ec.value());
    }
    return ToolOutput::ok(Json{{"deleted", true},
                               {"path", display(path)},
                               {"type", is_dir ? "directory" : "file"},
                               {"items_deleted", items}});
}

ToolOutput DirCreateTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* path_arg = arg_text(args, "path");
    if (!path_arg) fail("missing 'path' param");
    auto path = validate_path(*path_arg, settings_);
    if (auto ec = create_dir_all(path)) fail(fmt::format("failed to create '{}': {}", display(path), os_error_text(ec)));
    return ToolOutput::ok(Json{{"created", true}, {"path", display(path)}});
}

}  // namespace vesk::tools::system
