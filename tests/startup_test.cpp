/*
 * Sends text through a real pipe to check the size limit, trimming and UTF-8 repair of piped
 * input. The input tests share one helper, which runs a writer thread beside the reader and cleans
 * up even when the reader throws. A separate test pins the debug text made from each kind of
 * exception.
 */
#include "startup.hpp"

#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "error.hpp"

namespace vesk::startup {
namespace {

// Feeds `data` through a pipe from a writer thread, as a shell would.
std::optional<std::string> read_through_pipe(std::string data) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // A pipe buffers a bounded amount, so writing a large text before anyone reads would block for
    // good; hence the second thread.
    std::thread writer([&] {
        size_t off = 0;
        while (off < data.size()) {
            auto n = ::write(fds[1], data.data() + off, data.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        ::close(fds[1]);
    });
    // Runs on return and on a throw alike. The read end closes before the join, since a writer
    // stuck on a full pipe would otherwise never finish.
    struct Join {
        std::thread& t;
        int fd;
        ~Join() { ::close(fd); t.join(); }
    } join{writer, fds[0]};
    return read_piped_input(fds[0]);
}

TEST(PipedInput, LimitIsTwoMebibytes) {
    auto at_limit = read_through_pipe(std::string(MAX_PIPED_INPUT - 1, 'a') + "b");
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->size(), MAX_PIPED_INPUT);
    try {
        read_through_pipe(std::string(MAX_PIPED_INPUT + 1, 'a'));
        FAIL() << "accepted more than the limit";
    } catch (const ExitStatus& e) {
        EXPECT_EQ(e.status, 1);
    }
}

TEST(PipedInput, TrimmedLossyOrNothing) {
    EXPECT_EQ(read_through_pipe("  hello\n"), "hello");
    // Splitting the literal ends the hex escape, which would otherwise take the b as another
    // digit.
    EXPECT_EQ(read_through_pipe("a\xff" "b"), "a\uFFFDb");
    EXPECT_FALSE(read_through_pipe(" \n\t "));
    EXPECT_FALSE(read_through_pipe(""));
}

TEST(DebugForm, EachErrorKind) {
    auto form = [](auto e) { return debug_form(std::make_exception_ptr(e)); };
    EXPECT_EQ(form(StartError("Auth failed: \"x\"")), R"("Auth failed: \"x\"")");
    EXPECT_EQ(form(VeskError::agent("boom")), R"(Agent("boom"))");
    EXPECT_EQ(form(VeskError::service_unavailable()), "ServiceUnavailable");
    EXPECT_EQ(form(std::system_error(5, std::generic_category())),
              R"(Os { code: 5, message: "Input/output error" })");
}

}  // namespace
}  // namespace vesk::startup
