#include "cli/state.hpp"

#include <cstdio>
#include <system_error>

#include "config/core.hpp"
#include "config/local.hpp"
#include "files.hpp"

namespace fs = std::filesystem;

namespace vesk::cli {

std::optional<fs::path> chat_state_path() {
    auto home = config::vesk_home_dir();
    if (!home) return std::nullopt;
    if (auto ec = config::make_home_dir(*home))
        std::fprintf(stderr, "[vesk] warning: cannot create %s: %s - chat state will not persist\n",
                     home->c_str(), ec.message().c_str());
    return *home / ".chat";
}

namespace {

bool write_chat_state(const fs::path& path, const ChatState& state) {
    try {
        auto text = rec::write(state).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
        files::write_file_whole(path, text, config::HOME_FILE_MODE);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A legacy file that exists and holds JSON; none otherwise.
std::optional<Json> read_legacy(const fs::path& path) {
    auto text = files::read_file(path);
    if (!text) return std::nullopt;
    return try_parse_json(*text);
}

std::optional<std::string> string_member(const Json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

ChatState from_legacy(const Json& j) {
    return {string_member(j, "last_session_id"), string_member(j, "last_session_title")};
}

}  // namespace

ChatState load_chat_state() {
    auto path = chat_state_path();
    if (!path) return {};
    if (auto text = files::read_file(*path)) {
        try {
            return rec::parse<ChatState>(*text);
        } catch (const JsonError&) {
            // unreadable state: fall through to the legacy files
        }
    }
    auto dir = path->parent_path();
    std::error_code ec;
    // A legacy file is removed only once its content is safely in its new
    // place; after a failed write it is migrated again next time.
    if (auto j = read_legacy(dir / ".session")) {
        auto state = from_legacy(*j);
        if (write_chat_state(*path, state)) fs::remove(dir / ".session", ec);
        return state;
    }
    if (auto j = read_legacy(dir / ".config_settings")) {
        auto state = from_legacy(*j);
        bool ok = true;
        auto provider = string_member(*j, "llm_provider");
        auto model = string_member(*j, "llm_model");
        if (provider || model) ok = config::update_local_config_fields(provider, model);
        // .chat is written only after the profile file: once .chat exists the
        // legacy file is never read again, so its provider and model would be lost.
        if (ok && write_chat_state(*path, state)) fs::remove(dir / ".config_settings", ec);
        return state;
    }
    return {};
}

void save_chat_state(const ChatState& state) {
    if (auto path = chat_state_path()) write_chat_state(*path, state);
}

}  // namespace vesk::cli
