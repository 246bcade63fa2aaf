// version_check.hpp — at most once a day, asks the release host for the latest
// published client version and keeps an update notice for one banner.
// Runs in the background; every failure is silent.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::version_check {

inline constexpr const char* MARKER_FILE = "last_version_check_cli";
inline constexpr std::chrono::seconds MIN_INTERVAL{86'400};
inline constexpr std::string_view RELEASE_PATH = "releases/tovra-vesk/cli";

struct UpdateInfo {
    std::string current;
    std::string latest;
};

// True when the marker's time is known, not in the future and less than a
// day before `now`.
bool checked_recently(const std::filesystem::path& marker, std::chrono::system_clock::time_point now);

// "{release base}/releases/tovra-vesk/cli/latest/version.txt"
std::string latest_url(std::string_view release_base);

// The trimmed body of the release metadata; throws std::runtime_error with
// "http client: …", "fetch {url}: …", "HTTP {status}" or "read body: …".
std::string fetch_latest_version(std::string_view release_base);

// Digits and dots with an optional pre-release suffix, at most 32 characters:
// anything else from the release host is ignored.
bool looks_like_version(std::string_view text);

// True when candidate `a` is newer than running version `b`, comparing the
// dot-separated numbers position by position (missing or unreadable as 0).
bool is_newer(std::string_view a, std::string_view b);

// What the release host published (version.txt's body), read against the
// running version: the version to announce, or none when it is not newer or
// does not look like a version.
std::optional<std::string> newer_release(std::string_view published, std::string_view current);

// The whole check, run synchronously: marker test, fetch, marker write,
// comparison (one leading "v" of the published text set aside), store in the
// pending slot.
void check();
// Starts `check` on a detached thread and returns at once.
void spawn_version_check();

// Takes the pending notice (leaving the slot empty) and prints its banner on
// standard error.
void print_pending_update_banner();
// For tests and the banner: the notice's text, or none.
std::optional<UpdateInfo> take_pending();
void set_pending(UpdateInfo info);
std::string banner_text(const UpdateInfo& info, std::string_view release_base);

}  // namespace vesk::version_check
