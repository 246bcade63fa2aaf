/*
 * Lists a chat's messages as boxes, shows one message in full, and sets the chat's title. For the
 * list, messages fetched as JSON become finished text blocks, which are printed in one go or paged
 * from the newest end. The pager draws a page, counts the terminal rows it takes, and goes up by
 * that count to erase it, so the code that builds a page and the code that counts it must change
 * together. JSON members are read as optional: an absent one usually drops its part of the output.
 * A failed request ends the command with a red line.
 */
#include "cli/history.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "api/event_fields.hpp"
#include "cli/colored.hpp"
#include "cli/layout.hpp"
#include "cli/state.hpp"
#include "cli/time_text.hpp"
#include "cli_agent.hpp"
#include "history_box.hpp"
#include "log.hpp"
#include "platform/term/keys.hpp"
#include "platform/term/terminal.hpp"
#include "render.hpp"
#include "rfc3339.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::history {

namespace {

namespace term = platform::term;
namespace fields = api::fields;
using namespace colored;

void out(std::string_view text) { render::print(text, true); }

std::string clean(std::string_view s) { return render::strip_controls(s); }

// Boxes stop growing at 100 columns. The pager counts rows with the terminal's real width instead,
// because that is where lines wrap.
size_t block_width() { return std::min<size_t>(layout::term_width(), 100); }

// A token count of a message: inside "token_usage" first, else at the top.
std::optional<uint64_t> tokens(const Json& message, std::string_view key) {
    // A "token_usage" that lacks this key does not end the search; the top of the message is still
    // tried.
    if (const Json* usage = fields::member(message, "token_usage"))
        if (auto n = fields::uint_of(*usage, key)) return n;
    return fields::uint_of(message, key);
}

// The message's tool calls with a text name: "tool_call_history.tool_calls",
// else "tool_calls".
std::vector<render::HistoryToolCall> tool_calls(const Json& message) {
    // Points into message and owns nothing. An array in the history wins even when it is empty;
    // "tool_calls" at the top is looked at when the history has no array at all.
    const Json* list = nullptr;
    if (const Json* history = fields::member(message, "tool_call_history")) {
        const Json* inner = fields::member(*history, "tool_calls");
        if (inner && inner->is_array()) list = inner;
    }
    if (!list) {
        const Json* direct = fields::member(message, "tool_calls");
        if (direct && direct->is_array()) list = direct;
    }
    std::vector<render::HistoryToolCall> calls;
    if (!list) return calls;
    for (const auto& call : *list) {
        auto name = fields::text_of(call, "name");
        if (!name) continue;
        // Three states: true, false, and unset for a call whose "success" is absent or not a
        // boolean. Unset is passed on as such rather than turned into a failure.
        std::optional<bool> success;
        if (const Json* s = fields::member(call, "success"); s && s->is_boolean()) success = s->get<bool>();
        calls.push_back({std::move(*name), success});
    }
    return calls;
}

std::string seconds_text(uint64_t ms) { return fmt::format("{:.1f}s", double(ms) / 1000.0); }

// The member names of the first assistant message, for the debug log.
void log_assistant_keys(const std::vector<Json>& messages) {
    // A message without a role compares unequal to "assistant" and is passed over. Member names go
    // to the log, their values do not.
    auto it = std::find_if(messages.begin(), messages.end(),
                           [](const Json& m) { return fields::text_of(m, "role") == "assistant"; });
    if (it == messages.end() || !it->is_object()) return;
    std::vector<std::string> names;
    for (const auto& [key, value] : it->items()) names.push_back(fmt::format("\"{}\"", key));
    vesk_log(log::DEBUG, "history", fmt::format("assistant message keys: [{}]", fmt::join(names, ", ")));
}

void print_all(const std::vector<std::string>& blocks, size_t width) {
    std::string text = render::separator_labeled_text(fmt::format("History - {} messages", blocks.size()), width);
    text += "\n";
    for (const auto& b : blocks) text += b + "\n";
    text += render::separator_text(width);
    out(text);
}

// The pager on the terminal: a page, a key, the page erased, until q or Esc.
void run_pager(const std::vector<std::string>& blocks) {
    // Used when the size of the terminal cannot be read or comes back as zero columns; rows are
    // counted against it below.
    size_t cols = 80;
    if (auto size = term::terminal_size(term::STDOUT_FD); size && size->cols > 0) cols = size_t(size->cols);
    render::print("", true);
    // These three live until the function is left, by return or by exception, and are destroyed in
    // reverse order. A TermError from setting them up reaches cmd_history, which then prints the
    // whole list instead.
    term::RawMode raw(term::STDIN_FD);
    term::HiddenCursor cursor(term::STDOUT_FD);
    term::KeyReader keys(term::STDIN_FD);
    const size_t pages = page_count(blocks.size());
    size_t page = 0;
    for (;;) {
        term::write_quietly(term::STDOUT_FD, pager_page(blocks, page));
        // Counted for the page just drawn, before a key can change the page number; the erase
        // below needs the height of the old page, not of the next.
        size_t rows = page_rows(blocks, page, cols);
        std::optional<term::KeyEvent> key;
        try {
            key = keys.next_key();
        } catch (const term::TermError&) {
            // No key can come: leave instead of waiting for ever.
        }
        bool leave = !key || key->is_char('q') || key->is_char('Q') || key->is(term::KeyCode::Esc);
        // Page 0 is the newest, so Left and Up go down in number. At either end the number stays
        // and the same page is drawn again.
        if (key && (key->is(term::KeyCode::Left) || key->is(term::KeyCode::Up)) && page > 0) --page;
        if (key && (key->is(term::KeyCode::Right) || key->is(term::KeyCode::Down) || key->is(term::KeyCode::Enter)) &&
            page + 1 < pages)
            ++page;
        // The page ends with a line feed, so the cursor stands just below it, and going up by its
        // rows lands on the header. This runs before the leave test, so the last page is erased
        // too.
        term::write_quietly(term::STDOUT_FD, fmt::format("{}\r{}", term::ansi::cursor_up(int(rows)), term::ansi::clear_below));
        if (leave) return;
    }
}

}  // namespace

