// /attach: a text file goes out at once inside a chat message, any other file
// is queued for the next one; the queue can be listed and cleared.
#include <fmt/format.h>

#include "cli/collections.hpp"
#include "cli/colored.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::collections {

using namespace colored;

namespace {

// Routes a local file to the agent by its MIME type: text goes straight into a chat message,
// anything else into the agent's queue of pending attachments. cmd_attach turns the typed argument
// into a path, prepare_attachment picks the route and returns a message, a queue status or a
// refusal, and cmd_attach alone acts on that result by printing or sending. The queue lives in the
// agent, so the list and clear commands hold no state of their own.
void out(std::string_view text) { render::print(text, true); }

std::string_view trim_char(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string attach_path(std::string_view arg) {
    // Whitespace goes first, then double quotes, then single ones. So "'a b'" becomes a b, but '"a
    // b"' keeps its double quotes, because the outer single quotes hide them from the earlier
    // pass.
    return std::string(trim_char(trim_char(text::trim(arg), '"'), '\''));
}

bool is_text_mime(std::string_view mime) { return mime.starts_with("text/") || mime == "application/json"; }

std::string inline_message(std::string_view path, std::string_view text) {
    return fmt::format("Here is the contents of `{}`:\n\n```\n{}\n```\n\nPlease review this file.", path, text);
}

InlineText read_inline_text(const std::string& path) {
    // One byte past the limit says whether there is more, and where the
    // character at the limit begins.
    auto bytes = read_file_head(path, TEXT_ATTACH_LIMIT + 1).bytes;
    bool longer = bytes.size() > TEXT_ATTACH_LIMIT;
    if (longer) {
        // Index 50,000 exists here, since 50,001 bytes were read. If a three-byte character starts
        // at 49,999, the byte at 50,000 is a continuation byte, so end steps back to 49,999 and
        // the character is dropped whole.
        size_t end = TEXT_ATTACH_LIMIT;
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
        bytes.resize(end);
    }
    // Checked after the cut, because a character split by the read limit would make a valid file
    // fail.
    if (!text::is_valid_utf8(bytes)) throw FileReadError("the file is not valid UTF-8 text");
    if (longer) bytes += "...\n[truncated at 50KB]";
    return {inline_message(path, bytes), bytes.size()};
}

AttachResult prepare_attachment(CliAgent& agent, const std::string& path) {
    // The MIME type settles the route for good: a text file that cannot be read is refused, not
    // queued instead.
    if (is_text_mime(detect_mime_for_attach(path))) {
        try {
            return read_inline_text(path);
        } catch (const FileReadError& e) {
            return AttachRefused{fmt::format("{}Cannot read file: {}{}\n", red, render::strip_controls(e.what()), reset)};
        }
    }
    try {
        return agent.attach_file(path);
    } catch (const VeskError& e) {
        return AttachRefused{fmt::format("{}Cannot attach file:{} {}\n", red, reset, render::strip_controls(e.what()))};
    }
}

std::string attach_list_text(const std::vector<Attachment>& pending) {
    if (pending.empty()) return fmt::format("{}No pending attachments.{}\n", dim, reset);
    std::string text = fmt::format("{}Pending attachments ({}):{}\n", dim, pending.size(), reset);
    for (size_t i = 0; i < pending.size(); ++i)
        text += fmt::format("  {} {} \u00b7 {} bytes\n", i + 1, pending[i].mime_type,
                            base64_decoded_size(pending[i].data));
    text += fmt::format("{}They'll be sent with your next chat message. Use /attach clear to drop.{}\n", dim, reset);
    return text;
}

void cmd_attach(CliAgent& agent, std::string_view arg, const SendMessage& send) {
    auto path = attach_path(arg);
    // The cleaned copy is for display; the path as typed opens the file and is named in the
    // message.
    auto shown = render::strip_controls(path);
    auto result = prepare_attachment(agent, path);
    if (auto* text = std::get_if<InlineText>(&result)) {
        line(dim, fmt::format("Attached {} ({} bytes)", shown, text->bytes));
        send(agent, text->message);
    } else if (auto* queued = std::get_if<AttachmentStatus>(&result)) {
        line(dim, fmt::format("Queued {} ({} \u00b7 {} bytes). {} pending. Send your next message to forward.", shown,
                              queued->mime_type, queued->size, queued->pending));
    } else {
        out(std::get<AttachRefused>(result).text);
    }
}

void cmd_attach_list(CliAgent& agent) { out(attach_list_text(agent.pending_attachments())); }

void cmd_attach_clear(CliAgent& agent) {
    agent.clear_pending_attachments();
    line(dim, "Pending attachments cleared.");
}

}  // namespace vesk::cli::collections
