// log.hpp — the client's own diagnostic log: one time-stamped line per entry in
// a rotating file in the client home, an optional echo to standard error, and
// an in-memory ring of the last 50 entries. Never fails; never holds secrets;
// messages lose escape sequences and control characters (line feeds and tabs
// stay), tags all of them, before they are kept or written.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::log {

enum Level : uint8_t { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3 };

// Entries below this level are dropped. INFO at start; the shell's debug
// toggle stores DEBUG or INFO.
extern std::atomic<uint8_t> MIN_LEVEL;

inline constexpr uint64_t ROTATE_AT = 5 * 1024 * 1024;
inline constexpr size_t RING_CAPACITY = 50;

struct LogEntry {
    std::string time;   // "%H:%M:%S", local
    std::string level;  // "DEBUG", "INFO", "WARN", "ERROR"
    std::string tag;
    std::string message;
};

// The log file, appended to; rotated into three generations at 5 MiB.
class RotatingFile {
public:
    RotatingFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Opens with create and append; the file gets mode 0600, an existing one
    // too (a regular file only). Null on failure.
    static std::unique_ptr<RotatingFile> open(const std::filesystem::path& path);
    static int open_fd(const std::filesystem::path& path);
    // Rotates first when the file has reached ROTATE_AT; errors are ignored.
    void write_line(std::string_view line);

private:
    void rotate();
    std::filesystem::path path_;
    int fd_;
};

std::optional<std::filesystem::path> default_log_path();
std::filesystem::path log_file_path();
std::filesystem::path rotated_path(const std::filesystem::path& path, unsigned n);

// Removes ECMA-48 escape sequences (CSI, OSC, DCS/SOS/PM/APC, two-byte escapes).
std::string strip_escapes(std::string_view message);
// What an entry keeps of its message (escape sequences whole, then every
// other control but line feed and tab) and of its tag (all of them).
std::string clean_message(std::string_view message);
std::string clean_tag(std::string_view tag);

// A copy of the ring, oldest first.
std::vector<LogEntry> recent_entries();

}  // namespace vesk::log

namespace vesk {

void vesk_log(log::Level level, std::string_view tag, std::string_view message, bool echo = false);

}  // namespace vesk
