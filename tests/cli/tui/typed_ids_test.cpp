#include "cli/tui/typed_ids.hpp"

#include <gtest/gtest.h>

#include "cli/tui/command_run.hpp"

namespace vesk::cli::tui::commands {
namespace {

constexpr std::string_view HELLO = "2c2cde79-5af2-4e11-a000-0000000000aa";

struct TypedRun : test_support::CommandRun {
    TypedRun() {
        connect_to("dep-1", "demo-db");
        server.on("GET", "/auth/deployments/dep-1/keys", test::Answer::json(200, R"({"keys":[
            {"id":"key-seed-1","label":"ci"},{"id":"key-seed-10","label":"deploy"}]})"));
        server.on("GET", "/auth/deployments/dep-1/backups", test::Answer::json(200, R"({"backups":[
            {"backup_id":"bk-20250601-nightly","status":"completed"}]})"));
        server.on("GET", "/chats", test::Answer::json(200, Json{{"chats", {
            {{"chat_id", HELLO}, {"title", "hello there"}},
            {{"chat_id", "2c2c1111-0000-4000-a000-0000000000bb"}, {"title", "Plans"}}}}}.dump()));
        server.on("GET", fmt::format("/chats/{}", HELLO), test::Answer::json(200, Json{
            {"chat_id", HELLO}, {"title", "hello there"}, {"llm_provider", "p"}, {"llm_model", "m"}}.dump()));
        server.on("GET", fmt::format("/chats/{}/messages", HELLO), test::Answer::json(200, R"({"messages":[]})"));
        server.on("POST", "/chats/merge", test::Answer::json(200, R"({"message_count":2})"));
    }
    void type(std::string_view line) {
        events.clear();
        collect([&](UiSender& tx) { resolve_then_run(parse(line), agent, tx); });
    }
};

// The view looks a typed id up in the list it shows for the kind, before
// the command's question; the lists' own actions carry whole ids.
TEST(TypedIds, TheViewTakesAShortIdAndRefusesAnUnknownOneBeforeItsQuestion) {
    struct Case {
        const char* why;
        std::string line;
        std::string asked;   // the question, with the whole id; empty when none comes
        std::string shown;   // the one system line, when there is no question
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"a key's whole id, though it begins another", "/keys revoke key-seed-1",
         "Revoke API key key-seed-1? Every client using it 401s immediately.\nDeployment: demo-db", "",
         {"GET /auth/deployments/dep-1/keys"}},
        {"the backup as its list shows it", "/backups restore bk-20250",
         "Restore backup bk-20250601-nightly? This OVERWRITES the deployment's current data.\nDeployment: demo-db", "",
         {"GET /auth/deployments/dep-1/backups"}},
        {"an ambiguous key", "/keys revoke key-seed", "",
         "'key-seed' begins 2 key ids: key-seed-1 (ci  [key-seed]), key-seed-10 (deploy  [key-seed]); type more of "
         "it",
         {"GET /auth/deployments/dep-1/keys"}},
        {"an unknown backup", "/backups delete nope", "", "Failed to delete backup: no backup id begins with 'nope'",
         {"GET /auth/deployments/dep-1/backups"}},
        {"a whole UUID is asked about without a list", fmt::format("/chat delete {}", HELLO),
         fmt::format("Delete chat {}? This is permanent.", HELLO), "", {}},
        {"a chat by the short id /status shows", "/chat 2c2cde79", "", "Switched to chat: hello there",
         {"GET /chats", fmt::format("GET /chats/{}", HELLO), fmt::format("GET /chats/{}/messages", HELLO)}},
        {"a merge source, the strategy kept", "/merge 2c2cde Summarized",
         "Merge chat 2c2cde79-5af into c1 (Summarized)?", "", {"GET /chats"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TypedRun r;
        r.agent->set_chat("c1");
        r.type(c.line);
        auto* asked = r.last<UiEvent::AskConfirm>();
        if (c.asked.empty()) {
            EXPECT_FALSE(asked);
            ASSERT_FALSE(r.lines().empty());
            EXPECT_EQ(r.lines()[0], c.shown);
        } else {
            ASSERT_TRUE(asked);
            EXPECT_EQ(asked->action.prompt, c.asked);
            EXPECT_TRUE(r.lines().empty());
        }
        auto sent = r.sent();
        std::erase_if(sent, [](const std::string& s) { return s.starts_with("GET /chats/c1"); });  // the reload
        EXPECT_EQ(sent, c.sent);
    }
    // The question carries the whole id, so yes merges that chat.
    TypedRun r;
    r.agent->set_chat("c1");
    r.type("/merge 2c2cde Summarized");
    auto* asked = r.last<UiEvent::AskConfirm>();
    ASSERT_TRUE(asked);
    r.run(asked->action.command);
    EXPECT_EQ(r.lines(), std::vector<std::string>{"Merged chat into current (Summarized)."});
    EXPECT_EQ(r.body(1)["source_chat_ids"], Json::array({HELLO}));
}

}  // namespace
}  // namespace vesk::cli::tui::commands
