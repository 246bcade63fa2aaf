// chats.cpp — the fake server's chats and their messages, kept across
// requests: create, list, read, rename, delete, branch, merge, compact, and
// the messages of every streamed turn.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fake.hpp"

namespace fake {

namespace {

// Keeps every chat in one global store and registers the HTTP routes that read and change it. A
// streamed turn enters through keep_question, which finds or creates the chat and returns its id,
// and ends in keep_answer, which looks that id up again under a second lock. New chats go through
// create, new messages through message, and both draw on counters in the store that only rise. The
// small helpers take no lock, so whoever calls them must already hold Fake::mu. saved and load
// turn the whole store into JSON and back.
struct Chat {
    std::string id;
    json title;  // text or null
    std::string provider = "demo";
    std::string model = "demo-model";
    std::vector<json> messages;
    uint64_t touched = 0;  // newest first in the list
};

struct Store {
    std::map<std::string, Chat> chats;
    // Rises by one for each creation, turn or merge, and its new value goes into the chat's
    // touched. No two chats get the same value from it, so the list order has no ties.
    uint64_t clock = 0;
    uint64_t next_message = 0;
    // The fixed seed makes a fresh store hand out the same chat ids in the same order on every
    // run.
    std::mt19937_64 ids{20240501};
};

Store store;  // under Fake::mu

// Ids shaped like the real server's (UUIDs), so short ids differ early.
std::string new_chat_id() {
    // Two 64-bit draws fill the five groups of 8, 4, 4, 4 and 12 hex digits. With four dashes that
    // is 36 characters plus the terminator, which fits in buf. The literal 4 and a stand where a
    // UUID carries its version and variant.
    auto a = store.ids(), b = store.ids();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", unsigned(a >> 32), unsigned(a & 0xffff),
                  unsigned((a >> 16) & 0xfff), unsigned(b & 0xfff), (unsigned long long)(b >> 16) & 0xffffffffffffULL);
    return buf;
}

// Builds a message but does not append it; that is left to the caller. Each call uses up a message
// number, and the chat's provider and model are copied in as they are at this moment.
json message(const Chat& chat, std::string role, std::string content) {
    return {{"id", "msg-" + std::to_string(++store.next_message)}, {"role", std::move(role)},
            {"content", std::move(content)}, {"created_at", now_text()}, {"llm_provider", chat.provider},
            {"llm_model", chat.model}};
}

// An id that is already in use would have its chat replaced, so callers pass one only after find
// has failed. The returned reference stays valid while other chats are added, because std::map
// does not move its elements.
Chat& create(std::optional<std::string> id = std::nullopt) {
    Chat chat;
    chat.id = id ? *id : new_chat_id();
    chat.touched = ++store.clock;
    auto key = chat.id;
    return store.chats[key] = std::move(chat);
}

json info(const Chat& c) {
    return {{"chat_id", c.id}, {"title", c.title}, {"llm_provider", c.provider}, {"llm_model", c.model},
            {"message_count", c.messages.size()}};
}

Chat* find(const std::string& id) {
    auto it = store.chats.find(id);
    return it == store.chats.end() ? nullptr : &it->second;
}

void missing(httplib::Response& res) { reply(res, 404, {{"error", "chat not found"}}); }

}  // namespace

namespace {

// A real server names a new chat after its first message.
std::string title_from(const std::string& message) {
    std::string title;
    for (char c : message) {
        // Cuts at the first byte from 40 on that does not continue a UTF-8 character, so no
        // character is split. If a two-byte character starts at byte 39, its second byte is still
        // added and the cut comes at 41. A message of exactly 40 bytes ends the loop first and
        // gets no ellipsis.
        if (title.size() >= 40 && (c == ' ' || (static_cast<unsigned char>(c) & 0xC0) != 0x80)) {
            title += "…";
            break;
        }
        title += c == '\n' ? ' ' : c;
    }
    return title.empty() ? "New chat" : title;
}

// The configuration is read once, at creation, so a later change of model leaves existing chats as
// they were. Keys missing from it fall back to the defaults in Chat.
Chat& create_on_model(Fake& fake, std::optional<std::string> id = std::nullopt) {
    Chat& chat = create(std::move(id));
    chat.provider = fake.config.value("llm_provider", chat.provider);
    chat.model = fake.config.value("llm_model", chat.model);
    return chat;
}

json saved() {
    json chats = json::array();
    for (const auto& [id, c] : store.chats)
        chats.push_back({{"id", c.id}, {"title", c.title}, {"provider", c.provider}, {"model", c.model},
                         {"messages", c.messages}, {"touched", c.touched}});
    std::ostringstream ids;
    // Streams the generator's whole state as text, so that after a load the id sequence goes on
    // from where it stood instead of handing out earlier ids again.
    ids << store.ids;
    return {{"chats", chats}, {"clock", store.clock}, {"next_message", store.next_message}, {"ids", ids.str()}};
}

void load(const json& j) {
    // Loading replaces and does not merge: chats that are not in j are gone afterwards, and a
    // missing counter starts again at zero.
    store = Store{};
    for (const auto& c : j.value("chats", json::array())) {
        Chat chat;
        chat.id = c.value("id", "");
        chat.title = c.value("title", json(nullptr));
        chat.provider = c.value("provider", chat.provider);
        chat.model = c.value("model", chat.model);
        chat.messages = c.value("messages", std::vector<json>{});
        chat.touched = c.value("touched", uint64_t(0));
        store.chats[chat.id] = std::move(chat);
    }
    store.clock = j.value("clock", uint64_t(0));
    store.next_message = j.value("next_message", uint64_t(0));
    std::istringstream ids(j.value("ids", ""));
    ids >> store.ids;
}

}  // namespace

