#include "log.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/core.hpp"
#include "files.hpp"
#include "text.hpp"

namespace fs = std::filesystem;

namespace vesk::log {

std::atomic<uint8_t> MIN_LEVEL{INFO};

namespace {

constexpr const char* padded_names[] = {"DEBUG", "INFO ", "WARN ", "ERROR"};
constexpr const char* names[] = {"DEBUG", "INFO", "WARN", "ERROR"};

struct Logger {
    std::mutex file_mu;
    std::unique_ptr<RotatingFile> file;
    std::mutex ring_mu;
    std::deque<LogEntry> ring;

    Logger() {
        auto path = default_log_path();
        if (!path) return;
        // The default log lies in the client home, made private like the rest.
        if (path->parent_path() == config::vesk_home_dir()) config::make_home_dir(path->parent_path());
        else files::ensure_dir(path->parent_path());
        int fd = RotatingFile::open_fd(*path);
        if (fd < 0) {
            std::fprintf(stderr,
                         "[vesk] warning: cannot open log file %s: %s - file logging disabled; entries are kept in "
                         "the in-memory ring buffer and echoed to stderr only when verbose/echo is enabled\n",
                         path->c_str(), std::strerror(errno));
            return;
        }
        file = std::make_unique<RotatingFile>(*path, fd);
    }
};

Logger& logger() {
    // Built once, on the first entry that passes the threshold, and never
    // destroyed: detached tasks may still log while the process exits.
    static Logger* instance = new Logger;
    return *instance;
}

}  // namespace

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) ::close(fd_);
}

int RotatingFile::open_fd(const fs::path& p) {
    // Entries carry server answers and paths: for the user's eyes only, like the history.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // A log an older version left readable to others is made private too;
    // only a regular file, never a terminal or a pipe the log was pointed at.
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    return fd;
}

std::unique_ptr<RotatingFile> RotatingFile::open(const fs::path& path) {
    int fd = open_fd(path);
    if (fd < 0) return nullptr;
    return std::make_unique<RotatingFile>(path, fd);
}

void RotatingFile::write_line(std::string_view line) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) >= ROTATE_AT) rotate();
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        auto n = ::write(fd_, p, left);
        if (n <= 0) return;  // write errors are ignored by design
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void RotatingFile::rotate() {
    std::error_code ec;
    fs::remove(rotated_path(path_, 3), ec);
    if (fs::exists(rotated_path(path_, 2), ec)) fs::rename(rotated_path(path_, 2), rotated_path(path_, 3), ec);
    if (fs::exists(rotated_path(path_, 1), ec)) fs::rename(rotated_path(path_, 1), rotated_path(path_, 2), ec);
    fs::rename(path_, rotated_path(path_, 1), ec);
    int fd = open_fd(path_);
    if (fd >= 0) {  // on failure the old handle stays and takes the line
        ::close(fd_);
        fd_ = fd;
    }
}

std::optional<fs::path> default_log_path() {
    if (auto v = config::env_var("LOG_FILE")) {
        if (*v == "off" || *v == "none") return std::nullopt;
        return fs::path(*v);
    }
    if (auto home = config::vesk_home_dir()) return *home / "vesk.log";
    return fs::path("vesk.log");
}

fs::path log_file_path() {
    if (auto p = default_log_path()) return *p;
    if (auto home = config::vesk_home_dir()) return *home / "vesk.log";
    return fs::path("vesk.log");
}

fs::path rotated_path(const fs::path& path, unsigned n) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    return dir / fmt::format("{}.{}", path.filename().string(), n);
}

std::string strip_escapes(std::string_view m) {
    std::string out;
    out.reserve(m.size());
    size_t i = 0;
    const size_t n = m.size();
    auto skip_to_st = [&](size_t from, bool bel_ends) {
        for (size_t k = from; k < n; ++k) {
            if (bel_ends && m[k] == '\x07') return k + 1;
            if (m[k] == '\x1b' && k + 1 < n && m[k + 1] == '\\') return k + 2;
        }
        return n;
    };
    while (i < n) {
        char c = m[i];
        if (c != '\x1b' || i + 1 >= n) {
            out += c;
            ++i;
            continue;
        }
        char next = m[i + 1];
        if (next == '[') {
            size_t k = i + 2;
            while (k < n && !(m[k] >= 0x40 && m[k] <= 0x7e)) ++k;
            i = k < n ? k + 1 : n;
        } else if (next == ']') {
            i = skip_to_st(i + 2, true);
        } else if (next == 'P' || next == 'X' || next == '^' || next == '_') {
            i = skip_to_st(i + 2, false);
        } else {
            // ESC and the following character; a multi-byte character goes whole.
            size_t k = i + 2;
            if (static_cast<unsigned char>(next) >= 0xC0)
                while (k < n && (static_cast<unsigned char>(m[k]) & 0xC0) == 0x80) ++k;
            i = k;
        }
    }
    return out;
}

// Whole escape sequences first, so that none leaves its parameters behind;
// then every other control, so that `cat vesk.log` is as safe as /log.
std::string clean_message(std::string_view message) { return text::strip_controls(strip_escapes(message)); }

// A tag may carry the start of a server's id ("chat:…").
std::string clean_tag(std::string_view tag) { return text::strip_controls_one_line(strip_escapes(tag)); }

std::vector<LogEntry> recent_entries() {
    auto& lg = logger();
    std::lock_guard lock(lg.ring_mu);
    return {lg.ring.begin(), lg.ring.end()};
}

}  // namespace vesk::log

namespace vesk {

void vesk_log(log::Level level, std::string_view tag, std::string_view message, bool echo) {
    using namespace log;
    if (static_cast<uint8_t>(level) < MIN_LEVEL.load()) return;
    if (level > ERROR) level = ERROR;

    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    char tod[16];
    std::strftime(tod, sizeof tod, "%H:%M:%S", &tm);

    auto clean = clean_message(message);
    auto shown_tag = clean_tag(tag);
    // A message's later lines are indented, so text quoted in it (a server
    // body, a name) cannot pass for an entry of its own.
    std::string body;
    for (char c : clean) {
        body += c;
        if (c == '\n') body += "    ";
    }
    auto line = shown_tag.empty()
                    ? fmt::format("[{}.{:03}] [{}] {}\n", date, ms, padded_names[level], body)
                    : fmt::format("[{}.{:03}] [{}] [{}] {}\n", date, ms, padded_names[level], shown_tag, body);

    auto& lg = logger();
    if (lg.file) {
        std::lock_guard lock(lg.file_mu);
        lg.file->write_line(line);
    }
    if (echo) std::fwrite(line.data(), 1, line.size(), stderr);

    LogEntry entry{tod, names[level], std::move(shown_tag), std::move(clean)};
    std::lock_guard lock(lg.ring_mu);
    if (lg.ring.size() >= RING_CAPACITY) lg.ring.pop_front();
    lg.ring.push_back(std::move(entry));
}

}  // namespace vesk
