// The real program, run as a user would.
#include <gtest/gtest.h>

#include "cli/args.hpp"
#include "e2e/run_program.hpp"
#include "support/temp_dir.hpp"

namespace vesk::test {
namespace {

std::filesystem::path cli() { return bin_dir() / "tovra-vesk-cli"; }

TEST(CliEndToEnd, HelpAndVersionWinOverEverything) {
    TempDir home;
    std::map<std::string, std::optional<std::string>> env{{"TOVRA_CLIENT_HOME", home.path().string()}};
    struct Case { std::vector<std::string> args; std::string want; };
    const Case cases[] = {
        {{"--help"}, cli::usage_text()},
        {{"-c", "-h"}, cli::usage_text()},  // help is found among values too
        {{"-h", "-V"}, cli::usage_text()},  // help before version
        {{"-V"}, "tovra-vesk-cli 0.24.1\n"},
        {{"login", "--version"}, "tovra-vesk-cli 0.24.1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        auto r = run_program(cli(), c.args, env, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.want);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CliEndToEnd, PipedInputOverTwoMebibytesIsRefusedBeforeAnyRequest) {
    TempDir home;
    std::map<std::string, std::optional<std::string>> env{{"TOVRA_CLIENT_HOME", home.path().string()},
                                                          {"AUTH0_DOMAIN", "http://127.0.0.1:9"}};
    auto r = run_program(cli(), {}, env, std::string(2 * 1024 * 1024 + 1, 'x'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: piped input exceeds 2 MB limit. Use a file or split the input.\n");
    EXPECT_EQ(r.out, "");
}

TEST(CliEndToEnd, LoginWithoutServerUrl) {
    TempDir home;
    auto r = run_program(cli(), {"login", "--profile", "work"}, {{"TOVRA_CLIENT_HOME", home.path().string()}}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "tovra-vesk-cli login (profile: work)\n\n");
    EXPECT_EQ(r.err, "No vesk server configured. Run tovra-vesk-cli to discover and connect.\n");
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// A run through the device flow against the fake server; each waits the
// 5 s polling floor, so there are few of them.
struct SignedRun {
    TempDir dir;
    std::string scenario_json;
    ProgramResult run(const std::vector<std::string>& args, const std::string& input) {
        write_text(dir / "scenario.json", scenario_json);
        FakeServer fake(dir / "scenario.json", dir / "requests.jsonl");
        auto base = fake.base_url();
        return run_program(cli(), args,
                           {{"TOVRA_CLIENT_HOME", (dir / "home").string()}, {"AUTH0_DOMAIN", base},
                            {"AUTH0_CLIENT_ID", "test-client"}, {"APP_URL", base}, {"VESK_API_URL", base},
                            {"VESK_RELEASE_URL", base}, {"PATH", "/nonexistent"}},
                           input);
    }
    std::string requests() { return read_text(dir / "requests.jsonl"); }
};

TEST(CliEndToEnd, PendingAccountEndsWithStatusOne) {
    SignedRun t;
    t.scenario_json = R"({"login": {"user_role": "pending", "error": "pending approval"}})";
    auto r = t.run({}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Your code:  ABCD-EFGH"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Account Pending Approval"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n  agent error: pending approval\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    auto log = t.requests();
    EXPECT_NE(log.find(R"("path":"/oauth/device/code")"), std::string::npos);
    EXPECT_NE(log.find(R"("body":"{\"access_token\":\"identity-token-1\"}","method":"POST","path":"/auth/login")"),
              std::string::npos)
        << log;
}

TEST(CliEndToEnd, SignedInStartWritesFirstFilesAndEnds) {
    SignedRun t;
    t.scenario_json = "{}";
    auto r = t.run({"--provider", "p1"}, "  \n");  // blank piped input: no message
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Connecting to http://127.0.0.1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Warning: Provider 'p1' is set but no model selected."), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(t.dir / "home" / "config.toml"));
}

}  // namespace
}  // namespace vesk::test
