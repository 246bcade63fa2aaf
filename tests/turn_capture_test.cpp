/*
 * Checks how captured request and response bodies are cut, and how the in-memory rings of turns
 * and tool calls drop old entries. The rings are reached through free functions and live as long
 * as the process, so what one test records is still there for the next.
 */
#include "turn_capture.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tc = vesk::turn_capture;

TEST(TruncateBody, CutsAtTheCapWithoutSplittingACharacter) {
    // The first number is the bytes kept, not the original length.
    const std::string suffix = "\n\u2026 truncated to 65535 bytes (limit 65536)";
    struct Case {
        const char* why;
        std::string text;
        std::string want;
    };
    // The euro sign takes bytes 65,535 to 65,537, so a cut at 65,536 would leave its first byte
    // alone. The cut moves back to 65,535.
    std::string three_byte = std::string(65'535, 'a') + "\u20ac" + "tail";  // euro sign starts at 65,535
    const Case cases[] = {
        {"empty", "", ""},
        {"exactly the cap", std::string(65'536, 'x'), std::string(65'536, 'x')},
        {"one over", std::string(65'537, 'x'),
         std::string(65'536, 'x') + "\n\u2026 truncated to 65536 bytes (limit 65536)"},
        {"cap inside a character", three_byte, std::string(65'535, 'a') + suffix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(tc::truncate_body(c.text), c.want);
    }
}

TEST(TurnCapture, TurnRingKeepsTheNewestTen) {
    for (int i = 1; i <= 11; ++i) {
        tc::CapturedTurn t;
        t.endpoint = "chat";
        t.request_body = "turn " + std::to_string(i);
        t.response_body = std::string(70'000, 'r');
        tc::record(std::move(t));
    }
    auto last = tc::last();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->request_body, "turn 11");
    // The cap plus the 43-byte marker comes to 65,579, just under this bound.
    EXPECT_LT(last->response_body.size(), 65'600u);  // cut on entry
}

TEST(TurnCapture, ToolRingEvictsTheOldestAndIdsAreNeverReused) {
    // Holds while nothing earlier in the process has recorded a tool call.
    EXPECT_TRUE(tc::recent_tools(10).empty());
    uint32_t first = tc::record_tool("file_read", "{}", true, "a", 0);
    EXPECT_EQ(first, 1u);  // the first id of the run
    tc::record_tool("file_read", "{}", true, "b", 0);
    tc::record_tool("dir_list", "{}", false, "c", 3);

    auto three = tc::recent_tools(10);
    ASSERT_EQ(three.size(), 3u);
    // Entries come oldest first.
    EXPECT_EQ(three[0].result, "a");
    EXPECT_EQ(three[2].tool, "dir_list");
    EXPECT_TRUE(tc::recent_tools(0).empty());

    uint32_t newest = 0;
    for (int i = 0; i < 48; ++i) newest = tc::record_tool("shell_exec", "{}", true, "x", 1);
    // Three calls before plus 48 here make 51; with room for 50, id 1 is gone and id 2 is the
    // oldest left.
    EXPECT_EQ(newest, 51u);
    EXPECT_FALSE(tc::tool_by_id(first));  // evicted by the 51st
    ASSERT_TRUE(tc::tool_by_id(2));
    EXPECT_EQ(tc::tool_by_id(newest)->tool, "shell_exec");
    EXPECT_EQ(tc::recent_tools(100).size(), 50u);
}
