// shell_exec: one command line through /bin/sh, under the allow-list, a time
// limit and output caps.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "text.hpp"
#include "tools/system.hpp"
#include "tools/system_support.hpp"

extern char** environ;

namespace vesk::tools::system {

namespace fs = std::filesystem;
using namespace detail;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view metacharacters = "\n$&();<>|`";
constexpr std::string_view truncated_suffix = "...(truncated)";
// The client's own secrets stay out of the commands the model runs.
constexpr std::array<std::string_view, 4> withheld_env = {"DBAAS_API_KEY", "DISCORD_BOT_TOKEN", "TELEGRAM_BOT_TOKEN",
                                                          "SLACK_BOT_TOKEN"};
// Time the command's process group gets to end after TERM before KILL.
constexpr auto term_grace = std::chrono::seconds(2);

// The shell splits words only at blanks, tabs and line feeds.
constexpr std::string_view shell_separators = " \t\n";

// The first word exactly as /bin/sh cuts it.
std::string_view first_word(std::string_view line) {
    size_t start = line.find_first_not_of(shell_separators);
    if (start == std::string_view::npos) return {};
    size_t end = line.find_first_of(shell_separators, start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// ASCII that the shell takes literally inside a command name. Anything else
// would make the name the shell runs differ from the one the list judged:
// other white space and control characters stay part of the name, quotes and
// backslashes vanish, patterns, "~" and "{…}" expand, and "NAME=" makes the
// word an assignment so that the next word is the command.
constexpr std::string_view literal_punctuation = "/._-+,:@%";

// The first character of `word` outside what the shell reads literally.
std::optional<char32_t> unsafe_character(std::string_view word) {
    for (size_t i = 0; i < word.size();) {
        size_t at = i;
        char32_t c = text::next_code_point(word, i);
        if (c < 0x80) {
            auto a = static_cast<char>(c);
            if (!std::isalnum(static_cast<unsigned char>(a)) && literal_punctuation.find(a) == std::string_view::npos)
                return c;
        } else if (c < 0xA0 || text::trim(word.substr(at, i - at)).empty()) {
            return c;  // C1 control characters and Unicode white space
        }
    }
    return std::nullopt;
}

std::string describe_character(char32_t c) {
    if (c > 0x20 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
    return fmt::format("U+{:04X}", static_cast<uint32_t>(c));
}

std::optional<fs::path> find_in_path(const std::string& name) {
    const char* env = std::getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    size_t i = 0;
    while (i <= dirs.size()) {
        size_t j = dirs.find(':', i);
        if (j == std::string::npos) j = dirs.size();
        fs::path dir = dirs.substr(i, j - i);
        if (dir.empty()) dir = ".";
        auto candidate = dir / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        i = j + 1;
    }
    return std::nullopt;
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The allow-list test. Returns the first word when it is a path whose last
// part is listed: that path must still be shown to be the listed program.
std::optional<std::string> check_allowed(std::string_view command, const Settings& settings) {
    for (char c : command) {
        if (metacharacters.find(c) != std::string_view::npos)
            fail(fmt::format(
                "command contains disallowed shell metacharacter '{}' (not permitted when allowed_commands is set)",
                c));
    }
    // A line of nothing but white space names no command at all.
    auto word = text::trim(command).empty() ? std::string_view() : first_word(command);
    if (auto c = unsafe_character(word))
        fail(fmt::format("command name contains disallowed character {} (not permitted when allowed_commands is set)",
                         describe_character(*c)));
    std::string base(word);
    if (auto slash = word.rfind('/'); slash != std::string_view::npos && slash + 1 < word.size()) {
        auto last = word.substr(slash + 1);
        if (text::is_valid_utf8(last)) base = last;
    }
    const auto& allowed = settings.allowed_commands;
    if (std::find(allowed.begin(), allowed.end(), word) != allowed.end()) return std::nullopt;
    if (std::find(allowed.begin(), allowed.end(), base) == allowed.end())
        fail(fmt::format("command '{}' is not in the allowed commands list", text::to_utf8_lossy(base)));
    if (word.find('/') == std::string_view::npos) return std::nullopt;  // the shell finds the listed name
    return std::string(word);
}

// A path named by the command whose last part is a listed name must be the
// program that name resolves to, not another file called the same.
void check_same_program(const std::string& word, const std::optional<fs::path>& workdir) {
    fs::path given{word};
    if (given.is_relative()) {
        std::error_code ec;
        given = (workdir ? *workdir : fs::current_path(ec)) / given;
    }
    auto base = fs::path(word).filename().string();
    auto listed = find_in_path(base);
    if (!listed || !same_file(given, *listed))
        fail(fmt::format("command '{}' is not the allowed command '{}'", text::to_utf8_lossy(word),
                         text::to_utf8_lossy(base)));
}

struct Capture {
    uint64_t cap;
    text::Utf8LossyDecoder decoder;
    std::string kept;      // at most `cap` bytes, whole characters
    uint64_t decoded = 0;  // bytes of the whole decoded stream
    bool kept_full = false;

    void add(std::string_view bytes) {
        std::string piece;
        decoder.feed(bytes, piece);
        take(piece);
    }
    void finish() {
        std::string piece;
        decoder.finish(piece);
        take(piece);
    }
    // Output past the cap is counted and dropped, never held.
    void take(std::string_view piece) {
        decoded += piece.size();
        if (kept_full) return;
        if (kept.size() + piece.size() <= cap) {
            kept.append(piece);
            return;
        }
        size_t room = static_cast<size_t>(cap - kept.size());
        while (room > 0 && (static_cast<unsigned char>(piece[room]) & 0xC0) == 0x80) --room;
        kept.append(piece.substr(0, room));
        kept_full = true;
    }
    bool truncated() const { return decoded > cap; }
    std::string text() const { return truncated() ? kept + std::string(truncated_suffix) : kept; }
};

struct Pipe {
    int r = -1, w = -1;
    ~Pipe() { close_both(); }
    void close_both() {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
        r = w = -1;
    }
};

bool make_pipe(Pipe& p) {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#else
    if (::pipe(fds) != 0) return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    p.r = fds[0];
    p.w = fds[1];
    return true;
}

std::vector<std::string> child_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry = *e;
        auto name = entry.substr(0, entry.find('='));
        if (std::find(withheld_env.begin(), withheld_env.end(), name) == withheld_env.end()) out.emplace_back(entry);
    }
    return out;
}

// Waits for the child to end, without reaping it, until `deadline`.
bool wait_exit(pid_t pid, std::optional<Clock::time_point> deadline) {
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return true;  // nothing left to wait for
        }
        if (info.si_pid == pid) return true;
        if (deadline && Clock::now() >= *deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Ends the whole process group of the command: TERM, a grace period, then KILL.
// The leader is reaped last, so its group id cannot be reused in between.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGTERM);
    wait_exit(pid, Clock::now() + term_grace);
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ToolOutput ShellExecTool::execute(const Json& args) {
    const auto* command = arg_text(args, "command");
    if (!command) fail("missing 'command' param");
    std::optional<std::string> program_path;
    if (!settings_.allowed_commands.empty()) program_path = check_allowed(*command, settings_);
    std::optional<fs::path> workdir;
    if (const auto* w = arg_text(args, "working_dir")) workdir = validate_path(*w, settings_);
    if (program_path) check_same_program(*program_path, workdir);

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    auto env_strings = child_environment();
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cmd = *command;
    char sh[] = "/bin/sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, cmd.data(), nullptr};
    std::string dir = workdir ? workdir->native() : std::string();

    Pipe out, err, status;
    if (!make_pipe(out) || !make_pipe(err) || !make_pipe(status))
        fail(fmt::format("failed to execute command: {}", os_error_text(errno)));
    pid_t pid = ::fork();
    if (pid < 0) fail(fmt::format("failed to execute command: {}", os_error_text(errno)));
    if (pid == 0) {
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);  // an ignored SIGPIPE would be inherited
        int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::dup2(out.w, 1);
        ::dup2(err.w, 2);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            int e = errno;
            (void)!::write(status.w, &e, sizeof e);
            ::_exit(127);
        }
        ::execve(sh, argv, envp.data());
        int e = errno;
        (void)!::write(status.w, &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from here, so the group exists before any kill
    ::close(out.w);
    ::close(err.w);
    ::close(status.w);
    out.w = err.w = status.w = -1;

    // The status pipe closes on a successful exec; an errno arrives otherwise.
    int child_errno = 0;
    ssize_t got;
    while ((got = ::read(status.r, &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        fail(fmt::format("failed to execute command: {}", os_error_text(child_errno)));
    }

    const auto secs = settings_.command_timeout_secs;
    std::optional<Clock::time_point> deadline;
    // A limit too large to represent means no limit.
    if (secs < static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                   Clock::time_point::max() - Clock::now()).count()) / 2)
        deadline = Clock::now() + std::chrono::seconds(secs);

    Capture cap_out{settings_.max_output_bytes, {}, {}, 0, false};
    Capture cap_err{settings_.max_output_bytes, {}, {}, 0, false};
    struct pollfd fds[2] = {{out.r, POLLIN, 0}, {err.r, POLLIN, 0}};
    Capture* caps[2] = {&cap_out, &cap_err};
    int open_count = 2;
    char buf[65536];
    bool timed_out = false;
    while (open_count > 0) {
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
        }
        int n = ::poll(fds, 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            kill_group(pid);
            fail(fmt::format("failed to execute command: {}", os_error_text(e)));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto r = ::read(fds[i].fd, buf, sizeof buf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) {
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            caps[i]->add(std::string_view(buf, static_cast<size_t>(r)));
        }
    }
    if (!timed_out && !wait_exit(pid, deadline)) timed_out = true;
    if (timed_out) {
        kill_group(pid);
        fail(fmt::format("command timed out after {}s", secs));
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno == EINTR) continue;
        fail(fmt::format("failed to execute command: {}", os_error_text(errno)));
    }
    cap_out.finish();
    cap_err.finish();
    return ToolOutput::ok(Json{{"exit_code", WIFEXITED(st) ? Json(WEXITSTATUS(st)) : Json(nullptr)},
                               {"stdout", cap_out.text()},
                               {"stderr", cap_err.text()},
                               {"stdout_truncated", cap_out.truncated()},
                               {"stderr_truncated", cap_err.truncated()},
                               {"stdout_bytes", cap_out.decoded},
                               {"stderr_bytes", cap_err.decoded}});
}

}  // namespace vesk::tools::system
