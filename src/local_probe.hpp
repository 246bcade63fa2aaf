// local_probe.hpp — finding and testing a Vesk server or Tovra database on this machine.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vesk::local_probe {

// The trimmed value when non-blank, else the default; trailing slashes removed.
std::string resolve_url_or(std::optional<std::string_view> value, std::string_view fallback);
std::string local_vesk_url();   // VESK_API_URL, else http://localhost:3100
std::string local_tovra_url();  // DBAAS_API_URL, else http://localhost:8080
// True for localhost (any case), 127.0.0.0/8 and ::1.
bool is_loopback_url(std::string_view url);
// One unauthenticated GET of base+path with a 2 s limit; true on 2xx.
bool probe_health(std::string_view base, std::string_view path);

}  // namespace vesk::local_probe
