// run_program.hpp — runs a program of the build directory with extra
// environment and standard input, collecting both outputs and the status.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct ProgramResult {
    int status = -1;  // exit status; -1 when killed
    std::string out;
    std::string err;
};

// VESK_TEST_BIN_DIR, else the working directory.
std::filesystem::path bin_dir();

// Runs `program` with `args`; `env` entries are set (a none value unsets).
// Runs in `cwd` when one is given; killed after `limit`.
ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env, const std::string& input,
                          std::chrono::seconds limit = std::chrono::seconds(60),
                          const std::filesystem::path& cwd = {});

// The fake server running for the scope; stops when its standard input
// closes (in the destructor).
class FakeServer {
public:
    FakeServer(const std::filesystem::path& scenario, const std::filesystem::path& record);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

}  // namespace vesk::test
