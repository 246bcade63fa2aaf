/*
 * Carries out parsed commands against the agent and answers by sending interface events through a
 * UiSender. execute drops the kinds the loop runs itself, then offers the command to one family
 * runner after another until one returns true. A pick from a list comes back through
 * apply_selection, which sends model and provider picks down the same path. A failed request
 * usually becomes a system line beside the call that raised it, and the command's later steps are
 * skipped. Chat commands share the agent's current chat, which must be set before reload_history
 * redraws the screen from it.
 */
#include "cli/tui/commands.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "cli/chats.hpp"
#include "cli/edit.hpp"
#include "cli/tui/cmd_agents.hpp"
#include "cli/tui/cmd_deployments.hpp"
#include "cli/tui/cmd_goals.hpp"
#include "cli/tui/cmd_memory.hpp"
#include "cli/tui/cmd_ops.hpp"
#include "cli/tui/lists.hpp"
#include "cli/tui/editors.hpp"
#include "cli/tui/submit.hpp"
#include "cli_agent.hpp"
#include "config/local.hpp"
#include "files.hpp"
#include "log.hpp"
#include "text.hpp"
#include "turn_capture.hpp"

namespace vesk::cli::tui::commands {

using K = CommandKind;

void sys(UiSender& tx, std::string text) { tx.send(UiEvent::System{std::move(text)}); }

// Puts the cursor on the item whose value equals `current`, such as the model in use. With no
// match, or an empty `current`, the cursor keeps its default.
void open(UiSender& tx, std::string title, std::vector<SelectItem> items, SelectKind kind, std::string_view current) {
    Selection s;
    // The search must come before the items are moved into the selection, or there would be
    // nothing left to search.
    if (!current.empty())
        if (auto it = std::ranges::find(items, current, &SelectItem::value); it != items.end())
            s.cursor = static_cast<size_t>(it - items.begin());
    s.title = std::move(title);
    s.items = std::move(items);
    s.kind = std::move(kind);
    tx.send(UiEvent::OpenSelection{std::move(s)});
}

void open_json(UiSender& tx, std::string title, const Json& value) {
    std::string body;
    try {
        // dump throws on strings that are not valid UTF-8. The fallback puts replacement
        // characters in their place and, with indent -1, prints one compact line, so the overlay
        // still opens.
        body = value.dump(2);
    } catch (const std::exception&) {
        body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    tx.send(UiEvent::OpenOverlay{std::move(title), std::move(body)});
}

// --- session, model and diagnostics ---------------------------------------------

namespace {

std::string on_off(bool v) { return v ? "ON" : "OFF"; }

// Switches the session first, then saves the name, then opens a chat. A name the session refuses
// ends it before the local configuration is touched. `provider` chooses which of the two settings
// is changed.
void set_model(Agent& agent, UiSender& tx, const std::string& name, bool provider) {
    try {
        if (provider)
            agent->set_provider(name);
        else
            agent->set_model(name);
    } catch (const std::exception& e) {
        sys(tx, fmt::format("Failed to set {}: {}", provider ? "provider" : "model", e.what()));
        return;
    }
    if (provider)
        config::update_local_config_fields(name, std::nullopt);
    else
        config::update_local_config_fields(std::nullopt, name);
    const auto what = provider ? "Provider" : "Model";
    // The change left the session without a chat: the new one is opened now,
    // so /status and the screen show the chat the next message goes to.
    try {
        agent->create_chat();
        agent->set_chat_title(std::nullopt);
    } catch (const std::exception& e) {
        // The switch stands even when no chat could be opened: the name is already saved, and no
        // event is sent to clear the messages on screen.
        sys(tx, fmt::format("{} set to {}. No new chat yet ({}): the next message starts one.", what, name,
                            e.what()));
        return;
    }
    // Sent before the notice, so that emptying the message list does not take the notice with it.
    tx.send(UiEvent::ReplaceMessages{{}});
    sys(tx, fmt::format("{} set to {}. A new chat was started.", what, name));
}

// Asks for the models of the configured provider. An error or an empty list gives a line of text
// instead of an empty picker; the model picked comes back through apply_selection as SetModel.
void model_picker(Agent& agent, UiSender& tx) {
    auto provider = agent->config().llm_provider;
    std::vector<std::string> models;
    try {
        models = agent->list_models(provider);
    } catch (const std::exception& e) {
        sys(tx, fmt::format("Failed to list models: {}", e.what()));
        return;
    }
    if (models.empty()) {
        sys(tx, fmt::format("No models available for provider '{}'.", provider));
        return;
    }
    std::vector<SelectItem> items;
    // Label and value are the same name, so the value can be compared with llm_model to place the
    // cursor.
    for (auto& m : models) items.push_back({m, m});
    open(tx, fmt::format("model · {}", provider), std::move(items), SelectKind::model(), agent->config().llm_model);
}

std::string tools_body(const std::vector<tools::ToolDescription>& tools) {
    if (tools.empty()) return "No tools available.";
    std::string body;
    for (const auto& t : tools) {
        std::string_view first = t.description;
        // Without a newline find returns npos and the whole description is kept. A "\r\n" ending
        // leaves a '\r', which the next line removes.
        first = first.substr(0, first.find('\n'));
        if (first.ends_with('\r')) first.remove_suffix(1);
        // Names are padded to 22 columns but not cut; a longer one moves its description to the
        // right.
        body += fmt::format("{:<22} {}\n", t.name, first);
    }
    return body;
}

}  // namespace

// The connection line follows from the configuration: "connected" means that a server URL is set.
// A missing agent name or chat shows as a dash, and a chat id is cut to 8 characters.
std::string status_text(const CliAgent& agent) {
    auto cfg = agent.config();
    auto transport = agent.active_transport();
    auto chat = agent.chat_id();
    std::string collections =
        cfg.collections.empty() ? " (none)" : fmt::format(" {}", fmt::join(cfg.collections, ", "));
    return fmt::format(
        "Status\n  agent:      {}\n  provider:   {}\n  model:      {}\n  transport:  {}\n  connection: {}\n"
        "  collections:{}\n  chat:       {}",
        cfg.active_agent_name.value_or("—"), cfg.llm_provider, cfg.llm_model, transport,
        cfg.tovra_url.empty() ? "disconnected" : "connected", collections,
        chat ? std::string(text::prefix_chars(*chat, 8)) : "—");
}

// Reads an optional count and then a filter: "20 error" keeps the last 20 lines holding "error",
// "20" the last 20 lines, "error" every line holding it, and an empty argument the whole log.
// Letter case is ignored. A file that cannot be read gives a message as the body, so the overlay
// opens either way.
std::string log_body(std::string_view arg) {
    auto path = log::log_file_path();
    std::string content;
    try {
        auto text = files::read_file(path);
        // Makes a missing file an exception, so that it and a read error share one message.
        if (!text) throw std::runtime_error("No such file or directory");
        content = std::move(*text);
    } catch (const std::exception& e) {
        return fmt::format("Could not read {}: {}", path.string(), e.what());
    }
    auto [first, rest] = sub2(text::trim(arg));
    std::optional<size_t> count;
    std::string filter;
    size_t n = 0;
    auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), n);
    // The first word is a count only if the whole of it parses and fits; "20x" fails the end test
    // and becomes the filter.
    if (!first.empty() && ec == std::errc() && end == first.data() + first.size()) {
        count = n;
        filter = text::to_lower_unicode(text::trim(rest));
    } else {
        filter = text::to_lower_unicode(first);
    }
    // These views point into content, which must stay unchanged until the lines are joined.
    std::vector<std::string_view> kept;
    for (auto line : text::lines_of(content))
        if (filter.empty() || text::to_lower_unicode(line).find(filter) != std::string::npos) kept.push_back(line);
    // The count applies after filtering, from the end: 100 matches with a count of 20 lose the
    // first 80. A count of 0 drops them all and gives the "no matching" text.
    if (count && kept.size() > *count) kept.erase(kept.begin(), kept.end() - static_cast<ptrdiff_t>(*count));
    if (kept.empty()) return "(no matching log lines)";
    return fmt::format("{}", fmt::join(kept, "\n"));
}

