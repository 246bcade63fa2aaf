// pty.hpp — runs a function or a program on a pseudo-terminal so that a test
// can type keys, read what was drawn (raw bytes and a screen model), resize
// the window and look at the terminal mode the program left behind.
//
// A function runs in a forked child, and prints its answer (for example
// "ANSWER=2") for the test to read. The fork waits until the loopback
// servers' threads sit still (support/fork_gate.hpp); other threads of the
// test must have ended before it. Every wait has a generous time-out; no
// test sleeps. In a sanitizer build the child's reports go to a file, and
// each one fails the test that spawned it. The child's questions take the
// keys that choose at once (VESK_ANSWER_HOLD_MS=0) unless the test set that
// variable itself.
#pragma once
#include <termios.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/screen.hpp"

namespace vesk::test {

class Pty {
public:
    static constexpr std::chrono::milliseconds DEFAULT_WAIT{10000};

    // Runs `fn` with stdin, stdout and stderr on the terminal (also its
    // controlling terminal); the child exits with fn's result, or 125 when it
    // throws.
    static std::unique_ptr<Pty> spawn(std::function<int()> fn, int cols = 80, int rows = 24);
    // Runs a program (argv[0] looked up in PATH) the same way.
    static std::unique_ptr<Pty> spawn_program(const std::vector<std::string>& argv, int cols = 80, int rows = 24);

    ~Pty();  // kills a child still running and reaps it
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Types bytes as if from the keyboard ("\r" is Enter, "\x1b[A" Up).
    void type(std::string_view bytes);

    // Waits until `text` appears in the output after the previous match, and
    // moves past it. False on time-out or when the child closed the terminal.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = DEFAULT_WAIT);
    // Waits until `ready()` holds, reading output meanwhile (check screen()).
    bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = DEFAULT_WAIT);
    // Reads whatever arrives within `quiet` of the last byte (a settled screen
    // before asserting that something did *not* happen).
    void drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(100));

    const std::string& output() const { return output_; }
    // Output since the last call of take_output.
    std::string take_output();
    const Screen& screen() const { return screen_; }

    // Changes the window size; the child gets SIGWINCH.
    void resize(int cols, int rows);
    void signal(int sig);
    pid_t pid() const { return pid_; }

    // Exit code, or 128 + signal number; none on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = DEFAULT_WAIT);

    // The terminal mode now (readable also after the child has ended).
    struct termios mode() const;
    // Echo and line editing on: the mode a shell expects back.
    bool is_cooked() const;
    // No cursor hiding in the output is left without a later showing.
    bool cursor_shown() const;

private:
    Pty(int master, pid_t pid, int cols, int rows, std::string report_dir);
    bool read_some(std::chrono::milliseconds timeout);
    // Fails the running test with each sanitizer report the child (or a
    // program it started) wrote since the last look.
    void check_reports();

    int master_;
    pid_t pid_;
    std::optional<int> status_;
    std::string output_;
    size_t mark_ = 0;
    size_t taken_ = 0;
    Screen screen_;
    bool closed_ = false;
    std::string report_dir_;
    std::set<std::string> reported_;
};

// For a function a Pty runs: runs `job` as the foreground job of a small
// shell on the terminal, so that a stop really stops it (a process group
// without a shell above it in its session is never stopped). The shell
// prints "JOB=<its process id>;", takes the terminal back when the job stops
// and prints "[stopped] ", and on a line typed to it hands the terminal to
// the job again and continues it. Returns as the job ended.
int run_as_job(const std::function<int()>& job);

}  // namespace vesk::test