// Takes no lock itself, unlike keep_question and keep_answer, so the caller must hold fake.mu.
std::string open_chat(Fake& fake, const std::string& title) {
    Chat& chat = create_on_model(fake);
    chat.title = title;
    return chat.id;
}

std::string keep_question(Fake& fake, const json& request) {
    std::optional<std::string> named;
    // A chat_id that is absent, null or not a string counts as no id and leads to a new chat.
    if (request.contains("chat_id") && request["chat_id"].is_string()) named = request["chat_id"];
    auto text = request.value("message", std::string());
    std::lock_guard lock(fake.mu);
    Chat* chat = named ? find(*named) : nullptr;
    if (!chat) {
        // An id that was named but is unknown becomes the id of the new chat, so the client can go
        // on using the one it sent. The title is set only here; later questions leave it alone.
        chat = &create_on_model(fake, named);
        chat->title = title_from(text);
    }
    chat->messages.push_back(message(*chat, "user", text));
    chat->touched = ++store.clock;
    return chat->id;
}

void keep_answer(Fake& fake, const std::string& id, const std::string& answer, const json& usage) {
    std::lock_guard lock(fake.mu);
    Chat* chat = find(id);
    if (!chat) return;  // deleted meanwhile
    auto reply = message(*chat, "assistant", answer);
    // Token usage is attached only when there is an object to attach; otherwise the key is left
    // out and not stored as null.
    if (usage.is_object()) reply["token_usage"] = usage;
    chat->messages.push_back(std::move(reply));
    chat->touched = ++store.clock;
}