// --- chats -------------------------------------------------------------------------

namespace {

// Keeps the messages that have text to show: entries that are not objects, or whose content is
// missing, empty or not a string, are dropped. The role stays System unless it is exactly "user"
// or "assistant".
std::vector<Message> history_entries(const std::vector<Json>& messages) {
    std::vector<Message> out;
    for (const auto& m : messages) {
        if (!m.is_object()) continue;
        auto content = m.find("content");
        if (content == m.end() || !content->is_string() || content->get_ref<const std::string&>().empty()) continue;
        Role role = Role::System;
        if (auto r = m.find("role"); r != m.end() && r->is_string()) {
            if (*r == "user") role = Role::User;
            if (*r == "assistant") role = Role::Assistant;
        }
        out.push_back({content->get<std::string>(), role});
    }
    return out;
}

// Without an index the branch point is the number of messages fetched with the largest possible
// limit, so a chat of 12 branches at 12. A typed index is passed on as it is, its range left to
// the agent.
void branch(Agent& agent, UiSender& tx, std::string_view arg) {
    auto chat = agent->chat_id();
    if (!chat) return sys(tx, "No active chat to branch from.");
    uint64_t point = 0;
    auto a = text::trim(arg);
    if (!a.empty()) {
        auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), point);
        // Refuses signs, trailing text and overflow: "3x" stops before the end, and "-1" does not
        // parse as unsigned.
        if (ec != std::errc() || end != a.data() + a.size()) return sys(tx, "Usage: /branch [message_index]");
    } else {
        try {
            point = agent->get_history(*chat, std::numeric_limits<uint64_t>::max()).size();
        } catch (const std::exception& e) {
            return sys(tx, fmt::format("Failed to get history: {}", e.what()));
        }
    }
    std::string id;
    try {
        id = agent->branch_chat(point);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Failed to branch: {}", e.what()));
    }
    // Reads the agent's current chat, so the screen shows whichever chat branch_chat left active.
    reload_history(agent, tx);
    sys(tx, fmt::format("Branched to new chat {} (at message {}).", text::prefix_chars(id, 12), point));
}

