// cli/ask.hpp — running an interactive prompt where a prompt that cannot ask
// (no terminal, Ctrl-C, a failed read) counts the same as leaving it: the
// commands that use this treat both as "no answer".
#pragma once
#include <optional>
#include <string>

#include "cli/colored.hpp"
#include "platform/term/prompts.hpp"

namespace vesk::cli {

template <class F>
auto ask(F&& prompt) -> decltype(prompt()) {
    try {
        return prompt();
    } catch (const platform::term::TermError&) {
        return std::nullopt;
    }
}

// The yes/no question of a destructive step, answered no by default; any
// answer but yes prints "Cancelled." in dim.
inline bool confirm_or_cancel(std::string title) {
    auto yes = ask([&] {
        return platform::term::confirm(
            {.title = std::move(title), .default_yes = false, .theme = &platform::term::colorful_theme()});
    });
    if (yes && *yes) return true;
    colored::line(colored::dim, "Cancelled.");
    return false;
}

}  // namespace vesk::cli
