#include "api/sse.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "api/event_fields.hpp"
#include "text.hpp"

namespace vesk::api {

namespace {

// --- Event building ----------------------------------------------------------

using fields::any_of;
using fields::member;
using fields::text_of;
using fields::uint_of;

// The low 32 bits, as the server's counters are read.
std::optional<uint32_t> uint32_of(const Json& obj, std::string_view key) {
    auto v = uint_of(obj, key);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::string compact_text(const Json& v) {
    try {
        return v.dump();
    } catch (const Json::exception&) {
        return {};
    }
}

SseEvent::ToolResult tool_result(const Json& data) {
    SseEvent::ToolResult out;
    out.tool = text_of(data, "tool").value_or("");
    if (const Json* r = member(data, "result")) {
        const Json* success = member(*r, "success");
        out.success = success && success->is_boolean() && success->get<bool>();
        if (const Json* res = member(*r, "result")) out.result = compact_text(*res);
        out.error = text_of(*r, "error");
    }
    // A reason sent beside the result object rather than in it is still the reason.
    if (!out.error) out.error = text_of(data, "error");
    return out;
}

SseEvent::Done done(const Json& data) {
    SseEvent::Done out;
    // "chat_id" wins whenever the key is there, even when it holds no text.
    const Json* id = member(data, "chat_id");
    if (!id) id = member(data, "session_id");
    if (id && id->is_string()) out.chat_id = id->get<std::string>();
    out.message = text_of(data, "message");
    if (const Json* calls = member(data, "tool_calls"); calls && calls->is_array())
        out.tool_calls = calls->get<std::vector<Json>>();
    if (const Json* usage = member(data, "token_usage")) out.token_usage = *usage;
    out.execution_time_ms = uint_of(data, "execution_time_ms");
    out.context_window = uint32_of(data, "context_window");
    return out;
}

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A number too large for a double (1e400) makes the whole line unreadable to
// the JSON reader, which would lose a done event over one counter. Such
// numbers become null, so the member reads as absent. None when the line
// holds no such number.
std::optional<std::string> without_overflowing_numbers(std::string_view data) {
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < data.size();) {
        if (data[i] == '"') {  // a string: skipped whole, escapes included
            for (++i; i < data.size() && data[i] != '"'; ++i)
                if (data[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (!is_number_char(data[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < data.size() && is_number_char(data[i])) ++i;
        const std::string token(data.substr(start, i - start));
        if (!std::isinf(std::strtod(token.c_str(), nullptr))) continue;
        out.append(data, copied, start - copied);
        out += "null";
        copied = i;
    }
    if (copied == 0) return std::nullopt;
    out.append(data, copied);
    return out;
}

// Most data lines of a turn are `{"content":"…"}` with plain text and at
// most the common escapes (line feeds, tabs, quotes, backslashes). That form
// is read without building a JSON tree; anything else (other escapes, blanks,
// other members) goes through the full parser, which gives the same result.
// The reader's own text is valid UTF-8 already (`known_utf8`).
std::optional<std::string> plain_content(std::string_view data, bool known_utf8) {
    constexpr std::string_view head = R"({"content":")", tail = R"("})";
    if (data.size() < head.size() + tail.size() || !data.starts_with(head) || !data.ends_with(tail))
        return std::nullopt;
    auto inner = data.substr(head.size(), data.size() - head.size() - tail.size());
    std::string out;
    out.reserve(inner.size());
    size_t run = 0;  // start of the bytes not copied yet
    bool ascii = true;
    for (size_t i = 0; i < inner.size(); ++i) {
        auto c = static_cast<unsigned char>(inner[i]);
        if (c == '"' || c < 0x20) return std::nullopt;
        ascii = ascii && c < 0x80;
        if (c != '\\') continue;
        if (i + 1 == inner.size()) return std::nullopt;
        char plain;
        switch (inner[i + 1]) {
            case 'n': plain = '\n'; break;
            case 't': plain = '\t'; break;
            case 'r': plain = '\r'; break;
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            default: return std::nullopt;
        }
        out.append(inner, run, i - run);
        out += plain;
        run = ++i + 1;
    }
    if (!ascii && !known_utf8 && !text::is_valid_utf8(inner)) return std::nullopt;
    out.append(inner, run);
    return out;
}

SseEvent parse_event(std::string_view event_name, std::string_view data, bool known_utf8) {
    if (event_name == "chunk" || event_name == "thinking") {
        if (auto content = plain_content(data, known_utf8)) {
            if (event_name == "chunk") return SseEvent::Chunk{std::move(*content)};
            return SseEvent::Thinking{std::move(*content)};
        }
    }
    auto parsed = try_parse_json(data);
    if (!parsed)
        if (auto eased = without_overflowing_numbers(data)) parsed = try_parse_json(*eased);
    if (!parsed) return SseEvent::Chunk{std::string(data)};
    Json& j = *parsed;

    if (event_name == "chunk" || event_name == "thinking") {
        auto content = text_of(j, "content");
        if (!content) return SseEvent::Chunk{std::string(data)};
        if (event_name == "chunk") return SseEvent::Chunk{std::move(*content)};
        return SseEvent::Thinking{std::move(*content)};
    }
    if (event_name == "tool_call")
        return SseEvent::ToolCall{text_of(j, "tool").value_or(""), any_of(j, "params"), text_of(j, "call_id")};
    if (event_name == "confirm_tool")
        return SseEvent::ConfirmTool{text_of(j, "tool").value_or(""), any_of(j, "params"), text_of(j, "call_id")};
    if (event_name == "tool_result") return tool_result(j);
    if (event_name == "clear_output") return SseEvent::ClearOutput{};
    if (event_name == "done") return done(j);
    if (event_name == "progress") {
        const Json* meta = member(j, "metadata");
        return SseEvent::StageProgress{text_of(j, "stage").value_or(""), meta ? *meta : j};
    }
    if (event_name == "error") return SseEvent::Error{text_of(j, "error").value_or("unknown error")};
    if (event_name == "heartbeat")
        return SseEvent::Heartbeat{uint_of(j, "idle_ms").value_or(0), uint_of(j, "idle_timeout_ms").value_or(0)};
    if (event_name == "retrying")
        return SseEvent::Retrying{uint32_of(j, "attempt").value_or(0), uint32_of(j, "max_attempts").value_or(0),
                                  uint_of(j, "delay_ms"), text_of(j, "reason").value_or("error")};
    return SseEvent::Chunk{std::string(data)};
}

// --- Lines ------------------------------------------------------------------

constexpr std::string_view EVENT_PREFIX = "event: ";
constexpr std::string_view DATA_PREFIX = "data: ";

class LineCutter {
public:
    explicit LineCutter(SseHooks& hooks) : hooks_(hooks) {}

    // Appends one chunk and handles every complete line; false when a hook
    // ended the reader (the lines after it are never looked at).
    bool feed(std::string_view bytes) {
        utf8_.feed(bytes, buffer_);
        size_t start = 0;
        bool go_on = true;
        while (go_on) {
            auto nl = buffer_.find('\n', scanned_);
            if (nl == std::string::npos) break;
            std::string_view line(buffer_.data() + start, nl - start);
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            go_on = handle(line);
            start = scanned_ = nl + 1;
        }
        buffer_.erase(0, start);
        scanned_ = buffer_.size();
        return go_on;
    }
    // The unfinished line is longer than the reader may hold.
    bool overflowed() const { return buffer_.size() > SSE_MAX_LINE; }

private:
    bool handle(std::string_view line) {
        if (line.empty()) {
            event_name_.clear();
            return true;
        }
        if (line.starts_with(DATA_PREFIX)) {
            line.remove_prefix(DATA_PREFIX.size());
            return hooks_.data(event_name_, line);
        }
        if (line.starts_with(EVENT_PREFIX)) {
            line.remove_prefix(EVENT_PREFIX.size());
            event_name_.assign(line);
            return true;
        }
        if (line.front() == ':') return hooks_.comment();
        return true;  // "id:", "retry:", prefixes without the blank, other text
    }

    SseHooks& hooks_;
    text::Utf8LossyDecoder utf8_;
    std::string buffer_;    // text not yet cut into lines
    size_t scanned_ = 0;    // buffer_ before this holds no line feed
    std::string event_name_;
};

// --- The chat stream's hooks ------------------------------------------------

class ChatHooks final : public SseHooks {
public:
    ChatHooks(platform::Sender<SseEvent>& events, std::chrono::milliseconds idle_limit)
        : events_(events), idle_limit_(idle_limit) {}

    // The events of one chunk go out together (a burst is one hand-off). A
    // full channel's worth is handed on when the next event is in hand, so a
    // long chunk streams, and the receiver is told that more of the burst
    // follows at once.
    bool data(std::string_view event_name, std::string_view data) override {
        SseEvent ev = parse_event(event_name, data, true);
        if (pending_.size() >= SSE_CHANNEL_CAPACITY && !events_.send_all(pending_, {}, true)) return false;
        bool final = ev.is_final();
        pending_.push_back(std::move(ev));
        return !final;
    }
    bool chunk_read() override { return pending_.empty() || events_.send_all(pending_); }
    bool comment() override { return heartbeat(std::chrono::milliseconds{0}); }
    bool idle(std::chrono::milliseconds idle) override { return heartbeat(idle); }
    void idle_limit_reached() override {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(idle_limit_).count();
        error(fmt::format("stream idle for {}s — server may be hung or unreachable", secs));
    }
    void interrupted() override { error("stream interrupted"); }
    void closed() override { error("stream closed before a final event was received"); }
    void line_too_long(std::string_view message) override { error(std::string(message)); }

private:
    bool heartbeat(std::chrono::milliseconds idle) {
        return chunk_read() && events_.send(SseEvent::Heartbeat{static_cast<uint64_t>(idle.count()),
                                         static_cast<uint64_t>(idle_limit_.count())});
    }
    void error(std::string text) {
        if (chunk_read()) events_.send(SseEvent::Error{std::move(text)});
    }

    platform::Sender<SseEvent>& events_;
    std::vector<SseEvent> pending_;
    std::chrono::milliseconds idle_limit_;
};

}  // namespace

SseEvent parse_sse_event(std::string_view event_name, std::string_view data) {
    return parse_event(event_name, data, false);
}

void read_sse_stream(platform::ChunkSource& body, SseHooks& hooks, const SseTiming& timing) {
    using Clock = std::chrono::steady_clock;
    using platform::Chunk;
    LineCutter lines(hooks);
    auto last_chunk = Clock::now();
    for (;;) {
        Chunk chunk = body.next(timing.tick);
        switch (chunk.kind) {
        case Chunk::Kind::Timeout: {
            auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_chunk);
            if (timing.idle_limit && idle >= *timing.idle_limit) {
                hooks.idle_limit_reached();
                return;
            }
            if (!hooks.idle(idle)) return;
            break;
        }
        case Chunk::Kind::Data:
            last_chunk = Clock::now();
            if (!lines.feed(chunk.data)) {
                hooks.chunk_read();  // what the chunk held before the end still goes out
                return;
            }
            if (!hooks.chunk_read()) return;
            if (lines.overflowed()) {
                hooks.line_too_long(fmt::format("stream line longer than {} MiB", SSE_MAX_LINE >> 20));
                return;
            }
            break;
        case Chunk::Kind::Failed:
            hooks.interrupted();
            return;
        case Chunk::Kind::End:
            hooks.closed();
            return;
        }
    }
}

std::chrono::milliseconds sse_tick_for(std::chrono::milliseconds idle_limit) {
    return std::clamp(idle_limit / 4, std::chrono::milliseconds{1}, std::chrono::milliseconds{5000});
}

void parse_sse_byte_stream(platform::ChunkSource& body, platform::Sender<SseEvent>& events,
                           std::chrono::milliseconds idle_limit, std::optional<std::chrono::milliseconds> tick) {
    ChatHooks hooks(events, idle_limit);
    read_sse_stream(body, hooks, SseTiming{idle_limit, tick.value_or(sse_tick_for(idle_limit))});
}

namespace {

// Waits for the body in short slices and reports a break as soon as the
// events' receiver is gone, so a cancelled or dropped turn aborts its
// transfer at once instead of at the next heartbeat.
class ReceiverBoundSource final : public platform::ChunkSource {
public:
    static constexpr std::chrono::milliseconds SLICE{50};

    ReceiverBoundSource(platform::ChunkSource& body, const platform::Sender<SseEvent>& events)
        : body_(body), events_(events) {}

    platform::Chunk next(std::chrono::milliseconds wait) override {
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (events_.is_closed()) return {platform::Chunk::Kind::Failed, "receiver gone"};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds{0}) return {platform::Chunk::Kind::Timeout, {}};
            auto chunk = body_.next(std::min(left, SLICE));
            if (chunk.kind != platform::Chunk::Kind::Timeout) return chunk;
        }
    }

private:
    platform::ChunkSource& body_;
    const platform::Sender<SseEvent>& events_;
};

}  // namespace

void parse_sse_stream(std::unique_ptr<platform::ChunkSource> body, platform::Sender<SseEvent> events) {
    platform::spawn("chat stream reader", [body = std::move(body), events = std::move(events)]() mutable {
        ReceiverBoundSource source(*body, events);
        parse_sse_byte_stream(source, events);
        body.reset();  // ends the transfer before the receiver sees the channel close
        events.reset();
    });
}

}  // namespace vesk::api
