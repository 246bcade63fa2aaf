/*
 * Finds the nearest .env file from the working directory upwards, parses it and puts its entries
 * into the process environment. Parsing is all or nothing: one bad line rejects the whole text,
 * and load then sets no variable. Names the caller lists as environment-only are reported back
 * instead of being set.
 */
#include "platform/dotenv.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "files.hpp"
#include "text.hpp"

namespace vesk::platform::dotenv {

namespace {

bool valid_key(std::string_view k) {
    if (k.empty() || (k[0] >= '0' && k[0] <= '9')) return false;
    for (char c : k)
        if (!(c == '_' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// Returns nullopt for a malformed value, while an empty one gives an empty string. After a closing
// quote only blanks or a # comment may follow.
std::optional<std::string> parse_value(std::string_view v) {
    v = text::trim(v);
    if (v.empty()) return std::string{};
    if (v[0] == '\'') {
        auto end = v.find('\'', 1);
        if (end == std::string_view::npos) return std::nullopt;
        auto rest = text::trim(v.substr(end + 1));
        if (!rest.empty() && rest[0] != '#') return std::nullopt;
        // Single-quoted text is taken literally, with no escapes: for 'a b' the closing quote is
        // at 4, so three characters from 1 are kept.
        return std::string(v.substr(1, end - 1));
    }
    if (v[0] == '"') {
        std::string out;
        for (size_t i = 1; i < v.size(); ++i) {
            char c = v[i];
            if (c == '"') {
                auto rest = text::trim(v.substr(i + 1));
                if (!rest.empty() && rest[0] != '#') return std::nullopt;
                return out;
            }
            if (c == '\\' && i + 1 < v.size()) {
                char n = v[++i];
                // An escape other than n, t or r yields the character itself, so \" adds a quote
                // without ending the value.
                out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
            } else {
                out += c;
            }
        }
        return std::nullopt;  // unterminated
    }
    // Unquoted, a # starts a comment only after a space: a#b # c gives a#b.
    if (auto hash = v.find(" #"); hash != std::string_view::npos) v = text::trim(v.substr(0, hash));
    return std::string(v);
}

}  // namespace

std::optional<std::map<std::string, std::string>> parse(std::string_view text) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        auto line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Going one past the end stops the loop after the last line, even when no newline closes
        // it.
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        line = text::trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("export ")) line = text::trim(line.substr(7));
        auto eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        auto key = text::trim(line.substr(0, eq));
        if (!valid_key(key)) return std::nullopt;
        auto value = parse_value(line.substr(eq + 1));
        if (!value) return std::nullopt;
        // The first of duplicate keys wins, since try_emplace leaves an existing entry alone.
        out.try_emplace(std::string(key), std::move(*value));
    }
    return out;
}

std::optional<std::filesystem::path> find_from(const std::filesystem::path& start) {
    std::error_code ec;
    for (auto dir = start;; dir = dir.parent_path()) {
        auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        // The root is its own parent, and a relative start runs down to an empty path; both end
        // the climb after their own candidate was tested.
        if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
    }
}

Loaded load(std::span<const std::string_view> environment_only) {
    Loaded loaded;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return loaded;
    // Stays set even if reading or parsing fails below.
    loaded.file = find_from(cwd);
    if (!loaded.file) return loaded;
    auto data = files::read_file(*loaded.file);
    if (!data) return loaded;
    auto vars = parse(*data);
    if (!vars) return loaded;
    for (const auto& [k, v] : *vars) {
        // The final 0 makes setenv keep a variable that already exists, so the real environment
        // takes precedence over the file.
        if (std::find(environment_only.begin(), environment_only.end(), k) != environment_only.end())
            loaded.refused.push_back(k);
        else
            setenv(k.c_str(), v.c_str(), 0);
    }
    return loaded;
}

}  // namespace vesk::platform::dotenv
