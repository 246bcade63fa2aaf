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

// Supplies completions and inline hints for slash commands, and keeps the input history on disk.
// complete() draws on this fixed list and on names in a mutex-guarded cache, whose lists the fill
// and refresh functions replace one at a time from the agent; hint() needs just the fixed list.
// Order matters here: hint() takes the first form that extends the line, so a new entry placed
// early can change what is suggested. History passes through one escaped text format, read by
// load_history and updated by record_history under a file lock.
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
    // The keys of /set are fixed, so they complete at once; the other lists wait for the filler.
    c.set_keys = {"model",        "provider",      "confirm", "max-rounds",   "max-context",
                  "system-tools", "daemon",        "daemon-tick", "system-prompt", "name",
                  "max-snippets", "min-score",     "search-fields"};
    return c;
}

namespace {

// Names containing `rest` (case-sensitive), each replacing the line with `prefix` + name.
std::vector<term::Completion> containing(const std::vector<std::string>& names, std::string_view rest,
                                         std::string_view prefix) {
    // An empty `rest` is found in every name, so a line that stops right after the prefix lists
    // them all.
    std::vector<term::Completion> out;
    for (const auto& n : names)
        if (n.find(rest) != std::string::npos) out.push_back({n, fmt::format("{}{}", prefix, n)});
    return out;
}

// At most `n` bytes of `s`, never cutting a character in two.
std::string_view cut_bytes(std::string_view s, size_t n) {
    // Past this check s[n] is a valid index. With n = 12 and a two-byte character at bytes 11 and
    // 12, s[12] is a continuation byte, so the cut moves back to 11.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::vector<term::Completion> complete(const CompletionCache& cache, std::string_view line, size_t cursor) {
    if (line.empty() || line.front() != '/') return {};
    // Only the text before the cursor is matched, and a cursor beyond the end counts as the end.
    std::string_view typed = line.substr(0, std::min(cursor, line.size()));
    // No value means another command; an empty view means the prefix is complete with nothing
    // after it. The callers rely on that difference to offer the full list in the second case.
    auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!typed.starts_with(prefix)) return std::nullopt;
        return typed.substr(prefix.size());
    };

    // This returns even when no model matches, so the fixed forms are not tried for an argument.
    if (auto rest = after("/model ")) return containing(cache.models, *rest, "/model ");
    if (auto rest = after("/chat ")) {
        // Titles are compared in lower case on both sides, while ids must start with the text
        // exactly as typed.
        auto needle = text::to_lower_unicode(*rest);
        std::vector<term::Completion> out;
        for (const auto& [id, title] : cache.chats) {
            bool hit = id.starts_with(*rest) ||
                       (title && text::to_lower_unicode(*title).find(needle) != std::string::npos);
            if (!hit) continue;
            // The short id is for the label alone; the replacement carries the full id, since a
            // 12-byte piece may not identify the chat.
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
    // Tool names complete only in the first argument: a space means the name is finished, and "--"
    // starts an option.
    if (auto rest = after("/exec "); rest && rest->find(' ') == std::string_view::npos && !rest->starts_with("--")) {
        std::vector<term::Completion> out;
        for (const auto& n : cache.tools)
            if (n.find(*rest) != std::string::npos) out.push_back({n, fmt::format("/exec {} ", n)});
        // With no matching tool the search goes on to the fixed forms, which is how "/exec --"
        // still reaches "/exec --json ".
        if (!out.empty()) return out;
    }
    // Keys match from their start, and the added space leaves the line ready for the value. Once a
    // space follows the key, this branch is skipped.
    if (auto rest = after("/set "); rest && rest->find(' ') == std::string_view::npos) {
        std::vector<term::Completion> out;
        for (const auto& k : cache.set_keys)
            if (std::string_view(k).starts_with(*rest)) out.push_back({k, fmt::format("/set {} ", k)});
        return out;
    }
    std::vector<term::Completion> out;
    // A form equal to the typed text is left out, as it would change nothing; "/model" therefore
    // offers "/model " but not itself.
    for (auto form : COMMANDS)
        if (form.starts_with(typed) && form != typed) out.push_back({std::string(form), std::string(form)});
    return out;
}

std::optional<std::string> hint(std::string_view line, size_t cursor) {
    // A hint continues the end of the line, so there is none while the cursor stands inside it.
    if (line.empty() || line.front() != '/' || cursor != line.size()) return std::nullopt;
    for (auto form : COMMANDS)
        if (form.size() > line.size() && form.starts_with(line)) return std::string(form.substr(line.size()));
    return std::nullopt;
}

std::vector<term::Completion> VeskHelper::complete(std::string_view line, size_t cursor) const {
    // The same test as in complete(), made before locking so that ordinary chat text never waits
    // for the cache.
    if (line.empty() || line.front() != '/') return {};
    std::lock_guard lock(cache_->mutex);
    // The qualified name is needed, because inside this method a bare complete would find the
    // member itself. The result is built while the lock is still held.
    return completion::complete(cache_->cache, line, cursor);
}

std::optional<std::string> VeskHelper::hint(std::string_view line, size_t cursor) const {
    // No lock is taken, since hints read the constant list and not the cache.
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
    // The value was fetched before this call, so the lock covers just the assignment and a slow
    // request does not block completion. Readers see either the old list or the new one, never a
    // mix.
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

// Each list is stored as soon as it arrives, so early ones are usable while later requests run. A
// failed model listing falls back to the configured model; a failed collection, chat or memory
// listing leaves that list as it was.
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
    // The task owns a reference to both the agent and the cache, so neither can disappear while it
    // is filling.
    platform::spawn("completion-cache", [agent = std::move(agent), cache = std::move(cache)] {
        fill_completion_cache(*agent, *cache);
    });
}

void refresh_memory_cache(const CliAgent& agent, SharedCache& cache) {
    // On failure the keys from the last successful refresh stay available for completion.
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
        // The loop binds to a member of the returned temporary, which keeps the whole answer alive
        // while its strings are moved out.
        for (auto& c : agent.client().list_chats().chats) chats.emplace_back(std::move(c.chat_id), std::move(c.title));
        store(cache, &CompletionCache::chats, std::move(chats));
    } catch (const std::exception&) {
    }
}

