#include "cli/tui/stream.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "auth.hpp"
#include "cli/chat.hpp"
#include "cli/display.hpp"
#include "cli/state.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "platform/interrupt.hpp"
#include "stream_types.hpp"
#include "text.hpp"
#include "turn_capture.hpp"

namespace vesk::cli::tui::stream {

using stream_types::is_destructive;

// --- EventFilter -------------------------------------------------------------------

namespace {

constexpr std::string_view MARKERS[] = {R"({"__tool_event")", R"({"__progress")", R"({"__thinking")"};

bool starts_marker(std::string_view rest) {
    return std::any_of(std::begin(MARKERS), std::end(MARKERS), [&](auto m) { return rest.starts_with(m); });
}

}  // namespace

EventFilter::Out EventFilter::push(std::string_view piece) {
    Out out;
    for (size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (!capturing_) {
            if (c == '{' && starts_marker(piece.substr(i))) {
                capturing_ = true;
                capture_.assign(1, c);
                depth_ = 1;
                in_string_ = escaped_ = false;
            } else {
                out.visible += c;
            }
            continue;
        }
        capture_ += c;
        if (escaped_) {
            escaped_ = false;
        } else if (in_string_) {
            if (c == '"') in_string_ = false;
            else if (c == '\\') escaped_ = true;
        } else if (c == '"') {
            in_string_ = true;
        } else if (c == '{') {
            ++depth_;
        } else if (c == '}' && --depth_ == 0) {
            try {
                out.objects.push_back(parse_json(capture_));
            } catch (const std::exception&) {
                // a malformed object stays hidden
            }
            capture_.clear();
            capturing_ = in_string_ = escaped_ = false;
        }
    }
    return out;
}

std::string tail(std::string_view s, size_t n) {
    size_t count = text::char_count(s);
    if (count <= n) return std::string(s);
    size_t skip = text::prefix_chars(s, count - n).size();
    return std::string(s.substr(skip));
}

std::string heartbeat_status(uint64_t idle_ms, uint64_t idle_timeout_ms) {
    return fmt::format("Waiting… idle {}s / {}s", idle_ms / 1000, idle_timeout_ms / 1000);
}

std::string error_text(std::string_view error) {
    auto cls = classify_error(error);
    if (cls == ErrorClass::Cancelled) return "cancelled";
    if (auto h = hint(cls)) return fmt::format("[{}] {} — {}", label(cls), error, *h);
    return fmt::format("[{}] {}", label(cls), error);
}

namespace {

using Clock = std::chrono::steady_clock;

// Sign-in progress of a re-login, shown in the view: the device code in a
// pop-up (anything written under the full-screen view would be drawn over at
// once), the rest as system lines.
// The turn's sender: every event carries the turn's tag.
struct TurnSender {
    UiSender tx;
    uint64_t turn = 0;
    bool send(UiEvent e) {
        e.turn = turn;
        return tx.send(std::move(e));
    }
};

struct ViewAuthOutput {
    TurnSender* tx;
    void show_device_code(std::string_view code, std::string_view url) const {
        tx->send(UiEvent::OpenOverlay{
            "sign in again",
            fmt::format("Your session expired. Open this address in a browser and enter the code:\n\n"
                        "  {}\n\n  code: {}\n\nThe message is sent again once you have signed in.",
                        url, code)});
    }
    void browser_opened(bool opened) const { tx->send(UiEvent::System{std::string(auth::browser_opened_text(opened))}); }
    void info(std::string_view m) const { tx->send(UiEvent::Status{std::string(m)}); }
    void error(std::string_view m) const { tx->send(UiEvent::System{std::string(m)}); }
    void success(std::string_view m) const { tx->send(UiEvent::System{std::string(m)}); }
};

struct Turn {
    Turn(std::string m, std::shared_ptr<CliAgent> a, UiSender t, std::stop_token c, uint64_t id)
        : message(std::move(m)), agent(std::move(a)), tx{std::move(t), id}, cancel(std::move(c)) {}

    std::string message;
    std::shared_ptr<CliAgent> agent;
    TurnSender tx;
    std::stop_token cancel;
    Clock::time_point start = Clock::now();

    std::string answer;
    EventFilter filter;
    chat::ThinkingFilter thinking_filter;
    std::string thinking;
    std::vector<std::string> denied;
    bool ended = false;  // a turn-end event went out