// The argument has to be a positive number from first to last character. "25" gives 25; an empty
// text, "0", "12x", "+5" and a number too large for 64 bits all give the default.
uint64_t parse_count(std::string_view arg) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
    if (ec != std::errc() || end != arg.data() + arg.size() || value == 0) return DEFAULT_COUNT;
    return value;
}

// Makes one block per message and keeps their order, which page_range relies on to find the newest
// at the end.
std::vector<std::string> history_blocks(const std::vector<Json>& messages, std::string_view assistant_label,
                                        size_t width) {
    std::vector<std::string> blocks;
    uint64_t running = 0;
    for (const auto& m : messages) {
        auto role = fields::text_of(m, "role").value_or("?");
        std::vector<std::string> parts;
        auto prompt = tokens(m, "prompt_tokens");
        auto completion = tokens(m, "completion_tokens");
        auto total = tokens(m, "total_tokens");
        if (prompt) parts.push_back(fmt::format("{} in", *prompt));
        if (completion) parts.push_back(fmt::format("{} out", *completion));
        if (total) parts.push_back(fmt::format("{} tok", *total));
        if (auto ms = fields::uint_of(m, "execution_time_ms"))
            parts.push_back(*ms <= 999 ? fmt::format("{}ms", *ms) : seconds_text(*ms));
        auto calls = tool_calls(m);
        auto count = fields::uint_of(m, "tool_call_count").value_or(0);
        // An absent or zero count is replaced by the number of named calls found in the message,
        // so the footer and the listed calls do not disagree there.
        if (count == 0) count = calls.size();
        if (count != 0) parts.push_back(fmt::format("{} tools", count));
        if (auto model = fields::text_of(m, "llm_model") ? fields::text_of(m, "llm_model") : fields::text_of(m, "model"))
            parts.push_back(*model);

        // The box dims its footer itself, so the footer is plain text here.
        std::string header;
        // The time, the bracketed figures and the short id are each optional; two spaces go before
        // a part when something already stands in front of it. Without a time, the figures give
        // "[12 in / 30 out / 42 tok]" at the very start.
        if (auto at = fields::text_of(m, "created_at")) header = format_ts_iso(*at);
        if (!parts.empty()) header += fmt::format("{}[{}]", header.empty() ? "" : "  ", fmt::join(parts, " / "));
        // The short id is what /message takes back.
        if (auto id = fields::text_of(m, "id"); id && !id->empty())
            header += fmt::format("{}id {}", header.empty() ? "" : "  ", clean(text::prefix_chars(*id, SHORT_ID_CHARS)));
        // Adds up the totals of all roles, though the sum is shown under assistant messages alone.
        // Totals of 100 and then 50 show 100 and 150. It covers the messages passed in, not older
        // ones of the chat that were not fetched.
        if (total) running += *total;

        std::optional<std::string> name;
        if (role == "assistant") name = std::string(assistant_label);
        auto block = render::format_history_message_named(role, name, fields::text_of(m, "content").value_or(""),
                                                          header, width, calls);
        if (role == "assistant" && running > 0) block += fmt::format("\n{}  cumulative: {} tokens{}", dim, running, reset);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Rounds up: with a page size of 10, 21 messages make 3 pages and 20 make 2. No messages make no
// page.
size_t page_count(size_t messages) { return (messages + PAGE_SIZE - 1) / PAGE_SIZE; }

namespace {

// Half open: start is the first block of the page, end the one after its last.
struct PageRange {
    size_t start, end;
};

// Pages are counted back from the end of the list. With a page size of 10 and 25 messages, page 0
// is 15 to 25, page 1 is 5 to 15 and page 2 is 0 to 5. Both subtractions are guarded because
// size_t would wrap below zero; a page past the oldest comes out empty.
PageRange page_range(size_t messages, size_t page) {
    size_t back = PAGE_SIZE * page;
    size_t end = messages > back ? messages - back : 0;
    return {end > PAGE_SIZE ? end - PAGE_SIZE : 0, end};
}

std::string page_header(size_t messages, size_t page) {
    auto [start, end] = page_range(messages, page);
    return fmt::format("{}─── History - {} messages  ({}–{})  page {}/{} ───{}", dim, messages, start, end, page + 1,
                       page_count(messages), reset);
}

std::string page_footer(size_t messages, size_t page) {
    bool last = page + 1 >= page_count(messages);
    return fmt::format("{}─── {}  {}  q/ESC quit ───{}", dim, page == 0 ? "· newest" : "←/↑ newer",
                       last ? "· oldest" : "→/↓ older", reset);
}

}  // namespace

// Header, blocks and footer, with an empty line after the header and after each block. page_rows
// adds one row for each of those empty lines, so a change to the spacing here has to be made there
// as well.
std::string pager_page(const std::vector<std::string>& blocks, size_t page) {
    auto [start, end] = page_range(blocks.size(), page);
    std::string text = page_header(blocks.size(), page) + "\n\n";
    for (size_t i = start; i < end; ++i) text += blocks[i] + "\n\n";
    text += page_footer(blocks.size(), page) + "\n";
    return text;
}

size_t visible_rows(std::string_view text, size_t cols) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            plain.push_back(text[i]);
            continue;
        }
        // Skips an escape sequence up to and including its first ASCII letter, as in \x1b[2m,
        // because colour codes take no columns.
        while (++i < text.size()) {
            char c = text[i];
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) break;
        }
    }
    auto lines = text::lines_of(plain);
    if (lines.empty()) return 1;
    size_t rows = 0;
    for (auto line : lines) {
        size_t width = text::display_width(line);
        // Rounds up to whole terminal rows: at 80 columns a line of 80 takes one, 81 takes two,
        // and an empty line still takes one. The maximum keeps a zero column count from dividing
        // by zero.
        rows += width == 0 ? 1 : (width + cols - 1) / std::max<size_t>(cols, 1);
    }
    return rows;
}

