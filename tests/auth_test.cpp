#include "auth.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/login.hpp"
#include "error.hpp"
#include "support/fake_opener.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

using namespace vesk;
using namespace vesk::auth;
using namespace std::chrono_literals;
using api::LoginResponse;
using test::Answer;
using test::LoopbackServer;

namespace {

// Keeps every message in order, one line each.
struct Recorder {
    std::vector<std::string> lines;
    void show_device_code(std::string_view code, std::string_view url) {
        lines.push_back(fmt::format("code {} {}", code, url));
    }
    void browser_opened(bool opened) { lines.push_back(fmt::format("browser {}", opened)); }
    void info(std::string_view m) { lines.push_back(fmt::format("info {}", m)); }
    void error(std::string_view m) { lines.push_back(fmt::format("error {}", m)); }
    void success(std::string_view m) { lines.push_back(fmt::format("success {}", m)); }
};
static_assert(AuthOutput<Recorder> && AuthOutput<StderrPlain> && AuthOutput<StdoutPlain>);

const std::string VERIFY = "https://id.example/activate?user_code=WDJB-MJHT";

// The loopback server as identity provider: a device code, then one pending
// answer, then the identity token.
void act_as_provider(LoopbackServer& server) {
    server.on("POST", "/oauth/device/code",
              Answer::json(200, R"({"device_code":"dc-1","user_code":"WDJB-MJHT",
                  "verification_uri":"https://id.example/activate",
                  "verification_uri_complete":")" + VERIFY + R"(","expires_in":600,"interval":0})"));
    auto polls = std::make_shared<std::atomic<int>>(0);
    server.on("POST", "/oauth/token", [polls](const test::RecordedRequest&) {
        if (polls->fetch_add(1) == 0) return Answer::json(400, R"({"error":"authorization_pending"})");
        return Answer::json(200, R"({"access_token":"id-token","token_type":"Bearer"})");
    });
}

// Polling in milliseconds instead of seconds.
const device_flow::PollOptions FAST{.min_interval = 10ms};

// A loopback address where nothing listens.
std::string closed_base_url() { return fmt::format("http://127.0.0.1:{}", LoopbackServer::unused_port()); }

// The code box for WDJB-MJHT: the code is followed by 17 blanks.
const std::string WDJB_BOX =
    "\n"
    "  ┌─────────────────────────────────────────┐\n"
    "  │                                         │\n"
    "  │   Your code:  WDJB-MJHT                 │\n"
    "  │                                         │\n"
    "  │   Open: https://id.example/activate     │\n"
    "  │                                         │\n"
    "  └─────────────────────────────────────────┘\n"
    "\n";

size_t chars(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) text::next_code_point(s, i);
    return n;
}

}  // namespace

TEST(DeviceCodeBox, NineLinesWithTheCodePaddedInCharacters) {
    EXPECT_EQ(device_code_box("WDJB-MJHT", "https://id.example/activate"), WDJB_BOX);

    // Multi-byte characters take one place each, so the borders still line up.
    auto box = device_code_box("ÄÖÜ-ЖЖЖЖ", "https://ид.example/é");
    std::vector<size_t> widths;
    for (size_t at = 0, nl; (nl = box.find('\n', at)) != std::string::npos; at = nl + 1)
        widths.push_back(chars(std::string_view(box).substr(at, nl - at)));
    EXPECT_EQ(widths, (std::vector<size_t>{0, 45, 45, 45, 45, 45, 45, 45, 0}));

    // Too long for the box: nothing is cut, the border moves out.
    std::string url = "https://id.example/" + std::string(40, 'x');
    EXPECT_NE(device_code_box("C", url).find("Open: " + url + "│\n"), std::string::npos);
}

TEST(PlainOutput, SameTextsOnTheirOwnStream) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    StdoutPlain out;
    out.browser_opened(true);
    out.info("a");
    out.error("b");
    out.success("c");
    StderrPlain err;
    err.browser_opened(false);
    err.info("Waiting for authorization...\n");
    auto got_out = testing::internal::GetCapturedStdout();
    auto got_err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got_out, "Browser opened. Enter the code above if prompted.\na\nb\nc\n");
    EXPECT_EQ(got_err, "Open the URL above in your browser and enter the code.\nWaiting for authorization...\n\n");
}

