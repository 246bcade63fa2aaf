/*
 * `spawn_version_check` runs `check` on its own thread: it asks the release host unless the marker
 * file is fresh, and `newer_release` decides whether the answer is worth announcing. The result
 * goes into one mutex-guarded slot, from which `print_pending_update_banner` takes it. Nothing
 * waits for the thread, so a banner call made before the check has stored its result finds the
 * slot empty and prints nothing.
 */
#include "version_check.hpp"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "config/build.hpp"
#include "config/core.hpp"
#include "diag.hpp"
#include "files.hpp"
#include "platform/http.hpp"
#include "text.hpp"

namespace vesk::version_check {

namespace fs = std::filesystem;
namespace http = platform::http;

namespace {

std::mutex pending_mutex;
std::optional<UpdateInfo> pending;

uint64_t piece_number(std::string_view p) {
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    if (p.empty()) return 0;
    uint64_t n = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return 0;
        uint64_t d = uint64_t(c - '0');
        // Tested before multiplying, because unsigned arithmetic wraps without notice and a huge
        // number could then read as a small one.
        if (n > (UINT64_MAX - d) / 10) return 0;  // overflow reads as 0
        n = n * 10 + d;
    }
    return n;
}

// Yields at least one number, even for empty text. A piece with a suffix isn't all digits and
// reads as 0, so "1.4-rc1" becomes {1, 0}.
std::vector<uint64_t> pieces(std::string_view v) {
    std::vector<uint64_t> out;
    size_t pos = 0;
    while (true) {
        auto dot = v.find('.', pos);
        out.push_back(piece_number(v.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos)));
        if (dot == std::string_view::npos) return out;
        pos = dot + 1;
    }
}

}  // namespace

bool checked_recently(const fs::path& marker, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    auto t = fs::last_write_time(marker, ec);
    if (ec) return false;
    auto written = fs::file_time_type::clock::to_sys(t);
    // A marker from the future would give a negative age, which is below the interval, and would
    // hold off checks until the clock had caught up.
    if (written > now) return false;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written);
    return age < MIN_INTERVAL;
}

std::string latest_url(std::string_view release_base) {
    return fmt::format("{}/{}/latest/version.txt", release_base, RELEASE_PATH);
}

std::string fetch_latest_version(std::string_view release_base) {
    auto url = latest_url(release_base);
    http::Client client(std::chrono::seconds(5));
    // Declared outside the `try` so that a failed request and a failed body read can be reported
    // with different messages.
    std::optional<http::Response> resp;
    try {
        resp.emplace(client.get(url).send());
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("fetch {}: {}", url, e.what()));
    }
    if (!resp->is_success()) throw std::runtime_error(fmt::format("HTTP {}", http::status_text(resp->status())));
    try {
        return std::string(text::trim(resp->text()));
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("read body: {}", e.what()));
    }
}

bool looks_like_version(std::string_view t) {
    if (t.empty() || t.size() > 32) return false;
    size_t i = 0;
    bool digit_seen = false;
    for (; i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.'); ++i)
        digit_seen |= t[i] != '.';
    if (!digit_seen || t[0] == '.') return false;
    if (i == t.size()) return t.back() != '.';
    // A digit has been seen, so `i` is at least 1 and `t[i - 1]` is a valid index. "1.2-rc.1"
    // passes; "1.2-" and "1.-rc" don't.
    if (t[i] != '-' || i + 1 == t.size() || t[i - 1] == '.') return false;
    for (++i; i < t.size(); ++i) {
        char c = t[i];
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_newer(std::string_view a, std::string_view b) {
    auto pa = pieces(a), pb = pieces(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // The shorter list is padded with zeros: "1.2" and "1.2.0" come out equal, and "1.10"
        // beats "1.9" because 10 > 9.
        uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

void check() {
    auto home = config::vesk_home_dir();
    auto now = std::chrono::system_clock::now();
    if (home && checked_recently(*home / MARKER_FILE, now)) return;
    std::string latest;
    try {
        latest = fetch_latest_version(config::build::release_url());
    } catch (const std::exception& e) {
        diag::debug(fmt::format("version check skipped: {}", e.what()));
        return;
    }
    // The marker is written only after a successful fetch, so a failed one doesn't hold off the
    // next check. It is written before the comparison, so an answer with nothing new counts as a
    // check too. A failed write doesn't stop the comparison.
    if (home) {
        config::make_home_dir(*home);
        // The seconds are only the file's content: `checked_recently` goes by its modification
        // time.
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        try {
            files::write_file_whole(*home / MARKER_FILE, std::to_string(secs), config::HOME_FILE_MODE);
        } catch (...) {
        }
    }
    std::string current = config::build::version();
    if (auto newer = newer_release(latest, current)) set_pending({current, *newer});
}

std::optional<std::string> newer_release(std::string_view published, std::string_view current) {
    auto latest = text::trim(published);
    // Releases are often tagged "v0.25.0": one leading "v" is not part of the number.
    if (latest.starts_with('v')) latest.remove_prefix(1);
    if (latest.empty() || latest == current || !looks_like_version(latest)) return std::nullopt;
    if (!is_newer(latest, current)) return std::nullopt;
    return std::string(latest);
}

void spawn_version_check() {
    // An exception leaving a thread's function would end the whole process, hence the catch-all.
    std::thread([] {
        try {
            check();
        } catch (...) {
        }
    }).detach();
}

void set_pending(UpdateInfo info) {
    std::lock_guard lock(pending_mutex);
    pending = std::move(info);
}

std::optional<UpdateInfo> take_pending() {
    std::lock_guard lock(pending_mutex);
    // A plain move would leave the optional engaged with a moved-from value; the exchange empties
    // it under the lock, so a stored notice is handed out once.
    return std::exchange(pending, std::nullopt);
}

std::string banner_text(const UpdateInfo& info, std::string_view release_base) {
    auto install = fmt::format("curl -fsSL {}/releases/tovra-vesk/install/install.sh | bash -s -- {}", release_base, "cli");
    return fmt::format("\n  \x1b[33mUpdate available:\x1b[0m {} v{} \u2192 v{}\n  Run: \x1b[36m{}\x1b[0m\n\n", "tovra-vesk-cli",
                       info.current, info.latest, install);
}

void print_pending_update_banner() {
    if (auto info = take_pending()) {
        auto text = banner_text(*info, config::build::release_url());
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace vesk::version_check
