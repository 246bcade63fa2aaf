/*
 * Turns the model's arguments for a turn summary into a cleaned result: text is trimmed, and a
 * member that is missing or of the wrong type counts as empty. A blank `understood` ends the call
 * with a soft failure before the other members are read.
 */
#include "tools/turn_summary.hpp"

#include "text.hpp"

namespace vesk::tools {

namespace {

constexpr size_t max_options = 5;

}  // namespace

ToolOutput TurnSummaryTool::execute(const Json& args) {
    auto text_member = [&](const char* key) -> std::string {
        if (!args.is_object()) return {};
        auto it = args.find(key);
        return it != args.end() && it->is_string() ? std::string(text::trim(it->get_ref<const std::string&>())) : "";
    };
    auto understood = text_member("understood");
    if (understood.empty())
        return ToolOutput::soft_failure(
            "turn_summary requires a non-empty `understood`: a one-line restatement of what the user asked for");
    auto next = text_member("next_steps");
    auto options = Json::array();
    if (args.is_object()) {
        if (auto it = args.find("options"); it != args.end() && it->is_array()) {
            for (const auto& item : *it) {
                // Tested before each item, so the limit counts kept entries: non-strings and
                // blanks use up no place, and a sixth usable option is dropped.
                if (options.size() == max_options) break;
                if (!item.is_string()) continue;
                auto t = text::trim(item.get_ref<const std::string&>());
                if (!t.empty()) options.push_back(std::string(t));
            }
        }
    }
    return ToolOutput::ok(Json{{"understood", understood},
                               {"next_steps", next.empty() ? Json(nullptr) : Json(next)},
                               {"options", std::move(options)}});
}

}  // namespace vesk::tools