TEST(CheckAccountStatus, EveryRowOfTheTable) {
    struct Case {
        const char* why;
        std::string answer;  // the JSON answer
        std::vector<std::string> lines;
        std::optional<std::string> failure;  // none: success
        std::vector<std::string> opened;
    };
    const std::string page = "https://app.example/terms";
    const Case cases[] = {
        {"name and address", R"({"token":"t","name":"Ann","email":"ann@example.com"})",
         {"success Welcome, Ann! (ann@example.com)"}, {}, {}},
        {"name only: empty parentheses", R"({"token":"t","name":"Ann"})", {"success Welcome, Ann! ()"}, {}, {}},
        {"empty name falls to the address", R"({"token":"t","name":"","email":"ann@example.com"})",
         {"success Logged in as ann@example.com"}, {}, {}},
        {"neither", R"({"token":"t","email":""})", {}, {}, {}},
        {"a token wins over a refusal role", R"({"token":"t","user_role":"blocked","terms_accepted":false})", {}, {}, {}},
        {"nothing at all", "{}", {"error Login failed"}, "Login failed", {}},
        {"pending", R"({"user_role":"pending","error":"wait"})",
         {"error Account Pending Approval",
          "info Your account is awaiting admin approval. You'll receive an email once approved."},
         "wait", {}},
        {"roles compare with letter case", R"({"user_role":"Pending","error":"wait"})", {"error wait"}, "wait", {}},
        {"blocked", R"({"user_role":"blocked","error":"abuse"})", {"error Account Blocked: abuse"}, "abuse", {}},
        {"blocked without a reason", R"({"user_role":"blocked","error":null})", {"error Account Blocked: Login failed"},
         "Login failed", {}},
        {"terms with a page", R"({"terms_accepted":false,"app_url":"https://app.example/terms","error":"terms"})",
         {"error Terms of Service Required", "info You must accept the Terms of Service before using Tovra CLI.",
          "info Opening " + page + " ...", "info After accepting the terms, restart tovra-vesk."},
         "terms", {"1:" + page}},
        {"terms without a page", R"({"terms_accepted":false})",
         {"error Terms of Service Required", "info You must accept the Terms of Service before using Tovra CLI."},
         "Login failed", {}},
        {"no account, with a sign-up page", R"({"terms_accepted":true,"app_url":"https://app.example/terms","error":"no account"})",
         {"error no account", "info Sign up at: " + page}, "no account", {"1:" + page}},
        {"sign-up page that is no web address: shown, not opened", R"({"app_url":"file:///etc/passwd"})",
         {"error Login failed", "info Sign up at: file:///etc/passwd"}, "Login failed", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::FakeOpener opener;
        Recorder out;
        std::optional<std::string> failure;
        try {
            check_account_status(rec::parse<LoginResponse>(c.answer), out);
        } catch (const VeskError& e) {
            EXPECT_EQ(e.kind(), VeskError::Kind::Agent);
            failure = e.text();
        }
        EXPECT_EQ(out.lines, c.lines);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(opener.wait_for_calls(c.opened.size()), c.opened);
    }
}

TEST(Auth0DeviceFlow, ShowsTheCodeOpensThePageAndWaits) {
    LoopbackServer provider;
    act_as_provider(provider);
    test::ScopedEnv domain("AUTH0_DOMAIN", provider.base_url());
    test::ScopedEnv client_id("AUTH0_CLIENT_ID", "client-1");
    test::FakeOpener opener;
    Recorder out;

    auto token = auth0_device_flow(out, {}, FAST);
    EXPECT_EQ(token.access_token, "id-token");
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "info Requesting authorization...",
                             "code WDJB-MJHT https://id.example/activate",
                             "browser true",
                             "info Waiting for authorization...\n",
                             "info Authorized!",
                         }));
    EXPECT_EQ(opener.wait_for_calls(1), std::vector<std::string>{"1:" + VERIFY});
    auto first = provider.wait_for_request(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "client_id=client-1&scope=openid+profile+email+offline_access");
}

