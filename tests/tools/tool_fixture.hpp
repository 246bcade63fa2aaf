// tool_fixture.hpp — a real temporary directory with tool settings confined
// to it, and helpers that run a tool and catch its refusal text.
#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "error.hpp"
#include "support/temp_dir.hpp"
#include "tools/system.hpp"

namespace vesk::tools::test {

namespace fs = std::filesystem;

struct ToolFixture : ::testing::Test {
    vesk::test::TempDir tmp;
    fs::path root = fs::canonical(tmp.path());
    system::Settings settings;

    fs::path at(const std::string& rel) const { return root / rel; }
    std::string str(const std::string& rel) const { return at(rel).string(); }

    ToolOutput run(std::string_view tool, const Json& args, std::string_view agent = "default") {
        return system::execute_client_tool(tool, args, settings, agent);
    }
    // The message of the VeskError::ToolFailed the call throws ("" when it succeeds).
    std::string error_of(std::string_view tool, const Json& args) {
        try {
            run(tool, args);
        } catch (const VeskError& e) {
            EXPECT_EQ(e.kind(), VeskError::Kind::ToolFailed) << e.what();
            return e.text();
        }
        return "";
    }
};

inline std::string error_of(const auto& fn) {
    try {
        fn();
    } catch (const VeskError& e) {
        return e.text();
    }
    return "";
}

// The user "nobody", whom a test running as root becomes to meet permissions.
inline constexpr uid_t NOBODY = 65534;

// Runs `fn` in a child process as NOBODY when the tests run as root, so that
// permissions apply; directly otherwise. The child's answer is `fn`'s result.
inline int as_unprivileged(const std::function<int()>& fn) {
    if (::geteuid() != 0) return fn();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(99);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vesk::tools::test
