#include "platform/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "platform/sync.hpp"
#include "url.hpp"

extern char** environ;

namespace vesk::platform {

namespace {

#ifdef __APPLE__
constexpr const char* OPENER = "open";
#else
constexpr const char* OPENER = "xdg-open";
#endif

bool is_web_url(std::string_view url) {
    auto parts = url::parse(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
    // Control characters (a newline, say) have no business in an address.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

bool open_url(std::string_view url) {
    if (!is_web_url(url)) return false;
    std::string program = OPENER;
    std::string arg(url);
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, OPENER, nullptr, nullptr, argv, environ) != 0) return false;
    // The opener's outcome is not our concern, but it must not linger as a zombie.
    spawn("opener-reaper", [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return true;
}

}  // namespace vesk::platform
