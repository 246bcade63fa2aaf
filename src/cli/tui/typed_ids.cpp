/*
 * Makes the id in a typed command whole before the command runs. A table maps the command's kind
 * to the noun its id belongs to and the place where it stands; the lookup then rewrites that place
 * in the command itself. Only afterwards is the command confirmed or executed, so the question and
 * the later run both refer to the item that was found. A refused lookup ends with its message, and
 * a command without an entry in the table goes straight to execution.
 */
#include "cli/tui/typed_ids.hpp"

#include <fmt/format.h>

#include "cli/tui/lists.hpp"
#include "cli_agent.hpp"

namespace vesk::cli::tui::commands {

using K = CommandKind;

// A kind not listed here reaches execute exactly as typed, so a new command that needs its id
// resolved needs an entry. Entries giving just a noun rely on the defaults of IdTarget for the
// rest.
std::optional<IdTarget> id_target(const Command& c) {
    using enum IdAt;
    switch (c.kind) {
    case K::SwitchChat:
    case K::ChatRename:
    case K::ChatDelete:
    case K::ChatExport: return IdTarget{ids::CHAT};
    case K::MergeChat: return IdTarget{ids::CHAT, FirstWord};
    case K::ShowOrchestrations: return IdTarget{ids::CHAT, Opt};
    case K::KeyRevoke: return IdTarget{ids::KEY};
    case K::BackupRestore:
    case K::BackupDelete: return IdTarget{ids::BACKUP};
    case K::GoalApprove:
    case K::GoalReject:
    case K::GoalDelete:
    case K::GoalRun: return IdTarget{ids::GOAL};
    case K::GoalUpdate:
    case K::GoalPlan: return IdTarget{ids::GOAL, FirstWord};
    case K::TaskPause:
    case K::TaskResume:
    case K::TaskDelete: return IdTarget{ids::TASK};
    case K::TemplateDelete: return IdTarget{ids::TEMPLATE};
    case K::DeleteAgent:
    case K::DeleteAgentWithChats:
    case K::EditAgent:
    // These commands work by name, so `resolve` writes back a listed agent's label instead of its
    // id.
    case K::SwitchAgent: return IdTarget{ids::AGENT, Text, ids::Takes::Name};
    case K::ShowLessons:
    case K::ShowSessions: return IdTarget{ids::AGENT, Opt};
    case K::EvalRun: return IdTarget{ids::AGENT, SecondWord};
    case K::DeploymentConnect:
    case K::DeploymentRestart:
    case K::DeploymentDelete:
    case K::DeploymentUsage: return IdTarget{ids::DEPLOYMENT};
    case K::DeploymentScale:
    case K::DeploymentAutoscale:
    case K::DeploymentUpgrade: return IdTarget{ids::DEPLOYMENT, FirstWord};
    case K::NodeConfigApply: return IdTarget{ids::DEPLOYMENT, SecondWord};
    default: return std::nullopt;
    }
}

namespace {

// The text a command names its item by: the whole text, quotes removed
// when it is one quoted word.
std::string typed_text(const std::string& text) {
    // The quotes go only if the word spans the entire text. In `my chat` the first word ends at 2
    // of 7 characters, so the text is kept whole and a name with spaces needs no quotes.
    auto word = ids::id_word(text);
    return word && word->begin == 0 && word->end == text.size() ? word->word : text;
}

// The command with its id made whole (or the name, for a command that
// takes one), and what the id named; none when the command names nothing.
std::expected<std::optional<ids::Found>, ids::Refusal> resolve(Command& command, const IdTarget& target,
                                                               const CliAgent& agent) {
    // Worked out once, before the command is rewritten, and handed to both kinds of lookup below.
    // A merge counts as asking whatever confirm_prompt returns.
    const auto asks = confirm_prompt(command) || command.kind == K::MergeChat ? ids::Asks::Yes : ids::Asks::No;
    auto whole = [&](std::string& field) -> std::expected<std::optional<ids::Found>, ids::Refusal> {
        auto found = ids::resolve(typed_text(field), target.noun, agent, asks, target.takes);
        if (!found) return std::unexpected(std::move(found.error()));
        // Changes the command in place through the reference, and has to come before the result is
        // moved out on the next line. An item that is not listed falls back to its id even where a
        // name is wanted.
        field = target.takes == ids::Takes::Name && found->listed ? found->label : found->id;
        return std::move(*found);
    };
    switch (target.at) {
    case IdAt::Text:
        // Returning none here is a success without an item, not a refusal: the command goes on
        // unchanged.
        if (command.text.empty()) return std::nullopt;
        return whole(command.text);
    case IdAt::Opt:
        if (!command.opt) return std::nullopt;
        return whole(*command.opt);
    case IdAt::FirstWord:
    case IdAt::SecondWord: {
        // Only the counted word (1 or 2) is looked up; the returned argument replaces the
        // command's whole text.
        auto rewritten = ids::resolve_word(command.text, target.at == IdAt::FirstWord ? 1 : 2, target.noun, agent, asks);
        if (!rewritten) return std::unexpected(std::move(rewritten.error()));
        command.text = std::move(rewritten->arg);
        return std::move(rewritten->found);
    }
    }
    return std::nullopt;
}

}  // namespace

void resolve_then_run(Command command, Agent agent, UiSender tx) {
    auto target = id_target(command);
    if (!target) return execute(std::move(command), std::move(agent), std::move(tx));
    auto found = resolve(command, *target, *agent);
    if (!found) return sys(tx, std::move(found.error().text));
    // Two layers: the outer one was checked for a refusal above, the inner one is empty when the
    // command named nothing, which leaves the subject blank.
    auto subject = *found ? (*found)->shown() : std::string();
    if (auto question = confirm_question(command, *agent, subject)) {
        // The rewritten command travels inside the event and is not run here, so confirming needs
        // no second lookup.
        tx.send(UiEvent::AskConfirm{PendingAction{std::move(*question), std::move(command)}});
        return;
    }
    execute(std::move(command), std::move(agent), std::move(tx));
}

}  // namespace vesk::cli::tui::commands
