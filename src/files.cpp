#include "files.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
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

bool ensure_dir(const fs::path& dir) {
    if (dir.empty()) return true;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec);
}

namespace {

std::string fmt_tmp_suffix() {
    static std::atomic<unsigned> counter{0};
    return ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

[[noreturn]] void fail(const std::string& what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

}  // namespace

void write_file_whole(const fs::path& path, std::string_view data, std::optional<mode_t> mode) {
    auto parent = path.parent_path();
    ensure_dir(parent);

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
    auto cleanup = [&](int err, const char* what) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(what, path, err);
    };
    // Exact bits, independent of the umask, when they are known.
    if (chmod_needed && ::fchmod(fd, bits) != 0) cleanup(errno, "cannot set permissions");
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        auto n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            cleanup(errno, "cannot write file");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) cleanup(errno, "cannot sync file");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("cannot close file", path, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("cannot replace file", path, err);
    }
}

}  // namespace vesk::files
