#include "cli_agent.hpp"

#include <limits>

#include <fmt/format.h>

#include "api/sse.hpp"
#include "log.hpp"
#include "text.hpp"
#include "tools/system.hpp"

namespace vesk {

namespace {

using ChatIdCell = Guarded<std::optional<std::string>>;

StreamEvent translate_event(api::SseEvent&& ev, ChatIdCell& chat) {
    using S = api::SseEvent;
    using E = StreamEvent;
    return std::visit(
        [&](auto&& e) -> StreamEvent {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, S::Chunk>) {
                return E::Chunk{std::move(e.content)};
            } else if constexpr (std::is_same_v<T, S::Thinking>) {
                return E::Thinking{std::move(e.content)};
            } else if constexpr (std::is_same_v<T, S::ToolCall>) {
                return E::ToolCall{std::move(e.tool), std::move(e.params)};
            } else if constexpr (std::is_same_v<T, S::ToolResult>) {
                return E::ToolResult{std::move(e.tool), std::move(e.error), Json(e.result.value_or("")), e.success};
            } else if constexpr (std::is_same_v<T, S::ClearOutput>) {
                return E::ClearOutput{};
            } else if constexpr (std::is_same_v<T, S::ConfirmTool>) {
                if (!e.call_id)
                    vesk_log(log::WARN, "stream", "ConfirmTool SSE event missing call_id - tool confirmation will fail");
                return E::ConfirmTool{std::move(e.tool), e.call_id.value_or(""), chat.get().value_or(""),
                                      std::move(e.params)};
            } else if constexpr (std::is_same_v<T, S::Done>) {
                // The new chat id is in place before the front end sees Done.
                if (e.chat_id) chat.set(*e.chat_id);
                std::optional<TokenUsage> usage;
                if (e.token_usage) usage = TokenUsage::from_json(*e.token_usage);
                return E::Done{e.chat_id.value_or(""), usage, e.execution_time_ms, e.context_window};
            } else if constexpr (std::is_same_v<T, S::StageProgress>) {
                return E::StageProgress{std::move(e.stage), std::move(e.metadata)};
            } else if constexpr (std::is_same_v<T, S::Error>) {
                return E::Error{std::move(e.error)};
            } else if constexpr (std::is_same_v<T, S::Heartbeat>) {
                return E::Heartbeat{e.idle_ms, e.idle_timeout_ms};
            } else {
                static_assert(std::is_same_v<T, S::Retrying>);
                return E::Retrying{e.attempt, e.max_attempts, e.delay_ms, std::move(e.reason)};
            }
        },
        std::move(ev.value));
}

// The translated events not handed on yet. Adjacent text deltas travel as
// one event, so a slot of the turn's channel carries a whole burst and the
// front end writes it at once. Only what sits next to each other is joined:
// the events in between keep their place. A blank delta is never joined to
// text after it, because the line mode drops blank deltas that come before
// the answer starts.
class HeldEvents {
public:
    // Beyond this much text the events go on even in the middle of a burst,
    // so a long burst still streams.
    static constexpr size_t TEXT_LIMIT = 16 << 10;

    void add(StreamEvent ev) {
        auto* piece = std::get_if<StreamEvent::Chunk>(&ev.value);
        if (!piece) {
            events_.push_back(std::move(ev));
            return;
        }
        text_ += piece->text.size();
        auto* last = events_.empty() ? nullptr : std::get_if<StreamEvent::Chunk>(&events_.back().value);
        if (last && (!last_blank_ || is_blank(piece->text))) {
            last->text += piece->text;
            return;
        }
        last_blank_ = is_blank(piece->text);
        events_.push_back(std::move(ev));
    }
    bool full() const { return text_ >= TEXT_LIMIT; }
    // False when the front end is gone.
    bool hand_on(platform::Sender<StreamEvent>& out) {
        text_ = 0;
        return events_.empty() || out.send_all(events_);
    }

private:
    static bool is_blank(std::string_view text) { return text::trim(text).empty(); }

