#include "record.hpp"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

struct Inner {
    std::string name;
    uint8_t retries = 3;
};
inline auto record_fields(rec::Tag<Inner>) {
    return std::tuple{rec::field("name", &Inner::name), rec::field("retries", &Inner::retries, rec::Default)};
}

struct Outer {
    std::optional<std::string> id;
    std::vector<Inner> items;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    Json extra;
};
inline auto record_fields(rec::Tag<Outer>) {
    return std::tuple{rec::field("id", &Outer::id),
                      rec::field("items", &Outer::items, rec::Required, "entries"),
                      rec::field("note", &Outer::note, rec::SkipNone),
                      rec::field("tags", &Outer::tags, rec::Default | rec::SkipEmpty),
                      rec::field("extra", &Outer::extra, rec::Default)};
}

}  // namespace

TEST(Record, ReadsObjectsStrictly) {
    struct Case { std::string_view json; std::string_view error; };
    const Case cases[] = {
        {R"({"items":[]})", ""},
        {R"({"id":null,"items":[{"name":"a"}],"unknown":{"x":1}})", ""},
        {R"({"entries":[]})", ""},                                   // alias
        {R"({})", "missing field `items`"},
        {R"({"items":[],"entries":[]})", "duplicate field `items`"},  // alias and key
        {R"({"items":[],"items":[]})", "duplicate field `items`"},    // caught by the parser
        {R"({"items":[{"name":"a","retries":300}]})", "invalid value: integer `300`, expected u8"},
        {R"({"items":[{"name":"a","retries":1.0}]})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"items":null})", "invalid type: null, expected a sequence"},
        {R"({"items":[],"tags":null})", "invalid type: null, expected a sequence"},
        {R"("x")", "invalid type: string \"x\", expected a map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            rec::parse<Outer>(c.json);
            EXPECT_EQ(c.error, "");
        } catch (const JsonError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(Record, ArrayFormFollowsDeclarationOrder) {
    auto o = rec::parse<Outer>(R"(["i1", [["n", 7]], null])");
    EXPECT_EQ(o.id, "i1");
    ASSERT_EQ(o.items.size(), 1u);
    EXPECT_EQ(o.items[0].retries, 7);
    EXPECT_TRUE(o.tags.empty());  // trailing defaulted members may be left off
    EXPECT_THROW(rec::parse<Outer>(R"(["i1"])"), JsonError);  // required member missing
    EXPECT_THROW(rec::parse<Outer>(R"([null,[],null,[],null,1])"), JsonError);  // too many
}

TEST(Record, WritesInDeclarationOrder) {
    Outer o;
    o.items.push_back({"a", 1});
    EXPECT_EQ(rec::write(o).dump(), R"({"id":null,"items":[{"name":"a","retries":1}],"extra":null})");
    o.note = "n";
    o.tags = {"t"};
    EXPECT_EQ(rec::write(o).dump(),
              R"({"id":null,"items":[{"name":"a","retries":1}],"note":"n","tags":["t"],"extra":null})");
    auto back = rec::read<Outer>(Json(rec::write(o)));
    EXPECT_EQ(back.note, "n");
}
