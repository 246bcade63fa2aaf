// The collection menu, the retrieval-source choice, the record browser and
// inspector, and the schema view.
#include "cli/collections.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cli/colored.hpp"
#include "cli/exec_ops.hpp"
#include "cli_agent.hpp"
#include "colors.hpp"
#include "platform/term/prompts.hpp"
#include "platform/term/terminal.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::collections {

using namespace colored;
namespace term = platform::term;

namespace {

void out(std::string_view text) { render::print(text, true); }
std::string safe(std::string_view s) { return render::strip_controls(s); }

// A cell or label on one line: server text without controls or line breaks.
std::string one_line(std::string_view s) {
    auto clean = safe(s);
    // Turned into blanks and not removed, so words stay apart and a cell cannot break its table
    // row. Working byte by byte is fine in UTF-8, where neither character occurs inside a longer
    // sequence.
    std::replace_if(clean.begin(), clean.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
    return clean;
}

// The first `keep` characters and "…" when the text has more than `limit`.
std::string cut(std::string_view s, size_t limit, size_t keep) {
    // The callers here pass a `keep` one below `limit`, so that the ellipsis fits: with 50 and 49,
    // a text of 50 characters stays whole and one of 51 becomes 49 characters and "…", again 50.
    if (text::char_count(s) <= limit) return std::string(s);
    return std::string(text::prefix_chars(s, keep)) + "\u2026";
}

std::string pad(std::string_view s, size_t width) {
    auto n = text::char_count(s);
    // The comparison comes before the subtraction because the sizes are unsigned: a text longer
    // than the width would otherwise ask for a huge run of blanks. Such a text is returned
    // unpadded.
    return std::string(s) + std::string(n < width ? width - n : 0, ' ');
}

void cancelled() { line(dim, "Cancelled."); }

// A prompt the user leaves and one that cannot ask both give none.
std::optional<size_t> ask_select(std::string title, std::vector<std::string> items) {
    try {
        return term::select({.title = std::move(title), .items = std::move(items), .initial = 0,
                             .theme = &term::colorful_theme()});
    } catch (const term::TermError&) {
        return std::nullopt;
    }
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string extract_display_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "-";
        case Json::value_t::string:
            return v.get<std::string>();
        case Json::value_t::object:
            // An object with a "value" member is shown by that member alone: {"value": 5, "unit":
            // "m"} gives 5 and {"value": null} gives "-". An object without one falls through and
            // is shown whole as JSON.
            if (auto it = v.find("value"); it != v.end()) {
                if (it->is_null()) return "-";
                if (it->is_string()) return it->get<std::string>();
                // By default dump throws on text that is not valid UTF-8; the replace handler puts
                // a substitute character there, so one bad field cannot stop a whole table.
                return it->dump(-1, ' ', false, Json::error_handler_t::replace);
            }
            [[fallthrough]];
        default:
            return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// --- Browsing ------------------------------------------------------------------

std::vector<std::string> schema_columns(const Json& schema) {
    // A schema of an unexpected shape gives an empty list instead of an error, and
    // cmd_collection_browse takes that as the sign to use page_columns.
    std::vector<std::string> names;
    if (!schema.is_object()) return names;
    auto fields = schema.find("fields");
    if (fields == schema.end() || !fields->is_object()) return names;
    for (const auto& [name, _] : fields->items()) names.push_back(name);  // objects iterate in byte order
    return names;
}

std::vector<std::string> page_columns(const std::vector<Json>& records) {
    // The set merges the fields of all records, drops repeats and sorts them: records with {id, b}
    // and {a, b} give the columns a and b. Records may therefore lack some of the columns.
    std::set<std::string> names;
    for (const auto& r : records)
        if (r.is_object())
            for (const auto& [name, _] : r.items())
                if (name != "id") names.insert(name);
    return {names.begin(), names.end()};
}

size_t column_cap(size_t width, size_t columns) {
    size_t n = std::max<size_t>(columns, 1);
    // Each column gives up 2 places for spacing and the rest is shared out: width 120 with 4
    // columns gives (120 - 8) / 4 = 28. The test keeps the unsigned subtraction from wrapping, and
    // n is at least 1 so the division is defined.
    size_t cap = width >= 2 * n ? (width - 2 * n) / n : 0;
    // One column at width 120 would get 118 and is held to 30; twenty columns would get 4 and are
    // raised to 8, so a table with many columns can be wider than the terminal. The lower bound
    // also keeps the `cap - 1` in table_text above zero.
    return std::clamp<size_t>(cap, 8, 30);
}

std::string table_text(const std::vector<Json>& records, const std::vector<std::string>& columns, uint64_t page,
                       uint64_t page_size, uint64_t seen, size_t width) {
    size_t cap = column_cap(width, columns.size());
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : records) {
        // A record that is not an object gets no table row, though the browser's menu still lists
        // it by its number.
        if (!r.is_object()) continue;
        auto& row = rows.emplace_back();
        for (const auto& c : columns) {
            auto it = r.find(c);
            // Every row gets one cell per column, with "-" for a missing field; the width and
            // drawing loops below index the rows by column and depend on that.
            row.push_back(cut(it == r.end() ? "-" : one_line(extract_display_value(*it)), cap, cap - 1));
        }
    }
    std::vector<size_t> widths;
    for (size_t i = 0; i < columns.size(); ++i) {
        size_t w = text::char_count(columns[i]);
        for (const auto& row : rows) w = std::max(w, text::char_count(row[i]));
        widths.push_back(std::min(w, cap));
    }
    // Builds one line for header, rule and rows alike: a margin of two blanks, then the cells with
    // the separator between them but not after the last.
    auto joined = [&](auto cell, std::string_view sep) {
        std::string line = "  ";
        for (size_t i = 0; i < columns.size(); ++i) line += (i ? std::string(sep) : "") + cell(i);
        return line + "\n";
    };
    std::string text = "\n";
    text += joined([&](size_t i) { return fmt::format("{}{}{}{}", colors::highlight_purple(), bold,
                                                      pad(one_line(columns[i]), widths[i]), reset); },
                   "  ");
    // The rule's separator is as wide as the two blanks between cells, so the line runs unbroken
    // across the columns.
    text += joined([&](size_t i) { return text::repeat("\u2500", widths[i]); }, "\u2500\u2500");
    for (const auto& row : rows) text += joined([&](size_t i) { return pad(row[i], widths[i]); }, "  ");
    // Pages count from 0 inside and from 1 on screen: page 2 with a page size of 20 and 20 rows
    // reads "Showing 41-60" and "page 3". The plus sign is there because `seen` covers only the
    // records reached so far, not the collection's total.
    text += fmt::format("\n{}Showing {}-{} of {}+ records (page {}){}\n", dim, page * page_size + 1,
                        page * page_size + rows.size(), seen, page + 1, reset);
    return text;
}

void render_table(const std::vector<Json>& records, const std::vector<std::string>& columns, uint64_t page,
                  uint64_t page_size, uint64_t seen) {
    out(table_text(records, columns, page, page_size, seen, static_cast<size_t>(term::terminal_width(120))));
}

std::string record_label(const Json& record, const std::vector<std::string>& columns, uint64_t number) {
    if (!record.is_object()) return fmt::format("  Row {}", number);
    std::vector<std::string> values;
    // The label uses the first three columns at most. A field the record lacks is skipped, so
    // there may be fewer values, and a later column does not move up to take its place.
    for (size_t i = 0; i < columns.size() && i < 3; ++i) {
        auto it = record.find(columns[i]);
        if (it != record.end()) values.push_back(cut(one_line(extract_display_value(*it)), 20, 19));
    }
    return fmt::format("  {}  {}{}{}", number, dim, fmt::join(values, " | "), reset);
}

std::vector<DetailEntry> detail_entries(const Json& record, const std::vector<std::string>& columns) {
    std::vector<DetailEntry> entries;
    if (!record.is_object()) return entries;
    auto entry = [&](const std::string& name) {
        auto it = record.find(name);
        // An entry without a member name marks a column this record does not have;
        // cmd_record_detail then prints "-" instead of looking the field up.
        if (it == record.end()) return DetailEntry{fmt::format("{}: -", one_line(name)), std::nullopt};
        return DetailEntry{fmt::format("{}: {}", one_line(name), cut(one_line(extract_display_value(*it)), 50, 49)),
                           name};
    };
    // The order is the id first, then the table's columns, then whatever else the record holds.
    // Both loops below pass over the id so that it is not listed twice.
    if (record.contains("id")) entries.push_back(entry("id"));
    for (const auto& c : columns)
        if (c != "id") entries.push_back(entry(c));
    // Finds fields the schema does not mention. With columns taken from the record's own page this
    // adds nothing, since page_columns has already gathered them.
    for (const auto& [name, _] : record.items())
        if (name != "id" && !contains(columns, name)) entries.push_back(entry(name));
    return entries;
}

std::string schema_text(std::string_view name, const Json& schema) {
    std::string text = fmt::format("\n{}Schema: {}{}\n\n", bold, safe(name), reset);
    // Points into `schema` without copying, and stays null when the fields are missing or not an
    // object.
    const Json* fields = nullptr;
    if (schema.is_object())
        if (auto it = schema.find("fields"); it != schema.end() && it->is_object()) fields = &*it;
    if (!fields) return text + fmt::format("{}No schema fields available.{}\n", dim, reset);
    for (const auto& [field, def] : fields->items()) {
        std::string type = "Unknown";
        if (def.is_object())
            if (auto t = def.find("field_type"); t != def.end() && t->is_string()) type = t->get<std::string>();
        text += fmt::format("  {}{}{}: {}\n", yellow, one_line(field), reset, one_line(type));
    }
    uint64_t version = 0;
    // A version that is missing or not an unsigned number is shown as 0.
    if (auto v = schema.find("version"); v != schema.end() && v->is_number_unsigned()) version = v->get<uint64_t>();
    text += fmt::format("\n{}Version: {} | Fields: {}{}\n", dim, version, fields->size(), reset);
    return text;
}

// --- Retrieval sources -----------------------------------------------------------

RagChange apply_rag_selection(CliAgent& agent, const std::vector<std::string>& listed,
                              const std::vector<std::string>& marked, const std::vector<std::string>& current) {
    // Compares three lists and sends only the differences. With a, b and c listed, b and x current
    // and a marked, it adds a, removes b, keeps x and leaves c alone. A failing call is noted and
    // the rest still run.
    RagChange change;
    for (const auto& name : listed) {
        if (!contains(marked, name) || contains(current, name)) continue;
        try {
            agent.add_collection(name);
            change.added.push_back(name);
        } catch (const std::exception& e) {
            change.failures.push_back(fmt::format("Could not add {}: {}", name, e.what()));
        }
    }
    for (const auto& name : current) {
        // A source missing from the listing had no checkbox, so its absence from `marked` says
        // nothing about what the user wants; it is kept and reported.
        if (!contains(listed, name)) {
            change.kept.push_back(name);
            continue;
        }
        if (contains(marked, name)) continue;
        try {
            agent.remove_collection(name);
            change.removed.push_back(name);
        } catch (const std::exception& e) {
            change.failures.push_back(fmt::format("Could not remove {}: {}", name, e.what()));
        }
    }
    // Read from the agent after the calls, so the number also covers the kept sources and those
    // whose removal failed.
    change.active = agent.config().collections.size();
    return change;
}

std::string rag_change_text(const RagChange& c) {
    std::string text;
    for (const auto& f : c.failures) text += fmt::format("{}{}{}\n", red, safe(f), reset);
    if (!c.kept.empty())
        text += fmt::format("{}Not listed by the database, kept: {} (drop one with /collection remove <name>){}\n", dim,
                            safe(fmt::format("{}", fmt::join(c.kept, ", "))), reset);
    // Kept names and failures do not count as changes: if every call failed, the error lines are
    // followed by "No changes."
    if (!c.added.empty() || !c.removed.empty())
        text += fmt::format("{}RAG updated:{} {} added, {} removed ({} active)\n", green, reset, c.added.size(),
                            c.removed.size(), c.active);
    else
        text += fmt::format("{}No changes.{}\n", dim, reset);
    return text;
}

// --- Commands ------------------------------------------------------------------------

void cmd_collections(CliAgent& agent) {
    // A copy, so the comparison with the user's choice still works from the old list while
    // apply_rag_selection adds and removes sources on the agent.
    auto current = agent.config().collections;
    std::vector<std::string> names;
    try {
        names = agent.list_collections();
    } catch (const std::exception& e) {
        line(red, fmt::format("Error listing collections: {}", safe(e.what())));
        return;
    }
    if (names.empty()) {
        render::empty_state("No collections found in Tovra.");
        return;
    }
    std::vector<std::string> items;
    // The labels keep the order of `names`, so a choice can index it directly; the entry added
    // after the loop has the index names.size().
    for (const auto& n : names) items.push_back(contains(current, n) ? "[rag] " + one_line(n) : one_line(n));
    items.push_back("Manage RAG sources...");
    std::optional<size_t> choice;
    try {
        choice = term::fuzzy_select({.title = fmt::format("Collections ({})", names.size()), .items = std::move(items)});
    } catch (const term::TermError&) {
    }
    if (!choice) return cancelled();
    if (*choice == names.size()) return cmd_collections_rag(agent, names, current);

    const auto& name = names[*choice];
    // One flag picks both the label of the third action and the command behind it, so the two
    // cannot disagree. The cases of the switch follow the order of the labels.
    bool is_source = contains(current, name);
    auto action = ask_select(one_line(name), {"Browse", "Schema", is_source ? "Remove from RAG" : "Add to RAG", "Back"});
    if (!action) return cancelled();
    switch (*action) {
        case 0: return cmd_collection_browse(agent, name);
        case 1: return cmd_collection_schema(agent, name);
        case 2: return is_source ? cmd_collection_remove(agent, name) : cmd_collection_add(agent, name);
        default: return;
    }
}

void cmd_collections_rag(CliAgent& agent, const std::vector<std::string>& names, const std::vector<std::string>& current) {
    std::vector<std::string> items;
    std::vector<bool> checked;
    for (const auto& n : names) {
        items.push_back(one_line(n));
        checked.push_back(contains(current, n));
    }
    std::optional<std::vector<size_t>> picked;
    try {
        picked = term::multi_select({.title = "Toggle RAG sources (Space to toggle, Enter to apply)",
                                     .items = std::move(items), .checked = std::move(checked)});
    } catch (const term::TermError&) {
    }
    // Leaving the prompt changes nothing, whereas confirming with no box checked gives an empty
    // but present list, which removes every current source that is listed.
    if (!picked) return cancelled();
    std::vector<std::string> marked;
    for (auto i : *picked) marked.push_back(names[i]);
    out(rag_change_text(apply_rag_selection(agent, names, marked, current)));
}

void cmd_collection_schema(CliAgent& agent, std::string_view name) {
    try {
        // The broad catch below covers errors from building the text as well as those of the
        // request.
        out(schema_text(name, agent.client().get_collection_schema(name)));
    } catch (const std::exception& e) {
        line(red, fmt::format("Error: {}", safe(e.what())));
    }
}

void cmd_record_detail(const Json& record, const std::vector<std::string>& columns) {
    if (!record.is_object()) {
        line(red, "Could not parse record.");
        return;
    }
    for (;;) {
        auto entries = detail_entries(record, columns);
        std::vector<std::string> items;
        for (const auto& e : entries) items.push_back(e.label);
        items.push_back("\u2190 Back to table");
        auto choice = ask_select("Select field to expand", std::move(items));
        // The index after the last entry is the way back to the table, and leaving the prompt does
        // the same. Any other choice prints the field and shows the list again.
        if (!choice || *choice >= entries.size()) return;
        const auto& entry = entries[*choice];
        // A member name is set only for a field detail_entries found in this same record, so at()
        // will find it too.
        if (entry.member)
            out(fmt::format("\n{}{}:{}\n{}\n\n", bold, one_line(*entry.member), reset,
                            exec_ops::pretty_json(record.at(*entry.member))));
        else
            line(dim, "-");
    }
}

void cmd_collection_browse(CliAgent& agent, std::string_view name) {
    std::vector<std::string> schema_cols;
    try {
        schema_cols = schema_columns(agent.client().get_collection_schema(name));
    } catch (const std::exception&) {
        // The columns then come from each page.
    }
    uint64_t page = 0;
    for (;;) {
        std::vector<Json> records;
        try {
            records = agent.client().get_collection_records(name, PAGE_SIZE, PAGE_SIZE * page);
        } catch (const std::exception& e) {
            line(red, fmt::format("Error: {}", safe(e.what())));
            return;
        }
        if (records.empty()) {
            if (page == 0) {
                out(fmt::format("No records in {}{}{}.\n", yellow, safe(name), reset));
                return;
            }
            line(dim, "No more records.");
            // A full last page still offers "Next page", and the page after it is then empty.
            // Stepping back and fetching again returns the user to the last page with records;
            // page 0 was dealt with above, so the unsigned number cannot wrap.
            --page;
            continue;
        }
        auto columns = schema_cols.empty() ? page_columns(records) : schema_cols;
        render_table(records, columns, page, PAGE_SIZE, PAGE_SIZE * page + records.size());

        enum class Move { Next, Previous, Back };
        std::vector<std::string> items;
        // Each record gets an entry, in order, so a choice below records.size() is the record's
        // index. Numbers run on across pages, starting at 1.
        for (size_t i = 0; i < records.size(); ++i)
            items.push_back(record_label(records[i], columns, PAGE_SIZE * page + i + 1));
        std::vector<Move> moves;
        // A page that is not full must be the last, so it offers no next one. "Previous" is left
        // out on page 0, which keeps the decrement below from wrapping.
        if (records.size() == PAGE_SIZE) moves.push_back(Move::Next);
        if (page > 0) moves.push_back(Move::Previous);
        moves.push_back(Move::Back);
        for (auto m : moves)
            items.emplace_back(m == Move::Next ? "\u2192 Next page" : m == Move::Previous ? "\u2190 Previous page" : "Back");
        auto choice = ask_select("Select row to inspect", std::move(items));
        if (!choice) return;
        if (*choice < records.size()) {
            cmd_record_detail(records[*choice], columns);
            // The page number is unchanged, so the same page is requested and drawn again after
            // the inspection.
            continue;
        }
        // Which moves are offered varies, so the choice is looked up in `moves` and not compared
        // with fixed numbers: with 7 records on page 1 the list holds Previous and Back, and
        // choice 8 gives index 1, Back.
        switch (moves[*choice - records.size()]) {
            case Move::Next: ++page; break;
            case Move::Previous: --page; break;
            case Move::Back: return;
        }
    }
}

void cmd_collection_add(CliAgent& agent, std::string_view name) {
    if (name.empty()) {
        out("Usage: /collection add <name>\n");
        return;
    }
    try {
        agent.add_collection(name);
        out(fmt::format("Added {}{}{} to RAG collections.\n", yellow, safe(name), reset));
    } catch (const std::exception& e) {
        line(red, fmt::format("Error: {}", safe(e.what())));
    }
}

void cmd_collection_remove(CliAgent& agent, std::string_view name) {
    if (name.empty()) {
        out("Usage: /collection remove <name>\n");
        return;
    }
    // Stays false when the prompt cannot be shown, so nothing is removed without a yes. Adding a
    // source asks no such question.
    bool yes = false;
    try {
        yes = term::confirm({.title = fmt::format("Remove \"{}\" from RAG sources?", one_line(name)),
                             .default_yes = false, .theme = &term::colorful_theme()})
                  .value_or(false);
    } catch (const term::TermError&) {
    }
    if (!yes) return cancelled();
    try {
        agent.remove_collection(name);
        out(fmt::format("Removed {}{}{} from RAG collections.\n", yellow, safe(name), reset));
    } catch (const std::exception& e) {
        line(red, fmt::format("Error: {}", safe(e.what())));
    }
}

}  // namespace vesk::cli::collections
