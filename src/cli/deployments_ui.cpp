/*
 * Wraps terminal prompts, server requests and small coloured messages so that the usual failures
 * come back as values. The prompts share one wrapper that turns a terminal error into an empty
 * optional, and the confirmations are built on top of them. Requests work alike: an exception
 * becomes text in a result that tests false, and the progress text is cleared either way. The
 * listing helper joins its parts first and prints them in one write.
 */
#include "cli/deployments_ui.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "cli/layout.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::deployments::ui {

namespace term = platform::term;

namespace {

// `prompt` has to return an optional, since its return type is also this function's and must
// accept nullopt. Only TermError becomes "no answer"; other exceptions pass through.
template <class F>
auto asked(F&& prompt) -> decltype(prompt()) {
    try {
        return prompt();
    } catch (const term::TermError&) {
        return std::nullopt;
    }
}

// from_chars takes no leading plus, so one is removed first. The end check rejects leftovers and
// the error code rejects overflow: " +7 " gives 7, while "7x", "1.5" and "9223372036854775808"
// give none.
std::optional<int64_t> whole_number(std::string_view s) {
    s = text::trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<size_t> choose(std::string title, std::vector<std::string> items, size_t initial) {
    return asked([&] {
        return term::select(
            {.title = std::move(title), .items = std::move(items), .initial = initial, .theme = &term::colorful_theme()});
    });
}

std::optional<bool> confirm(std::string title) {
    return asked([&] {
        return term::confirm({.title = std::move(title), .default_yes = false, .theme = &term::colorful_theme()});
    });
}

bool agreed(std::string title) {
    if (confirm(std::move(title)).value_or(false)) return true;
    cancelled();
    return false;
}

std::optional<bool> confirm_by_name(std::string_view name) {
    // What the user can type is what the question shows: the name cleaned.
    auto expected = text::strip_controls_one_line(name);
    auto typed = ask_text(fmt::format("Type the subdomain '{}' to confirm", expected), true);
    if (!typed) return std::nullopt;
    auto answer = text::trim(*typed);
    // Without the empty check, a name that cleans down to nothing would be confirmed by Enter
    // alone.
    if (!answer.empty() && answer == text::trim(expected)) return true;
    colored::line(colored::yellow, "Confirmation didn't match — cancelled.");
    return false;
}

std::optional<std::string> ask_text(std::string title, bool allow_empty, std::optional<std::string> default_value) {
    return asked([&] {
        return term::input({.title = std::move(title),
                            .allow_empty = allow_empty,
                            .default_value = std::move(default_value),
                            .theme = &term::colorful_theme()});
    });
}

std::optional<int64_t> ask_number(std::string title, int64_t default_value) {
    auto answer = asked([&] {
        return term::input({.title = std::move(title),
                            .default_value = std::to_string(default_value),
                            .validate = [](const std::string& s) -> std::optional<std::string> {
                                if (whole_number(s)) return std::nullopt;
                                return "Enter a whole number";
                            },
                            .theme = &term::colorful_theme()});
    });
    if (!answer) return std::nullopt;
    // Parsed with the validator's own function, so the spaces and plus sign it accepts are read
    // the same way here.
    return whole_number(*answer);
}

void out(std::string_view text) { render::print(text, true); }

void cancelled() { colored::line(colored::dim, "Cancelled."); }

std::string pad(std::string_view s, size_t width) {
    // Characters are counted, not bytes, so "é" takes one place: padding it to 3 adds two blanks.
    size_t n = text::char_count(s);
    std::string padded(s);
    if (n < width) padded.append(width - n, ' ');
    return padded;
}

std::string shown(std::string_view s) { return render::strip_controls_one_line(s); }

size_t rule_width() { return std::min<size_t>(layout::term_width(), 80); }

// `rows` goes in unchanged, so it has to carry its own indents, colours and line feeds.
void print_listing(std::string_view label, std::string_view rows, std::string_view empty) {
    auto width = rule_width();
    std::string text = render::separator_labeled_text(label, width);
    if (rows.empty())
        text += fmt::format("  {}{}{}\n", colored::dim, empty, colored::reset);
    else
        text += rows;
    text += render::separator_text(width);
    out(text);
}

void task_line(std::string_view task_id) {
    out(fmt::format("  {}task:{} {}{}{}\n", colored::dim, colored::reset, colored::yellow, shown(task_id),
                    colored::reset));
}

Fetched attempt(const std::function<Json()>& request) {
    Fetched answer;
    try {
        // On success the error stays empty, on failure the value does. Test the value, since an
        // exception's text may itself be empty.
        answer.value = request();
    } catch (const std::exception& e) {  // VeskError, and anything a reply could still throw
        answer.error = e.what();
    }
    return answer;
}

Fetched fetch(std::string_view progress, const std::function<Json()>& request) {
    render::loading(progress);
    // A failed request comes back as a value here, so the clearing below is still reached.
    auto answer = attempt(request);
    render::loading_clear();
    return answer;
}

}  // namespace vesk::cli::deployments::ui
