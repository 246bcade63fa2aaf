// A failing server answer as the client reads it (status, then whatever body
// came with it) and the one-line message every command prints from it: the
// reading never fails otherwise than with the client's own error, and each
// printer styles the message without letting a control sequence through.
#include <memory>

#include "api/client.hpp"
#include "auth.hpp"
#include "cli/colored.hpp"
#include "cli/server_tool_args.hpp"
#include "error.hpp"
#include "fuzz_check.hpp"
#include "pieces.hpp"
#include "tool_rows.hpp"

namespace vesk::fuzz {

namespace {

namespace http = platform::http;

http::Response answer(int status, std::string_view body, std::string_view sizes) {
    return http::Response(status, "http://127.0.0.1:1/goals/g1", {},
                          std::make_unique<Pieces>(body, sizes.empty() ? std::string_view("\0", 1) : sizes));
}

// What each command family's printer makes of a failure text.
void check_printers(std::string_view message, std::string_view data) {
    using namespace cli;
    const std::string outputs[] = {
        colored::paint(colored::red, fmt::format("Failed to list goals: {}", message)),
        agent_ops::failure_line("Failed to delete:", message),
        agent_ops::error_line(message),
        agent_ops::success_line(message, message),
        agent_ops::warning_line(message),
        agent_ops::note_line(message),
        render::tool_call_result_text(message, false, message),
        render::tool_status_text(message, message, "FAILED"),
        render::confirm_header_text(message, message),
        render::kv_desc_text(message, "", message),
        render::section_text(message),
        render::separator_labeled_text(message, 80),
        render::Progress{1, 0}.step_text(message),
        render::agent_summary_text(message, 1, 1),
        auth::device_code_box(message, message),
    };
    for (const auto& out : outputs) check_terminal_safe(out, data);
}

}  // namespace

// Two bytes pick the status (100 to 611), one says how many chunk sizes
// follow (0 to 7); the rest is the body.
void error_body(std::string_view data) {
    Input in(data);
    int status = 100 + (in.byte() << 1 | (in.byte() & 1)) % 512;
    size_t count = in.byte() % 8;
    std::string sizes;
    for (size_t i = 0; i < count; ++i) sizes += static_cast<char>(in.byte());
    auto body = in.rest();

    std::string message = api::status_message(status, body);
    try {
        auto resp = answer(status, body, sizes);
        api::VeskClient::require_success(resp, "list goals");
    } catch (const VeskError& e) {
        message += e.what();
    }
    try {
        auto resp = answer(status, body, sizes);
        (void)api::VeskClient::json_response<Json>(resp);
    } catch (const VeskError& e) {
        message += e.what();
    }
    check_printers(message, data);
}

}  // namespace vesk::fuzz
