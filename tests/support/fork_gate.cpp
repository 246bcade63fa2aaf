#include "support/fork_gate.hpp"

#include <unistd.h>

#include <new>
#include <shared_mutex>
#include <stdexcept>

namespace vesk::test::fork_gate {

namespace {

std::shared_timed_mutex& gate() {
    static std::shared_timed_mutex g;
    return g;
}

}  // namespace

Running::Running() { gate().lock_shared(); }
Running::~Running() { gate().unlock_shared(); }

Waiting::Waiting() { gate().unlock_shared(); }
Waiting::~Waiting() { gate().lock_shared(); }

Forking::Forking(std::chrono::milliseconds timeout) : pid_(::getpid()) {
    if (!gate().try_lock_for(timeout))
        throw std::runtime_error("fork: the loopback server's threads stayed busy; found no safe moment to fork");
}

Forking::~Forking() {
    if (::getpid() == pid_) {
        gate().unlock();
        return;
    }
    // The child's copy is held by a thread of the parent, which an unlock here
    // cannot name; none of the parent's threads exists here, so a new gate
    // takes its place.
    new (&gate()) std::shared_timed_mutex;
}

}  // namespace vesk::test::fork_gate
