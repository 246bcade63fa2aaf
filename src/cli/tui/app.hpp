// cli/tui/app.hpp — the whole state of the full-screen view (conversation,
// running turn, input line and history, the pop-ups, the mode that says which
// of them has the keyboard) and UiEvent, the one message through which
// background tasks report to it. Only the event loop changes an App: through
// the key handling or by applying events one at a time (`app::apply`).
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/tui/agent_wizard.hpp"
#include "cli/tui/collections.hpp"
#include "cli/tui/config_editor.hpp"
#include "cli/tui/deploy.hpp"
#include "cli/tui/form.hpp"
#include "cli/tui/grammar.hpp"
#include "cli/tui/perms.hpp"
#include "platform/sync.hpp"
#include "platform/term/answer_gate.hpp"

namespace vesk::cli::tui {

// Which part of the view has the keyboard. The pop-up modes show the state
// of the same name.
enum class Mode : uint8_t {
    Normal,
    Streaming,
    ToolConfirm,
    Selection,
    Overlay,
    Perms,
    PendingAction,
    Deploy,
    Collections,
    Config,
    AgentWizard,
    Form,
};

enum class Role : uint8_t { User, Assistant, System };

struct Message {
    std::string text;
    Role role = Role::System;
    bool operator==(const Message&) const = default;
};

enum class ToolStatus : uint8_t { Failed, Ok, Running };

struct ToolEntry {
    std::string name;
    std::string detail;
    ToolStatus status = ToolStatus::Running;
    bool operator==(const ToolEntry&) const = default;
};

enum class ToolDecision : uint8_t { Deny, AllowOnce, AllowAlways };

// The answer to a tool confirmation, sent back to the waiting turn.
struct ConfirmReply {
    ToolDecision decision = ToolDecision::Deny;
    std::optional<std::string> note;
    bool operator==(const ConfirmReply&) const = default;
};

// A tool call waiting for the user's decision. Dropping it unanswered closes
// the reply channel, which the turn reads as a denial.
struct PendingConfirm {
    std::string tool;
    std::string summary;  // one line
    std::string preview;  // the arguments, may span lines
    std::string note;
    platform::OneshotSender<ConfirmReply> reply;
    bool destructive = false;
    bool typing_note = false;
    uint16_t scroll = 0;  // rows of the arguments scrolled past
    // The screen, as last laid out, cannot show the tool, the start of its
    // arguments and the options: the call can only be denied.
    bool cramped = false;
};

// A yes/no question and the command that runs on yes. Enter answers no
// unless the question says otherwise: deletes and other destructive
// commands never go ahead on a reflex key.
struct PendingAction {
    std::string prompt;
    commands::Command command;
    bool enter_is_yes = false;
};

struct Overlay {
    std::string title;
    std::string body;
    uint16_t scroll = 0;  // rows scrolled down from the top of the body
    bool help = false;    // the body is the help table, laid out for the width shown
};

struct SelectItem {
    std::string label;  // shown and filtered on
    std::string value;  // handed on when chosen
    std::string note = {};  // shown dim after the label (a short id), filtered on too
    bool current = false;   // marked as the one in use
    bool operator==(const SelectItem&) const = default;
};

// A pick list with a type-to-filter line. The cursor counts visible rows.
struct Selection {
    std::string title;
    std::vector<SelectItem> items;
    std::string filter;
    SelectKind kind;
    size_t cursor = 0;