// The current chat is the target and the first word names the source. The strategy is checked
// before the request, so an unknown one changes nothing; left out, it is the default.
void merge(Agent& agent, UiSender& tx, std::string_view arg) {
    auto chat = agent->chat_id();
    if (!chat) return sys(tx, "No active chat to merge into.");
    auto [source, strategy] = sub2(text::trim(arg));
    if (strategy.empty()) strategy = chats::DEFAULT_MERGE_STRATEGY;
    if (!chats::is_merge_strategy(strategy))
        return sys(tx, fmt::format("Invalid strategy '{}'. Use: Chronological, Summarized, LatestOnly, Interleaved.",
                                   strategy));
    try {
        agent->merge_chats({source}, *chat, strategy);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Failed to merge: {}", e.what()));
    }
    reload_history(agent, tx);
    sys(tx, fmt::format("Merged chat into current ({}).", strategy));
}

// Works on the captured calls recent_tools(50) returns. Without an argument it lists them, one per
// line; with one it shows that call's parameters and result. An id not among them gives "No
// captured tool call" inside the overlay, not as a system line.
void expand(UiSender& tx, const std::optional<std::string>& arg) {
    auto calls = turn_capture::recent_tools(50);
    if (calls.empty()) return sys(tx, "No tool calls captured yet.");
    std::string body;
    if (!arg) {
        std::vector<std::string> lines;
        for (const auto& c : calls)
            lines.push_back(fmt::format("[t#{:<3}] {:<24} {} {}ms", c.id, c.tool, c.success ? "✓" : "✗", c.duration_ms));
        body = fmt::format("{}", fmt::join(lines, "\n"));
    } else {
        // Takes the id as the list prints it or shortened: "t#12", "#12" and "12" all come to 12.
        // A bare "t#" leaves nothing and finds no call.
        std::string_view n = *arg;
        while (n.starts_with("t#")) n.remove_prefix(2);
        while (n.starts_with('#')) n.remove_prefix(1);
        uint32_t id = 0;
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), id);
        // Points into calls, which has to outlive the formatting below.
        const turn_capture::CapturedToolCall* found = nullptr;
        if (!n.empty() && ec == std::errc() && end == n.data() + n.size())
            for (const auto& c : calls)
                if (c.id == id) found = &c;
        body = found ? fmt::format("[t#{}] {}  ({}, {}ms)\n\n── params ──\n{}\n\n── result ──\n{}", found->id, found->tool,
                                   found->success ? "ok" : "failed", found->duration_ms, found->args, found->result)
                     : fmt::format("No captured tool call '{}'.", *arg);
    }
    tx.send(UiEvent::OpenOverlay{"tool calls  (/expand t#N for detail)", std::move(body)});
}

