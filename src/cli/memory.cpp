/*
 * Reads, writes, lists and deletes chat memory through the client, turning typed text into JSON on
 * the way in and JSON into printable text on the way out. The set command, the new-entry prompts
 * and the edit prompt all end in store, which makes the request and prints the outcome. The
 * browser fetches the entries once, lets the user pick one and hands it to the edit or delete
 * step. A VeskError from a client call is caught beside that call and printed.
 */
#include "cli/memory.hpp"

#include <fmt/format.h>

#include "api/client.hpp"
#include "cli/ask.hpp"
#include "cli/colored.hpp"
#include "error.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::memory {

namespace term = platform::term;
using colored::reset;
using colored::yellow;

namespace {

void out(std::string_view text) { render::print(text, true); }

std::string key_text(std::string_view key) {
    return fmt::format("{}{}{}", yellow, render::strip_controls_one_line(key), reset);
}

// Stores `value` and says so with the text the user typed.
void store(const api::VeskClient& client, std::string_view key, const nlohmann::json& value, std::string_view shown) {
    try {
        client.set_memory(key, value);
        out(fmt::format("Set {} = {}\n", key_text(key), render::strip_controls(shown)));
    } catch (const VeskError& e) {
        out(fmt::format("Failed to set memory: {}\n", render::strip_controls(e.what())));
    }
}

void new_entry(const api::VeskClient& client) {
    auto key = ask([] { return term::input({.title = "Key", .allow_empty = true, .theme = &term::colorful_theme()}); });
    // A cancelled prompt and a key of blanks only both end here, before a value is asked for.
    if (!key || text::trim(*key).empty()) return;
    auto value =
        ask([] { return term::input({.title = "Value", .allow_empty = true, .theme = &term::colorful_theme()}); });
    if (!value) return;
    cmd_memory_set(client, text::trim(*key), *value);
}

// The answer is compared with the flattened text that was offered, not with the stored value, so a
// string with line breaks goes back unchanged when the user just accepts it. Typing 43 over the
// string "42" takes the other branch and stores the number 43.
void edit_entry(const api::VeskClient& client, const std::string& key, const nlohmann::json& value) {
    // Shown on one line: a prompt's default cannot hold line ends.
    auto current = render::strip_controls_one_line(value_text(value, false));
    auto answer = ask([&] {
        return term::input({.title = "New value", .allow_empty = true, .default_value = current,
                            .theme = &term::colorful_theme()});
    });
    if (!answer) return;
    // Accepting the value as it stands keeps its kind: the string "42" must
    // not come back as the number 42.
    if (*answer == current) store(client, key, value, *answer);
    else cmd_memory_set(client, key, *answer);
}

}  // namespace

nlohmann::json parse_value_text(std::string_view text) {
    auto parsed = try_parse_json(text);
    if (!parsed) return nlohmann::json(std::string(text));
    return std::move(*parsed);
}

std::string value_text(const nlohmann::json& value, bool pretty) {
    if (value.is_string()) return render::strip_controls(value.get_ref<const std::string&>());
    // Indent -1 gives compact JSON. The replace handler matters for strings with invalid UTF-8:
    // the default one would throw, and that exception is not a VeskError.
    return render::strip_controls(value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string list_row(std::string_view key, const nlohmann::json& value) {
    auto shown = render::strip_controls_one_line(value_text(value, false));
    // Length is counted in characters. A value of 60 stays whole, one of 61 becomes its first 60
    // plus "..."; the key is not shortened.
    if (text::char_count(shown) > 60) shown = fmt::format("{}...", text::prefix_chars(shown, 60));
    return fmt::format("{} = {}", key_text(key), shown);
}

void cmd_memory_set_args(const api::VeskClient& client, std::string_view arg) {
    // With the ends trimmed, a blank can only stand after the key: "  a  b c " becomes "a  b c"
    // and splits into "a" and "b c". A key on its own has no blank left and gets the usage line.
    arg = text::trim(arg);
    auto blank = arg.find(' ');
    if (blank == std::string_view::npos) {
        out("Usage: /memory set <key> <value>\n");
        return;
    }
    cmd_memory_set(client, arg.substr(0, blank), text::trim(arg.substr(blank + 1)));
}

void cmd_memory_set(const api::VeskClient& client, std::string_view key, std::string_view value_text) {
    store(client, key, parse_value_text(value_text), value_text);
}

void cmd_memory_get(const api::VeskClient& client, std::string_view key) {
    try {
        auto value = client.get_memory(key);
        out(fmt::format("{} = {}\n", key_text(key), value_text(value, true)));
    } catch (const VeskError& e) {
        if (e.kind() == VeskError::Kind::NotFound)
            out(fmt::format("Key '{}' not found in chat memory.\n", render::strip_controls_one_line(key)));
        else
            out(fmt::format("Failed to get memory: {}\n", render::strip_controls(e.what())));
    }
}

void cmd_memory_delete(const api::VeskClient& client, std::string_view key) {
    if (!confirm_or_cancel(fmt::format("Delete memory \"{}\"?", render::strip_controls_one_line(key)))) return;
    try {
        client.delete_memory(key);
        out(fmt::format("Deleted {} from chat memory.\n", key_text(key)));
    } catch (const VeskError& e) {
        out(fmt::format("Failed to delete memory: {}\n", render::strip_controls(e.what())));
    }
}

void cmd_memory_list(const api::VeskClient& client) {
    std::map<std::string, nlohmann::json> entries;
    try {
        entries = client.list_memory();
    } catch (const VeskError& e) {
        out(fmt::format("Failed to fetch memory: {}\n", render::strip_controls(e.what())));
        return;
    }
    if (entries.empty()) {
        out("No memories stored in this session.\n");
        auto pick = ask([] {
            return term::select({.items = {"Create new memory", "Back"}, .initial = 0,
                                 .theme = &term::colorful_theme()});
        });
        // A cancelled prompt leaves pick empty, which never equals 0, so it acts like Back.
        if (pick == 0u) new_entry(client);
        return;
    }

    std::vector<std::string> rows;
    // order[i] is the entry shown in rows[i]. The pointers stay valid because map nodes do not
    // move and entries is not changed while they are in use.
    std::vector<const std::pair<const std::string, nlohmann::json>*> order;
    for (const auto& entry : entries) {
        rows.push_back(list_row(entry.first, entry.second));
        order.push_back(&entry);
    }
    rows.emplace_back("+ New memory");
    auto pick = ask([&] {
        return term::select({.title = fmt::format("Memory ({} entries)", entries.size()), .items = rows,
                             .initial = 0, .theme = &term::colorful_theme()});
    });
    if (!pick) return;
    // The extra row comes last, so its index equals the entry count: 3 when there are 3 entries.
    // This test has to come before order is indexed, which ends at 2.
    if (*pick == order.size()) {
        new_entry(client);
        return;
    }

    const auto& [key, value] = *order[*pick];
    out(fmt::format("\n{} = {}\n\n", key_text(key), value_text(value, true)));
    // Back is preselected, so pressing Enter at once changes nothing.
    auto action = ask([] {
        return term::select({.title = "Action", .items = {"Edit", "Delete", "Back"}, .initial = 2,
                             .theme = &term::colorful_theme()});
    });
    if (action == 0u) edit_entry(client, key, value);
    else if (action == 1u) cmd_memory_delete(client, key);
}

}  // namespace vesk::cli::memory