    void push_filter(char32_t c);
    void pop_filter();
    // Indices of the items whose label or note contains the filter, ignoring case.
    std::vector<size_t> visible() const;
    void up();
    void down();
    std::optional<SelectItem> selected() const;
};

struct WelcomeInfo {
    std::string name;
    std::string server;
    std::string model;
    std::string provider;
    std::string transport;
    std::optional<std::string> chat_id;
    uint64_t tools = 0;
    uint64_t collections = 0;
    bool connected = false;
};

// --- UiEvent ------------------------------------------------------------------

namespace ui_event {
struct Status { std::string text; };
struct Delta { std::string text; };
struct ClearStream {};
struct Thinking { std::string text; };
struct ToolStarted { std::string name, detail; };
struct ToolFinished { std::string name, detail; bool success = false; };
struct ConfirmTool { PendingConfirm confirm; };
struct DeniedCollections { std::vector<std::string> names; };
struct OpenSelection { Selection selection; };
struct OpenOverlay { std::string title, body; };
// `refresh`: an editor rebuilt after a change; it replaces the open one and
// never reopens an editor the user has closed meanwhile.
struct OpenPerms { PermsEditor editor; bool refresh = false; };
struct OpenDeploy { DeployWizard wizard; };
struct OpenCollections { CollectionsView view; bool refresh = false; };
struct OpenConfig { ConfigEditor editor; bool refresh = false; };
struct OpenAgentWizard { AgentWizard wizard; };
struct OpenForm { FormWizard form; };
struct SetInput { std::string text; };
struct ReplaceMessages { std::vector<Message> messages; };
struct AskConfirm { PendingAction action; };
struct System { std::string text; };
struct Retrying { uint32_t attempt = 0, max_attempts = 0; std::string reason; };
struct TurnDone {};
struct TurnError { std::string text; };
}  // namespace ui_event

struct UiEvent {
    using Status = ui_event::Status;
    using Delta = ui_event::Delta;
    using ClearStream = ui_event::ClearStream;
    using Thinking = ui_event::Thinking;
    using ToolStarted = ui_event::ToolStarted;
    using ToolFinished = ui_event::ToolFinished;
    using ConfirmTool = ui_event::ConfirmTool;
    using DeniedCollections = ui_event::DeniedCollections;
    using OpenSelection = ui_event::OpenSelection;
    using OpenOverlay = ui_event::OpenOverlay;
    using OpenPerms = ui_event::OpenPerms;
    using OpenDeploy = ui_event::OpenDeploy;
    using OpenCollections = ui_event::OpenCollections;
    using OpenConfig = ui_event::OpenConfig;
    using OpenAgentWizard = ui_event::OpenAgentWizard;
    using OpenForm = ui_event::OpenForm;
    using SetInput = ui_event::SetInput;
    using ReplaceMessages = ui_event::ReplaceMessages;
    using AskConfirm = ui_event::AskConfirm;
    using System = ui_event::System;
    using Retrying = ui_event::Retrying;
    using TurnDone = ui_event::TurnDone;
    using TurnError = ui_event::TurnError;

    using Value = std::variant<Status, Delta, ClearStream, Thinking, ToolStarted, ToolFinished, ConfirmTool,
                               DeniedCollections, OpenSelection, OpenOverlay, OpenPerms, OpenDeploy,
                               OpenCollections, OpenConfig, OpenAgentWizard, OpenForm, SetInput, ReplaceMessages,
                               AskConfirm, System, Retrying, TurnDone, TurnError>;
    Value value;
    // The turn that sent it (0: no turn): the view drops what a turn it has
    // already left still sends.
    uint64_t turn = 0;

