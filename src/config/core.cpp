#include "config/core.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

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
    return v;
}

bool parse_bool(std::string_view text) {
    auto s = text::to_lower_unicode(text);
    return s == "1" || s == "y" || s == "on" || s == "yes" || s == "true";
}

std::optional<std::filesystem::path> user_home_dir() {
    if (auto h = env_var("HOME"); h && !h->empty()) return std::filesystem::path(*h);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> vesk_home_dir() {
    if (auto h = env_var("TOVRA_CLIENT_HOME"); h && !h->empty()) return std::filesystem::path(*h);
    auto home = user_home_dir();
    if (!home) return std::nullopt;
    return *home / ".tovra_client";
}

}  // namespace vesk::config
