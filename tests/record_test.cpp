/*
 * Exercises the JSON record layer with small local types. A record_fields or enum_names overload,
 * picked by its rec::Tag argument, describes how a type maps to JSON; rec::parse and rec::read use
 * that description to build values and rec::write uses it to emit them, so one field list fixes
 * names, order and flags in both directions. Errors surface as JsonError, and the record tables
 * compare its full text, which makes the messages part of the contract. parse_json is also tested
 * on its own for number range, nesting depth and repeated keys.
 */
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
// Flags decide what may be absent and what is written. id has none, so it may be missing but is
// still written as null; note vanishes when unset and tags when empty; items must be present,
// under its own name or as entries.
inline auto record_fields(rec::Tag<Outer>) {
    return std::tuple{rec::field("id", &Outer::id),
                      rec::field("items", &Outer::items, rec::Required, "entries"),
                      rec::field("note", &Outer::note, rec::SkipNone),
                      rec::field("tags", &Outer::tags, rec::Default | rec::SkipEmpty),
                      rec::field("extra", &Outer::extra, rec::Default)};
}

enum class Mode { Fast, Slow };
// Several names may map to one value: all are read, but the first listed is written, so order
// matters here. UnitObject also admits the form {"slow":null}.
inline auto enum_names(rec::Tag<Mode>) {
    return rec::names<Mode>({{"fast", Mode::Fast}, {"slow", Mode::Slow}, {"Fast", Mode::Fast}}, rec::UnitObject);
}

struct Ping {
    std::string host;
};
inline auto record_fields(rec::Tag<Ping>) { return std::tuple{rec::field("host", &Ping::host)}; }
inline std::string_view record_name(rec::Tag<Ping>) { return "struct Ping"; }
struct Wait {
    uint32_t secs = 0;
    Json data;
};
// data has no default, so its key must be present even though null is a valid value for it.
inline auto record_fields(rec::Tag<Wait>) {
    return std::tuple{rec::field("secs", &Wait::secs), rec::field("data", &Wait::data)};
}
// The names pair with the types by position: "Ping" selects Ping and "Wait" selects Wait. "type"
// is the key that carries the name, and "Step" appears in error messages.
inline constexpr rec::Tagged<Ping, Wait> STEP{"type", "Step", {"Ping", "Wait"}};

}  // namespace

TEST(Record, NamedRecordsNameThemselvesInTypeErrors) {
    EXPECT_THROW(
        {
            try {
                rec::parse<Ping>("7");
            } catch (const JsonError& e) {
                EXPECT_STREQ(e.what(), "invalid type: integer `7`, expected struct Ping");
                // Thrown again so that EXPECT_THROW sees it; swallowing it here would fail the
                // outer check.
                throw;
            }
        },
        JsonError);
}

