// Webhooks and customer tokens in the real program against the fake server,
// as a user meets them in the line-mode shell.
#include <gtest/gtest.h>

#include <string>

#include "e2e/fake_start.hpp"

namespace vesk::test {
namespace {

// What the terminal showed after the last echo of `line`.
std::string after(const Pty& pty, std::string_view line) {
    const auto& out = pty.output();
    auto at = out.rfind(line);
    return at == std::string::npos ? std::string() : out.substr(at + line.size());
}

// A webhook's secret stays off the screen and out of the history file; a
// published agent's customer token is minted the way a customer's page asks
// for it (the fake refuses a request that carries the owner's credentials),
// and an origin the agent does not allow is turned away with the server's text.
TEST(AgentOpsEndToEnd, AWebhookSecretStaysHiddenAndACustomerTokenIsMintedForAnAllowedOrigin) {
    FakeStart start("{}");
    auto pty = start.spawn({"--classic"});
    const std::chrono::seconds sign_in{30};  // the device flow polls after 5 s
    ASSERT_TRUE(pty->wait_for(" · Name your agent", sign_in));
    ASSERT_TRUE(pty->wait_for("Name your agent"));  // the step's question, after its heading
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Set a goal?"));
    pty->type("\x1b[B\r");  // skip
    ASSERT_TRUE(pty->wait_for("openai/gpt-4o"));

    pty->type("/webhook register orders --event goal_completed --url https://hooks.example/in --secret 's3 cr3t'\r");
    ASSERT_TRUE(pty->wait_for("Webhook registered:"));
    pty->type("/webhook list\r");
    ASSERT_TRUE(pty->wait_for("\"secret\": \"***\""));
    EXPECT_EQ(after(*pty, "/webhook list").find("s3 cr3t"), std::string::npos);

    auto base = start.fake->base_url();
    pty->type("/agent publish agent-1 --origins https://shop.example.com\r");
    ASSERT_TRUE(pty->wait_for(base + "/api/agents/agent-1/customer_token")) << pty->output();
    pty->type("/agent customer-token agent-1 --customer-id cust-7 --origin https://evil.example\r");
    ASSERT_TRUE(pty->wait_for("Token mint rejected (403 Forbidden):"));
    ASSERT_TRUE(pty->wait_for("origin not allowed: https://evil.example"));
    pty->type("/agent customer-token agent-1 --customer-id cust-7 --origin https://shop.example.com\r");
    ASSERT_TRUE(pty->wait_for("Customer token minted.")) << after(*pty, "https://shop.example.com");
    ASSERT_TRUE(pty->wait_for("ctok.agent-1."));
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);

    auto history = read_text(start.dir / "home" / "vesk_history");
    EXPECT_NE(history.find("--secret ***"), std::string::npos) << history;
    EXPECT_EQ(history.find("cr3t"), std::string::npos) << history;
}

}  // namespace
}  // namespace vesk::test