void last_turn(UiSender& tx) {
    auto t = turn_capture::last();
    if (!t) return sys(tx, "No captured turn yet.");
    tx.send(UiEvent::OpenOverlay{
        "last turn",
        fmt::format("kind:     {}\nrequest:  {} {}\nstatus:   {}\nelapsed:  {}ms\nerror:    {}\n\n── request body ──\n{}\n\n"
                    "── response ──\n{}",
                    t->endpoint, t->method, t->url, t->status ? std::to_string(*t->status) : "—", t->duration_ms,
                    t->error_class.value_or("—"), t->request_body, t->response_body)});
}

}  // namespace

// Fetches the chat's details before changing anything, so a failed fetch leaves the session on its
// present chat.
void switch_chat(Agent& agent, UiSender& tx, const std::string& id) {
    ChatInfoResponse info;
    try {
        info = agent->get_chat_info(id);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Failed to switch chat: {}", e.what()));
    }
    // Must come before reload_history, which loads the messages of the agent's current chat.
    agent->set_chat(id);
    agent->set_chat_title(info.title);
    agent->apply_chat_config(info);
    reload_history(agent, tx);
    sys(tx, fmt::format("Switched to chat: {} ({})", info.title.value_or("(untitled)"), chats::short_id(id)));
}

// Redraws the screen from the current chat, asking for 50 messages. It follows work already done,
// so with no chat or a failed fetch it sends nothing and the caller still reports its own result.
void reload_history(Agent& agent, UiSender& tx) {
    auto chat = agent->chat_id();
    if (!chat) return;
    try {
        tx.send(UiEvent::ReplaceMessages{history_entries(agent->get_history(*chat, 50))});
    } catch (const std::exception&) {
    }
}

// Removes the last exchange by walking back from the newest message: the final assistant message,
// if there is one, and the user message directly before it. With u1, a1, u2, a2 it collects a2 and
// u2; with u1, a1, u2 just u2. Another role at the end, such as a system message, leaves nothing
// to undo.
void undo_last_turn(Agent& agent, UiSender& tx) {
    auto chat = agent->chat_id();
    if (!chat) return sys(tx, "No active chat.");
    std::vector<Json> messages;
    try {
        messages = agent->get_history(*chat, std::numeric_limits<uint64_t>::max());
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Error fetching messages: {}", e.what()));
    }
    std::vector<std::string> ids;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        // value throws on JSON that is not an object, so such an entry gets a null role instead,
        // which ends the walk.
        auto role = it->is_object() ? it->value("role", Json()) : Json();
        auto id = it->is_object() ? it->value("id", Json()) : Json();
        std::string mid = id.is_string() ? id.get<std::string>() : "";
        // A message without an id still adds an empty string, which marks that the reply was seen;
        // a second assistant message therefore stops the walk.
        if (role == "assistant" && ids.empty()) {
            ids.push_back(mid);
            continue;
        }
        if (role == "user" && ids.size() <= 1) ids.push_back(mid);
        break;
    }
    // A message without an id cannot be deleted: nothing is sent for it.
    std::erase(ids, std::string());
    if (ids.empty()) return sys(tx, "No messages to undo.");
    size_t removed = 0;
    // Goes from newest to oldest. The first failed deletion ends the command, and messages deleted
    // before it stay deleted.
    for (const auto& id : ids) {
        try {
            agent->client().delete_chat_message(*chat, id);
            ++removed;
        } catch (const std::exception& e) {
            return sys(tx, fmt::format("Failed to delete message: {}", e.what()));
        }
    }
    reload_history(agent, tx);
    sys(tx, fmt::format("Undone — {} message(s) removed.", removed));
}

