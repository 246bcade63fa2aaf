/*
 * Takes a session from connection to a usable chat, with the CliAgent as the shared state: its
 * configuration, current chat and chat title are read and written here. The chat state loaded and
 * saved alongside carries the last chat from one start to the next. A connection made by hand ends
 * in ensure_chat_session, while establish_connection only reopens a remembered chat. The text
 * builders take plain data and return strings, which show_startup_context prints.
 */
#include "cli/session.hpp"

#include <limits>

#include <fmt/format.h>

#include "cli/colored.hpp"
#include "cli/onboarding.hpp"
#include "cli/state.hpp"
#include "cli_agent.hpp"
#include "config/local.hpp"
#include "log.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::session {

namespace term = platform::term;

void connect_manual(CliAgent& agent, std::string_view tovra_url) {
    std::optional<std::string> answer;
    try {
        answer = term::hidden_input({.title = "API key", .theme = &term::colorful_theme()});
    } catch (const term::TermError&) {
        // No terminal or closed input: same as no answer.
    }
    // A key of blanks only becomes empty here and ends like a cancelled prompt.
    std::string key = answer ? std::string(text::trim(*answer)) : std::string();
    if (key.empty()) {
        colored::line(colored::red, "API key is required.");
        return;
    }

    auto before = agent.config();
    try {
        agent.reconnect(tovra_url, key);
    } catch (const VeskError& e) {
        // reconnect leaves the new URL and key behind even when the sync
        // fails; a connection that did not work must not replace a working one.
        auto cfg = agent.config();
        // Only these two fields go back: the configuration is read afresh, so whatever else the
        // reconnect changed stays.
        cfg.tovra_url = before.tovra_url;
        cfg.api_key = before.api_key;
        agent.set_config(std::move(cfg));
        colored::line(colored::red, fmt::format("Connection failed: {}", e.what()));
        return;
    }

    // Saved only after reconnect has returned, so a refused key never gets this far.
    agent.config().save_deployment_to_local_config();
    colored::line(colored::green, fmt::format("Connected to {}", tovra_url));

    auto cfg = agent.config();
    if (cfg.llm_model.empty() && !cfg.active_agent_name) {
        if (auto chosen = onboarding::onboarding(agent)) {
            agent.apply_provider_model(chosen->first, chosen->second);
            persist_config(agent);
        }
    }
    ensure_chat_session(agent);
}

bool establish_connection(CliAgent& agent) {
    try {
        agent.sync_llm_config();
    } catch (const VeskError&) {
        return false;
    }
    auto state = load_chat_state();
    if (!state.last_chat_id) return true;
    ChatInfoResponse info;
    // The server is asked before set_chat, so a chat it no longer gives out never becomes the
    // current one.
    try {
        info = agent.get_chat_info(*state.last_chat_id);
    } catch (const VeskError&) {
        return true;  // the chat is gone or refused: start without it
    }
    agent.set_chat(*state.last_chat_id);
    agent.set_chat_title(state.last_chat_title);
    agent.apply_chat_config(info);
    // Comes after apply_chat_config, so that what is saved is the provider and model the session
    // now has.
    persist_config(agent);
    return true;
}

void persist_config(const CliAgent& agent) {
    auto cfg = agent.config();
    config::update_local_config_fields(cfg.llm_provider, cfg.llm_model);
}

void ensure_chat_session(CliAgent& agent) {
    if (agent.chat_id()) return;
    try {
        auto id = agent.create_chat();
        // Stored without a title; show_startup_context can add one once there is a user message.
        save_chat_state({id, std::nullopt});
    } catch (const VeskError& e) {
        vesk_log(log::WARN, "startup", fmt::format("could not create chat: {}", e.what()));
    }
}