TEST(FullLogin, SignsInEndToEndAndEveryCopyUsesTheNewToken) {
    LoopbackServer server;  // identity provider and Vesk server in one
    act_as_provider(server);
    server.on("POST", "/auth/login",
              Answer::json(200, R"({"token":"session-1","name":"Ann","email":"ann@example.com"})"));
    server.on("GET", "/chats", Answer::json(200, "[]"));
    test::ScopedEnv domain("AUTH0_DOMAIN", server.base_url());
    test::ScopedEnv client_id("AUTH0_CLIENT_ID", "client-1");
    test::FakeOpener opener;

    api::VeskClient client(server.base_url());
    api::VeskClient other = client;
    testing::internal::CaptureStdout();
    full_login(client, StdoutPlain{}, {}, FAST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Requesting authorization...\n" + WDJB_BOX +
                  "Browser opened. Enter the code above if prompted.\n"
                  "Waiting for authorization...\n"
                  "\n"
                  "Authorized!\n"
                  "Logging in...\n"
                  "Welcome, Ann! (ann@example.com)\n");

    auto login = server.wait_for_request(4);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->path, "/auth/login");
    EXPECT_EQ(login->body, R"({"access_token":"id-token"})");
    other.auth_get("/chats").send();
    auto later = server.wait_for_request(5);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->header("authorization"), "Bearer session-1");
}

TEST(FullLogin, TransientFailuresMeanTheServiceIsUnavailable) {
    struct Case {
        const char* why;
        std::optional<Answer> login;  // none: nothing listens
        VeskError want;
    };
    const Case cases[] = {
        {"refused connection", std::nullopt, VeskError::service_unavailable()},
        {"502", Answer::text(502, "upstream"), VeskError::service_unavailable()},
        {"temporarily unavailable", Answer::json(503, R"({"error":"temporarily unavailable"})"),
         VeskError::service_unavailable()},
        {"401", Answer::text(401, ""), VeskError::agent("Login failed: unauthorized: session expired or invalid")},
        {"500", Answer::json(500, R"({"error":"boom"})"),
         VeskError::agent("Login failed: agent error: 500 Internal Server Error: boom")},
        {"refused account: the reason, unchanged", Answer::json(403, R"({"user_role":"blocked","error":"abuse"})"),
         VeskError::agent("abuse")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer provider;
        act_as_provider(provider);
        test::ScopedEnv domain("AUTH0_DOMAIN", provider.base_url());
        test::FakeOpener opener;
        std::string base = closed_base_url();
        if (c.login) {
            provider.on("POST", "/auth/login", *c.login);
            base = provider.base_url();
        }
        api::VeskClient client(base);
        Recorder out;
        try {
            full_login(client, out, {}, FAST);
            ADD_FAILURE() << "expected a failure";
        } catch (const VeskError& e) {
            EXPECT_EQ(e, c.want) << e.debug_string();
        }
        EXPECT_EQ(out.lines.at(5), "info Logging in...");  // the device flow ran to its end first
    }
}

TEST(FullLogin, ADeviceFlowFailureIsReturnedUnchanged) {
    LoopbackServer provider;
    provider.on("POST", "/oauth/device/code", Answer::text(401, "bad client"));
    test::ScopedEnv domain("AUTH0_DOMAIN", provider.base_url());
    api::VeskClient client(provider.base_url());
    Recorder out;
    try {
        full_login(client, out, {}, FAST);
        ADD_FAILURE() << "expected a failure";
    } catch (const VeskError& e) {
        EXPECT_EQ(e, VeskError::agent("device code request failed (401 Unauthorized): bad client"));
    }
    EXPECT_EQ(out.lines, std::vector<std::string>{"info Requesting authorization..."});
}