namespace {

// Returns true once it knows the kind, whether or not the work succeeded, so execute stops there.
// For a rename, c.text is the chat id and c.rest the new title.
bool run_chat_command(Command& c, Agent& agent, UiSender& tx) {
    switch (c.kind) {
    case K::SwitchChat: switch_chat(agent, tx, c.text); return true;
    case K::ChatRename:
        try {
            agent->client().set_chat_title(c.text, c.rest);
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Failed to rename chat: {}", e.what()));
            return true;
        }
        // The agent's own title changes only when the renamed chat is the current one; otherwise
        // the current chat would take another chat's title.
        if (agent->chat_id() == c.text) agent->set_chat_title(c.rest);
        sys(tx, fmt::format("Chat renamed to '{}'.", c.rest));
        return true;
    case K::ChatDelete:
        try {
            agent->client().delete_chat(c.text);
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Failed to delete chat: {}", e.what()));
            return true;
        }
        // Deleting the current chat calls for a replacement at once, with the old title cleared
        // first; deleting another chat leaves the session alone.
        if (agent->chat_id() == c.text) {
            agent->set_chat_title(std::nullopt);
            try {
                agent->create_chat();
            } catch (const std::exception&) {
                // The deleted chat must not stay current.
                agent->clear_chat();
            }
        }
        sys(tx, fmt::format("Chat {} deleted.", c.text));
        return true;
    case K::ChatExport: {
        std::filesystem::path path;
        try {
            // filesystem_error derives from std::exception, so its handler has to come first for a
            // file error to be told apart from a failed export.
            path = cli::edit::write_chat_export(*agent, c.text);
        } catch (const std::filesystem::filesystem_error& e) {
            sys(tx, fmt::format("Failed to write file: {}", e.what()));
            return true;
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Failed to export chat: {}", e.what()));
            return true;
        }
        // Given an error code, absolute reports an operating system error through it instead of
        // throwing; the path is then shown as it was returned.
        std::error_code ec;
        auto whole = std::filesystem::absolute(path, ec);
        sys(tx, fmt::format("Chat exported to {}", (ec ? path : whole).string()));
        return true;
    }
    case K::BranchChat: branch(agent, tx, c.text); return true;
    case K::MergeChat: merge(agent, tx, c.text); return true;
    case K::UndoTurn: undo_last_turn(agent, tx); return true;
    case K::CompactChat: {
        auto chat = agent->chat_id();
        if (!chat) {
            sys(tx, "No active chat to compact.");
            return true;
        }
        try {
            agent->client().compact_chat(*chat);
        } catch (const std::exception& e) {
            sys(tx, fmt::format("Compact failed: {}", e.what()));
            return true;
        }
        sys(tx, "Conversation compacted.");
        return true;
    }
    case K::ExpandToolCalls: expand(tx, c.opt); return true;
    case K::ShowLastTurn: last_turn(tx); return true;
    default: return false;
    }
}

bool run_session_command(Command& c, Agent& agent, UiSender& tx) {
    switch (c.kind) {
    case K::SetModel: set_model(agent, tx, c.text, false); return true;
    case K::SetProvider: set_model(agent, tx, c.text, true); return true;
    case K::Picker:
        // A tag other than Provider opens the model list. Each provider pairs a label with the
        // value SetProvider receives, as in "OpenAI" and "openai".
        if (c.select.tag == SelectKind::Tag::Provider)
            open(tx, "provider", {{"OpenAI", "openai"}, {"Anthropic", "anthropic"}, {"Gemini", "gemini"}},
                 SelectKind::provider(), agent->config().llm_provider);
        else
            model_picker(agent, tx);
        return true;
    case K::ToggleThinking: sys(tx, fmt::format("Thinking display {}.", on_off(agent->toggle_show_thinking()))); return true;
    case K::ToggleDebug: sys(tx, fmt::format("Debug mode {}.", on_off(agent->toggle_debug_mode()))); return true;
    case K::ShowStatus: sys(tx, status_text(*agent)); return true;
    case K::ShowUsage: {
        auto u = agent->session_usage();
        auto s = agent->session_execution_stats();
        // Only the server's timings: a time taken here would hold the
        // user's own wait at a tool question.
        auto time = s.count == 0           ? std::string("time not reported")
                    : s.count == s.turns ? fmt::format("avg {}ms", s.average_ms)
                                         : fmt::format("avg {}ms over the {} timed", s.average_ms, s.count);
        // A token count the session does not have is shown as 0.
        sys(tx, fmt::format("Session usage — prompt {}, completion {}, total {} tokens · {} turns, {}",
                            u.prompt_tokens.value_or(0), u.completion_tokens.value_or(0), u.total_tokens.value_or(0),
                            s.turns, time));
        return true;
    }
    case K::ListTools: tx.send(UiEvent::OpenOverlay{"tools", tools_body(agent->list_tools())}); return true;
    case K::ShowLog: tx.send(UiEvent::OpenOverlay{"log", log_body(c.text)}); return true;
    // The line mode was asked first (it takes every line it has a command
    // for), so a word that reaches here is one neither view knows.
    case K::Unknown: sys(tx, "Unknown command. Type /help for available commands."); return true;
    default: return false;
    }
}

}  // namespace