TEST(Record, EnumsReadEveryListedNameAndWriteTheFirst) {
    struct Case { std::string_view json; std::optional<Mode> want; std::string_view error; };
    const Case cases[] = {
        {R"("fast")", Mode::Fast, ""},
        {R"("Fast")", Mode::Fast, ""},                     // second accepted name
        {R"({"slow":null})", Mode::Slow, ""},               // one-key object form
        {R"({"slow":1})", {}, "invalid type: map, expected variant identifier"},
        {R"({"slow":null,"fast":null})", {}, "invalid type: map, expected variant identifier"},
        {R"("FAST")", {}, "unknown variant `FAST`, expected one of `fast`, `slow`, `Fast`"},
        {R"(1)", {}, "invalid type: integer `1`, expected variant identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Both outcomes are checked: a parse that wrongly succeeds fails on the non-empty error,
        // and an unexpected throw fails because its message is not empty.
        try {
            EXPECT_EQ(rec::parse<Mode>(c.json), c.want);
            EXPECT_EQ(c.error, "");
        } catch (const JsonError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    EXPECT_EQ(rec::write(rec::parse<Mode>(R"("Fast")")).dump(), R"("fast")");
}

TEST(Record, TaggedUnionsReadTheTagAnywhereAndWriteItFirst) {
    struct Case { std::string_view json; std::string_view written; std::string_view error; };
    // In the second case x is unknown and dropped, and the tag moves from last to first. In the
    // array form the first element is the tag and the rest fill the fields in order: 5 goes to
    // secs, [1] to data.
    const Case cases[] = {
        {R"({"type":"Ping","host":"h"})", R"({"type":"Ping","host":"h"})", ""},
        {R"({"data":null,"x":1,"secs":5,"type":"Wait"})", R"({"type":"Wait","secs":5,"data":null})", ""},
        {R"(["Wait",5,[1]])", R"({"type":"Wait","secs":5,"data":[1]})", ""},  // array form
        {R"({"host":"h"})", "", "missing field `type`"},
        {R"({"type":"ping","host":"h"})", "", "unknown variant `ping`, expected one of `Ping`, `Wait`"},
        {R"({"type":"Wait","secs":5})", "", "missing field `data`"},
        {R"({"type":1})", "", "invalid type: integer `1`, expected variant identifier"},
        {R"("Ping")", "", "invalid type: string \"Ping\", expected internally tagged enum Step"},
        {R"([])", "", "invalid length 0, expected internally tagged enum Step"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            EXPECT_EQ(STEP.write(STEP.read(parse_json(c.json))).dump(), c.written);
            EXPECT_EQ(c.error, "");
        } catch (const JsonError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(ParseJson, EveryFailureIsAJsonError) {
    // nested(2, "{}") gives "[[{}]]", so an inner object adds one level to depth.
    auto nested = [](size_t depth, std::string_view inner = "") {
        return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
    };
    struct Case { std::string json; std::string_view error; };
    // The 300 plus 300 case has 600 opening brackets and only 300 closing ones, yet the depth
    // error is expected: the limit must trip before the missing closers are reached.
    const Case cases[] = {
        {"[1e308]", ""},
        {"[1e999]", "number overflow parsing '1e999'"},   // out of range, not a parse error
        {"{\"a\":-1e999}", "number overflow parsing '-1e999'"},
        {nested(512), ""},
        {nested(513), "JSON nested deeper than 512 levels"},
        {std::string(300, '[') + nested(300, "{}"), "JSON nested deeper than 512 levels"},
        {[] {
             std::string s;
             for (int i = 0; i < 600; ++i) s += R"({"a":)";
             return s + "1" + std::string(600, '}');
         }(),
         "JSON nested deeper than 512 levels"},
        {"[1,", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 40));
        try {
            parse_json(c.json);
            EXPECT_EQ(c.error, "");
        } catch (const JsonError& e) {
            // A substring match, since the parser adds its own context. An empty error is found in
            // any message, which is why the next check is needed.
            EXPECT_NE(std::string_view(e.what()).find(c.error), std::string_view::npos) << e.what();
            EXPECT_NE(c.error, "");
        }
        EXPECT_EQ(try_parse_json(c.json).has_value(), c.error.empty());
    }
    // Only the strict form refuses a repeated key; the lenient one keeps the last.
    EXPECT_THROW(parse_json(R"({"a":1,"a":2})"), JsonError);
    EXPECT_EQ(parse_json(R"({"a":1,"a":2})", DuplicateKeys::KeepLast), Json::parse(R"({"a":2})"));
    EXPECT_EQ(try_parse_json(R"({"a":1,"a":2})"), Json::parse(R"({"a":2})"));
}

TEST(Record, ReadsObjectsStrictly) {
    struct Case { std::string_view json; std::string_view error; };
    // 300 exceeds the u8 maximum of 255, and 1.0 is refused because it is not an integer token. A
    // default covers a missing tags key, not an explicit null.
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
    // "i1" fills id, [["n", 7]] fills items with one Inner that is itself in array form, and null
    // fills note.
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
