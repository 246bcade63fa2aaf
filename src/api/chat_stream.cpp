// The chat turn's stream opener: POST /chat/stream, then a reader task.
#include <fmt/format.h>

#include "api/client.hpp"
#include "api/sse.hpp"

namespace vesk::api {

namespace http = platform::http;

platform::Receiver<SseEvent> VeskClient::chat_stream_with_attachments(std::string_view message,
                                                                      std::optional<std::string_view> chat_id,
                                                                      const std::vector<Attachment>& attachments) const {
    // The blocking turn uses the same builder, so both send the same members. An attachment that
    // cannot be encoded throws here, before a request is made.
    Json body = chat_request_body(message, chat_id, attachments);

    auto request = auth_post("/chat/stream");
    request.json(body).timeout(std::chrono::milliseconds(STREAM_TIMEOUT));
    auto resp = open_stream(request, "chat stream");
    auto [tx, rx] = platform::channel<SseEvent>(SSE_CHANNEL_CAPACITY);
    // The sender moves into the parser; this function keeps only the receiving end.
    parse_sse_stream(resp.body_stream(), std::move(tx));
    // The move is needed: a structured binding is not moved implicitly on return.
    return std::move(rx);
}

}  // namespace vesk::api
