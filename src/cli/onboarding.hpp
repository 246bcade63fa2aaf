// cli/onboarding.hpp — the first-run wizard: provider keys, provider and
// model, a first agent, and an optional first goal. It runs when a connected
// session has nothing configured and returns the chosen provider and model,
// which its callers apply and save.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/spinner.hpp"
#include "cli_agent.hpp"
#include "platform/sync.hpp"
#include "providers.hpp"

namespace vesk::cli::onboarding {

struct PrimaryProvider {
    std::string_view id;
    std::string_view display;
};
// The providers whose keys the wizard offers to store, in menu order.
inline constexpr std::array<PrimaryProvider, 3> PRIMARY_PROVIDERS{{
    {"openai", "OpenAI"},
    {"anthropic", "Anthropic"},
    {"gemini", "Gemini"},
}};

// One primary provider's row in the key menu.
struct Missing {
    bool operator==(const Missing&) const = default;
};
struct Problem {
    std::string label;
    bool blocking = false;  // the key cannot work until it is replaced
    bool operator==(const Problem&) const = default;
};
struct Working {
    std::string label;
    bool operator==(const Working&) const = default;
};
using KeyMenuState = std::variant<Missing, Problem, Working>;

using ProviderList = CliAgent::ProviderList;
using KeyChecks = std::map<std::string, ProviderKeyStatus>;

// The state of provider `id` (ASCII case ignored) from the server's key
// checks, else from whether the server lists it at all.
KeyMenuState key_menu_state(std::string_view id, const ProviderList& entries, const KeyChecks& checks);
// True when some provider works or has a problem that does not block it.
bool can_continue(const std::vector<KeyMenuState>& states);
// The entries that are primary providers, in their order.
ProviderList primary_only(const ProviderList& entries);
// Why the key menu cannot be left yet.
std::string no_working_key_message(bool any_primary_listed);

// What a Ctrl-C in a prompt, or a cancel while a spinner waits, throws out
// of the wizard's steps.
struct Cancelled {};

// Stores provider keys until one works, then asks for the provider and the
// model. Ends the process (startup::ExitStatus 1) when no provider or no
// model can be had. A prompt that cannot ask (no terminal, closed input)
// leaves the key menu instead of offering it again. Throws Cancelled.
std::pair<std::string, std::string> select_provider_model(CliAgent& agent);

// The whole wizard; never fails except for the exits of select_provider_model.
// None when the user cancelled it: it ends there, saying so, and sends
// nothing further (what an earlier step stored stays stored).
std::optional<std::pair<std::string, std::string>> onboarding(CliAgent& agent);

// The planning progress task's loop: counts the chunks until the channel
// closes and shows the count on the spinner at every tenth.
void count_planning_chunks(platform::Receiver<std::string>& chunks, std::atomic<uint64_t>& count,
                           spinner::Shared& spinner);

// "agent-" and a new random UUID in lower-case hyphenated form.
std::string default_agent_name();

}  // namespace vesk::cli::onboarding
