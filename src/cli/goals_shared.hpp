// cli/goals_shared.hpp — what the goal command files share: the message
// colours, the terminal-safe form of server text, the marker of embedded
// tool-activity objects, and the prompts. A prompt the user leaves (Esc, q)
// and one that cannot ask (no terminal, Ctrl-C) both give none: every goal
// command treats the two alike. Free text and yes/no questions use the plain
// theme, pick lists the coloured one.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/colored.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"

namespace vesk::cli::goals {

using namespace colored;

inline constexpr std::string_view TOOL_EVENT_MARKER = R"({"__tool_event")";

// Text from the server or the model, without its control characters.
inline std::string safe(std::string_view s) { return render::strip_controls(s); }

inline std::optional<std::string> ask_text(platform::term::InputOptions options) {
    try {
        return platform::term::input(options);
    } catch (const platform::term::TermError&) {
        return std::nullopt;
    }
}

inline std::optional<size_t> ask_choice(platform::term::SelectOptions options) {
    options.theme = &platform::term::colorful_theme();
    try {
        return platform::term::select(options);
    } catch (const platform::term::TermError&) {
        return std::nullopt;
    }
}

// Only an explicit yes is yes; the answer preselected is no.
inline bool ask_yes(std::string title) {
    try {
        return platform::term::confirm({.title = std::move(title), .default_yes = false}).value_or(false);
    } catch (const platform::term::TermError&) {
        return false;
    }
}

}  // namespace vesk::cli::goals
