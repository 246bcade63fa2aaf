// The terminal helper forks function children while the loopback server's
// threads serve requests: no child may inherit a lock one of those threads
// held at the fork (under AddressSanitizer such a child hangs in malloc).
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/loopback_server.hpp"
#include "support/pty.hpp"

namespace vesk::test {
namespace {

// Allocates and frees a few MiB in blocks of many sizes, small to large: the
// allocator's locks are taken often and held a while.
size_t churn() {
    size_t total = 0;
    for (int round = 0; round < 4; ++round) {
        std::vector<std::string> blocks;
        for (size_t size = 16; size < (512u << 10); size = size * 3 / 2 + 1) {
            blocks.emplace_back(size, 'x');
            total += blocks.back().size();
        }
    }
    return total;
}

TEST(PtyFork, ChildrenStartWhileTheServerIsBusy) {
    LoopbackServer server;
    server.on("POST", "/work", [](const RecordedRequest&) { return Answer::text(200, std::to_string(churn())); });

    // The load comes from another process: threads of the test itself would
    // be exactly the unsafe case.
    auto load = Pty::spawn([port = server.port()] {
        httplib::Client client("127.0.0.1", port);
        for (int i = 0;; ++i) {
            auto res = client.Post("/work", std::string(1 + i % 3000, 'y'), "text/plain");
            if (!res || res->status != 200) return 1;
            if (i == 0) {
                std::printf("LOADING\n");
                std::fflush(stdout);
            }
        }
    });
    ASSERT_TRUE(load->wait_for("LOADING"));

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("child " + std::to_string(i));
        auto child = Pty::spawn([] {
            std::printf("ALLOCATED %zu\n", churn());
            return 0;
        });
        EXPECT_TRUE(child->wait_for("ALLOCATED " + std::to_string(churn())));
        ASSERT_EQ(child->wait_exit(), 0);
    }
    EXPECT_FALSE(load->wait_exit(std::chrono::milliseconds(0)));  // still serving: the server kept up
}

}  // namespace
}  // namespace vesk::test
