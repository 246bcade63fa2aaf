// fake_opener.hpp — a recording stand-in for the system's URL opener (`open`,
// `xdg-open`) put first on PATH for the scope, so tests see which addresses
// would be opened and no browser ever starts.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vesk::test {

class FakeOpener {
public:
    FakeOpener();
    ~FakeOpener();

    // Each line: the number of arguments, a colon, the first argument.
    std::vector<std::string> calls() const;
    // The calls once there are at least `n` of them (fewer on time-out).
    std::vector<std::string> wait_for_calls(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> path_;
};

}  // namespace vesk::test
