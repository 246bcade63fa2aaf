// agent_ops.cpp — the fake server's agent tools, registered as server tools
// (data.cpp lists and runs them through POST /tovra/tools/execute): the
// agents of agents.cpp seen with their limits, capabilities and public
// settings; usage and traces that agent-to-agent calls add to; deployment
// statistics over both; evaluation datasets whose runs record lessons and
// strengths; schedules, triggers, webhooks and receivers; published agents
// with their customer tokens (minted and used over the public /api/agents
// routes), customer sessions and customer memory. A paused agent answers a
// call with a failure inside a success answer, as a real server may.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "fake.hpp"

namespace fake {

namespace {

// Running totals for one agent. The cost is kept in millionths of a dollar as an integer, so sums
// stay exact.
struct Usage {
    uint64_t tokens = 0, calls = 0, micros = 0;
};

// All state of these tools, shared by the tool functions and the public routes and used under the
// lock of the Fake. It is saved and restored as one JSON value through the macro below, so a new
// member must be named there as well or it is lost on restore.
struct OpsStore {
    std::map<std::string, json> limits, capabilities, public_config;  // agent id → object
    std::map<std::string, Usage> today;                               // agent id → today's usage
    json traces = json::array();  // oldest first: {agent_id, parent_chat_id, call_depth, ...}
    // Goes up with each answered call, including those that do not use the number in their chat
    // id.
    int next_call = 1;
    json evals = json::array();  // {id, name, cases, created_at}
    // Counts up and is not lowered by a deletion, so an id is not given out twice and leftover
    // runs or lessons cannot attach to a newer dataset.
    int next_eval = 1;
    // Run summaries in the order they were made. Nothing removes one, which lets run_eval number a
    // run by the size of this list.
    json runs = json::array();
    json lessons = json::array();    // {agent_id, eval_id, case_index, prompt, dismissed, dismissed_at}
    json strengths = json::array();  // {agent_id, eval_id, case_index, validated_after_failure, last_passed_at, prompt}
    // The four kinds are created up front, so listing a kind before anything was created gives an
    // empty array rather than null.
    std::map<std::string, json> automations = {{"schedule", json::array()}, {"trigger", json::array()},
                                               {"webhook", json::array()}, {"receiver", json::array()}};
    int next_automation = 1;
    std::map<std::string, std::pair<std::string, std::string>> customer_tokens;  // token → agent, customer
    // Numbers the tokens and also names anonymous customers.
    int next_token = 1;
    // agent id → customer id → messages, oldest first ({role, content, created_at})
    std::map<std::string, std::map<std::string, json>> sessions;
    // agent id + "\n" + customer id → key → value (text)
    std::map<std::string, std::map<std::string, std::string>> customer_memory;
};

// The defaulting form fills members missing from the JSON with their initial values, so a state
// saved without some member still loads. Usage needs its own conversion because the store's map of
// today's figures is written through it.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Usage, tokens, calls, micros)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(OpsStore, limits, capabilities, public_config, today, traces, next_call,
                                                evals, next_eval, runs, lessons, strengths, automations,
                                                next_automation, customer_tokens, next_token, sessions, customer_memory)

std::string utc_text(std::chrono::system_clock::time_point t, const char* format) {
    // Works in UTC and whole seconds; gmtime_r fills a local struct, so threads do not share a
    // result. The formatted text must fit in 63 characters plus the terminator.
    auto secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}
std::string date_text(int days_ago) {
    // Steps back in blocks of 24 hours, which match calendar days because the date is taken in
    // UTC. Zero gives today.
    return utc_text(std::chrono::system_clock::now() - std::chrono::hours(24 * days_ago), "%Y-%m-%d");
}

// A stable small number from a text, so seeded figures stay put between runs.
uint64_t seed_of(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    // Reading the bytes as unsigned keeps values above 127 from being sign-extended, and the
    // unsigned product wraps at 64 bits by definition, so the result is the same on each run.
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// These two build each tool's answer as HTTP status and body. A refusal that the tool itself
// reports, such as a paused agent, goes through ok with success set to false instead.
std::pair<int, json> failed(int status, std::string text) { return {status, {{"error", std::move(text)}}}; }
std::pair<int, json> ok(json body) { return {200, std::move(body)}; }

std::string text_param(const json& p, const char* key) {
    // A missing member and one of another type both give an empty text, so callers treat them
    // alike and need no type checks of their own.
    auto it = p.find(key);
    return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
}

size_t limit_param(const json& p, size_t fallback) {
    auto it = p.find("limit");
    // A negative, fractional or textual limit falls back to the default. Zero is accepted and
    // gives an empty list.
    return it != p.end() && it->is_number_unsigned() ? it->get<size_t>() : fallback;
}

bool enabled(OpsStore& s, const std::string& id) {
    auto it = s.limits.find(id);
    return it == s.limits.end() || it->second.value("enabled", true);
}

json usage_json(const Usage& u) {
    return {{"token_count", u.tokens}, {"call_count", u.calls}, {"cost_usd_micros", u.micros}};
}

json* agent_with_id(Fake& fake, const std::string& id) {
    // The result points into the agent array and is good only until that array changes. Comparing
    // JSON values lets an agent with a missing or non-text id simply fail to match; null means
    // that no agent matched.
    for (auto& a : fake.agents)
        if (a.value("id", json()) == json(id)) return &a;
    return nullptr;
}

std::string name_of(const json& agent) { return agent.value("name", std::string("(unnamed)")); }

// Evaluating one case: a case whose prompt asks for something "tricky" fails
// until the agent holds a lesson about it, then passes (the lesson worked).
bool case_passes(const std::string& prompt, bool has_lesson) {
    // The search is case-sensitive, so "a tricky sum" fails without a lesson while "A Tricky sum"
    // passes.
    return has_lesson || prompt.find("tricky") == std::string::npos;
}

json* lesson_for(OpsStore& s, const std::string& agent, const std::string& eval, size_t index) {
    // Agent, dataset and case position together identify a lesson. The pointer leads into the
    // lessons array, so adding a lesson may invalidate it.
    for (auto& l : s.lessons)
        if (l["agent_id"] == agent && l["eval_id"] == eval && l["case_index"] == index) return &l;
    return nullptr;
}

json* strength_for(OpsStore& s, const std::string& agent, const std::string& eval, size_t index) {
    // Uses the same three-part key as lessons. Because run_eval looks here before adding, a case
    // has at most one strength per agent.
    for (auto& st : s.strengths)
        if (st["agent_id"] == agent && st["eval_id"] == eval && st["case_index"] == index) return &st;
    return nullptr;
}

using Tool = std::function<std::pair<int, json>(Fake&, OpsStore&, const json& params)>;

// --- Agents -------------------------------------------------------------------------

std::pair<int, json> list_agents(Fake& fake, OpsStore& s, const json& p) {
    // An empty or missing tag switches the filter off.
    auto tag = text_param(p, "tag");
    json items = json::array();
    for (const auto& a : fake.agents) {
        auto tags = a.value("tags", json::array());
        if (!tag.empty() && std::find(tags.begin(), tags.end(), json(tag)) == tags.end()) continue;
        auto id = a.value("id", std::string());
        // The three settings objects go out as JSON text inside strings, not as nested objects, so
        // a client has to parse them a second time.
        auto dumped = [&](std::map<std::string, json>& m) { return m.contains(id) ? m[id].dump() : json::object().dump(); };
        items.push_back({{"id", id}, {"name", name_of(a)}, {"llm_provider", a.value("llm_provider", "")},
                         {"llm_model", a.value("llm_model", "")}, {"tags", tags}, {"limits", dumped(s.limits)},
                         {"capabilities", dumped(s.capabilities)}, {"public_config", dumped(s.public_config)}});
    }
    return ok({{"items", items}, {"count", items.size()}});
}

std::pair<int, json> update_agent(Fake& fake, OpsStore&, const json& p) {
    auto* agent = agent_with_id(fake, text_param(p, "id"));
    if (!agent) return failed(404, "agent not found: " + text_param(p, "id"));
    // Members left out of the call keep their value, and names outside this list are ignored.
    for (const char* key : {"name", "description", "llm_model", "llm_provider", "system_prompt"})
        if (p.contains(key)) (*agent)[key] = p[key];
    (*agent)["updated_at"] = now_text();
    return ok({{"success", true}, {"agent", *agent}});
}

std::pair<int, json> set_agent_limits(Fake& fake, OpsStore& s, const json& p) {
    auto id = text_param(p, "agent_id");
    if (!agent_with_id(fake, id)) return failed(404, "agent not found: " + id);
    // Creates the entry on first use, which is why the agent is checked beforehand: an unknown id
    // must not leave limits behind.
    auto& limits = s.limits[id];
    // A first call that sends just a daily call limit still yields an enabled agent, because the
    // switch is filled in before the given members are copied.
    if (!limits.is_object()) limits = {{"enabled", true}};
    // Merges into what is stored: a call with only "enabled" pauses or resumes the agent and
    // leaves its maximums alone.
    for (const char* key : {"enabled", "max_tokens_per_day", "max_calls_per_day", "max_cost_usd_per_day"})
        if (p.contains(key)) limits[key] = p[key];
    return ok({{"agent_id", id}, {"limits", limits}});
}

std::pair<int, json> set_agent_capabilities(Fake& fake, OpsStore& s, const json& p) {
    auto id = text_param(p, "agent_id");
    if (!agent_with_id(fake, id)) return failed(404, "agent not found: " + id);
    auto& caps = s.capabilities[id];
    // A fresh entry is null, so it becomes an object first. Earlier capabilities survive a call
    // that names only the other one.
    if (!caps.is_object()) caps = json::object();
    for (const char* key : {"gemini_grounding", "accept_attachments"})
        if (p.contains(key)) caps[key] = p[key];
    return ok({{"agent_id", id}, {"capabilities", caps}});
}

std::pair<int, json> get_agent_usage(Fake& fake, OpsStore& s, const json& p) {
    auto id = text_param(p, "agent_id");
    if (!agent_with_id(fake, id)) return failed(404, "agent not found: " + id);
    json history = json::array();
    // Covers yesterday back to seven days ago; today is reported separately from the live
    // counters.
    for (int day = 1; day <= 7; ++day) {
        auto seed = seed_of(id + std::to_string(day));
        // Derives the figures from agent id and day offset, so repeated requests agree. Calls fall
        // between 3 and 19, and the cost is 6 micros a token as in call_agent: 10000 tokens cost
        // 60000 micros, or 0.06 dollars.
        Usage u{seed % 40000, 3 + seed % 17, (seed % 40000) * 6};
        auto entry = usage_json(u);
        entry["date"] = date_text(day);
        history.push_back(entry);
    }
    // Looking up today's figures creates a zero entry for an agent that has not been called.
    return ok({{"agent_id", id}, {"today", usage_json(s.today[id])}, {"history", history}});
}

std::pair<int, json> get_agent_trace(Fake&, OpsStore& s, const json& p) {
    auto limit = limit_param(p, 20);
    // Two views of the same records: by parent chat, oldest first and with some typed values, or
    // by agent, newest first and with plain values. A parent chat takes precedence when both are
    // given.
    if (p.contains("parent_chat_id")) {
        auto chat = text_param(p, "parent_chat_id");
        json traces = json::array();
        for (const auto& t : s.traces) {
            if (t["parent_chat_id"] != chat || traces.size() >= limit) continue;
            // Stored records come back with some members as typed values.
            traces.push_back({{"agent_id", {{"type", "String"}, {"value", t["agent_id"]}}},
                              {"call_depth", t["call_depth"]},
                              {"tokens", {{"type", "Integer"}, {"value", t["token_count"]}}},
                              {"cost_usd_micros", t["cost_usd_micros"]}, {"success", t["success"]},
                              {"tools_used", t["tools"].dump()}, {"turn_at", t["created_at"]}});
        }
        return ok({{"parent_chat_id", chat}, {"traces", traces}});
    }
    auto id = text_param(p, "agent_id");
    json items = json::array();
    // Walks from the end, since new traces are appended, and stops once enough matching entries
    // were collected. Traces of other agents do not count towards the limit.
    for (auto it = s.traces.rbegin(); it != s.traces.rend() && items.size() < limit; ++it)
        if ((*it)["agent_id"] == id)
            items.push_back({{"created_at", (*it)["created_at"]}, {"status", (*it)["status"]},
                             {"token_count", (*it)["token_count"]}, {"cost_usd_micros", (*it)["cost_usd_micros"]},
                             {"tools", (*it)["tools"]}});
    return ok({{"agent_id", id}, {"items", items}});
}

std::pair<int, json> get_deployment_stats(Fake& fake, OpsStore& s, const json& p) {
    uint64_t paused = 0;
    Usage total;
    json top = json::array();
    for (const auto& a : fake.agents) {
        auto id = a.value("id", std::string());
        if (!enabled(s, id)) ++paused;
        // Agents without calls get a zero entry here, so they still take part in the ranking.
        const auto& u = s.today[id];
        total.tokens += u.tokens;
        total.calls += u.calls;
        total.micros += u.micros;
        top.push_back({{"agent_id", id}, {"name", name_of(a)}, {"tokens_today", u.tokens}, {"calls_today", u.calls},
                       {"cost_today_micros", u.micros}});
    }
    // The stable sort leaves agents of equal cost in their stored order, which keeps the answer
    // predictable when nothing has been spent yet.
    std::stable_sort(top.begin(), top.end(), [](const json& a, const json& b) {
        return a["cost_today_micros"].get<uint64_t>() > b["cost_today_micros"].get<uint64_t>();
    });
    // Five agents unless the caller gives a non-negative whole number.
    auto n = p.contains("top_n_agents") && p["top_n_agents"].is_number_unsigned() ? p["top_n_agents"].get<size_t>() : 5;
    // The size check is needed because stepping n places past a shorter list would leave the
    // array. The totals were summed before this cut, so they still cover agents dropped from the
    // ranking.
    if (top.size() > n) top.erase(top.begin() + static_cast<std::ptrdiff_t>(n), top.end());
    return ok({{"date_utc", date_text(0)}, {"generated_at", now_text()},
               {"agents", {{"total", fake.agents.size()}, {"enabled", fake.agents.size() - paused}, {"paused", paused}}},
               {"spend_today", {{"total_tokens", total.tokens}, {"total_calls", total.calls},
                                {"total_cost_micros", total.micros}}},
               {"schedules", {{"count", 0}}}, {"gemini_caches", {{"count", 0}}},
               {"top_agents_by_cost_today", top}});
}

// Checks run from hard to soft: an unknown agent is a 404 and an empty prompt a 400, while a
// paused agent or a used-up call limit comes back as status 200 with success false. Usage and
// traces are written only after these checks, so a refused call leaves no figures behind.
std::pair<int, json> call_agent(Fake& fake, OpsStore& s, const json& p) {
    auto id = text_param(p, "agent_id");
    auto prompt = text_param(p, "prompt");
    auto* agent = agent_with_id(fake, id);
    if (!agent) return failed(404, "agent not found: " + id);
    if (prompt.empty()) return failed(400, "prompt must not be empty");
    if (!enabled(s, id)) return ok({{"success", false}, {"error", "agent '" + name_of(*agent) + "' is paused"}});
    auto& today = s.today[id];
    const auto& limits = s.limits[id];
    // Compares the calls already made: with a limit of 3, the calls made at counts 0, 1 and 2 go
    // through and the one at count 3 is refused.
    if (limits.is_object() && limits.contains("max_calls_per_day") && today.calls >= limits["max_calls_per_day"])
        return ok({{"success", false}, {"error", "daily call limit reached for '" + name_of(*agent) + "'"}});

    // Figures follow from the prompt's length in bytes: "hello" gives 120 + 4 * 5 = 140 tokens,
    // 840 micros, a cost of 0.00084 dollars and a duration of 305 ms.
    uint64_t tokens = 120 + 4 * prompt.size();
    uint64_t micros = tokens * 6;
    today.tokens += tokens;
    today.calls += 1;
    today.micros += micros;
    // Without new_session, calls to an agent share one chat id, so their traces pile up under the
    // same parent chat. With it, the call number makes the chat distinct.
    auto chat = p.value("new_session", false) ? "call-chat-" + std::to_string(s.next_call) : "call-chat-" + id;
    // Raised for both kinds of call, so numbers can skip: after one ordinary call, the first new
    // session is "call-chat-2".
    ++s.next_call;
    auto at = now_text();
    json tools = json::array({"search_knowledge"});
    // Each call leaves two records with the same chat and time: the caller at depth 0, then the
    // agent at depth 1. The caller's record carries no tokens or cost, so summing a chat's traces
    // counts the call once.
    s.traces.push_back({{"agent_id", "user"}, {"parent_chat_id", chat}, {"call_depth", 0}, {"token_count", 0},
                        {"cost_usd_micros", 0}, {"success", true}, {"status", "ok"}, {"tools", json::array()},
                        {"created_at", at}});
    s.traces.push_back({{"agent_id", id}, {"parent_chat_id", chat}, {"call_depth", 1}, {"token_count", tokens},
                        {"cost_usd_micros", micros}, {"success", true}, {"status", "ok"}, {"tools", tools},
                        {"created_at", at}});
    return ok({{"response", name_of(*agent) + " looked into \"" + prompt + "\" and found three relevant notes."},
               {"tokens_used", tokens}, {"cost_usd", static_cast<double>(micros) / 1e6},
               {"duration_ms", 300 + prompt.size()}, {"chat_id", chat}});
}

// --- Evaluations ------------------------------------------------------------------------

json* eval_with_id(OpsStore& s, const std::string& id) {
    // Points into the dataset array, so the result must not be used after a dataset is added or
    // removed. Null means that the id is unknown.
    for (auto& e : s.evals)
        if (e["id"] == id) return &e;
    return nullptr;
}

std::pair<int, json> create_eval(Fake&, OpsStore& s, const json& p) {
    // A missing member becomes null, which then fails the array check below like a value of the
    // wrong type.
    auto cases = p.value("cases", json());
    if (text_param(p, "name").empty() || !cases.is_array() || cases.empty())
        return failed(400, "name and a non-empty cases array are required");
    auto id = "eval-" + std::to_string(s.next_eval++);
    // Reading the name directly is fine at this point, because the check above established that it
    // is a non-empty text.
    s.evals.push_back({{"id", id}, {"name", p["name"]}, {"cases", cases}, {"created_at", now_text()}});
    return ok({{"id", id}, {"case_count", cases.size()}});
}

std::pair<int, json> list_evals(Fake&, OpsStore& s, const json&) {
    json items = json::array();
    // Sends the number of cases, not the cases themselves.
    for (const auto& e : s.evals)
        items.push_back({{"id", e["id"]}, {"name", e["name"]}, {"case_count", e["cases"].size()},
                         {"created_at", e["created_at"]}});
    return ok({{"items", items}, {"count", items.size()}});
}

std::pair<int, json> list_eval_runs(Fake&, OpsStore& s, const json& p) {
    auto eval = text_param(p, "eval_id"), agent = text_param(p, "agent_id");
    auto limit = limit_param(p, 20);
    json items = json::array();
    // Newest runs first. Both filters must match when given, and an empty one matches any run;
    // runs that do not match leave the limit untouched.
    for (auto it = s.runs.rbegin(); it != s.runs.rend() && items.size() < limit; ++it)
        if ((eval.empty() || (*it)["eval_id"] == eval) && (agent.empty() || (*it)["agent_id"] == agent))
            items.push_back(*it);
    return ok({{"items", items}});
}

// Takes the cases in order. A failed case leaves a lesson for the agent; a passed one records or
// refreshes a strength and retires the lesson that helped. For one tricky prompt, the first run
// passes 0 of 1 and stores a lesson; the second passes 1 of 1, dismisses that lesson and records a
// strength marked as validated after failure.
std::pair<int, json> run_eval(Fake& fake, OpsStore& s, const json& p) {
    auto eval_id = text_param(p, "eval_id"), agent_id = text_param(p, "agent_id");
    auto* eval = eval_with_id(s, eval_id);
    if (!eval) return failed(404, "eval not found: " + eval_id);
    if (!agent_with_id(fake, agent_id)) return failed(404, "agent not found: " + agent_id);
    auto cohort = p.value("lesson_cohort", std::string("active"));
    // The word "none" turns lessons off, which measures the agent without them; any other cohort
    // text behaves like "active".
    bool use_lessons = cohort != "none";
    uint64_t passed = 0, tokens = 0, recorded = 0, dismissed = 0, validated = 0;
    // Refers to the stored dataset without copying it, which holds because the loop changes
    // lessons and strengths but not the datasets.
    const auto& cases = (*eval)["cases"];
    auto at = now_text();
    for (size_t i = 0; i < cases.size(); ++i) {
        auto prompt = cases[i].value("prompt", std::string());
        // Counted before the verdict, so failed cases cost tokens too: a 10-byte prompt adds 230.
        tokens += 200 + 3 * prompt.size();
        // This pointer would dangle after an append to the lessons, but the append below happens
        // only when it is null, and that branch then moves on to the next case.
        auto* lesson = lesson_for(s, agent_id, eval_id, i);
        // A dismissed lesson stays on record but no longer helps the case to pass.
        bool learned = use_lessons && lesson && !(*lesson)["dismissed"].get<bool>();
        if (!case_passes(prompt, learned)) {
            // A case that fails again keeps its existing lesson, so repeated failures add no
            // duplicates.
            if (!lesson)
                s.lessons.push_back({{"agent_id", agent_id}, {"eval_id", eval_id}, {"case_index", i},
                                     {"prompt", prompt}, {"dismissed", false}});
            continue;
        }
        ++passed;
        // A lesson is written only on failure, so its presence, dismissed or not, shows that an
        // earlier run failed this case.
        bool after_failure = lesson != nullptr;
        if (learned) {
            (*lesson)["dismissed"] = true;
            (*lesson)["dismissed_at"] = at;
            ++dismissed;
        }
        // Validation is counted only when the flag changes from false to true, so a later pass of
        // the same case refreshes the time without raising the figure again.
        if (auto* st = strength_for(s, agent_id, eval_id, i)) {
            (*st)["last_passed_at"] = at;
            if (after_failure && !(*st)["validated_after_failure"].get<bool>()) {
                (*st)["validated_after_failure"] = true;
                ++validated;
            }
        } else {
            s.strengths.push_back({{"agent_id", agent_id}, {"eval_id", eval_id}, {"case_index", i},
                                   {"validated_after_failure", after_failure}, {"last_passed_at", at},
                                   {"prompt", prompt}});
            // Counts strengths that are new in this run, so running an already passed dataset
            // again reports zero here.
            ++recorded;
            if (after_failure) ++validated;
        }
    }
    // Guards the division for a dataset without cases. With 3 of 4 passed, the rate is 0.75.
    double rate = cases.empty() ? 0.0 : static_cast<double>(passed) / static_cast<double>(cases.size());
    json run{{"run_id", "run-" + std::to_string(s.runs.size() + 1)}, {"eval_id", eval_id}, {"agent_id", agent_id},
             {"total_cases", cases.size()}, {"passed", passed}, {"pass_rate", rate}, {"total_tokens", tokens},
             {"duration_ms", 850 * cases.size()}, {"lesson_cohort", cohort}, {"created_at", at}};
    // Stored before the strengths summary is added: that block belongs to this answer alone, and
    // list_eval_runs returns runs without it.
    s.runs.push_back(run);
    run["strengths"] = {{"recorded", recorded}, {"lessons_dismissed_by_passes", dismissed},
                        {"validated_improvements", validated}};
    return ok(run);
}

std::pair<int, json> delete_eval(Fake&, OpsStore& s, const json& p) {
    auto id = text_param(p, "id");
    auto it = std::find_if(s.evals.begin(), s.evals.end(), [&](const json& e) { return e["id"] == id; });
    if (it == s.evals.end()) return failed(404, "eval not found: " + id);
    // Removes the dataset only. Its runs, lessons and strengths stay and can still be listed.
    s.evals.erase(it);
    return ok({{"deleted", true}, {"id", id}});
}

std::pair<int, json> agent_lesson_list(Fake&, OpsStore& s, const json& p) {
    auto agent = text_param(p, "agent_id");
    bool all = p.value("include_dismissed", false);
    auto limit = limit_param(p, 50);
    uint64_t count = 0, active = 0;
    json items = json::array();
    // The loop does not stop at the limit, because count and active describe all of the agent's
    // lessons and not just the ones returned. With 60 active lessons and the default limit, 50
    // items come back with a count of 60.
    for (const auto& l : s.lessons) {
        if (l["agent_id"] != agent) continue;
        ++count;
        bool gone = l["dismissed"].get<bool>();
        if (!gone) ++active;
        if ((all || !gone) && items.size() < limit)
            items.push_back({{"eval_id", l["eval_id"]}, {"case_index", l["case_index"]}, {"dismissed", gone},
                             {"prompt", l["prompt"]}});
    }
    return ok({{"agent_id", agent}, {"count", count}, {"active", active}, {"items", items}});
}

std::pair<int, json> agent_lesson_dismiss(Fake&, OpsStore& s, const json& p) {
    auto eval = text_param(p, "eval_id");
    // Kept as a JSON value so that a missing index becomes null, which equals no stored position
    // and ends in the "no lesson" answer.
    auto index = p.value("case_index", json());
    for (auto& l : s.lessons) {
        if (l["eval_id"] != eval || l["case_index"] != index) continue;
        // Dismissing twice is not an error: the answer says that nothing changed, and the first
        // dismissal time is kept.
        if (l["dismissed"].get<bool>()) return ok({{"dismissed", false}, {"reason", "already retired"}});
        l["dismissed"] = true;
        l["dismissed_at"] = now_text();
        return ok({{"dismissed", true}, {"dismissed_at", l["dismissed_at"]}});
    }
    return ok({{"dismissed", false}, {"reason", "no lesson recorded for that case"}});
}

std::pair<int, json> agent_strength_list(Fake&, OpsStore& s, const json& p) {
    auto agent = text_param(p, "agent_id");
    bool only = p.value("validated_only", false);
    auto limit = limit_param(p, 50);
    uint64_t count = 0, validated = 0;
    json items = json::array();
    // As with lessons, both counts cover the agent's whole list, whatever the filter and the limit
    // let through.
    for (const auto& st : s.strengths) {
        if (st["agent_id"] != agent) continue;
        ++count;
        bool improved = st["validated_after_failure"].get<bool>();
        if (improved) ++validated;
        if ((!only || improved) && items.size() < limit) {
            // Works on a copy, so dropping the agent id from the answer leaves the stored strength
            // intact.
            auto item = st;
            item.erase("agent_id");
            items.push_back(item);
        }
    }
    return ok({{"agent_id", agent}, {"count", count}, {"validated_improvements", validated}, {"items", items}});
}

}  // namespace

// Schedules and triggers: records kept as created, listed, changed member by
// member and deleted by id. A create that lacks a required member fails
// inside a success answer, as the server's validation does.
Tool create_automation(std::string kind, std::vector<std::string> required) {
    // The returned function owns copies of the kind and the required names, since it runs long
    // after this call has returned.
    return [kind, required](Fake&, OpsStore& s, const json& p) -> std::pair<int, json> {
        // Required members must be non-empty texts; a number in such a place is reported as
        // missing. The first one missing ends the check, before anything is stored.
        for (const auto& key : required)
            if (text_param(p, key.c_str()).empty()) return ok({{"success", false}, {"error", key + " is required"}});
        json item = p;
        // Set after copying the parameters, so an id sent by the caller is replaced. The prefix is
        // the first three letters of the kind and the counter is shared: a schedule followed by a
        // webhook gives "sch-1" and "web-2".
        item["id"] = kind.substr(0, 3) + "-" + std::to_string(s.next_automation++);
        // Fills in the default only when the caller left it out, so a record can be created
        // switched off.
        if (!item.contains("enabled")) item["enabled"] = true;
        item["created_at"] = now_text();
        s.automations[kind].push_back(item);
        return ok(item);
    };
}

Tool list_automations(std::string kind) {
    return [kind](Fake&, OpsStore& s, const json&) -> std::pair<int, json> {
        return ok({{"items", s.automations[kind]}, {"count", s.automations[kind].size()}});
    };
}

Tool update_automation(std::string kind) {
    return [kind](Fake&, OpsStore& s, const json& p) -> std::pair<int, json> {
        auto id = text_param(p, "id");
        for (auto& item : s.automations[kind]) {
            if (item["id"] != id) continue;
            // The parameters include the id as well, but it equals the stored one at this point,
            // so writing it changes nothing. Unknown members are added, and members not sent stay
            // as they are.
            for (const auto& [key, value] : p.items()) item[key] = value;
            return ok(item);
        }
        return failed(404, kind + " not found: " + id);
    };
}

Tool delete_automation(std::string kind) {
    return [kind](Fake&, OpsStore& s, const json& p) -> std::pair<int, json> {
        auto id = text_param(p, "id");
        // Has to be a reference, so that the erase below acts on the stored list.
        auto& items = s.automations[kind];
        auto it = std::find_if(items.begin(), items.end(), [&](const json& e) { return e["id"] == id; });
        if (it == items.end()) return failed(404, kind + " not found: " + id);
        items.erase(it);
        return ok({{"deleted", true}, {"id", id}});
    };
}

namespace {

// --- Webhooks ------------------------------------------------------------------------

json* automation_with_id(OpsStore& s, const std::string& kind, const std::string& id) {
    // Yields a pointer into the list for that kind, valid until a record is added or removed
    // there; null when the id is unknown.
    for (auto& item : s.automations[kind])
        if (item["id"] == id) return &item;
    return nullptr;
}

// A receiver answers with the address it listens on, relative to this server.
Tool register_receiver() {
    // Wraps the ordinary create, so required members, id and defaults follow the same rules as for
    // the other kinds.
    auto create = create_automation("receiver", {"name", "function_label", "secret"});
    return [create](Fake& fake, OpsStore& s, const json& p) -> std::pair<int, json> {
        // Names must be unique because the address is built from the name. The check precedes the
        // create, which stores the record at once. A call without a name matches nothing here and
        // is reported by the create as lacking it.
        for (const auto& r : s.automations["receiver"])
            if (r["name"] == p.value("name", json())) return failed(409, "receiver name already taken");
        auto [status, item] = create(fake, s, p);
        // A create that lacks a member still answers 200, so the missing id is what tells failure
        // from success. Going on regardless would put the address on some older receiver or read
        // the back of an empty list.
        if (status != 200 || !item.contains("id")) return {status, item};
        // The create appends, and the lock is held throughout, so the last entry is the one just
        // made. The address is written to the stored record, so later listings show it too.
        auto& stored = s.automations["receiver"].back();
        stored["url"] = "/api/webhook/" + stored["name"].get<std::string>();
        return ok({{"id", stored["id"]}, {"url", stored["url"]}});
    };
}

std::pair<int, json> test_webhook(Fake&, OpsStore& s, const json& p) {
    auto* hook = automation_with_id(s, "webhook", text_param(p, "id"));
    if (!hook) return failed(404, "webhook not found: " + text_param(p, "id"));
    // Status 0 stands for no delivery at all, as opposed to a receiver that answered with an
    // error.
    if (!hook->value("enabled", true)) return ok({{"ok", false}, {"status", 0}});
    // A URL that mentions "fail" stands for a receiver that answers 500.
    bool fails = hook->value("url", std::string()).find("fail") != std::string::npos;
    // Nothing is sent over the network; the outcome depends on the stored address alone.
    return ok({{"ok", !fails}, {"status", fails ? 500 : 200}});
}

// --- Publishing ----------------------------------------------------------------------

std::pair<int, json> set_agent_public_config(Fake& fake, OpsStore& s, const json& p) {
    auto id = text_param(p, "agent_id");
    if (!agent_with_id(fake, id)) return failed(404, "agent not found: " + id);
    auto& config = s.public_config[id];
    if (!config.is_object()) config = json::object();
    // Merges the settings into the earlier ones. The agent id only says whose settings they are
    // and is not stored among them. The token route below reads its rules from this object.
    for (const auto& [key, value] : p.items())
        if (key != "agent_id") config[key] = value;
    return ok({{"agent_id", id}, {"public_config", config}});
}

// --- Customer sessions and memory ----------------------------------------------------

std::pair<int, json> list_customer_sessions(Fake&, OpsStore& s, const json& p) {
    json items = json::array();
    auto limit = limit_param(p, 50);
    // Goes through customers in the order of their ids, since the map is sorted, and not by latest
    // activity.
    for (const auto& [customer, messages] : s.sessions[text_param(p, "agent_id")]) {
        if (items.size() >= limit) break;
        // Messages are appended as they arrive, so the front has the first activity and the back
        // the last. An empty session gives null for both.
        items.push_back({{"customer_id", customer}, {"message_count", messages.size()},
                         {"first_activity", messages.empty() ? json() : messages.front()["created_at"]},
                         {"last_activity", messages.empty() ? json() : messages.back()["created_at"]}});
    }
    return ok({{"items", items}, {"count", items.size()}});
}

const json* session_of(OpsStore& s, const json& p) {
    // Uses find rather than indexing, so asking about an unknown agent or customer does not create
    // an empty session. The result points into the store and holds only while the lock does.
    auto agent = s.sessions.find(text_param(p, "agent_id"));
    if (agent == s.sessions.end()) return nullptr;
    auto customer = agent->second.find(text_param(p, "customer_id"));
    return customer == agent->second.end() ? nullptr : &customer->second;
}

std::pair<int, json> get_customer_session_messages(Fake&, OpsStore& s, const json& p) {
    const auto* messages = session_of(s, p);
    if (!messages) return failed(404, "no session for customer " + text_param(p, "customer_id"));
    json items = json::array();
    auto limit = limit_param(p, 50);
    // Newest first, so a small limit returns the end of the conversation; the export below keeps
    // the oldest first.
    for (auto it = messages->rbegin(); it != messages->rend() && items.size() < limit; ++it) items.push_back(*it);
    return ok({{"items", items}});
}

std::pair<int, json> export_customer_session(Fake&, OpsStore& s, const json& p) {
    const auto* messages = session_of(s, p);
    if (!messages) return failed(404, "no session for customer " + text_param(p, "customer_id"));
    auto format = text_param(p, "format");
    if (format == "json") return ok({{"agent_id", p["agent_id"]}, {"customer_id", p["customer_id"]}, {"messages", *messages}});
    // An unknown or missing format is answered with status 200 and a note, so callers must look
    // for the body rather than rely on the status.
    if (format != "markdown") return ok({{"format", format}, {"note", "unknown format; nothing exported"}});
    std::string body = "# Session " + text_param(p, "customer_id") + " with " + text_param(p, "agent_id") + "\n";
    // Each message becomes one paragraph, with the role in bold and the time in brackets: a user
    // message "hi" reads "**user** (time): hi".
    for (const auto& m : *messages)
        body += "\n**" + m["role"].get<std::string>() + "** (" + m["created_at"].get<std::string>() + "): " +
                m["content"].get<std::string>() + "\n";
    return ok({{"format", "markdown"}, {"body", body}});
}

std::map<std::string, std::string>& memory_of(OpsStore& s, const json& p) {
    // The newline keeps the two ids apart: agent "a" with customer "bc" and agent "ab" with
    // customer "c" would otherwise share one memory. Indexing creates an empty memory on first
    // use, so the callers need no check.
    return s.customer_memory[text_param(p, "agent_id") + "\n" + text_param(p, "customer_id")];
}

std::pair<int, json> customer_memory_set(Fake&, OpsStore& s, const json& p) {
    if (!p.contains("value") || !p["value"].is_string()) return failed(400, "value must be a string");
    // Storing under an existing key replaces the old value.
    memory_of(s, p)[text_param(p, "key")] = p["value"].get<std::string>();
    return ok({{"stored", true}});
}

std::pair<int, json> customer_memory_get(Fake&, OpsStore& s, const json& p) {
    auto& memory = memory_of(s, p);
    auto it = memory.find(text_param(p, "key"));
    // An unknown key is an ordinary answer here: status 200 with null as the body, not a 404.
    if (it == memory.end()) return ok(nullptr);
    return ok({{"key", it->first}, {"value", it->second}});
}

std::pair<int, json> customer_memory_list(Fake&, OpsStore& s, const json& p) {
    json memories = json::array();
    for (const auto& [key, value] : memory_of(s, p)) memories.push_back({{"key", key}, {"value", value}});
    return ok({{"memories", memories}});
}

std::pair<int, json> customer_memory_search(Fake&, OpsStore& s, const json& p) {
    auto lower = [](std::string t) {
        // The cast to unsigned char matters, because tolower is undefined for negative values,
        // which bytes outside ASCII can have where char is signed.
        std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
        return t;
    };
    auto query = lower(text_param(p, "query"));
    json items = json::array();
    // Key and value are searched as one text joined by a space, so "city ro" finds the key "city"
    // with the value "Rome". An empty query matches each entry.
    for (const auto& [key, value] : memory_of(s, p))
        if (lower(key + " " + value).find(query) != std::string::npos) items.push_back({{"key", key}, {"value", value}});
    return ok({{"query", p["query"]}, {"items", items}, {"count", items.size()}});
}

std::pair<int, json> customer_memory_delete(Fake&, OpsStore& s, const json& p) {
    // Erasing returns the number of entries removed, 0 or 1, so deleting an unknown key reports
    // false rather than an error.
    return ok({{"deleted", memory_of(s, p).erase(text_param(p, "key")) > 0}});
}

// The public routes of a published agent live under the database URL (this
// server, or one of its deployments under /db/<subdomain>). A customer's page
// mints a token without the owner's session token, from an allowed origin.
void install_public_routes(httplib::Server& server, Fake& fake, std::shared_ptr<OpsStore> store) {
    // The optional database prefix is a group without capture, so the agent id is the first match
    // with or without it.
    server.Post(R"((?:/db/[^/]+)?/api/agents/([^/]+)/customer_token)",
                [&fake, store](const httplib::Request& req, httplib::Response& res) {
                    // The server may run handlers on several threads, and this lock is the one the
                    // tools take, so routes and tools do not change the store at the same time.
                    std::lock_guard lock(fake.mu);
                    auto id = std::string(req.matches[1]);
                    if (req.has_header("Authorization"))
                        return reply(res, 400, "customer tokens are minted without the owner's credentials");
                    const auto& config = store->public_config[id];
                    // An agent without public settings is treated like one that is switched off:
                    // publishing takes an explicit "enabled".
                    if (!config.is_object() || !config.value("enabled", false))
                        return reply(res, 403, "agent " + id + " is not published");
                    auto origins = config.value("allowed_origins", json::array());
                    auto origin = req.get_header_value("Origin");
                    // A "*" entry admits any origin, even a request without one. Otherwise the
                    // header must equal a listed origin exactly, so a different port or scheme is
                    // refused.
                    if (std::find(origins.begin(), origins.end(), json("*")) == origins.end() &&
                        std::find(origins.begin(), origins.end(), json(origin)) == origins.end())
                        return reply(res, 403, origin.empty() ? std::string("origin required")
                                                              : "origin not allowed: " + origin);
                    auto body = body_of(req);
                    auto customer = body.value("customer_id", std::string());
                    if (customer.empty()) {
                        if (!config.value("anonymous_allowed", false))
                            return reply(res, 403, "anonymous customers are not allowed for this agent");
                        // Uses the counter before the next line raises it, so an anonymous
                        // customer and the token share a number: "anon-3" holds the token that
                        // ends in ".3".
                        customer = "anon-" + std::to_string(store->next_token);
                    }
                    auto token = "ctok." + id + "." + std::to_string(store->next_token++);
                    // Ties the token to one agent and one customer; the chat route learns both
                    // from here.
                    store->customer_tokens[token] = {id, customer};
                    auto ttl = config.value("customer_token_ttl_seconds", 3600);
                    auto expires = std::chrono::system_clock::now() + std::chrono::seconds(ttl);
                    reply(res, 200, {{"token", token}, {"customer_id", customer},
                                     {"expires_at", utc_text(expires, "%Y-%m-%dT%H:%M:%SZ")}});
                });
    // A customer's turn: the message and a short answer join the customer's session.
    server.Post(R"((?:/db/[^/]+)?/api/agents/([^/]+)/chat)",
                [&fake, store](const httplib::Request& req, httplib::Response& res) {
                    std::lock_guard lock(fake.mu);
                    auto auth = req.get_header_value("Authorization");
                    // Dropping 7 characters removes "Bearer " with its space. Any other scheme
                    // goes straight to the end iterator and is refused below like an unknown
                    // token.
                    auto it = auth.starts_with("Bearer ") ? store->customer_tokens.find(auth.substr(7))
                                                          : store->customer_tokens.end();
                    // The end check has to come first, as the second part reads the entry. A token
                    // minted for one agent does not work on another agent's route.
                    if (it == store->customer_tokens.end() || it->second.first != req.matches[1])
                        return reply(res, 401, "a customer token for this agent is required");
                    auto message = body_of(req).value("message", std::string());
                    // Agent and customer come from the token, not from the request body. Indexing
                    // starts the session on the customer's first message.
                    auto& session = store->sessions[it->second.first][it->second.second];
                    // Taken once, so question and answer carry the same time.
                    auto at = now_text();
                    session.push_back({{"role", "user"}, {"content", message}, {"created_at", at}});
                    std::string answer = "Thanks, I noted: " + message;
                    session.push_back({{"role", "assistant"}, {"content", answer}, {"created_at", at}});
                    reply(res, 200, {{"reply", answer}});
                });
}

}  // namespace

void install_agent_ops(httplib::Server& server, Fake& fake) {
    // Shared ownership keeps the store alive after this function returns, since the tools, the
    // routes and the save hooks each hold it. The Fake is held by reference and must outlive them.
    auto store = std::make_shared<OpsStore>();
    // A pair of functions to save and restore the state. Restoring assigns into the existing store
    // rather than replacing the pointer, so tools and routes already registered see the restored
    // data.
    fake.kept["agent_ops"] = {[store] { return json(*store); },
                              [store](const json& j) { *store = j.get<OpsStore>(); }};
    // Maps tool names to functions. The automation entries come from the factories above, each
    // with its own kind; the names listed for a create are the members it insists on.
    const std::pair<const char*, Tool> tools[] = {
        {"list_agents", list_agents},
        {"update_agent", update_agent},
        {"set_agent_limits", set_agent_limits},
        {"set_agent_capabilities", set_agent_capabilities},
        {"get_agent_usage", get_agent_usage},
        {"get_agent_trace", get_agent_trace},
        {"get_deployment_stats", get_deployment_stats},
        {"call_agent", call_agent},
        {"create_eval", create_eval},
        {"list_evals", list_evals},
        {"list_eval_runs", list_eval_runs},
        {"run_eval", run_eval},
        {"delete_eval", delete_eval},
        {"agent_lesson_list", agent_lesson_list},
        {"agent_lesson_dismiss", agent_lesson_dismiss},
        {"agent_strength_list", agent_strength_list},
        {"list_schedules", list_automations("schedule")},
        {"create_schedule", create_automation("schedule", {"name", "cron_expression", "function_label"})},
        {"update_schedule", update_automation("schedule")},
        {"delete_schedule", delete_automation("schedule")},
        {"list_triggers", list_automations("trigger")},
        {"create_trigger",
         create_automation("trigger", {"name", "collection", "event_type", "agent_id", "prompt_template"})},
        {"update_trigger", update_automation("trigger")},
        {"delete_trigger", delete_automation("trigger")},
        {"list_webhooks", list_automations("webhook")},
        {"register_webhook", create_automation("webhook", {"name", "event_type", "url", "secret"})},
        {"update_webhook", update_automation("webhook")},
        {"delete_webhook", delete_automation("webhook")},
        {"test_webhook", test_webhook},
        {"list_webhook_receivers", list_automations("receiver")},
        {"register_webhook_receiver", register_receiver()},
        {"delete_webhook_receiver", delete_automation("receiver")},
        {"set_agent_public_config", set_agent_public_config},
        {"list_customer_sessions", list_customer_sessions},
        {"get_customer_session_messages", get_customer_session_messages},
        {"export_customer_session", export_customer_session},
        {"customer_memory_set", customer_memory_set},
        {"customer_memory_get", customer_memory_get},
        {"customer_memory_list", customer_memory_list},
        {"customer_memory_search", customer_memory_search},
        {"customer_memory_delete", customer_memory_delete},
    };
    // Registers each tool behind a wrapper that takes the lock before running it. The tool
    // functions rely on this and take no lock themselves, so a new tool belongs in the table
    // rather than being registered on its own.
    for (const auto& [name, run] : tools)
        fake.server_tools[name] = ServerTool{"agent operations", json::object(), [&fake, store, run](const json& p) {
                                                 std::lock_guard lock(fake.mu);
                                                 return run(fake, *store, p);
                                             }};
    // The public routes get the same store, which is how settings made by a tool govern token
    // requests and how customer chats appear in the session tools.
    install_public_routes(server, fake, store);
}

}  // namespace fake
