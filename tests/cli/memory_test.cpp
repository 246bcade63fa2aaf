/*
 * Checks how chat memory entries are parsed, shown, stored and deleted. Parsing and formatting are
 * called directly, while the commands talk to the fixture's scripted server, so a test can compare
 * both the printed text and the requests that arrived. The interactive list and the delete
 * question run on a pseudo-terminal, where a key is typed only after its prompt has appeared.
 */
#include "cli/memory.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
using namespace vesk::cli::memory;
using test::Answer;

// A failed parse is no error here: the text is then stored as a plain string. The comparison is
// between JSON values, so the number 42 and the string "42" count as different.
TEST(MemoryValue, TypedTextIsJsonWhenItIsJson) {
    struct Case { std::string_view typed; Json stored; };
    const Case cases[] = {
        {"two words", "two words"},
        {"42", 42},
        {"true", true},
        {"\"42\"", "42"},  // quoted: the string, not the number
        {"[1, 2]", Json::array({1, 2})},
        {"{not json", "{not json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(parse_value_text(c.typed), c.stored);
    }
    EXPECT_EQ(value_text("a\x1b[2Jb", false), "a[2Jb");  // server text cannot steer the terminal
    EXPECT_EQ(value_text(Json{{"a", 1}}, true), "{\n  \"a\": 1\n}");
    // The limit is 60 characters: 70 are cut to 60 and get the dots, exactly 60 stay as they are.
    EXPECT_EQ(list_row("k", std::string(70, 'x')), "\x1b[33mk\x1b[0m = " + std::string(60, 'x') + "...");
    EXPECT_EQ(list_row("k", std::string(60, 'x')), "\x1b[33mk\x1b[0m = " + std::string(60, 'x'));
}

TEST(MemoryCommands, SetGetAndTheirFailures) {
    test::SessionFixture f;
    // The slash and the space are percent-encoded, which keeps a key such as a/b within one path
    // segment.
    f.server.on("PUT", "/memory/a%2Fb", Answer::json(200, "{}"));
    f.server.on("PUT", "/memory/a%2Fb%20c", Answer::json(200, "{}"));
    f.server.on("GET", "/memory/here", Answer::json(200, R"({"key":"here","value":"42"})"));
    f.server.on("GET", "/memory/broken", Answer::json(500, R"({"error":"boom"})"));
    const auto& client = f.agent->client();

    // A key without a value must not reach the server; the single request counted after the next
    // command proves it.
    EXPECT_EQ(test::stdout_of([&] { cmd_memory_set_args(client, "a/b"); }), "Usage: /memory set <key> <value>\n");
    // The confirmation echoes the typed text with its quotes, but the stored value is the bare
    // string.
    EXPECT_EQ(test::stdout_of([&] { cmd_memory_set_args(client, "a/b   \"42\" "); }), "Set \x1b[33ma/b\x1b[0m = \"42\"\n");
    ASSERT_EQ(f.server.requests().size(), 1u);
    EXPECT_EQ(f.server.requests()[0].path, "/memory/a%2Fb");
    EXPECT_EQ(Json::parse(f.server.requests()[0].body), (Json{{"value", "42"}}));

    test::stdout_of([&] { cmd_memory_set(client, "a/b c", "two words"); });
    EXPECT_EQ(f.server.requests().back().path, "/memory/a%2Fb%20c");
    EXPECT_EQ(Json::parse(f.server.requests().back().body), (Json{{"value", "two words"}}));

    EXPECT_EQ(test::stdout_of([&] { cmd_memory_get(client, "here"); }), "\x1b[33mhere\x1b[0m = 42\n");
    EXPECT_EQ(test::stdout_of([&] { cmd_memory_get(client, "gone"); }), "Key 'gone' not found in chat memory.\n");
    // Only a missing key reads as "not found"; a failing server says so.
    EXPECT_EQ(test::stdout_of([&] { cmd_memory_get(client, "broken"); }), "Failed to get memory: agent error: 500 Internal Server Error: boom\n");
    // Only the start is compared: rfind with position 0 returns 0 just when the output begins with
    // this text.
    EXPECT_EQ(test::stdout_of([&] { cmd_memory_set(client, "broken", "1"); }).rfind("Failed to set memory: agent error:", 0),
              0u);
}

TEST(MemoryCommands, BrowserEditKeepsAnUnchangedStringAndDeleteDefaultsToNo) {
    test::SessionFixture f;
    // The value of "n" is a string that looks like a number. Parsing the unchanged text again
    // would turn it into 42, so the edit has to send the original string back.
    f.server.on("GET", "/memory", Answer::json(200, R"({"memory":{"n":"42","z":{"a":1}}})"));
    f.server.on("PUT", "/memory/n", Answer::json(200, "{}"));
    f.server.on("DELETE", "/memory/z", Answer::json(200, "{}"));
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        cmd_memory_list(agent->client());
        cmd_memory_delete(agent->client(), "z");
        // The same question comes twice: Enter takes the default and cancels, "y" deletes. One
        // DELETE in the list below shows that the first answer sent nothing.
        cmd_memory_delete(agent->client(), "z");
        return 0;
    }, 100, 30);
    ASSERT_TRUE(pty->wait_for("Memory (2 entries)"));
    pty->type("\r");  // the first row, "n"
    ASSERT_TRUE(pty->wait_for("Action"));
    // Home moves to the first action, so the choice does not depend on where the cursor starts.
    pty->type("\x1b[H\r");  // Edit
    ASSERT_TRUE(pty->wait_for("New value"));
    pty->type("\r");  // keep the value shown
    ASSERT_TRUE(pty->wait_for("Set \x1b[33mn\x1b[0m = 42"));
    ASSERT_TRUE(pty->wait_for("Delete memory \"z\"?"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("\x1b[2mCancelled.\x1b[0m"));
    ASSERT_TRUE(pty->wait_for("Delete memory \"z\"?"));
    pty->type("y\r");
    ASSERT_TRUE(pty->wait_for("Deleted \x1b[33mz\x1b[0m from chat memory."));
    EXPECT_EQ(pty->wait_exit(), 0);

    std::vector<std::string> sent;
    // Reads are left out, since only the changes and their order matter; a DELETE has an empty
    // body, hence the space at the end of its entry.
    for (const auto& r : f.server.requests())
        if (r.method != "GET") sent.push_back(r.method + " " + r.path + " " + r.body);
    EXPECT_EQ(sent, (std::vector<std::string>{R"(PUT /memory/n {"value":"42"})", "DELETE /memory/z "}));
}