std::string recent_chats_text(const std::vector<api::ChatInfo>& chats, std::string_view current_chat_id) {
    if (chats.size() < 2) return {};
    std::string out = fmt::format("{}── recent chats ──{}\n", colored::dim, colored::reset);
    for (size_t i = 0; i < chats.size() && i < 3; ++i) {
        const auto& c = chats[i];
        auto id = text::prefix_chars(c.chat_id, 8);
        auto title = render::strip_controls(c.title.value_or("untitled"));
        uint64_t count = c.message_count.value_or(0);
        // Compares whole ids, since two chats may share the eight characters shown.
        if (c.chat_id == current_chat_id)
            out += fmt::format("  {}{}{} {} {}({} msgs) <- current{}\n", colored::green, id, colored::reset, title,
                               colored::dim, count, colored::reset);
        else
            out += fmt::format("  {}{}{} {} {}({} msgs){}\n", colored::dim, id, colored::reset, title, colored::dim,
                               count, colored::reset);
    }
    out += "\n";
    return out;
}

namespace {

// Gives `missing` also for a non-object or a non-string member, such as a null content, where
// get<std::string> would throw.
std::string string_member(const Json& message, const char* key, std::string_view missing) {
    if (message.is_object()) {
        auto it = message.find(key);
        if (it != message.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(missing);
}

}  // namespace

std::string last_messages_text(const std::vector<Json>& messages) {
    if (messages.empty()) return {};
    std::string out = fmt::format("{}── last messages ──{}\n", colored::dim, colored::reset);
    // With 5 messages this starts at index 2 and shows 2, 3 and 4; the test keeps the unsigned
    // subtraction from wrapping when there are fewer than 3.
    size_t first = messages.size() > 3 ? messages.size() - 3 : 0;
    for (size_t i = first; i < messages.size(); ++i) {
        auto role = string_member(messages[i], "role", "?");
        auto label = role == "user" ? std::string("you:") : role + ":";
        // Truncated before the controls are stripped, because truncate finds the first line by its
        // line end.
        auto content = truncate(string_member(messages[i], "content", ""), 120);
        out += fmt::format("  {}{}{} {}\n", colored::dim, render::strip_controls(label), colored::reset,
                           render::strip_controls(content));
    }
    out += "\n";
    return out;
}

void show_startup_context(CliAgent& agent) {
    auto current = agent.chat_id();
    if (!current) return;
    try {
        render::print(recent_chats_text(agent.client().list_chats().chats, *current));
    } catch (const VeskError&) {
        // the block is left out
    }
    std::vector<Json> messages;
    try {
        // Asks with the largest number there is: the display needs only the last three messages,
        // but the naming below needs the first user message.
        messages = agent.get_history(*current, std::numeric_limits<uint64_t>::max());
    } catch (const VeskError&) {
        messages.clear();
    }
    render::print(last_messages_text(messages));

    auto title = agent.chat_title();
    if (!title || title->empty()) {
        for (const auto& m : messages) {
            if (string_member(m, "role", "") != "user") continue;
            auto content = string_member(m, "content", "");
            if (content.empty()) continue;
            auto named = truncate(content, 60);
            agent.set_chat_title(named);
            // Set in the session and saved with the chat id, as establish_connection takes the
            // title from the saved state.
            save_chat_state({*current, named});
            break;
        }
    }
    colored::line(colored::dim, "Tip: /history to see full conversation, /chats to switch, /title to rename");
    render::print("\n", true);
}

std::string truncate(std::string_view text, size_t n) {
    auto line = text.substr(0, text.find('\n'));
    // Drops the '\r' of a "\r\n" ending: "ab\r\ncd" gives "ab". Without a '\n' the sizes are equal
    // and a final '\r' stays.
    if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::char_count(line) <= n) return std::string(line);
    // The dots come on top of `n`: "abcdef" cut to 3 gives "abc...". Lines dropped after the first
    // leave no mark.
    return std::string(text::prefix_chars(line, n)) + "...";
}

void apply_local_connection(config::Config& config, std::string_view tovra_url) {
    config.deployment_id = "local";
    config.tovra_url = std::string(tovra_url);
}

}  // namespace vesk::cli::session
