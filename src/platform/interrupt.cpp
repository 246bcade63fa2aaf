/*
 * Keeps one stop token per thread in a thread-local; each scope swaps its own in and puts the old
 * one back, so scopes must nest.
 */
#include "platform/interrupt.hpp"

#include <utility>

namespace vesk::platform {

namespace {
thread_local std::stop_token current;
}  // namespace

InterruptScope::InterruptScope(std::stop_token token) : previous_(std::exchange(current, std::move(token))) {}

InterruptScope::~InterruptScope() { current = std::move(previous_); }

std::stop_token interrupt_token() { return current; }

void throw_if_interrupted() {
    if (current.stop_requested()) throw Interrupted{};
}

}  // namespace vesk::platform
