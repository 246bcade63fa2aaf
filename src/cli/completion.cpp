// cli/completion.cpp — completion rules, hints, the cache filler and the
// input-history file.
#include "cli/completion.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <system_error>
#include <map>

#include <fmt/format.h>

#include "cli/exec_ops.hpp"
#include "cli_agent.hpp"
#include "config/core.hpp"
#include "files.hpp"
#include "platform/sync.hpp"
#include "text.hpp"

namespace vesk::cli::completion {

namespace term = platform::term;

const std::array<std::string_view, 181> COMMANDS = {
    "/help", "/config", "/status", "/provider", "/provider ", "/model", "/model ", "/debug", "/think", "/log",
    "/plan", "/plan ", "/run ", "/goals", "/goals approve ", "/goals reject ", "/goal ", "/tools",
    "/permissions", "/permissions set ", "/permissions reset", "/chat", "/chat ", "/new", "/new from ",
    "/memory", "/memory get ", "/memory set ", "/memory delete ", "/memory customer", "/memory customer set ",
    "/memory customer get ", "/memory customer list ", "/memory customer search ", "/memory customer delete ",
    "/history", "/history ", "/messages", "/messages ", "/message ", "/title ", "/collection",
    "/collection add ", "/collection remove ", "/attach ", "/attach list", "/attach clear", "/retry", "/edit",
    "/undo", "/clear", "/compact", "/export", "/templates", "/template use ", "/template save ",
    "/template delete ", "/template info ", "/tasks", "/task create ", "/task pause ", "/task resume ",
    "/task delete ", "/branch", "/branch ", "/merge ", "/delete", "/deployments", "/deploy", "/agents",
    "/agent", "/agent --tag ", "/agents --tag ", "/agent new", "/agents new", "/agent tag add ",
    "/agents tag add ", "/agent tag remove ", "/agents tag remove ", "/agent tag list", "/agents tag list",
    "/agent tag list ", "/agents tag list ", "/agent list", "/agents list", "/agent list --tag ",
    "/agents list --tag ", "/agent show ", "/agent usage ", "/agent trace ", "/agent trace tree ",
    "/agent set-limits ", "/agent set-capabilities ", "/agent pause ", "/agent resume ", "/agent rename ",
    "/agent update ", "/agent delete ", "/agent publish ", "/agent unpublish ", "/agent public-url ",
    "/agent customer-token ", "/audit", "/audit ", "/export-session ", "/last", "/expand", "/expand ",
    "/stats", "/deployment-stats", "/call-agent ", "/lessons", "/lessons ", "/lessons dismiss ", "/strengths",
    "/strengths ", "/eval", "/eval list", "/eval create ", "/eval run ", "/eval delete ", "/evals",
    "/evals list", "/evals runs", "/evals runs ", "/sessions", "/sessions list ", "/sessions messages ",
    "/schedule", "/schedule list", "/schedule create ", "/schedule update ", "/schedule pause ",
    "/schedule resume ", "/schedule delete ", "/schedules", "/trigger", "/trigger list", "/trigger create ",
    "/trigger update ", "/trigger delete ", "/webhook", "/webhook list", "/webhook register ",
    "/webhook update ", "/webhook test ", "/webhook delete ", "/webhook receiver", "/webhook receiver list",
    "/webhook receiver register ", "/webhook receiver delete ", "/keys", "/usage", "/inactivity", "/backups",
    "/cluster", "/disks", "/metrics", "/migrate", "/migrate scan ", "/migrate analyze ", "/migrate schema ",
    "/migrate resource ", "/migrate codegen ", "/migrate api ", "/migrate plan ", "/migrate undo ",
    "/migrate env ", "/exec", "/exec ", "/exec --json ", "/backend", "/backend list",
    "/backend list --category ", "/backend get ", "/backend apply ", "/backend dry-run ", "/plan-edit ",
    "/set ", "/login", "/quit"
};

CompletionCache CompletionCache::make_new() {
    CompletionCache c;
    c.set_keys = {"model",        "provider",      "confirm", "max-rounds",   "max-context",
                  "system-tools", "daemon",        "daemon-tick", "system-prompt", "name",
                  "max-snippets", "min-score",     "search-fields"};
    return c;
}

namespace {

// Names containing `rest` (case-sensitive), each replacing the line with `prefix` + name.
std::vector<term::Completion> containing(const std::vector<std::string>& names, std::string_view rest,
                                         std::string_view prefix) {
    std::vector<term::Completion> out;
    for (const auto& n : names)
        if (n.find(rest) != std::string::npos) out.push_back({n, fmt::format("{}{}", prefix, n)});
    return out;
}

// At most `n` bytes of `s`, never cutting a character in two.
std::string_view cut_bytes(std::string_view s, size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::vector<term::Completion> complete(const CompletionCache& cache, std::string_view line, size_t cursor) {
    if (line.empty() || line.front() != '/') return {};
    std::string_view typed = line.substr(0, std::min(cursor, line.size()));
    auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!typed.starts_with(prefix)) return std::nullopt;
        return typed.substr(prefix.size());
    };

