// The strict record reader over every record type: a text either reads or
// fails with the reader's own error, and what reads writes back to a text that
// reads again to the same written form.
#include <exception>
#include <optional>

#include "agents.hpp"
#include "api/catalog_types.hpp"
#include "api/chat_types.hpp"
#include "api/config_types.hpp"
#include "api/login.hpp"
#include "attachment.hpp"
#include "cli/state.hpp"
#include "config/permissions.hpp"
#include "device_flow.hpp"
#include "fuzz_check.hpp"
#include "goal_templates.hpp"
#include "planner.hpp"
#include "providers.hpp"
#include "tasks.hpp"
#include "tools/registry.hpp"
#include "webhooks.hpp"

namespace vesk::fuzz {

namespace {

// Compact output, with invalid UTF-8 replaced by U+FFFD; the default handler would throw on such a
// string, and the round trip would stop for a reason unrelated to the reader.
std::string dumped(const OrderedJson& j) { return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

template <class T>
void round_trip(std::string_view text) {
    std::optional<T> value;
    try {
        value = rec::parse<T>(text);
    } catch (const JsonError&) {
        // A refusal with the reader's own error is a valid outcome, so the input simply ends here.
        return;
    } catch (const std::exception& e) {
        fail("record reader let a foreign exception escape", e.what());
    }
    // The first written form becomes the reference, because the input itself may differ from it
    // harmlessly, for example in its spacing.
    std::string first = dumped(rec::write(*value));
    std::optional<T> again;
    try {
        // The text now comes from the writer, so the refusal that was acceptable for raw input
        // counts as a broken property here.
        again = rec::parse<T>(first);
    } catch (const std::exception& e) {
        fail("a record that was read does not read back from its own written form", first + " | " + e.what());
    }
    std::string second = dumped(rec::write(*again));
    // Comparing the two texts needs no equality operator on T. Data dropped by the first read goes
    // unnoticed, since both forms lack it.
    check(first == second, "written form changed on a second round", first + " | " + second);
}

using Reader = void (*)(std::string_view);

// The position in this table is what an input's first byte selects. With 38 entries, byte 40 gives
// 40 % 38 = 2, the reader for AgentResponse. Adding, removing or moving an entry, even at the end,
// changes which type some saved corpus inputs reach: byte 38 wraps to entry 0 now but would pick a
// 39th entry.
constexpr Reader kReaders[] = {
    round_trip<AgentProfile>,
    round_trip<AgentListResponse>,
    round_trip<AgentResponse>,
    round_trip<api::ToolListResponse>,
    round_trip<api::ProviderInfo>,
    round_trip<api::ProvidersResponse>,
    round_trip<api::ModelsResponse>,
    round_trip<api::CollectionsResponse>,
    round_trip<api::ChatInfo>,
    round_trip<api::ChatListResponse>,
    round_trip<api::ChatResponse>,
    round_trip<api::CompactChatResponse>,
    round_trip<api::MemoryResponse>,
    round_trip<api::MemoryEntryResponse>,
    round_trip<api::ConfigResponse>,
    round_trip<api::LoginResponse>,
    round_trip<Attachment>,
    round_trip<cli::ChatState>,
    round_trip<config::CollectionPermissions>,
    round_trip<config::Permissions>,
    round_trip<device_flow::DeviceCodeResponse>,
    round_trip<device_flow::TokenResponse>,
    round_trip<device_flow::TokenErrorResponse>,
    round_trip<TemplateVariable>,
    round_trip<TemplateTask>,
    round_trip<GoalTemplate>,
    round_trip<GoalTemplateResponse>,
    round_trip<GoalTemplateListResponse>,
    round_trip<TaskAction>,
    round_trip<PlanTask>,
    round_trip<Goal>,
    round_trip<ProviderKeyStatus>,
    round_trip<TaskTrigger>,
    round_trip<ScheduledTaskAction>,
    round_trip<ScheduledTask>,
    round_trip<tools::ToolOutput>,
    round_trip<tools::ToolDescription>,
    round_trip<WebhookConfig>,
};

}  // namespace

// The first byte picks the record type, the rest is the JSON text.
void records(std::string_view data) {
    Input in(data);
    auto pick = in.byte();
    // Empty input is fine: byte() gives 0 and the rest is empty, so the first reader gets an empty
    // text.
    kReaders[pick % std::size(kReaders)](in.rest());
}

}  // namespace vesk::fuzz
