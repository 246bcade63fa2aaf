// turns.cpp — POST /chat/stream: the scenario's answer to one message.
//
// The answer is the scenario's "stream" (a list of {"event", "data"}, each
// with an optional "delay_ms" to wait before it; a missing "done" ends the
// body without one), or the "stream" of the first of its "answers"
// ({"keyword", "stream"}) whose keyword the message holds as a word, in any
// case. A "confirm_tool" event that carries an "if_denied" list waits for the
// call's decision on /chat/tool-result: a denial, or a client result that
// failed, sends that list instead of the events that follow it. A "chat_id"
// in an event's data names the turn's chat. With "stream_stall": true the
// request is taken and never answered, not even with a head.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "fake.hpp"

namespace fake {

namespace {

using namespace std::chrono_literals;

// How long a turn waits for someone to answer its tool question.
constexpr auto DECISION_WAIT = 10min;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool holds_word(const std::string& message, const std::string& word) {
    auto text = lower(message), want = lower(word);
    if (want.empty()) return false;
    auto is_word = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
    for (size_t at = text.find(want); at != std::string::npos; at = text.find(want, at + 1)) {
        bool starts = at == 0 || !is_word(text[at - 1]);
        bool ends = at + want.size() == text.size() || !is_word(text[at + want.size()]);
        if (starts && ends) return true;
    }
    return false;
}

const json& answer_for(const json& scenario, const std::string& message) {
    static const json no_events = json::array();
    auto answers = scenario.find("answers");
    if (answers != scenario.end() && answers->is_array())
        for (const auto& a : *answers)
            if (a.is_object() && holds_word(message, a.value("keyword", "")) && a.contains("stream"))
                return a["stream"];
    auto stream = scenario.find("stream");
    return stream != scenario.end() ? *stream : no_events;
}

// One event as the stream writes it. Built straight from the scenario,
// without copying it: a long answer has tens of thousands of events.
std::string sse_text(const json& e, const std::string& chat) {
    std::string out = "event: " + e.value("event", std::string("chunk")) + "\ndata: ";
    auto data = e.find("data");
    if (data == e.end()) {
        out += "{}";
    } else if (data->is_object() && data->contains("chat_id")) {
        json named = *data;
        named["chat_id"] = chat;
        out += named.dump();
    } else {
        out += data->dump();
    }
    return out + "\n\n";
}

// What the turn's answer has gathered so far, kept when its done event goes out.
struct Answer {
    std::string text;
    json usage;

    // True when `e` ends the turn.
    bool add(const json& e) {
        static const json no_data = json::object();
        auto name = e.value("event", std::string("chunk"));
        auto found = e.find("data");
        const json& data = found != e.end() && found->is_object() ? *found : no_data;
        if (name == "chunk") text += data.value("content", std::string());
        if (name != "done") return false;
        usage = data.value("token_usage", json());
        return true;
    }
};

bool waits_for_decision(const json& e) {
    return e.value("event", std::string()) == "confirm_tool" && e.contains("if_denied") && e["if_denied"].is_array();
}

std::string call_id_of(const json& e) {
    auto data = e.find("data");
    return data != e.end() && data->is_object() ? data->value("call_id", std::string()) : std::string();
}

bool refused(const json& decision) {
    if (!decision.value("approved", true)) return true;
    auto result = decision.find("client_result");
    return result != decision.end() && result->is_object() && !result->value("success", true);
}

enum class Decision { Approved, Refused, Gone };

// Waits for the decision on `call_id`, while the client is still there.
Decision await_decision(Fake& fake, const std::string& call_id, httplib::DataSink& sink) {
    auto until = std::chrono::steady_clock::now() + DECISION_WAIT;
    std::unique_lock lock(fake.mu);
    while (std::chrono::steady_clock::now() < until) {
        if (auto it = fake.decisions.find(call_id); it != fake.decisions.end()) {
            bool no = refused(it->second);
            fake.decisions.erase(it);
            return no ? Decision::Refused : Decision::Approved;
        }
        fake.decided.wait_for(lock, 50ms);
        lock.unlock();
        bool here = sink.is_writable();
        lock.lock();
        if (!here) return Decision::Gone;
    }
    return Decision::Gone;
}

bool needs_pacing(const json& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const json& e) { return e.contains("delay_ms") || waits_for_decision(e); });
}

}  // namespace

void note_decision(Fake& fake, const httplib::Request& req) {
    if (req.method != "POST" || req.path != "/chat/tool-result") return;
    auto body = body_of(req);
    if (body.value("keepalive", false) || !body.value("call_id", json()).is_string()) return;
    {
        std::lock_guard lock(fake.mu);
        fake.decisions[body["call_id"].get<std::string>()] = body;
    }
    fake.decided.notify_all();
}

void install_turns(httplib::Server& server, Fake& fake) {
    server.Post("/chat/stream", [&fake](const httplib::Request& req, httplib::Response& res) {
        if (fake.scenario.value("stream_stall", false)) {
            while (!fake.stopping) std::this_thread::sleep_for(50ms);
            return;
        }
        res.status = 200;
        res.set_header("Cache-Control", "no-cache");
        auto request = body_of(req);
        const json& events = answer_for(fake.scenario, request.value("message", std::string()));  // read only
        auto chat = keep_question(fake, request);
        if (!needs_pacing(events)) {
            Answer answer;
            std::string body;
            bool done = false;
            for (const auto& e : events) {
                done = answer.add(e) || done;
                body += sse_text(e, chat);
            }
            if (done) keep_answer(fake, chat, answer.text, answer.usage);
            res.set_content(body, "text/event-stream");
            return;
        }
        res.set_chunked_content_provider("text/event-stream", [&fake, events = &events, chat](size_t,
                                                                                            httplib::DataSink& sink) {
            Answer answer;
            const json* list = events;
            for (size_t i = 0; i < list->size(); ++i) {
                const auto& e = (*list)[i];
                for (int waited = 0; waited < e.value("delay_ms", 0); waited += 50) {
                    if (!sink.is_writable()) return false;
                    std::this_thread::sleep_for(50ms);
                }
                bool asks = waits_for_decision(e);
                if (asks) {
                    std::lock_guard lock(fake.mu);
                    fake.decisions.erase(call_id_of(e));  // one left from an earlier turn
                }
                if (answer.add(e)) keep_answer(fake, chat, answer.text, answer.usage);
                auto text = sse_text(e, chat);
                if (!sink.write(text.data(), text.size())) return false;
                if (!asks) continue;
                auto decision = await_decision(fake, call_id_of(e), sink);
                if (decision == Decision::Gone) return false;
                if (decision == Decision::Refused) {
                    list = &e["if_denied"];
                    i = size_t(-1);  // from the first of the denial's events
                }
            }
            sink.done();
            return true;
        });
    });
}

}  // namespace fake
