/*
 * Checks how settings are resolved from the environment, built values and fallbacks, how the
 * client home is chosen and created, and how a new config is filled and normalised. Tests that
 * depend on a variable pin it with scoped guards; where several guards name the same variable, the
 * newest one decides until its scope ends. Directory tests work in a temporary directory and read
 * the mode bits back with stat.
 */
#include "config/build.hpp"
#include "config/core.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "log.hpp"
#include "support/temp_dir.hpp"

using namespace vesk;

TEST(BuildSettings, ResolveOrder) {
    // The variable starts unset so the first three checks see only the built value and the
    // fallback.
    test::ScopedEnv e("VESK_TEST_SETTING", std::nullopt);
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", "built", "fallback"), "built");
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", "  ", "fallback"), "fallback");
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", std::nullopt, "fallback"), "fallback");
    // A variable holding only blanks counts as unset, so the built value wins over it.
    test::ScopedEnv blank("VESK_TEST_SETTING", " \t");
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", "built", "f"), "built");
    test::ScopedEnv padded("VESK_TEST_SETTING", " https://x ");
    EXPECT_EQ(config::build::resolve("VESK_TEST_SETTING", "built", "f"), " https://x ");  // kept as set
    // The bytes 0xff and 0xfe never occur in valid UTF-8.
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
        // An empty variable counts as unset, so the path comes from HOME. The block ends this
        // guard before the next one sets a real value.
        test::ScopedEnv e("TOVRA_CLIENT_HOME", "");
        EXPECT_EQ(config::vesk_home_dir(), std::filesystem::path("/home/someone/.tovra_client"));
    }
    // A relative path is returned as given, not made absolute and not joined to HOME.
    test::ScopedEnv rel("TOVRA_CLIENT_HOME", "rel/dir");
    EXPECT_EQ(config::vesk_home_dir(), std::filesystem::path("rel/dir"));
}

namespace {

unsigned mode_of(const std::filesystem::path& p) {
    // Zeroed first because the result of stat is ignored: a missing path then reads as mode 0 and
    // fails the comparison instead of giving garbage.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask keeps the setuid, setgid and sticky bits too, so a stray one also breaks an exact
    // match with 0700.
    return st.st_mode & 07777;
}

}  // namespace

TEST(HomeDir, MadeForThisUserAlone) {
    namespace fs = std::filesystem;
    // With this umask a plain mkdir with mode 0777 gives 0755, so a result of 0700 must come from
    // the code under test.
    test::ScopedUmask umask(022);
    test::TempDir t;
    test::ScopedEnv user("HOME", t.path().string());
    test::ScopedEnv unnamed("TOVRA_CLIENT_HOME", std::nullopt);
    const auto home = t / ".tovra_client";

    // The result is an error code, so false means success. One call makes both the home and the
    // directory inside it.
    EXPECT_FALSE(config::make_home_dir(home / ".permissions"));
    EXPECT_EQ(mode_of(home), 0700u);
    EXPECT_EQ(mode_of(home / ".permissions"), 0700u);
    // A home an older client left open is closed; what is in it stays.
    fs::permissions(home, fs::perms(0755));
    EXPECT_FALSE(config::make_home_dir(home / ".permissions"));
    EXPECT_EQ(mode_of(home), 0700u);
    // A default home that is a link leads to a directory kept as it is.
    fs::rename(home, t / "dotfiles");
    fs::permissions(t / "dotfiles", fs::perms(0755));
    fs::create_directory_symlink(t / "dotfiles", home);
    // The link's target was just opened to 0755, so tightening through the link would show up as
    // 0700 there.
    EXPECT_FALSE(config::make_home_dir(home));
    EXPECT_EQ(mode_of(t / "dotfiles"), 0755u);
    // Something else in the way is an error, not a home.
    test::write_text(t / "file", "x");
    // The parent of the requested path is a regular file, so no directory can be made below it.
    EXPECT_EQ(config::make_home_dir(t / "file" / "home"), std::errc::file_exists);

    // A home the user named keeps the bits the user gave it, and works.
    fs::create_directory(t / "named");
    fs::permissions(t / "named", fs::perms(0755));
    test::ScopedEnv named("TOVRA_CLIENT_HOME", (t / "named").string());
    EXPECT_FALSE(config::make_home_dir(t / "named"));
    EXPECT_EQ(mode_of(t / "named"), 0755u);
    // Only an existing directory keeps its bits; one that has to be created is still made private.
    EXPECT_FALSE(config::make_home_dir(t / "fresh"));
    EXPECT_EQ(mode_of(t / "fresh"), 0700u);
}

TEST(Config, NewGivesTheDefaults) {
    auto c = config::Config::make_new("", "");
    EXPECT_EQ(c.tovra_url, "");
    EXPECT_EQ(c.api_port, 3100);
    EXPECT_EQ(c.api_host, "127.0.0.1");
    EXPECT_EQ(c.max_tool_rounds, 25u);
    EXPECT_EQ(c.max_context_messages, 50u);
    EXPECT_EQ(c.daemon_tick_secs, 10u);
    EXPECT_EQ(c.profile, "default");
    EXPECT_FALSE(c.ws_url || c.system_prompt || c.deployment_id || c.min_score || c.daemon_enabled);
    EXPECT_TRUE(c.auto_inject_specialists_block);
    EXPECT_EQ(c.permissions, config::Permissions::make_default());
    auto copy = c;
    // A copied config must share the file lock of its source, not get a lock of its own.
    EXPECT_TRUE(copy.system_tools.file_lock.same_lock(c.system_tools.file_lock));
}

TEST(Config, EnsureWsUrl) {
    struct Case { std::string url; std::optional<std::string> preset, want; };
    const Case cases[] = {
        {"https://db.example.com/", std::nullopt, "wss://db.example.com/ws"},
        {"http://localhost:8080//", std::nullopt, "ws://localhost:8080/ws"},
        {"", std::nullopt, std::nullopt},
        {"https://new", "wss://kept/ws", "wss://kept/ws"},  // never recomputed
    };
    for (const auto& c : cases) {
        auto cfg = config::Config::make_new(c.url, "");
        cfg.ws_url = c.preset;
        cfg.ensure_ws_url();
        EXPECT_EQ(cfg.ws_url, c.want) << c.url;
    }
}

TEST(Config, ValidateMinScore) {
    test::TempDir home;
    test::ScopedEnv env("TOVRA_CLIENT_HOME", home.path().string()), file("LOG_FILE", std::nullopt);
    // Counts only this function's own warnings. The log is shared by the process, so the checks
    // compare against an earlier count and not against zero.
    auto warnings = [] {
        size_t n = 0;
        for (const auto& e : log::recent_entries()) n += e.tag == "config" && e.message.starts_with("min_score");
        return n;
    };
    auto before = warnings();
    // Both ends of the range are valid and pass without a warning.
    EXPECT_EQ(config::validate_min_score(0.0), 0.0);
    EXPECT_EQ(config::validate_min_score(1.0), 1.0);
    EXPECT_EQ(warnings(), before);
    EXPECT_EQ(config::validate_min_score(1.5), 1.0);
    EXPECT_EQ(log::recent_entries().back().message, "min_score 1.5 is out of range [0.0, 1.0], clamped to 1");
    EXPECT_EQ(config::validate_min_score(-0.2), 0.0);
    EXPECT_EQ(config::validate_min_score(std::nan("")), std::nullopt);  // no score, never NaN
    // One warning each for 1.5, -0.2 and NaN.
    EXPECT_EQ(warnings(), before + 3);
    EXPECT_EQ(log::recent_entries().back().message, "min_score NaN is not a number - ignored");
}
