/*
 * These tests run the undo, retry, export and edit commands against a scripted HTTP server and
 * compare the printed text, the requests sent and the files written. Answers are registered by
 * method and path first, then the agent is given the state a command reads (current chat, last
 * message), and then the command runs. Retry and edit take a callback for sending, so their tests
 * see the exact text without a real turn. Editing needs live keys, so it runs on a pseudo-terminal
 * and reports through printed markers.
 */
#include "cli/edit.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
namespace edit = vesk::cli::edit;
using test::Answer;
using test::stdout_of;

namespace {

// With nullopt the "id" key is left out altogether, whereas an empty string gives a key with an
// empty value. The table below expects both to count as having no id.
Json msg(std::string role, std::optional<std::string> id) {
    Json m{{"role", std::move(role)}, {"content", "x"}};
    if (id) m["id"] = *id;
    return m;
}

}  // namespace

TEST(UndoTargets, TheLastReplyAndTheQuestionBeforeIt) {
    using T = edit::UndoTarget;
    struct Case {
        const char* why;
        std::vector<Json> messages;
        std::vector<T> want;
    };
    // Each wanted list is in deletion order, the reply first. The question joins it only when it
    // stands directly before the reply: in user u1, tool t1, assistant a1 the tool message
    // intervenes, so a1 goes alone and u1 stays.
    const Case cases[] = {
        {"a whole exchange", {msg("user", "u1"), msg("assistant", "a1"), msg("user", "u2"), msg("assistant", "a2")},
         {{"a2", "assistant"}, {"u2", "user"}}},
        {"an unanswered question", {msg("assistant", "a1"), msg("user", "u2")}, {{"u2", "user"}}},
        {"a tool message between them", {msg("user", "u1"), msg("tool", "t1"), msg("assistant", "a1")},
         {{"a1", "assistant"}}},
        {"two replies in a row", {msg("user", "u1"), msg("assistant", "a1"), msg("assistant", "a2")},
         {{"a2", "assistant"}}},
        {"other roles at the end are passed over", {msg("user", "u1"), msg("system", "s1")}, {{"u1", "user"}}},
        {"only other roles", {msg("system", "s1"), msg("tool", "t1")}, {}},
        {"a reply without an id cannot be deleted", {msg("user", "u1"), msg("assistant", std::nullopt)},
         {{"u1", "user"}}},
        {"an empty id is no id", {msg("user", ""), msg("assistant", "a1")}, {{"a1", "assistant"}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(edit::undo_targets(c.messages), c.want);
    }
}

TEST(Undo, DeletesTheReplyThenTheQuestion) {
    test::SessionFixture f;
    Json history{{"messages", {msg("user", "u1"), msg("assistant", "a1"), msg("user", "u2"), msg("assistant", "a2")}}};
    f.server.on("GET", "/chats/c1/messages", Answer::json(200, history.dump()));
    f.server.on("DELETE", "/chats/c1/messages/a2", Answer::json(200, "{}"));
    f.server.on("DELETE", "/chats/c1/messages/u2", Answer::json(200, "{}"));
    auto& agent = *f.agent;
    agent.set_chat("c1");
    agent.set_last_message("second question");
    EXPECT_EQ(stdout_of([&] { edit::cmd_undo(agent); }),
              "\x1b[2mUndoing last turn: removing 2 message(s) [assistant + user]\x1b[0m\n"
              "\x1b[32mUndone - 2 message(s) removed.\x1b[0m\n");
    // The order matters as well as the set: if the second request failed, a question without its
    // reply would remain, not a reply without its question.
    EXPECT_EQ(f.request_lines(), (std::vector<std::string>{"GET /chats/c1/messages", "DELETE /chats/c1/messages/a2",
                                                           "DELETE /chats/c1/messages/u2"}));
    EXPECT_EQ(agent.last_message(), "");
}

TEST(Undo, AMessageWithoutAnIdIsNeverSentForDeletion) {
    test::SessionFixture f;
    // The reply cannot be a target, so u1 is the whole undo, and its deletion is answered with a
    // 500 to reach the failure branch.
    Json history{{"messages", {msg("user", "u1"), msg("assistant", std::nullopt)}}};
    f.server.on("GET", "/chats/c1/messages", Answer::json(200, history.dump()));
    f.server.on("DELETE", "/chats/c1/messages/u1", Answer::json(500, R"({"error":"locked"})"));
    auto& agent = *f.agent;
    agent.set_chat("c1");
    agent.set_last_message("kept");
    auto shown = stdout_of([&] { edit::cmd_undo(agent); });
    EXPECT_NE(shown.find("removing 1 message(s) [user]"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\x1b[31mFailed to delete message: "), std::string::npos) << shown;
    EXPECT_EQ(f.request_lines(), (std::vector<std::string>{"GET /chats/c1/messages", "DELETE /chats/c1/messages/u1"}));
    EXPECT_EQ(agent.last_message(), "kept");  // only a full undo forgets it
}

TEST(Retry, SendsAgainWhatAFailedTurnSent) {
    test::SessionFixture f;
    f.server.on("POST", "/chat/stream", Answer::json(500, R"({"error":"model overloaded"})"));
    auto& agent = *f.agent;
    std::vector<std::string> sent;
    // The view is copied into an owned string because the text it points at need not outlive the
    // call.
    edit::Turn turn = [&](CliAgent&, std::string_view m) { sent.emplace_back(m); };

    EXPECT_NE(stdout_of([&] { edit::cmd_retry(agent, turn); }).find("No previous message to retry."), std::string::npos);
    // The question has 24 + 60 + 3 = 87 characters, so the preview is cut after 60, that is the 24
    // leading ones and 36 of the l's. The callback must still get all 87.
    std::string question = "why does the build take " + std::string(60, 'l') + "ong";
    // Nothing here calls set_last_message: the retry below finds its text because chat_stream
    // remembers the message even when the turn throws.
    EXPECT_THROW(agent.chat_stream(question), VeskError);
    EXPECT_EQ(stdout_of([&] { edit::cmd_retry(agent, turn); }),
              "\x1b[2mRetrying: " + question.substr(0, 60) + "...\x1b[0m\n");
    EXPECT_EQ(sent, std::vector<std::string>{question});
}

TEST(Export, WritesTheChatWholeUnderASafeName) {
    struct Case {
        std::string id;
        std::string file;
    };
    // The first id has 16 characters and 12 of them reach the name. In the other two the slashes,
    // backslash, dots and blank are dropped, not replaced.
    const Case cases[] = {
        {"0123456789abcdef", "tovra-chat-0123456789ab.json"},
        {"../../x", "tovra-chat-x.json"},         // never outside the directory
        {"a/b\\c d.e", "tovra-chat-abcde.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(edit::export_file_name(c.id), c.file) << c.id;

    test::SessionFixture f;
    test::TempDir out;
    // The slashes of the id are percent-encoded, so it stays one path segment. The messages come
    // from this answer, the title and model from the chat list entry with the same chat_id.
    f.server.on("GET", "/chats/..%2F..%2Fx/messages", Answer::json(200, R"({"messages":[{"id":"m1","role":"user"}]})"));
    f.server.on("GET", "/chats", Answer::json(200, R"({"chats":[{"chat_id":"../../x","title":"T","llm_model":"mod"}]})"));
    auto path = edit::write_chat_export(*f.agent, "../../x", out.path());
    EXPECT_EQ(path, out / "tovra-chat-x.json");
    // The comparison is byte for byte: keys sorted, two blanks of indent, no final newline, and a
    // null for llm_provider, which the list entry lacks.
    EXPECT_EQ(test::read_text(path), R"({
  "chat_id": "../../x",
  "llm_model": "mod",
  "llm_provider": null,
  "messages": [
    {
      "id": "m1",
      "role": "user"
    }
  ],
  "title": "T"
})");

    // The messages route still answers, so the list alone fails. The target directory must then be
    // absent, which shows that nothing is created on disk before both answers are in.
    f.server.on("GET", "/chats", Answer::json(500, R"({"error":"db down"})"));
    EXPECT_THROW(edit::write_chat_export(*f.agent, "../../x", out / "again"), VeskError);
    EXPECT_FALSE(std::filesystem::exists(out / "again"));
}

TEST(Export, ReportsFailuresAndNeverClaimsSuccess) {
    test::SessionFixture f;
    f.server.on("GET", "/chats/c1/messages", Answer::json(200, R"({"messages":[]})"));
    f.server.on("GET", "/chats", Answer::json(200, R"({"chats":[]})"));
    auto& agent = *f.agent;
    EXPECT_NE(stdout_of([&] { edit::cmd_export(agent); }).find("No active chat."), std::string::npos);

    agent.set_chat("c1");
    test::TempDir dir;
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the results are checked.
    auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The expected path is read back from the system after the change, because a temporary
    // directory reached through a symbolic link may be spelled differently there.
    auto whole = (std::filesystem::current_path() / "tovra-chat-c1.json").string();
    std::filesystem::create_directory(dir / "tovra-chat-c1.json");  // a directory where the file should go
    auto blocked = stdout_of([&] { edit::cmd_export(agent); });
    std::filesystem::remove(dir / "tovra-chat-c1.json");
    auto written = stdout_of([&] { edit::cmd_export(agent); });
    std::filesystem::current_path(here);
    EXPECT_TRUE(blocked.starts_with("\x1b[31mFailed to write file: ")) << blocked;
    EXPECT_EQ(written, "Chat exported to \x1b[33m" + whole + "\x1b[0m\n");  // where it is, whatever the directory
    EXPECT_EQ(Json::parse(test::read_text(dir / "tovra-chat-c1.json"))["title"], nullptr);  // not in the list
}

TEST(Edit, TheLastMessageIsEditedInPlaceAndSent) {
    test::SessionFixture f;
    auto spawn = [&f](std::optional<std::string> last) {
        return test::Pty::spawn([&f, last] {
            auto agent = f.make_agent();
            agent->set_last_message(last);
            // A string_view need not end in a null byte, so the length is passed along with the
            // pointer.
            edit::cmd_edit(*agent, [](CliAgent&, std::string_view m) { std::printf("<<SENT:%.*s>>\n", int(m.size()), m.data()); });
            std::printf("<<END>>\n");
            std::fflush(stdout);
            return 0;
        }, 100, 30);
    };
    {
        auto pty = spawn(std::nullopt);
        EXPECT_TRUE(pty->wait_for("No previous message to edit."));
        EXPECT_EQ(pty->wait_exit(), 0);
    }
    {
        auto pty = spawn("draft");
        ASSERT_TRUE(pty->wait_for("Edit message"));
        ASSERT_TRUE(pty->wait_for("draft"));
        // The typed blank and word must land behind "draft", which shows that the old text is
        // prefilled with the cursor at its end.
        pty->type(" two\r");
        EXPECT_TRUE(pty->wait_for("<<SENT:draft two>>"));
        EXPECT_EQ(pty->wait_exit(), 0);
    }
    auto pty = spawn("draft");
    ASSERT_TRUE(pty->wait_for("draft"));
    pty->type("\x15   \r");  // the line cleared, only blanks typed
    EXPECT_TRUE(pty->wait_for("\x1b[2mEmpty message, cancelled.\x1b[0m"));
    // Searching for the absent marker proves something only after the command has returned, hence
    // the wait for the end marker first.
    EXPECT_TRUE(pty->wait_for("<<END>>"));
    EXPECT_EQ(pty->output().find("<<SENT"), std::string::npos);
    EXPECT_EQ(pty->wait_exit(), 0);
}
