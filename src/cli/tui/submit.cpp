/*
 * Turns filled-in wizards and forms into calls on the agent, and each outcome into something the
 * view can show. On the wizard side, the choices are gathered first, the wizard opens with them,
 * and once confirmed its fields become a profile that is created or updated. On the form side, one
 * switch on the form's kind picks a handler; the handler returns its message as plain text and the
 * caller at the end sends it. Input that cannot be used is refused with a message before the
 * request that would change anything. No state is kept here between calls.
 */
#include "cli/tui/submit.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "agents.hpp"
#include "cli/ids.hpp"
#include "cli/server_tool_args.hpp"
#include "cli_agent.hpp"
#include "providers.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {

// --- the agent wizard ---------------------------------------------------------

std::optional<AgentFormData> agent_form_data(Agent& agent, UiSender& tx) {
    auto [listed, status] = agent->providers_with_status();
    if (listed.empty()) {
        sys(tx, "No LLM providers configured. Add a provider API key first (e.g. /config set openai-api-key <key>).");
        return std::nullopt;
    }
    AgentFormData data;
    for (const auto& [name, default_model] : listed) {
        // Only primary providers reach the wizard, so the list may end up empty although providers
        // are configured; the second emptiness check below covers that case with its own message.
        if (!vesk::is_primary_provider(name)) continue;
        data.providers.push_back(name);
        std::vector<std::string> models;
        // A failed model listing does not stop the wizard. The list stays empty, exactly as when
        // the provider reports no models, and the default model then becomes the single choice.
        // Without a default the provider is still offered, with an empty list.
        try {
            models = agent->list_models(name);
        } catch (const std::exception&) {
        }
        if (models.empty() && default_model) models.push_back(*default_model);
        data.models[name] = std::move(models);
    }
    if (data.providers.empty()) {
        sys(tx, "No tool-calling LLM providers configured. Add an OpenAI, Anthropic, or Gemini key first "
                "(e.g. /config set openai-api-key <key>).");
        return std::nullopt;
    }
    // Collections are optional: when they cannot be loaded the list stays empty and the wizard
    // still opens.
    try {
        data.collections = agent->list_collections();
    } catch (const std::exception&) {
    }
    return data;
}

void open_agent_wizard(Agent agent, UiSender tx) {
    auto data = agent_form_data(agent, tx);
    // The user has already been told why by agent_form_data, so nothing more is sent.
    if (!data) return;
    tx.send(UiEvent::OpenAgentWizard{
        AgentWizard::make_new(std::move(data->providers), std::move(data->models), std::move(data->collections))});
}

// Finds the profile in a freshly loaded list and refuses a vanished or built-in agent before the
// slower gathering of providers, models and collections starts.
void open_agent_edit(Agent agent, UiSender tx, std::string name) {
    std::vector<AgentProfile> profiles;
    try {
        profiles = agent->list_agents();
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Failed to load agents: {}", e.what()));
    }
    auto it = std::ranges::find(profiles, name, &AgentProfile::name);
    if (it == profiles.end()) return sys(tx, fmt::format("Agent '{}' no longer exists.", name));
    // A profile without an id has nothing an update could address. This check also guards the
    // dereference of the id further down.
    if (!it->id) return sys(tx, fmt::format("Agent '{}' is built-in and can't be edited.", name));
    auto data = agent_form_data(agent, tx);
    if (!data) return;
    tx.send(UiEvent::OpenAgentWizard{AgentWizard::editing(
        std::move(data->providers), std::move(data->models), std::move(data->collections), *it->id, it->name,
        it->llm_provider, it->llm_model, it->description.value_or(""), it->system_prompt.value_or(""),
        it->collections)});
}

