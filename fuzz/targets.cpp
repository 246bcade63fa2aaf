/*
 * Gathers the fuzz bodies into one fixed table that pairs each with its name, so that a caller can
 * find or walk them without knowing the functions. A new body needs both a declaration and a table
 * row here.
 */
#include "fuzz_check.hpp"

namespace vesk::fuzz {

// These repeat the signatures of the definitions by hand; a mismatch in name or parameter shows up
// at link time, not when this is compiled.
void chat_state(std::string_view);
void dotenv(std::string_view);
void error_body(std::string_view);
void goal_streams(std::string_view);
void history_file(std::string_view);
void keys(std::string_view);
void log_view(std::string_view);
void markdown(std::string_view);
void permissions_toml(std::string_view);
void profile_toml(std::string_view);
void records(std::string_view);
void rfc3339(std::string_view);
void sse_chunks(std::string_view);
void sse_event(std::string_view);
void stream_buffer(std::string_view);
void tool_args(std::string_view);
void tui_input(std::string_view);
void version_txt(std::string_view);

std::span<const Target> targets() {
    // Static storage keeps the returned span valid after the call, as a span only points at the
    // array.
    static constexpr Target kTargets[] = {
        {"chat_state", chat_state},
        {"dotenv", dotenv},
        {"error_body", error_body},
        {"goal_streams", goal_streams},
        {"history_file", history_file},
        {"keys", keys},
        {"log_view", log_view},
        {"markdown", markdown},
        {"permissions_toml", permissions_toml},
        {"profile_toml", profile_toml},
        {"records", records},
        {"rfc3339", rfc3339},
        {"sse_chunks", sse_chunks},
        {"sse_event", sse_event},
        {"stream_buffer", stream_buffer},
        {"tool_args", tool_args},
        {"tui_input", tui_input},
        {"version_txt", version_txt},
    };
    return kTargets;
}

}  // namespace vesk::fuzz
