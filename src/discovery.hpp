// discovery.hpp — finding the Vesk server to use when the environment names
// none: the discovery service's list, a server on this machine when one
// answers, and a pick list.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace vesk::discovery {

struct ServerChoice {
    std::string address;  // the server's full_path; empty when it has none
    std::string name;     // its subdomain, else "?"
};

// POST {app_url}/api/auth/discover with the identity token; the reply as JSON.
// Throws VeskError::Agent with "HTTP client: …", "discover failed: …",
// "discover read: …", "discover HTTP {status}: {body}" or "discover JSON: …".
Json discover(std::string_view app_url, std::string_view access_token);

// The line shown for a failed discovery: the `error` text of a JSON object
// embedded in the display text, else the whole display text; cleaned of
// control characters, as the discovery server wrote it.
std::string discovery_failure_message(std::string_view display_text);

// The servers to offer (the local one first when it answers and is not listed
// already) and the database count.
struct Offer {
    std::vector<Json> servers;
    size_t databases = 0;
};
Offer build_offer(const Json* reply, bool local_healthy, std::string_view local_url);
// "subdomain  status  zone", cleaned of control characters.
std::string server_row(const Json& server);

// Prints on standard error; ends the process when there is nothing to offer
// (throws startup::ExitStatus{1}); "Selection cancelled: …" when the pick
// list fails.
ServerChoice discover_and_pick_server(std::string_view app_url, std::string_view access_token);

}  // namespace vesk::discovery