size_t page_rows(const std::vector<std::string>& blocks, size_t page, size_t cols) {
    auto [start, end] = page_range(blocks.size(), page);
    size_t rows = visible_rows(page_header(blocks.size(), page), cols) + 1;
    for (size_t i = start; i < end; ++i) rows += visible_rows(blocks[i], cols) + 1;
    return rows + visible_rows(page_footer(blocks.size(), page), cols);
}

void cmd_history(CliAgent& agent, uint64_t count) {
    auto chat = agent.chat_id();
    if (!chat) {
        render::empty_state("No active chat. Start a conversation first.");
        render::print("", true);
        return;
    }
    auto label = agent.config().active_agent_name.value_or("assistant");
    std::vector<Json> messages;
    try {
        messages = agent.get_history(*chat, count);
    } catch (const VeskError& e) {
        line(red, fmt::format("Error: {}", e.what()));
        return;
    }
    // Ending here also means the code below has at least one block, and so at least one page.
    if (messages.empty()) {
        out("No messages in this chat yet.\n");
        return;
    }
    size_t width = block_width();
    log_assistant_keys(messages);
    auto blocks = history_blocks(messages, label, width);
    // Paging needs keys one at a time; without a terminal everything is printed.
    if (blocks.size() <= PAGE_SIZE || !term::stdin_is_tty() || !term::stdout_is_tty()) {
        print_all(blocks, width);
        return;
    }
    try {
        // Blocks are complete before the pager starts, so if the terminal gives out they can be
        // printed in full without asking the server again.
        run_pager(blocks);
    } catch (const term::TermError&) {
        print_all(blocks, width);
    }
}