    template <class T>
        requires std::is_constructible_v<Value, T&&>
    UiEvent(T&& v) : value(std::forward<T>(v)) {}
};

// Background tasks hold a clone; the loop keeps the receiver.
using UiSender = platform::Sender<UiEvent>;
using UiReceiver = platform::Receiver<UiEvent>;
inline constexpr size_t UI_EVENT_CAPACITY = 64;

// --- App ----------------------------------------------------------------------

// The question on screen: the pop-up and the step of it that asks, and the
// gate that decides which keys it takes. Each step of a wizard or form is a
// question of its own, so keys typed for one step never answer the next.
struct Question {
    Mode mode = Mode::Normal;
    uint32_t step = 0;
    platform::term::AnswerGate gate;
    bool paused = true;  // as of the last frame, choosing keys still wait
    std::string answer{};  // the word typed so far at a yes/no question
};

// The name shown for the agent while the session has none.
inline constexpr std::string_view DEFAULT_AGENT_LABEL = "tovra-vesk";

struct App {
    std::vector<Message> messages;
    std::string stream;  // the running turn's answer so far
    std::string status;  // the running turn's status line
    std::vector<ToolEntry> tools;
    std::string input;
    size_t cursor = 0;  // byte offset into input, between two grapheme clusters
    std::string agent_name;
    std::vector<std::string> history;
    std::optional<size_t> history_index;
    std::string history_draft;  // the unsent input while history is browsed
    std::optional<std::string> thinking;
    std::optional<PendingConfirm> pending_confirm;
    std::optional<Selection> selection;
    std::optional<Overlay> overlay;
    std::optional<PermsEditor> perms;
    std::optional<PendingAction> pending_action;
    std::optional<DeployWizard> deploy;
    std::optional<CollectionsView> collections;
    std::optional<ConfigEditor> config;
    std::optional<AgentWizard> agent_wizard;
    std::optional<FormWizard> form;
    std::optional<WelcomeInfo> welcome;
    std::optional<Question> question;
    uint64_t tick = 0;
    uint16_t scroll = 0;  // conversation rows up from the bottom
    bool quit = false;
    Mode mode = Mode::Normal;
    bool turn_active = false;  // from begin_turn until the turn's end event

    explicit App(std::string agent = {}) : agent_name(std::move(agent)) {}

    // A turn starts: its text, thinking and tool rows are emptied.
    void begin_turn();
    void push_message(Role role, std::string text);
    void push_user(std::string text) { push_message(Role::User, std::move(text)); }
    void push_system(std::string text) { push_message(Role::System, std::move(text)); }
    std::optional<std::string> last_user_message() const;
    void open_overlay(std::string title, std::string body);
    void open_help();
    // The input text taken out: input, cursor, history browsing and scroll reset.
    std::string take_input();

    // Line editing by whole grapheme clusters (platform/term/text_edit):
    // no move or deletion splits a character.
    void insert_char(char32_t c);
    void insert_str(std::string_view s);
    void move_left();
    void move_right();
    void move_home() { cursor = 0; }
    void move_end() { cursor = input.size(); }
    void delete_back();
    void delete_forward();
    void delete_word_back();
    void delete_to_end();
    void delete_to_start();
    // Browsing leaves the unsent input as the newest position: Down past
    // the newest entry brings it back whole.
    void history_prev();
    void history_next();
    // Empties the input line (Ctrl-C with text on it).
    void clear_input();

    // Opens a pop-up that asks for a decision: it takes the keyboard and is
    // a new question, even where one of its kind was on screen.
    void ask(Mode popup) {
        mode = popup;
        question = Question{popup, question_step(), {}};
    }
    // Which step of the pop-up on screen asks (a wizard's or form's step, a
    // name or note being typed); 0 for pop-ups of one step.
    uint32_t question_step() const;
    // Keeps the question in step with the screen: a pop-up that asks, or a
    // new step of one, is a new question; without such a pop-up there is none.
    void follow_question();
    // Choosing keys still wait, as of the last frame.
    bool keys_paused() const { return question && question->paused; }

    // The mode beneath any pop-up: an open tool confirmation, else the
    // running turn, else the plain input.
    Mode base_mode() const;
    // Leaves the pop-up of the current mode: its state is dropped and the
    // view returns to the base mode (so a running turn keeps its mode and
    // Ctrl-C still cancels it).
    void close_popup();
};

namespace app {

// Applies one event to the App.
void apply(App& app, UiEvent event);

// The question asked when a turn reports collections it may not use.
std::string denied_prompt(const std::vector<std::string>& names);

}  // namespace app

}  // namespace vesk::cli::tui
