// cli/tui/grammar.hpp — what a line typed into the full-screen view means:
// `parse` turns it into a Command, `confirm_prompt` names the question a
// destructive command asks first, `hint` and `complete` serve the ghost text
// and Tab over the command palette. Pure functions of text.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::cli::tui {

// The kinds of object a management list shows.
enum class ManageKind : uint8_t {
    Keys,
    Backups,
    Disks,
    Schedules,
    Triggers,
    Webhooks,
    Evals,
    Goals,
    Memory,
    Templates,
    Tasks,
    Chats,
    Agents,
    Deployments,
    Receivers,
    Backends,
    Outbound,
    NodeConfigs,
};

// What a pick list selects, and so what choosing a row does.
struct SelectKind {
    enum class Tag : uint8_t { Model, Provider, Manage, Action };
    Tag tag = Tag::Model;
    ManageKind manage = ManageKind::Keys;  // Manage, Action
    std::string item_id;                   // Action: the item the action applies to

    static SelectKind model() { return {Tag::Model, {}, {}}; }
    static SelectKind provider() { return {Tag::Provider, {}, {}}; }
    static SelectKind manage_list(ManageKind k) { return {Tag::Manage, k, {}}; }
    static SelectKind action(std::string id, ManageKind k) { return {Tag::Action, k, std::move(id)}; }
    bool operator==(const SelectKind&) const = default;
};

namespace commands {

// The parsed input. One kind per command form; the payload fields a kind
// uses are named beside it, the others stay empty.
enum class CommandKind : uint8_t {
    Empty,
    Message,           // text: the message
    Exit,
    ClearScreen,
    ShowHelp,
    NewChat,
    RetryTurn,
    GrantCollections,  // words: collection names (built for a denied-collections question)
    Unknown,           // text: the command word, lower-cased, without its slash
    // model, session and diagnostics
    SetModel,          // text
    SetProvider,       // text
    Picker,            // select: what the pick list chooses
    ToggleThinking,
    ShowStatus,
    ShowUsage,
    ListTools,
    ShowLog,           // text, possibly empty
    ToggleDebug,
    // chats
    ListChats,
    ChatRename,        // text: id, rest: title
    ChatDelete,        // text: id
    ChatExport,        // text: id
    SwitchChat,        // text: id
    BranchChat,        // text, possibly empty
    MergeChat,         // text
    UndoTurn,
    ExpandToolCalls,   // opt
    ShowLastTurn,
    CompactChat,
    // agents
    ListAgents,
    AgentNew,
    EditAgent,             // text: name
    DeleteAgent,           // text: name
    DeleteAgentWithChats,  // text: name
    SwitchAgent,           // text: name (menus only)
    // deployments
    ListDeployments,
    DeploymentConnect,
    DeploymentRestart,
    DeploymentDelete,
    DeploymentUsage,
    DeploymentScale,
    DeploymentAutoscale,
    DeploymentUpgrade,
    NewDeployment,
    ShowMetrics,
    ShowInactivity,
    ListKeys,
    KeyCreate,         // text: label, rest: description, flag: admin
    KeyRevoke,
    ListBackups,
    BackupCreate,      // text: kind, rest: description
    BackupRestore,
    BackupDelete,
    ListDisks,
    DiskDelete,
    ListBackends,
    BackendApply,
    ListNodeConfigs,
    NodeConfigCreate,
    NodeConfigApply,
    NodeConfigView,
    NodeConfigDelete,
    // memory, collections, configuration, permissions
    ListMemory,
    MemoryGet,
    MemorySet,         // text: key, rest: value
    MemoryDelete,
    ShowCollections,
    CollectionCreate,
    CollectionDelete,
    CollectionSchema,
    CollectionBrowse,
    ShowConfig,
    ConfigSet,
    ShowPermissions,
    PermissionsReset,
    PermissionsSet,
    // goals, tasks, templates
    ListGoals,
    GoalApprove,
    GoalCreate,
    GoalDelete,
    GoalUpdate,
    GoalPlan,
    GoalRun,
    GoalReject,        // text: id, rest: reason
    GoalNew,
    GoalStepsNew,
    ListTasks,
    TaskNew,
    TaskPause,         // menus only
    TaskResume,        // menus only
    TaskDelete,        // menus only
    ListTemplates,
    TemplateDelete,
    // agent operations
    ListSchedules,
    ScheduleNew,
    ScheduleDelete,
    ListTriggers,
    TriggerNew,
    TriggerDelete,
    ListWebhooks,
    WebhookNew,
    WebhookDelete,
    WebhookTest,
    ListReceivers,
    ReceiverNew,
    ReceiverDelete,
    ListOutbound,
    OutboundNew,
    OutboundDelete,
    ListEvals,
    EvalCreate,
    EvalRun,
    EvalDelete,
    EvalRuns,          // text, possibly empty
    ShowSessions,      // opt
    LessonDismiss,     // text, possibly empty
    ShowLessons,       // opt
    ShowOrchestrations,  // opt
    ShowAudit,
    ShowCustomers,     // text, possibly empty
    SetEnabled,        // text: item id, flag: the new state, select.manage: the kind (menus only)
};

struct Command {
    CommandKind kind = CommandKind::Empty;
    std::string text;
    std::string rest;                 // a second text (a title, a value, a reason)
    std::optional<std::string> opt;   // an optional text argument
    std::vector<std::string> words;
    bool flag = false;
    SelectKind select;                // the pick list a picker command opens
    // Words after the command that the view's grammar does not read (it
    // ignored them or took them for something else): the line mode may have
    // a command for the whole line.
    bool unread = false;
    bool operator==(const Command&) const = default;

    static Command of(CommandKind k, std::string text = {}) {
        Command c;
        c.kind = k;
        c.text = std::move(text);
        return c;
    }
};

// The command texts offered by `hint` and `complete`, in this order.
extern const std::array<std::string_view, 56> PALETTE;

Command parse(std::string_view input);

// "/keys create" arguments: the words, "--admin" anywhere, and the words after
// "--description" (or "--desc") joined as the description.
struct FlagArgs {
    std::vector<std::string> positional;
    std::string description;
    bool admin = false;
};
FlagArgs parse_flag_args(std::string_view text);
// The yes/no question to ask before running the command, naming the item
// as `subject` (its text when empty); none for most.
std::optional<std::string> confirm_prompt(const Command& command, std::string_view subject = {});
// The rest of the first palette entry that extends the typed command name.
std::optional<std::string> hint(std::string_view input);

struct Completion {
    // none: nothing to offer; a text: the whole new input; a list: candidates
    std::variant<std::monostate, std::string, std::vector<std::string>> result;
};
Completion complete(std::string_view input);

// The text split at its first white space: the word and the trimmed rest.
std::pair<std::string, std::string> sub2(std::string_view text);

// A memory key as "/memory set" reads it back: in double quotes (a quote or
// backslash inside escaped with a backslash) when it holds white space or
// begins with a double quote, else as it is.
std::string quote_memory_key(std::string_view key);

}  // namespace commands
}  // namespace vesk::cli::tui
