/*
 * Drives the device sign-in against a loopback HTTP server: asking for a device code, polling for
 * the token and opening the confirmation page. `script_token` sets what each poll receives, and
 * `VirtualClock` goes into the options of `poll_for_token`, so waits are recorded and take no real
 * time. Failures arrive as `VeskError`, and `failure_of` catches them so that their exact texts
 * can be compared. The stop test leaves the virtual clock out because it is about cutting a real
 * wait short.
 */
#include "device_flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "error.hpp"
#include "support/fake_opener.hpp"
#include "support/loopback_server.hpp"

using namespace vesk;
using namespace vesk::device_flow;
using namespace std::chrono_literals;
using test::Answer;
using test::LoopbackServer;

namespace {

// Two paths must end in this text: the client's own deadline and the server's `expired_token`
// answer.
const std::string EXPIRED = "device code expired - please try again";
// Carries one member the client does not know, so reading it also shows that unknown members are
// tolerated.
const std::string DEVICE_CODE_JSON = R"({"device_code":"dc-1","user_code":"WDJB-MJHT",
    "verification_uri":"https://id.example/activate",
    "verification_uri_complete":"https://id.example/activate?user_code=WDJB-MJHT",
    "expires_in":900,"interval":5,"extra":"ignored"})";
// There is no refresh token in it, although the requested scope includes `offline_access`; the
// answer must still be accepted.
const std::string TOKEN_JSON = R"({"access_token":"id-token","token_type":"Bearer","expires_in":86400})";

// Runs a call that has to fail and hands back the error. An exception of another type passes
// through and fails the test.
template <class F>
VeskError failure_of(F&& f) {
    try {
        f();
    } catch (const VeskError& e) {
        return e;
    }
    // `FAIL()` returns without a value and cannot be used in a function that returns one. The
    // failure is recorded here instead, and a placeholder error lets the caller go on.
    ADD_FAILURE() << "expected a failure";
    return VeskError::agent("<no failure>");
}

// Time that passes only when polling waits, so intervals are checked exactly.
struct VirtualClock final : PollClock {
    // Keeps running when several calls share one clock, so a deadline has to be counted from the
    // time the call starts.
    std::chrono::steady_clock::time_point t{};
    std::vector<std::chrono::milliseconds> waits;
    std::chrono::steady_clock::time_point now() override { return t; }
    // Moves time on by the full interval at once. False tells the caller that the wait was ended
    // by a stop.
    bool wait(std::chrono::milliseconds d, std::stop_token stop) override {
        waits.push_back(d);
        t += d;
        return !stop.stop_requested();
    }
};

// The token endpoint answers from a script, one answer per request; the last
// answer repeats.
void script_token(LoopbackServer& server, std::vector<Answer> answers) {
    // An atomic cannot be copied, so the counter sits behind a shared pointer; copies of the
    // handler then share one position in the script.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    server.on("POST", "/oauth/token", [answers = std::move(answers), next](const test::RecordedRequest&) {
        size_t i = next->fetch_add(1);
        // With two answers the requests get index 0, 1, 1 and so on. The script must not be empty,
        // or `size() - 1` wraps around.
        return answers[std::min(i, answers.size() - 1)];
    });
}

Answer token_error(std::string body, int status = 400) { return Answer::json(status, std::move(body)); }
// Sent with status 403, while `SLOW_DOWN` has 400: polling goes by the `error` member and not by
// the status.
const Answer PENDING = token_error(R"({"error":"authorization_pending"})", 403);
const Answer SLOW_DOWN = token_error(R"({"error":"slow_down","error_description":"easy"})");

// A loopback address where nothing listens.
std::string closed_base_url() { return fmt::format("http://127.0.0.1:{}", LoopbackServer::unused_port()); }

}  // namespace

