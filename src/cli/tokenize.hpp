// cli/tokenize.hpp — the words of a command's argument text, for every shell
// command that takes flags: a quote-aware splitter, the first-word cut, and a
// classifier that sorts the words into positionals, valued flags and bare
// switches.
//
//     auto words = tokenize::tokenize_quoted(R"(plan '{"steps": []}' --dry-run)");
//     // {"plan", R"({"steps": []})", "--dry-run"}
//     auto args = tokenize::parse_flag_words(words, {"--params"});
//     // positionals {"plan", "{\"steps\": []}"}, switches {"--dry-run"}
//
// Flags keep their leading dashes ("--collection"), so a command's builder
// looks them up by the word the user typed.
#pragma once
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::cli::tokenize {

// Splits at white space: blanks, tabs, line breaks and every other Unicode
// white-space character (a no-break or an em space typed or pasted between
// two words separates them). Every command reads its words by this one rule,
// and so does the masking of the input history, so that a word a command
// takes as a secret is the word the history hides. Double or single quotes
// group a word and are dropped; inside one kind the other is an ordinary
// character. Inside quotes a backslash is kept together with the character
// after it, both as typed, so an escaped quote does not close the quotes
// ('{"a":"b\"c"}' keeps its backslash for a JSON reader); outside quotes a
// backslash is ordinary. An unterminated quote runs to the end, and no word
// is ever empty ("" alone gives nothing). The commands take their words
// through `tokenize_checked`, which refuses an unterminated quote.
std::vector<std::string> tokenize_quoted(std::string_view text);

// What a line with a quote that never closes is refused with: its words
// would not be what was typed (`p4ss"word` would lose its quote, `it's --tz
// UTC` would swallow the flag), so nothing is sent.
inline constexpr std::string_view UNBALANCED_QUOTES =
    "Unbalanced quotes \u2014 close each quote, or put a value that holds one in the other kind: --desc \"it's\"";
// The words as tokenize_quoted gives them; none when a quote is left open.
std::optional<std::vector<std::string>> tokenize_checked(std::string_view text);

// A word with where it stands in the text: from its first character (or the
// quote that opens it) to the end of its last (or the quote that closes it).
struct WordSpan {
    std::string word;
    size_t begin = 0, end = 0;
};
// The words as tokenize_quoted gives them, each with its place.
std::vector<WordSpan> tokenize_spans(std::string_view text);

// The text up to the first Unicode white space, and what follows it with its
// leading white space removed; without white space the rest is empty.
std::pair<std::string_view, std::string_view> split_first_word(std::string_view text);

// A word of two or more characters that begins with "--".
bool is_flag_word(std::string_view word);

struct FlagArgs {
    std::vector<std::string> positionals;                    // in input order
    std::map<std::string, std::string, std::less<>> flags;   // "--name" → value; a repeat keeps the last
    std::set<std::string, std::less<>> switches;             // "--name" given without a value
    std::vector<std::pair<std::string, std::string>> taken;  // a `takes_next` word and the word after it, in order

    std::optional<std::string> flag(std::string_view word) const;
    bool has_switch(std::string_view word) const;
    // The value after the last occurrence of a `takes_next` word.
    std::optional<std::string> last_taken(std::string_view word) const;
};

// Sorts the words, left to right:
//  1. a word listed in `takes_next` takes the word after it, whatever that
//     looks like, into `taken`; as the last word it is dropped;
//  2. "--" alone makes every later word positional;
//  3. a flag word followed by a word that is not a flag word is a valued
//     flag (both consumed); otherwise (last word, or a flag word follows) it
//     is a switch;
//  4. anything else ("-x", "word", "-") is positional.
FlagArgs parse_flag_words(const std::vector<std::string>& words,
                          std::initializer_list<std::string_view> takes_next = {});
// What each word is to those rules, for a caller that needs to know where a
// value was typed.
enum class WordRole { Positional, Flag, FlagValue, Switch, TakesNext, Taken, EndOfFlags };
std::vector<WordRole> flag_word_roles(const std::vector<std::string>& words,
                                      std::initializer_list<std::string_view> takes_next = {});

}  // namespace vesk::cli::tokenize
