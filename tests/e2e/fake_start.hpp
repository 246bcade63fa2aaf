// fake_start.hpp — the fake server on a scenario, with the client's
// environment pointed at it (an empty home of its own, no browser opened) for
// the scope, and the client started on a terminal against it.
#pragma once
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/run_program.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"

namespace vesk::test {

struct FakeStart {
    TempDir dir;
    std::optional<FakeServer> fake;
    std::vector<std::unique_ptr<ScopedEnv>> env;

    explicit FakeStart(const std::string& scenario) {
        write_text(dir / "scenario.json", scenario);
        fake.emplace(dir / "scenario.json", dir / "requests.jsonl");
        auto base = fake->base_url();
        for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
                 {"TOVRA_CLIENT_HOME", (dir / "home").string()}, {"AUTH0_DOMAIN", base},
                 {"AUTH0_CLIENT_ID", "test-client"}, {"APP_URL", base}, {"VESK_API_URL", base},
                 {"VESK_RELEASE_URL", base}, {"DBAAS_API_URL", "http://127.0.0.1:1"}, {"LOG_FILE", "off"},
                 {"PATH", "/nonexistent"}})
            env.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    std::unique_ptr<Pty> spawn(std::vector<std::string> args, int cols = 110, int rows = 40) const {
        args.insert(args.begin(), (bin_dir() / "tovra-vesk-cli").string());
        return Pty::spawn_program(args, cols, rows);
    }
};

}  // namespace vesk::test