    // Each tool's latest call, until its result comes: what /expand shows
    // beside the result, and when the call started to run.
    struct Call {
        std::string args;
        Clock::time_point start;
    };
    std::map<std::string, Call, std::less<>> calls;
    // Tools whose question was answered, until the server's result of that
    // call: whether the answer's row shows it succeeding.
    std::map<std::string, bool, std::less<>> answered;

    // Visible answer text not sent to the view yet: it goes as one delta
    // before anything else is sent, so the view sees the events' order.
    std::string delta;

    void send_delta() {
        if (!delta.empty()) tx.send(UiEvent::Delta{std::exchange(delta, {})});
    }

    void send(UiEvent e) {
        send_delta();
        if (std::holds_alternative<UiEvent::TurnDone>(e.value) || std::holds_alternative<UiEvent::TurnError>(e.value))
            ended = true;
        tx.send(std::move(e));
    }

    void capture(std::string response, std::optional<std::string> error_class, std::optional<uint16_t> status) {
        turn_capture::record({"chat", "POST", "(stream)", message, std::move(response), std::move(error_class),
                              std::chrono::system_clock::now(), turn_capture::whole_ms(Clock::now() - start),
                              status});
    }

    void called(const std::string& tool, const Json& args) {
        calls[tool] = {args.dump(2, ' ', false, Json::error_handler_t::replace), Clock::now()};
    }

    // A tool's result goes into the capture ring the line mode fills too, so
    // /expand lists what the tools box shows.
    void captured_result(const std::string& tool, bool success, const Json& result, std::string_view error) {
        Call call;
        if (auto it = calls.find(tool); it != calls.end()) {
            call = std::move(it->second);
            calls.erase(it);
        }
        std::string text(error);
        if (success)
            text = result.is_string() ? result.get<std::string>()
                                      : result.dump(2, ' ', false, Json::error_handler_t::replace);
        uint64_t ms = call.start == Clock::time_point{} ? 0 : turn_capture::whole_ms(Clock::now() - call.start);
        turn_capture::record_tool(tool, call.args, success, text, ms);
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
        try {
            agent->record_turn(d.token_usage, d.execution_time_ms);
            if (auto id = agent->chat_id()) cli::save_chat_state({*id, agent->chat_title()});
        } catch (const std::exception&) {
            // bookkeeping failures are not the user's concern
        }
        capture(answer, std::nullopt, 200);
        finish();
    }

    void fail(const std::string& error) {
        auto cls = classify_error(error);
        capture(error, std::string(label(cls)), std::nullopt);
        send(UiEvent::TurnError{error_text(error)});
    }

    // Opens the stream; a 401 signs in again once and retries. None when the
    // turn has already ended with an error.
    std::optional<platform::Receiver<StreamEvent>> open() {
        try {
            return post();
        } catch (const platform::Interrupted&) {
            send(UiEvent::TurnError{"cancelled"});
        } catch (const VeskError& e) {
            if (e.kind() == VeskError::Kind::Unauthorized && !cancel.stop_requested() && relogin()) {
                try {
                    return post();
                } catch (const platform::Interrupted&) {
                    send(UiEvent::TurnError{"cancelled"});
                } catch (const std::exception& again) {
                    send(UiEvent::TurnError{again.what()});
                }
                return std::nullopt;
            }
            unavailable(e.what());
        } catch (const std::exception& e) {
            unavailable(e.what());
        }
        return std::nullopt;
    }

    // A cancel aborts the request also while the answer's head is awaited,
    // however long the server keeps silent.
    platform::Receiver<StreamEvent> post() {
        platform::InterruptScope scope(cancel);
        return agent->chat_stream(message);
    }

    void unavailable(std::string_view error) {
        if (cancel.stop_requested()) {
            send(UiEvent::TurnError{"cancelled"});
            return;
        }
        send(UiEvent::TurnError{fmt::format("streaming unavailable — client tools and live output need SSE: {}", error)});
    }

    bool relogin() {
        send(UiEvent::Status{"Session expired. Re-authenticating..."});
        try {
            auto client = agent->client();
            auth::full_login(client, ViewAuthOutput{&tx}, cancel);
            return true;
        } catch (const std::exception&) {
            return false;  // the first attempt's error is the one shown
        }
    }

