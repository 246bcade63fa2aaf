#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tui/stream.hpp"
#include "support/agent_session.hpp"

namespace vesk::cli::tui {
namespace {

using namespace std::chrono_literals;

// One turn against the loopback server, its interface events read by the test.
struct TurnRun : test::AgentSession {
    std::shared_ptr<test::StreamFeed> feed = server.stream("POST", "/chat/stream");
    std::stop_source cancel;
    UiReceiver events;
    std::jthread task;

    TurnRun() {
        server.on("POST", "/chat/tool-result", test::Answer::json(200, "{}"));
        auto [tx, rx] = platform::channel<UiEvent>(UI_EVENT_CAPACITY);
        events = std::move(rx);
        task = std::jthread([agent = agent, tx = std::move(tx), token = cancel.get_token()]() mutable {
            stream::drive_chat("hi", agent, std::move(tx), token);
        });
    }
    // The next event that is `T`, skipping others; none when the turn ended first.
    template <class T>
    std::optional<T> next() {
        while (auto r = events.recv(10s)) {
            if (auto* e = std::get_if<T>(&r->value)) return std::move(*e);
            if (std::holds_alternative<UiEvent::TurnDone>(r->value) ||
                std::holds_alternative<UiEvent::TurnError>(r->value))
                return std::nullopt;
        }
        return std::nullopt;
    }
    nlohmann::json decision() {
        for (size_t n = 1;; ++n) {
            auto r = server.wait_for_request(n);
            if (!r) return nullptr;
            if (r->path == "/chat/tool-result") return nlohmann::json::parse(r->body);
        }
    }
};

const char* CONFIRM =
    "event: confirm_tool\ndata: {\"tool\":\"shell_exec\",\"call_id\":\"c1\",\"chat_id\":\"ch\","
    "\"params\":{\"command\":\"ls\"}}\n\n";

TEST(ChatTurn, ACancelDuringAConfirmationRefusesAndEndsTheTurn) {
    TurnRun t;
    t.feed->send(CONFIRM);
    auto confirm = t.next<UiEvent::ConfirmTool>();
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->confirm.destructive);
    EXPECT_EQ(confirm->confirm.summary, "ls");
    t.cancel.request_stop();
    auto end = t.events.recv(10s);
    ASSERT_TRUE(end);
    auto* error = std::get_if<UiEvent::TurnError>(&end->value);
    ASSERT_TRUE(error);  // the view learns that the turn is over
    EXPECT_EQ(error->text, "cancelled");
    auto d = t.decision();
    EXPECT_EQ(d["approved"], false);
    EXPECT_EQ(d["message"], nullptr);
}

TEST(ChatTurn, ADroppedConfirmationIsADenialAndTheTurnGoesOn) {
    TurnRun t;
    t.feed->send(CONFIRM);
    {
        auto confirm = t.next<UiEvent::ConfirmTool>();
        ASSERT_TRUE(confirm);
    }  // dropped unanswered
    auto row = t.next<UiEvent::ToolFinished>();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detail, "denied");
    EXPECT_EQ(t.decision()["approved"], false);
    t.feed->send("event: done\ndata: {}\n\n");
    t.feed->finish();
    auto end = t.events.recv(10s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(std::holds_alternative<UiEvent::TurnDone>(end->value));
}

}  // namespace
}  // namespace vesk::cli::tui