    if (auto rest = after("/model ")) return containing(cache.models, *rest, "/model ");
    if (auto rest = after("/chat ")) {
        auto needle = text::to_lower_unicode(*rest);
        std::vector<term::Completion> out;
        for (const auto& [id, title] : cache.chats) {
            bool hit = id.starts_with(*rest) ||
                       (title && text::to_lower_unicode(*title).find(needle) != std::string::npos);
            if (!hit) continue;
            auto short_id = cut_bytes(id, 12);
            out.push_back({title ? fmt::format("{} ({})", short_id, *title) : std::string(short_id),
                           fmt::format("/chat {}", id)});
        }
        return out;
    }
    for (std::string_view prefix : {"/collection add ", "/collection remove "})
        if (auto rest = after(prefix)) return containing(cache.collections, *rest, prefix);
    for (std::string_view prefix : {"/memory get ", "/memory delete "})
        if (auto rest = after(prefix)) return containing(cache.memory_keys, *rest, prefix);
    if (auto rest = after("/exec "); rest && rest->find(' ') == std::string_view::npos && !rest->starts_with("--")) {
        std::vector<term::Completion> out;
        for (const auto& n : cache.tools)
            if (n.find(*rest) != std::string::npos) out.push_back({n, fmt::format("/exec {} ", n)});
        if (!out.empty()) return out;
    }
    if (auto rest = after("/set "); rest && rest->find(' ') == std::string_view::npos) {
        std::vector<term::Completion> out;
        for (const auto& k : cache.set_keys)
            if (std::string_view(k).starts_with(*rest)) out.push_back({k, fmt::format("/set {} ", k)});
        return out;
    }
    std::vector<term::Completion> out;
    for (auto form : COMMANDS)
        if (form.starts_with(typed) && form != typed) out.push_back({std::string(form), std::string(form)});
    return out;
}

std::optional<std::string> hint(std::string_view line, size_t cursor) {
    if (line.empty() || line.front() != '/' || cursor != line.size()) return std::nullopt;
    for (auto form : COMMANDS)
        if (form.size() > line.size() && form.starts_with(line)) return std::string(form.substr(line.size()));
    return std::nullopt;
}

std::vector<term::Completion> VeskHelper::complete(std::string_view line, size_t cursor) const {
    if (line.empty() || line.front() != '/') return {};
    std::lock_guard lock(cache_->mutex);
    return completion::complete(cache_->cache, line, cursor);
}

std::optional<std::string> VeskHelper::hint(std::string_view line, size_t cursor) const {
    return completion::hint(line, cursor);
}

std::string VeskHelper::highlight_hint(std::string_view h) const { return fmt::format("\x1b[2m{}\x1b[0m", h); }

void VeskHelper::install(term::LineEditor& editor) const {
    auto self = *this;  // the editor keeps its own reference to the cache
    editor.set_completer([self](std::string_view l, size_t c) { return self.complete(l, c); });
    editor.set_hinter([self](std::string_view l, size_t c) { return self.hint(l, c); });
    editor.set_hint_styler([self](std::string_view h) { return self.highlight_hint(h); });
}

// --- The filler and the refreshers -------------------------------------------

namespace {

template <class List>
void store(SharedCache& shared, List CompletionCache::*member, List value) {
    std::lock_guard lock(shared.mutex);
    shared.cache.*member = std::move(value);
}

std::vector<std::string> sorted_memory_keys(const CliAgent& agent) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : agent.client().list_memory()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());  // byte order
    return keys;
}