    // Asks the view; false when the turn was cancelled meanwhile (the
    // refusal is posted and the turn ends without another event). A tool
    // allowed always earlier in this session runs without asking.
    bool confirm(const StreamEvent::ConfirmTool& c) {
        std::optional<chat::KeepAlive> keepalive;
        keepalive.emplace(agent->client(), c.call_id, c.chat_id, c.tool);
        if (!is_destructive(c.tool) && agent->is_always_allowed(c.tool)) {
            called(c.tool, c.params);
            carry_out(c, ToolDecision::AllowAlways, std::nullopt, keepalive, "auto-approved (always this session)");
            return true;
        }
        auto [reply_tx, reply_rx] = platform::oneshot<ConfirmReply>();
        PendingConfirm pc;
        pc.tool = c.tool;
        pc.summary = display::tool_call_summary(c.tool, c.params);
        pc.preview = c.params.dump(2, ' ', false, Json::error_handler_t::replace);
        pc.reply = std::move(reply_tx);
        pc.destructive = is_destructive(c.tool);
        send(UiEvent::ConfirmTool{std::move(pc)});

        const auto asked = Clock::now();
        auto r = reply_rx.recv(cancel);
        // The user's wait at the question is no part of the turn's time.
        start += Clock::now() - asked;
        if (r.status == platform::RecvStatus::Stopped) {
            keepalive.reset();
            try {
                agent->execute_confirmed_tool(c.call_id, c.chat_id, c.tool, c.params, false, false, std::nullopt);
            } catch (const std::exception&) {
            }
            // The view has left the turn already (its cancel did this); say
            // so once more only if it has not seen an end.
            send(UiEvent::TurnError{"cancelled"});
            return false;
        }
        // A confirmation dropped without an answer counts as a denial.
        ConfirmReply reply = r ? *r : ConfirmReply{};
        // A destructive tool is asked about every time.
        if (reply.decision == ToolDecision::AllowAlways && is_destructive(c.tool)) reply.decision = ToolDecision::AllowOnce;
        std::optional<std::string_view> note;
        if (reply.note) note = *reply.note;
        const char* row = reply.decision == ToolDecision::AllowAlways ? "allowed always"
                          : reply.decision == ToolDecision::AllowOnce ? "allowed"
                                                                      : "denied";
        called(c.tool, c.params);  // its time runs from the answer, not the question
        carry_out(c, reply.decision, note, keepalive, row);
        return true;
    }

    // An approved client tool runs here and its outcome is posted; anything
    // else posts the decision alone. Allow-always keeps the tool in the
    // session's set, first, as a server tool's choice is kept.
    void carry_out(const StreamEvent::ConfirmTool& c, ToolDecision decision, std::optional<std::string_view> note,
                   std::optional<chat::KeepAlive>& keepalive, std::string_view row) {
        const bool approved = decision != ToolDecision::Deny;
        try {
            if (approved && vesk::is_client_tool(c.tool)) {
                if (decision == ToolDecision::AllowAlways) agent->allow_always(c.tool);
                agent->execute_client_tool_locally(c.tool, c.params, c.call_id, c.chat_id, note);
            } else {
                agent->execute_confirmed_tool(c.call_id, c.chat_id, c.tool, c.params, approved,
                                              decision == ToolDecision::AllowAlways, note);
            }
        } catch (const std::exception& e) {
            keepalive.reset();
            answered[c.tool] = false;
            send(UiEvent::ToolFinished{c.tool, e.what(), false});
            return;
        }
        keepalive.reset();
        answered[c.tool] = approved;
        send(UiEvent::ToolFinished{c.tool, std::string(row), approved});
    }

    // Whether the row of a call the user answered already says what the
    // server's result for it says; that result then adds no second row.
    bool answered_row_holds(const std::string& tool, bool success) {
        auto it = answered.find(tool);
        if (it == answered.end()) return false;
        const bool shown = it->second;
        answered.erase(it);
        return shown == success;
    }

