// cli/tui/report.hpp — how a full-screen command runs one request: a failure
// becomes one system line "{failure}: {error}" and the command goes on to
// say nothing more.
#pragma once
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

// True when `request` returned; false after its failure was reported.
template <class F>
bool attempt(UiSender& tx, std::string_view failure, F&& request) {
    try {
        request();
        return true;
    } catch (const std::exception& e) {
        sys(tx, fmt::format("{}: {}", failure, e.what()));
        return false;
    }
}

}  // namespace vesk::cli::tui::commands
