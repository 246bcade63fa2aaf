// cli/history_mask.cpp — the secrets of a line kept in the input history:
// found as the commands read the line (their flags, their JSON, their URLs),
// so that what a command sends as a secret is what gets masked.
#include <algorithm>
#include <cctype>
#include <optional>

#include "cli/completion.hpp"
#include "cli/exec_ops.hpp"
#include "cli/migration_ops.hpp"
#include "cli/tokenize.hpp"
#include "record.hpp"
#include "text.hpp"

namespace vesk::cli::completion {

namespace {

constexpr std::string_view MASK = "***";

using Words = std::vector<tokenize::WordSpan>;

// The code point that starts at t[i] (none at the end), and the one that
// ends there (none at the start).
std::optional<char32_t> code_point_at(std::string_view t, size_t i) {
    if (i >= t.size()) return std::nullopt;
    return text::next_code_point(t, i);
}
std::optional<char32_t> code_point_before(std::string_view t, size_t i) {
    if (i == 0) return std::nullopt;
    size_t b = i - 1;
    while (b > 0 && i - b < 4 && (static_cast<unsigned char>(t[b]) & 0xC0) == 0x80) --b;
    return text::next_code_point(t, b);
}
bool white_space(std::optional<char32_t> c) { return c && text::is_white_space(*c); }

// A setting's name that names a key, a token, a secret or a password, in any
// spelling: "OPENAI_API_KEY", "openai-apikey", "db.Password".
bool names_a_secret(std::string_view name) {
    std::string folded;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c))) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view word : {"key", "token", "secret", "password", "passwd"})
        if (folded.find(word) != std::string::npos) return true;
    return false;
}

constexpr std::string_view SECRET_FLAGS[] = {"--secret", "--auth", "--password", "--token", "--api-key"};

// The passwords of URLs anywhere in the line, as the URL helpers read them.
void url_passwords(std::string_view line, std::vector<std::pair<size_t, size_t>>& hide) {
    for (auto r : text::url_password_ranges(line)) hide.push_back(r);
}

// --- JSON parameters, read as the commands read them ------------------------------

// Where the string that opens at t[i] ends (after its closing quote; the end
// of the text when it never closes).
size_t string_end(std::string_view t, size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') ++i;
        else if (t[i] == '"') return i + 1;
    }
    return t.size();
}

size_t skip_blanks(std::string_view t, size_t i) {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}

