// platform/open_url.hpp — hands a web address to the system's opener (`open`
// on macOS, `xdg-open` elsewhere) so the default browser shows it.
#pragma once
#include <string_view>

namespace vesk::platform {

// Starts the opener with the URL as its single argument (never through a
// shell) and returns without waiting for it. Only http and https URLs are
// handed over, since the addresses come from remote answers. False when the
// URL is refused or no process could be started.
bool open_url(std::string_view url);

}  // namespace vesk::platform
