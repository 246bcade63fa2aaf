// endpoint_cases.hpp — one row per endpoint method: what it sends, and how
// its answers and a missing answer come back. Each row runs against fresh
// loopback servers, so requests never mix.
#pragma once
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vesk::test {

struct EndpointCase {
    std::string what;  // "list sessions": the no-answer text is "{what} failed: …"
    std::function<void(const api::VeskClient&)> call;
    std::string method;
    std::string path;            // as sent, encoded segments and query included
    const char* body = nullptr;  // the exact body; nullptr when none is sent
    std::string answer = "{}";   // a 200 body the method reads
    // Empty: answers go through json_response (404 → NotFound). Otherwise the
    // require_success context (404 → Agent "{context}: 404 Not Found: …").
    std::string context = {};
};

// A client on a loopback server, for the tests of one method's answers.
class EndpointTest : public ::testing::Test {
protected:
    ScopedEnv no_log_{"LOG_FILE", "off"};
    LoopbackServer server_;
    api::VeskClient client_{server_.base_url()};
};

inline void check_endpoint(const EndpointCase& c) {
    SCOPED_TRACE(c.what);
    ScopedEnv no_log{"LOG_FILE", "off"};
    {
        LoopbackServer server;
        server.on(c.method, c.path.substr(0, c.path.find('?')), Answer::json(200, c.answer));
        EXPECT_NO_THROW(c.call(api::VeskClient(server.base_url())));
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, c.method);
        EXPECT_EQ(reqs[0].path, c.path);
        EXPECT_EQ(reqs[0].body, c.body ? c.body : "");
    }
    {
        LoopbackServer server;  // nothing scripted: 404 "no scripted answer"
        try {
            c.call(api::VeskClient(server.base_url()));
            ADD_FAILURE() << "a 404 answer succeeded";
        } catch (const VeskError& e) {
            if (c.context.empty()) {
                EXPECT_EQ(e.kind(), VeskError::Kind::NotFound);
            } else {
                EXPECT_EQ(e.kind(), VeskError::Kind::Agent);
                EXPECT_EQ(e.text(), c.context + ": 404 Not Found: no scripted answer");
            }
        }
    }
    try {
        c.call(api::VeskClient(fmt::format("http://127.0.0.1:{}", LoopbackServer::unused_port())));
        ADD_FAILURE() << "no answer, yet success";
    } catch (const VeskError& e) {
        EXPECT_EQ(e.kind(), VeskError::Kind::Agent);
        EXPECT_TRUE(e.text().starts_with(c.what + " failed: ")) << e.text();
    }
}

}  // namespace vesk::test
