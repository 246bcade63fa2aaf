/*
 * Reads the environment, locates the client home and prepares a Config before the file layer is
 * applied. The home lookup tries the named home first and the user's home second, and
 * make_home_dir finishes by tightening the default one.
 */
#include "config/core.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include <fmt/format.h>

#include "files.hpp"
#include "log.hpp"
#include "text.hpp"

namespace vesk::config {

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> env_nonblank(const char* name) {
    auto v = env_var(name);
    if (!v || text::trim(*v).empty()) return std::nullopt;
    // The value keeps its surrounding blanks; env_u64 trims it before parsing.
    return v;
}

bool parse_bool(std::string_view text) {
    auto s = text::to_lower_unicode(text);
    return s == "1" || s == "y" || s == "on" || s == "yes" || s == "true";
}

std::optional<std::filesystem::path> user_home_dir() {
    if (auto h = env_var("HOME"); h && !h->empty()) return std::filesystem::path(*h);
    // The record sits in static storage that a later call may overwrite, so the path copies it at
    // once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

namespace {

std::optional<std::filesystem::path> named_home() {
    if (auto h = env_var("TOVRA_CLIENT_HOME"); h && !h->empty()) return std::filesystem::path(*h);
    return std::nullopt;
}

// Older clients made the default home 0755. It is closed to others when it is
// this user's own directory, not a link to one elsewhere; a home the user
// named keeps the bits the user gave it.
void close_default_home() {
    if (named_home()) return;
    auto home = vesk_home_dir();
    if (!home) return;
    // The open fails if the last component is a symbolic link. Working through the descriptor
    // keeps the checks and the chmod on one directory even if the path is swapped meanwhile.
    int fd = ::open(home->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // The mask drops the group and other bits and keeps the rest: 0755 becomes 0700.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
}

}  // namespace

std::optional<std::filesystem::path> vesk_home_dir() {
    if (auto h = named_home()) return h;
    auto home = user_home_dir();
    if (!home) return std::nullopt;
    return *home / ".tovra_client";
}

std::error_code make_home_dir(const std::filesystem::path& dir) {
    auto ec = files::make_dirs(dir, HOME_DIR_MODE);
    // Acts on the home itself, not on dir, so making .permissions tightens the home too.
    if (!ec) close_default_home();
    return ec;
}

}  // namespace vesk::config

namespace vesk::config {

std::optional<double> validate_min_score(double x) {
    // Both comparisons are false for NaN, which therefore reaches its own case. What is left after
    // that is out of range: -0.2 gives 0 and 1.7 gives 1.
    if (x >= 0.0 && x <= 1.0) return x;
    if (std::isnan(x)) {
        vesk_log(log::WARN, "config", "min_score NaN is not a number - ignored");
        return std::nullopt;
    }
    double r = x < 0.0 ? 0.0 : 1.0;
    vesk_log(log::WARN, "config", fmt::format("min_score {} is out of range [0.0, 1.0], clamped to {}", x, r));
    return r;
}

Config Config::make_new(std::string tovra_url, std::string api_key) {
    Config c;
    c.tovra_url = std::move(tovra_url);
    c.api_key = std::move(api_key);
    c.system_tools = SystemToolsConfig::make_default();
    return c;
}

void Config::ensure_ws_url() {
    if (ws_url || tovra_url.empty()) return;
    auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
        // Stepping over the replacement keeps text just written from being searched again.
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
        return s;
    };
    auto url = replace_all(replace_all(tovra_url, "https://", "wss://"), "http://", "ws://");
    ws_url = fmt::format("{}/ws", text::trim_trailing_slashes(url));
}

bool is_secret_setting(std::string_view key) {
    // The suffix needs its separator and case counts: "monkey" does not match, "token_limit" does.
    return key.ends_with("-key") || key.ends_with("_key") || key.find("secret") != std::string_view::npos ||
           key.find("token") != std::string_view::npos;
}

}  // namespace vesk::config
