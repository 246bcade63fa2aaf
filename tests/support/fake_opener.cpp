#include "support/fake_opener.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vesk::test {

FakeOpener::FakeOpener() {
    auto log = dir_ / "calls.log";
    // One short line per call, appended in a single write.
    std::string script = "#!/bin/sh\nprintf '%s:%s\\n' \"$#\" \"$1\" >> \"" + log.string() + "\"\n";
    for (const char* name : {"open", "xdg-open"}) {
        auto p = dir_ / name;
        write_text(p, script);
        ::chmod(p.c_str(), 0755);
    }
    const char* old = std::getenv("PATH");
    path_ = std::make_unique<ScopedEnv>("PATH", dir_.path().string() + (old ? std::string(":") + old : ""));
}

FakeOpener::~FakeOpener() = default;

std::vector<std::string> FakeOpener::calls() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> FakeOpener::wait_for_calls(size_t n, std::chrono::milliseconds timeout) const {
    // The opener is a separate process that leaves only a file behind, so
    // this checks the file until the calls are there or the time is up.
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto got = calls();
        if (got.size() >= n || std::chrono::steady_clock::now() >= until) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vesk::test
