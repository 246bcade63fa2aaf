#include "cli/tui/mod.hpp"

#include <limits>
#include <thread>

#include <fmt/format.h>

#include "cli/completion.hpp"
#include "cli/tui/event.hpp"
#include "cli/tui/terminal.hpp"
#include "cli/tui/ui.hpp"
#include "cli_agent.hpp"
#include "files.hpp"
#include "platform/term/line_editor.hpp"
#include "platform/term/terminal.hpp"
#include "platform/term/text_edit.hpp"
#include "text.hpp"

namespace vesk::cli::tui {

namespace term = platform::term;

namespace {

std::string_view rtrim(std::string_view s) {
    auto t = text::trim(s);
    return t.empty() ? t : s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

Role role_of(const Json& message) {
    auto it = message.find("role");
    if (it != message.end() && it->is_string()) {
        if (*it == "user") return Role::User;
        if (*it == "assistant") return Role::Assistant;
    }
    return Role::System;
}

// The current chat's messages, as the conversation shows them; nothing when
// they cannot be fetched.
void load_conversation(App& app, const CliAgent& agent) {
    auto id = agent.chat_id();
    if (!id) return;
    std::vector<Json> messages;
    try {
        messages = agent.get_history(*id, std::numeric_limits<uint64_t>::max());
    } catch (const std::exception&) {
        return;
    }
    for (const auto& m : messages) {
        if (!m.is_object()) continue;
        auto it = m.find("content");
        if (it == m.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
        app.push_message(role_of(m), it->get<std::string>());
    }
}

WelcomeInfo welcome_info(const CliAgent& agent, const std::string& name, bool connected) {
    auto cfg = agent.config();
    WelcomeInfo w{name, cfg.tovra_url, cfg.llm_model, cfg.llm_provider, {}, {}, 0, 0, connected};
    if (connected) {
        w.tools = agent.list_tools().size();
        try {
            w.collections = agent.list_collections().size();
        } catch (const std::exception&) {
        }
    }
    w.chat_id = agent.chat_id();
    w.transport = agent.active_transport();
    return w;
}

// Reads keys and pastes on its own thread until stopped or the input ends,
// and passes on the stop and continue signals it finds noted.
std::jthread start_key_reader(event::KeySource& keys) {
    return std::jthread([&keys](std::stop_token stop) {
        using Kind = event::Input::Kind;
        auto& reader = term::reader_for(term::STDIN_FD);
        while (!stop.stop_requested()) {
            if (terminal::JobSignals::take_stop()) keys.push(event::Input{Kind::Stop, {}, {}});
            if (terminal::JobSignals::take_continue()) keys.push(event::Input{Kind::Continue, {}, {}});
            try {
                auto ev = reader.next(std::chrono::milliseconds(50));
                // Stamped when read from the terminal, as the line mode does:
                // a key that waited for this thread is no later for it.
                const auto at = reader.last_arrival();
                // Resizes need nothing: the next frame is drawn at the new size.
                if (ev && ev->type == term::Event::Type::Key) keys.push(event::Input{Kind::Key, ev->key, {}, at});
                if (ev && ev->type == term::Event::Type::Paste) keys.push(event::Input{Kind::Paste, {}, ev->text, at});
            } catch (const std::exception&) {
                keys.end();
                return;
            }
        }
    });
}

// Runs a line-mode command on the normal screen, then waits for Enter (or
// Esc, Ctrl-C, the end of input) before the view comes back, so its output
// can be read. Text typed at that prompt is echoed and returned: it belongs
// on the view's input line, not in the bin.
std::string run_outside(const LineMode& line_mode, const std::string& line) {
    term::write_quietly(term::STDOUT_FD, fmt::format("\n\x1b[2m› {}\x1b[0m\n", text::strip_controls_one_line(line)));
    try {
        line_mode.run(line);
    } catch (const std::exception& e) {
        term::write_quietly(term::STDOUT_FD, fmt::format("{}\n", text::strip_controls(e.what())));
    }
    constexpr std::string_view PROMPT = "Press Enter to return to the full-screen view. ";
    std::string typed;
    try {
        // Raw before the prompt shows: what is typed at it is echoed once,
        // here, never by the terminal as well.
        term::RawMode raw(term::STDIN_FD);
        auto& keys = term::reader_for(term::STDIN_FD);
        // What was typed before this line shows was meant for the command.
        keys.discard_pending();
        term::write_quietly(term::STDOUT_FD, fmt::format("\n\x1b[2m{}\x1b[0m", PROMPT));
        for (;;) {
            auto k = keys.next_key();
            if (!k) continue;
            if (k->code == term::KeyCode::Enter || k->code == term::KeyCode::Esc || k->is_char('c', term::mods::CONTROL))
                break;
            if (k->code == term::KeyCode::Backspace && !typed.empty()) {
                // The whole last character goes, over as many columns as it took.
                const size_t kept = term::edit::left(typed, typed.size());
                const std::string back(text::display_width(std::string_view(typed).substr(kept)), '\b');
                typed.erase(kept);
                term::write_quietly(term::STDOUT_FD, back + std::string(back.size(), ' ') + back);
            } else if (k->code == term::KeyCode::Char && !k->ctrl() && term::edit::input_char(k->ch)) {
                typed += term::to_utf8(k->ch);
                term::write_quietly(term::STDOUT_FD, term::to_utf8(k->ch));
            }
        }
    } catch (const std::exception&) {
    }
    // The prompt and what was typed at it go: they are no output of the
    // command, and would be left on the normal screen once the view ends.
    const size_t shown = PROMPT.size() + text::display_width(typed);
    const size_t cols = static_cast<size_t>(std::max(term::terminal_width(), 1));
    std::string erase = "\r\x1b[K";
    for (size_t up = (shown - 1) / cols; up > 0; --up) erase += "\x1b[A\x1b[K";
    term::write_quietly(term::STDOUT_FD, erase);
    return typed;
}

}  // namespace

std::vector<std::string> load_input_history(const std::filesystem::path& path) {
    std::vector<std::string> out;
    auto text = files::read_file(path);
    if (!text) return out;
    for (const auto& entry : completion::parse_history_file(*text)) {
        auto t = rtrim(entry);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

std::vector<std::string> load_input_history() {
    auto path = completion::history_path();
    return path ? load_input_history(*path) : std::vector<std::string>{};
}

void persist_new_input_history(const std::filesystem::path& path, const std::vector<std::string>& entries) {
    for (const auto& e : entries) {
        if (e.starts_with("/config set")) continue;
        try {
            completion::record_history(path, e);
        } catch (const std::exception&) {
        }
    }
}

void persist_new_input_history(const std::vector<std::string>& entries) {
    if (entries.empty()) return;
    if (auto path = completion::history_path()) persist_new_input_history(*path, entries);
}

int run_app(std::shared_ptr<CliAgent> agent, bool connected, LineMode line_mode) {
    const auto name = agent->config().active_agent_name.value_or(std::string(DEFAULT_AGENT_LABEL));
    terminal::install_panic_hook();
    auto setup = terminal::setup();
    auto screen = std::move(setup.terminal);
    std::optional<terminal::TerminalGuard> guard(std::move(setup.guard));
    try {
        screen->clear();
    } catch (const std::exception&) {
    }

    App app(name);
    app.welcome = welcome_info(*agent, name, connected);
    app.history = load_input_history();
    load_conversation(app, *agent);

    auto [tx, rx] = platform::channel<UiEvent>(UI_EVENT_CAPACITY);
    event::LoopInput input{std::move(rx), std::move(tx), {}, std::chrono::milliseconds(60), {}, {}, {}, {}, {}};
    // Each entry reaches the file when it is entered, as in the line mode.
    input.remember = [](const std::string& entry) { persist_new_input_history({entry}); };
    std::optional<terminal::JobSignals> signals(std::in_place);
    std::jthread reader = start_key_reader(input.keys);
    // The view gives the terminal back as on exit (the key reader stopped
    // first, so nothing reads the keyboard meanwhile), and later takes it
    // over again and draws the whole screen afresh.
    auto step_aside = [&] {
        reader = {};  // stops and joins the key reader
        screen.reset();  // shows the cursor again
        guard->restore();
    };
    auto come_back = [&] {
        auto again = terminal::setup();
        screen = std::move(again.terminal);
        guard.emplace(std::move(again.guard));
        try {
            screen->clear();
        } catch (const std::exception&) {
        }
        reader = start_key_reader(input.keys);
    };
    input.suspend = [&] {
        if (!signals->can_stop()) return;
        step_aside();
        signals->stop_now();
        terminal::JobSignals::take_continue();  // this continue is the one handled here
        come_back();
    };
    input.resume = [&] {
        step_aside();
        come_back();
    };
    if (line_mode.run) {
        // The view steps aside: the line mode's command gets the normal
        // screen and the keyboard, and the view comes back when it is done.
        input.outside = [&](const std::string& line) {
            step_aside();
            // Keys read after the line's Enter were typed for what the line
            // mode shows next, whose questions drop what came before them:
            // none of them is the input line's.
            std::vector<event::Input> job_signals;  // a stop or continue is kept
            while (auto in = input.keys.try_pop())
                if (in->kind == event::Input::Kind::Stop || in->kind == event::Input::Kind::Continue)
                    job_signals.push_back(std::move(*in));
            for (auto& in : job_signals) input.keys.push(std::move(in));
            signals.reset();  // the line mode's own handling of stops meanwhile
            auto typed = run_outside(line_mode, line);
            signals.emplace();
            // What was typed at the prompt goes on to the input line, as a paste.
            if (!typed.empty()) input.keys.push(event::Input{event::Input::Kind::Paste, {}, std::move(typed)});
            come_back();
        };
        if (line_mode.knows) input.outside_knows = [&](const std::string& line) { return line_mode.knows(line); };
    }
    std::exception_ptr failure;
    try {
        event::run_loop(app, agent, input, [&](App& a) {
            screen->draw([&](auto& f) {
                ui::settle(a, f.area());
                ui::draw(f, a);
            });
        });
    } catch (...) {
        failure = std::current_exception();
    }
    reader = {};
    signals.reset();
    input.events = {};
    input.sender.reset();
    input.outside = {};
    input.remember = {};
    input.suspend = {};
    input.resume = {};
    input.outside_knows = {};
    agent.reset();

    if (guard) guard->restore();
    screen.reset();  // shows the cursor again if the last frame hid it
    if (failure) std::rethrow_exception(failure);
    return 0;
}

}  // namespace vesk::cli::tui
