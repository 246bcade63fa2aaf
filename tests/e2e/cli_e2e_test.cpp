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