AgentProfile wizard_profile(const AgentWizard& w, std::optional<AgentProfile> stored) {
    auto chosen = w.chosen_collections();
    // Blank text counts as no value: "  x " gives "x", while "   " gives none. On an edit,
    // emptying a field therefore clears the stored description or prompt; a new profile simply
    // never has it set.
    auto trimmed = [](const std::string& s) {
        auto t = text::trim(s);
        return t.empty() ? std::optional<std::string>() : std::optional<std::string>(t);
    };
    if (!stored) {
        auto p = AgentProfile::make_new(std::string(text::trim(w.name)), w.model, w.provider);
        if (auto d = trimmed(w.description)) p = std::move(p).with_description(*d);
        if (auto s = trimmed(w.system_prompt)) p = std::move(p).with_system_prompt(*s);
        if (!chosen.empty()) p = std::move(p).with_collections(std::move(chosen));
        return p;
    }
    // From here on the stored profile is the base, and only the fields assigned below change.
    AgentProfile p = std::move(*stored);
    p.id = w.agent_id;
    p.name = std::string(text::trim(w.name));
    p.llm_provider = w.provider;
    p.llm_model = w.model;
    p.description = trimmed(w.description);
    p.system_prompt = trimmed(w.system_prompt);
    // The stored order stays; a collection the wizard did not offer is kept
    // as it is, an offered one stays only when ticked.
    auto offered = [&](const std::string& c) { return std::ranges::find(w.collections, c) != w.collections.end(); };
    auto ticked = [&](const std::string& c) { return std::ranges::find(chosen, c) != chosen.end(); };
    // Example: stored [a, b, c], offered [a, b, d], ticked [b, d]. The first loop drops a
    // (offered, not ticked), keeps b (ticked) and c (not offered); the second appends d, giving
    // [b, c, d].
    std::vector<std::string> collections;
    for (const auto& c : p.collections)
        if (!offered(c) || ticked(c)) collections.push_back(c);
    // Adds just the ticked collections not yet in the list, so one that was already stored keeps
    // its place and is not entered twice.
    for (const auto& c : chosen)
        if (std::ranges::find(collections, c) == collections.end()) collections.push_back(c);
    p.collections = std::move(collections);
    return p;
}

void submit_agent(AgentWizard wizard, Agent agent, UiSender tx) {
    const bool editing = wizard.agent_id.has_value();
    const char* failed = editing ? "Failed to update agent: {}" : "Failed to create agent: {}";
    // Loading, merging and saving share one handler. If the stored profile cannot be loaded, the
    // save is never reached.
    try {
        std::optional<AgentProfile> stored;
        // An edit starts from what the server holds now, so nothing the
        // wizard does not show is lost.
        if (editing) stored = agent->client().get_agent(*wizard.agent_id);
        // For a new agent `stored` is still empty, which is what selects the fresh-profile branch.
        auto profile = wizard_profile(wizard, std::move(stored));
        auto saved = editing ? agent->edit_agent(std::move(profile)) : agent->save_agent(std::move(profile));
        if (editing)
            sys(tx, fmt::format("Agent '{}' updated.", saved.name));
        else
            sys(tx, fmt::format("Agent '{}' created. Use /agents to switch to it.", saved.name));
    } catch (const std::exception& e) {
        // The format text is picked at run time, so it needs fmt::runtime; fmt's compile-time
        // check accepts constant strings only.
        sys(tx, fmt::format(fmt::runtime(failed), e.what()));
    }
}

// --- forms --------------------------------------------------------------------

std::string hide_secrets(const FormWizard& form, std::string text) {
    for (const auto& f : form.fields) {
        if (!is_secret_field(f.key)) continue;
        auto v = std::string(text::trim(f.value));
        // An empty search text matches at every position, so without this skip the loop below
        // would insert masks without end.
        if (v.empty()) continue;
        // Moving on by 4 steps over the mask just written. With the secret "*", "a*b" becomes
        // "a****b" and the search resumes at 5; resuming at 1 would find the mask's own star again
        // and never finish.
        for (size_t at = 0; (at = text.find(v, at)) != std::string::npos; at += 4) text.replace(at, v.size(), "****");
    }
    return text;
}

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// The first pair with the key wins should a key occur twice.
std::optional<std::string> value_of(const Values& values, std::string_view key) {
    for (const auto& [k, v] : values)
        if (k == key) return v;
    return std::nullopt;
}

