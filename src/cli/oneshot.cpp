#include "cli/oneshot.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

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
// A name stands inside one line of ours: a line break in it must not start a
// line that looks like the program's own.
std::string name(std::string_view s) { return render::strip_controls_one_line(s); }

// The record of what ran on this machine: the paths and the command go
// whole, since a cut could hide where a path really leads ("sub/.." cut to
// "sub/."). Other arguments keep the usual short summary.
std::string approved_summary(std::string_view tool, const Json& params) {
    auto whole = [&](const char* key) -> std::optional<std::string> {
        auto it = params.is_object() ? params.find(key) : params.end();
        if (it == params.end() || !it->is_string()) return std::nullopt;
        return clean(it->get_ref<const std::string&>());
    };
    if (tool == "file_copy" || tool == "file_move")
        return fmt::format("{} -> {}", whole("source").value_or("?"), whole("destination").value_or("?"));
    if (auto path = whole("path")) return *path;
    if (auto command = tool == "shell_exec" ? whole("command") : std::nullopt) return *command;
    return display::tool_call_summary(tool, params);
}

// The answer's text, gathered while events are waiting and written in one
// go once none is left; whatever goes to the other stream, or a tool run,
// writes it first, so both streams keep the order of the events.
class AnswerText {
public:
    AnswerText(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
    void add(std::string_view text) {
        text_ += text;
        if (text_.size() >= kMax) flush();
    }
    void flush() {
        if (text_.empty()) return;
        put(out_, text_);
        line_open_ = !text_.ends_with('\n');
        text_.clear();
    }
    // A line on the other stream: on a terminal both share one cursor, so a
    // note never starts behind answer text that has not ended its line.
    void note(std::string_view line) {
        flush();
        if (line_open_) put(err_, "\n");
        line_open_ = false;
        put(err_, line);
    }

private:
    static constexpr size_t kMax = 1 << 16;  // a long burst still streams out
    std::FILE* out_;
    std::FILE* err_;
    std::string text_;
    bool line_open_ = false;  // the answer's last line has no line feed yet
};

// Nobody is asked: client tools run here, server tools are approved once.
// What runs on this machine is named first, so the user can see what the
// run did.
void approve(CliAgent& agent, const StreamEvent::ConfirmTool& c, AnswerText& answer) {
    try {
        if (is_client_tool(c.tool)) {
            answer.note(fmt::format("  \u21b3 auto-approved: {}  {}\n", name(c.tool), approved_summary(c.tool, c.params)));
            agent.execute_client_tool_locally(c.tool, c.params, c.call_id, c.chat_id, std::nullopt);
        } else {
            agent.execute_confirmed_tool(c.call_id, c.chat_id, c.tool, c.params, true, false, std::nullopt);
        }
    } catch (const VeskError& e) {
        answer.note(fmt::format("Warning: tool '{}' failed: {}\n", name(c.tool), clean(e.what())));
    }
}

enum class Next { Read, End, Fail };

Next handle(CliAgent& agent, const StreamEvent& event, AnswerText& answer) {
    auto put_err = [&](std::string_view s) { answer.note(s); };
    return std::visit(
        [&](const auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, StreamEvent::Chunk>) {
                answer.add(clean(ev.text));
            } else if constexpr (std::is_same_v<T, StreamEvent::ToolCall>) {
                put_err(fmt::format("  \u21b3 {}  {}\n", name(ev.tool), display::tool_call_summary(ev.tool, ev.params)));
            } else if constexpr (std::is_same_v<T, StreamEvent::ToolResult>) {
                if (ev.success)
                    put_err(fmt::format("  \u21b3 \u2713 {}\n", name(ev.tool)));
                else
                    put_err(fmt::format("  \u21b3 \u2717 {}: {}\n", name(ev.tool), clean(ev.error.value_or("failed"))));
            } else if constexpr (std::is_same_v<T, StreamEvent::ConfirmTool>) {
                answer.flush();
                approve(agent, ev, answer);
            } else if constexpr (std::is_same_v<T, StreamEvent::Error>) {
                put_err(fmt::format("Error: {}\n", clean(ev.text)));
                return Next::Fail;
            } else if constexpr (std::is_same_v<T, StreamEvent::Done>) {
                return Next::End;
            }
            return Next::Read;
        },
        event.value);
}

}  // namespace

int run(CliAgent& agent, std::string_view message, std::FILE* out, std::FILE* err) {
    agent.create_chat();
    auto events = agent.chat_stream(message);
    AnswerText answer(out, err);
    std::vector<StreamEvent> batch;
    auto next = Next::Read;
    while (next == Next::Read) {
        // Every event already waiting is taken at once; the text is written
        // when none is left, so a burst costs one write and a lone delta is
        // still shown at once.
        batch.clear();
        auto status = events.try_recv_all(batch);
        if (status == platform::RecvStatus::Timeout) {
            answer.flush();
            // The reader ends a silent stream on its own idle limit, which
            // closes this channel; the time-out only lets the loop look again.
            status = events.recv_all(batch, {}, std::chrono::seconds(1));
        }
        if (status == platform::RecvStatus::Timeout) continue;
        if (status != platform::RecvStatus::Value) break;
        for (const auto& event : batch)
            if ((next = handle(agent, event, answer)) != Next::Read) break;
    }
    answer.flush();
    if (next == Next::Fail) return 1;
    put(out, "\n");
    version_check::print_pending_update_banner();
    return 0;
}

}  // namespace vesk::cli::oneshot
