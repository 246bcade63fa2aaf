#include "files.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vesk::files {

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

std::expected<std::string, std::string> read_file_text(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            std::string why = std::strerror(errno);
            ::close(fd);
            return std::unexpected(std::move(why));
        }
    }
    ::close(fd);
    return data;
}

bool ensure_dir(const fs::path& dir) {
    if (dir.empty()) return true;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec);
}

std::error_code make_dirs(const fs::path& dir, mode_t mode) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::error_code() : std::error_code(EEXIST, std::generic_category());
    auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir)
        if (auto ec = make_dirs(parent, mode)) return ec;
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    int err = errno;
    // Raced with another creator, or the name ends in "." or "..".
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::error_code(err, std::generic_category());
}

namespace {

unsigned next_tmp_number() {
    static std::atomic<unsigned> counter{0};
    return counter++;
}

std::string fmt_tmp_suffix() { return ".tmp." + std::to_string(::getpid()) + "." + std::to_string(next_tmp_number()); }

// Temporary files of `path` ("<name>.tmp.<pid>.<n>") left by a writer that
// was killed before its rename. Only those of a process that is gone: another
// session may be writing the same file right now.
void remove_stale_temporaries(const fs::path& path) {
    const std::string prefix = path.filename().string() + ".tmp.";
    std::error_code ec;
    fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(name).substr(prefix.size());
        auto dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        auto count = rest.substr(dot + 1);
        if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) continue;
        pid_t pid = 0;
        auto [end, bad] = std::from_chars(rest.data(), rest.data() + dot, pid);
        if (bad != std::errc() || end != rest.data() + dot || pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::regular) ::unlink(it->path().c_str());
    }
}

[[noreturn]] void fail(const std::string& what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// Writes all of `data`; 0 or the errno of the failure.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Fills the open temporary file `tmp`, syncs it and renames it over `name`,
// both in `dir` (AT_FDCWD for paths). The temporary file is gone afterwards,
// whatever happens.
void fill_and_rename(int fd, int dir, const char* tmp, const char* name, std::string_view data) {
    auto cleanup = [&](int err, const char* what) {
        ::close(fd);
        ::unlinkat(dir, tmp, 0);
        fail(what, name, err);
    };
    if (int err = write_all(fd, data)) cleanup(err, "cannot write file");
    if (::fsync(fd) != 0) cleanup(errno, "cannot sync file");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlinkat(dir, tmp, 0);
        fail("cannot close file", name, err);
    }
    if (::renameat(dir, tmp, dir, name) != 0) {
        int err = errno;
        ::unlinkat(dir, tmp, 0);
        fail("cannot replace file", name, err);
    }
}

// Truncates (or creates) the file and writes it where it stands: its inode,
// links, owner and bits stay. Only a regular file is written, and with
// `sole_link` only one that no other name shares: that is judged on the open
// file, so a link made meanwhile is seen.
void write_in_place(int dir, const std::string& name, std::string_view data, bool sole_link) {
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (fd < 0) fail("cannot open file", name, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        fail("not a regular file", name, err);
    }
    if (sole_link && st.st_nlink > 1) {
        ::close(fd);
        fail("file has other hard links", name, EMLINK);
    }
    int err = ::ftruncate(fd, 0) != 0 ? errno : write_all(fd, data);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (err) fail("cannot write file", name, err);
}

}  // namespace

void write_file_whole(const fs::path& path, std::string_view data, std::optional<mode_t> mode) {
    auto parent = path.parent_path();
    ensure_dir(parent);
    remove_stale_temporaries(path);

    mode_t bits = 0666;
    bool chmod_needed = false;
    struct stat st {};
    if (mode) {
        bits = *mode;
        chmod_needed = true;
    } else if (::stat(path.c_str(), &st) == 0) {
        bits = st.st_mode & 07777;
        chmod_needed = true;
    }

    auto tmp = path;
    tmp += fmt_tmp_suffix();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, chmod_needed ? (bits & 0700) : bits);
    if (fd < 0) fail("cannot create temporary file", tmp, errno);
    // Exact bits, independent of the umask, when they are known.
    if (chmod_needed && ::fchmod(fd, bits) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        fail("cannot set permissions", path, err);
    }
    fill_and_rename(fd, AT_FDCWD, tmp.c_str(), path.c_str(), data);
}

std::string temporary_name() {
    return ".vesk-" + std::to_string(::getpid()) + "-" + std::to_string(next_tmp_number()) + ".tmp";
}

bool write_user_file(int dir, const std::string& name, std::string_view data, OtherLinks links) {
    struct stat st {};
    const bool exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode);
    if (exists && !S_ISREG(st.st_mode)) fail("not a regular file", name, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    const bool detach = links == OtherLinks::Detach;
    const bool shared = exists && st.st_nlink > 1;
    auto in_place = [&] {
        write_in_place(dir, name, data, detach);
        return false;
    };
    // Another link would keep the old contents after a rename.
    if (shared && !detach) return in_place();
    const auto tmp = temporary_name();
    int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : 0666);
    if (fd < 0) return in_place();  // e.g. a directory only the file in it may be written
    if (exists) {
        struct stat made {};
        bool kept = ::fstat(fd, &made) == 0;
        if (kept && (made.st_uid != st.st_uid || made.st_gid != st.st_gid))
            kept = ::fchown(fd, st.st_uid, st.st_gid) == 0;
        kept = kept && ::fchmod(fd, st.st_mode & 07777) == 0;
        if (!kept) {
            // The replacement could not be the same file to its owner: write in place.
            ::close(fd);
            ::unlinkat(dir, tmp.c_str(), 0);
            return in_place();
        }
    }
    fill_and_rename(fd, dir, tmp.c_str(), name.c_str(), data);
    return shared;
}

}  // namespace vesk::files
