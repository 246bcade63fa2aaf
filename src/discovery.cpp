/*
 * Finds the servers a signed-in user can connect to and lets them pick one. discover fetches the
 * account's JSON, build_offer merges it with a healthy local server, and discover_and_pick_server
 * prints progress, shows the menu and returns the chosen address and name. A failed discovery is
 * reported but does not end the flow, since a local server may still be on offer. Server-supplied
 * text is stripped of control characters before it reaches the terminal.
 */
#include "discovery.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "device_flow.hpp"
#include "error.hpp"
#include "local_probe.hpp"
#include "platform/http.hpp"
#include "platform/term/prompts.hpp"
#include "record.hpp"
#include "startup.hpp"
#include "text.hpp"

namespace vesk::discovery {

namespace http = platform::http;

namespace {

// Writes by length, so the text needs no terminator, and to standard error, which leaves standard
// output free for other use.
void err(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

// Gives none for a non-object, a missing key or a value that is not a string, so callers can read
// unchecked server data without exceptions.
std::optional<std::string> text_member(const Json& j, const char* key) {
    if (j.is_object()) {
        auto it = j.find(key);
        if (it != j.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

Json discover(std::string_view app_url, std::string_view access_token) {
    auto url = fmt::format("{}/api/auth/discover", text::trim_trailing_slashes(app_url));
    http::Client client(std::chrono::seconds(30));
    // The optional lets the response be created inside the try block and still be used after it.
    std::optional<http::Response> resp;
    try {
        resp.emplace(client.post(url).json(Json{{"access_token", std::string(access_token)}}).send());
    } catch (const std::exception& e) {
        throw VeskError::agent(fmt::format("discover failed: {}", e.what()));
    }
    std::string body;
    try {
        body = resp->text();
    } catch (const std::exception& e) {
        throw VeskError::agent(fmt::format("discover read: {}", e.what()));
    }
    // The body is read before the status is judged so that the error can carry it;
    // discovery_failure_message later looks for the server's own words in there.
    if (resp->status() >= 400) throw VeskError::agent(fmt::format("discover HTTP {}: {}", resp->status(), body));
    try {
        return parse_json(body, DuplicateKeys::KeepLast);
    } catch (const std::exception& e) {
        throw VeskError::agent(fmt::format("discover JSON: {}", e.what()));
    }
}

// Starts at the first brace to skip the prefix: 'discover HTTP 401: {"error":"token expired"}'
// becomes "token expired". Without a parsable object holding a string "error", the whole text is
// shown on one line.
std::string discovery_failure_message(std::string_view display_text) {
    auto brace = display_text.find('{');
    if (brace != std::string_view::npos) {
        if (auto j = try_parse_json(display_text.substr(brace)))
            if (auto e = text_member(*j, "error")) return text::strip_controls_one_line(*e);
    }
    return text::strip_controls_one_line(display_text);
}

// A null or non-object reply counts as no servers and no databases, and a member that is not an
// array is ignored. Databases are only counted; servers are kept whole for the menu.
Offer build_offer(const Json* reply, bool local_healthy, std::string_view local_url) {
    Offer offer;
    if (reply && reply->is_object()) {
        if (auto it = reply->find("vesk_servers"); it != reply->end() && it->is_array())
            offer.servers.assign(it->begin(), it->end());
        if (auto it = reply->find("databases"); it != reply->end() && it->is_array()) offer.databases = it->size();
    }
    if (local_healthy) {
        bool listed = false;
        // An entry without a text "full_path" compares unequal, so it cannot hide the local
        // server. The match is exact: a listed address that differs by a trailing slash counts as
        // another server.
        for (const auto& s : offer.servers) listed |= text_member(s, "full_path") == std::string(local_url);
        if (!listed)
            offer.servers.insert(offer.servers.begin(), Json{{"subdomain", "localhost (dev)"},
                                                             {"status", "running"},
                                                             {"zone", "local"},
                                                             {"full_path", std::string(local_url)}});
    }
    return offer;
}

std::string server_row(const Json& s) {
    return text::strip_controls_one_line(fmt::format("{}  {}  {}", text_member(s, "subdomain").value_or("?"),
                                                     text_member(s, "status").value_or("?"),
                                                     text_member(s, "zone").value_or("")));
}

ServerChoice discover_and_pick_server(std::string_view app_url, std::string_view access_token) {
    err("Discovering deployments...\n");
    std::optional<Json> reply;
    try {
        reply = discover(app_url, access_token);
    } catch (const VeskError& e) {
        err(fmt::format("  {}\n", discovery_failure_message(e.what())));
    }
    auto local = local_probe::local_vesk_url();
    // The health probe runs whether or not discovery succeeded; an empty reply is passed as null.
    auto offer = build_offer(reply ? &*reply : nullptr, local_probe::probe_health(local, "/health"), local);
    if (offer.servers.empty()) {
        err(fmt::format("\n  No vesk servers found.\n  Deploy one from the dashboard: {}\n"
                        "  Or run a local vesk server (`make run`) and re-launch.\n\n",
                        app_url));
        device_flow::open_browser(app_url);
        // The explanation has already been printed, so only the exit status is thrown.
        throw startup::ExitStatus{1};
    }
    err(fmt::format("Found {} vesk server(s), {} database(s)\n", offer.servers.size(), offer.databases));
    platform::term::SelectOptions opts;
    opts.title = "Select a vesk server";
    opts.theme = &platform::term::colorful_theme();
    opts.initial = 0;
    // Rows must be added in the order of offer.servers, without skipping any, because the picked
    // index is used on that vector below.
    for (const auto& s : offer.servers) opts.items.push_back(server_row(s));
    std::optional<size_t> picked;
    try {
        picked = platform::term::select(opts);
    } catch (const std::exception& e) {
        throw startup::StartError(fmt::format("Selection cancelled: {}", e.what()));
    }
    // An empty result means the menu closed without a choice. It must be ruled out before picked
    // is dereferenced.
    if (!picked) throw startup::StartError("Selection cancelled: no server chosen");
    const auto& chosen = offer.servers[*picked];
    // The name is returned as the server sent it and cleaned only for the message below. A chosen
    // entry without "full_path" yields an empty address.
    ServerChoice choice{text_member(chosen, "full_path").value_or(""), text_member(chosen, "subdomain").value_or("?")};
    err(fmt::format("Connecting to {}...\n", text::strip_controls_one_line(choice.name)));
    return choice;
}

}  // namespace vesk::discovery
