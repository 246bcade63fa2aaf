// cli/completion.hpp — what the shell plugs into the line editor: the command
// vocabulary, completion of names only the server knows (kept in a cache that
// a background task fills, so Tab never waits on the network), the dim hint
// after a half-typed command, and the input-history file.
#pragma once
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/term/line_editor.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::completion {

// Every command form the shell completes and hints, in offering order. A
// form ending in a blank takes an argument.
extern const std::array<std::string_view, 181> COMMANDS;

struct CompletionCache {
    std::vector<std::string> models;
    std::vector<std::pair<std::string, std::optional<std::string>>> chats;  // id, title
    std::vector<std::string> collections;
    std::vector<std::string> memory_keys;
    std::vector<std::string> set_keys;  // fixed: the keys "/set" offers
    std::vector<std::string> tools;

    // set_keys filled, every other list empty.
    static CompletionCache make_new();
};

// The cache shared by the completer, the filler and the refreshers. Writers
// replace one whole list under the lock; nobody holds it across a request.
struct SharedCache {
    std::mutex mutex;
    CompletionCache cache = CompletionCache::make_new();
};
using CacheHandle = std::shared_ptr<SharedCache>;

// Candidates for the text before the cursor; replacements start at column 0.
std::vector<platform::term::Completion> complete(const CompletionCache& cache, std::string_view line, size_t cursor);
// The rest of the first longer command form that begins with the line, when
// the cursor is at the end of a line beginning with "/".
std::optional<std::string> hint(std::string_view line, size_t cursor);

// The line editor's helper over the shared cache: completer, hinter and the
// dim hint style.
class VeskHelper {
public:
    explicit VeskHelper(CacheHandle cache) : cache_(std::move(cache)) {}
    std::vector<platform::term::Completion> complete(std::string_view line, size_t cursor) const;
    std::optional<std::string> hint(std::string_view line, size_t cursor) const;
    std::string highlight_hint(std::string_view hint) const;
    void install(platform::term::LineEditor& editor) const;

private:
    CacheHandle cache_;
};

// Starts the background filler (models, collections, chats, memory keys,
// tools, one request after another) and returns at once. Failures are silent;
// a failed model listing leaves the configured model as the only name.
void populate_completion_cache(std::shared_ptr<CliAgent> agent, CacheHandle cache);
// The same steps, run on the caller's thread.
void fill_completion_cache(const CliAgent& agent, SharedCache& cache);

// Refreshers run after commands that change a list; a failure keeps the old list.
void refresh_memory_cache(const CliAgent& agent, SharedCache& cache);
void refresh_collections_cache(const CliAgent& agent, SharedCache& cache);
void refresh_chats_cache(const CliAgent& agent, SharedCache& cache);

// ~/.tovra-vesk/vesk_history (the home is created when missing); none
// without a home directory.
std::optional<std::filesystem::path> history_path();

// The "#V2" file text: a header line, then one escaped entry per line.
std::string history_file_text(const std::vector<std::string>& entries);
// The entries of a history file; without the "#V2" header every line is
// taken literally.
std::vector<std::string> parse_history_file(std::string_view text);
// A line as it may be stored, each secret in it replaced by "***": the whole
// value of --secret, --auth, --password, --token and --api-key however it is
// quoted, a password in a URL ("https://user:***@host"), the value of a
// "/set" (or "/config set") whose key names a key, a token, a secret or a
// password in any spelling, the value of "/migrate env <name>", and the
// "value" of "/exec set_env_var"; other lines unchanged.
std::string mask_secrets(std::string_view line);
// Whether a secret of the line, as above, is "***" itself: a masked line
// recalled from the history and entered as it stands, which must not send
// the mask in place of the secret.
bool holds_masked_value(std::string_view line);
// Adds the file's entries to the history (by its rules) and counts them as
// saved. A missing or unreadable file adds nothing.
void load_history(const std::filesystem::path& path, platform::term::History& history);
// Keeps one accepted line in the file as it is entered, so that no line is
// lost to a signal or a crash and two sessions on one home keep both: masked,
// skipped when empty or equal to the file's newest entry, appended under an
// exclusive lock; a file that would pass `max` entries (or is not yet in the
// "#V2" form) is rewritten whole without its oldest entries. Mode 0600. Both
// front ends write through it. Throws on a write failure.
void record_history(const std::filesystem::path& path, std::string_view line, size_t max = 1000);

}  // namespace vesk::cli::completion
