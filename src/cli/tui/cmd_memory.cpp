/*
 * Memory and collection commands come in through run_memory_command, which makes one request
 * through the agent for each. Changes are confirmed with a system line, while values, schemas and
 * pages of records open as an overlay or JSON view. Browsing keeps no position between commands:
 * the caller passes the number of records to skip each time.
 */
#include "cli/tui/cmd_memory.hpp"

#include <fmt/format.h>

#include "cli/collections.hpp"
#include "cli/memory.hpp"
#include "cli/tui/report.hpp"
#include "cli_agent.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {

using K = CommandKind;

// The range runs from the records skipped to the offset just past the last one shown: skip 40 with
// 7 records reads "records 40–47".
std::string browse_title(std::string_view name, uint64_t skip, size_t count) {
    return fmt::format("{} · records {}–{}", name, skip, skip + count);
}

std::string browse_body(const std::vector<Json>& records) {
    std::string body;
    for (size_t i = 0; i < records.size(); ++i) {
        // The break is added before the record is written and outside the try, so a record that
        // fails still takes up its line and line i of the body stays record i of the page.
        if (i) body += '\n';
        // Compact JSON keeps a record on one line: line breaks inside its
        // strings come out escaped. One that cannot be written stays blank.
        try {
            body += records[i].dump();
        } catch (const Json::exception&) {
        }
    }
    return body;
}

namespace {

void memory_get(Agent& agent, UiSender& tx, const std::string& key) {
    Json value;
    if (attempt(tx, fmt::format("Failed to get '{}'", key), [&] { value = agent->client().get_memory(key); }))
        open_json(tx, fmt::format("memory: {}", key), value);
}

// The text is converted inside the attempt, before the request, so an exception from the
// conversion is reported like a failed request and nothing is stored.
void memory_set(Agent& agent, UiSender& tx, const std::string& key, const std::string& value) {
    if (attempt(tx, fmt::format("Failed to set '{}'", key),
                [&] { agent->client().set_memory(key, memory::parse_value_text(value)); }))
        sys(tx, fmt::format("Memory '{}' set.", key));
}

void memory_delete(Agent& agent, UiSender& tx, const std::string& key) {
    if (attempt(tx, fmt::format("Failed to delete '{}'", key), [&] { agent->client().delete_memory(key); }))
        sys(tx, fmt::format("Memory '{}' deleted.", key));
}

void collection_schema(Agent& agent, UiSender& tx, const std::string& name) {
    Json schema;
    if (attempt(tx, "Failed to get schema", [&] { schema = agent->client().get_collection_schema(name); }))
        open_json(tx, fmt::format("schema: {}", name), schema);
}

// "<name> [skip]": a count that is missing or unreadable starts at 0; the
// next page is the same command with the count raised by a page.
void collection_browse(Agent& agent, UiSender& tx, const std::string& arg) {
    auto [name, count] = sub2(arg);
    uint64_t skip = text::parse_unsigned(count).value_or(0);
    std::vector<Json> records;
    if (!attempt(tx, "Failed to browse",
                 [&] { records = agent->client().get_collection_records(name, collections::PAGE_SIZE, skip); }))
        return;
    // This also answers for a collection that holds nothing, with skip 0. No overlay opens, so a
    // page already on screen is not replaced by an empty one.
    if (records.empty()) return sys(tx, fmt::format("No more records in '{}' (skip {}).", name, skip));
    tx.send(UiEvent::OpenOverlay{browse_title(name, skip, records.size()), browse_body(records)});
}

}  // namespace

// Must agree with run_memory_command, apart from ListMemory, for which that function returns
// false.
bool is_memory_command(CommandKind kind) {
    switch (kind) {
    case K::MemoryGet:
    case K::MemorySet:
    case K::MemoryDelete:
    case K::CollectionCreate:
    case K::CollectionDelete:
    case K::CollectionSchema:
    case K::CollectionBrowse:
    case K::ListMemory: return true;  // run by the management lists
    default: return false;
    }
}

// Returns true for a handled kind even when its request failed, as the failure has been reported
// by then. The text is a key or a collection name, except for CollectionBrowse, where it may also
// hold the skip count and is split later.
bool run_memory_command(Command& c, Agent& agent, UiSender& tx) {
    switch (c.kind) {
    case K::MemoryGet: memory_get(agent, tx, c.text); return true;
    case K::MemorySet: memory_set(agent, tx, c.text, c.rest); return true;
    case K::MemoryDelete: memory_delete(agent, tx, c.text); return true;
    case K::CollectionCreate:
        // The session's own list of collections follows the server's.
        if (attempt(tx, "Failed to create collection", [&] { agent->add_collection(c.text); }))
            sys(tx, fmt::format("Collection '{}' created.", c.text));
        return true;
    case K::CollectionDelete:
        if (attempt(tx, "Failed to delete collection", [&] { agent->remove_collection(c.text); }))
            sys(tx, fmt::format("Collection '{}' deleted.", c.text));
        return true;
    case K::CollectionSchema: collection_schema(agent, tx, c.text); return true;
    case K::CollectionBrowse: collection_browse(agent, tx, c.text); return true;
    default: return false;
    }
}

}  // namespace vesk::cli::tui::commands