void install_chats(httplib::Server& server, Fake& fake) {
    // Registers the save and load pair under its own key. The handlers below capture fake by
    // reference, so it must outlive the server.
    fake.kept["chats"] = {saved, load};
    server.Post("/chats", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto body = body_of(req);
        Chat& chat = create_on_model(fake);
        // A new chat can take over the provider and model of another one, but none of its
        // messages. An unknown source is ignored and the configured model stays.
        if (body.contains("from") && body["from"].is_string())
            if (Chat* source = find(body["from"])) {
                chat.provider = source->provider;
                chat.model = source->model;
            }
        reply(res, 200, {{"chat_id", chat.id}});
    });
    server.Get("/chats", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        std::vector<const Chat*> list;
        for (const auto& [id, c] : store.chats) list.push_back(&c);
        // The most recently touched chat comes first and is also reported as the current one.
        // Renaming, compacting or deleting a message does not touch a chat, so none of these moves
        // it.
        std::sort(list.begin(), list.end(), [](auto a, auto b) { return a->touched > b->touched; });
        json chats = json::array();
        for (auto c : list) chats.push_back(info(*c));
        reply(res, 200, {{"chats", chats}, {"current_chat_id", list.empty() ? json(nullptr) : json(list.front()->id)}});
    });
    server.Post("/chats/branch", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto body = body_of(req);
        Chat* parent = find(body.value("parent_chat_id", std::string()));
        if (!parent) return missing(res);
        // The index counts the messages to copy, so the message at the index is left out: with 6
        // messages, 2 copies the first two, 10 is clamped to 6, and a missing index gives an empty
        // branch.
        size_t upto = std::min<size_t>(body.value("branch_point_idx", size_t(0)), parent->messages.size());
        std::vector<json> copied(parent->messages.begin(), parent->messages.begin() + ptrdiff_t(upto));
        auto provider = parent->provider, model = parent->model;
        Chat& branch = create();
        branch.provider = provider;
        branch.model = model;
        // Copies get fresh ids so that a message id stays unique across chats; their created_at
        // remains that of the original.
        for (auto& m : copied) m["id"] = "msg-" + std::to_string(++store.next_message);
        branch.messages = std::move(copied);
        reply(res, 200, {{"chat_id", branch.id}});
    });
    server.Post("/chats/merge", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        auto body = body_of(req);
        Chat* target = find(body.value("target_chat_id", std::string()));
        if (!target) return missing(res);
        for (const auto& source_id : body.value("source_chat_ids", json::array())) {
            Chat* source = source_id.is_string() ? find(source_id) : nullptr;
            if (!source) return reply(res, 404, {{"error", "source chat not found"}});
            // Each message is taken by value, so the source chat keeps its own messages under
            // their old ids.
            for (auto m : source->messages) {
                m["id"] = "msg-" + std::to_string(++store.next_message);
                target->messages.push_back(std::move(m));
            }
        }
        // Timestamps are compared as text, and the stable sort leaves equal ones in the order they
        // were appended. With any other strategy the target's messages stay first, followed by
        // each source in the order requested.
        if (body.value("strategy", std::string()) == "Chronological")
            std::stable_sort(target->messages.begin(), target->messages.end(), [](const json& a, const json& b) {
                return a.value("created_at", std::string()) < b.value("created_at", std::string());
            });
        target->touched = ++store.clock;
        reply(res, 200, {{"chat_id", target->id}, {"message_count", target->messages.size()},
                         {"strategy", body.value("strategy", std::string())}});
    });
    server.Get(R"(/chats/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        Chat* chat = find(req.matches[1]);
        chat ? reply(res, 200, info(*chat)) : missing(res);
    });
    server.Delete(R"(/chats/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        // erase returns how many chats it removed, 0 or 1, which picks the answer.
        store.chats.erase(req.matches[1]) ? reply(res, 200, json::object()) : missing(res);
    });
    server.Put(R"(/chats/([^/]+)/title)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        Chat* chat = find(req.matches[1]);
        if (!chat) return missing(res);
        // A body without a title resets it to null.
        chat->title = body_of(req).value("title", json(nullptr));
        reply(res, 200, json::object());
    });
    server.Get(R"(/chats/([^/]+)/messages)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        Chat* chat = find(req.matches[1]);
        chat ? reply(res, 200, {{"messages", chat->messages}}) : missing(res);
    });
    server.Delete(R"(/chats/([^/]+)/messages/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        Chat* chat = find(req.matches[1]);
        if (!chat) return missing(res);
        auto gone = std::erase_if(chat->messages, [&](const json& m) { return m.value("id", std::string()) == req.matches[2]; });
        gone ? reply(res, 200, json::object()) : reply(res, 404, {{"error", "message not found"}});
    });
    // Everything but the newest four messages becomes one summary message.
    server.Post(R"(/chats/([^/]+)/compact)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        Chat* chat = find(req.matches[1]);
        if (!chat) return missing(res);
        const size_t keep = 4;
        // An earlier summary is not folded again on its own.
        bool summarized = !chat->messages.empty() && chat->messages.front().value("summary", false);
        // A leading summary does not count towards the limit: 5 messages of which the first is a
        // summary are already compact, with 4 reported as recent. With 6, the old summary and one
        // more message are folded into a new one.
        if (chat->messages.size() <= keep + (summarized ? 1 : 0))
            return reply(res, 200, {{"folded", 0}, {"kept_recent", chat->messages.size() - (summarized ? 1 : 0)}, {"summary_chars", 0},
                                    {"summary_message_id", nullptr}, {"already_compact", true}});
        size_t folded = chat->messages.size() - keep;
        std::string summary = "Summary of " + std::to_string(folded) + " earlier messages:";
        // Reads the messages that are about to go, so it must run before the erase. Each adds its
        // role and at most 40 bytes of its content.
        for (size_t i = 0; i < folded; ++i)
            summary += " " + chat->messages[i].value("role", std::string("?")) + ": " +
                       chat->messages[i].value("content", std::string()).substr(0, 40) + ";";
        auto summary_message = message(*chat, "system", summary);
        summary_message["summary"] = true;
        // Copied out now because summary_message is moved into the chat before the answer is
        // built.
        auto summary_id = summary_message["id"];
        // Erasing comes before inserting: the other way round, the range would take the new
        // summary and spare the last folded message. From 10 messages, 6 go and the chat ends with
        // 5.
        chat->messages.erase(chat->messages.begin(), chat->messages.begin() + ptrdiff_t(folded));
        chat->messages.insert(chat->messages.begin(), std::move(summary_message));
        reply(res, 200, {{"folded", folded}, {"kept_recent", keep}, {"summary_chars", summary.size()},
                         {"summary_message_id", summary_id}, {"already_compact", false}});
    });
}

}  // namespace fake
