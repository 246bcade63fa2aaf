// The settings commands in the real program, on a terminal, as a user meets them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/core.hpp"
#include "config/local.hpp"
#include "e2e/run_program.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"

namespace vesk::test {
namespace {

using nlohmann::json;

// The client's environment pointed at `base`, with `home` as its home, for the scope.
struct ClientEnv {
    std::vector<std::unique_ptr<ScopedEnv>> vars;
    ClientEnv(const std::string& base, const std::filesystem::path& home) {
        for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
                 {"TOVRA_CLIENT_HOME", home.string()}, {"AUTH0_DOMAIN", base}, {"AUTH0_CLIENT_ID", "test-client"},
                 {"APP_URL", base}, {"VESK_API_URL", base}, {"VESK_RELEASE_URL", base},
                 {"DBAAS_API_URL", "http://127.0.0.1:1"}, {"LOG_FILE", "off"}, {"PATH", "/nonexistent"}})
            vars.push_back(std::make_unique<ScopedEnv>(name, value));
    }
};

std::unique_ptr<Pty> start_shell(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(bin_dir() / "tovra-vesk-cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Pty::spawn_program(argv, 110, 40);
}

// A model picked while the profile "work" is active is saved in that
// profile's table, so the next start with --profile work begins with it even
// when the server cannot tell it (its configuration sync fails here).
TEST(SettingsEndToEnd, AModelPickedUnderAProfileIsWhereItsNextStartBegins) {
    TempDir dir;
    const auto home = dir / "home";
    const std::chrono::seconds sign_in{30};  // the device flow polls after 5 s
    {
        write_text(dir / "first.json", "{}");
        FakeServer fake(dir / "first.json", dir / "first.jsonl");
        ClientEnv env(fake.base_url(), home);
        auto pty = start_shell({"--classic", "--profile", "work"});
        ASSERT_TRUE(pty->wait_for(" · Name your agent", sign_in));  // a new account: the wizard first
        ASSERT_TRUE(pty->wait_for("Name your agent"));  // the step's question, after its heading
        pty->type("\r");
        ASSERT_TRUE(pty->wait_for("Set a goal?"));
        pty->type("\x1b[B\r");  // skip
        ASSERT_TRUE(pty->wait_for("openai/gpt-4o"));
        pty->type("/model\r");
        ASSERT_TRUE(pty->wait_for("Select model (openai)"));
        ASSERT_TRUE(pty->wait_for("gpt-4o  <- active"));  // the cursor starts on it
        pty->type("\x1b[B\r");
        ASSERT_TRUE(pty->wait_for("Model set to \x1b[33mgpt-4o-mini\x1b[0m"));
        ASSERT_TRUE(pty->wait_for("openai/gpt-4o-mini"));  // the prompt follows
        pty->type("/quit\r");
        ASSERT_EQ(pty->wait_exit(), 0);
    }
    {
        ScopedEnv at_home("TOVRA_CLIENT_HOME", home.string());
        EXPECT_EQ(config::Config::load_local_config("work")->llm_model, "gpt-4o-mini");
        EXPECT_NE(config::Config::load_local_config("default")->llm_model, "gpt-4o-mini");
    }
    json routes = json::array({{{"method", "POST"}, {"path", "/config/sync"}, {"status", 503}, {"body", json::object()}}});
    write_text(dir / "second.json", json{{"routes", routes}}.dump());
    FakeServer fake(dir / "second.json", dir / "second.jsonl");
    ClientEnv env(fake.base_url(), home);
    auto pty = start_shell({"--classic", "--profile", "work"});
    ASSERT_TRUE(pty->wait_for("openai/gpt-4o-mini", sign_in)) << pty->output();
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
}

}  // namespace
}  // namespace vesk::test
