/*
 * Turns the start of an id, or of a name, that a user typed into the one item it means, or into a
 * refusal whose text says why not. The list functions near the end reduce server answers to id and
 * label pairs; resolve fetches such a list through the noun, match_id picks from it, and the
 * result carries the id to send on. resolve_word and resolve_flags apply this inside a whole
 * argument string, splicing the found id over the typed word. When the list can't be read, the
 * typed text passes through unchanged.
 */
#include "cli/ids.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/event_fields.hpp"
#include "cli/deployment_ops.hpp"
#include "cli/tokenize.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "goal_templates.hpp"
#include "text.hpp"

namespace vesk::cli::ids {

namespace {

// Ids and labels come from the server, the typed text from the user: either
// is shown on one line, without control characters.
std::string shown(std::string_view s) { return text::strip_controls_one_line(s); }

// Lists show ids by their first 8 characters; a match is shown at least that
// long, and longer where that is needed to tell it from the other matches.
constexpr size_t SHOWN_CHARS = 8;
constexpr size_t SHORT_CHARS = 12;
constexpr size_t LISTED = 5;
constexpr size_t LABEL_CHARS = 24;

// Compares bytes but answers in characters, the unit in which prefix_chars cuts.
size_t common_chars(std::string_view a, std::string_view b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return text::char_count(a.substr(0, n));
}

// One character more than the longest start shared with another match: "abcdefgh12" beside
// "abcdefgh19" shares 9, so 10 are shown. The candidate is told from the others by address, so `c`
// must be the very object that `all` points to, not a copy.
std::string distinct_prefix(const Candidate& c, std::span<const Candidate* const> all) {
    size_t need = SHOWN_CHARS;
    for (const auto* other : all)
        if (other != &c) need = std::max(need, common_chars(c.id, other->id) + 1);
    return std::string(text::prefix_chars(c.id, need));
}

// The matches of `typed`, among ids or (`names`) among names: each id as
// short as it can be told from the others, beside its name.
std::string ambiguous_text(std::string_view typed, std::span<const Candidate* const> found, Noun noun, bool names) {
    std::vector<std::string> listed;
    for (size_t i = 0; i < found.size() && i < LISTED; ++i) {
        auto id = shown(distinct_prefix(*found[i], found));
        auto label = shown(text::prefix_chars(found[i]->label, LABEL_CHARS));
        auto [first, second] = names ? std::pair{label, id} : std::pair{id, label};
        // When one of the two is empty, joining them gives just the other, without empty brackets.
        listed.push_back(first.empty() || second.empty() ? first + second : fmt::format("{} ({})", first, second));
    }
    // With 7 matches, five are listed and " and 2 more" follows.
    auto more = found.size() > LISTED ? fmt::format(" and {} more", found.size() - LISTED) : std::string();
    return fmt::format("'{}' begins {} {} {}: {}{}; type more of it", shown(typed), found.size(), noun.singular,
                       names ? "names" : "ids", fmt::join(listed, ", "), more);
}

// The candidates `accept` takes, each item once.
template <class Accept>
std::vector<const Candidate*> gather(std::span<const Candidate> candidates, Accept accept) {
    // The pointers lead into the caller's span and last only as long as it does. Dropping equal
    // entries keeps an item listed twice from looking ambiguous.
    std::vector<const Candidate*> found;
    for (const auto& c : candidates)
        if (accept(c) && std::ranges::find_if(found, [&](const Candidate* f) { return *f == c; }) == found.end())
            found.push_back(&c);
    return found;
}

}  // namespace

// Tries the whole id, then the start of an id, then the whole name, then the start of a name; the
// first step with a match decides, even when it decides that the text is ambiguous. The flag in
// the Refusal is true for several matches and false for none.
Match match_id(std::string_view typed, std::span<const Candidate> candidates, Noun noun) {
    auto unknown = [&] {
        return std::unexpected(Refusal{false, fmt::format("No {} {} begins with '{}'.", noun.singular,
                                                          noun.names ? "id or name" : "id", shown(typed))});
    };
    // Every id begins with the empty text, so without this a list of one would match it.
    if (typed.empty()) return unknown();
    for (const auto& c : candidates)
        if (!c.id.empty() && c.id == typed) return c;  // a whole id wins over the longer ones it begins
    auto by_id = gather(candidates, [&](const Candidate& c) { return !c.id.empty() && c.id.starts_with(typed); });
    if (by_id.size() == 1) return *by_id.front();
    if (by_id.size() > 1) return std::unexpected(Refusal{true, ambiguous_text(typed, by_id, noun, false)});
    if (!noun.names) return unknown();
    // Only where no id begins so: a name, whole before begun.
    for (auto accept : {+[](const Candidate& c, std::string_view t) { return c.label == t; },
                        +[](const Candidate& c, std::string_view t) { return c.label.starts_with(t); }}) {
        // With the names "build" and "build-all", typing "build" takes the first in the whole-name
        // pass; the prefix pass alone would find both. Two items both named "build" are refused as
        // ambiguous.
        auto by_name = gather(candidates, [&](const Candidate& c) { return !c.label.empty() && accept(c, typed); });
        if (by_name.size() == 1) return *by_name.front();
        if (by_name.size() > 1) return std::unexpected(Refusal{true, ambiguous_text(typed, by_name, noun, true)});
    }
    return unknown();
}

// Checks the shape only: hex digits of either case in groups of 8-4-4-4-12, with dashes at 8, 13,
// 18 and 23.
bool is_whole_uuid(std::string_view typed) {
    if (typed.size() != 36) return false;
    for (size_t i = 0; i < typed.size(); ++i) {
        char c = typed[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string short_id(std::string_view id) { return std::string(text::prefix_chars(id, SHORT_CHARS)); }

std::string Found::shown() const {
    // The ids:: is needed: inside this member, a plain shown would find the member itself, which
    // takes no argument.
    if (label.empty() || label == id) return ids::shown(id);
    return ids::shown(fmt::format("{} ({})", label, short_id(id)));
}

Resolved resolve_in(std::string_view typed, Noun noun, std::span<const Candidate> candidates, Takes takes) {
    auto found = match_id(typed, candidates, noun);
    if (!found) return std::unexpected(std::move(found.error()));
    // An entry without an id can only have been matched by its name. Callers that pass another
    // `takes` get it back with an empty id and must handle that.
    if (found->id.empty() && takes == Takes::Id)
        return std::unexpected(
            Refusal{false, fmt::format("The {} '{}' is built in: it has no id to act on.", noun.singular, shown(found->label))});
    return Found{std::move(found->id), std::move(found->label), true};
}

// The last field of Found tells the two outcomes apart: true for an item found in the list, false
// for text handed back as typed.
Resolved resolve(std::string_view typed, Noun noun, const CliAgent& agent, Asks asks, Takes takes) {
    auto as_typed = Found{std::string(typed), {}, false};
    // A whole UUID needs no completing, so the request for the list is saved unless the caller
    // asks for it.
    if (is_whole_uuid(typed) && asks == Asks::No) return as_typed;
    std::vector<Candidate> candidates;
    try {
        candidates = noun.list(agent);
    } catch (const VeskError&) {
        // Unread, the list refuses nothing: the server knows its ids.
        return as_typed;
    }
    return resolve_in(typed, noun, candidates, takes);
}

// --- The lists ------------------------------------------------------------------------

namespace {

// The keys are tried in order and the first with non-empty text gives the id; a record with none
// of them is left out.
std::vector<Candidate> from_records(const std::vector<Json>& records, std::initializer_list<std::string_view> id_keys,
                                    std::string_view label_key) {
    std::vector<Candidate> out;
    for (const auto& r : records)
        for (auto key : id_keys)
            if (auto id = api::fields::text_of(r, key); id && !id->empty()) {
                out.push_back({std::move(*id), api::fields::text_of(r, label_key).value_or("")});
                break;
            }
    return out;
}

// The error thrown here is a VeskError, so when a list is read through resolve, having no
// connection leaves the typed id as it is.
std::string connected(const CliAgent& agent) {
    auto id = deployments::connected_id(agent.config());
    if (!id) throw VeskError::config("not connected to a deployment");
    return *id;
}

}  // namespace

std::vector<Candidate> chats(const CliAgent& agent) {
    std::vector<Candidate> out;
    for (auto& c : agent.client().list_chats().chats)
        out.push_back({std::move(c.chat_id), c.title.value_or("untitled")});
    return out;
}

std::vector<Candidate> goals(const CliAgent& agent) { return from_records(agent.client().list_goals(), {"id"}, "title"); }

std::vector<Candidate> tasks(const CliAgent& agent) {
    return from_records(agent.client().list_tasks(), {"id", "task_id"}, "name");
}

std::vector<Candidate> agents(const CliAgent& agent) {
    std::vector<Candidate> out;
    // An agent without an id stays in the list with an empty one, so that its name can still be
    // matched; resolve_in then decides whether that is enough.
    for (auto& p : agent.client().list_agents().agents) out.push_back({p.id.value_or(""), std::move(p.name)});
    return out;
}

std::vector<Candidate> templates(const CliAgent& agent) { return templates(agent.list_goal_templates()); }

std::vector<Candidate> deployments(const CliAgent& agent) {
    // The function's own name does not get in the way: before a "::" only namespaces and types are
    // looked up.
    return from_records(deployments::array_member(agent.client().list_deployments(), "deployments"), {"id"},
                        "subdomain");
}

std::vector<Candidate> keys(const CliAgent& agent) {
    auto answer = agent.client().list_deployment_keys(connected(agent));
    return from_records(deployments::first_array(answer, {"keys"}), {"id"}, "label");
}

std::vector<Candidate> backups(const CliAgent& agent) {
    auto answer = agent.client().list_deployment_backups(connected(agent));
    return from_records(deployments::first_array(answer, {"backups"}), {"backup_id", "id"}, "");
}

std::vector<Candidate> templates(const std::vector<GoalTemplate>& list) {
    std::vector<Candidate> out;
    for (const auto& t : list) out.push_back({t.id.value_or(""), t.name});
    return out;
}

// --- Ids inside an argument ----------------------------------------------------------------

std::optional<Word> id_word(std::string_view arg, size_t nth) {
    // `nth` counts from 1, and flag words count too.
    auto spans = tokenize::tokenize_spans(arg);
    if (nth == 0 || spans.size() < nth) return std::nullopt;
    auto& span = spans[nth - 1];
    // A flag typed bare is no id, but one that opens with a quote is taken as a word: the span
    // begins at the quote, not at the dash.
    if (tokenize::is_flag_word(span.word) && arg[span.begin] == '-') return std::nullopt;
    return Word{std::move(span.word), span.begin, span.end};
}

namespace {

// The span covers the quotes around a word, so they go with it and the id stands bare.
std::string replaced(std::string_view arg, const Word& word, std::string_view by) {
    return fmt::format("{}{}{}", arg.substr(0, word.begin), by, arg.substr(word.end));
}

}  // namespace

std::expected<Rewritten, Refusal> resolve_word(std::string_view arg, size_t nth, Noun noun, const CliAgent& agent,
                                               Asks asks) {
    auto word = id_word(arg, nth);
    // Having no such word is not a refusal: the argument comes back unchanged with no Found, and
    // the caller can tell by that.
    if (!word) return Rewritten{std::string(arg), std::nullopt};
    auto found = resolve(word->word, noun, agent, asks);
    if (!found) return std::unexpected(std::move(found.error()));
    // Built before the return, because the next line moves the id out of `found`.
    auto out = replaced(arg, *word, found->id);
    return Rewritten{std::move(out), std::move(*found)};
}

std::expected<std::string, Refusal> resolve_flags(std::string_view arg, std::span<const std::string_view> flags,
                                                  Noun noun, const CliAgent& agent) {
    std::string out(arg);
    // From the last word back, so the places of the earlier ones hold.
    auto spans = tokenize::tokenize_spans(arg);
    // The body sees i from the last index down to 1, since a value needs a flag before it; with no
    // words or one it never runs.
    for (size_t i = spans.size(); i-- > 1;) {
        const auto& flag = spans[i - 1].word;
        // The is_flag_word test comes first so that the two dashes are there to cut; `flags` holds
        // the names without them.
        if (!tokenize::is_flag_word(flag) || std::ranges::find(flags, std::string_view(flag).substr(2)) == flags.end())
            continue;
        const auto& value = spans[i];
        // A flag followed directly by another flag has no value to resolve.
        if (tokenize::is_flag_word(value.word)) continue;
        auto found = resolve(value.word, noun, agent);
        // The first refusal ends the work, so with two bad values the later one in the line is
        // reported.
        if (!found) return std::unexpected(std::move(found.error()));
        out = replaced(out, Word{value.word, value.begin, value.end}, found->id);
    }
    return out;
}

}  // namespace vesk::cli::ids
