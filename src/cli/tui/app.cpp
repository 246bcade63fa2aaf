/*
 * Keeps the state of the full-screen interface and changes it in response to editing calls and
 * UiEvents. `mode` says what is in front, while optional members hold the data of each pop-up, so
 * the two have to change together. Events enter through app::apply, which hands each to the
 * matching Applier overload. A turn starts in begin_turn, gathers text in `stream` and calls in
 * `tools`, and ends in end_turn, which turns the text into a message. Closing a pop-up falls back
 * to base_mode, so an open tool confirmation or a running turn comes into view again.
 */
#include "cli/tui/app.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/term/keys.hpp"
#include "platform/term/text_edit.hpp"
#include "text.hpp"

namespace vesk::cli::tui {

namespace edit = platform::term::edit;

// --- Selection -----------------------------------------------------------------

void Selection::push_filter(char32_t c) {
    filter += platform::term::to_utf8(c);
    // The cursor counts visible rows, and a changed filter changes those, so it returns to the
    // first.
    cursor = 0;
}

void Selection::pop_filter() {
    edit::erase_last(filter);
    cursor = 0;
}

// Returns indexes into `items`, so filtering copies no rows and keeps their order. The filter
// matches anywhere in the label or the note, ignoring case, and an empty one lets every item
// through.
std::vector<size_t> Selection::visible() const {
    std::vector<size_t> out;
    const auto needle = text::to_lower_unicode(filter);
    for (size_t i = 0; i < items.size(); ++i)
        if (needle.empty() || text::to_lower_unicode(items[i].label).find(needle) != std::string::npos ||
            text::to_lower_unicode(items[i].note).find(needle) != std::string::npos)
            out.push_back(i);
    return out;
}

void Selection::up() {
    if (cursor > 0) --cursor;
}

// Bounded by the filtered rows, not by all items.
void Selection::down() {
    if (cursor + 1 < visible().size()) ++cursor;
}

// Maps the cursor through the visible rows: if the filter leaves items 2 and 5, cursor 1 means
// item 5. None when no row matches.
std::optional<SelectItem> Selection::selected() const {
    auto v = visible();
    if (cursor >= v.size()) return std::nullopt;
    return items[v[cursor]];
}

// --- App -----------------------------------------------------------------------

void App::begin_turn() {
    // Drops what the previous turn left, including its tool calls, which end_turn leaves in place.
    stream.clear();
    thinking.reset();
    tools.clear();
    status = "Connecting...";
    mode = Mode::Streaming;
    turn_active = true;
}

void App::push_message(Role role, std::string text) { messages.push_back({std::move(text), role}); }

std::optional<std::string> App::last_user_message() const {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role == Role::User) return it->text;
    return std::nullopt;
}

void App::open_overlay(std::string title, std::string body) {
    overlay = Overlay{std::move(title), std::move(body), 0, false};
    mode = Mode::Overlay;
}

// The overlay must be open before its flag can be set; the body stays empty.
void App::open_help() {
    open_overlay("help", {});
    overlay->help = true;
}

std::string App::take_input() {
    std::string out = std::move(input);
    // Gives the moved-from string a defined empty state and also ends any walk through the
    // history.
    clear_input();
    scroll = 0;
    return out;
}

// Resetting the history index matters as much as emptying the text: otherwise the next
// history_prev would go on from the old entry and save no draft.
void App::clear_input() {
    input.clear();
    cursor = 0;
    history_index.reset();
    history_draft.clear();
}

void App::insert_char(char32_t c) { insert_str(platform::term::to_utf8(c)); }

void App::insert_str(std::string_view s) { edit::insert(input, cursor, s); }

void App::move_left() { cursor = edit::left(input, cursor); }

void App::move_right() { cursor = edit::right(input, cursor); }

void App::delete_back() { edit::erase_left(input, cursor); }

void App::delete_forward() { edit::erase_right(input, cursor); }

void App::delete_word_back() {
    // Clamped first, so the subtraction below and the erase position stay within the text.
    cursor = std::min(cursor, input.size());
    const size_t at = edit::word_left(input, cursor, edit::Word::NonBlank);
    input.erase(at, cursor - at);
    cursor = at;
}

