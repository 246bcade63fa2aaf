// url.hpp — URL helpers: the identity-provider domain as an https URL, and
// the host of a URL.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vesk::url {

// Trims, drops trailing slashes and makes the domain an https URL. Plain http
// is kept only for a loopback host (the identity token must not travel in the
// clear to a remote host); any other http URL is upgraded with a warning.
std::string normalize_domain(std::string_view domain);

struct Parts {
    std::string scheme;  // lower case
    std::string host;    // as written, brackets of an IPv6 literal included
    std::optional<int> port;
    std::string path;    // from the first '/' after the authority, query included
};
// Parses an absolute URL of the form scheme://[userinfo@]host[:port][/path];
// none when it has no scheme or no host.
std::optional<Parts> parse(std::string_view url);

}  // namespace vesk::url