    std::vector<StreamEvent> events_;
    size_t text_ = 0;          // bytes of text held
    bool last_blank_ = false;  // the last event held is a blank Chunk
};

}  // namespace

// One pass waits for the next event or a change of the cancel signal,
// whichever comes first: the signal's listener requests a stop on the token
// the receive is waiting with.
void run_stream_translator(platform::Receiver<api::SseEvent> events, platform::WatchReceiver<bool> cancel,
                           platform::Sender<StreamEvent> out, std::shared_ptr<ChatIdCell> chat) {
    struct Wake {
        std::mutex mutex;
        std::stop_source source;
    };
    auto wake = std::make_shared<Wake>();
    auto subscription = cancel.on_change([wake] {
        std::lock_guard lock(wake->mutex);
        wake->source.request_stop();
    });
    bool watching = true;
    // Everything already queued is translated and handed on together; while
    // the reader says more of the same burst follows at once, the events are
    // gathered first. What was taken always goes out before the end.
    std::vector<api::SseEvent> in;
    HeldEvents held;
    for (;;) {
        std::stop_token token;
        if (watching) {
            {
                // A fresh token before looking at the signal, so a change
                // after the look still ends the receive below.
                std::lock_guard lock(wake->mutex);
                if (wake->source.stop_requested()) wake->source = std::stop_source();
                token = wake->source.get_token();
            }
            // Whether the sender is gone is read before the value: a cancel
            // sent just before the sender left is then still seen below.
            const bool gone = cancel.sender_gone();
            if (cancel.has_changed()) {
                if (cancel.borrow_and_mark()) {
                    held.hand_on(out);
                    out.send(StreamEvent::Error{"cancelled"});
                    return;
                }
                continue;
            }
            if (gone) {  // replaced by a newer turn: no cancel will come
                watching = false;
                subscription.reset();
                token = {};
            }
        }
        in.clear();
        auto status = events.recv_all(in, token);
        if (status == platform::RecvStatus::Stopped) continue;
        if (status != platform::RecvStatus::Value) {  // the reader ended
            held.hand_on(out);
            return;
        }
        for (auto& ev : in) held.add(translate_event(std::move(ev), *chat));
        if ((!events.more_follows() || held.full()) && !held.hand_on(out)) return;
    }
}