TEST(RequestDeviceCode, PostsTheFormAndReadsTheAnswer) {
    LoopbackServer server;
    server.on("POST", "/oauth/device/code", Answer::json(200, DEVICE_CODE_JSON));

    // Trailing slashes and blanks around the domain do not reach the path.
    auto code = request_device_code("  " + server.base_url() + "//", "client 1");
    EXPECT_EQ(code.device_code, "dc-1");
    EXPECT_EQ(code.user_code, "WDJB-MJHT");
    EXPECT_EQ(code.verification_uri, "https://id.example/activate");
    EXPECT_EQ(code.verification_uri_complete, "https://id.example/activate?user_code=WDJB-MJHT");
    EXPECT_EQ(code.expires_in, 900u);
    EXPECT_EQ(code.interval, 5u);

    // Requests are counted from 1, so the later call in this test is number 2.
    auto req = server.wait_for_request(1);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->path, "/oauth/device/code");
    // Form encoding turns blanks into plus signs, both in the client id and between the scopes.
    EXPECT_EQ(req->body, "client_id=client+1&scope=openid+profile+email+offline_access");
    EXPECT_EQ(req->header("content-type"), "application/x-www-form-urlencoded");
    // The client names itself by `client_id` in the form and sends no credentials in a header.
    EXPECT_FALSE(req->header("authorization"));

    // The audience is added only when one is passed; the first request had none. Its colon and
    // slashes are percent-encoded.
    request_device_code(server.base_url(), "c", "https://api.example/");
    req = server.wait_for_request(2);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->body, "client_id=c&scope=openid+profile+email+offline_access&audience=https%3A%2F%2Fapi.example%2F");
}