// --- /message --------------------------------------------------------------------

std::string message_detail_header(const Json& m) {
    std::string text = "\n";
    text += fmt::format("{}Message: {}{}{}\n", bold, dim, clean(fields::text_of(m, "id").value_or("?")), reset);
    text += fmt::format("  {0}Role:{1}         {2}{3}{1}\n", dim, reset, bold, clean(fields::text_of(m, "role").value_or("?")));
    std::string created;
    // A time that does not parse leaves the value blank, but the row stays.
    if (auto at = fields::text_of(m, "created_at"); at && parse_rfc3339(*at)) created = format_ts_iso(*at);
    text += fmt::format("  {}Created:{}      {}\n", dim, reset, created);
    auto provider = fields::text_of(m, "llm_provider");
    auto model = fields::text_of(m, "llm_model");
    if (provider && model)
        text += fmt::format("  {}Model:{}       {} / {}\n", dim, reset, clean(*provider), clean(*model));
    else if (model)
        text += fmt::format("  {}Model:{}       {}\n", dim, reset, clean(*model));
    const Json* usage = fields::member(m, "token_usage");
    if (usage) {
        auto p = fields::uint_of(*usage, "prompt_tokens");
        auto c = fields::uint_of(*usage, "completion_tokens");
        auto t = fields::uint_of(*usage, "total_tokens");
        // Needs all three counts for the full row; with any part missing, the total alone is shown
        // if there is one, else no row.
        if (p && c && t)
            text += fmt::format("  {}Tokens:{}      {} prompt / {} completion / {} total\n", dim, reset, *p, *c, *t);
        else if (t)
            text += fmt::format("  {}Tokens:{}      {} total\n", dim, reset, *t);
    }
    if (auto ms = fields::uint_of(m, "execution_time_ms")) {
        if (*ms > 999)
            text += fmt::format("  {}Exec Time:{}   {} ({}ms)\n", dim, reset, seconds_text(*ms), *ms);
        else
            text += fmt::format("  {}Exec Time:{}   {}ms\n", dim, reset, *ms);
    }
    // The count decides whether there is a row; the names are an addition to it. Each name is
    // listed once, so five calls of two tools read "5 calls" with two names.
    if (auto count = fields::uint_of(m, "tool_call_count"); count && *count != 0) {
        std::vector<std::string> names;
        if (const Json* history = fields::member(m, "tool_call_history")) {
            const Json* calls = fields::member(*history, "tool_calls");
            if (calls && calls->is_array())
                for (const auto& call : *calls)
                    if (auto name = fields::text_of(call, "name");
                        name && std::find(names.begin(), names.end(), clean(*name)) == names.end())
                        names.push_back(clean(*name));
        }
        auto suffix = names.empty() ? std::string() : fmt::format(" ({})", fmt::join(names, ", "));
        text += fmt::format("  {}Tools:{}       {} calls{}\n", dim, reset, *count, suffix);
    }
    return text;
}

