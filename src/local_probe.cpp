/*
 * Picks server addresses from the environment or a default, and tells whether an address is local
 * and answers. Both address getters go through resolve_url_or, so they treat blank values and
 * trailing slashes alike. is_loopback_url judges the host as written and makes no name lookup,
 * while probe_health does go to the network.
 */
#include "local_probe.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "config/core.hpp"
#include "platform/http.hpp"
#include "text.hpp"
#include "url.hpp"

namespace vesk::local_probe {

std::string resolve_url_or(std::optional<std::string_view> value, std::string_view fallback) {
    std::string_view taken = fallback;
    if (value) {
        auto t = text::trim(*value);
        if (!t.empty()) taken = t;
    }
    return text::trim_trailing_slashes(taken);
}

std::string local_vesk_url() {
    auto v = config::env_var("VESK_API_URL");
    return resolve_url_or(v ? std::optional<std::string_view>(*v) : std::nullopt, "http://localhost:3100");
}

std::string local_tovra_url() {
    auto v = config::env_var("DBAAS_API_URL");
    return resolve_url_or(v ? std::optional<std::string_view>(*v) : std::nullopt, "http://localhost:8080");
}

bool is_loopback_url(std::string_view u) {
    auto parts = url::parse(u);
    if (!parts) return false;
    if (text::to_lower_ascii(parts->host) == "localhost") return true;
    // inet_pton takes an IPv6 address without the URL's brackets, and needs the terminated copy
    // made below.
    std::string_view h = parts->host;
    while (h.starts_with('[')) h.remove_prefix(1);
    while (h.ends_with(']')) h.remove_suffix(1);
    std::string host(h);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool probe_health(std::string_view base, std::string_view path) {
    try {
        platform::http::Client client(std::chrono::seconds(2));
        // The base loses its trailing slashes, so the path has to bring its own leading one.
        return client.get(fmt::format("{}{}", text::trim_trailing_slashes(base), path)).send().is_success();
    } catch (const std::exception&) {
        return false;  // not reachable, too slow or not a URL: not healthy
    }
}

}  // namespace vesk::local_probe
