// cli/agent_ops_calls.cpp — /call-agent: one prompt handed to another agent
// of the server, its answer shown with the tokens, cost and time it took.
// The options sit at the end of the line so the prompt may hold any words.
#include <fmt/format.h>

#include "cli/agent_ops.hpp"
#include "cli/colored.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::agent_ops {

namespace {

constexpr std::string_view CALL_USAGE =
    "Usage: /call-agent <agent-id> <prompt...> [--max-cost $X] [--timeout N] [--new-session]";

// Works on positions, not copies: the distance from the start of `s` to the trimmed view is the
// leading white space, which is kept. For two spaces, "ab" and two more spaces, that is 2 + 2, so
// the first 4 bytes remain.
std::string_view trim_end(std::string_view s) {
    auto trimmed = text::trim(s);
    return s.substr(0, static_cast<size_t>(trimmed.data() - s.data()) + trimmed.size());
}

// The text before the last `flag`, without the white space before it.
std::string_view cut_at_last(std::string_view s, std::string_view flag) {
    // Searching from the end leaves an earlier mention of the same flag inside the prompt alone.
    // The flag must be present: with no match, rfind gives npos and the whole text would come
    // back.
    return trim_end(s.substr(0, s.rfind(flag)));
}

}  // namespace

std::expected<CallAgentArgs, std::string> parse_call_agent_args(std::string_view text) {
    text = text::trim(text);
    if (text.empty()) return std::unexpected(std::string("missing agent_id and prompt"));
    size_t split = std::string_view::npos, rest_at = 0;
    for (size_t i = 0; i < text.size();) {
        // next_code_point moves `i` past the character, so `at` keeps its start. The id ends at
        // `at` and the rest begins at `i`, which drops a white-space character of several bytes
        // whole.
        size_t at = i;
        if (text::is_white_space(text::next_code_point(text, i))) {
            split = at;
            rest_at = i;
            break;
        }
    }
    if (split == std::string_view::npos) return std::unexpected(std::string(CALL_USAGE));

    CallAgentArgs call{std::string(text.substr(0, split)), {}, std::nullopt, std::nullopt, false};
    auto rest = text.substr(rest_at);
    // Options are peeled off the end until a round removes none. For "a1 sum this --max-cost $2
    // --timeout 30" the first round takes the timeout, the second the cost, and the third stops
    // with the prompt "sum this".
    for (bool peeled = true; peeled;) {
        peeled = false;
        rest = trim_end(rest);
        while (rest.ends_with("--new-session")) {
            rest = trim_end(rest.substr(0, rest.size() - std::string_view("--new-session").size()));
            call.new_session = true;
            peeled = true;
        }
        auto words = text::split_whitespace(rest);
        if (words.size() < 2) break;
        auto flag = words[words.size() - 2], value = words.back();
        // Each valued option is taken once, the one nearest the end. In "x --timeout 5 --timeout
        // 9" the 9 is used, and since the next round matches nothing, "x --timeout 5" stays as the
        // prompt.
        if (flag == "--timeout" && !call.timeout) {
            call.timeout = parse_count(value);
            if (!call.timeout) return std::unexpected(fmt::format("--timeout must be an integer: '{}'", value));
            rest = cut_at_last(rest, "--timeout");
            peeled = true;
        } else if (flag == "--max-cost" && !call.max_cost) {
            call.max_cost = parse_dollars(value);
            if (!call.max_cost) return std::unexpected(fmt::format("--max-cost must be a number: '{}'", value));
            rest = cut_at_last(rest, "--max-cost");
            peeled = true;
        }
    }
    call.prompt = std::string(text::trim(rest));
    // Reached when options were all that followed the id, as in "a1 --timeout 30".
    if (call.prompt.empty()) return std::unexpected(std::string("prompt must not be empty"));
    return call;
}

Json build_call_agent_params(const CallAgentArgs& call) {
    Json params{{"agent_id", call.agent_id}, {"prompt", call.prompt}};
    // Options that were not given are left out of the request, not sent as null or zero.
    if (call.max_cost) params["max_cost_usd"] = dollars_json(*call.max_cost);
    if (call.timeout) params["timeout_seconds"] = *call.timeout;
    if (call.new_session) params["new_session"] = true;
    return params;
}

std::string format_call_agent_result(const Json& result) {
    const auto& response = member(result, "response");
    const auto& cost = member(result, "cost_usd");
    // The answer keeps its lines; only what could steer the terminal goes.
    auto answer = response.is_string() ? render::strip_controls(response.get_ref<const std::string&>()) : "";
    // A missing or non-numeric cost is shown as zero, because asking a non-number for a double
    // would throw. Six decimals keep small amounts visible: 0.0012 prints as $0.001200.
    return fmt::format("{}\n\n{}tokens={} cost=${:.6f} duration={}ms{}\n", answer, colored::dim,
                       format_token_count(count_of(result, "tokens_used")), cost.is_number() ? cost.get<double>() : 0.0,
                       count_of(result, "duration_ms"), colored::reset);
}

const Command call_agent{"call_agent", "Failed:",
                         [](std::string_view arg) -> Request {
                             // Parser errors are plain text and get their error styling here,
                             // which lets the parser be used without any terminal output in mind.
                             auto call = parse_call_agent_args(arg);
                             if (!call) return std::unexpected(error_line(call.error()));
                             return build_call_agent_params(*call);
                         },
                         [](const Json& result, const Json&, std::string_view) {
                             return format_call_agent_result(result);
                         }, {}, TypedId::FirstAgent};

}  // namespace vesk::cli::agent_ops