// std::string::erase throws for a position beyond the end, hence the clamp.
void App::delete_to_end() { input.erase(std::min(cursor, input.size())); }

void App::delete_to_start() {
    input.erase(0, std::min(cursor, input.size()));
    cursor = 0;
}

// Goes to older entries and stops at the oldest: with three entries, repeated calls show 2, 1, 0,
// 0.
void App::history_prev() {
    if (history.empty()) return;
    // Only the first step saves the draft; later ones would overwrite it with a history entry.
    if (!history_index) history_draft = input;
    history_index = history_index ? (*history_index > 0 ? *history_index - 1 : 0) : history.size() - 1;
    input = edit::input_text(history[*history_index]);
    cursor = input.size();
}

// Does nothing unless history is being walked. One step past the newest entry brings back the
// unsent draft and ends the walk.
void App::history_next() {
    if (!history_index) return;
    if (*history_index + 1 < history.size()) {
        ++*history_index;
        input = edit::input_text(history[*history_index]);
    } else {
        history_index.reset();
        input = std::exchange(history_draft, {});
    }
    cursor = input.size();
}

namespace {

// The pop-ups that ask for a decision; a text overlay only shows.
bool asks(Mode m) {
    switch (m) {
    case Mode::Normal:
    case Mode::Streaming:
    case Mode::Overlay: return false;
    default: return true;
    }
}

}  // namespace

// A number for the part of the pop-up now in front, so that follow_question can tell one question
// from the next within the same mode. The values are compared only together with the mode and may
// repeat between modes. A pop-up whose data is absent counts as step 0.
uint32_t App::question_step() const {
    switch (mode) {
    case Mode::ToolConfirm:
        // Enlarged into view, a call is read for the first time.
        if (!pending_confirm) return 0;
        // Typing a note outranks the cramped view, so a resize while typing does not change the
        // step.
        return pending_confirm->typing_note ? 1 : pending_confirm->cramped ? 2 : 0;
    case Mode::Deploy: return deploy ? static_cast<uint32_t>(deploy->step) : 0;
    case Mode::AgentWizard: return agent_wizard ? static_cast<uint32_t>(agent_wizard->step) : 0;
    case Mode::Form: return form ? static_cast<uint32_t>(form->index) : 0;
    case Mode::Collections: return collections && collections->new_name ? 1 : 0;
    default: return 0;
    }
}

// Keeps the present Question while mode and step are unchanged and starts a fresh one when either
// differs. Moving from one form field to the next therefore counts as a new question.
void App::follow_question() {
    if (!asks(mode)) {
        question.reset();
        return;
    }
    const auto step = question_step();
    if (!question || question->mode != mode || question->step != step) question = Question{mode, step, {}};
}

// The confirmation is tested first because it can be open while a turn is active.
Mode App::base_mode() const {
    if (pending_confirm) return Mode::ToolConfirm;
    return turn_active ? Mode::Streaming : Mode::Normal;
}

// Drops only the data of the pop-up in front. ToolConfirm falls under the default and its
// pending_confirm stays, so that mode lasts until the confirmation itself is cleared.
void App::close_popup() {
    switch (mode) {
    case Mode::Selection: selection.reset(); break;
    case Mode::Overlay: overlay.reset(); break;
    case Mode::Perms: perms.reset(); break;
    case Mode::PendingAction: pending_action.reset(); break;
    case Mode::Deploy: deploy.reset(); break;
    case Mode::Collections: collections.reset(); break;
    case Mode::Config: config.reset(); break;
    case Mode::AgentWizard: agent_wizard.reset(); break;
    case Mode::Form: form.reset(); break;
    default: break;
    }
    mode = base_mode();
}

// --- apply -------------------------------------------------------------------------

