// The full-screen view's agent wizard, permission and configuration editors
// against the fake server, as a new user meets them.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "e2e/fake_start.hpp"

namespace vesk::test {
namespace {

using nlohmann::json;

constexpr std::string_view DOWN = "\x1b[B";

// The bodies of the requests the fake recorded with this method and path (a
// path ending in "/" is a prefix), in order.
std::vector<json> bodies(const FakeStart& start, std::string_view method, std::string_view path) {
    std::vector<json> out;
    std::istringstream lines(read_text(start.dir / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        auto r = json::parse(line);
        const auto p = r["path"].get<std::string>();
        if (r["method"] == method && (path.ends_with('/') ? p.starts_with(path) : p == path))
            out.push_back(json::parse(r["body"].get<std::string>()));
    }
    return out;
}

TEST(AgentWizardEndToEnd, CreateEditAndChangeSettingsThatOutliveARestart) {
    FakeStart start("{}");
    const std::chrono::seconds sign_in{30};  // the device flow polls after 5 s
    auto pty = start.spawn({});
    auto shows = [&](std::string_view text) {
        return pty->wait_until([&] { return pty->screen().text().find(text) != std::string::npos; });
    };
    // A wizard or an editor takes keys only once it has been on screen for a
    // moment: its own key hint then replaces the pause notice on the bottom row.
    auto settled = [&](std::string_view hint) {
        return pty->wait_until([&] { return pty->screen().row(pty->screen().rows() - 1).find(hint) != std::string::npos; });
    };
    ASSERT_TRUE(pty->wait_for(" · Name your agent", sign_in));
    ASSERT_TRUE(pty->wait_for("Name your agent"));  // the step's question, after its heading
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Set a goal?"));
    pty->type(std::string(DOWN) + "\r");  // skip
    ASSERT_TRUE(shows(" /help menu · Enter send"));

    // Each step of the wizard is a question of its own: it takes keys typed
    // once it is on screen, and Enter only after its moment.
    auto answer = [&](std::string_view step, std::string_view keys) {
        ASSERT_TRUE(shows(step)) << pty->screen().text();
        ASSERT_TRUE(settled("Esc cancel"));
        pty->type(keys);
    };
    pty->type("/agents new\r");
    answer(" new agent · Name (required) ", "analyst\r");
    answer(" new agent · Provider ", "\r");
    answer(" new agent · Model ", "\r");
    answer(" new agent · Description (optional) ", "reads orders\r");
    answer(" new agent · System prompt (optional) ", "\r");
    answer(" new agent · Collection access (optional) ", " \r");  // tick the first collection
    answer(" new agent · Confirm ", "y\r");
    ASSERT_TRUE(shows("Agent 'analyst' created."));

    pty->type("/agents edit analyst\r");
    answer(" edit agent · Name (required) ", "-2\r");
    answer(" edit agent · Provider ", "\r");  // picked again
    answer(" edit agent · Model ", "\r");
    answer(" edit agent · Description (optional) ", "\r");  // kept, as the prompt and the collections
    answer(" edit agent · System prompt (optional) ", "\r");
    answer(" edit agent · Collection access (optional) ", "\r");
    answer(" edit agent · Confirm ", "y\r");
    ASSERT_TRUE(shows("Agent 'analyst-2' updated."));

    auto created = bodies(start, "POST", "/agents");
    auto updated = bodies(start, "PUT", "/agents/");
    ASSERT_EQ(created.size(), 2u);  // the first-run agent, then the wizard's
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0]["name"], "analyst-2");
    EXPECT_EQ(updated[0]["description"], "reads orders");
    EXPECT_EQ(updated[0]["collections"], created[1]["collections"]);
    EXPECT_EQ(updated[0]["collections"].size(), 1u);
    EXPECT_EQ(updated[0]["created_at"], created[1]["created_at"]);

    pty->type("/config\r");
    ASSERT_TRUE(shows(" config  (provider/model"));
    ASSERT_TRUE(settled("Enter toggle"));
    pty->type(std::string(DOWN) + std::string(DOWN) + std::string(DOWN) + "\r");  // the daemon switch
    // The editor stays open over the conversation: the reply shows once it is closed.
    ASSERT_TRUE(pty->wait_until([&] { return bodies(start, "PATCH", "/config").size() == 1; }));
    pty->type("\x1b");
    ASSERT_TRUE(shows("Set daemon = on."));
    ASSERT_TRUE(shows(" /help menu · Enter send"));
    pty->type("/permissions\r");
    ASSERT_TRUE(shows(" permissions  (default"));
    ASSERT_TRUE(settled("Enter cycle"));
    pty->type("\r");  // the default level: allow → confirm
    ASSERT_TRUE(pty->wait_until([&] { return bodies(start, "PATCH", "/config").size() == 2; }));
    pty->type("\x1b");
    ASSERT_TRUE(shows(" /help menu · Enter send"));
    pty->type("/config set max-rounds 15\r");
    ASSERT_TRUE(shows("Set max-rounds = 15."));
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);

    auto patches = bodies(start, "PATCH", "/config");
    std::vector<json> want = {{{"key", "daemon"}, {"value", "on"}},
                              {{"key", "perm"}, {"value", "default confirm"}},
                              {{"key", "max-rounds"}, {"value", "15"}}};
    EXPECT_EQ(patches, want);

    // The server keeps the setting: a new start shows it.
    pty = start.spawn({});
    ASSERT_TRUE(pty->wait_for("\x1b[?1049h", sign_in)) << pty->output();
    ASSERT_TRUE(shows(" /help menu · Enter send"));
    pty->type("/config\r");
    ASSERT_TRUE(shows("max tool rounds           15"));
    ASSERT_TRUE(settled("Enter toggle"));
    pty->type("\x1b");
    ASSERT_TRUE(shows(" /help menu · Enter send"));
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
}

}  // namespace
}  // namespace vesk::test