TEST(RequestDeviceCode, FailuresCarryTheirTexts) {
    struct Case {
        const char* why;
        Answer answer;
        std::string want;
    };
    // A 2xx answer is parsed and any other status is reported with its body. An empty object lacks
    // every field, and the message names `device_code`, the first one.
    const Case cases[] = {
        {"error status", Answer::text(401, "bad client"), "device code request failed (401 Unauthorized): bad client"},
        {"RFC 8628 allows leaving it out, the client needs it",
         Answer::json(200, R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":1,"interval":1})"),
         "failed to parse device code response: missing field `verification_uri_complete`"},
        {"not an object", Answer::json(200, "\"text\""),
         "failed to parse device code response: invalid type: string \"text\", expected struct DeviceCodeResponse"},
        {"2xx other than 200 is read like 200", Answer::json(201, "{}"),
         "failed to parse device code response: missing field `device_code`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh server for each case keeps the answers of one case out of the next.
        LoopbackServer server;
        server.on("POST", "/oauth/device/code", c.answer);
        auto e = failure_of([&] { request_device_code(server.base_url(), "c"); });
        EXPECT_EQ(e.kind(), VeskError::Kind::Agent);
        EXPECT_EQ(e.text(), c.want);
    }

    // The text goes on with the address, whose port changes from run to run, so only its beginning
    // is compared.
    auto e = failure_of([&] { request_device_code(closed_base_url(), "c"); });
    EXPECT_TRUE(e.text().starts_with("device code request failed: error sending request for url (")) << e.text();
}

TEST(PollForToken, WaitsTheIntervalButNeverLessThanFiveSeconds) {
    struct Case {
        uint64_t interval;
        std::chrono::milliseconds want;
    };
    // Five seconds is a floor and not a fixed value: 0 and 1 are raised to 5, while 6 stays 6.
    for (auto c : {Case{0, 5s}, Case{1, 5s}, Case{5, 5s}, Case{6, 6s}}) {
        SCOPED_TRACE(c.interval);
        LoopbackServer server;
        script_token(server, {PENDING, PENDING, Answer::json(200, TOKEN_JSON)});
        VirtualClock clock;
        auto token = poll_for_token(server.base_url(), "c", "dc", c.interval, 900, {}, {.clock = &clock});
        EXPECT_EQ(token.access_token, "id-token");
        EXPECT_EQ(token.expires_in, 86400u);
        // Three waits for three requests: the client waits before the first poll as well, and does
        // not ask right after the code was issued.
        EXPECT_EQ(clock.waits, (std::vector<std::chrono::milliseconds>{c.want, c.want, c.want}));
        EXPECT_EQ(server.requests().size(), 3u);
    }
}

TEST(PollForToken, SlowDownAddsFiveSecondsEachTime) {
    LoopbackServer server;
    script_token(server, {SLOW_DOWN, SLOW_DOWN, PENDING, Answer::json(200, TOKEN_JSON)});
    VirtualClock clock;
    poll_for_token(server.base_url(), "c", "dc", 5, 900, {}, {.clock = &clock});
    // The wait starts at 5 s, and two slow-downs raise it to 10 and then 15. The pending answer
    // after that keeps 15, so the increase lasts for the rest of the polling.
    EXPECT_EQ(clock.waits, (std::vector<std::chrono::milliseconds>{5s, 10s, 15s, 15s}));
}

TEST(PollForToken, SendsTheDeviceCodeGrantForm) {
    LoopbackServer server;
    script_token(server, {Answer::json(200, TOKEN_JSON)});
    VirtualClock clock;
    poll_for_token(server.base_url(), "client 1", "dc/1", 5, 900, {}, {.clock = &clock});
    auto req = server.wait_for_request(1);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->path, "/oauth/token");
    // The colons of the grant type and the slash in the device code must be encoded, while hyphens
    // and underscores stay as they are.
    EXPECT_EQ(req->body,
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=client+1&device_code=dc%2F1");
    EXPECT_EQ(req->header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(req->header("authorization"));
}

TEST(PollForToken, TheDeadlineComesFromExpiresIn) {
    LoopbackServer server;
    script_token(server, {PENDING});
    VirtualClock clock;

    // With a lifetime of 0 the deadline has passed at the start, so the call fails before it sends
    // anything.
    auto e = failure_of([&] { poll_for_token(server.base_url(), "c", "dc", 5, 0, {}, {.clock = &clock}); });
    EXPECT_EQ(e.text(), EXPIRED);
    EXPECT_TRUE(server.requests().empty());

    // Deadline at 12 s: requests at 5, 10 and 15 s; the last one is still
    // sent because the deadline passed during its wait.
    e = failure_of([&] { poll_for_token(server.base_url(), "c", "dc", 5, 12, {}, {.clock = &clock}); });
    EXPECT_EQ(e.text(), EXPIRED);
    // The clock reads 0, 5 and 10 s before the three waits, all below 12; at 15 the next check
    // ends the polling. The first call sent nothing, so all three requests belong to this one.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(PollForToken, ErrorAnswersEndThePolling) {
    struct Case {
        const char* why;
        Answer answer;
        std::string want;
    };
    // A known final code has a fixed text and its description is dropped. An unknown code is shown
    // with its description, and a body that is no error record counts as `unknown` with the raw
    // body as the description.
    const Case cases[] = {
        {"expired", token_error(R"({"error":"expired_token"})"), EXPIRED},
        {"denied", token_error(R"({"error":"access_denied","error_description":"no"})"),
         "access denied - user rejected the authorization"},
        {"unknown code, no description: ends in a dash and a blank", token_error(R"({"error":"invalid_grant"})"),
         "token exchange failed: invalid_grant - "},
        {"unknown code with description", token_error(R"({"error":"server_error","error_description":"down"})"),
         "token exchange failed: server_error - down"},
        {"codes compare with letter case", token_error(R"({"error":"AUTHORIZATION_PENDING"})"),
         "token exchange failed: AUTHORIZATION_PENDING - "},
        {"not an error record", Answer::text(502, "<html>bad gateway</html>"),
         "token exchange failed: unknown - <html>bad gateway</html>"},
        {"empty body", Answer::text(500, ""), "token exchange failed: unknown - "},
        {"200 without the token", Answer::json(200, R"({"token_type":"Bearer"})"),
         "failed to parse token response: missing field `access_token`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer server;
        script_token(server, {c.answer});
        VirtualClock clock;
        auto e = failure_of([&] { poll_for_token(server.base_url(), "c", "dc", 5, 900, {}, {.clock = &clock}); });
        EXPECT_EQ(e.kind(), VeskError::Kind::Agent);
        EXPECT_EQ(e.text(), c.want);
        // Any code other than pending or slow-down is final, and so is a 200 answer that cannot be
        // parsed: one request and no retry.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(PollForToken, AnUnreadableErrorBodyCountsAsAnEmptyObject) {
    LoopbackServer server;
    auto feed = server.stream("POST", "/oauth/token", 400, "application/json");
    // The body breaks off in the middle of the JSON, and the connection is then dropped, so
    // reading the body fails.
    feed->send(R"({"error":"authoriz)");
    feed->abort();
    VirtualClock clock;
    auto e = failure_of([&] { poll_for_token(server.base_url(), "c", "dc", 5, 900, {}, {.clock = &clock}); });
    // The fragment that did arrive is not shown. This differs from a body that is read and empty,
    // which leaves nothing after the dash.
    EXPECT_EQ(e.text(), "token exchange failed: unknown - {}");
}

TEST(PollForToken, ATransportFailureIsNotRetried) {
    VirtualClock clock;
    auto e = failure_of([&] { poll_for_token(closed_base_url(), "c", "dc", 5, 900, {}, {.clock = &clock}); });
    EXPECT_TRUE(e.text().starts_with("token poll request failed: error sending request for url (")) << e.text();
    // One wait means the failed request ended the polling; a retry would have added a second.
    EXPECT_EQ(clock.waits.size(), 1u);
}

TEST(PollForToken, StoppingEndsTheWaitAtOnce) {
    LoopbackServer server;
    script_token(server, {PENDING});
    std::promise<std::string> outcome;
    // Declared after the server and the promise, so it is destroyed first and joins while both
    // still exist.
    std::jthread poller([&](std::stop_token stop) {
        try {
            // On the real clock an interval of one hour rules out a poll within the ten seconds
            // allowed below, so only the stop can end the call.
            poll_for_token(server.base_url(), "c", "dc", 5, 900, stop, {.min_interval = 1h});
            // Turns an unexpected success into a text that the comparison below reports.
            outcome.set_value("token");
        } catch (const VeskError& e) {
            outcome.set_value(e.text());
        }
    });
    // The stop may come before the poller has begun to wait; it must be noticed then too, and no
    // request may go out.
    poller.request_stop();
    auto done = outcome.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), "sign-in cancelled");
    EXPECT_TRUE(server.requests().empty());
}

TEST(OpenBrowser, HandsOnlyWebAddressesToTheOpener) {
    test::FakeOpener opener;
    // The blank, the `&` and `$(id)` must reach the opener as written. A shell in between would
    // split or expand them.
    EXPECT_TRUE(open_browser("https://id.example/activate?user_code=A B&x=$(id)"));
    EXPECT_TRUE(open_browser("http://127.0.0.1:9/x"));
    // Only http and https addresses pass. The others are a different scheme, a leading dash that a
    // command could take for an option, an empty text, and a web address with a line break in it.
    for (auto refused : {"file:///etc/passwd", "javascript:alert(1)", "-a Calculator", "", "https://a\nb"})
        EXPECT_FALSE(open_browser(refused)) << refused;
    // The openers run as separate processes, so their calls may be recorded after `open_browser`
    // has returned.
    auto calls = opener.wait_for_calls(2);
    std::sort(calls.begin(), calls.end());  // two processes, either may write first
    EXPECT_EQ(calls, (std::vector<std::string>{"1:http://127.0.0.1:9/x",
                                               "1:https://id.example/activate?user_code=A B&x=$(id)"}));
}

TEST(OpenBrowser, FalseWithoutAnOpener) {
    test::TempDir empty;
    // With only an empty directory on the path no opener program can be found; the result is false
    // and not an exception.
    test::ScopedEnv path("PATH", empty.path().string());
    EXPECT_FALSE(open_browser("https://id.example/"));
}
