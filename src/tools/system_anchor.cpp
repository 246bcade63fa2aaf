// Reaching a checked path through directory descriptors, so that a link
// swapped into it after the check cannot redirect the tool that uses it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "tools/system_support.hpp"

namespace vesk::tools::system::detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int Anchored::open(int flags, mode_t mode) const {
    return ::openat(dir.get(), name.c_str(), flags | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW), mode);
}

int Anchored::at_flags() const { return follow_last ? 0 : AT_SYMLINK_NOFOLLOW; }

int Anchored::stat(struct stat& st) const {
    return ::fstatat(dir.get(), name.c_str(), &st, at_flags()) == 0 ? 0 : errno;
}

int Anchored::lstat(struct stat& st) const {
    return ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

namespace {

constexpr int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Cleared once the kernel turns out not to know openat2.
std::atomic<bool> have_openat2{true};

// One call that resolves the whole chain without following any link, where
// the kernel has it. Any failure leaves the wording of the error (and the
// creating of missing directories) to the walk.
int open_beneath(int root, const std::string& rel) {
    if (!have_openat2.load(std::memory_order_relaxed)) return -1;
    struct open_how how {};
    how.flags = dir_flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    auto fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) have_openat2.store(false, std::memory_order_relaxed);
    return static_cast<int>(fd);
}

// Why `part` in `dir` could not be entered as a directory: a link there is
// ELOOP; a non-directory is EEXIST when it was to be created, as mkdir says.
int not_a_directory(int dir, const std::string& part, bool make_dirs) {
    struct stat st {};
    if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ENOTDIR;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    return make_dirs ? EEXIST : ENOTDIR;
}

std::expected<UniqueFd, int> open_dirs(const std::vector<std::string>& parts, bool make_dirs) {
    UniqueFd cur(::open("/", dir_flags));
    if (cur.get() < 0) return std::unexpected(errno);
    if (parts.empty()) return cur;
    std::string rel;
    for (const auto& p : parts) {
        if (!rel.empty()) rel += '/';
        rel += p;
    }
    if (int fd = open_beneath(cur.get(), rel); fd >= 0) return UniqueFd(fd);
    for (const auto& part : parts) {
        int next = ::openat(cur.get(), part.c_str(), dir_flags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT && make_dirs) {
            if (::mkdirat(cur.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
            next = ::openat(cur.get(), part.c_str(), dir_flags | O_NOFOLLOW);
        }
        if (next < 0) {
            int err = errno;
            if (err == ENOTDIR) err = not_a_directory(cur.get(), part, make_dirs);
            return std::unexpected(err);
        }
        cur = UniqueFd(next);
    }
    return cur;
}

}  // namespace

std::expected<Anchored, int> anchor(const fs::path& resolved, const Settings& s, bool make_dirs) {
    std::vector<std::string> parts;
    for (const auto& c : resolved.relative_path()) {
        const auto& n = c.native();
        if (!n.empty() && n != ".") parts.push_back(n);
    }
    // Checked paths are absolute and free of ".."; anything else is refused
    // rather than guessed at.
    if (!resolved.is_absolute() || std::find(parts.begin(), parts.end(), "..") != parts.end())
        return std::unexpected(EINVAL);
    std::string name = ".";
    if (!parts.empty()) {
        name = std::move(parts.back());
        parts.pop_back();
    }
    auto dir = open_dirs(parts, make_dirs);
    if (!dir) return std::unexpected(dir.error());
    return Anchored{std::move(*dir), std::move(name), !confinement_active(s)};
}

Anchored anchor_with_parents(const fs::path& resolved, const Settings& s) {
    auto a = anchor(resolved, s, true);
    if (!a) fail(fmt::format("failed to create directories: {}", os_error_text(a.error())));
    return std::move(*a);
}

int make_dir(const fs::path& resolved, const Settings& s) {
    auto a = anchor(resolved, s, true);
    if (!a) return a.error();
    if (::mkdirat(a->dir.get(), a->name.c_str(), 0777) == 0) return 0;
    int err = errno;
    // Already there (or made meanwhile by another creator).
    struct stat st {};
    if (err == EEXIST && a->stat(st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
}

DirStream::DirStream(int dir, const char* name, int flags) {
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) return;
    d_ = ::fdopendir(fd);
    if (!d_) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
}

DirStream::~DirStream() {
    if (d_) ::closedir(d_);
}

int DirStream::fd() const { return ::dirfd(d_); }

const struct dirent* DirStream::next(int& err) {
    while (true) {
        errno = 0;
        const struct dirent* e = ::readdir(d_);
        if (!e) {
            err = errno;
            return nullptr;
        }
        std::string_view name = e->d_name;
        if (name != "." && name != "..") return e;
    }
}

namespace {

bool is_dir_at(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint64_t count_tree(int dir) {
    DirStream d(dir, ".", 0);
    if (!d) return 0;
    uint64_t count = 0;
    int err = 0;
    while (const auto* e = d.next(err)) {
        const char* name = e->d_name;
        ++count;
        if (!is_dir_at(d.fd(), name)) continue;
        UniqueFd sub(::openat(d.fd(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() >= 0) count += count_tree(sub.get());
    }
    return count;
}

int remove_tree(int dir, const char* name) {
    if (!is_dir_at(dir, name)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    DirStream d(dir, name, O_NOFOLLOW);
    if (!d) return errno == ENOENT ? 0 : errno;
    // Names first: a directory is not changed while it is being read.
    std::vector<std::string> names;
    int err = 0;
    while (const auto* e = d.next(err)) names.emplace_back(e->d_name);
    if (err) return err;
    for (const auto& n : names)
        if (int e = remove_tree(d.fd(), n.c_str())) return e;
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace vesk::tools::system::detail