// Where the value that starts at t[i] ends.
size_t value_end(std::string_view t, size_t i) {
    if (t[i] == '"') return string_end(t, i);
    if (t[i] == '{' || t[i] == '[') {
        int depth = 0;
        while (i < t.size()) {
            char c = t[i];
            if (c == '"') {
                i = string_end(t, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return t.size();
    }
    while (i < t.size() && std::string_view(",}] \t\r\n").find(t[i]) == std::string_view::npos) ++i;
    return i;
}

// A string token (quotes included) as the JSON reader decodes it; its raw
// inside when it is no valid string.
std::string decoded(std::string_view token) {
    if (auto j = try_parse_json(token); j && j->is_string()) return j->get<std::string>();
    token.remove_prefix(1);
    if (!token.empty() && token.back() == '"') token.remove_suffix(1);
    return std::string(token);
}

// A member of a JSON text as it stands: its key, decoded ("\u0076alue" is
// "value"), and where its value stands (a string's inside its quotes).
struct JsonMember {
    std::string key;
    size_t begin = 0, end = 0;
    bool string = false;
};

// Every member at any depth, read leniently: a text that is not JSON (a
// refused line is still kept) gives what can be read of it.
std::vector<JsonMember> json_members(std::string_view t) {
    std::vector<JsonMember> members;
    for (size_t i = 0; i < t.size();) {
        if (t[i] != '"') {
            ++i;
            continue;
        }
        size_t e = string_end(t, i);
        size_t colon = skip_blanks(t, e);
        if (colon < t.size() && t[colon] == ':') {
            size_t v = skip_blanks(t, colon + 1);
            if (v < t.size()) {
                size_t ve = value_end(t, v);
                bool str = t[v] == '"';
                size_t inner_end = str && ve > v + 1 && t[ve - 1] == '"' ? ve - 1 : ve;
                members.push_back({decoded(t.substr(i, e - i)), str ? v + 1 : v, inner_end, str});
            }
        }
        i = e;  // a value is read on from its start: members inside it count too
    }
    return members;
}

// The secrets of parameters sent to `tool` (for an envelope, empty: its
// "tool" member names it): the value of set_env_var, authentication headers,
// and a string whose URL holds a password behind escapes the line's own URL
// reading cannot see through. Ranges are offset by `base`.
void json_secrets(std::string_view json, std::string_view tool, size_t base,
                  std::vector<std::pair<size_t, size_t>>& hide) {
    auto members = json_members(json);
    auto token = [&](const JsonMember& m) { return json.substr(m.begin - 1, m.end - m.begin + 2); };
    // The envelope's own "tool" names what runs; a "tool" nested in its
    // params, or a second one, must not hide that: any that names
    // set_env_var counts.
    bool env_var = tool == "set_env_var";
    if (tool.empty())
        for (const auto& m : members)
            env_var = env_var || (m.key == "tool" && m.string && decoded(token(m)) == "set_env_var");
    for (const auto& m : members) {
        if (m.end == m.begin) continue;
        bool secret = (env_var && m.key == "value") || m.key == "auth_headers";
        if (!secret && m.string) {
            auto raw = json.substr(m.begin, m.end - m.begin);
            auto text = decoded(token(m));
            secret = text != raw && !text::url_password_ranges(text).empty();
        }
        if (secret) hide.emplace_back(base + m.begin, base + m.end);
    }
}

// "/exec …": what it sends, found as the command finds it; and, as before,
// the value after a "set_env_var" word in a form it refuses.
void exec_secrets(std::string_view line, const Words& words, std::vector<std::pair<size_t, size_t>>& hide) {
    auto t = text::trim(line);
    if (t != "/exec" && !t.starts_with("/exec ")) return;
    if (auto call = exec_ops::exec_call_text(text::trim(t.substr(5))))
        json_secrets(call->json, call->tool, static_cast<size_t>(call->json.data() - line.data()), hide);
    for (const auto& w : words) {
        if (w.word != "set_env_var") continue;
        json_secrets(line.substr(w.end), "set_env_var", w.end, hide);
        break;
    }
}

// "/migrate <sub> …": its words as the command splits them; the value of
// "env", and the secrets of hand-written "--params".
void migrate_secrets(std::string_view line, std::vector<std::pair<size_t, size_t>>& hide) {
    auto t = text::trim(line);
    if (!t.starts_with("/migrate ")) return;
    auto [word, rest] = tokenize::split_first_word(text::trim(t.substr(9)));
    const auto* sub = migration_ops::find_subcommand(word);
    if (!sub) return;
    rest = text::trim(rest);
    const size_t base = static_cast<size_t>(rest.data() - line.data());
    auto spans = tokenize::tokenize_spans(rest);
    std::vector<std::string> texts;
    for (const auto& s : spans) texts.push_back(s.word);
    auto roles = tokenize::flag_word_roles(texts, {"--params"});
    std::optional<size_t> params;
    size_t positional = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (roles[i] == tokenize::WordRole::Taken) params = i;
        if (roles[i] != tokenize::WordRole::Positional) continue;
        if (sub->word == "env" && positional == 1) hide.emplace_back(base + spans[i].begin, base + spans[i].end);
        ++positional;
    }
    if (!params) return;
    const auto& w = spans[*params];
    std::vector<std::pair<size_t, size_t>> inner;
    json_secrets(w.word, sub->tool, 0, inner);
    if (inner.empty()) return;
    // Typed as it is or inside one pair of quotes, the word is the text
    // itself; changed by the quotes it holds, it goes whole.
    auto typed = rest.substr(w.begin, w.end - w.begin);
    size_t at = typed == w.word ? 0 : 1;
    if (at == 1 && !(typed.size() == w.word.size() + 2 && typed.substr(1, w.word.size()) == w.word)) {
        hide.emplace_back(base + w.begin, base + w.end);
        return;
    }
    for (auto [b, e] : inner) hide.emplace_back(base + w.begin + at + b, base + w.begin + at + e);
}

// A secret flag inside quotes ("note 'use --secret abc'", or "it's --secret
// abc" with the quote left open, a line refused but still kept) is text to
// the flag splitter; yet how the user meant the quotes is a guess, so its
// value is hidden up to where the quote closes, or the next word when the
// quote closes right after the flag.
void flags_in_quotes(std::string_view line, const Words& words, std::vector<std::pair<size_t, size_t>>& hide) {
    // A word ends at white space (any, as the splitter reads it) or a quote.
    auto bounds = [](std::optional<char32_t> c) { return white_space(c) || c == U'"' || c == U'\''; };
    // Where the quote opened before `from` closes (escapes skipped); the end when it never does.
    auto closing = [&](size_t from, char quote) {
        for (size_t k = from; k < line.size(); ++k) {
            if (line[k] == '\\') ++k;
            else if (line[k] == quote) return k;
        }
        return line.size();
    };
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (!quote) {
            if (c == '"' || c == '\'') quote = c;
            continue;
        }
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == quote) {
            quote = 0;
            continue;
        }
        if (!bounds(code_point_before(line, i))) continue;  // an opening quote stands before any quoted text
        for (auto flag : SECRET_FLAGS) {
            if (line.substr(i, flag.size()) != flag) continue;
            size_t value = i + flag.size();
            if (value < line.size() && line[value] == '=') {
                ++value;
            } else {
                if (value < line.size() && !bounds(code_point_at(line, value))) continue;  // "--secretive"
                for (size_t next = value; white_space(code_point_at(line, value)); value = next)
                    text::next_code_point(line, next);
            }
            size_t end = closing(value, quote);
            if (end > value) {
                hide.emplace_back(value, end);
            } else {
                for (size_t k = 0; k + 1 < words.size(); ++k)
                    if (words[k].begin <= end && end < words[k].end) hide.emplace_back(words[k + 1].begin, words[k + 1].end);
            }
            i = end - 1;  // the loop goes on at the closing quote
            break;
        }
    }
}

