/*
 * Runs child programs over pipes, feeding their input and gathering what they print. One helper
 * forks, execs and returns the parent's three pipe ends; run_program serves each end from its own
 * thread, then reaps the child. FakeServer uses the same helper but keeps the child alive for as
 * long as its standard input stays open.
 */
#include "run_program.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vesk::test {

namespace {

std::string drain(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

// Takes over fd: closing it gives the child end of file on its input, at once when data is empty.
void write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        auto n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += size_t(n);
    }
    ::close(fd);
}

// fork + exec with three pipes; the child gets `env` applied.
int spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env, int fds[3],
          const std::filesystem::path& cwd = {}) {
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // The child drops its copies too, since holding in[1] would keep its own standard input
        // from ever ending.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        for (const auto& [k, v] : env) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        std::string prog = program.string();
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(prog.c_str(), argv.data());
        // Reached only when execv fails; the caller then sees status 127, against 126 for a failed
        // chdir.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    fds[0] = in[1];
    fds[1] = out[0];
    fds[2] = err[0];
    return pid;
}

}  // namespace

std::filesystem::path bin_dir() {
    if (const char* d = std::getenv("VESK_TEST_BIN_DIR")) return d;
    return std::filesystem::current_path();
}

ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env, const std::string& input,
                          std::chrono::seconds limit, const std::filesystem::path& cwd) {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[3];
    int pid = spawn(program, args, env, fds, cwd);
    std::thread writer(write_all, fds[0], input);
    // Both outputs are drained at once, because a child blocked on a full error pipe would never
    // finish its standard output.
    auto err = std::async(std::launch::async, drain, fds[2]);
    auto out = std::async(std::launch::async, drain, fds[1]);
    ProgramResult r;
    // The limit counts up to the end of standard output. The kill closes the child's pipe ends,
    // which lets the readers and the writer finish.
    if (out.wait_for(limit) != std::future_status::ready) ::kill(pid, SIGKILL);
    r.out = out.get();
    r.err = err.get();
    writer.join();
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

FakeServer::FakeServer(const std::filesystem::path& scenario, const std::filesystem::path& record) {
    int fds[3];
    pid_ = spawn(bin_dir() / "vesk_fake_server", {"--scenario", scenario.string(), "--record", record.string()}, {},
                 fds);
    stdin_fd_ = fds[0];
    ::close(fds[2]);
    // The first output line is the port. Output that ends early leaves the line empty, which atoi
    // turns into 0.
    std::string line;
    char c;
    while (::read(fds[1], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[1]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("fake server did not start");
}

// The close must come before waitpid, as it is what tells the server to stop.
FakeServer::~FakeServer() {
    ::close(stdin_fd_);
    int st;
    ::waitpid(pid_, &st, 0);
}

}  // namespace vesk::test
