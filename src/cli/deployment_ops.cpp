#include "cli/deployment_ops.hpp"

#include <fmt/format.h>

#include "cli/colored.hpp"
#include "cli_agent.hpp"
#include "local_probe.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::deployments {

std::optional<std::string> str_member(const Json& record, std::string_view key) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string str_or(const Json& record, std::string_view key, std::string_view fallback) {
    auto v = str_member(record, key);
    return v ? std::move(*v) : std::string(fallback);
}

std::vector<Json> array_member(const Json& answer, std::string_view key) { return first_array(answer, {key}); }

std::vector<Json> first_array(const Json& answer, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        if (!answer.is_object()) break;
        auto it = answer.find(key);
        if (it != answer.end() && it->is_array()) return std::vector<Json>(it->begin(), it->end());
    }
    return {};
}

std::vector<std::string> json_str_array(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& e : value)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::string task_id_of(const Json& answer) { return str_or(answer, "task_id", "?"); }

std::vector<Json> visible_deployments(const Json& answer) {
    std::vector<Json> out;
    for (auto& d : array_member(answer, "deployments")) {
        auto status = str_or(d, "status", "unknown");
        if (status == "error" || status == "failed" || status == "deleted") continue;
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<std::string> connected_id(const config::Config& session) {
    const auto& id = session.deployment_id;
    if (!id || id->empty() || *id == "local") return std::nullopt;
    return id;
}

bool env_entry_active(std::string_view entry_url, const std::optional<std::string>& saved_id,
                      std::string_view current_url) {
    if (entry_url.empty()) return false;
    if (text::trim_trailing_slashes(entry_url) != text::trim_trailing_slashes(current_url)) return false;
    return !saved_id || *saved_id == "local";
}

std::optional<LocalEntry> find_local_entry(const std::optional<std::string>& env_url, std::string_view candidate,
                                           const config::Config& session) {
    LocalEntry entry;
    if (env_url && !env_url->empty()) {
        entry = {*env_url, "env"};
    } else if (local_probe::probe_health(candidate, "/api/health")) {
        entry = {std::string(candidate), "localhost"};
    } else {
        return std::nullopt;
    }
    entry.active = env_entry_active(entry.url, session.deployment_id, session.tovra_url);
    return entry;
}

Connection request_connection(const api::VeskClient& client, std::string_view id, std::string_view subdomain) {
    if (id.empty()) throw VeskError::agent("deployment has no id");
    auto answer = client.connect_deployment(id);
    Connection c;
    c.id = std::string(id);
    c.subdomain = std::string(subdomain);
    c.tovra_url = str_or(answer, "tovra_url", "");
    if (c.tovra_url.empty() || c.tovra_url == "?") throw VeskError::agent("no tovra_url in connect response");
    c.llm_model = str_or(answer, "llm_model", "");
    c.llm_provider = str_or(answer, "llm_provider", "");
    c.api_key = str_member(answer, "api_key");
    return c;
}

void apply_connection(CliAgent& agent, const Connection& connection) {
    auto cfg = agent.config();
    cfg.deployment_id = connection.id;
    cfg.deployment_subdomain = connection.subdomain;
    cfg.tovra_url = connection.tovra_url;
    if (connection.api_key) cfg.api_key = *connection.api_key;
    cfg.save_deployment_to_local_config();
    agent.set_config(std::move(cfg));
}

void keep_connection(CliAgent& agent, const Connection& connection) {
    auto cfg = agent.config();
    bool restored = false;
    if (cfg.tovra_url.empty()) cfg.tovra_url = connection.tovra_url, restored = true;
    if (!cfg.deployment_id) cfg.deployment_id = connection.id, restored = true;
    if (!cfg.deployment_subdomain) cfg.deployment_subdomain = connection.subdomain, restored = true;
    if (!restored) return;
    cfg.ensure_ws_url();
    cfg.save_deployment_to_local_config();
    agent.set_config(std::move(cfg));
}

std::string queue_deployment_task(const api::VeskClient& client, std::string_view task_type, std::string_view id) {
    // A task without its target would reach the platform as "?" or "".
    if (id.empty()) throw VeskError::agent("deployment has no id");
    return task_id_of(client.create_korvane_task({{"task_type", task_type}, {"deployment_id", id}}));
}

std::string clean_subdomain(std::string_view typed) {
    auto lower = text::to_lower_unicode(text::trim(typed));
    std::string out;
    for (size_t i = 0; i < lower.size();) {
        size_t start = i;
        if (text::is_white_space(text::next_code_point(lower, i)))
            out.push_back('-');
        else
            out.append(lower, start, i - start);
    }
    return out;
}

Json deploy_task_body(const DeployRequest& r) {
    return {{"task_type", "deploy"},        {"subdomain", clean_subdomain(r.subdomain)},
            {"instance_type", r.instance_type}, {"module_type", r.module_type},
            {"zone", r.zone},                 {"env_type", r.env_type}};
}

namespace {

std::string pretty(const Json& v) {
    return render::strip_controls(v.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::string scalar_text(const Json& v) {
    if (v.is_string()) return render::strip_controls(v.get<std::string>());
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string kv_summary_text(const Json& report) {
    using namespace colored;
    if (!report.is_object()) return pretty(report) + "\n";
    if (report.empty()) return fmt::format("  {}No data yet.{}\n", dim, reset);
    std::string out;
    // nlohmann's objects keep their members in name (byte) order.
    for (const auto& [name, value] : report.items()) {
        out += fmt::format("  {}{}:{}", bold, render::strip_controls(name), reset);
        if (value.is_null()) {
            out += fmt::format(" {}—{}", dim, reset);
        } else if (value.is_structured()) {
            std::string block = pretty(value);
            std::string indented;
            for (char ch : block) {
                indented.push_back(ch);
                if (ch == '\n') indented += "    ";
            }
            out += fmt::format("\n    {}{}{}", dim, indented, reset);
        } else {
            out += " " + scalar_text(value);
        }
        out += "\n";
    }
    return out;
}

}  // namespace vesk::cli::deployments
