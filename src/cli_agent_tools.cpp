// The answers to a confirm-tool event: run an approved client tool here and
// post its outcome, or post the user's decision alone.
#include "cli_agent.hpp"

namespace vesk {

// A tool that throws still produces an answer: the exception becomes a failed output and is posted
// like any result. An exception from the post itself goes to the caller.
void CliAgent::execute_client_tool_locally(std::string_view tool, const Json& args, std::string_view call_id,
                                           std::string_view chat_id, std::optional<std::string_view> note,
                                           const std::function<void()>& before_post) const {
    tools::ToolOutput output;
    {
        // A copy, so the tool runs on fixed settings without holding the session lock.
        auto settings = config().system_tools;
        try {
            output = execute_local_tool(tool, args, settings);
        } catch (const VeskError& e) {
            output = tools::ToolOutput{false, nullptr, std::string(e.what())};
        } catch (const std::exception& e) {
            output = tools::ToolOutput{false, nullptr, std::string(VeskError::tool_failed(e.what()).what())};
        }
    }
    // Runs after the tool has finished or failed and before the request; an empty function is
    // skipped.
    if (before_post) before_post();
    client_.submit_tool_result_with_output(call_id, chat_id, tool, note, output);
}

void CliAgent::execute_confirmed_tool(std::string_view call_id, std::string_view chat_id, std::string_view tool,
                                      Json args, bool approved, bool allow_always,
                                      std::optional<std::string_view> note) {
    // The parameter hides the method of the same name, hence "this->". The approval is remembered
    // before the post, so it stays even if the post throws.
    if (allow_always) this->allow_always(tool);
    client_.submit_tool_result(call_id, chat_id, tool, args, approved, allow_always, note);
}

}  // namespace vesk