// Gives none when the context is absent, is not an object, or holds no string under the key, so
// callers have a single case to refuse.
std::optional<std::string> context_agent_id(const FormWizard& form) {
    if (!form.context || !form.context->is_object()) return std::nullopt;
    auto it = form.context->find("agent_id");
    if (it == form.context->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The outcome of one form: the message to show.
using Outcome = std::string;

// A server's refusal may quote what it was sent: the forms with a secret
// pass its text through `hide_secrets`.
Outcome submit_server_tool(Agent& agent, const FormWizard& form, const char* tool, const char* label) {
    Json params = Json::object();
    for (const auto& [k, v] : form.values()) params[k] = v;
    // The label starts the success message, its lower-case form sits inside the failure one:
    // "Webhook receiver 'x' created." but "Failed to create webhook receiver: …".
    std::string lower = text::to_lower_ascii(label);
    // An agent field takes what the agent lists show, as every command does.
    if (auto it = params.find("agent_id"); it != params.end() && it->is_string() && !it->get<std::string>().empty()) {
        // The id found replaces the typed text in the parameters. When the lookup refuses, the
        // tool is not called; an empty agent field skips the lookup and is passed on as it is.
        auto found = ids::resolve(it->get<std::string>(), ids::AGENT, *agent);
        if (!found) return fmt::format("Failed to create {}: {}", lower, found.error().text);
        *it = found->id;
    }
    if (auto reply = agent_ops::call_tool(*agent, tool, params); !reply)
        return fmt::format("Failed to create {}: {}", lower, hide_secrets(form, reply.error()));
    // The name comes from what was sent, not from the reply; a form without one shows "?".
    auto name = params.contains("name") && params["name"].is_string() ? params["name"].get<std::string>() : "?";
    return fmt::format("{} '{}' created.", label, name);
}

// Replaces each {{key}} by its value, one key after the other. The search resumes behind the
// inserted value, so a value containing its own placeholder cannot loop. A placeholder for a later
// key inside an inserted value is still filled: with a = "{{b}}" and b = "1", "{{a}}" ends as "1".
// Placeholders without a matching key stay in the text.
std::string fill(std::string text, const Values& values) {
    for (const auto& [k, v] : values) {
        const auto placeholder = "{{" + k + "}}";
        for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += v.size())
            text.replace(at, placeholder.size(), v);
    }
    return text;
}

Outcome submit_template_instantiate(Agent& agent, const FormWizard& form) {
    if (!form.context) return "Template data missing.";
    const auto values = form.values();
    const Json& t = *form.context;
    // Yields an empty string when the template is not an object or the key is missing or not text,
    // so a thin template does not throw here.
    auto text_of = [&](std::string_view key) {
        auto it = t.is_object() ? t.find(key) : t.end();
        return it != t.end() && it->is_string() ? fill(it->get<std::string>(), values) : std::string();
    };
    auto title = text_of("title");
    auto description = text_of("description");
    // Tasks lacking a text description are passed over, so there may be fewer steps than tasks, or
    // none.
    std::vector<std::string> steps;
    if (auto it = t.is_object() ? t.find("tasks") : t.end(); it != t.end() && it->is_array())
        for (const auto& task : *it)
            if (task.is_object() && task.contains("description") && task["description"].is_string())
                steps.push_back(fill(task["description"].get<std::string>(), values));
    try {
        agent->create_goal_with_steps(title, description, steps);
    } catch (const std::exception& e) {
        return fmt::format("Failed to create goal from template: {}", e.what());
    }
    return fmt::format("Goal created from template: {}", title);
}

Outcome submit_agent_limits(Agent& agent, const FormWizard& form) {
    auto id = context_agent_id(form);
    if (!id) return "Agent id missing.";
    Json params = {{"agent_id", *id}};
    const auto values = form.values();
    // All values are parsed before the call, so one bad number means no limit is sent.
    for (const auto& [k, v] : values) {
        auto n = parse_number(v);
        if (!n) return fmt::format("'{}' is not a number for {}.", v, k);
        // JSON has no infinity or NaN, so a non-finite number is sent as an explicit null.
        params[k] = std::isfinite(*n) ? Json(*n) : Json(nullptr);
    }
    // With no values the parameters hold the agent id alone, so the call is spared.
    if (values.empty()) return "No limits changed.";
    if (auto reply = agent_ops::call_tool(*agent, "set_agent_limits", params); !reply)
        return fmt::format("Failed to set limits: {}", reply.error());
    return "Agent limits updated.";
}

Outcome submit_outbound_webhook(Agent& agent, const FormWizard& form) {
    std::string url;
    // These starting values stand for fields the form does not supply: the event list "all" and a
    // null secret.
    std::vector<std::string> events{"all"};
    Json secret = nullptr;
    for (const auto& [k, v] : form.values()) {
        if (k == "url") url = v;
        else if (k == "events") events = split_list(v, ',');
        else if (k == "secret") secret = v;
    }
    if (url.empty()) return "A URL is required.";
    try {
        agent->client().add_webhook_config(Json{{"events", events}, {"secret", secret}, {"url", url}});
    } catch (const std::exception& e) {
        return fmt::format("Failed to add outbound webhook: {}", hide_secrets(form, e.what()));
    }
    return fmt::format("Outbound webhook added for {}.", url);
}

Outcome submit_task_create(Agent& agent, const FormWizard& form) {
    Json body = Json::object();
    for (const auto& [k, v] : form.values()) body[k] = v;
    try {
        agent->client().create_task(body);
    } catch (const std::exception& e) {
        return fmt::format("Failed to create task: {}", e.what());
    }
    // Reading the name as a string cannot fail on its type, since the loop above stored every
    // value as text.
    return fmt::format("Task '{}' created.", body.contains("name") ? body["name"].get<std::string>() : "?");
}

Outcome submit_goal_steps(Agent& agent, const FormWizard& form) {
    const auto values = form.values();
    auto title = value_of(values, "title");
    // Steps are separated by semicolons, so a comma can be part of a step.
    auto steps = split_list(value_of(values, "steps").value_or(""), ';');
    if (!title || steps.empty()) return "A title and at least one step are required.";
    try {
        agent->create_goal_with_steps(*title, value_of(values, "description").value_or(""), steps);
    } catch (const std::exception& e) {
        return fmt::format("Failed to create goal: {}", e.what());
    }
    return fmt::format("Goal '{}' created with manual steps.", *title);
}

// Serves two forms that differ in the tool called, the wording, and the origins list. Every field
// except allowed_origins must read as a boolean, and the first that does not ends the submission
// before the call.
Outcome submit_agent_flags(Agent& agent, const FormWizard& form, bool public_config) {
    auto id = context_agent_id(form);
    if (!id) return "Agent id missing.";
    const char* what = public_config ? "public config" : "capabilities";
    Json params = {{"agent_id", *id}};
    for (const auto& [k, v] : form.values()) {
        if (k == "allowed_origins") {
            params[k] = split_list(v, ',');
            continue;
        }
        auto flag = parse_bool(v);
        if (!flag) return fmt::format("'{}' is not true/false for {}.", v, k);
        params[k] = *flag;
    }
    // A public config always carries the origins key; an empty list is sent when the form gave
    // none.
    if (public_config && !params.contains("allowed_origins")) params["allowed_origins"] = Json::array();
    auto tool = public_config ? "set_agent_public_config" : "set_agent_capabilities";
    if (auto reply = agent_ops::call_tool(*agent, tool, params); !reply)
        return fmt::format("Failed to set {}: {}", what, reply.error());
    return fmt::format("Agent {} updated.", what);
}

Outcome form_outcome(Agent& agent, const FormWizard& form) {
    // There is no default case, so a compiler with switch warnings enabled can point out a newly
    // added kind that has no handler.
    switch (form.kind) {
    case FormKind::Schedule: return submit_server_tool(agent, form, "create_schedule", "Schedule");
    case FormKind::Trigger: return submit_server_tool(agent, form, "create_trigger", "Trigger");
    case FormKind::Webhook: return submit_server_tool(agent, form, "register_webhook", "Webhook");
    case FormKind::WebhookReceiver:
        return submit_server_tool(agent, form, "register_webhook_receiver", "Webhook receiver");
    case FormKind::Template: return submit_template_instantiate(agent, form);
    case FormKind::AgentLimits: return submit_agent_limits(agent, form);
    case FormKind::OutboundWebhook: return submit_outbound_webhook(agent, form);
    case FormKind::Task: return submit_task_create(agent, form);
    case FormKind::GoalSteps: return submit_goal_steps(agent, form);
    case FormKind::AgentCapabilities: return submit_agent_flags(agent, form, false);
    case FormKind::AgentPublic: return submit_agent_flags(agent, form, true);
    }
    return {};
}

}  // namespace

void submit_form(FormWizard form, Agent agent, UiSender tx) { sys(tx, form_outcome(agent, form)); }

}  // namespace vesk::cli::tui::commands
