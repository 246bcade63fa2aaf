#include "cli/oneshot.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "cli/display.hpp"
#include "cli_agent.hpp"
#include "render.hpp"
#include "version_check.hpp"

namespace vesk::cli::oneshot {

namespace {

void put(std::FILE* f, std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

// Text from the server or the model, on either stream, terminal or not:
// nothing in it may reach a terminal as a control sequence.
std::string clean(std::string_view s) { return render::strip_controls(s); }

// Nobody is asked: client tools run here, server tools are approved once.
// What runs on this machine is named first, so the user can see what the
// run did.
void approve(CliAgent& agent, const StreamEvent::ConfirmTool& c, std::FILE* err) {
    try {
        if (is_client_tool(c.tool)) {
            put(err, fmt::format("  \u21b3 auto-approved: {}  {}\n", clean(c.tool),
                                 display::tool_call_summary(c.tool, c.params)));
            agent.execute_client_tool_locally(c.tool, c.params, c.call_id, c.chat_id, std::nullopt);
        } else {
            agent.execute_confirmed_tool(c.call_id, c.chat_id, c.tool, c.params, true, false, std::nullopt);
        }
    } catch (const VeskError& e) {
        put(err, fmt::format("Warning: tool '{}' failed: {}\n", clean(c.tool), clean(e.what())));
    }
}

}  // namespace

int run(CliAgent& agent, std::string_view message, std::FILE* out, std::FILE* err) {
    agent.create_chat();
    auto events = agent.chat_stream(message);
    for (;;) {
        // The reader ends a silent stream on its own idle limit, which closes
        // this channel; the time-out only lets the loop look again.
        auto r = events.recv(std::chrono::seconds(1));
        if (r.status == platform::RecvStatus::Timeout) continue;
        if (!r) break;
        enum class Next { Read, End, Fail };
        auto next = std::visit(
            [&](const auto& ev) {
                using T = std::decay_t<decltype(ev)>;
                if constexpr (std::is_same_v<T, StreamEvent::Chunk>) {
                    put(out, clean(ev.text));
                } else if constexpr (std::is_same_v<T, StreamEvent::ToolCall>) {
                    put(err, fmt::format("  \u21b3 {}  {}\n", clean(ev.tool), display::tool_call_summary(ev.tool, ev.params)));
                } else if constexpr (std::is_same_v<T, StreamEvent::ToolResult>) {
                    if (ev.success)
                        put(err, fmt::format("  \u21b3 \u2713 {}\n", clean(ev.tool)));
                    else
                        put(err, fmt::format("  \u21b3 \u2717 {}: {}\n", clean(ev.tool), clean(ev.error.value_or("failed"))));
                } else if constexpr (std::is_same_v<T, StreamEvent::ConfirmTool>) {
                    approve(agent, ev, err);
                } else if constexpr (std::is_same_v<T, StreamEvent::Error>) {
                    put(err, fmt::format("Error: {}\n", clean(ev.text)));
                    return Next::Fail;
                } else if constexpr (std::is_same_v<T, StreamEvent::Done>) {
                    return Next::End;
                }
                return Next::Read;
            },
            r->value);
        if (next == Next::Fail) return 1;
        if (next == Next::End) break;
    }
    put(out, "\n");
    version_check::print_pending_update_banner();
    return 0;
}

}  // namespace vesk::cli::oneshot
