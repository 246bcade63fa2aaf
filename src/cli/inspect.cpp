/*
 * Builds the replies of /expand and /last as coloured text from what turn_capture holds, and
 * prints them. The text functions return strings and write nothing; output happens in the two
 * command functions at the end. Captured text takes one of two ways into a reply: names, addresses
 * and other one-line values pass through clean, while arguments, results, requests and responses
 * go through body_lines, which keeps their line structure.
 */
#include "cli/inspect.hpp"

#include <optional>

#include <fmt/format.h>

#include "cli/colored.hpp"
#include "cli/pick_rows.hpp"
#include "cli/time_text.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"
#include "turn_capture.hpp"

namespace vesk::cli::inspect {

using namespace colored;

namespace {

// Server text made safe for one line: controls gone, line ends and tabs blanks.
std::string clean(std::string_view s) { return render::strip_controls_one_line(s); }


// Each line of a body after two blanks; no line for a final line feed.
std::string body_lines(std::string_view body) {
    // This local hides the function clean: a body needs its line feeds, which the one-line form
    // would turn into blanks.
    auto clean = render::strip_controls(body);
    std::string out;
    for (auto l : text::lines_of(clean)) fmt::format_to(std::back_inserter(out), "  {}\n", l);
    return out;
}

std::string_view status_color(bool ok) { return ok ? green : red; }
std::string_view status_word(bool ok) { return ok ? "OK" : "FAILED"; }

// Takes the id as the list prints it or bare, so "t#12" and "12" both give 12. The loop also
// removes a repeated prefix: "t#t#12" is 12 as well.
std::optional<uint32_t> parse_id(std::string_view arg) {
    while (arg.starts_with("t#")) arg.remove_prefix(2);
    return pick_rows::parse_u32(arg);
}

}  // namespace

std::string expand_text(std::string_view raw) {
    auto arg = text::trim(raw);
    if (arg.empty()) {
        auto calls = turn_capture::recent_tools(10);
        if (calls.empty())
            return paint(dim, "No tool calls captured yet. Run a chat that invokes a tool first.") + "\n";
        std::string out = paint(yellow, "Recent tool calls") + "\n";
        for (const auto& c : calls)
            fmt::format_to(std::back_inserter(out), "  {}  {}  {}\n", paint(dim, fmt::format("t#{}", c.id)),
                           paint(status_color(c.success), status_word(c.success)), clean(c.tool));
        return out + paint(dim, "Use /expand t#NN to dump the full body.") + "\n";
    }
    // Two different failures follow: text that is no number is refused here, while a well-formed
    // number that the capture does not hold gets the message about the ring.
    auto id = parse_id(arg);
    if (!id)
        return paint(yellow, fmt::format("Invalid id {}. Try /expand to list ids.", clean(arg))) + "\n";
    auto call = turn_capture::tool_by_id(*id);
    if (!call)
        return paint(dim, fmt::format("No captured tool with id t#{} (it may have aged out of the ring).", *id)) + "\n";
    std::string out = fmt::format("{}t#{}{} {}{}{} {}  {}({}ms){}\n", yellow, call->id, reset,
                                  status_color(call->success), status_word(call->success), reset,
                                  clean(call->tool), dim, call->duration_ms, reset);
    out += "  " + paint(dim, "--- params ---") + "\n" + body_lines(call->args);
    out += "  " + paint(dim, "--- result ---") + "\n" + body_lines(call->result);
    return out;
}

std::string last_text() {
    auto turn = turn_capture::last();
    if (!turn) return paint(dim, "No turns captured yet. Send a message first.") + "\n";
    std::string out = fmt::format("{}Last turn{} {}({}, {} {}, {} \u00b7 {}ms){}\n", yellow, reset, dim,
                                  local_hms(turn->timestamp), clean(turn->method),
                                  clean(turn->endpoint), pick_rows::status_text(turn->status),
                                  turn->duration_ms, reset);
    out += fmt::format("  {}    {}\n", paint(dim, "url:"), clean(turn->url));
    out += fmt::format("  {}  {}\n", paint(dim, "class:"), clean(turn->error_class.value_or("ok")));
    // An empty body gets a marker of its own, because body_lines returns nothing for it and the
    // heading would stand over nothing.
    auto body = [&](std::string_view head, const std::string& text) {
        out += "  " + paint(dim, head) + "\n";
        out += text.empty() ? "  " + paint(dim, "(empty)") + "\n" : body_lines(text);
    };
    body("--- request ---", turn->request_body);
    body("--- response ---", turn->response_body);
    return out;
}

void cmd_expand(std::string_view arg) { render::print(expand_text(arg), true); }
void cmd_last() { render::print(last_text(), true); }

}  // namespace vesk::cli::inspect
