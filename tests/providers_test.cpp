/*
 * Pins the wording shown for a provider key check. Each JSON literal in the table is read into a
 * ProviderKeyStatus, and that one value goes to both short_provider_check and
 * describe_provider_check, so the record's field rules and the text are exercised together. The
 * remaining tests cover the label lookup and the JSON shapes the record accepts.
 */
#include "providers.hpp"

#include <gtest/gtest.h>

using namespace vesk;

// Known ids match whatever their case, while an id without a label, even an empty one, comes back
// unchanged.
TEST(Providers, Labels) {
    EXPECT_EQ(provider_label("OPENAI"), "OpenAI");
    EXPECT_EQ(provider_label("mistral"), "mistral");
    EXPECT_EQ(provider_label(""), "");
    EXPECT_TRUE(is_primary_provider("Gemini"));
    EXPECT_FALSE(is_primary_provider("perplexity"));
    EXPECT_FALSE(is_primary_provider("embedding"));
}

TEST(Providers, ShortAndFullTexts) {
    struct Case { std::string_view id, json, short_text, sentence; };
    // An absent count differs from zero: model_count 0 adds "(0 models)", a missing one adds
    // nothing. An ok status without verified counts as saved but unverified.
    const Case cases[] = {
        {"Anthropic", R"({"status":"auth_failed","http_status":401,"message":"invalid key"})", "key rejected (401)",
         "Anthropic rejected the API key (401): invalid key \u2014 update it with /set anthropic-key <key>"},
        {"openai", R"({"status":"ok","verified":true,"model_count":0})", "verified", "OpenAI key verified (0 models)"},
        {"openai", R"({"status":"ok","verified":true})", "verified", "OpenAI key verified"},
        {"gemini", R"({"status":"ok","message":"later"})", "configured, not verified",
         "Gemini key saved; not verified: later"},
        // no HTTP code for an unreachable provider, only the message
        {"gemini", R"({"status":"unreachable","http_status":503,"message":"dns"})", "unreachable",
         "Gemini could not be reached to verify the key: dns"},
        {"openai", R"({"status":"not_configured"})", "no key",
         "no OpenAI API key is configured \u2014 add one with /set openai-key <key>"},
        {"openai", R"({"status":"billing","http_status":402})", "billing problem (402)",
         "OpenAI cannot bill this key (402)"},
        {"x", R"({"status":"rate_limited","http_status":429,"message":"slow"})", "rate limited (429)",
         "x accepted the key but is rate limiting (429): slow"},
        {"openai", R"({"status":"OK"})", "OK", "OpenAI reported OK"},  // codes are case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto s = rec::parse<ProviderKeyStatus>(c.json);
        EXPECT_EQ(short_provider_check(s), c.short_text);
        EXPECT_EQ(describe_provider_check(c.id, s), c.sentence);
    }
}

TEST(Providers, StatusRecord) {
    EXPECT_EQ(rec::parse<ProviderKeyStatus>(R"({"status":"ok"})"), (ProviderKeyStatus{.status = "ok"}));
    // The third array element lands in http_status, so reordering the record's fields would change
    // what this form means.
    EXPECT_EQ(rec::parse<ProviderKeyStatus>(R"(["ok",true,200])").http_status, 200);
    EXPECT_THROW(rec::parse<ProviderKeyStatus>(R"({"verified":true})"), JsonError);
    EXPECT_THROW(rec::parse<ProviderKeyStatus>(R"({"status":"ok","status":"ok"})"), JsonError);
    EXPECT_EQ(rec::parse<std::optional<ProviderKeyStatus>>("null"), std::nullopt);
}