// The names of /exec's catalogue: both sources, by name.
std::vector<std::string> tool_catalog_names(const CliAgent& agent) {
    std::vector<std::string> names;
    for (auto& e : exec_ops::build_tool_catalog(agent.client())) names.push_back(std::move(e.name));
    return names;
}

}  // namespace

void fill_completion_cache(const CliAgent& agent, SharedCache& cache) {
    auto config = agent.config();
    try {
        store(cache, &CompletionCache::models, agent.list_models(config.llm_provider));
    } catch (const std::exception&) {
        store(cache, &CompletionCache::models, std::vector<std::string>{config.llm_model});
    }
    try {
        store(cache, &CompletionCache::collections, agent.client().list_collections().available);
    } catch (const std::exception&) {
    }
    refresh_chats_cache(agent, cache);
    refresh_memory_cache(agent, cache);
    store(cache, &CompletionCache::tools, tool_catalog_names(agent));
}

void populate_completion_cache(std::shared_ptr<CliAgent> agent, CacheHandle cache) {
    platform::spawn("completion-cache", [agent = std::move(agent), cache = std::move(cache)] {
        fill_completion_cache(*agent, *cache);
    });
}

void refresh_memory_cache(const CliAgent& agent, SharedCache& cache) {
    try {
        store(cache, &CompletionCache::memory_keys, sorted_memory_keys(agent));
    } catch (const std::exception&) {
    }
}

void refresh_collections_cache(const CliAgent& agent, SharedCache& cache) {
    try {
        store(cache, &CompletionCache::collections, agent.client().list_collections().available);
    } catch (const std::exception&) {
    }
}

void refresh_chats_cache(const CliAgent& agent, SharedCache& cache) {
    try {
        std::vector<std::pair<std::string, std::optional<std::string>>> chats;
        for (auto& c : agent.client().list_chats().chats) chats.emplace_back(std::move(c.chat_id), std::move(c.title));
        store(cache, &CompletionCache::chats, std::move(chats));
    } catch (const std::exception&) {
    }
}

// --- The history file ----------------------------------------------------------

namespace {
constexpr std::string_view HEADER = "#V2";
constexpr std::string_view MASK = "***";
}  // namespace

std::optional<std::filesystem::path> history_path() {
    auto home = config::vesk_home_dir();
    if (!home) return std::nullopt;
    config::make_home_dir(*home);
    return *home / "vesk_history";
}

std::string history_file_text(const std::vector<std::string>& entries) {
    std::string out(HEADER);
    out += '\n';
    for (const auto& e : entries) {
        for (char c : e) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else
                out += c;
        }
        out += '\n';
    }
    return out;
}

std::vector<std::string> parse_history_file(std::string_view text) {
    std::vector<std::string> lines;
    for (auto l : text::lines_of(text)) lines.emplace_back(l);
    if (lines.empty() || lines.front() != HEADER) return lines;
    lines.erase(lines.begin());
    // A backslash before anything but a backslash or "n" stays as it is: such
    // a line was appended unescaped by the full-screen view.
    for (auto& l : lines) {
        std::string out;
        for (size_t i = 0; i < l.size(); ++i) {
            if (l[i] == '\\' && i + 1 < l.size() && (l[i + 1] == '\\' || l[i + 1] == 'n')) {
                out += l[i + 1] == 'n' ? '\n' : '\\';
                ++i;
            } else {
                out += l[i];
            }
        }
        l = std::move(out);
    }
    return lines;
}

