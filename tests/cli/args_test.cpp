/*
 * Checks how the command-line parser finds flags and values in a whole argument list, when the
 * full-screen interface is picked, and what the usage and version texts say. A small helper puts
 * the program name in front of the words under test, and the tests then compare the parsed fields.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

CliArgs parse(std::vector<std::string> rest) {
    // Position 0 belongs to the program name, so the words of a test start at position 1, as in a
    // real argument list.
    rest.insert(rest.begin(), "tovra-vesk-cli");
    return parse_args(rest);
}

TEST(ParseArgs, ExactWholeArgumentMatching) {
    auto a = parse({"-c", "-h"});  // flags are found among values too
    EXPECT_TRUE(a.help);
    EXPECT_EQ(a.command, "-h");

    // The word after a flag is its value even when it looks like a flag, and it is still matched
    // as a flag itself: "--provider" becomes the model and also takes "x".
    a = parse({"--model", "--provider", "x"});
    EXPECT_EQ(a.model, "--provider");
    EXPECT_EQ(a.provider, "x");

    // With a repeated flag the first value stands.
    a = parse({"--model", "a", "--model", "b"});
    EXPECT_EQ(a.model, "a");

    a = parse({"--profile"});  // last argument: no value
    EXPECT_FALSE(a.profile);
    EXPECT_EQ(a.effective_profile(), "default");

    a = parse({"-c"});
    EXPECT_FALSE(a.command);

    a = parse({"-c", ""});
    EXPECT_EQ(a.command, "");

    a = parse({"--command=hi", "-hV", "LOGIN", "--Classic"});  // nothing split or folded
    EXPECT_FALSE(a.command);
    EXPECT_FALSE(a.help || a.version || a.login || a.classic);

    // "login" counts as the subcommand although it is also the value of -c.
    a = parse({"-c", "login", "--profile", "work"});
    EXPECT_TRUE(a.login);
    EXPECT_EQ(a.effective_profile(), "work");

    a = parse({"tovra-vesk-cli"});  // the program path itself is position 0 only
    EXPECT_FALSE(a.login);
}

TEST(FullScreen, OnlyWithBothTerminalsAndNothingAsked) {
    EXPECT_TRUE(use_full_screen(parse({}), true, true));
    EXPECT_FALSE(use_full_screen(parse({"--classic"}), true, true));
    EXPECT_FALSE(use_full_screen(parse({"-c", "hi"}), true, true));
    EXPECT_FALSE(use_full_screen(parse({}), false, true));
    EXPECT_FALSE(use_full_screen(parse({}), true, false));
}

TEST(UsageText, NamesVersionAndDefaultProfile) {
    auto u = usage_text();
    EXPECT_TRUE(u.starts_with("tovra-vesk-cli 0.24.1 - Interactive CLI client for Tovra\n\nUSAGE:\n"));
    EXPECT_NE(u.find("    --profile NAME      Credential profile (default: \"default\")\n"), std::string::npos);
    EXPECT_TRUE(u.ends_with("ENVIRONMENT:\n    VESK_API_URL          Direct vesk server URL (skips discovery)\n"
                            "    APP_URL               tovra-app URL (for vesk server discovery)\n"
                            "    API_BASE_URL          korvane URL (used by server mode)\n"
                            "    AUTH0_CLIENT_ID       Auth0 client ID (required for login)\n"
                            "    AUTH0_DOMAIN          Auth0 domain\n\nSee .env.example for detailed descriptions.\n"));
    EXPECT_EQ(version_line(), "tovra-vesk-cli 0.24.1\n");
}

}  // namespace
}  // namespace vesk::cli
