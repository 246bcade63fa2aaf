#include "cli/tui/typed_ids.hpp"

#include <fmt/format.h>

#include "cli/tui/lists.hpp"
#include "cli_agent.hpp"

namespace vesk::cli::tui::commands {

using K = CommandKind;
using MK = ManageKind;

std::optional<IdTarget> id_target(const Command& c) {
    switch (c.kind) {
    case K::SwitchChat: return IdTarget{MK::Chats, ids::CHAT, "Failed to switch chat"};
    case K::ChatRename: return IdTarget{MK::Chats, ids::CHAT, "Failed to rename chat"};
    case K::ChatDelete: return IdTarget{MK::Chats, ids::CHAT, "Failed to delete chat"};
    case K::ChatExport: return IdTarget{MK::Chats, ids::CHAT, "Failed to export chat"};
    case K::MergeChat: return IdTarget{MK::Chats, ids::CHAT, "Failed to merge", true};
    case K::KeyRevoke: return IdTarget{MK::Keys, ids::KEY, "Failed to revoke key"};
    case K::BackupRestore: return IdTarget{MK::Backups, ids::BACKUP, "Failed to restore"};
    case K::BackupDelete: return IdTarget{MK::Backups, ids::BACKUP, "Failed to delete backup"};
    case K::GoalApprove: return IdTarget{MK::Goals, ids::GOAL, "Failed to approve goal"};
    case K::GoalReject: return IdTarget{MK::Goals, ids::GOAL, "Failed to reject goal"};
    case K::GoalDelete: return IdTarget{MK::Goals, ids::GOAL, "Failed to delete goal"};
    case K::GoalRun: return IdTarget{MK::Goals, ids::GOAL, "Failed to run goal"};
    case K::GoalUpdate: return IdTarget{MK::Goals, ids::GOAL, "Failed to update goal", true};
    case K::GoalPlan: return IdTarget{MK::Goals, ids::GOAL, "Failed to update plan", true};
    case K::TemplateDelete: return IdTarget{MK::Templates, ids::TEMPLATE, "Failed to delete template"};
    case K::DeleteAgent:
    case K::DeleteAgentWithChats: return IdTarget{MK::Agents, ids::AGENT_NAME, "Failed to delete agent"};
    case K::EditAgent: return IdTarget{MK::Agents, ids::AGENT_NAME, "Failed to edit agent"};
    default: return std::nullopt;
    }
}

void resolve_then_run(Command command, Agent agent, UiSender tx) {
    auto target = id_target(command);
    if (!target) return execute(std::move(command), std::move(agent), std::move(tx));
    std::string typed = command.text, rest;
    if (target->first_word) std::tie(typed, rest) = sub2(command.text);

    std::string id = typed;
    if (!ids::is_whole_uuid(typed)) {
        auto items = fetch_manage_items(target->list, *agent);
        if (!items) return sys(tx, fmt::format("{}: {}", target->failure, items.error()));
        std::vector<ids::Candidate> candidates;
        for (const auto& item : *items) candidates.push_back({item.value, item.label});
        auto found = ids::match_id(typed, candidates, target->noun);
        if (!found)
            return sys(tx, found.error().ambiguous ? found.error().text
                                                   : fmt::format("{}: {}", target->failure, found.error().text));
        id = std::move(*found);
    }
    command.text = rest.empty() ? id : fmt::format("{} {}", id, rest);
    if (auto question = confirm_question(command, *agent)) {
        tx.send(UiEvent::AskConfirm{PendingAction{std::move(*question), std::move(command)}});
        return;
    }
    execute(std::move(command), std::move(agent), std::move(tx));
}

}  // namespace vesk::cli::tui::commands