namespace {

uint64_t add_saturating(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// One more of a count that stops at its largest value rather than wrap to 0.
uint32_t count_one(uint32_t& c) { return c = c == std::numeric_limits<uint32_t>::max() ? c : c + 1; }

}  // namespace

bool is_client_tool(std::string_view name) { return tools::system::is_client_tool(name); }

tools::ToolOutput execute_local_tool(std::string_view name, const Json& args,
                                     const config::SystemToolsConfig& settings) {
    std::string agent = config::env_var("TOVRA_AGENT_ID").value_or("default");
    Json copy = args;
    return tools::system::execute_client_tool(name, copy, settings, agent);
}

CliAgent::CliAgent(api::VeskClient client, config::Config config)
    : client_(std::move(client)),
      current_chat_id_(std::make_shared<ChatIdCell>()),
      session_config_(std::move(config)),
      transport_label_(std::string("HTTP")) {}

// --- The streamed chat turn -------------------------------------------------

platform::Receiver<StreamEvent> CliAgent::chat_stream(std::string_view message) {
    last_user_message_.set(std::string(message));
    auto chat = chat_id();
    auto attachments = take_pending_attachments();

    auto chat_view = chat ? std::optional<std::string_view>(*chat) : std::nullopt;
    std::optional<platform::Receiver<api::SseEvent>> opened;
    try {
        opened.emplace(client_.chat_stream_with_attachments(message, chat_view, attachments));
    } catch (...) {
        // Nothing reached the server: the attachments wait for the next turn.
        return_pending_attachments(std::move(attachments));
        throw;
    }
    auto sse = std::move(*opened);

    auto [cancel_tx, cancel_rx] = platform::watch<bool>(false);
    // The replaced sender is dropped outside the lock: that closes the older
    // turn's signal without cancelling it.
    auto previous = stream_cancel_.write([&](std::optional<platform::WatchSender<bool>>& slot) {
        return std::exchange(slot, std::move(cancel_tx));
    });
    previous.reset();

    auto [tx, rx] = platform::channel<StreamEvent>(api::SSE_CHANNEL_CAPACITY);
    platform::spawn("chat stream translator",
                    [sse = std::move(sse), cancel = std::move(cancel_rx), tx = std::move(tx),
                     chat_cell = current_chat_id_]() mutable {
                        run_stream_translator(std::move(sse), std::move(cancel), std::move(tx), std::move(chat_cell));
                    });
    return std::move(rx);
}

void CliAgent::cancel_stream() {
    auto sender = stream_cancel_.write(
        [](std::optional<platform::WatchSender<bool>>& slot) { return std::exchange(slot, std::nullopt); });
    if (sender) sender->send(true);
}

// --- Usage and timing -------------------------------------------------------

void CliAgent::accumulate_usage(const TokenUsage& usage) {
    usage_totals_.write([&](TokenUsage& total) {
        auto add = [](std::optional<uint64_t>& t, const std::optional<uint64_t>& n) {
            t = add_saturating(t.value_or(0), n.value_or(0));
        };
        add(total.prompt_tokens, usage.prompt_tokens);
        add(total.completion_tokens, usage.completion_tokens);
        add(total.total_tokens, usage.total_tokens);
        return 0;
    });
}

void CliAgent::record_execution_time(uint64_t ms) {
    last_execution_ms_.set(ms);
    execution_total_ms_.write([&](uint64_t& t) { return t = add_saturating(t, ms); });
    execution_count_.write(count_one);
}

void CliAgent::record_turn(const std::optional<TokenUsage>& usage, std::optional<uint64_t> execution_ms) {
    turn_count_.write(count_one);
    if (usage) accumulate_usage(*usage);
    if (execution_ms) record_execution_time(*execution_ms);
}

CliAgent::ExecutionStats CliAgent::session_execution_stats() const {
    uint64_t total = execution_total_ms_.get();
    uint32_t count = execution_count_.get();
    return {total, count, count == 0 ? 0 : total / count, turn_count_.get()};
}

// --- Attachments --------------------------------------------------------------

AttachmentStatus CliAgent::attach_file(const std::filesystem::path& path) {
    std::string shown = text::to_utf8_lossy(path.string());
    std::string bytes;
    try {
        bytes = read_file_head(path, MAX_ATTACHMENT_BYTES, true).bytes;
    } catch (const FileTooLarge& e) {
        throw VeskError::agent(fmt::format("cannot attach '{}': {}", shown, e.what()));
    } catch (const FileReadError& e) {
        throw VeskError::agent(fmt::format("failed to read '{}': {}", shown, e.what()));
    }
    Attachment attachment{detect_mime_for_attach(path), base64_encode(bytes)};
    AttachmentStatus status{shown, attachment.mime_type, bytes.size(), 0};
    pending_attachments_.write([&](std::vector<Attachment>& q) {
        q.push_back(std::move(attachment));
        return 0;
    });
    status.pending = pending_attachments_.read([](const std::vector<Attachment>& q) { return q.size(); });
    return status;
}

std::vector<Attachment> CliAgent::take_pending_attachments() {
    return pending_attachments_.write([](std::vector<Attachment>& q) { return std::exchange(q, {}); });
}

void CliAgent::return_pending_attachments(std::vector<Attachment> taken) {
    if (taken.empty()) return;
    pending_attachments_.write([&](std::vector<Attachment>& q) {
        taken.insert(taken.end(), std::make_move_iterator(q.begin()), std::make_move_iterator(q.end()));
        q = std::move(taken);
        return 0;
    });
}

}  // namespace vesk
