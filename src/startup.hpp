// startup.hpp — the process entry behind `main`: command line, `.env`,
// diagnostics, the one-shot message, the start-up sequence, and the one
// "Error: {}" report for every failure the start returns.
#pragma once
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"

namespace vesk::startup {

inline constexpr size_t MAX_PIPED_INPUT = 2 * 1024 * 1024;

// A start failure that has already printed its own message and only needs
// the process to end with `status`.
struct ExitStatus {
    int status;
};

// A start failure carried as plain text ("Auth failed: …"); reported in its
// quoted debug form.
struct StartError : std::exception {
    explicit StartError(std::string t) : text(std::move(t)) {}
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

// What the start-up sequence needs from the command line.
struct StartOptions {
    std::string profile;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    bool full_screen = false;
    std::optional<std::string> message;
};

// Reads `fd` to its end but at most MAX_PIPED_INPUT + 1 bytes. Too much:
// prints the limit message on standard error and throws ExitStatus{1}; a read
// error throws std::system_error. Otherwise the lossily decoded, trimmed
// text, none when that is empty.
std::optional<std::string> read_piped_input(int fd);

// The "Error: {}" placeholder: the debug form of the current exception.
std::string debug_form(const std::exception_ptr& error);

// The whole process: returns the exit status.
int run(const std::vector<std::string>& args);

}  // namespace vesk::startup