// The secret flags among the words, read as the commands read them: "--secret"
// however its quotes were typed ("--sec\"ret\"", "--\"secret\"") hides the
// word after it; "--secret=value" hides what follows the "=", or the whole
// word when quotes hold the "=" too.
void flag_secrets(std::string_view line, const Words& words, std::vector<std::pair<size_t, size_t>>& hide) {
    for (size_t k = 0; k < words.size(); ++k) {
        const auto& [w, b, e] = words[k];
        for (auto flag : SECRET_FLAGS) {
            if (w == flag && k + 1 < words.size()) hide.emplace_back(words[k + 1].begin, words[k + 1].end);
            if (!w.starts_with(flag) || w.size() <= flag.size() || w[flag.size()] != '=') continue;
            auto typed = line.substr(b, e - b);
            bool as_read = typed.starts_with(flag) && typed.size() > flag.size() && typed[flag.size()] == '=';
            hide.emplace_back(as_read ? b + flag.size() + 1 : b, e);
        }
    }
}

// "/set <key> <value>" (and the view's "/config set"): both cut the key at
// the first white space and take the rest as its value, hidden whole when
// the key names a secret; so is the rest after a quoted key that does.
void setting_secrets(std::string_view line, const Words& words, std::vector<std::pair<size_t, size_t>>& hide) {
    auto [command, rest] = tokenize::split_first_word(text::trim(line));
    if (command == "/config") {
        auto [sub, after] = tokenize::split_first_word(rest);
        rest = sub == "set" ? after : std::string_view{};
    } else if (command != "/set") {
        return;
    }
    auto [key, value] = tokenize::split_first_word(rest);
    if (!value.empty() && names_a_secret(key)) {
        const auto at = static_cast<size_t>(value.data() - line.data());
        hide.emplace_back(at, at + text::trim(value).size());
    }
    const size_t k = command == "/set" ? 1 : 2;
    if (k == 2 && (words.size() < 2 || words[1].word != "set")) return;
    if (k + 1 < words.size() && names_a_secret(words[k].word)) hide.emplace_back(words[k + 1].begin, words.back().end);
}

// Where the line holds a secret: the byte ranges `mask_secrets` replaces.
std::vector<std::pair<size_t, size_t>> secret_ranges(std::string_view line) {
    const auto words = tokenize::tokenize_spans(line);
    auto word = [&](size_t k) -> const std::string& { return words[k].word; };
    std::vector<std::pair<size_t, size_t>> hide;
    flag_secrets(line, words, hide);
    setting_secrets(line, words, hide);
    // "/migrate env <name> <value…>": the value; a hand-written "--params" object may carry one too.
    if (words.size() >= 3 && word(0) == "/migrate" && word(1) == "env") {
        for (size_t k = 2; k + 1 < words.size(); ++k)
            if (word(k) == "--params") hide.emplace_back(words[k + 1].begin, words.back().end);
        if (words.size() >= 4 && !word(2).starts_with("--")) hide.emplace_back(words[3].begin, words.back().end);
    }
    exec_secrets(line, words, hide);
    migrate_secrets(line, hide);
    url_passwords(line, hide);
    flags_in_quotes(line, words, hide);
    std::sort(hide.begin(), hide.end());
    return hide;
}

// One pass of masking.
std::string mask_once(std::string_view line) {
    auto hide = secret_ranges(line);
    std::string out;
    size_t at = 0;
    bool masked = false;
    for (auto [b, e] : hide) {
        // A range that overlaps or touches the one masked last goes under
        // the same mask, so that a masked line masks to itself.
        if (masked && b <= at) {
            at = std::max(at, e);
            continue;
        }
        masked = true;
        out.append(line.substr(at, b - at));
        out += MASK;
        at = e;
    }
    out.append(line.substr(at));
    return out;
}

}  // namespace

std::string mask_secrets(std::string_view line) {
    // A mask can change how the rest of the line reads (a password that ran
    // across words leaves the end of one behind): masked again until nothing
    // changes, so that a masked line masks to itself. Each pass only hides.
    auto masked = mask_once(line);
    for (int pass = 0; pass < 4; ++pass) {
        auto again = mask_once(masked);
        if (again == masked) break;
        masked = std::move(again);
    }
    return masked;
}

bool holds_masked_value(std::string_view line) {
    for (auto [b, e] : secret_ranges(line)) {
        auto value = line.substr(b, e - b);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value == MASK) return true;
    }
    return false;
}

}  // namespace vesk::cli::completion
