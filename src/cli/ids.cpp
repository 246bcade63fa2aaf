#include "cli/ids.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/event_fields.hpp"
#include "cli_agent.hpp"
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
constexpr size_t LISTED = 5;
constexpr size_t LABEL_CHARS = 24;

size_t common_chars(std::string_view a, std::string_view b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return text::char_count(a.substr(0, n));
}

std::string distinct_prefix(const Candidate& c, std::span<const Candidate* const> all) {
    size_t need = SHOWN_CHARS;
    for (const auto* other : all)
        if (other != &c) need = std::max(need, common_chars(c.id, other->id) + 1);
    return std::string(text::prefix_chars(c.id, need));
}

std::string ambiguous_text(std::string_view typed, std::span<const Candidate* const> found, Noun noun) {
    std::vector<std::string> listed;
    for (size_t i = 0; i < found.size() && i < LISTED; ++i) {
        // Names are typed whole; ids as short as they can be told apart.
        auto entry = shown(noun.key == "name" ? found[i]->id : distinct_prefix(*found[i], found));
        if (const auto& label = found[i]->label; !label.empty())
            entry += fmt::format(" ({})", shown(text::prefix_chars(label, LABEL_CHARS)));
        listed.push_back(std::move(entry));
    }
    auto more = found.size() > LISTED ? fmt::format(" and {} more", found.size() - LISTED) : std::string();
    return fmt::format("'{}' begins {} {} {}s: {}{}; type more of it", shown(typed), found.size(), noun.singular,
                       noun.key, fmt::join(listed, ", "), more);
}

}  // namespace

Match match_id(std::string_view typed, std::span<const Candidate> candidates, Noun noun) {
    auto unknown = [&] {
        return std::unexpected(
            Refusal{false, fmt::format("no {} {} begins with '{}'", noun.singular, noun.key, shown(typed))});
    };
    if (typed.empty()) return unknown();
    std::vector<const Candidate*> found;
    for (const auto& c : candidates) {
        if (c.id == typed) return c.id;  // a whole id wins over the longer ones it begins
        if (c.id.starts_with(typed) &&
            std::ranges::find(found, c.id, [](const Candidate* f) { return std::string_view(f->id); }) == found.end())
            found.push_back(&c);
    }
    if (found.empty()) return unknown();
    if (found.size() == 1) return found.front()->id;
    return std::unexpected(Refusal{true, ambiguous_text(typed, found, noun)});
}

bool is_whole_uuid(std::string_view typed) {
    if (typed.size() != 36) return false;
    for (size_t i = 0; i < typed.size(); ++i) {
        char c = typed[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

Match resolve_id(std::string_view typed, Noun noun, const std::function<std::vector<Candidate>()>& fetch) {
    if (is_whole_uuid(typed)) return std::string(typed);
    return match_id(typed, fetch(), noun);
}

// --- The lists ------------------------------------------------------------------------

namespace {

std::vector<Candidate> from_records(const std::vector<Json>& records, std::string_view label_key) {
    std::vector<Candidate> out;
    for (const auto& r : records)
        if (auto id = api::fields::text_of(r, "id"))
            out.push_back({std::move(*id), api::fields::text_of(r, label_key).value_or("")});
    return out;
}

}  // namespace

std::vector<Candidate> chats(const CliAgent& agent) {
    std::vector<Candidate> out;
    for (auto& c : agent.client().list_chats().chats)
        out.push_back({std::move(c.chat_id), c.title.value_or("untitled")});
    return out;
}

std::vector<Candidate> goals(const CliAgent& agent) { return from_records(agent.client().list_goals(), "title"); }

std::vector<Candidate> tasks(const CliAgent& agent) { return from_records(agent.client().list_tasks(), "name"); }

std::vector<Candidate> agents(const CliAgent& agent) {
    std::vector<Candidate> out;
    for (auto& p : agent.client().list_agents().agents)
        if (p.id && !p.id->empty()) out.push_back({std::move(*p.id), std::move(p.name)});
    return out;
}

std::vector<Candidate> messages(const std::vector<Json>& list) {
    std::vector<Candidate> out;
    for (const auto& m : list) {
        auto id = api::fields::text_of(m, "id");
        if (!id) continue;
        auto role = api::fields::text_of(m, "role").value_or("?");
        auto content = api::fields::text_of(m, "content").value_or("");
        out.push_back({std::move(*id), fmt::format("{}: {}", role, text::prefix_chars(content, 16))});
    }
    return out;
}

std::vector<Candidate> templates(const std::vector<GoalTemplate>& list) {
    std::vector<Candidate> out;
    for (const auto& t : list) out.push_back({t.name, t.title});
    return out;
}

std::optional<FirstWord> id_word(std::string_view arg) {
    arg = text::trim(arg);
    auto blank = std::ranges::find_if(arg, [](char c) { return c == ' ' || c == '\t'; });
    auto at = static_cast<size_t>(blank - arg.begin());
    auto word = arg.substr(0, at);
    if (word.empty() || word.starts_with('-') || word.starts_with('"') || word.starts_with('\'')) return std::nullopt;
    return FirstWord{std::string(word), std::string(arg.substr(at))};
}

}  // namespace vesk::cli::ids