void cmd_message_detail(CliAgent& agent, std::string_view id) {
    // Refused before the search, as every id begins with the empty text and would match.
    if (id.empty()) {
        out("Usage: /message <message_id>\n");
        line(dim, "Get message IDs from /history");
        return;
    }
    auto chat = agent.chat_id();
    if (!chat) {
        line(red, "No active chat.");
        return;
    }
    std::vector<Json> messages;
    try {
        // Asks for as many messages as the type can express, since the one wanted may lie anywhere
        // in the chat.
        messages = agent.get_history(*chat, std::numeric_limits<uint64_t>::max());
    } catch (const VeskError& e) {
        line(red, fmt::format("Error: {}", e.what()));
        return;
    }
    // Only reading: a beginning several ids share shows the oldest of them,
    // and says so; the whole id wins.
    auto id_of = [](const Json& m) { return fields::text_of(m, "id").value_or(""); };
    // An exact match is looked for first, so that an id which is also the beginning of another can
    // still be reached.
    auto it = std::find_if(messages.begin(), messages.end(), [&](const Json& m) { return id_of(m) == id; });
    size_t others = 0;
    if (it == messages.end()) {
        for (auto m = messages.begin(); m != messages.end(); ++m)
            if (id_of(*m).starts_with(id)) {
                // it still being at the end means nothing has been found yet: the first match in
                // list order is kept and later ones are counted. For "ab" among ab1, ab2 and ab3,
                // ab1 is shown and others is 2.
                if (it == messages.end()) it = m;
                else ++others;
            }
    }
    if (it == messages.end()) {
        line(red, fmt::format("Message '{}' not found in current chat.", clean(id)));
        return;
    }
    if (others > 0)
        line(dim, fmt::format("{} other message{} begin{} with '{}' too; the oldest is shown.", others,
                              others == 1 ? "" : "s", others == 1 ? "s" : "", clean(id)));
    size_t width = block_width();
    auto rule = fmt::format("{}{}{}\n", dim, text::repeat("─", width), reset);
    out(message_detail_header(*it) + "\n" + rule);
    render::render_markdown(fields::text_of(*it, "content").value_or(""), width);
    out(rule);
}

// --- /title ----------------------------------------------------------------------

void cmd_set_title(CliAgent& agent, std::string_view title) {
    if (title.empty()) {
        out("Usage: /title <text>\n");
        return;
    }
    try {
        // Comes before the local save below: when it throws, the command ends and the saved chat
        // state keeps what it had.
        agent.set_title(title);
    } catch (const VeskError& e) {
        line(red, fmt::format("Error: {}", e.what()));
        return;
    }
    out(fmt::format("Chat title set to {}{}{}\n", yellow, clean(title), reset));
    // Saves the title as typed; clean() was applied just for the line printed above.
    save_chat_state({agent.chat_id(), std::string(title)});
}

}  // namespace vesk::cli::history
