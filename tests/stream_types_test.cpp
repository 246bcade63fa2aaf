/*
 * Pins how small pieces of server data are read: token counts, refusal messages that name
 * collections, and file attachments. Each table test runs its rows through one function and labels
 * failures with the row. Input that does not fit is expected to give an empty result rather than
 * an exception.
 */
#include "stream_types.hpp"

#include <gtest/gtest.h>

#include "attachment.hpp"

using vesk::Json;
using vesk::TokenUsage;

TEST(TokenUsage, ReadsObjectAndArrayFormsAndDropsAnythingElse) {
    struct Case {
        const char* json;
        std::optional<TokenUsage> want;
    };
    // The array form is positional, with the prompt count first and the total last; null leaves a
    // count unset. 4294967295 is the largest 32-bit value and passes, one more is refused. A
    // single bad member discards the whole usage, not just itself.
    const Case cases[] = {
        {R"({"prompt_tokens":10,"total_tokens":15,"other":"x"})", TokenUsage{10, std::nullopt, 15}},
        {R"([10,5,15])", TokenUsage{10, 5, 15}},
        {R"([null,5,4294967295])", TokenUsage{std::nullopt, 5, 4294967295u}},
        {R"([10,5])", std::nullopt},                         // wrong length
        {R"({"prompt_tokens":-1})", std::nullopt},           // negative spoils the whole usage
        {R"({"prompt_tokens":4294967296})", std::nullopt},   // beyond 32 bits on the wire
        {R"({"prompt_tokens":1.5})", std::nullopt},
        {R"({"prompt_tokens":"10"})", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(TokenUsage::from_json(Json::parse(c.json)), c.want);
    }
}

TEST(ParseDeniedCollections, ReadsBothFormsOnlyWithTheHint) {
    using V = std::vector<std::string>;
    struct Case {
        const char* why;
        std::string text;
        V want;
    };
    // The hint to use list_collections must be present, but its place is free: the third row has
    // it in front. A list runs up to the full stop, so the allowed collection "c" is not picked
    // up.
    const Case cases[] = {
        {"single", "Access to collection 'notes' is not allowed. Use list_collections to see yours.", V{"notes"}},
        {"list", "Query references collections you don't have access to: a, b. Allowed (c). Use list_collections",
         V{"a", "b"}},
        {"list ending in a stop", "Use list_collections. references collections you don't have access to: x, y.",
         V{"x", "y"}},
        {"no hint", "Access to collection 'notes' is not allowed.", V{}},
        {"empty name, no list", "Access to collection '' is not allowed. Use list_collections", V{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(vesk::stream_types::parse_denied_collections(c.text), c.want);
    }
}

TEST(Attachment, MimeTypeByLastExtension) {
    struct Case {
        const char* path;
        const char* want;
    };
    // The extension is matched without regard to case, and only the part after the last dot
    // counts: "a.tar.gz" is looked up as "gz".
    const Case cases[] = {
        {"/x/PHOTO.JPG", "image/jpeg"},    {"notes.markdown", "text/markdown"},
        {"README", "application/octet-stream"},  {".bashrc", "application/octet-stream"},  // dot-file: no extension
        {"a.tar.gz", "application/octet-stream"}, {"clip.m4a", "audio/mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(vesk::detect_mime_for_attach(c.path), c.want);
    }
}

TEST(Attachment, Base64RoundTripsSizes) {
    EXPECT_EQ(vesk::base64_encode(""), "");
    EXPECT_EQ(vesk::base64_encode("a"), "YQ==");
    EXPECT_EQ(vesk::base64_encode("ab"), "YWI=");
    EXPECT_EQ(vesk::base64_encode("abc"), "YWJj");
    // The size follows from length and padding: "YQ==" is 4 characters with 2 of padding, so 4 / 4
    // * 3 - 2 = 1 byte.
    for (std::string s : {"", "a", "ab", "abc", "abcd"}) EXPECT_EQ(vesk::base64_decoded_size(vesk::base64_encode(s)), s.size());
    // Pins the member order too: sorted keys would put "data" first.
    EXPECT_EQ(vesk::rec::write(vesk::Attachment{"text/plain", "YQ=="}).dump(), R"({"mime_type":"text/plain","data":"YQ=="})");
}
