/*
 * Translates keys and pastes into changes of the App and, where the loop has work to do, into an
 * Action. handle_key picks a handler by app.mode; the handlers edit the open pop-up directly, and
 * an editor's change is left in its pending field for the loop. While a question is on screen,
 * admits sorts an input with key_role and lets the question's gate decide whether it counts. The
 * handlers and key_role both switch over the mode and must agree on which keys mean something. A
 * tool question ends in resolve_confirm, which sends the reply.
 */
#include "cli/tui/event.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/term/text_edit.hpp"
#include "text.hpp"

namespace vesk::cli::tui::event {

namespace term = platform::term;
namespace edit = platform::term::edit;
using term::KeyCode;
using term::KeyEvent;

namespace {

bool ctrl_c(const KeyEvent& k) { return k.ctrl() && k.code == KeyCode::Char && (k.ch == 'c' || k.ch == 'C'); }
// A character typed into a field: no Control combination, nothing a field never takes.
bool plain_char(const KeyEvent& k) { return k.code == KeyCode::Char && !k.ctrl() && edit::input_char(k.ch); }
// A letter key, whatever the modifiers.
bool letter(const KeyEvent& k, char lower) {
    // In ASCII a capital lies 32 below its small letter ('d' is 100, 'D' is 68), so `lower` must
    // be a small ASCII letter.
    return k.code == KeyCode::Char && (k.ch == static_cast<char32_t>(lower) || k.ch == static_cast<char32_t>(lower - 32));
}
bool is(const KeyEvent& k, KeyCode c) { return k.code == c; }

// A yes/no question is answered by a typed word and its Enter, as in the
// line mode: letters and Backspace edit the word (kept with the question),
// Enter decides. None while the word is still being typed.
std::optional<bool> yes_no_key(App& app, const KeyEvent& k, bool default_yes) {
    app.follow_question();
    // Without a question there is no word to edit, so the key is dropped and nothing is decided.
    if (!app.question) return std::nullopt;
    auto& word = app.question->answer;
    if (is(k, KeyCode::Enter)) return term::yes_answer(word, default_yes);
    if (is(k, KeyCode::Backspace)) edit::erase_last(word);
    else if (term::types_text(k)) word += term::to_utf8(k.ch);
    return std::nullopt;
}

// The sum is taken as an int, so it cannot wrap at 16 bits: 65530 + 10 stops at 65535.
uint16_t scroll_up(uint16_t v, int by) { return static_cast<uint16_t>(std::min(static_cast<int>(v) + by, 65535)); }
// Up and down mean a larger and a smaller offset here, not a direction on screen: PageUp on the
// input line adds to app.scroll, while Up in an overlay or a tool question subtracts. 3 - 10 stops
// at 0.
uint16_t scroll_down(uint16_t v, int by) { return static_cast<uint16_t>(std::max(static_cast<int>(v) - by, 0)); }

// --- the input line (Normal and Streaming) ---

Action input_key(App& app, const KeyEvent& k) {
    // Ctrl-C cancels a turn, else clears a typed line, else quits.
    if (ctrl_c(k)) {
        if (app.mode == Mode::Streaming) return Action::CancelTurn;
        if (app.input.empty()) return Action::Quit;
        app.clear_input();
        return Action::None;
    }
    // With no turn running Esc does nothing; unlike Ctrl-C it neither clears the line nor quits.
    if (is(k, KeyCode::Esc)) return app.mode == Mode::Streaming ? Action::CancelTurn : Action::None;
    // Control combinations end in this block, known or not, so that none reaches the Char case
    // below and is typed as text.
    if (k.ctrl() && k.code == KeyCode::Char) {
        switch (k.ch) {
        case 'a': case 'A': app.move_home(); break;
        case 'e': case 'E': app.move_end(); break;
        case 'k': case 'K': app.delete_to_end(); break;
        case 'u': case 'U': app.delete_to_start(); break;
        case 'w': case 'W': app.delete_word_back(); break;
        default: break;
        }
        return Action::None;
    }
    switch (k.code) {
    case KeyCode::Enter:
        // With Shift or Alt, Enter writes a line break into the text instead of submitting it.
        if (k.shift() || k.alt()) {
            app.insert_char('\n');
            return Action::Newline;
        }
        return Action::Submit;
    case KeyCode::Backspace: app.delete_back(); break;
    case KeyCode::Delete: app.delete_forward(); break;
    case KeyCode::Left: app.move_left(); break;
    case KeyCode::Right:
        // At the end of the line there is nothing to move over, so Right accepts the hint there if
        // one exists. Inside the line it only moves.
        if (app.cursor >= app.input.size()) {
            if (auto h = commands::hint(app.input)) {
                app.insert_str(*h);
                break;
            }
        }
        app.move_right();
        break;
    case KeyCode::Up: app.history_prev(); break;
    case KeyCode::Down: app.history_next(); break;
    case KeyCode::Home: app.move_home(); break;
    case KeyCode::End: app.move_end(); break;
    case KeyCode::PageUp: app.scroll = scroll_up(app.scroll, 10); break;
    case KeyCode::PageDown: app.scroll = scroll_down(app.scroll, 10); break;
    case KeyCode::Tab: {
        // A completed line replaces the input, several candidates are listed as a system line, and
        // with neither the hint is inserted, as Right does. The input is assigned directly, so the
        // cursor has to be put at its end by hand.
        auto c = commands::complete(app.input);
        if (auto* text = std::get_if<std::string>(&c.result)) {
            app.input = *text;
            app.cursor = app.input.size();
        } else if (auto* list = std::get_if<std::vector<std::string>>(&c.result)) {
            app.push_system(fmt::format("Commands: {}", fmt::join(*list, "  ")));
        } else if (auto h = commands::hint(app.input)) {
            app.insert_str(*h);
        }
        break;
    }
    case KeyCode::Char: app.insert_char(k.ch); break;
    default: break;  // BackTab, Insert, function keys
    }
    return Action::None;
}

// --- pop-ups ---

Action confirm_key(App& app, const KeyEvent& k) {
    // The denial goes out first, so the call waiting for a reply gets one before the loop cancels
    // the turn.
    if (ctrl_c(k)) {
        resolve_confirm(app, ToolDecision::Deny);
        return Action::CancelTurn;
    }
    auto& pc = app.pending_confirm;
    // A call the screen cannot show is never allowed unseen.
    if (pc && pc->cramped) {
        // Only a denial is possible in this state; the allowing keys, the scrolling and the note
        // are ignored.
        if (letter(k, 'd') || is(k, KeyCode::Esc)) resolve_confirm(app, ToolDecision::Deny);
        return Action::None;
    }
    // While the note is open, letters are text: an "a" lands in the note and allows nothing. Enter
    // and Esc just close the field and keep what was typed, so deciding takes a further key.
    if (pc && pc->typing_note) {
        if (is(k, KeyCode::Backspace))
            edit::erase_last(pc->note);
        else if (is(k, KeyCode::Enter) || is(k, KeyCode::Esc))
            pc->typing_note = false;
        else if (plain_char(k))
            pc->note += term::to_utf8(k.ch);
        return Action::None;
    }
    // The offset counts from the top, so Up lowers it. Arrows move it by one row, page keys by
    // five.
    if (pc && (is(k, KeyCode::Up) || is(k, KeyCode::PageUp)))
        pc->scroll = scroll_down(pc->scroll, is(k, KeyCode::Up) ? 1 : 5);
    else if (pc && (is(k, KeyCode::Down) || is(k, KeyCode::PageDown)))
        pc->scroll = scroll_up(pc->scroll, is(k, KeyCode::Down) ? 1 : 5);
    else if (is(k, KeyCode::Enter) || letter(k, 'o'))
        resolve_confirm(app, ToolDecision::AllowOnce);
    else if (letter(k, 'a'))
        resolve_confirm(app, ToolDecision::AllowAlways);
    else if (letter(k, 'd') || is(k, KeyCode::Esc))
        resolve_confirm(app, ToolDecision::Deny);
    else if (letter(k, 'm') && pc)
        pc->typing_note = true;
    return Action::None;
}

Action selection_key(App& app, const KeyEvent& k) {
    if (term::is_cancel_key(k)) {
        app.close_popup();
        return Action::None;
    }
    // The pop-up stays open, so the loop still finds the selection in the App.
    if (is(k, KeyCode::Enter)) return Action::SelectionChosen;
    auto& s = app.selection;
    if (!s) return Action::None;
    // Any other printable character goes to the filter, so "q" does not close this list as it does
    // an editor.
    if (is(k, KeyCode::Up))
        s->up();
    else if (is(k, KeyCode::Down))
        s->down();
    else if (is(k, KeyCode::Backspace))
        s->pop_filter();
    else if (plain_char(k))
        s->push_filter(k.ch);
    return Action::None;
}

Action overlay_key(App& app, const KeyEvent& k) {
    if (is(k, KeyCode::Enter) || is(k, KeyCode::Esc) || letter(k, 'q') || ctrl_c(k)) {
        app.close_popup();
        return Action::None;
    }
    auto& o = app.overlay;
    if (!o) return Action::None;
    // The overlay's scroll counts rows down from the top: Down and PgDn move
    // toward the end, Up and PgUp toward the start (the frame stops it there).
    if (is(k, KeyCode::Up)) o->scroll = scroll_down(o->scroll, 1);
    else if (is(k, KeyCode::PageUp)) o->scroll = scroll_down(o->scroll, 5);
    else if (is(k, KeyCode::Down)) o->scroll = scroll_up(o->scroll, 1);
    else if (is(k, KeyCode::PageDown)) o->scroll = scroll_up(o->scroll, 5);
    return Action::None;
}

// Since "q" closes, an editor with a text field must deal with typing before it asks this, as
// collections_key does.
bool closes_editor(const KeyEvent& k) { return term::is_cancel_key(k) || k.is_char('q'); }
bool activates(const KeyEvent& k) { return is(k, KeyCode::Enter) || k.is_char(' '); }

Action perms_key(App& app, const KeyEvent& k) {
    if (closes_editor(k)) {
        app.close_popup();
        return Action::None;
    }
    auto& e = app.perms;
    if (!e) return Action::None;
    if (is(k, KeyCode::Up)) e->up();
    else if (is(k, KeyCode::Down)) e->down();
    else if (activates(k) || is(k, KeyCode::Right)) {
        e->activate();
        // Activating a row need not produce a change; the loop is told only when one is pending.
        if (e->pending) return Action::PermissionChange;
    }
    return Action::None;
}

// The last step of a question that asks yes or no: yes is `on_yes`, no
// closes the pop-up.
Action answer_key(App& app, const KeyEvent& k, bool default_yes, Action on_yes) {
    auto yes = yes_no_key(app, k, default_yes);
    // No value means that the word is still being typed, which is neither yes nor no.
    if (!yes) return Action::None;
    // On yes the pop-up keeps its contents, so the loop can still read what was collected.
    if (*yes) return on_yes;
    app.close_popup();
    return Action::None;
}

// ↑↓ scroll a confirmation too tall for its pop-up by a row (the frame
// keeps the scroll within it); `from_end` when it counts up from the end.
void scroll_confirm(const KeyEvent& k, size_t& scroll, bool from_end) {
    const bool up = is(k, KeyCode::Up);
    if (!up && !is(k, KeyCode::Down)) return;
    // Counted from the top (from_end false), Down gives false == false and adds a row; counted
    // from the end, Up gives true == true and adds one. The other arrow subtracts and stops at 0.
    if (up == from_end) ++scroll;
    else if (scroll > 0) --scroll;
}

Action pending_action_key(App& app, const KeyEvent& k) {
    if (term::is_cancel_key(k)) {
        app.close_popup();
        return Action::None;
    }
    // If the pending action is gone, Enter on its own does not count as yes.
    const bool enter_is_yes = app.pending_action && app.pending_action->enter_is_yes;
    return answer_key(app, k, enter_is_yes, Action::ConfirmYes);
}

Action deploy_key(App& app, const KeyEvent& k) {
    auto& w = app.deploy;
    // A mode whose wizard is missing is left at the next key, whatever key that is.
    if (!w || term::is_cancel_key(k)) {
        app.close_popup();
        return Action::None;
    }
    switch (w->step) {
    case DeployWizardStep::Subdomain:
        if (is(k, KeyCode::Backspace)) edit::erase_last(w->subdomain);
        else if (is(k, KeyCode::Enter)) w->submit_subdomain();
        else if (plain_char(k)) w->subdomain += term::to_utf8(k.ch);
        return Action::None;
    case DeployWizardStep::Confirm:
        // On this step the cursor is a scroll offset, not a row; select() left it at 0 on the way
        // here.
        scroll_confirm(k, w->cursor, false);
        return answer_key(app, k, true, Action::DeploySubmit);
    default:
        if (is(k, KeyCode::Enter)) w->select();
        else if (is(k, KeyCode::Up)) w->up();
        else if (is(k, KeyCode::Down)) w->down();
        return Action::None;
    }
}

Action collections_key(App& app, const KeyEvent& k) {
    auto& v = app.collections;
    // The open name field comes before all else: while it is open, "q", "a" and the space are
    // text, and Esc closes the field instead of the whole view.
    if (v && v->new_name) {
        if (is(k, KeyCode::Backspace)) {
            edit::erase_last(*v->new_name);
        } else if (is(k, KeyCode::Enter)) {
            v->submit_name();
            // If submit_name leaves nothing pending, the Enter has no further effect and the loop
            // is not called.
            if (v->pending) return Action::CollectionChange;
        } else if (is(k, KeyCode::Esc)) {
            v->cancel_name();
        } else if (plain_char(k)) {
            *v->new_name += term::to_utf8(k.ch);
        }
        return Action::None;
    }
    if (closes_editor(k)) {
        app.close_popup();
        return Action::None;
    }
    if (!v) return Action::None;
    if (is(k, KeyCode::Up)) v->up();
    else if (is(k, KeyCode::Down)) v->down();
    else if (is(k, KeyCode::Left)) v->left();
    else if (is(k, KeyCode::Right)) v->right();
    else if (activates(k)) {
        v->cycle();
        if (v->pending) return Action::CollectionChange;
    } else if (letter(k, 'a') && !k.ctrl()) {
        // letter() ignores modifiers, so the test for Ctrl is what keeps Ctrl-A from opening the
        // name field.
        v->start_name();
    }
    return Action::None;
}

Action config_key(App& app, const KeyEvent& k) {
    if (closes_editor(k)) {
        app.close_popup();
        return Action::None;
    }
    auto& e = app.config;
    if (!e) return Action::None;
    if (is(k, KeyCode::Up)) e->up();
    else if (is(k, KeyCode::Down)) e->down();
    else if (activates(k)) {
        e->activate();
        if (e->pending) return Action::ConfigChange;
    }
    return Action::None;
}

Action agent_wizard_key(App& app, const KeyEvent& k) {
    auto& w = app.agent_wizard;
    if (!w || term::is_cancel_key(k)) {
        app.close_popup();
        return Action::None;
    }
    switch (w->step) {
    case AgentWizardStep::NameStep:
    case AgentWizardStep::DescriptionStep:
    case AgentWizardStep::SystemPromptStep:
        // The field is used without a null check, so text_field() has to return one on each of
        // these three steps.
        if (is(k, KeyCode::Backspace)) edit::erase_last(*w->text_field());
        else if (is(k, KeyCode::Enter)) w->submit_text();
        else if (plain_char(k)) *w->text_field() += term::to_utf8(k.ch);
        break;
    case AgentWizardStep::ProviderStep:
    case AgentWizardStep::ModelStep:
        if (is(k, KeyCode::Enter)) w->select();
        else if (is(k, KeyCode::Up)) w->up();
        else if (is(k, KeyCode::Down)) w->down();
        break;
    case AgentWizardStep::CollectionsStep:
        if (is(k, KeyCode::Enter)) {
            // Enter finishes this list whatever has been ticked, so the step is set directly
            // instead of through select(), which takes the highlighted row on the other lists. The
            // cursor returns to 0 because the confirmation scrolls with it.
            w->step = AgentWizardStep::ConfirmStep;
            w->cursor = 0;
        } else if (is(k, KeyCode::Up)) {
            w->up();
        } else if (is(k, KeyCode::Down)) {
            w->down();
        } else if (k.is_char(' ')) {
            w->toggle();
        }
        break;
    case AgentWizardStep::ConfirmStep:
        scroll_confirm(k, w->cursor, false);
        return answer_key(app, k, true, Action::AgentSubmit);
    }
    return Action::None;
}

Action form_key(App& app, const KeyEvent& k) {
    auto& f = app.form;
    if (!f || term::is_cancel_key(k)) {
        app.close_popup();
        return Action::None;
    }
    // Until the form is complete its keys fill in the fields; after that the same pop-up asks its
    // yes/no question.
    if (!f->complete()) {
        if (is(k, KeyCode::Backspace)) f->pop_char();
        else if (is(k, KeyCode::Enter)) f->next();
        else if (plain_char(k)) f->push_char(k.ch);
        return Action::None;
    }
    // This offset counts up from the end, so Up raises it, the reverse of the two wizards.
    scroll_confirm(k, f->scroll, true);
    return answer_key(app, k, true, Action::FormSubmit);
}

}  // namespace

Action handle_key(App& app, const KeyEvent& k) {
    // A terminal may report the release of a key as well as its press; acting on both would run
    // each key twice.
    if (k.kind == term::KeyKind::Release) return Action::None;
    // Tested before the mode, so that Ctrl-Z works everywhere, even in a text field or at a
    // question.
    if (k.ctrl() && letter(k, 'z')) return Action::Suspend;
    switch (app.mode) {
    case Mode::Normal:
    case Mode::Streaming: return input_key(app, k);
    case Mode::ToolConfirm: return confirm_key(app, k);
    case Mode::Selection: return selection_key(app, k);
    case Mode::Overlay: return overlay_key(app, k);
    case Mode::Perms: return perms_key(app, k);
    case Mode::PendingAction: return pending_action_key(app, k);
    case Mode::Deploy: return deploy_key(app, k);
    case Mode::Collections: return collections_key(app, k);
    case Mode::Config: return config_key(app, k);
    case Mode::AgentWizard: return agent_wizard_key(app, k);
    case Mode::Form: return form_key(app, k);
    }
    return Action::None;
}

term::KeyRole key_role(const App& app, const KeyEvent& k) {
    using term::KeyRole;
    using term::menu_key_role;
    // Comes before the modes, so a cancel key keeps its role in text fields too.
    if (term::is_cancel_key(k)) return KeyRole::Cancel;
    // A release does nothing, and stepping aside answers nothing.
    if (k.kind == term::KeyKind::Release || (k.ctrl() && letter(k, 'z'))) return KeyRole::Move;
    // A list's letters are the ones its handler above answers to; any other
    // character typed at it is stray, so a sentence decides nothing.
    switch (app.mode) {
    case Mode::ToolConfirm:
        if (app.pending_confirm && app.pending_confirm->typing_note) return term::text_key_role(k);
        // These are the letters confirm_key answers to: once, always, deny and the note, or deny
        // alone when the call does not fit the screen. A letter added there has to be added here.
        return menu_key_role(k, app.pending_confirm && app.pending_confirm->cramped ? "d" : "oadm");
    case Mode::Selection: return term::text_key_role(k);  // the filter is a text field
    case Mode::Deploy:
        // The wizard mixes three kinds of step: the subdomain is typed text, the confirmation
        // takes a typed word, and the lists have no letter keys at all.
        if (app.deploy && app.deploy->step == DeployWizardStep::Subdomain) return term::text_key_role(k);
        if (app.deploy && app.deploy->step == DeployWizardStep::Confirm) return term::list_key_role(k);
        return menu_key_role(k, "");
    case Mode::AgentWizard:
        if (!app.agent_wizard) return term::list_key_role(k);
        switch (app.agent_wizard->step) {
        case AgentWizardStep::NameStep:
        case AgentWizardStep::DescriptionStep:
        case AgentWizardStep::SystemPromptStep: return term::text_key_role(k);
        case AgentWizardStep::ProviderStep:
        case AgentWizardStep::ModelStep: return menu_key_role(k, "");
        // The space ticks a row on this step, so it is named as a key with a meaning; on the two
        // lists above it is stray.
        case AgentWizardStep::CollectionsStep: return menu_key_role(k, " ");
        case AgentWizardStep::ConfirmStep: return term::list_key_role(k);  // the answer is a typed word
        }
        return term::list_key_role(k);
    case Mode::Form:
        if (app.form && !app.form->complete()) return term::text_key_role(k);
        return term::list_key_role(k);
    case Mode::Collections:
        if (app.collections && app.collections->new_name) return term::text_key_role(k);
        // The space changes a level, "q" closes and "a" opens the name field, as in
        // collections_key.
        return menu_key_role(k, " qa");
    // perms_key activates a row on Right as well, so here that arrow chooses instead of moving.
    // config_key gives it no meaning, so the next case has no such test.
    case Mode::Perms: return is(k, KeyCode::Right) ? KeyRole::Choose : menu_key_role(k, " q");
    case Mode::Config: return menu_key_role(k, " q");
    case Mode::PendingAction: return term::list_key_role(k);  // the answer is a typed word
    case Mode::Normal:
    case Mode::Streaming:
    case Mode::Overlay: break;
    }
    return KeyRole::Move;  // no question on screen
}

bool admits(App& app, const Input& in) {
    app.follow_question();
    // With no question on screen every input passes.
    if (!app.question) return true;
    // Input that is not a key is put to the gate as a mere move, never as a choice.
    const auto role = in.kind == Input::Kind::Key ? key_role(app, in.key) : term::KeyRole::Move;
    return app.question->gate.takes(role, in.at);
}

void keep_typing(App& app, const Input& in) {
    if (in.kind != Input::Kind::Key || in.key.kind == term::KeyKind::Release || !term::types_text(in.key)) return;
    // The character joins only a line already begun; on an empty line it is dropped, so a stray
    // key cannot start one.
    if (!app.input.empty()) app.insert_char(in.key.ch);
}

Action handle_paste(App& app, std::string_view pasted) {
    // Two forms of the same paste: the input line may take several lines of text, the fields in
    // pop-ups take a single one.
    const auto text = edit::input_text(pasted);
    const auto line = edit::input_text(pasted, edit::Lines::One);
    // A paste only fills in text and never submits, chooses or answers: all the branches end in
    // Action::None. The pop-up branches check that their field is open, since the mode alone does
    // not tell.
    switch (app.mode) {
    case Mode::Normal:
    case Mode::Streaming: app.insert_str(text); break;
    case Mode::ToolConfirm:
        if (app.pending_confirm && app.pending_confirm->typing_note) app.pending_confirm->note += line;
        break;
    case Mode::Selection:
        if (app.selection) {
            app.selection->filter += line;
            // The filter is changed directly here, so the cursor has to go back to the first row
            // by hand; its old row may no longer match.
            app.selection->cursor = 0;
        }
        break;
    case Mode::Collections:
        if (app.collections && app.collections->new_name) *app.collections->new_name += line;
        break;
    case Mode::Deploy:
        if (app.deploy && app.deploy->step == DeployWizardStep::Subdomain) app.deploy->subdomain += line;
        break;
    case Mode::AgentWizard:
        if (app.agent_wizard)
            if (auto* field = app.agent_wizard->text_field()) *field += line;
        break;
    case Mode::Form:
        // Fed in one character at a time through push_char, the way typed keys arrive;
        // next_code_point moves i past each character.
        if (app.form && !app.form->complete())
            for (size_t i = 0; i < line.size();) app.form->push_char(text::next_code_point(line, i));
        break;
    default: break;  // lists, editors and questions take no text
    }
    return Action::None;
}

void resolve_confirm(App& app, ToolDecision decision) {
    // Taken out of the App before the reply is sent, so a question is answered once at most. A
    // second call finds nothing to send and only sets the mode.
    auto pc = std::exchange(app.pending_confirm, std::nullopt);
    if (pc) {
        auto note = std::string(text::trim(pc->note));
        // A destructive call cannot be allowed for good: "always" is cut down to this one time.
        if (decision == ToolDecision::AllowAlways && pc->destructive) decision = ToolDecision::AllowOnce;
        // A note of blanks alone is sent as no note.
        pc->reply.send(ConfirmReply{decision, note.empty() ? std::nullopt : std::optional<std::string>(note)});
    }
    // Whatever the decision, the turn that asked is still under way, so the screen returns to
    // Streaming and not to Normal.
    app.mode = Mode::Streaming;
}

}  // namespace vesk::cli::tui::event
