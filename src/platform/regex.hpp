// platform/regex.hpp — the one regular-expression type of the program, over
// Oniguruma. Patterns use Python syntax: `(?P<name>...)` names a group and
// `(?m)` makes ^ and $ match at line boundaries; \d, \s and \w are Unicode-aware.
// Compile a pattern once (a function-local static) and share it: searching is
// safe from any number of threads at once.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::platform {

class Regex;

// One match: group 0 is the whole match. Views point into the searched text.
class RegexMatch {
public:
    size_t begin() const { return groups_[0].first; }
    size_t end() const { return groups_[0].second; }
    size_t group_count() const { return groups_.size(); }
    // Whether group i took part in the match.
    bool has(size_t i) const;
    // The text of group i; empty when the group did not take part.
    std::string_view group(size_t i) const;
    // The text of a named group; empty when unknown or not taking part.
    std::string_view named(std::string_view name) const;

private:
    friend class Regex;
    std::string_view subject_;
    const Regex* regex_ = nullptr;
    std::vector<std::pair<size_t, size_t>> groups_;  // npos pairs for absent groups
};

class Regex {
public:
    // Throws std::invalid_argument with the engine's message for a bad pattern.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(Regex&& o) noexcept;
    Regex& operator=(Regex&& o) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The first match starting at or after byte `from`. Text that is not valid
    // UTF-8 never matches.
    std::optional<RegexMatch> search(std::string_view text, size_t from = 0) const;
    bool contains_match(std::string_view text) const { return search(text).has_value(); }
    // Whether the whole text matches.
    bool full_match(std::string_view text) const;
    // Every non-overlapping match, left to right.
    void for_each_match(std::string_view text, const std::function<void(const RegexMatch&)>& fn) const;
    // Replaces every match with what `fn` returns for it.
    std::string replace_all(std::string_view text, const std::function<std::string(const RegexMatch&)>& fn) const;
    // Replaces every match with a template: $1 … $9 and ${name} (or ${1}) insert
    // groups, $$ is a dollar sign; anything else is copied.
    std::string replace_all(std::string_view text, std::string_view replacement) const;

    // As the template `replace_all`, looking only inside `ranges`: sorted,
    // disjoint [begin, end) byte ranges at character boundaries. The result is
    // the same for a pattern whose every match lies inside one of them and
    // that never looks past a match's end ($, \b, look-ahead); a long text
    // then costs only the ranges.
    using Ranges = std::vector<std::pair<size_t, size_t>>;
    std::string replace_all_within(std::string_view text, const Ranges& ranges, std::string_view replacement) const;

    // Group number of a name, or -1.
    int group_number(std::string_view name) const;

private:
    std::optional<RegexMatch> search_unchecked(std::string_view text, size_t from) const;
    std::string expand(const RegexMatch& m, std::string_view replacement) const;
    void* re_ = nullptr;  // OnigRegex, kept out of the header
};

}  // namespace vesk::platform
