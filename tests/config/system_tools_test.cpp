/*
 * Checks the settings of the system tools: how words and environment variables become defaults,
 * and how the file lock is shared. Defaults are computed from the process environment on each
 * call, so the tests fix the variables they depend on with `ScopedEnv` before calling. The lock
 * belongs to a settings object and its copies together, which is tested with waiting, stopping and
 * releasing across threads.
 */
#include "config/core.hpp"
#include "config/system_tools.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace vesk;
using namespace std::chrono_literals;

// A word that is not recognized counts as false and raises no error. The list is closed and
// nothing is trimmed: `y` is true, but `t`, `2` and ` true` are not.
TEST(ParseBool, Words) {
    struct Case { std::string_view text; bool want; };
    const Case cases[] = {
        {"YES", true}, {"On", true}, {"1", true}, {"y", true}, {"TRUE", true},
        {"no", false}, {"2", false}, {" true", false}, {"", false}, {"t", false},
    };
    for (const auto& c : cases) EXPECT_EQ(config::parse_bool(c.text), c.want) << c.text;
}

TEST(SystemToolsConfig, EnvironmentDefaults) {
    // Values left over from the developer's shell would change the defaults, so they are unset
    // first. The Slack token is set to an empty string instead, to tell "empty" from "unset".
    test::ScopedEnv a("DOCS_ENABLED", std::nullopt), b("DOCS_SOURCE_DIR", std::nullopt),
        c("DOCS_CACHE_TTL", std::nullopt), d("VENDOR_APIS_ENABLED", std::nullopt),
        e("LOCAL_VENDOR_TOOLS_ENABLED", std::nullopt), f("SANDBOX_ROOT", std::nullopt),
        g("DISCORD_BOT_TOKEN", std::nullopt), h("SLACK_BOT_TOKEN", "");
    auto s = config::SystemToolsConfig::make_default();
    EXPECT_FALSE(s.enabled || s.docs_enabled || s.local_vendor_tools_enabled || s.sandbox_root);
    EXPECT_TRUE(s.vendor_apis_enabled);
    EXPECT_EQ(s.max_output_bytes, 65536u);
    EXPECT_EQ(s.command_timeout_secs, 30u);
    EXPECT_EQ(s.docs_cache_ttl_secs, 600u);
    EXPECT_FALSE(s.messaging.discord_bot_token);
    EXPECT_EQ(s.messaging.slack_bot_token, "");  // set, even though empty

    test::ScopedEnv a2("DOCS_ENABLED", "false"), b2("DOCS_SOURCE_DIR", "/docs"), d2("VENDOR_APIS_ENABLED", "off"),
        f2("SANDBOX_ROOT", "/sb");
    // The second call sees the new variables, so the defaults must not be cached.
    s = config::SystemToolsConfig::make_default();
    EXPECT_TRUE(s.docs_enabled);  // a source directory turns docs on
    EXPECT_EQ(s.docs_source_dir, std::filesystem::path("/docs"));
    EXPECT_FALSE(s.vendor_apis_enabled);
    EXPECT_EQ(s.sandbox_root, std::filesystem::path("/sb"));
}

TEST(SystemToolsConfig, DocsCacheTtl) {
    struct Case { std::optional<std::string> value; uint64_t want; };
    // The whole value must be a number, with a leading plus allowed; anything else falls back to
    // 600. The range check goes by value and not by length, as the two longest inputs show.
    const Case cases[] = {
        {"+45", 45}, {"45s", 600}, {"-5", 600}, {"", 600}, {"+", 600}, {std::nullopt, 600},
        {"123456789012345678901", 600},         // does not fit 64 bits
        {"18446744073709551615", UINT64_MAX},
        {"000000000000000000045", 45},          // leading zeros are still a number
    };
    for (const auto& c : cases) {
        test::ScopedEnv e("DOCS_CACHE_TTL", c.value);
        EXPECT_EQ(config::default_docs_cache_ttl_secs(), c.want) << c.value.value_or("(unset)");
    }
}

TEST(FileLock, CopiesShareOnePermit) {
    auto a = config::SystemToolsConfig{};
    auto b = a;  // a copy of the same session's settings
    EXPECT_TRUE(a.file_lock.same_lock(b.file_lock));
    // Separately built settings get a lock of their own; only copying shares it.
    EXPECT_FALSE(a.file_lock.same_lock(config::SystemToolsConfig{}.file_lock));

    auto held = a.file_lock.acquire();
    ASSERT_TRUE(held);
    EXPECT_FALSE(b.file_lock.try_acquire());
    // With the permit taken, the timed call gives up after 20 ms and returns empty.
    EXPECT_FALSE(b.file_lock.acquire({}, 20ms));

    std::stop_source stop;
    // `held` still has the permit, so this call can end only without one. The stop may come before
    // or during the wait, and both must end it.
    auto stopped = std::async(std::launch::async, [&] { return b.file_lock.acquire(stop.get_token()).has_value(); });
    stop.request_stop();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(stopped.get());

    std::promise<void> waiting;
    auto got = std::async(std::launch::async, [&] {
        // Signals just before waiting, so the release happens at about the time the waiter
        // arrives; either order has to work.
        waiting.set_value();
        return b.file_lock.acquire({}, 10s).has_value();
    });
    waiting.get_future().wait();
    held.reset();  // releasing lets the waiter in
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(got.get());
    // The waiter's permit was a temporary that ended with its lambda, so the lock is free again.
    EXPECT_TRUE(a.file_lock.try_acquire());
}