// Tells whether a kind has work behind it, in a runner or in the loop. The list is separate from
// the runners' switches, so a kind added to a runner must be added here or to its family's
// predicate as well.
bool handles(CommandKind kind) {
    switch (kind) {
    case K::Empty:
    case K::Message:
    case K::Exit:
    case K::ClearScreen:
    case K::ShowHelp:
    case K::NewChat:
    case K::RetryTurn:
    case K::GrantCollections:
    case K::SetModel:
    case K::SetProvider:
    case K::Picker:
    case K::ToggleThinking:
    case K::ToggleDebug:
    case K::ShowStatus:
    case K::ShowUsage:
    case K::ListTools:
    case K::ShowLog:
    case K::SwitchChat:
    case K::ChatRename:
    case K::ChatDelete:
    case K::ChatExport:
    case K::BranchChat:
    case K::MergeChat:
    case K::UndoTurn:
    case K::CompactChat:
    case K::ExpandToolCalls:
    case K::ShowLastTurn:
    case K::AgentNew:
    case K::EditAgent:
    case K::ShowPermissions:
    case K::PermissionsReset:
    case K::PermissionsSet:
    case K::ShowConfig:
    case K::ConfigSet:
    case K::ShowCollections:
    case K::ListChats:
    case K::ListAgents:
    case K::SwitchAgent:
    case K::DeleteAgent:
    case K::DeleteAgentWithChats:
    case K::SetEnabled:
    case K::ShowCustomers: return true;
    default:
        return handles_deployment_command(kind) || is_memory_command(kind) || is_goal_command(kind) ||
               is_ops_command(kind);
    }
}

// Owns its arguments, so that the wizard and the agent editor at the end can take them over by
// move.
void execute(Command command, Agent agent, UiSender tx) {
    switch (command.kind) {
    // The loop runs these itself; handed here they do nothing.
    case K::Empty:
    case K::Message:
    case K::Exit:
    case K::ClearScreen:
    case K::ShowHelp:
    case K::NewChat:
    case K::RetryTurn:
    case K::GrantCollections: return;
    default: break;
    }
    // The chain stops at the first runner that returns true. They all receive the same command by
    // reference, so a runner that declines must leave it intact for the next one.
    if (run_session_command(command, agent, tx) || run_chat_command(command, agent, tx) ||
        run_list_command(command, agent, tx) || run_agent_command(command, agent, tx) ||
        run_deployment_command(command, agent, tx) || run_editor_command(command, agent, tx) ||
        run_memory_command(command, agent, tx) || run_goal_command(command, agent, tx) ||
        run_ops_command(command, agent, tx))
        return;
    // These two come after the chain because they move agent and tx away; nothing may use either
    // afterwards, so each returns at once.
    if (command.kind == K::AgentNew) return open_agent_wizard(std::move(agent), std::move(tx));
    if (command.kind == K::EditAgent) return open_agent_edit(std::move(agent), std::move(tx), std::move(command.text));
    // A command the view has no work for yet: the word it was typed with.
    sys(tx, "That command isn't available in the full-screen UI yet. Restart with --classic for the line-mode REPL "
            "that has it.");
}

// Model and provider picks run as if typed: "openai" becomes a SetProvider command. A Manage pick
// names the item whose actions are opened next, and an Action pick names what to do with
// kind.item_id.
void apply_selection(SelectKind kind, std::string value, Agent agent, UiSender tx) {
    switch (kind.tag) {
    case SelectKind::Tag::Model: execute(Command::of(K::SetModel, std::move(value)), std::move(agent), std::move(tx)); return;
    case SelectKind::Tag::Provider:
        execute(Command::of(K::SetProvider, std::move(value)), std::move(agent), std::move(tx));
        return;
    case SelectKind::Tag::Manage: open_actions(kind.manage, value, agent, tx); return;
    case SelectKind::Tag::Action: dispatch_manage_action(kind.manage, kind.item_id, value, agent, tx); return;
    }
}

}  // namespace vesk::cli::tui::commands