namespace app {

// For the names a and b the text reads "Agent was denied access to a, b. Grant access and retry?"
std::string denied_prompt(const std::vector<std::string>& names) {
    return fmt::format("Agent was denied access to {}. Grant access and retry?", fmt::join(names, ", "));
}

namespace {

// A rebuilt editor replaces the open one with the cursor on the same row,
// found by its key (else at the same place), so the next key acts where the
// user left off.
template <class Row, class KeyOf>
size_t same_row(const std::vector<Row>& before, size_t cursor, const std::vector<Row>& after, KeyOf key_of) {
    // Also guards the last line, where size() - 1 would wrap for an empty list.
    if (after.empty()) return 0;
    if (cursor < before.size()) {
        const auto key = key_of(before[cursor]);
        for (size_t i = 0; i < after.size(); ++i)
            if (key_of(after[i]) == key) return i;
    }
    // The row is gone, so its position is kept: with the cursor on y in x, y, z and only x, z
    // left, the result is min(1, 1) = 1, which is z.
    return std::min(cursor, after.size() - 1);
}

// Shared by success and failure, so text received before an error is kept as an assistant message.
void end_turn(App& a) {
    // std::exchange empties the stream, so the same text is not shown again as a live answer.
    if (!a.stream.empty()) a.push_message(Role::Assistant, std::exchange(a.stream, {}));
    a.thinking.reset();
    a.status.clear();
    a.turn_active = false;
    // A confirmation still open belongs to the turn that just ended.
    a.pending_confirm.reset();
    // A pop-up a command opened meanwhile stays open.
    if (a.mode == Mode::Streaming || a.mode == Mode::ToolConfirm) a.mode = Mode::Normal;
}

// One overload for each event kind. They take the event by non-const reference in order to move
// its contents into the App.
struct Applier {
    App& a;

