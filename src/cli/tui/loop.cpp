// The event loop: redraw, wait for a key, an interface event or the tick,
// handle that one, repeat. The loop is the only code that touches the App;
// everything that talks to the server runs as a task reporting through the
// event channel.
#include <random>

#include <fmt/format.h>

#include "cli/completion.hpp"
#include "cli/tui/commands.hpp"
#include "cli/tui/editors.hpp"
#include "cli/tui/event.hpp"
#include "cli/tui/stream.hpp"
#include "cli/tui/typed_ids.hpp"
#include "cli_agent.hpp"
#include "text.hpp"

namespace vesk::cli::tui::event {

// --- KeySource -------------------------------------------------------------------

void KeySource::push(Input input) {
    std::lock_guard lock(mutex_);
    keys_.push_back(std::move(input));
    if (wake_) wake_->request_stop();
}

void KeySource::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (wake_) wake_->request_stop();
}

std::optional<Input> KeySource::try_pop() {
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return std::nullopt;
    auto k = std::move(keys_.front());
    keys_.pop_front();
    return k;
}

bool KeySource::ready() const {
    std::lock_guard lock(mutex_);
    return ended_ || !keys_.empty();
}

bool KeySource::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void KeySource::arm(std::stop_source wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void KeySource::disarm() {
    std::lock_guard lock(mutex_);
    wake_.reset();
}

// --- the loop ------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;
using commands::CommandKind;

// Grants each collection in turn (a failure is reported and the next one
// follows), then sends the message again as a new turn, if there is one.
void grant_and_retry(std::vector<std::string> names, std::optional<std::string> message,
                     std::shared_ptr<CliAgent> agent, UiSender tx, std::stop_token cancel, uint64_t turn) {
    for (const auto& name : names) {
        if (cancel.stop_requested()) break;
        try {
            agent->grant_collection(name);
        } catch (const std::exception& e) {
            tx.send(UiEvent::System{fmt::format("Failed to grant {}: {}", name, e.what())});
        }
    }
    if (message) stream::drive_chat(std::move(*message), std::move(agent), std::move(tx), std::move(cancel), turn);
}

void new_chat(const std::shared_ptr<CliAgent>& agent, UiSender& tx) {
    try {
        agent->create_chat();
        tx.send(UiEvent::System{"New chat started."});
    } catch (const std::exception& e) {
        tx.send(UiEvent::System{fmt::format("Error creating new chat: {}", e.what())});
    }
}

class Loop {
public:
    Loop(App& app, std::shared_ptr<CliAgent> agent, LoopInput& in)
        : app_(app), agent_(std::move(agent)), in_(in), rng_(std::random_device{}()) {}

    void run(const std::function<void(App&)>& draw) {
        next_tick_ = Clock::now();  // the first tick is due at once
        if (agent_) {
            session_agent_ = agent_->config().active_agent_name;
            session_chat_ = agent_->chat_id();
        }
        for (;;) {
            follow_question();
            draw(app_);
            if (app_.quit) {
                if (turn_) turn_->request_stop();
                return;
            }
            // A question counts its moment from the first frame showing it.
            if (app_.question && !app_.question->gate.is_drawn()) app_.question->gate.drawn(Clock::now());
            switch (wait()) {
            case Source::Tick:
                if (app_.mode == Mode::Streaming || app_.mode == Mode::ToolConfirm) ++app_.tick;
                break;
            case Source::Event:
                // What a turn the view has left still sends is dropped (a
                // confirmation dropped unanswered reads as a denial).
                if (held_->turn == 0 || held_->turn == current_turn_) app::apply(app_, std::move(*held_));
                held_.reset();
                follow_session();
                // The turn is over, or the view has left it: Ctrl-C quits now.
                if (app_.mode == Mode::Normal) turn_.reset();
                break;
            case Source::Key:
                if (auto k = in_.keys.try_pop())
                    take(*k);
                else
                    return;  // the key stream ended
                break;
            }
        }
    }

private:
    enum class Source { Tick, Event, Key };

    // Waits until at least one source is ready and picks one of the ready
    // ones at random, so that none can starve the others.
    Source wait() {
        for (;;) {
            auto now = Clock::now();
            if (!held_) {
                std::stop_source wake;
                in_.keys.arm(wake);
                platform::Recv<UiEvent> r;
                if (now < next_tick_ && !in_.keys.ready()) {
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(next_tick_ - now);
                    r = in_.events.recv(wake.get_token(), std::max(left, std::chrono::milliseconds(1)));
                } else {
                    r = in_.events.try_recv();
                }
                in_.keys.disarm();
                if (r) held_.emplace(std::move(*r.value));
                now = Clock::now();
            }
            Source ready[3];
            int n = 0;
            if (now >= next_tick_) ready[n++] = Source::Tick;
            if (held_) ready[n++] = Source::Event;
            if (in_.keys.ready()) ready[n++] = Source::Key;
            if (n == 0) continue;
            auto pick = ready[std::uniform_int_distribution<int>(0, n - 1)(rng_)];
            if (pick == Source::Tick) {
                next_tick_ += in_.tick;
                if (next_tick_ <= now) next_tick_ = now + in_.tick;
            }
            return pick;
        }
    }

    // The question on screen, if any, in step with the App; the frame about
    // to be drawn says whether its choosing keys still wait.
    void follow_question() {
        app_.follow_question();
        if (auto& q = app_.question) q->paused = !q->gate.is_drawn() || q->gate.holds_until(Clock::now());
    }

    void take(const Input& in) {
        switch (in.kind) {
        case Input::Kind::Key:
        case Input::Kind::Paste: {
            if (!admits(app_, in)) {
                keep_typing(app_, in);  // never queued for the question
                return;
            }
            auto action = in.kind == Input::Kind::Key ? handle_key(app_, in.key) : handle_paste(app_, in.text);
            // A second Ctrl-C right after the one that cancelled a turn
            // belongs to that cancel: it never quits as well.
            if (action == Action::Quit && cancelled_at_ && in.at < *cancelled_at_ + platform::term::AnswerGate::HOLD)
                return;
            if (action == Action::CancelTurn && app_.turn_active) cancelled_at_ = in.at;
            act(action);
            return;
        }
        case Input::Kind::Stop:
            act(Action::Suspend);
            return;
        case Input::Kind::Continue:
            if (in_.resume) in_.resume();
            return;
        }
    }

    template <class F>
    void spawn(const char* name, F&& fn) {
        platform::spawn(name, [agent = agent_, tx = in_.sender, fn = std::forward<F>(fn)]() mutable {
            fn(agent, tx);
        });
    }

    // Editor changes reach the server one after another, as they were made.
    template <class F>
    void in_order(F&& fn) {
        editor_changes_.post([agent = agent_, tx = in_.sender, fn = std::forward<F>(fn)]() mutable { fn(agent, tx); });
    }

    void start_turn(std::string message) {
        app_.push_user(message);
        app_.begin_turn();
        turn_.emplace();  // an older token is dropped without being cancelled
        current_turn_ = ++turns_started_;
        spawn("chat turn", [message = std::move(message), token = turn_->get_token(), id = current_turn_](
                               auto agent, auto tx) mutable {
            stream::drive_chat(std::move(message), std::move(agent), std::move(tx), std::move(token), id);
        });
    }

    // The view leaves the running turn at once, whatever stage it is in; the
    // turn aborts its request and whatever it still sends is dropped.
    void cancel_turn() {
        if (turn_) turn_->request_stop();
        turn_.reset();
        if (!app_.turn_active) return;
        current_turn_ = 0;
        app::apply(app_, UiEvent::TurnError{"cancelled"});
    }

    void run_command(commands::Command cmd) {
        spawn("command", [cmd = std::move(cmd)](auto agent, auto tx) mutable {
            commands::execute(std::move(cmd), std::move(agent), std::move(tx));
        });
    }

    void submit() {
        std::string text = app_.take_input();
        if (!text::trim(text).empty() && (app_.history.empty() || app_.history.back() != text)) {
            app_.history.push_back(text);
            if (in_.remember) in_.remember(text);
        }
        // A recalled line whose secret the history masked would send "***".
        if (auto line = text::trim(text); line.starts_with('/') && completion::holds_masked_value(line)) {
            app_.push_system("That value was masked in the history; type it again.");
            return;
        }
        auto cmd = commands::parse(text);
        if (auto line = std::string(text::trim(text)); steps_aside(cmd, line)) {
            in_.outside(line);
            follow_session();
            return;
        }
        // A typed id is looked up first (a task: it takes a request), so the
        // question names a whole id and an unknown one is never asked about.
        if (commands::id_target(cmd)) {
            spawn("command", [cmd = std::move(cmd)](auto agent, auto tx) mutable {
                commands::resolve_then_run(std::move(cmd), std::move(agent), std::move(tx));
            });
            return;
        }
        if (auto question = commands::confirm_question(cmd, *agent_)) {
            app_.pending_action = PendingAction{std::move(*question), std::move(cmd)};
            app_.ask(Mode::PendingAction);
            return;
        }
        switch (cmd.kind) {
        case CommandKind::Empty:
            break;
        case CommandKind::Message:
            start_turn(std::move(cmd.text));
            break;
        case CommandKind::Exit:
            app_.quit = true;
            break;
        case CommandKind::ClearScreen:
            app_.messages.clear();
            break;
        case CommandKind::ShowHelp:
            app_.open_help();
            break;
        case CommandKind::NewChat:
            app_.messages.clear();
            app_.tools.clear();
            spawn("new chat", [](auto agent, auto tx) { new_chat(agent, tx); });
            break;
        case CommandKind::RetryTurn:
            if (auto last = app_.last_user_message())
                start_turn(std::move(*last));
            else
                app_.push_system("Nothing to retry yet.");
            break;
        default:
            run_command(std::move(cmd));
            break;
        }
    }

    // A command the view lacks, or one with words its grammar does not
    // read, goes to the line mode when that has a command for the line; a
    // typo stays in the view and is answered there.
    bool steps_aside(const commands::Command& cmd, const std::string& line) const {
        if (!in_.outside) return false;
        const bool lacks = !commands::handles(cmd.kind);
        if (!lacks && !cmd.unread) return false;
        return in_.outside_knows ? in_.outside_knows(line) : lacks;
    }

    // The header names the session's agent, and the tools box shows the
    // calls of its chat: a switch, a branch, a merge, a delete or a command
    // run by the line mode may have changed either. (A turn's first message
    // may open the chat it runs in: its own calls stay.)
    void follow_session() {
        if (!agent_) return;
        auto cfg = agent_->config();
        auto chat = agent_->chat_id();
        // The welcome box names the chat and model the next message goes to.
        if (app_.welcome) {
            app_.welcome->chat_id = chat;
            app_.welcome->model = cfg.llm_model;
            app_.welcome->provider = cfg.llm_provider;
        }
        if (chat != session_chat_) {
            session_chat_ = std::move(chat);
            if (!app_.turn_active) app_.tools.clear();
        }
        auto& name = cfg.active_agent_name;
        if (name == session_agent_) return;
        session_agent_ = name;
        app_.agent_name = name.value_or(std::string(DEFAULT_AGENT_LABEL));
        if (app_.welcome) app_.welcome->name = app_.agent_name;
        app_.tools.clear();
    }

    // The grant flow runs as a task, so the screen keeps redrawing meanwhile;
    // the message goes out again as a new turn once the grants are done.
    void grant(std::vector<std::string> names) {
        auto message = app_.last_user_message();
        std::optional<std::stop_token> token;
        if (message) {
            app_.push_user(*message);
            app_.begin_turn();
            app_.status = "Granting access...";
            turn_.emplace();
            current_turn_ = ++turns_started_;
            token = turn_->get_token();
        }
        spawn("grant", [names = std::move(names), message = std::move(message), token,
                        id = message ? current_turn_ : 0](auto agent, auto tx) mutable {
            grant_and_retry(std::move(names), std::move(message), std::move(agent), std::move(tx),
                            token.value_or(std::stop_token{}), id);
        });
    }

    // Takes the state of a finished pop-up out of the App.
    template <class T>
    std::optional<T> take(std::optional<T>& slot) {
        auto out = std::exchange(slot, std::nullopt);
        if (out) app_.mode = app_.base_mode();
        return out;
    }

    void act(Action action) {
        switch (action) {
        case Action::Quit:
            app_.quit = true;
            break;
        case Action::CancelTurn:
            cancel_turn();
            break;
        case Action::Suspend:
            if (in_.suspend) in_.suspend();
            break;
        case Action::SelectionChosen:
            if (auto sel = take(app_.selection)) {
                if (auto item = sel->selected())
                    spawn("selection", [kind = sel->kind, value = item->value](auto agent, auto tx) mutable {
                        commands::apply_selection(std::move(kind), std::move(value), std::move(agent), std::move(tx));
                    });
            }
            break;
        case Action::PermissionChange:
            if (app_.perms && app_.perms->pending)
                in_order([change = *std::exchange(app_.perms->pending, std::nullopt)](auto agent, auto tx) {
                    commands::apply_perm(change, std::move(agent), std::move(tx));
                });
            break;
        case Action::CollectionChange:
            if (app_.collections && app_.collections->pending)
                in_order([change = *std::exchange(app_.collections->pending, std::nullopt)](auto agent, auto tx) {
                    commands::apply_collection(change, std::move(agent), std::move(tx));
                });
            break;
        case Action::ConfigChange:
            if (!app_.config || !app_.config->pending) break;
            if (auto change = *std::exchange(app_.config->pending, std::nullopt);
                change.kind == ConfigAction::Kind::Toggle) {
                in_order([change](auto agent, auto tx) {
                    commands::apply_config(change, std::move(agent), std::move(tx));
                });
            } else {
                app_.close_popup();
                app_.input = fmt::format("/config set {} {}", change.key, change.value);
                app_.cursor = app_.input.size();
            }
            break;
        case Action::ConfirmYes:
            if (auto pa = take(app_.pending_action)) {
                if (pa->command.kind == CommandKind::GrantCollections)
                    grant(std::move(pa->command.words));
                else
                    run_command(std::move(pa->command));
            }
            break;
        case Action::DeploySubmit:
            if (auto w = take(app_.deploy))
                spawn("deploy", [w = std::move(*w)](auto agent, auto tx) mutable {
                    commands::submit_deploy(std::move(w), std::move(agent), std::move(tx));
                });
            break;
        case Action::AgentSubmit:
            if (auto w = take(app_.agent_wizard))
                spawn("agent", [w = std::move(*w)](auto agent, auto tx) mutable {
                    commands::submit_agent(std::move(w), std::move(agent), std::move(tx));
                });
            break;
        case Action::FormSubmit:
            if (auto f = take(app_.form))
                spawn("form", [f = std::move(*f)](auto agent, auto tx) mutable {
                    commands::submit_form(std::move(f), std::move(agent), std::move(tx));
                });
            break;
        case Action::Submit:
            if (app_.mode == Mode::Normal) submit();
            break;
        case Action::Newline:
        case Action::None:
            break;
        }
    }

    App& app_;
    std::shared_ptr<CliAgent> agent_;
    LoopInput& in_;
    std::optional<std::stop_source> turn_;  // the running turn's cancellation
    uint64_t turns_started_ = 0;
    uint64_t current_turn_ = 0;  // the turn whose events are applied; 0 after a cancel
    std::optional<Clock::time_point> cancelled_at_;  // when a key last cancelled a turn
    std::optional<UiEvent> held_;            // an event taken while another source was chosen
    std::optional<std::string> session_agent_;  // the session's agent as last seen
    std::optional<std::string> session_chat_;   // and its chat
    Clock::time_point next_tick_;
    std::minstd_rand rng_;
    commands::TaskLane editor_changes_;
};

}  // namespace

void run_loop(App& app, const std::shared_ptr<CliAgent>& agent, LoopInput& input,
              const std::function<void(App&)>& draw) {
    Loop(app, agent, input).run(draw);
}

}  // namespace vesk::cli::tui::event
