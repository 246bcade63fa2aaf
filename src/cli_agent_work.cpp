// The session's work on server objects: goals and their plans, goal
// templates, chats, the collection list and the permission set.
#include <algorithm>

#include <fmt/format.h>

#include "api/goal_streams.hpp"
#include "cli_agent.hpp"
#include "platform/interrupt.hpp"

namespace vesk {

namespace {

// Turns a JSON error into an agent error, with a prefix that tells the user which reply could not
// be read. Other exceptions pass through unchanged.
Goal read_goal(const Json& value, std::string_view prefix) {
    try {
        return rec::read<Goal>(value);
    } catch (const JsonError& e) {
        throw VeskError::agent(fmt::format("{}{}", prefix, e.what()));
    }
}

Goal parse_goal(const Json& value) { return read_goal(value, "parse goal: "); }

// The "chat_id" text of a reply, none when missing or not a string.
std::optional<std::string> chat_id_of(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("chat_id");
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Which field of a collection entry an operation text names; none for
// anything but the three exact lower-case words.
using LevelField = std::optional<config::PermissionLevel> config::CollectionPermissions::*;

LevelField collection_field(std::string_view op) {
    if (op == "read") return &config::CollectionPermissions::read;
    if (op == "write") return &config::CollectionPermissions::write;
    if (op == "delete") return &config::CollectionPermissions::delete_;
    return nullptr;
}

// Callers run this before they touch the config, so a misspelt operation throws with nothing
// changed or sent.
LevelField require_collection_field(std::string_view op) {
    auto field = collection_field(op);
    if (!field) throw VeskError::agent(fmt::format("unknown operation: {}", op));
    return field;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// --- Goals and templates -------------------------------------------------------

Goal CliAgent::plan(std::string_view title, std::string_view description,
                    std::optional<platform::Sender<std::string>> progress, std::stop_token stop) const {
    // Only title and description: the server writes the steps itself.
    auto events = client_.create_goal_stream(title, description, std::nullopt);
    // Follows the stream until it yields the goal or an error. Token events are passed on when
    // there is a progress channel, and events of other types are skipped.
    for (;;) {
        auto r = events.recv(stop);
        // Tested ahead of the general check so that a cancel gets its own message and is not
        // reported as a crashed server.
        if (r.status == platform::RecvStatus::Stopped) throw VeskError::agent("cancelled");
        if (!r) throw VeskError::agent("goal create stream ended unexpectedly - server may have crashed");
        if (auto* token = r->get_if<api::GoalCreateEvent::Token>()) {
            // A reader that went away only loses the progress display.
            if (progress) progress->send(std::move(token->content), stop);
        } else if (auto* done = r->get_if<api::GoalCreateEvent::Done>()) {
            return parse_goal(done->goal);
        } else if (auto* error = r->get_if<api::GoalCreateEvent::Error>()) {
            throw VeskError::agent(fmt::format("goal creation failed: {}", error->error));
        }
    }
}

Goal CliAgent::create_goal_with_steps(std::string_view title, std::string_view description,
                                      const std::optional<std::vector<std::string>>& steps) const {
    return parse_goal(client_.create_goal_with_steps(title, description, steps));
}

std::vector<Goal> CliAgent::list_goals() const {
    std::vector<Goal> goals;
    // One goal that can't be read fails the whole call, unlike list_agents, which skips and logs
    // such entries.
    for (const auto& g : client_.list_goals()) goals.push_back(read_goal(g, "parse goals: "));
    return goals;
}

Goal CliAgent::get_goal(std::string_view id) const { return parse_goal(client_.get_goal(id)); }

Goal CliAgent::update_goal(std::string_view id, std::optional<std::string_view> title,
                           std::optional<std::string_view> description) const {
    return parse_goal(client_.update_goal(id, title, description));
}

Goal CliAgent::update_goal_plan(std::string_view id, const std::vector<PlanTask>& tasks) const {
    return read_goal(client_.update_goal_plan(id, tasks), "update_goal_plan response parse: ");
}

void CliAgent::delete_goal(std::string_view id) const { client_.delete_goal(id); }

// Starts the plan on the server and follows its events until the final goal arrives. The two
// closing events, Done and Error, are dealt with here; the others go to on_event, which runs
// between two receives, so a slow callback delays the reading.
Goal CliAgent::execute_plan(std::string_view id,
                            const std::function<void(const api::GoalStepEvent&)>& on_event) const {
    auto events = client_.execute_plan_stream(id);
    for (;;) {
        // The user may stop following the run; the server carries on with it.
        auto r = events.recv(platform::interrupt_token());
        // Thrown as its own type, not as a VeskError, so that callers can tell the user's
        // interrupt from a failed plan.
        if (r.status == platform::RecvStatus::Stopped) throw platform::Interrupted{};
        if (!r) throw VeskError::agent("plan stream ended unexpectedly - server may have crashed or restarted");
        if (auto* done = r->get_if<api::GoalStepEvent::Done>()) return read_goal(done->goal, "parse final goal: ");
        if (auto* error = r->get_if<api::GoalStepEvent::Error>())
            throw VeskError::agent(fmt::format("plan execution failed: {}", error->error));
        on_event(*r);
    }
}

// Makes a new goal out of the title, description and steps of the given one. Its id and other
// fields are not sent, so the caller must go on with the returned goal.
Goal CliAgent::create_goal_with_plan(const Goal& goal) const {
    return parse_goal(client_.create_goal_with_tasks(goal.title, goal.description, goal.steps));
}

std::vector<GoalTemplate> CliAgent::list_goal_templates() const { return client_.list_goal_templates(); }

GoalTemplate CliAgent::save_goal_template(const GoalTemplate& tmpl) const { return client_.create_goal_template(tmpl); }

void CliAgent::delete_goal_template(std::string_view id) const { client_.delete_goal_template(id); }

// --- Chats ----------------------------------------------------------------------

std::string CliAgent::create_chat() {
    auto id = chat_id_of(client_.create_chat());
    if (!id) throw VeskError::agent("no chat_id in response");
    // Set once the id is known, so a failed request or a reply without an id leaves the former
    // chat current.
    current_chat_id_->set(*id);
    return *id;
}

ChatInfoResponse CliAgent::get_chat_info(std::string_view chat_id) const {
    auto info = client_.get_chat_by_id(chat_id);
    // Values the server left out become empty texts and a count of 0. apply_chat_config takes the
    // empty ones as "keep the session's value".
    return ChatInfoResponse{
        .chat_id = std::string(chat_id),
        .llm_provider = info.llm_provider.value_or(""),
        .llm_model = info.llm_model.value_or(""),
        .collections = {},
        .title = std::move(info.title),
        .message_count = info.message_count.value_or(0),
    };
}

// Returns the newest messages, in their order. With 10 messages and a count of 3 the first 7 are
// erased; a count of 0 leaves none, and a count of 10 or more returns them all. The subtraction is
// reached only when count is below the size, so it can't run past the beginning.
std::vector<Json> CliAgent::get_history(std::string_view chat_id, uint64_t count) const {
    auto messages = client_.get_chat_messages(chat_id);
    if (messages.size() > count) messages.erase(messages.begin(), messages.end() - static_cast<ptrdiff_t>(count));
    return messages;
}

Json CliAgent::merge_chats(const std::vector<std::string>& source_chat_ids, std::string_view target_chat_id,
                           std::string_view strategy) const {
    return client_.merge_chats(source_chat_ids, target_chat_id, strategy);
}

// Copies the current chat up to a point on the server and moves the session to the new chat. The
// session is changed after both checks, so on an exception the parent stays current.
std::string CliAgent::branch_chat(uint64_t branch_point_idx) {
    auto parent = current_chat_id_->get();
    if (!parent) throw VeskError::agent("no active chat to branch from");
    auto id = chat_id_of(client_.branch_chat(*parent, branch_point_idx));
    if (!id) throw VeskError::agent("no chat_id in branch response");
    current_chat_id_->set(*id);
    // The title on hand was the parent's.
    current_title_.set(std::nullopt);
    return *id;
}

// Joins two requests: one for the messages, one for the chat list, which supplies the title and
// model. A chat that isn't in the list is still exported, with null for those three members.
Json CliAgent::export_chat(std::string_view chat_id) const {
    auto messages = client_.get_chat_messages(chat_id);
    auto list = client_.list_chats();
    auto entry = std::find_if(list.chats.begin(), list.chats.end(),
                              [&](const api::ChatInfo& c) { return c.chat_id == chat_id; });
    // Reads one optional text of the list entry, chosen by member pointer. The end test has to
    // come first, as there is no entry to read when the chat wasn't found.
    auto member = [&](std::optional<std::string> api::ChatInfo::*field) {
        return entry == list.chats.end() ? Json(nullptr) : text_or_null((*entry).*field);
    };
    // Json keeps its members sorted, which is the order the export is written in.
    Json out = Json::object();
    out["chat_id"] = std::string(chat_id);
    out["title"] = member(&api::ChatInfo::title);
    out["llm_model"] = member(&api::ChatInfo::llm_model);
    out["llm_provider"] = member(&api::ChatInfo::llm_provider);
    out["messages"] = std::move(messages);
    return out;
}

// The server is told first, so the local title changes only if the request went through.
void CliAgent::set_title(std::string_view title) {
    auto id = current_chat_id_->get();
    if (!id) throw VeskError::agent("no active chat");
    client_.set_chat_title(*id, title);
    set_chat_title(std::string(title));
}

// --- Collections and permissions ---------------------------------------------

void CliAgent::add_collection(std::string_view name) {
    client_.add_collection(name);
    session_config_.write([&](config::Config& c) {
        // Adding a name the session already lists must not make a second entry.
        if (std::find(c.collections.begin(), c.collections.end(), name) == c.collections.end())
            c.collections.emplace_back(name);
    });
}

void CliAgent::remove_collection(std::string_view name) {
    client_.remove_collection(name);
    // Erasing a name that isn't in the list does nothing, so no test is needed first.
    session_config_.write([&](config::Config& c) { std::erase(c.collections, name); });
}

std::vector<std::string> CliAgent::list_collections() const { return client_.list_collections().available; }

// Applies a change to one collection's entry, sends the result to the server and puts the old
// entry back if that fails. The callback sees an optional: none means no entry, and leaving it
// none removes the entry. It runs inside the config write, so it must not use session_config_
// itself or make a request.
void CliAgent::mutate_and_push_collection(
    std::string_view name, const std::function<void(std::optional<config::CollectionPermissions>&)>& change) {
    const std::string key(name);
    // The write returns what the callback returns, here the entry as it was before the change,
    // kept for the undo below.
    auto before = session_config_.write([&](config::Config& c) {
        auto& entries = c.permissions.collections;
        std::optional<config::CollectionPermissions> entry;
        if (auto it = entries.find(key); it != entries.end()) entry = it->second;
        // Copied before change runs, because change alters entry in place.
        auto previous = entry;
        change(entry);
        if (entry)
            entries[key] = *entry;
        else
            entries.erase(key);
        return previous;
    });
    try {
        // Reads the entry back from the session, so the write above must have finished first.
        push_collection_permission(name);
    } catch (...) {
        // Restores this one key rather than the whole permission set, so changes made to other
        // entries while the request ran are kept. A key that had no entry is removed again.
        session_config_.write([&](config::Config& c) {
            if (before)
                c.permissions.collections[key] = *before;
            else
                c.permissions.collections.erase(key);
        });
        // The caller still learns why the push failed, and code after its call to this method,
        // such as dropping approvals, is skipped.
        throw;
    }
}

// Replaces the entire entry, whatever levels it held before.
void CliAgent::grant_collection(std::string_view name) {
    mutate_and_push_collection(name, [](std::optional<config::CollectionPermissions>& entry) {
        entry = config::CollectionPermissions{config::PermissionLevel::Allow, config::PermissionLevel::Allow,
                                              config::PermissionLevel::Confirm};
    });
}

void CliAgent::set_collection_permission(std::string_view name, std::string_view op, config::PermissionLevel level) {
    // Looked up before the change, so an unknown operation leaves both the session and the server
    // alone.
    auto field = require_collection_field(op);
    mutate_and_push_collection(name, [&](std::optional<config::CollectionPermissions>& entry) {
        // A collection without an entry starts from an empty one, so only the named operation gets
        // a level here.
        if (!entry) entry.emplace();
        (*entry).*field = level;
    });
    // Tools approved earlier must be judged by the new levels. This is reached only if the push
    // succeeded; otherwise the old levels are back and the approvals still fit them.
    clear_always_allowed_tools();
}

void CliAgent::clear_collection_permission_op(std::string_view name, std::string_view op) {
    auto field = require_collection_field(op);
    mutate_and_push_collection(name, [&](std::optional<config::CollectionPermissions>& entry) {
        // Without an entry there is no level to clear, though the push still follows.
        if (!entry) return;
        (*entry).*field = std::nullopt;
        // An entry with nothing left in it is removed instead of staying behind empty. If just
        // "read" was set, clearing "read" erases the collection's entry, while with "write" also
        // set the entry stays.
        if (*entry == config::CollectionPermissions{}) entry.reset();
    });
    clear_always_allowed_tools();
}

void CliAgent::remove_collection_permission(std::string_view name) {
    mutate_and_push_collection(name, [](std::optional<config::CollectionPermissions>& entry) { entry.reset(); });
    clear_always_allowed_tools();
}

// A collection without an entry is sent as a default-built set of levels, which is how a removal
// reaches the server. The levels are copied out under the read, and the request is made
// afterwards.
void CliAgent::push_collection_permission(std::string_view name) const {
    auto levels = session_config_.read([&](const config::Config& c) {
        auto it = c.permissions.collections.find(std::string(name));
        return it == c.permissions.collections.end() ? config::CollectionPermissions{} : it->second;
    });
    client_.set_collection_permission(name, levels);
}

// Takes back the user's own setting for a tool. A tool with a built-in level returns to that level
// instead of losing its entry; for any other tool the entry is erased.
void CliAgent::remove_tool_permission(std::string_view tool) {
    const std::string key(tool);
    std::optional<config::PermissionLevel> built_in;
    {
        auto defaults = config::Permissions::make_default();
        if (auto it = defaults.tools.find(key); it != defaults.tools.end()) built_in = it->second;
    }
    // Comes before the session write, so a refused request leaves the session's level in place.
    client_.remove_tool_permission(tool);
    session_config_.write([&](config::Config& c) {
        if (built_in)
            c.permissions.tools[key] = *built_in;
        else
            c.permissions.tools.erase(key);
    });
    clear_always_allowed_tools();
}

// Changes the session alone and sends nothing. refresh_config doesn't touch permissions, so the
// level outlasts a refresh, but apply_agent_profile may replace it.
void CliAgent::set_session_tool_permission(std::string_view tool, config::PermissionLevel level) {
    session_config_.write([&](config::Config& c) { c.permissions.tools[std::string(tool)] = level; });
    clear_always_allowed_tools();
}

// Also limited to the session. Approvals are dropped here too, so tools approved under the former
// default are judged anew.
void CliAgent::set_session_default_permission(config::PermissionLevel level) {
    session_config_.write([&](config::Config& c) { c.permissions.default_ = level; });
    clear_always_allowed_tools();
}

// The server resets first; if that throws, the session keeps its present permissions and
// approvals. The defaults are built before the write, so little is done under the lock.
void CliAgent::reset_permissions() {
    client_.reset_permissions();
    auto defaults = config::Permissions::make_default();
    session_config_.write([&](config::Config& c) { c.permissions = std::move(defaults); });
    clear_always_allowed_tools();
}

}  // namespace vesk
