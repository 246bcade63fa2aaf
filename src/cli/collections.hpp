// cli/collections.hpp — the connected database's collections in line mode:
// the menu (/collections), the retrieval-source ("RAG") choice, the paged
// record browser with its record inspector, the schema view, and adding or
// removing one source (/collection add|remove); and /attach, which puts a
// local file in front of the agent (text inline at once, anything else queued
// for the next message).
//
// The texts are built by the `*_text` functions and the changes made by
// plain operations (`apply_rag_selection`, `prepare_attachment`), so the
// full-screen view can reuse both with its own prompts and printing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "attachment.hpp"
#include "record.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::collections {

inline constexpr uint64_t PAGE_SIZE = 20;

// null "-", booleans and numbers as JSON, strings bare, arrays compact; an
// object with "value" shows that (null "-", a string bare, else compact JSON);
// any other object compact.
std::string extract_display_value(const Json& value);

// --- Browsing ------------------------------------------------------------------

// The schema's field names in byte order; empty when "fields" is no object.
std::vector<std::string> schema_columns(const Json& schema);
// The member names of the page's object records but "id", in byte order.
std::vector<std::string> page_columns(const std::vector<Json>& records);
// (width − 2n) ÷ n for n columns (at least one), kept within 8 to 30.
size_t column_cap(size_t width, size_t columns);
// One page as a table with the "Showing a-b of n+ records" line. `width`: the
// terminal's columns.
std::string table_text(const std::vector<Json>& records, const std::vector<std::string>& columns, uint64_t page,
                       uint64_t page_size, uint64_t seen, size_t width);
// Prints it for the terminal's width (120 when it has none).
void render_table(const std::vector<Json>& records, const std::vector<std::string>& columns, uint64_t page,
                  uint64_t page_size, uint64_t seen);
// "  N  a | b | c" (dim values), or "  Row N" for a record that is no object.
std::string record_label(const Json& record, const std::vector<std::string>& columns, uint64_t number);

// One row of the record inspector: its label and the member it expands
// (none for a column the record lacks).
struct DetailEntry {
    std::string label;
    std::optional<std::string> member;
};
// "id" first, then the columns, then the other members by name.
std::vector<DetailEntry> detail_entries(const Json& record, const std::vector<std::string>& columns);

std::string schema_text(std::string_view name, const Json& schema);

// --- Retrieval sources -----------------------------------------------------------

// What a multi-select of sources came to.
struct RagChange {
    std::vector<std::string> added, removed;
    std::vector<std::string> failures;  // one line per refused call
    std::vector<std::string> kept;      // current sources the listing did not show: left alone
    size_t active = 0;                  // sources after the change
};
// Adds the marked names that are not sources (listing order), then removes
// the sources that the listing showed and that are not marked (session
// order). Sources the listing did not show are kept. Never throws.
RagChange apply_rag_selection(CliAgent& agent, const std::vector<std::string>& listed,
                              const std::vector<std::string>& marked, const std::vector<std::string>& current);
std::string rag_change_text(const RagChange& change);

// --- Commands (they print, and never throw) ---------------------------------------

void cmd_collections(CliAgent& agent);
void cmd_collections_rag(CliAgent& agent, const std::vector<std::string>& names, const std::vector<std::string>& current);
void cmd_collection_browse(CliAgent& agent, std::string_view name);
void cmd_collection_schema(CliAgent& agent, std::string_view name);
void cmd_collection_add(CliAgent& agent, std::string_view name);
void cmd_collection_remove(CliAgent& agent, std::string_view name);
void cmd_record_detail(const Json& record, const std::vector<std::string>& columns);

// --- Attachments -------------------------------------------------------------------

// Text files are embedded up to this many bytes.
inline constexpr size_t TEXT_ATTACH_LIMIT = 50'000;

// The path of "/attach <path>": trimmed, then any double quotes, then any
// single quotes at either end removed. No "~" expansion.
std::string attach_path(std::string_view arg);
// A text/… type or application/json: sent inline instead of queued.
bool is_text_mime(std::string_view mime);

// A text file to send now as a message.
struct InlineText {
    std::string message;
    uint64_t bytes = 0;  // of the embedded text, cut and note included
};
// The file's first 50,000 bytes (cut at a character boundary, then
// "...\n[truncated at 50KB]") inside the review message. Only those bytes are
// read, and they must be UTF-8. Throws FileReadError.
InlineText read_inline_text(const std::string& path);
std::string inline_message(std::string_view path, std::string_view text);

// What "/attach <path>" did: a message to send, a queued file, or the line
// that says why neither happened.
struct AttachRefused {
    std::string text;  // printed as it stands
};
using AttachResult = std::variant<InlineText, AttachmentStatus, AttachRefused>;
AttachResult prepare_attachment(CliAgent& agent, const std::string& path);

std::string attach_list_text(const std::vector<Attachment>& pending);

// "/attach <path>", "/attach list", "/attach clear". `send` runs the chat
// turn of an inline text file.
using SendMessage = std::function<void(CliAgent&, std::string_view)>;
void cmd_attach(CliAgent& agent, std::string_view arg, const SendMessage& send);
void cmd_attach_list(CliAgent& agent);
void cmd_attach_clear(CliAgent& agent);

}  // namespace vesk::cli::collections
