// fork_gate.hpp — lets a test fork while helper threads (the loopback
// server's) are alive. GCC 12's AddressSanitizer takes no allocator locks
// around fork(): a child forked while another thread is inside malloc inherits
// that lock held and hangs at its first allocation. Helper threads therefore
// hold the gate shared whenever they run, and let go of it only while they
// block in a wait or a system call; Pty takes it exclusively around fork(), so
// the child starts from a process whose other threads all sit still.
#pragma once
#include <chrono>

namespace vesk::test::fork_gate {

// Held by a helper thread while it runs.
class Running {
public:
    Running();
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

// Opens the gate for a blocking wait inside a Running scope.
class Waiting {
public:
    Waiting();
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
};

// Held by the thread that forks. Throws when the helper threads do not come
// to rest within `timeout`. In the child the gate starts afresh, so the child
// may run helpers and fork in turn.
class Forking {
public:
    explicit Forking(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~Forking();
    Forking(const Forking&) = delete;
    Forking& operator=(const Forking&) = delete;

private:
    int pid_;
};

}  // namespace vesk::test::fork_gate
