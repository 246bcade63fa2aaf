/*
 * Cuts command text into words and sorts those words into flags, values and positionals. One
 * scanner, split_words, serves the three tokenizers, which differ only in whether they keep the
 * spans or refuse an open quote. The words then go to flag_word_roles, which gives each one a
 * role, and parse_flag_words files them by that role. Because the roles come from a single pass, a
 * caller that locates a value and a caller that reads it agree on which word it is.
 */
#include "cli/tokenize.hpp"

#include <algorithm>

#include "text.hpp"

namespace vesk::cli::tokenize {

namespace {

// Walks the text by code point and appends the original bytes, so multi-byte characters survive
// unchanged. Quotes may open in the middle of a word: a"b c"d is the one word "ab cd". For the
// text a "b c" the spans are 0 to 1 and 2 to 7, the quotes counted in the second. `balanced` is
// written at the end, whatever was found.
std::vector<WordSpan> split_words(std::string_view text, bool& balanced) {
    std::vector<WordSpan> words;
    std::string current;
    size_t begin = 0, end = 0;  // where the word being read stands, quotes included
    bool in_double = false, in_single = false;
    for (size_t i = 0; i < text.size();) {
        size_t at = i;
        char32_t c = text::next_code_point(text, i);
        bool quoted = in_double || in_single;
        if (!quoted && text::is_white_space(c)) {
            // std::exchange leaves `current` empty for the next word; a run of white space finds
            // it empty and adds nothing.
            if (!current.empty()) words.push_back({std::exchange(current, {}), begin, end});
            // Moves past each white-space character, so after a run it stands on the next word's
            // first character or opening quote.
            begin = i;
            continue;
        }
        // Set before the quote tests, so a closing quote, which adds nothing to the word, still
        // extends its span.
        end = i;
        if (c == '"' && !in_single) {
            in_double = !in_double;
        } else if (c == '\'' && !in_double) {
            in_single = !in_single;
        } else if (c == '\\' && quoted && i < text.size()) {
            // The backslash and the whole character after it, both as typed.
            size_t next = i;
            text::next_code_point(text, next);
            current.append(text.substr(at, next - at));
            // Jumping over the escaped character keeps an escaped quote from reaching the toggles
            // above. A backslash that ends the text has nothing to pair with and is kept as an
            // ordinary character.
            i = end = next;
        } else {
            current.append(text.substr(at, i - at));
        }
    }
    if (!current.empty()) words.push_back({std::move(current), begin, end});
    balanced = !in_double && !in_single;
    return words;
}

// Consumes the spans: each word is moved out and its place is dropped.
std::vector<std::string> texts(std::vector<WordSpan>&& spans) {
    std::vector<std::string> words;
    words.reserve(spans.size());
    for (auto& s : spans) words.push_back(std::move(s.word));
    return words;
}

}  // namespace

std::vector<std::string> tokenize_quoted(std::string_view text) {
    bool balanced = true;
    return texts(split_words(text, balanced));
}

std::optional<std::vector<std::string>> tokenize_checked(std::string_view text) {
    bool balanced = true;
    auto words = split_words(text, balanced);
    if (!balanced) return std::nullopt;
    return texts(std::move(words));
}

std::vector<WordSpan> tokenize_spans(std::string_view text) {
    bool balanced = true;
    return split_words(text, balanced);
}

// Both results are views into `text` and live only as long as it does. Leading white space gives
// an empty first word: " abc" becomes "" and "abc".
std::pair<std::string_view, std::string_view> split_first_word(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t at = i;
        if (text::is_white_space(text::next_code_point(text, i))) {
            // Starts at the white space just found, so the loop below strips it along with what
            // follows.
            auto rest = text.substr(at);
            // Only the leading side: the rest keeps what the user typed at its end.
            while (!rest.empty()) {
                size_t n = 0;
                if (!text::is_white_space(text::next_code_point(rest, n))) break;
                rest.remove_prefix(n);
            }
            return {text.substr(0, at), rest};
        }
    }
    return {text, {}};
}

bool is_flag_word(std::string_view word) { return word.size() >= 2 && word.starts_with("--"); }

std::optional<std::string> FlagArgs::flag(std::string_view word) const {
    auto it = flags.find(word);
    if (it == flags.end()) return std::nullopt;
    return it->second;
}

bool FlagArgs::has_switch(std::string_view word) const { return switches.contains(word); }

// Searches from the back, so a repeated word yields its latest value.
std::optional<std::string> FlagArgs::last_taken(std::string_view word) const {
    auto it = std::find_if(taken.rbegin(), taken.rend(), [&](const auto& t) { return t.first == word; });
    if (it == taken.rend()) return std::nullopt;
    return it->second;
}

// The order of the tests matters: `takes_next` words come first, so they win even over "--", and
// "--" comes before is_flag_word, which accepts it too. For "--a --b c" the roles are Switch,
// Flag, FlagValue.
std::vector<WordRole> flag_word_roles(const std::vector<std::string>& words,
                                      std::initializer_list<std::string_view> takes_next) {
    std::vector<WordRole> roles(words.size(), WordRole::Positional);
    for (size_t i = 0; i < words.size(); ++i) {
        const auto& w = words[i];
        bool has_next = i + 1 < words.size();
        if (std::find(takes_next.begin(), takes_next.end(), w) != takes_next.end()) {
            roles[i] = WordRole::TakesNext;
            // Advancing `i` here keeps the taken word from being classified by its own looks.
            if (has_next) roles[++i] = WordRole::Taken;
        } else if (w == "--") {
            roles[i] = WordRole::EndOfFlags;
            break;  // every later word stays positional
        } else if (is_flag_word(w)) {
            if (has_next && !is_flag_word(words[i + 1])) {
                roles[i] = WordRole::Flag;
                roles[++i] = WordRole::FlagValue;
            } else {
                roles[i] = WordRole::Switch;
            }
        }
    }
    return roles;
}

FlagArgs parse_flag_words(const std::vector<std::string>& words, std::initializer_list<std::string_view> takes_next) {
    FlagArgs out;
    auto roles = flag_word_roles(words, takes_next);
    for (size_t i = 0; i < words.size(); ++i) {
        switch (roles[i]) {
            case WordRole::Positional: out.positionals.push_back(words[i]); break;
            case WordRole::Switch: out.switches.insert(words[i]); break;
            // words[i + 1] exists, since the role Flag is given only when a value follows. A word
            // used both ways, as in "--x 1 --x", ends up in `flags` and in `switches`.
            case WordRole::Flag: out.flags[words[i]] = words[i + 1]; break;
            case WordRole::TakesNext:
                if (i + 1 < words.size()) out.taken.emplace_back(words[i], words[i + 1]);
                break;
            case WordRole::FlagValue:
            case WordRole::Taken:
            case WordRole::EndOfFlags: break;
        }
    }
    return out;
}

}  // namespace vesk::cli::tokenize