namespace {

// Byte ranges of the line's words: a word runs to the next blank outside
// quotes (as the flag splitter groups them), so a quoted value with blanks in
// it, or one quoted only in its middle, is one word; an open quote runs to
// the end.
std::vector<std::pair<size_t, size_t>> quoted_words(std::string_view line) {
    std::vector<std::pair<size_t, size_t>> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i == line.size()) break;
        size_t b = i;
        char quote = 0;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (quote) {
                if (c == '\\' && i + 1 < line.size()) ++i;
                else if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                break;
            }
        }
        words.emplace_back(b, i);
    }
    return words;
}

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

// The passwords of "scheme://user:password@host" anywhere in the line.
void url_passwords(std::string_view line, std::vector<std::pair<size_t, size_t>>& hide) {
    for (size_t at = line.find("://"); at != std::string_view::npos; at = line.find("://", at + 3)) {
        size_t start = at + 3;
        size_t end = start;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != '/' &&
               line[end] != '?' && line[end] != '#' && line[end] != '"' && line[end] != '\'')
            ++end;
        auto authority = line.substr(start, end - start);
        auto user_end = authority.rfind('@');
        if (user_end == std::string_view::npos) continue;
        auto colon = authority.find(':');
        if (colon == std::string_view::npos || colon > user_end) continue;
        hide.emplace_back(start + colon + 1, start + user_end);
    }
}

// The string after the first "value" member in a JSON text, inside its quotes.
std::optional<std::pair<size_t, size_t>> json_value_member(std::string_view line, size_t from) {
    for (size_t at = line.find("\"value\"", from); at != std::string_view::npos; at = line.find("\"value\"", at + 1)) {
        size_t i = at + 7;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size() || line[i] != ':') continue;
        ++i;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size() || line[i] != '"') continue;
        size_t begin = ++i;
        while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
        return std::pair{begin, std::min(i, line.size())};
    }
    return std::nullopt;
}

// A secret flag inside quotes ("note 'use --secret abc'", or "it's --secret
// abc" with the quote left open, a line refused but still kept) is text to
// the flag splitter; yet how the user meant the quotes is a guess, so its
// value is hidden up to where the quote closes, or the next word when the
// quote closes right after the flag.
void flags_in_quotes(std::string_view line, const std::vector<std::pair<size_t, size_t>>& words,
                     std::vector<std::pair<size_t, size_t>>& hide) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto bounds = [&](char c) { return blank(c) || c == '"' || c == '\''; };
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
        if (!bounds(line[i - 1])) continue;  // an opening quote stands before any quoted text
        for (auto flag : SECRET_FLAGS) {
            if (line.substr(i, flag.size()) != flag) continue;
            size_t value = i + flag.size();
            if (value < line.size() && line[value] == '=') {
                ++value;
            } else {
                if (value < line.size() && !bounds(line[value])) continue;  // "--secretive"
                while (value < line.size() && blank(line[value])) ++value;
            }
            size_t end = closing(value, quote);
            if (end > value) {
                hide.emplace_back(value, end);
            } else {
                for (size_t k = 0; k + 1 < words.size(); ++k)
                    if (words[k].first <= end && end < words[k].second) hide.push_back(words[k + 1]);
            }
            i = end - 1;  // the loop goes on at the closing quote
            break;
        }
    }
}

