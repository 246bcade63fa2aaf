#include "fuzz_check.hpp"

namespace vesk::fuzz {

void chat_state(std::string_view);
void dotenv(std::string_view);
void keys(std::string_view);
void markdown(std::string_view);
void permissions_toml(std::string_view);
void profile_toml(std::string_view);
void records(std::string_view);
void rfc3339(std::string_view);
void sse_chunks(std::string_view);
void sse_event(std::string_view);
void stream_buffer(std::string_view);

std::span<const Target> targets() {
    static constexpr Target kTargets[] = {
        {"chat_state", chat_state},
        {"dotenv", dotenv},
        {"keys", keys},
        {"markdown", markdown},
        {"permissions_toml", permissions_toml},
        {"profile_toml", profile_toml},
        {"records", records},
        {"rfc3339", rfc3339},
        {"sse_chunks", sse_chunks},
        {"sse_event", sse_event},
        {"stream_buffer", stream_buffer},
    };
    return kTargets;
}

}  // namespace vesk::fuzz
