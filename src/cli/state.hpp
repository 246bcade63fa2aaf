// cli/state.hpp — the remembered last chat (`.chat` in the client home), so the
// next run or connection can reopen it; also moves the state of the older
// `.session` / `.config_settings` files into their current places.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "record.hpp"

namespace vesk::cli {

struct ChatState {
    std::optional<std::string> last_chat_id;
    std::optional<std::string> last_chat_title;

    bool operator==(const ChatState&) const = default;
};

// Both keys always written, an absent value as null.
inline auto record_fields(rec::Tag<ChatState>) {
    return std::tuple{rec::field("last_chat_id", &ChatState::last_chat_id),
                      rec::field("last_chat_title", &ChatState::last_chat_title)};
}

// <home>/.chat, creating the home directory first (a failure is reported on
// standard error and the path still returned); none without a client home.
std::optional<std::filesystem::path> chat_state_path();

// Never fails: nothing remembered reads as an empty state.
ChatState load_chat_state();
// Never fails; write errors are ignored.
void save_chat_state(const ChatState& state);

}  // namespace vesk::cli