// Where the line holds a secret: the byte ranges `mask_secrets` replaces.
std::vector<std::pair<size_t, size_t>> secret_ranges(std::string_view line) {
    auto words = quoted_words(line);
    auto word = [&](size_t k) { return line.substr(words[k].first, words[k].second - words[k].first); };
    std::vector<std::pair<size_t, size_t>> hide;
    for (size_t k = 0; k < words.size(); ++k) {
        auto w = word(k);
        for (auto flag : SECRET_FLAGS) {
            if (w == flag && k + 1 < words.size()) hide.push_back(words[k + 1]);
            if (w.starts_with(flag) && w.size() > flag.size() && w[flag.size()] == '=')
                hide.emplace_back(words[k].first + flag.size() + 1, words[k].second);
        }
    }
    // "/set <key> <value>": everything after a secret key is its value.
    size_t set_at = words.size() >= 3 && word(0) == "/set" ? 1 : words.size() >= 4 && word(0) == "/config" && word(1) == "set" ? 2 : 0;
    if (set_at && set_at + 1 < words.size() && names_a_secret(word(set_at)))
        hide.emplace_back(words[set_at + 1].first, words.back().second);
    // "/migrate env <name> <value…>": the value; a hand-written "--params" object may carry one too.
    if (words.size() >= 3 && word(0) == "/migrate" && word(1) == "env") {
        for (size_t k = 2; k + 1 < words.size(); ++k)
            if (word(k) == "--params") hide.emplace_back(words[k + 1].first, words.back().second);
        if (words.size() >= 4 && !word(2).starts_with("--")) hide.emplace_back(words[3].first, words.back().second);
    }
    // "/exec set_env_var {...}": the "value" member, as "/migrate env" hides it.
    if (words.size() >= 3 && word(0) == "/exec") {
        for (size_t k = 1; k < words.size(); ++k) {
            if (word(k) != "set_env_var") continue;
            if (auto v = json_value_member(line, words[k].second)) hide.push_back(*v);
            break;
        }
    }
    url_passwords(line, hide);
    flags_in_quotes(line, words, hide);
    std::sort(hide.begin(), hide.end());
    return hide;
}

}  // namespace

std::string mask_secrets(std::string_view line) {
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

bool holds_masked_value(std::string_view line) {
    for (auto [b, e] : secret_ranges(line)) {
        auto value = line.substr(b, e - b);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value == MASK) return true;
    }
    return false;
}

void load_history(const std::filesystem::path& path, term::History& history) {
    auto text = files::read_file(path);
    if (!text) return;
    for (const auto& e : parse_history_file(*text)) history.add(e);
    history.mark_saved();
}

namespace {

// The exclusive lock on the history file. A writer that trims replaces the
// file by a rename, and a lock on the file it replaced guards nothing: the
// lock is taken again until it is held on the file the path names.
class HistoryLock {
public:
    explicit HistoryLock(const std::filesystem::path& path) {
        // Each pass that misses follows another writer's finished rename.
        for (;;) {
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0) return;  // the write that follows says what is wrong
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
            struct stat held {}, named {};
            if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev)
                return;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HistoryLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;

private:
    int fd_ = -1;
};

[[noreturn]] void throw_history_error(const std::filesystem::path& path, const char* what) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// One escaped entry added at the end of a "#V2" file that ends with a line
// break; the file keeps mode 0600 whoever created it.
void append_entry(const std::filesystem::path& path, const std::string& entry) {
    auto line = history_file_text({entry}).substr(HEADER.size() + 1);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) throw_history_error(path, "cannot open the history file");
    std::string_view rest = line;
    while (!rest.empty()) {
        auto n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            throw_history_error(path, "cannot write the history file");
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    ::fchmod(fd, 0600);
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void record_history(const std::filesystem::path& path, std::string_view line, size_t max) {
    if (line.empty() || max == 0) return;
    auto entry = mask_secrets(line);
    HistoryLock lock(path);
    auto text = files::read_file(path).value_or(std::string());
    auto entries = parse_history_file(text);
    if (!entries.empty() && entries.back() == entry) return;
    bool appendable = text.starts_with(std::string(HEADER) + "\n") && text.ends_with('\n') && entries.size() < max;
    if (appendable) return append_entry(path, entry);
    // A new file, one from before the header, or one that is full: written
    // whole, the oldest entries dropped.
    entries.push_back(std::move(entry));
    if (entries.size() > max) entries.erase(entries.begin(), entries.end() - static_cast<ptrdiff_t>(max));
    files::write_file_whole(path, history_file_text(entries), 0600);
}

}  // namespace vesk::cli::completion