    void operator()(UiEvent::Status& e) {
        a.status = std::move(e.text);
        // Only Normal changes here, so a status report does not push a pop-up out of front.
        if (a.mode == Mode::Normal) a.mode = Mode::Streaming;
    }
    void operator()(UiEvent::Delta& e) {
        a.stream += e.text;
        // The answer's own text outranks an earlier stage, which a server
        // that sends none would otherwise leave at "Connecting...".
        a.status = "Streaming...";
        a.mode = Mode::Streaming;
    }
    void operator()(UiEvent::ClearStream&) {
        // Discards the partial answer without making a message of it.
        a.stream.clear();
        a.mode = Mode::Streaming;
    }
    void operator()(UiEvent::Thinking& e) { a.thinking = std::move(e.text); }
    void operator()(UiEvent::ToolStarted& e) {
        a.tools.push_back({std::move(e.name), std::move(e.detail), ToolStatus::Running});
    }
    // Pairs the result with the newest running call of that name: of two running calls named read,
    // the later one is marked first and the earlier one by the next result. An empty detail keeps
    // the text given at the start.
    void operator()(UiEvent::ToolFinished& e) {
        const auto status = e.success ? ToolStatus::Ok : ToolStatus::Failed;
        for (auto it = a.tools.rbegin(); it != a.tools.rend(); ++it) {
            if (it->name != e.name || it->status != ToolStatus::Running) continue;
            it->status = status;
            if (!e.detail.empty()) it->detail = std::move(e.detail);
            return;
        }
        // No running call matched, so the result is added as an entry that is already finished.
        a.tools.push_back({std::move(e.name), std::move(e.detail), status});
    }
    void operator()(UiEvent::ConfirmTool& e) {
        a.pending_confirm = std::move(e.confirm);
        a.ask(Mode::ToolConfirm);
    }
    void operator()(UiEvent::DeniedCollections& e) {
        // The offer is dropped, not queued, while another decision is pending, so it cannot
        // replace the question the user is answering.
        if (e.names.empty() || a.pending_action || a.pending_confirm) return;
        commands::Command c = commands::Command::of(commands::CommandKind::GrantCollections);
        // Built before the names are moved into the command below.
        auto prompt = denied_prompt(e.names);
        c.words = std::move(e.names);
        a.pending_action = PendingAction{std::move(prompt), std::move(c), true};
        a.ask(Mode::PendingAction);
    }
    void operator()(UiEvent::OpenSelection& e) {
        a.selection = std::move(e.selection);
        a.ask(Mode::Selection);
    }
    void operator()(UiEvent::OpenOverlay& e) { a.open_overlay(std::move(e.title), std::move(e.body)); }
    void operator()(UiEvent::OpenPerms& e) {
        // A refresh is for an editor in front; if the user has left it, the rebuilt one is dropped
        // rather than reopened.
        if (e.refresh && a.mode != Mode::Perms) return;
        // Has to run before the assignment below, which destroys the old rows.
        if (e.refresh && a.perms)
            e.editor.cursor = same_row(a.perms->rows, a.perms->cursor, e.editor.rows, [](const PermRow& r) { return r.key; });
        a.perms = std::move(e.editor);
        if (!e.refresh) a.ask(Mode::Perms);  // a rebuild is the same question
    }
    void operator()(UiEvent::OpenDeploy& e) {
        a.deploy = std::move(e.wizard);
        a.ask(Mode::Deploy);
    }
    // Follows the same refresh rule as the permissions editor, with rows matched by name. A
    // renamed item therefore counts as gone, and the row falls back to its old position.
    void operator()(UiEvent::OpenCollections& e) {
        if (e.refresh && a.mode != Mode::Collections) return;
        if (e.refresh && a.collections) {
            auto& v = e.view;
            v.row = same_row(a.collections->items, a.collections->row, v.items, [](const CollItem& i) { return i.name; });
            v.column = a.collections->column;
            v.new_name = std::move(a.collections->new_name);  // a name being typed stays
        }
        a.collections = std::move(e.view);
        if (!e.refresh) a.ask(Mode::Collections);
    }
    void operator()(UiEvent::OpenConfig& e) {
        if (e.refresh && a.mode != Mode::Config) return;
        // Rows are matched by key, so a changed value does not lose the cursor.
        if (e.refresh && a.config)
            e.editor.cursor = same_row(a.config->rows, a.config->cursor, e.editor.rows, [](const ConfigRow& r) { return r.key; });
        a.config = std::move(e.editor);
        if (!e.refresh) a.ask(Mode::Config);
    }
    void operator()(UiEvent::OpenAgentWizard& e) {
        a.agent_wizard = std::move(e.wizard);
        a.ask(Mode::AgentWizard);
    }
    void operator()(UiEvent::OpenForm& e) {
        a.form = std::move(e.form);
        a.ask(Mode::Form);
    }
    void operator()(UiEvent::SetInput& e) {
        // Replaces whatever was typed, puts the cursor behind the new text and brings the input
        // line, a running turn or an open confirmation to the front.
        a.input = std::move(e.text);
        a.cursor = a.input.size();
        a.mode = a.base_mode();
    }
    void operator()(UiEvent::ReplaceMessages& e) {
        a.messages = std::move(e.messages);
        // The old scroll offset was measured against messages that are no longer there.
        a.scroll = 0;
        // The conversation shown is another one, or another state of it:
        // the tool calls shown belonged to the one before.
        if (!a.turn_active) a.tools.clear();
    }
    void operator()(UiEvent::AskConfirm& e) {
        // Replaces an action still waiting, unlike the denied-access offer, which gives way to it.
        a.pending_action = std::move(e.action);
        a.ask(Mode::PendingAction);
    }
    void operator()(UiEvent::System& e) { a.push_system(std::move(e.text)); }
    void operator()(UiEvent::Retrying& e) {
        a.status = fmt::format("Retrying ({}/{}) — {}…", e.attempt, e.max_attempts, e.reason);
    }
    void operator()(UiEvent::TurnDone&) { end_turn(a); }
    void operator()(UiEvent::TurnError& e) {
        // Runs first, so the partial answer is pushed before the line that tells how the turn
        // ended.
        end_turn(a);
        // A cancel is the user's doing, not an error: worded as the line mode words it.
        a.push_system(e.text == "cancelled" ? std::string("(cancelled)") : fmt::format("Error: {}", e.text));
    }
};

}  // namespace

// Takes the event by value, which gives the handlers a copy of their own to move from.
void apply(App& a, UiEvent event) { std::visit(Applier{a}, event.value); }

}  // namespace app

}  // namespace vesk::cli::tui
