// The tools that change the file tree: file_copy, file_move, file_delete,
// dir_create, with the recursive copy and count they use.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "files.hpp"
#include "tools/system.hpp"
#include "tools/system_support.hpp"

namespace vesk::tools::system {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Whether a refusal applies: `dst` is `src` itself (same file, also through a
// hard link) or lies inside the source directory.
void refuse_self_copy(const fs::path& src, const fs::path& dst, const Settings& settings) {
    struct stat s {}, d {};
    auto from = anchor(src, settings);
    if (!from || from->stat(s) != 0) return;  // reported by the copy itself
    auto to = anchor(dst, settings);
    if (to && to->stat(d) == 0 && s.st_dev == d.st_dev && s.st_ino == d.st_ino)
        fail(fmt::format("copy failed: '{}' and '{}' are the same file", display(src), display(dst)));
    if (S_ISDIR(s.st_mode) && lies_inside(dst, src))
        fail(fmt::format("copy failed: destination '{}' lies inside source directory '{}'", display(dst),
                         display(src)));
}

[[noreturn]] void copy_failed(int err) { fail(fmt::format("copy failed: {}", os_error_text(err))); }

// A temporary file of a copy, removed unless it took the place it was made for.
struct PendingFile {
    int dir;
    std::string name;
    ~PendingFile() {
        if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
    }
};

// Copies the open file `in` over the checked path `to` (its directory exists):
// only a regular file into a regular file or a new one, which gets the
// source's permission bits. An existing file is written where it stands, but
// under confinement one with other hard links (which may lie outside it) is
// replaced by a new file, so the other links keep their contents. True then.
bool copy_into(int in, const fs::path& to, const Settings& settings) {
    struct stat from {};
    if (::fstat(in, &from) != 0) copy_failed(errno);
    if (!S_ISREG(from.st_mode)) copy_failed(EINVAL);
    auto place = anchor(to, settings);
    if (!place) copy_failed(place.error());
    struct stat there {};
    if (place->stat(there) == 0) {
        if (!S_ISREG(there.st_mode)) copy_failed(EINVAL);
        if (there.st_dev == from.st_dev && there.st_ino == from.st_ino) copy_failed(EEXIST);
    }
    UniqueFd out(place->open(O_WRONLY | O_CREAT | O_NONBLOCK, S_IWUSR));
    if (out.get() < 0) copy_failed(errno);
    // Judged on the open file, before anything in it changes.
    struct stat made {};
    if (::fstat(out.get(), &made) != 0) copy_failed(errno);
    if (!S_ISREG(made.st_mode)) copy_failed(EINVAL);
    PendingFile pending{place->dir.get(), {}};
    if (made.st_nlink > 1 && confinement_active(settings)) {
        pending.name = files::temporary_name();
        out = UniqueFd(::openat(pending.dir, pending.name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IWUSR));
        if (out.get() < 0) {
            int err = errno;
            pending.name.clear();
            copy_failed(err);
        }
    } else if (::ftruncate(out.get(), 0) != 0) {
        copy_failed(errno);
    }
    if (::fchmod(out.get(), from.st_mode & 07777) != 0) copy_failed(errno);
    char buf[65536];
    while (true) {
        auto got = ::read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) copy_failed(errno);
        if (got == 0) break;
        for (std::string_view left(buf, static_cast<size_t>(got)); !left.empty();) {
            auto n = ::write(out.get(), left.data(), left.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) copy_failed(errno);
            left.remove_prefix(static_cast<size_t>(n));
        }
    }
    if (pending.name.empty()) return false;
    if (::renameat(pending.dir, pending.name.c_str(), pending.dir, place->name.c_str()) != 0) copy_failed(errno);
    pending.name.clear();
    return true;
}

bool copy_one_file(const fs::path& from, const fs::path& to, const Settings& settings) {
    auto place = anchor(from, settings);
    if (!place) copy_failed(place.error());
    UniqueFd in(place->open(O_RDONLY | O_NONBLOCK));
    if (in.get() < 0) copy_failed(errno);
    return copy_into(in.get(), to, settings);
}

// Copies the entries of the open source directory `src` (shown as `src_path`)
// into the checked directory `dst`, which exists. True when a file with other
// hard links was replaced by a new one.
bool copy_entries(DirStream& src, const fs::path& src_path, const fs::path& dst, const Settings& settings) {
    bool detached = false;
    int err = 0;
    while (true) {
        const auto* e = src.next(err);
        if (!e) {
            if (err) fail(fmt::format("failed to read entry: {}", os_error_text(err)));
            break;
        }
        const char* name = e->d_name;
        auto from = src_path / name;
        struct stat st {};
        if (::fstatat(src.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail(fmt::format("failed to get file type: {}", os_error_text(errno)));
        // A link already in the destination tree must not carry the copy out.
        auto to = validate_path((dst / name).native(), settings);
        if (S_ISDIR(st.st_mode)) {
            DirStream sub(src.fd(), name, O_NOFOLLOW);
            if (!sub) fail(fmt::format("failed to read '{}': {}", display(from), os_error_text(errno)));
            if (int e = make_dir(to, settings))
                fail(fmt::format("failed to create '{}': {}", display(to), os_error_text(e)));
            detached = copy_entries(sub, from, to, settings) || detached;
        } else if (S_ISLNK(st.st_mode)) {
            // A link is copied as the file it points to; under confinement that
            // file must lie inside it too, or the copy would bring it in.
            detached = copy_one_file(validate_path(from.native(), settings), to, settings) || detached;
        } else {
            UniqueFd in(::openat(src.fd(), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (in.get() < 0) copy_failed(errno);
            detached = copy_into(in.get(), to, settings) || detached;
        }
    }
    return detached;
}

}  // namespace

uint64_t count_dir_items(const fs::path& dir) {
    UniqueFd d(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return d.get() < 0 ? 0 : count_tree(d.get());
}

bool copy_dir_recursive(const fs::path& src, const fs::path& dst, const Settings& settings) {
    if (int err = make_dir(dst, settings))
        fail(fmt::format("failed to create '{}': {}", display(dst), os_error_text(err)));
    auto place = anchor(src, settings);
    errno = place ? 0 : place.error();
    std::optional<DirStream> d;
    if (place) d.emplace(place->dir.get(), place->name.c_str(), place->follow_last ? 0 : O_NOFOLLOW);
    if (!d || !*d) fail(fmt::format("failed to read '{}': {}", display(src), os_error_text(errno)));
    return copy_entries(*d, src, dst, settings);
}

ToolOutput FileCopyTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* source_arg = arg_text(args, "source");
    if (!source_arg) fail("missing 'source' param");
    const auto* dest_arg = arg_text(args, "destination");
    if (!dest_arg) fail("missing 'destination' param");
    auto source = validate_path(*source_arg, settings_);
    auto dest = validate_path(*dest_arg, settings_);
    refuse_self_copy(source, dest, settings_);
    anchor_with_parents(dest, settings_);
    struct stat st {};
    auto from = anchor(source, settings_);
    if (int err = from ? from->stat(st) : from.error())
        fail(fmt::format("source '{}': {}", display(source), os_error_text(err)));
    Json out{{"copied", true}, {"source", display(source)}, {"destination", display(dest)}};
    if (S_ISDIR(st.st_mode)) {
        if (copy_dir_recursive(source, dest, settings_))
            out["note"] = fmt::format("files in '{}' that had other hard links, which may lie outside the allowed "
                                      "directories, were replaced by new files; the other links keep the old contents",
                                      display(dest));
    } else if (copy_one_file(source, dest, settings_)) {
        out["note"] = detached_note(dest);
    }
    return ToolOutput::ok(std::move(out));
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
    auto to = anchor_with_parents(dest, settings_);
    auto from = anchor(source, settings_);
    errno = from ? 0 : from.error();
    if (!from || ::renameat(from->dir.get(), from->name.c_str(), to.dir.get(), to.name.c_str()) != 0)
        fail(fmt::format("move '{}' -> '{}': {}", display(source), display(dest), os_error_text(errno)));
    return ToolOutput::ok(Json{{"moved", true}, {"source", display(source)}, {"destination", display(dest)}});
}

ToolOutput FileDeleteTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* path_arg = arg_text(args, "path");
    if (!path_arg) fail("missing 'path' param");
    const bool recursive = arg_bool(args, "recursive").value_or(false);
    auto path = removable_path(*path_arg, settings_, "delete", "path");
    auto place = anchor(path, settings_);
    // The type is that of what a link points to, as it is reported.
    struct stat st {};
    if (int err = !place ? place.error() : ::fstatat(place->dir.get(), place->name.c_str(), &st, 0) ? errno : 0)
        fail(fmt::format("'{}': {}", display(path), os_error_text(err)));
    struct stat own {};
    const bool is_link = place->lstat(own) == 0 && S_ISLNK(own.st_mode);
    const bool is_dir = S_ISDIR(st.st_mode);
    auto removal_failed = [&](int err) {
        fail(fmt::format("failed to delete '{}': {}", display(path), os_error_text(err)));
    };
    const int dir = place->dir.get();
    const char* name = place->name.c_str();
    uint64_t items = 1;
    if (!is_dir || is_link) {
        // A link goes as itself, whatever it points to.
        if (is_dir && recursive) {
            UniqueFd target(::openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
            items = target.get() < 0 ? 0 : count_tree(target.get());
        } else if (is_dir) {
            items = 0;
        }
        if (::unlinkat(dir, name, 0) != 0) removal_failed(errno);
    } else if (!recursive) {
        items = 0;
        if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) removal_failed(errno);
    } else {
        UniqueFd tree(::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        items = tree.get() < 0 ? 0 : count_tree(tree.get());
        if (int err = remove_tree(dir, name)) removal_failed(err);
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
    if (int err = make_dir(path, settings_))
        fail(fmt::format("failed to create '{}': {}", display(path), os_error_text(err)));
    return ToolOutput::ok(Json{{"created", true}, {"path", display(path)}});
}

}  // namespace vesk::tools::system
