#include "cli/tui/stream.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/display.hpp"
#include "cli/state.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "stream_types.hpp"

namespace vesk::cli::tui::stream {

bool is_destructive(std::string_view tool) {
    return tool == "file_move" || tool == "file_copy" || tool == "shell_exec" || tool == "file_delete";
}

namespace {

struct Turn {
    std::string message;
    std::shared_ptr<CliAgent> agent;
    UiSender tx;
    std::stop_token cancel;
    std::vector<std::string> denied;

    bool ended = false;  // a turn-end event went out

    void send(UiEvent e) {
        if (std::holds_alternative<UiEvent::TurnDone>(e.value) || std::holds_alternative<UiEvent::TurnError>(e.value))
            ended = true;
        tx.send(std::move(e));
    }

    void note_denied(std::string_view error) {
        for (auto& name : stream_types::parse_denied_collections(error))
            if (std::find(denied.begin(), denied.end(), name) == denied.end()) denied.push_back(std::move(name));
    }

    void finish() {
        send(UiEvent::TurnDone{});
        if (!denied.empty()) send(UiEvent::DeniedCollections{denied});
    }

    void done(const StreamEvent::Done& d) {
        if (d.token_usage) agent->accumulate_usage(*d.token_usage);
        if (d.execution_time_ms) agent->record_execution_time(*d.execution_time_ms);
        if (auto id = agent->chat_id()) cli::save_chat_state({*id, agent->chat_title()});
        finish();
    }

    // Asks the view; false when the turn was cancelled meanwhile (the
    // refusal is posted and the turn's end reported).
    bool confirm(const StreamEvent::ConfirmTool& c) {
        auto [reply_tx, reply_rx] = platform::oneshot<ConfirmReply>();
        PendingConfirm pc;
        pc.tool = c.tool;
        pc.summary = display::tool_call_summary(c.tool, c.params);
        pc.preview = c.params.dump(2, ' ', false, Json::error_handler_t::replace);
        pc.reply = std::move(reply_tx);
        pc.destructive = is_destructive(c.tool);
        send(UiEvent::ConfirmTool{std::move(pc)});

        auto r = reply_rx.recv(cancel);
        if (r.status == platform::RecvStatus::Stopped) {
            try {
                agent->execute_confirmed_tool(c.call_id, c.chat_id, c.tool, c.params, false, false, std::nullopt);
            } catch (const std::exception&) {
            }
            send(UiEvent::TurnError{"cancelled"});
            return false;
        }
        // A confirmation dropped without an answer counts as a denial.
        ConfirmReply reply = r ? *r : ConfirmReply{};
        std::optional<std::string_view> note;
        if (reply.note) note = *reply.note;
        try {
            if (reply.decision != ToolDecision::Deny && vesk::is_client_tool(c.tool))
                agent->execute_client_tool_locally(c.tool, c.params, c.call_id, c.chat_id, note);
            else
                agent->execute_confirmed_tool(c.call_id, c.chat_id, c.tool, c.params,
                                              reply.decision != ToolDecision::Deny,
                                              reply.decision == ToolDecision::AllowAlways, note);
        } catch (const std::exception& e) {
            send(UiEvent::ToolFinished{c.tool, e.what(), false});
            return true;
        }
        switch (reply.decision) {
        case ToolDecision::AllowAlways: send(UiEvent::ToolFinished{c.tool, "allowed always", true}); break;
        case ToolDecision::AllowOnce: send(UiEvent::ToolFinished{c.tool, "allowed", true}); break;
        case ToolDecision::Deny: send(UiEvent::ToolFinished{c.tool, "denied", false}); break;
        }
        return true;
    }

    void run() {
        send(UiEvent::Status{"Connecting..."});
        if (cancel.stop_requested()) {
            send(UiEvent::TurnError{"cancelled"});
            return;
        }
        platform::Receiver<StreamEvent> events;
        try {
            events = agent->chat_stream(message);
        } catch (const std::exception& e) {
            send(UiEvent::TurnError{fmt::format("streaming unavailable — client tools and live output need SSE: {}", e.what())});
            return;
        }
        for (;;) {
            auto r = events.recv(cancel);
            if (r.status == platform::RecvStatus::Stopped) {
                agent->cancel_stream();
                send(UiEvent::TurnError{"cancelled"});
                return;
            }
            if (!r) {
                finish();
                return;
            }
            if (!handle(r->value)) return;
        }
    }

    // False once the turn has ended.
    bool handle(const StreamEvent::Value& ev) {
        using E = StreamEvent;
        if (auto* c = std::get_if<E::Chunk>(&ev)) {
            if (!c->text.empty()) send(UiEvent::Delta{c->text});
        } else if (auto* t = std::get_if<E::ToolCall>(&ev)) {
            send(UiEvent::ToolStarted{t->tool, display::tool_call_summary(t->tool, t->params)});
        } else if (auto* t = std::get_if<E::ToolResult>(&ev)) {
            if (t->success) {
                send(UiEvent::ToolFinished{t->tool, {}, true});
            } else {
                auto detail = t->error.value_or("failed");
                note_denied(detail);
                send(UiEvent::ToolFinished{t->tool, std::move(detail), false});
            }
        } else if (std::holds_alternative<E::ClearOutput>(ev)) {
            send(UiEvent::ClearStream{});
        } else if (auto* r = std::get_if<E::Retrying>(&ev)) {
            send(UiEvent::Retrying{r->attempt, r->max_attempts, r->reason});
        } else if (auto* e = std::get_if<E::Error>(&ev)) {
            send(UiEvent::TurnError{e->text});
            return false;
        } else if (auto* c = std::get_if<E::ConfirmTool>(&ev)) {
            return confirm(*c);
        } else if (auto* d = std::get_if<E::Done>(&ev)) {
            done(*d);
            return false;
        }
        return true;
    }
};

}  // namespace

void drive_chat(std::string message, std::shared_ptr<CliAgent> agent, UiSender tx, std::stop_token cancel) {
    Turn turn{std::move(message), std::move(agent), tx, std::move(cancel), {}, false};
    try {
        turn.run();
    } catch (const std::exception& e) {
        // Whatever went wrong, the view must leave the turn.
        if (!turn.ended) tx.send(UiEvent::TurnError{e.what()});
    }
}

}  // namespace vesk::cli::tui::stream
