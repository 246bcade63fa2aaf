// vesk_fake_server — a stand-in for the identity provider and a Vesk server,
// on 127.0.0.1 at a free port, for end-to-end runs of the real client.
//
//     vesk_fake_server [--scenario FILE] [--record FILE] [--state FILE]
//
// Prints the port on the first line of standard output, then serves until
// standard input closes (or it is killed). It answers the device flow at
// once, discovery with itself as the only server, /health, and /auth/login;
// the scenario (JSON) may change members of the device-code answer
// ("device_code"), replace the login answer ("login"), give the
// answers of POST /chat/stream (turns.cpp) and add fixed routes ("routes":
// a list of {"method", "path", "status", "body"}, optionally "delay_ms").
// Every request is appended to the record file as one JSON line {"method",
// "path", "body"}. Behind the scenario's routes, each family (one file each)
// keeps stores of what was created, so a list shows what a create made; a
// streamed turn is kept in the chat it names (one is made when it names
// none). With --state the stores are loaded from FILE at the start, when it
// exists, and saved there after every change and at the end.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "fake.hpp"

using nlohmann::json;

namespace fake {

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.is_string() ? body.get<std::string>() : body.dump(),
                    body.is_string() ? "text/plain" : "application/json");
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

json body_of(const httplib::Request& req) {
    auto j = json::parse(req.body, nullptr, false);
    return j.is_discarded() ? json::object() : j;
}

}  // namespace fake

namespace {

using fake::reply;

std::mutex record_mutex;
std::atomic<bool> stopping{false};
std::string record_path;

void record(const httplib::Request& req) {
    if (record_path.empty()) return;
    std::lock_guard lock(record_mutex);
    std::ofstream out(record_path, std::ios::app);
    out << json{{"method", req.method}, {"path", req.path}, {"body", req.body}}.dump() << "\n";
}

std::string state_path;
std::mutex state_mutex;  // one save at a time, so an older one never lands last

// Every family's stores, written whole (a temporary file, then renamed).
void save_state(fake::Fake& fake) {
    if (state_path.empty()) return;
    std::lock_guard saving(state_mutex);
    json state = json::object();
    {
        std::lock_guard lock(fake.mu);
        for (const auto& [family, kept] : fake.kept) state[family] = kept.save();
    }
    auto temp = state_path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << state.dump(1) << "\n";
        if (!out.flush()) {
            std::cerr << "vesk_fake_server: cannot write " << temp << "\n";
            return;
        }
    }
    std::rename(temp.c_str(), state_path.c_str());
}

// The stores a previous run saved, if it did; false on a file that cannot be read.
bool load_state(fake::Fake& fake) {
    std::ifstream in(state_path);
    if (!in) return true;  // the first run
    json state = json::parse(in, nullptr, false);
    if (!state.is_object()) return false;
    std::lock_guard lock(fake.mu);
    try {
        for (auto& [family, kept] : fake.kept)
            if (state.contains(family)) kept.load(state[family]);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fake::Fake state;
    json& scenario = state.scenario;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--scenario") {
            std::ifstream in(argv[i + 1]);
            try {
                scenario = json::parse(in);
            } catch (const std::exception& e) {
                std::cerr << "vesk_fake_server: bad scenario: " << e.what() << "\n";
                return 2;
            }
        } else if (opt == "--record") {
            record_path = argv[i + 1];
        } else if (opt == "--state") {
            state_path = argv[i + 1];
        }
    }

    httplib::Server server;
    std::string& base = state.base;
    server.set_logger([&state](const httplib::Request& req, const httplib::Response&) {
        record(req);
        fake::note_decision(state, req);
        // Saved after every change, so a fake killed rather than ended loses nothing.
        if (req.method != "GET") save_state(state);
    });

    server.Post("/oauth/device/code", [&](const httplib::Request&, httplib::Response& res) {
        json answer = {{"device_code", "dev-code-1"}, {"user_code", "ABCD-EFGH"},
                       {"verification_uri", base + "/activate"},
                       {"verification_uri_complete", base + "/activate?user_code=ABCD-EFGH"},
                       {"expires_in", 300}, {"interval", 1}};
        answer.merge_patch(scenario.value("device_code", json::object()));
        reply(res, 200, answer);
    });
    server.Post("/oauth/token", [&](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"access_token", "identity-token-1"}, {"token_type", "Bearer"}, {"expires_in", 3600}});
    });
    server.Post("/api/auth/discover", [&](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"vesk_servers", json::array({{{"subdomain", "fake"}, {"status", "running"},
                                                         {"zone", "loopback"}, {"full_path", base}}})},
                         {"databases", json::array()}});
    });
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) { reply(res, 200, "ok"); });
    server.Post("/auth/login", [&](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, scenario.value("login", json{{"token", "session-token-1"}, {"name", "Demo User"},
                                                     {"email", "demo@example.invalid"}}));
    });
    fake::install_turns(server, state);
    for (const auto& r : scenario.value("routes", json::array())) {
        auto method = r.value("method", std::string("GET"));
        auto path = r.value("path", std::string("/"));
        int status = r.value("status", 200);
        json body = r.value("body", json::object());
        int delay_ms = r.value("delay_ms", 0);
        auto handler = [status, body, delay_ms](const httplib::Request&, httplib::Response& res) {
            // In slices, so that a long delay never holds up the server's stop.
            for (int waited = 0; waited < delay_ms && !stopping; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, delay_ms - waited)));
            reply(res, status, body);
        };
        if (method == "GET") server.Get(path, handler);
        else if (method == "POST") server.Post(path, handler);
        else if (method == "PUT") server.Put(path, handler);
        else if (method == "PATCH") server.Patch(path, handler);
        else if (method == "DELETE") server.Delete(path, handler);
    }
    fake::install_chats(server, state);
    fake::install_settings(server, state);
    fake::install_goals(server, state);
    fake::install_tasks(server, state);
    fake::install_agents(server, state);
    fake::install_agent_ops(server, state);
    fake::install_deployments(server, state);
    fake::install_data(server, state);
    if (!state_path.empty() && !load_state(state)) {
        std::cerr << "vesk_fake_server: cannot read the saved state " << state_path << "\n";
        return 2;
    }
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 404) reply(res, 404, {{"error", "not found"}});
    });

    // Head and body are separate writes: without this, delayed acknowledgement
    // holds each body back ~40 ms.
    server.set_tcp_nodelay(true);
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "vesk_fake_server: cannot bind 127.0.0.1\n";
        return 2;
    }
    base = "http://127.0.0.1:" + std::to_string(port);
    std::cout << port << std::endl;

    // Standard input closing ends the server, so a test or script that dies
    // never leaves it running.
    std::thread watcher([&] {
        char buf[256];
        while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        stopping = true;
        state.stopping = true;
        server.stop();
    });
    server.listen_after_bind();
    watcher.detach();
    save_state(state);
    return 0;
}
