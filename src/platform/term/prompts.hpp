// platform/term/prompts.hpp — interactive questions drawn on standard error:
// select, fuzzy select, multi-select, confirm, text input and hidden input.
//
// Every prompt returns none when the user leaves it without a choice (Esc, or
// q in the lists) and throws TermError when it cannot ask: no terminal
// (NotATerminal), Ctrl-C (Interrupted), a failed read or write. When a prompt
// is answered, its rows are replaced by one summary line ("Title: answer").
//
// A prompt takes only keys typed for it (platform/term/answer_gate): input
// that arrived before it was drawn is set aside for the next line prompt,
// and the keys that choose or commit (Enter, Space, a list's letters, j and
// k; in a text prompt only Enter) wait until it has been on screen for the
// hold with no key held back meanwhile (a dim line says so), while moving
// keys, typing and Esc or Ctrl-C are taken at once. A character it holds back
// while a line is being typed ahead goes on with that line. The lists take
// no paste; it waits for the next line prompt too.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/term/terminal.hpp"

namespace vesk::platform::term {

struct Theme {
    std::string prompt_prefix{};      // before the title while asking
    std::string prompt_suffix{};      // after the title (and after its default)
    std::string success_prefix{};     // before the title in the summary line
    std::string success_separator{};  // between title and answer in the summary
    std::string title_style{};
    std::string answer_style{};
    std::string active_prefix{};  // the highlighted row of a list
    std::string inactive_prefix{};
    std::string active_style{};
    std::string checked{};    // ticked row of a multi-select
    std::string unchecked{};
    std::string error_prefix{};  // a validator's message
    std::string error_style{};
    std::string hint_style{};  // "(y/N)", a shown default, "[hidden]"
};

const Theme& plain_theme();
const Theme& colorful_theme();

struct PromptIo {
    int in_fd = STDIN_FD;
    int out_fd = STDERR_FD;
};

struct SelectOptions {
    std::string title{};
    std::vector<std::string> items{};  // may hold SGR colours
    std::optional<size_t> initial{};   // none: no row highlighted until a move
    size_t page_length = 0;          // rows shown at once; 0: as many as fit
    const Theme* theme = &plain_theme();
    PromptIo io{};
};
// The chosen position. Enter takes the highlighted row; Esc or q: none.
std::optional<size_t> select(const SelectOptions& options);

struct FuzzySelectOptions {
    std::string title{};
    std::vector<std::string> items{};
    std::optional<size_t> initial{};  // highlighted while the filter is empty
    size_t max_rows = 0;            // 0: as many as fit
    const Theme* theme = &colorful_theme();
    PromptIo io{};
};
// Typing filters the rows by a case-insensitive subsequence of their visible
// text, best matches first. The chosen position in `items`; Esc: none.
std::optional<size_t> fuzzy_select(const FuzzySelectOptions& options);

struct MultiSelectOptions {
    std::string title{};
    std::vector<std::string> items{};
    std::vector<bool> checked{};  // ticked at the start (missing: unticked)
    size_t page_length = 0;
    const Theme* theme = &colorful_theme();
    PromptIo io{};
};
// Space ticks and unticks, Enter confirms: the ticked positions in list
// order, possibly none. Esc or q: none.
std::optional<std::vector<size_t>> multi_select(const MultiSelectOptions& options);

struct ConfirmOptions {
    std::string title{};
    bool default_yes = false;
    const Theme* theme = &plain_theme();
    PromptIo io{};
};
// A word and its Enter: the empty answer takes the default, a word that
// starts with y is yes, any other word ("no", "maybe", "q") is no. Esc: none.
std::optional<bool> confirm(const ConfirmOptions& options);

struct InputOptions {
    std::string title{};
    bool allow_empty = false;                   // else an empty answer asks again
    std::optional<std::string> default_value{};   // shown, and taken on an empty answer
    std::string initial_text{};                   // editable text to start with
    // A message when the answer is not acceptable; the question is asked again.
    std::function<std::optional<std::string>(const std::string&)> validate{};
    const Theme* theme = &plain_theme();
    PromptIo io{};
};
// The answer as typed (not trimmed). Esc: none.
std::optional<std::string> input(const InputOptions& options);

struct HiddenInputOptions {
    std::string title{};
    bool allow_empty = true;
    const Theme* theme = &plain_theme();
    PromptIo io{};
};
// Nothing of the answer is shown, neither while typing nor afterwards. Esc: none.
std::optional<std::string> hidden_input(const HiddenInputOptions& options);

// The ranking of the fuzzy select: a score when every character of `query`
// occurs in `item` in order (case-insensitive), higher for tighter and
// earlier matches and for matches at word starts. None when it does not match.
std::optional<int> fuzzy_score(std::string_view item, std::string_view query);
// Positions of `items` that match `query`, best first, list order on ties.
std::vector<size_t> fuzzy_filter(const std::vector<std::string>& items, std::string_view query);

}  // namespace vesk::platform::term