// --- The history file ----------------------------------------------------------

namespace {
// Marks a file whose entries are escaped. Without this first line, the parser takes every line
// literally, backslashes included.
constexpr std::string_view HEADER = "#V2";
}  // namespace

std::optional<std::filesystem::path> history_path() {
    auto home = config::vesk_home_dir();
    if (!home) return std::nullopt;
    // The directory is made here because opening the history file later creates the file but not
    // its parent.
    config::make_home_dir(*home);
    return *home / "vesk_history";
}

std::string history_file_text(const std::vector<std::string>& entries) {
    std::string out(HEADER);
    out += '\n';
    for (const auto& e : entries) {
        // Escaping keeps each entry on one line. The backslash must be escaped too, or a typed
        // backslash followed by "n" would come back as a line break.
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
            // Pairs are consumed from left to right, so two backslashes and an "n" give one
            // backslash and an "n", not a line break. The bounds test lets a lone backslash at the
            // end through unchanged.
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

void load_history(const std::filesystem::path& path, term::History& history) {
    auto text = files::read_file(path);
    // With no readable file the history is left untouched.
    if (!text) return;
    for (const auto& e : parse_history_file(*text)) history.add(e);
    // Must follow the adds, so that the loaded entries are the ones marked.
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
            // Creating the file here gives a first run something to lock; record_history then
            // reads it as empty and writes it whole.
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0) return;  // the write that follows says what is wrong
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
            struct stat held {}, named {};
            // Suppose this process waits while another renames a new file into place: the lock is
            // then granted on the old inode, its number differs from the one the path now has, and
            // the loop opens the new file. The device is compared as well because inode numbers
            // are unique only within one file system.
            if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev)
                return;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HistoryLock() {
        // Closing the descriptor releases the lock, so no separate unlock is needed.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and the first close would end the lock early.
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;

private:
    int fd_ = -1;
};

[[noreturn]] void throw_history_error(const std::filesystem::path& path, const char* what) {
    // Reads errno on entry, so callers must keep other system calls from changing it first.
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// One escaped entry added at the end of a "#V2" file that ends with a line
// break; the file keeps mode 0600 whoever created it.
void append_entry(const std::filesystem::path& path, const std::string& entry) {
    // Reuses the whole-file writer and drops its header line: "#V2\n/help\n" loses four bytes and
    // leaves "/help\n".
    auto line = history_file_text({entry}).substr(HEADER.size() + 1);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) throw_history_error(path, "cannot open the history file");
    std::string_view rest = line;
    while (!rest.empty()) {
        // A write may take only part of the data, so the loop advances by what was written and
        // retries after a signal. Zero bytes counts as a failure, which keeps the loop from
        // spinning.
        auto n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close() may overwrite errno, and the exception must report the failed write.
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
    // Masking comes before the comparison and both ways of writing, so the unmasked line never
    // reaches the file.
    auto entry = mask_secrets(line);
    // Held until return, so reading, comparing and writing form one step among processes that take
    // this lock.
    HistoryLock lock(path);
    auto text = files::read_file(path).value_or(std::string());
    auto entries = parse_history_file(text);
    // Only the newest entry is compared; the same line further back is recorded again.
    if (!entries.empty() && entries.back() == entry) return;
    // Appending needs all three conditions: the header, or the escaped entry would be read back
    // literally; a final line break, or it would join the last entry; and room below `max`.
    bool appendable = text.starts_with(std::string(HEADER) + "\n") && text.ends_with('\n') && entries.size() < max;
    if (appendable) return append_entry(path, entry);
    // A new file, one from before the header, or one that is full: written
    // whole, the oldest entries dropped.
    entries.push_back(std::move(entry));
    // With max = 3 and five entries on file, adding one makes six and the oldest three are
    // dropped, so a lowered limit takes effect here too.
    if (entries.size() > max) entries.erase(entries.begin(), entries.end() - static_cast<ptrdiff_t>(max));
    files::write_file_whole(path, history_file_text(entries), 0600);
}

}  // namespace vesk::cli::completion
