/*
 * Checks how service addresses are judged and tidied: whether a URL points at this machine, which
 * address wins when a setting is blank, and how a typed domain becomes a base URL. The tables pair
 * an input with its exact result.
 */
#include "local_probe.hpp"
#include "url.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace vesk;

TEST(Url, IsLoopback) {
    struct Case { std::string_view url; bool want; };
    const Case cases[] = {
        {"http://LOCALHOST:3100", true},
        {"http://127.8.9.10/x", true},
        {"http://[::1]:8080", true},
        {"http://0.0.0.0", false},
        {"http://[::ffff:127.0.0.1]", false},   // mapped form is not loopback
        {"http://localhost.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"not a url", false},
        {"http://", false},
    };
    for (const auto& c : cases) EXPECT_EQ(local_probe::is_loopback_url(c.url), c.want) << c.url;
}

TEST(Url, ResolveUrlOr) {
    EXPECT_EQ(local_probe::resolve_url_or(std::nullopt, "http://d"), "http://d");
    EXPECT_EQ(local_probe::resolve_url_or("  ", "http://d"), "http://d");
    EXPECT_EQ(local_probe::resolve_url_or(" http://x:1/api/// ", "http://d"), "http://x:1/api");
    // Blankness is judged before trailing slashes are removed, so "///" does not fall back to the
    // default and ends up empty.
    EXPECT_EQ(local_probe::resolve_url_or("///", "http://d"), "");
    test::ScopedEnv v("VESK_API_URL", std::nullopt);
    EXPECT_EQ(local_probe::local_vesk_url(), "http://localhost:3100");
    test::ScopedEnv d("DBAAS_API_URL", "///");
    EXPECT_EQ(local_probe::local_tovra_url(), "");
}

TEST(Url, NormalizeDomain) {
    struct Case { std::string_view in, want; };
    // Plain http survives for loopback hosts; elsewhere it is replaced by https.
    const Case cases[] = {
        {"tenant.example.com", "https://tenant.example.com"},
        {" https://tenant.example.com// ", "https://tenant.example.com"},
        {"http://tenant.example.com", "https://tenant.example.com"},
        {"http://localhost:8080/", "http://localhost:8080"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"http://localhost.example.com", "https://localhost.example.com"},  // not really loopback
        {"http://127.0.0.1.example.com", "https://127.0.0.1.example.com"},
        {"", "https://"},
        {"///", "https://"},
        {"http://", "https://"},
        {"HTTPS://x", "https://HTTPS://x"},  // scheme tests are case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(url::normalize_domain(c.in), c.want) << c.in;
}
