// cli/ids.hpp — what an id typed into a command names. Lists and replies
// show ids short ("2c2cde79-5af", "[bk-20250]"), so every command that takes
// an id takes the whole id or any beginning of it that only one item of its
// kind has: whatever is on screen can be typed back. An id that begins
// several items, or none, is refused before the command asks or sends
// anything. Both views resolve through `match_id`.
//
//     auto id = ids::resolve_id("2c2cde79", ids::CHAT, [&] { return ids::chats(agent); });
//     if (!id) return line(red, id.error().ambiguous ? id.error().text : "Chat not found: " + id.error().text);
#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace vesk {
class CliAgent;
struct GoalTemplate;
}

namespace vesk::cli::ids {

// One item a typed id may name: its id and what names it on a list (a
// title; may be empty).
struct Candidate {
    std::string id;
    std::string label;
};

// What the texts call an item and the word it is picked by.
struct Noun {
    std::string_view singular;  // "chat"
    std::string_view key = "id";  // "id" or "name"
};
inline constexpr Noun CHAT{"chat"};
inline constexpr Noun MESSAGE{"message"};
inline constexpr Noun GOAL{"goal"};
inline constexpr Noun TASK{"task"};
inline constexpr Noun TEMPLATE{"template", "name"};
inline constexpr Noun AGENT{"agent"};
inline constexpr Noun AGENT_NAME{"agent", "name"};
inline constexpr Noun BACKUP{"backup"};
inline constexpr Noun KEY{"key"};

// Why a typed id names no single item; `text` is one line, without control
// characters: "no chat id begins with 'zz'", or for an ambiguous id the
// matches ("'2c' begins 2 chat ids: 2c2cde79 (Plans), 2c91f0aa (untitled);
// type more of it").
struct Refusal {
    bool ambiguous = false;
    std::string text;
    bool operator==(const Refusal&) const = default;
};
using Match = std::expected<std::string, Refusal>;

// The candidate whose id is `typed`, else the only one whose id begins with
// it. An empty text names nothing.
Match match_id(std::string_view typed, std::span<const Candidate> candidates, Noun noun);

// 8-4-4-4-12 hexadecimal digits: an id whole as typed, no list needed.
bool is_whole_uuid(std::string_view typed);

// `typed` as it is when it is a whole UUID; else matched against what
// `fetch` lists. A VeskError of the fetch passes through.
Match resolve_id(std::string_view typed, Noun noun, const std::function<std::vector<Candidate>()>& fetch);

// --- The lists the commands resolve against (each one request; VeskError on failure) ---

std::vector<Candidate> chats(const CliAgent& agent);   // GET /chats, labelled by title
std::vector<Candidate> goals(const CliAgent& agent);   // GET /goals, by title
std::vector<Candidate> tasks(const CliAgent& agent);   // GET /tasks, by name
std::vector<Candidate> agents(const CliAgent& agent);  // GET /agents, the stored profiles' ids, by name
// No request: the messages' ids (by role and the start of the content), the
// templates' names (by title).
std::vector<Candidate> messages(const std::vector<Json>& messages);
std::vector<Candidate> templates(const std::vector<GoalTemplate>& templates);

// --- Commands whose first word is the id ------------------------------------------

struct FirstWord {
    std::string word;  // the first blank-separated word
    std::string rest;  // what follows it, from the blank on ("" when nothing)
};
// The first word of `arg` when it is one to resolve as an id; none when there
// is nothing to look up (no word, a flag, a quoted text), and the command
// reads the argument as it is (its usage, its flags).
std::optional<FirstWord> id_word(std::string_view arg);

}  // namespace vesk::cli::ids
