// cli/tui/stream.hpp — one chat turn of the full-screen view, run as a
// background task: it opens the session's stream (signing in again once when
// the session has expired) and turns its events into interface events, hides
// the tool mark-up the server embeds in answer and reasoning text, asks the
// view about tool calls that need consent while keeping the server's wait
// alive, and always ends with TurnDone or TurnError, so the view never waits
// on a turn that is gone.
#pragma once
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/app.hpp"
#include "record.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::tui::stream {

// Lifts the JSON objects the server embeds in the answer text ({"__tool_event"
// …}, {"__progress" …}, {"__thinking" …}) out of it. A marker must lie whole
// in one piece; the object it opens may run over later pieces.
class EventFilter {
public:
    struct Out {
        std::string visible;
        std::vector<Json> objects;  // the objects completed in this piece
    };
    Out push(std::string_view piece);

private:
    std::string capture_;
    int32_t depth_ = 0;
    bool capturing_ = false;
    bool in_string_ = false;
    bool escaped_ = false;
};

// The last n characters of a text.
std::string tail(std::string_view text, size_t n);
// "Waiting… idle {}s / {}s" in whole seconds.
std::string heartbeat_status(uint64_t idle_ms, uint64_t idle_timeout_ms);
// What the view shows for a stream error: "cancelled", or the class label,
// the text and the class's hint.
std::string error_text(std::string_view error);

// `turn` tags every event the turn sends (0: untagged), so the view can tell
// a turn it has left from the running one. A cancel aborts the request in
// every stage, also while the answer's head is awaited.
void drive_chat(std::string message, std::shared_ptr<CliAgent> agent, UiSender tx, std::stop_token cancel,
                uint64_t turn = 0);

}  // namespace vesk::cli::tui::stream
