/*
 * `parse` cuts a URL from the left: scheme, then authority up to the first '/', '?' or '#', then
 * the rest as path; user info, host and port are split out of the authority afterwards.
 * `normalize_domain` doesn't split the URL: it goes by the prefix of the trimmed text and asks
 * `local_probe` whether an http address may stay as it is.
 */
#include "url.hpp"

#include <spdlog/spdlog.h>

#include "local_probe.hpp"
#include "text.hpp"

namespace vesk::url {

std::optional<Parts> parse(std::string_view u) {
    auto colon = u.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Parts p;
    p.scheme = text::to_lower_ascii(u.substr(0, colon));
    for (char c : p.scheme)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    auto rest = u.substr(colon + 3);
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    p.path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
    // The last '@' ends the user info, so an earlier one inside a password doesn't become part of
    // the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 literal has colons of its own, so the port is looked for only after the
    // ']': "[::1]:8080" gives host "[::1]" and port 8080.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
    // A bare trailing colon, as in "host:", leaves `port` empty and counts as no port.
    if (!port.empty()) {
        int v = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            // With the range checked after each digit, `v` never passes 655,359, so a long run of
            // digits can't overflow the int.
            v = v * 10 + (c - '0');
            if (v > 65535) return std::nullopt;
        }
        p.port = v;
    }
    p.host = std::string(host);
    return p;
}

std::string normalize_domain(std::string_view domain) {
    // The scheme is judged before trailing slashes go, so a bare "http://"
    // still counts as an http URL.
    auto t = text::trim(domain);
    constexpr std::string_view https = "https://";
    constexpr std::string_view http = "http://";
    if (t.starts_with(https)) return std::string(https) + text::trim_trailing_slashes(t.substr(https.size()));
    if (t.starts_with(http)) {
        auto d = std::string(http) + text::trim_trailing_slashes(t.substr(http.size()));
        if (local_probe::is_loopback_url(d)) return d;
        auto upgraded = std::string(https) + d.substr(http.size());
        spdlog::warn("Auth0 domain was configured with http://, forcing HTTPS: {}", upgraded);
        return upgraded;
    }
    return std::string(https) + text::trim_trailing_slashes(t);
}

}  // namespace vesk::url
