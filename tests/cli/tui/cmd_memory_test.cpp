/*
 * Runs memory and collection commands against a scripted server and checks the encoded requests,
 * the messages, the overlays and the session's list of collections. Successful reads open an
 * overlay, while writes and failures report a line. A test scripts its answers before running a
 * command; paths left unscripted serve as failing requests. Lines and requests gather over one
 * CommandRun, so independent cases each make their own.
 */
#include "cli/tui/cmd_memory.hpp"

#include <gtest/gtest.h>

#include "cli_agent.hpp"
#include "command_run.hpp"

namespace vesk::cli::tui::commands {
namespace {

using test_support::CommandRun;

using Lines = std::vector<std::string>;

// The text after the key is tried as JSON first and stored as a plain string if it doesn't parse.
TEST(MemoryCommands, SetStoresTheJsonOfTheTextOrTheTextItself) {
    struct Case {
        std::string line;
        std::string want_request;
        std::string want_line;
    };
    // 42 is stored as a number, while "42" in quotes parses as a JSON string and keeps its type.
    // "plain words" is not JSON and is stored as it stands. Keys are encoded for the path, so a/b
    // becomes a%2Fb, but the message shows the key itself.
    const Case cases[] = {
        {"/memory set k 42", R"(PUT /memory/k {"value":42})", "Memory 'k' set."},
        {"/memory set k true", R"(PUT /memory/k {"value":true})", "Memory 'k' set."},
        {R"(/memory set k {"a": [1]})", R"(PUT /memory/k {"value":{"a":[1]}})", "Memory 'k' set."},
        {R"(/memory set k "42")", R"(PUT /memory/k {"value":"42"})", "Memory 'k' set."},
        {"/memory set k plain words", R"(PUT /memory/k {"value":"plain words"})", "Memory 'k' set."},
        {"/memory set k", R"(PUT /memory/k {"value":""})", "Memory 'k' set."},  // no value: the empty text
        {"/memory set a/b x", R"(PUT /memory/a%2Fb {"value":"x"})", "Memory 'a/b' set."},
        // The line the edit action leaves for a key with a blank.
        {R"(/memory set "my key" updated)", R"(PUT /memory/my%20key {"value":"updated"})", "Memory 'my key' set."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CommandRun r;
        r.server.on("PUT", "/memory/k", test::Answer::json(200, "{}"));
        r.server.on("PUT", "/memory/a%2Fb", test::Answer::json(200, "{}"));
        r.server.on("PUT", "/memory/my%20key", test::Answer::json(200, "{}"));
        r.run(c.line);
        EXPECT_EQ(r.sent_bodies(), Lines{c.want_request});
        EXPECT_EQ(r.lines(), Lines{c.want_line});
    }
}

TEST(MemoryCommands, GetShowsTheValueAndDeleteReportsTheKey) {
    CommandRun r;
    r.server.on("GET", "/memory/my%20key", test::Answer::json(200, R"({"key":"my key","value":{"n":1}})"));
    // Unlike set, get has no value after the key, so the rest of the line is the key and a blank
    // needs no quotes.
    r.run("/memory get my key");
    ASSERT_TRUE(r.last<UiEvent::OpenOverlay>());
    EXPECT_EQ(r.last<UiEvent::OpenOverlay>()->title, "memory: my key");
    // The overlay shows the reply's value alone, indented, without the key around it.
    EXPECT_EQ(r.last<UiEvent::OpenOverlay>()->body, "{\n  \"n\": 1\n}");

    for (auto line : {"/memory del k", "/memory delete k"}) {
        SCOPED_TRACE(line);
        CommandRun d;
        d.server.on("DELETE", "/memory/k", test::Answer::json(200, "{}"));
        auto cmd = parse(line);
        // The prompt is checked on the parsed command by itself; run then carries the command out
        // without asking.
        EXPECT_EQ(confirm_prompt(cmd), "Delete memory entry 'k'?");
        d.run(cmd);
        EXPECT_EQ(d.sent_bodies(), Lines{"DELETE /memory/k"});
        EXPECT_EQ(d.lines(), Lines{"Memory 'k' deleted."});
    }
}

// A missing key on get gives the server's error text alone. For set and delete the test fixes the
// start of the line, and for set also that the server's reason appears in it.
TEST(MemoryCommands, FailuresNameTheKeyAndTheError) {
    CommandRun r;
    r.server.on("GET", "/memory/gone", test::Answer::json(404, R"({"error":"no such key"})"));
    r.server.on("PUT", "/memory/k", test::Answer::json(500, R"({"error":"disk full"})"));
    r.server.on("DELETE", "/memory/k", test::Answer::json(500, R"({"error":"disk full"})"));
    r.run("/memory get gone");
    r.run("/memory set k 1");
    r.run("/memory delete k");
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Failed to get 'gone': no such key");
    EXPECT_TRUE(lines[1].starts_with("Failed to set 'k': ")) << lines[1];
    EXPECT_NE(lines[1].find("disk full"), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("Failed to delete 'k': ")) << lines[2];
    // A failed get must not open an empty overlay.
    EXPECT_FALSE(r.last<UiEvent::OpenOverlay>());
}

// The session's own list has to follow what the server did: a name joins it after a successful
// add, once even if added twice, and leaves it after a successful drop.
TEST(CollectionCommands, AddAndDropKeepTheSessionListInStep) {
    CommandRun r;
    r.server.on("POST", "/collections", test::Answer::json(200, R"({"available":["docs"],"active":["docs"]})"));
    r.server.on("DELETE", "/collections/docs", test::Answer::json(200, R"({"available":["docs"],"active":[]})"));
    r.run("/collection add docs");
    EXPECT_EQ(r.agent->config().collections, Lines{"docs"});
    r.run("/collections create docs");  // the same command; the name stays listed once
    EXPECT_EQ(r.agent->config().collections, Lines{"docs"});
    auto drop = parse("/collections remove docs");
    EXPECT_EQ(confirm_prompt(drop), "Delete collection 'docs'? This drops its data.");
    r.run(drop);
    EXPECT_TRUE(r.agent->config().collections.empty());
    EXPECT_EQ(r.sent_bodies(), (Lines{R"(POST /collections {"name":"docs"})", R"(POST /collections {"name":"docs"})",
                               "DELETE /collections/docs"}));
    EXPECT_EQ(r.lines(),
              (Lines{"Collection 'docs' created.", "Collection 'docs' created.", "Collection 'docs' deleted."}));

    // A refused drop keeps the collection; a refused add lists nothing.
    CommandRun f;
    f.server.on("POST", "/collections", test::Answer::json(200, R"({"available":["docs"],"active":["docs"]})"));
    f.server.on("DELETE", "/collections/docs", test::Answer::json(500, R"({"error":"locked"})"));
    f.run("/collections add docs");
    f.run("/collections drop docs");
    EXPECT_EQ(f.agent->config().collections, Lines{"docs"});
    ASSERT_EQ(f.lines().size(), 2u);
    EXPECT_TRUE(f.lines()[1].starts_with("Failed to delete collection: ")) << f.lines()[1];
    CommandRun g;
    // No answer is scripted, so the add fails and the list must stay empty.
    g.run("/collections add other");
    EXPECT_TRUE(g.agent->config().collections.empty());
    ASSERT_EQ(g.lines().size(), 1u);
    EXPECT_TRUE(g.lines()[0].starts_with("Failed to create collection: ")) << g.lines()[0];
}

TEST(CollectionCommands, SchemaShowsTheReply) {
    CommandRun r;
    r.server.on("GET", "/collections/docs/schema", test::Answer::json(200, R"({"fields":{"title":"string"}})"));
    r.run("/collections schema docs");
    ASSERT_TRUE(r.last<UiEvent::OpenOverlay>());
    EXPECT_EQ(r.last<UiEvent::OpenOverlay>()->title, "schema: docs");
    EXPECT_EQ(r.last<UiEvent::OpenOverlay>()->body, "{\n  \"fields\": {\n    \"title\": \"string\"\n  }\n}");
    // This path has no scripted answer, which the server reports as not found.
    r.run("/collections schema none");
    EXPECT_EQ(r.lines(), Lines{"Failed to get schema: not found"});
}

TEST(CollectionCommands, BrowsePagesFromTheSkipCount) {
    struct Case {
        std::string arg;
        std::string want_query;
    };
    const Case cases[] = {
        {"docs", "limit=20&skip=0"},
        {"docs 40", "limit=20&skip=40"},
        {"docs -3", "limit=20&skip=0"},  // not an unsigned number: from the start, silently
        {"docs x", "limit=20&skip=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        CommandRun r;
        // An empty page makes each row end in the "No more records" line, so the query can be
        // checked without an overlay.
        r.server.on("GET", "/collections/docs/records", test::Answer::json(200, "[]"));
        r.run("/collections browse " + c.arg);
        EXPECT_EQ(r.sent_bodies(), Lines{"GET /collections/docs/records?" + c.want_query});
        ASSERT_EQ(r.lines().size(), 1u);
        EXPECT_TRUE(r.lines()[0].starts_with("No more records in 'docs' (skip ")) << r.lines()[0];
    }
}

// Each record is put on a line of its own as compact JSON. The title's range comes from the skip
// count and the number of records received: 40 and 40 + 7 = 47.
TEST(CollectionCommands, ABrowsedPageHasOneLinePerRecord) {
    CommandRun r;
    // The line break inside the text must stay escaped, or record 1 would take up two lines.
    std::string page = R"([{"id":1,"text":"two\nlines"})";
    // Doubled braces are how fmt writes a literal brace; the pair in the middle is the placeholder
    // for i.
    for (int i = 2; i <= 7; ++i) page += fmt::format(R"(,{{"id":{}}})", i);
    page += "]";
    r.server.on("GET", "/collections/docs/records", test::Answer::json(200, page));
    r.run("/collections browse docs 40");
    ASSERT_TRUE(r.last<UiEvent::OpenOverlay>());
    EXPECT_EQ(r.last<UiEvent::OpenOverlay>()->title, "docs · records 40–47");
    EXPECT_EQ(r.last<UiEvent::OpenOverlay>()->body, R"({"id":1,"text":"two\nlines"})"
                                 "\n{\"id\":2}\n{\"id\":3}\n{\"id\":4}\n{\"id\":5}\n{\"id\":6}\n{\"id\":7}");
    EXPECT_TRUE(r.lines().empty());

    CommandRun f;
    f.server.on("GET", "/collections/docs/records", test::Answer::json(500, R"({"error":"down"})"));
    f.run("/collections browse docs");
    ASSERT_EQ(f.lines().size(), 1u);
    EXPECT_TRUE(f.lines()[0].starts_with("Failed to browse: ")) << f.lines()[0];
}

}  // namespace
}  // namespace vesk::cli::tui::commands