    void run() {
        send(UiEvent::Status{"Connecting..."});
        if (cancel.stop_requested()) {
            send(UiEvent::TurnError{"cancelled"});
            return;
        }
        auto events = open();
        if (!events) return;
        // Every event already waiting is taken in one wake-up, and the text
        // of the deltas among them goes to the view as one.
        std::vector<StreamEvent> batch;
        for (;;) {
            batch.clear();
            auto status = events->recv_all(batch, cancel);
            if (status == platform::RecvStatus::Stopped) {
                agent->cancel_stream();
                send(UiEvent::TurnError{"cancelled"});
                return;
            }
            if (status != platform::RecvStatus::Value) {
                finish();
                return;
            }
            for (size_t i = 0; i < batch.size(); ++i) {
                if (i != 0 && cancel.stop_requested()) {  // e.g. during a confirmation
                    agent->cancel_stream();
                    send(UiEvent::TurnError{"cancelled"});
                    return;
                }
                if (!handle(batch[i].value)) return;
            }
            send_delta();
        }
    }

    void lifted(const Json& obj) {
        if (!obj.is_object()) return;
        auto kind = obj.find("__tool_event");
        if (kind == obj.end() || !kind->is_string()) return;
        auto name_it = obj.find("name");
        std::string name = name_it != obj.end() && name_it->is_string() ? name_it->get<std::string>() : "tool";
        const auto label = fmt::format("tovra:{}", name);
        if (*kind == "call") {
            auto args = obj.find("arguments");
            const Json given = args != obj.end() ? *args : Json();
            called(label, given);
            send(UiEvent::ToolStarted{label, display::tool_call_summary(name, given)});
        } else if (*kind == "result") {
            auto ok = obj.find("success");
            auto err = obj.find("error");
            auto result = obj.find("result");
            const bool success = ok != obj.end() && ok->is_boolean() && ok->get<bool>();
            std::string detail = err != obj.end() && err->is_string() ? err->get<std::string>() : "";
            captured_result(label, success, result != obj.end() ? *result : Json(), detail);
            send(UiEvent::ToolFinished{label, std::move(detail), success});
        }
    }

    // False once the turn has ended.
    bool handle(const StreamEvent::Value& ev) {
        using E = StreamEvent;
        if (auto* c = std::get_if<E::Chunk>(&ev)) {
            auto out = filter.push(c->text);
            answer += out.visible;
            delta += out.visible;
            for (const auto& obj : out.objects) lifted(obj);
        } else if (auto* t = std::get_if<E::ToolCall>(&ev)) {
            called(t->tool, t->params);
            send(UiEvent::ToolStarted{t->tool, display::tool_call_summary(t->tool, t->params)});
        } else if (auto* t = std::get_if<E::ToolResult>(&ev)) {
            captured_result(t->tool, t->success, t->result, t->error.value_or("failed"));
            std::string detail = t->success ? "" : t->error.value_or("failed");
            if (!t->success) note_denied(detail);
            if (!answered_row_holds(t->tool, t->success))
                send(UiEvent::ToolFinished{t->tool, std::move(detail), t->success});
        } else if (std::holds_alternative<E::ClearOutput>(ev)) {
            answer.clear();
            filter = {};
            send(UiEvent::ClearStream{});
        } else if (auto* t = std::get_if<E::Thinking>(&ev)) {
            for (const auto& piece : thinking_filter.push(t->text)) thinking += piece;
            auto last = tail(thinking, 200);
            if (!text::trim(last).empty()) send(UiEvent::Thinking{std::move(last)});
        } else if (auto* s = std::get_if<E::StageProgress>(&ev)) {
            if (auto m = chat::stage_message(s->stage, s->metadata)) send(UiEvent::Status{std::move(*m)});
        } else if (auto* h = std::get_if<E::Heartbeat>(&ev)) {
            send(UiEvent::Status{heartbeat_status(h->idle_ms, h->idle_timeout_ms)});
        } else if (auto* r = std::get_if<E::Retrying>(&ev)) {
            send(UiEvent::Retrying{r->attempt, r->max_attempts, r->reason});
        } else if (auto* e = std::get_if<E::Error>(&ev)) {
            fail(e->text);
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

void drive_chat(std::string message, std::shared_ptr<CliAgent> agent, UiSender tx, std::stop_token cancel,
                uint64_t id) {
    Turn turn{std::move(message), std::move(agent), std::move(tx), std::move(cancel), id};
    try {
        turn.run();
    } catch (const std::exception& e) {
        // Whatever went wrong, the view must leave the turn.
        if (!turn.ended) turn.send(UiEvent::TurnError{e.what()});
    }
}

}  // namespace vesk::cli::tui::stream
