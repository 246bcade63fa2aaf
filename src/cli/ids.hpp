// cli/ids.hpp — what an id typed into a command names. Lists and replies
// show ids short ("2c2cde79-5af", "[bk-20250]") and some items by name
// (agents, tasks, deployments), so every command that takes an id takes the
// whole id, any beginning of it that only one item of its kind has, or,
// where no id begins so, the name the lists show (whole, or a beginning
// only one name has): whatever is on screen can be typed back. An id that
// begins several items, or none, is refused before the command asks or
// sends anything, in the same words in both views. A list that cannot be
// read refuses nothing: the text goes out as typed and the server answers.
//
//     auto found = ids::resolve("2c2cde79", ids::CHAT, agent);
//     if (!found) return line(red, found.error().text);
//     ask(fmt::format("Delete chat {}?", found->shown()));   // "hello there (2c2cde79-5af)"
#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
class CliAgent;
struct GoalTemplate;
}

namespace vesk::cli::ids {

// One item a typed id may name: its id and what names it on a list (a
// title or a name; may be empty). A built-in agent has a name and no id.
struct Candidate {
    std::string id;
    std::string label;
    bool operator==(const Candidate&) const = default;
};

// A kind of item: what the texts call it, how it is picked and where its
// list comes from.
struct Noun {
    std::string_view singular;  // "chat"
    bool names = false;         // the label is a name the lists show, taken too
    // The kind's list, one request (VeskError on failure).
    std::vector<Candidate> (*list)(const CliAgent&) = nullptr;
};

std::vector<Candidate> chats(const CliAgent& agent);        // GET /chats, labelled by title
std::vector<Candidate> goals(const CliAgent& agent);        // GET /goals, by title
std::vector<Candidate> tasks(const CliAgent& agent);        // GET /tasks, by name
std::vector<Candidate> agents(const CliAgent& agent);       // GET /agents, by name (built-in ones without id)
std::vector<Candidate> templates(const CliAgent& agent);    // GET /goal-templates, by name (built-in ones without id)
std::vector<Candidate> deployments(const CliAgent& agent);  // GET /auth/deployments, by subdomain
// The connected deployment's keys (by label) and backups; not connected
// fails as an unreadable list.
std::vector<Candidate> keys(const CliAgent& agent);
std::vector<Candidate> backups(const CliAgent& agent);
// No request: the templates as above.
std::vector<Candidate> templates(const std::vector<GoalTemplate>& templates);

inline constexpr Noun CHAT{"chat", true, chats};
inline constexpr Noun GOAL{"goal", true, goals};
inline constexpr Noun TASK{"task", true, tasks};
inline constexpr Noun TEMPLATE{"template", true, templates};
inline constexpr Noun AGENT{"agent", true, agents};
inline constexpr Noun DEPLOYMENT{"deployment", true, deployments};
inline constexpr Noun BACKUP{"backup", false, backups};
inline constexpr Noun KEY{"key", false, keys};

// Why a typed id names no single item; `text` is one line, without control
// characters, shown as it is in both views: "No chat id begins with 'zz'.",
// or for an ambiguous id the matches ("'2c' begins 2 chat ids: 2c2cde79
// (Plans), 2c91f0aa (untitled); type more of it").
struct Refusal {
    bool ambiguous = false;
    std::string text;
    bool operator==(const Refusal&) const = default;
};
using Match = std::expected<Candidate, Refusal>;

// The candidate whose id is `typed`, else the only one whose id begins with
// it; where no id begins so and the noun takes names, the only one named
// `typed`, else the only name beginning with it. An empty text names nothing.
Match match_id(std::string_view typed, std::span<const Candidate> candidates, Noun noun);

// 8-4-4-4-12 hexadecimal digits: an id whole as typed.
bool is_whole_uuid(std::string_view typed);

// The first 12 characters of an id, as lists and replies show it.
std::string short_id(std::string_view id);

// What a typed id resolved to.
struct Found {
    std::string id;     // what the command sends
    std::string label;  // the title or name the list shows; empty when none, or not listed
    bool listed = false;  // false: the text as typed, the list unread
    // The item as a question names it: "nightly (task-17)", "hello there
    // (2c2cde79-5af)", the whole id without a label; one line, cleaned.
    std::string shown() const;
};
using Resolved = std::expected<Found, Refusal>;

// Whether the command asks before it acts: then a whole UUID is checked
// against the list too, so nothing is asked about an item that is not there.
enum class Asks : bool { No, Yes };
// What the command sends: the id (an item without one is refused), or the
// name (the view's agent commands).
enum class Takes : bool { Id, Name };

// Resolves `typed` against the noun's list. A whole UUID is taken without a
// list unless the command asks; a list that cannot be read takes the text
// as typed (the server answers for it).
Resolved resolve(std::string_view typed, Noun noun, const CliAgent& agent, Asks asks = Asks::No,
                 Takes takes = Takes::Id);
// The same against a list the caller holds.
Resolved resolve_in(std::string_view typed, Noun noun, std::span<const Candidate> candidates,
                    Takes takes = Takes::Id);

// --- Ids inside a command's argument text ------------------------------------------

struct Word {
    std::string word;  // the word, quotes removed
    size_t begin = 0, end = 0;  // where it stands in the text, quotes included
};
// The `nth` word of `arg` (1: the first) when it is one to resolve as an
// id; none when there is nothing to look up (no such word, a "--" flag),
// and the command reads the argument as it is (its usage, its flags). A
// quoted word counts without its quotes; a word beginning with one "-" is
// an id like any other.
std::optional<Word> id_word(std::string_view arg, size_t nth = 1);

// `arg` with its `nth` word made the whole id (the text unchanged when that
// word is none to look up), and what it names.
struct Rewritten {
    std::string arg;
    std::optional<Found> found;
};
std::expected<Rewritten, Refusal> resolve_word(std::string_view arg, size_t nth, Noun noun, const CliAgent& agent,
                                               Asks asks = Asks::No);
// `arg` with the value of every flag named `flags` ("--agent x") resolved.
std::expected<std::string, Refusal> resolve_flags(std::string_view arg, std::span<const std::string_view> flags,
                                                  Noun noun, const CliAgent& agent);

}  // namespace vesk::cli::ids
