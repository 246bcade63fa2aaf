#include "config/build.hpp"
#include "config/core.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace vesk;

TEST(BuildSettings, ResolveOrder) {
    test::ScopedEnv e("VESK_TEST_SETTING", std::nullopt);
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", "built", "fallback"), "built");
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", "  ", "fallback"), "fallback");
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", std::nullopt, "fallback"), "fallback");
    test::ScopedEnv blank("VESK_TEST_SETTING", " \t");
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", "built", "f"), "built");
    test::ScopedEnv padded("VESK_TEST_SETTING", " https://x ");
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", "built", "f"), " https://x ");  // kept as set
    test::ScopedEnv bad("VESK_TEST_SETTING", "\xff\xfe");
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", "built", "f"), "built");  // not UTF-8: unset
}

TEST(BuildSettings, LogLevelDefault) {
    test::ScopedEnv e("LOG_LEVEL", std::nullopt);
    EXPECT_EQ(config::build::log_level(), "error");
    test::ScopedEnv w("LOG_LEVEL", "warn");
    EXPECT_EQ(config::build::log_level(), "warn");
}

TEST(HomeDir, EnvironmentAndFallback) {
    test::ScopedEnv home("HOME", "/home/someone");
    {
        test::ScopedEnv e("TOVRA_CLIENT_HOME", "");
        EXPECT_EQ(config::vesk_home_dir(), std::filesystem::path("/home/someone/.tovra_client"));
    }
    test::ScopedEnv rel("TOVRA_CLIENT_HOME", "rel/dir");
    EXPECT_EQ(config::vesk_home_dir(), std::filesystem::path("rel/dir"));
}
