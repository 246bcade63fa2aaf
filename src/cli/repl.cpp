// cli/repl.cpp — the shell's start, read loop, command table and small commands.
#include "cli/repl.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

#include "auth.hpp"
#include "cli/agents.hpp"
#include "cli/cancel.hpp"
#include "cli/chat.hpp"
#include "cli/colored.hpp"
#include "cli/display.hpp"
#include "cli/help.hpp"
#include "cli/layout.hpp"
#include "cli/routes/routes.hpp"
#include "cli/session.hpp"
#include "cli/settings.hpp"
#include "cli/spinner.hpp"
#include "cli/tokenize.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "local_probe.hpp"
#include "log.hpp"
#include "platform/interrupt.hpp"
#include "platform/term/line_editor.hpp"
#include "text.hpp"
#include "tool_rows.hpp"
#include "version_check.hpp"

namespace vesk::cli::repl {

namespace {

namespace term = platform::term;

using namespace colored;

// Standard output is shared with the line editor, which writes to the file
// descriptor directly: every message is flushed at once.
void out(std::string_view text) { render::print(text, true); }


// Joins the lines first, so the block goes out with a single flush.
void write_lines(const auto& lines) {
    std::string text;
    for (auto l : lines) text.append(l).push_back('\n');
    out(text);
}

// Runs `body` with a fresh Ctrl-C token: a Ctrl-C or Esc while it waits
// abandons the whole of it and prints "(cancelled)". Nothing typed meanwhile
// is echoed over its output; the keys wait for the next prompt.
template <class F>
Outcome interruptible(cancel::ShellInterrupts& interrupts, F&& body) {
    // The scope is declared before the key watch and so is destroyed after it: as long as the
    // watch can send an interrupt, there is a scope to receive it. Both sit outside the try, so
    // they still hold while the handler prints.
    platform::InterruptScope scope(interrupts.begin());
    term::KeyWatch keys(term::reader_for(term::STDIN_FD), term::send_interrupt);
    try {
        return body();
    } catch (const platform::Interrupted&) {
        // Over a progress line the command may have left.
        out(fmt::format("\r\x1b[K{}\n", paint(dim, "(cancelled)")));
        // The interrupted body's own outcome is lost, so the caller goes on as after a finished
        // command. Exceptions other than Interrupted are not caught here.
        return Outcome::Done;
    }
}

}  // namespace

// The views are copied into a vector because the list's backing array ends with the caller's
// expression. The characters themselves are not copied, so the lines must outlive the handler, as
// string literals do.
Handler print_lines(std::initializer_list<std::string_view> lines) {
    std::vector<std::string_view> copy(lines);
    return [copy](Shell&, std::string_view) {
        write_lines(copy);
        return Outcome::Done;
    };
}

// Adapts a plain function to the handler form. This overload drops whatever argument the row
// yields; the next one passes it on. The function's signature picks between them.
Handler session_command(void (*command)(CliAgent&)) {
    return [command](Shell& s, std::string_view) {
        command(*s.agent);
        return Outcome::Done;
    };
}

Handler session_command(void (*command)(CliAgent&, std::string_view)) {
    return [command](Shell& s, std::string_view arg) {
        command(*s.agent, arg);
        return Outcome::Done;
    };
}

Handler with_named_id(IdWord id, NamedHandler command) {
    return [id, command = std::move(command)](Shell& s, std::string_view arg) {
        // The id is settled before the command runs. If that fails, the reason is printed in red
        // and the command is not called, so commands wrapped this way need no look-up error
        // handling of their own.
        auto resolved = ids::resolve_word(arg, 1, id.noun, *s.agent, id.asks);
        if (!resolved) {
            line(red, resolved.error().text);
            return Outcome::Done;
        }
        // The command gets the resolved argument instead of the typed one, and an empty name when
        // the look-up carries no found entry. The name is a temporary that ends with this call, so
        // a command that needs it later must copy it.
        return command(s, resolved->arg, resolved->found ? resolved->found->shown() : std::string());
    };
}

// For commands that have no use for the name: the same look-up, with the third argument dropped.
Handler with_id(IdWord id, Handler command) {
    return with_named_id(id, [command = std::move(command)](Shell& s, std::string_view arg, std::string_view) {
        return command(s, arg);
    });
}

namespace {

// --- The command table -----------------------------------------------------------

std::optional<std::string_view> match(const Route& r, std::string_view t) {
    // An empty view means "matched, no argument" and differs from no value, which means "not this
    // row". For the form "/set " as Arg, "/set   model x" gives "model x"; a Prefix row would keep
    // the extra blanks. The result points into `t` and is valid only as long as that text.
    switch (r.kind) {
        case Kind::Exact:
            if (t == r.form) return std::string_view{};
            break;
        case Kind::Arg:
            if (t.starts_with(r.form)) return text::trim(t.substr(r.form.size()));
            break;
        case Kind::Prefix:
            if (t.starts_with(r.form)) return t.substr(r.form.size());
            break;
    }
    return std::nullopt;
}

// For commands after which the read loop should print no blank line.
Outcome tight(auto fn) {
    fn();
    return Outcome::DoneTight;
}

// Takes the rows by value so that they can be moved. They go to the end, which matters because
// `resolve` lets the first matching row decide.
void append(Routes& to, Routes from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Forms that work without a deployment.
const Routes& ungated() {
    // Built once, at the first use, and const from then on, so the row pointers that `resolve`
    // hands out stay valid.
    static const Routes table = [] {
        auto quit = [](Shell&, std::string_view) {
            layout::print_goodbye();
            return Outcome::Quit;
        };
        auto help = [](Shell&, std::string_view) {
            help::print_help();
            return Outcome::Done;
        };
        Routes rows{
            {"/q", Kind::Exact, quit},
            {"/quit", Kind::Exact, quit},
            {"/exit", Kind::Exact, quit},
            {"/h", Kind::Exact, help},
            {"/help", Kind::Exact, help},
            {"/login", Kind::Exact,
             [](Shell& s, std::string_view) {
                 cmd_login(*s.agent);
                 return Outcome::DoneTight;
             }},
            {"/clear", Kind::Exact,
             [](Shell&, std::string_view) { return tight([] { out("\x1b[2J\x1b[1;1H"); }); }},
            {"/debug", Kind::Exact,
             [](Shell& s, std::string_view) {
                 // The toggle runs first and returns the new state, so the text describes the mode
                 // now in force.
                 return tight([&] { out(debug_lines(toggle_debug_mode_with_logging(*s.agent))); });
             }},
            {"/think", Kind::Exact,
             [](Shell& s, std::string_view) {
                 return tight([&] {
                     bool on = s.agent->toggle_show_thinking();
                     out(fmt::format("Show thinking (display model reasoning): {}\n", paint(yellow, on ? "ON" : "OFF")));
                 });
             }},
        };
        // The family rows follow the ones above, so where two rows of this table match the same
        // line, the one above is used.
        append(rows, routes::settings_ungated());
        append(rows, routes::deployments_ungated());
        append(rows, routes::chats_ungated());
        return rows;
    }();
    return table;
}

// Forms behind the connection gate, family by family.
const Routes& gated() {
    static const Routes table = [] {
        Routes rows{
            {"/set ", Kind::Arg,
             [](Shell& s, std::string_view arg) {
                 // A bare "/set" also arrives here when the row has no usage text: `bare_form`
                 // finds the row, `route` calls the handler with an empty argument, and `cmd_set`
                 // prints its own usage.
                 cmd_set(*s.agent, arg);
                 return Outcome::Done;
             }},
        };
        // The order of the families is the order of their rows, and so decides which of two
        // matching rows gets a line.
        for (auto family : {routes::settings, routes::chats, routes::goals, routes::templates, routes::tasks,
                            routes::memory, routes::permissions, routes::collections, routes::agents,
                            routes::agent_ops, routes::data_ops})
            append(rows, family());
        return rows;
    }();
    return table;
}

// What a table does with a line: run a row's handler with its argument, or
// say the usage of a known command typed without the words it needs.
struct Resolved {
    // `row` points into one of the static tables and `arg` into the typed line, so a result must
    // not be kept beyond the handling of that line.
    const Route* row;
    std::string_view arg;
    bool usage_only = false;
};

// A known command typed without the words it needs ("/collection add"),
// where no row takes the text as it is: its usage, rather than calling it
// unknown or handing "tree" of "/agent trace tree" to "/agent trace " as an id.
const Route* bare_form(const Routes& routes, std::string_view t) {
    const Route* bare = nullptr;
    // The scan runs through the whole table even after a candidate is found, because a later Exact
    // or Prefix row that takes the text cancels it. For "/set", the Arg form "/set " trims to the
    // same text and becomes the candidate. Of several candidates the first is kept, and rows
    // without a handler are passed over.
    for (const auto& r : routes) {
        if ((r.kind == Kind::Exact && r.form == t) || (r.kind == Kind::Prefix && t.starts_with(r.form)))
            return nullptr;
        if (!bare && r.kind == Kind::Arg && r.handler && text::trim(r.form) == t) bare = &r;
    }
    return bare;
}

// The first row that matches decides; one whose command this build lacks
// answers nothing, so the line goes on to the next table.
std::optional<Resolved> resolve(const Routes& routes, std::string_view t) {
    // Has to come before the ordinary matching, which would give the line to the first shorter Arg
    // form that fits.
    if (const auto* bare = bare_form(routes, t)) return Resolved{bare, {}, true};
    for (const auto& r : routes) {
        auto arg = match(r, t);
        if (!arg) continue;
        if (!r.handler) return std::nullopt;
        return Resolved{&r, *arg};
    }
    return std::nullopt;
}

std::optional<Outcome> route(const Routes& routes, Shell& shell, std::string_view t) {
    auto found = resolve(routes, t);
    // No value means that this table does not know the line, which lets `dispatch` try the next
    // one. It is not an outcome.
    if (!found) return std::nullopt;
    // A row without usage text falls through to its handler with an empty argument, so the handler
    // must cope with that.
    if (found->usage_only && !found->row->usage.empty()) {
        out(fmt::format("Usage: {}\n", found->row->usage));
        return Outcome::Done;
    }
    return found->row->handler(shell, found->arg);
}

void gate_message() {
    out(fmt::format("{} Use {} to connect to an Tovra instance first.\n", paint(yellow, "No deployment connected."),
                    paint(green, "/deployments")));
}

bool is_alphanumeric(char32_t cp) {
    // Letters and numbers of every script count, so "é" is true. Marks, punctuation, symbols and
    // separators are false, and so are emoji, which Unicode classes as symbols.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// The cast to unsigned char is needed for UTF-8 bytes above 0x7F: where char is signed they are
// negative, and std::isspace is undefined for such values.
std::string rtrim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// Only looks the line up; no handler runs and nothing is printed.
bool knows(std::string_view t) {
    // Exactly the lines `dispatch` answers, connected, other than as unknown.
    return resolve(ungated(), t) || resolve(gated(), t);
}

Outcome dispatch(Shell& shell, std::string_view t, bool connected) {
    // A line recalled from the history with a secret masked in it would send
    // the mask in place of the secret.
    if (t.starts_with('/') && completion::holds_masked_value(t)) {
        out(paint(yellow, "That value was masked in the history; type it again.") + "\n");
        return Outcome::Done;
    }
    // This table is tried before the connection test, so /login, /help and /quit work in a shell
    // that has no deployment.
    if (auto o = route(ungated(), shell, t)) return *o;
    // Plain text stops here too, so without a connection no chat turn is started.
    if (!connected) {
        if (t == "/log" || t.starts_with("/log ")) return Outcome::Done;
        gate_message();
        return Outcome::DoneTight;
    }
    if (auto o = route(gated(), shell, t)) return *o;
    // A line that begins with a slash is not passed on as chat, so a mistyped command is not sent
    // to the agent as a message.
    if (t.starts_with('/')) {
        out("Unknown command. Type /help for available commands.\n");
        return Outcome::Done;
    }
    // Nothing has been printed or run at this point; the caller decides what to do with the text.
    return Outcome::PlainText;
}

Outcome dispatch_interruptible(Shell& shell, std::string_view text, bool connected) {
    // Makes its own interrupt source for this one line, where `run` shares a single one across its
    // loop.
    cancel::ShellInterrupts interrupts;
    return interruptible(interrupts, [&] { return dispatch(shell, text, connected); });
}

bool is_short_noise(std::string_view t) {
    // The limit is in bytes, not characters. "?" and "!x" are noise; "ok", "/q" and the two-byte
    // letter "é" are not; "..." has three bytes and passes.
    if (t.empty() || t.size() > 2) return false;
    size_t i = 0;
    char32_t first = text::next_code_point(t, i);
    return first != U'/' && !is_alphanumeric(first);
}

std::string short_input_hint(std::string_view t) {
    size_t i = 0;
    text::next_code_point(t, i);
    // Puts a slash in place of the first character: ".h" suggests "/h", and "?" alone suggests
    // "/". The min keeps the offset within the text, since substr throws when it starts past the
    // end.
    return fmt::format("{}{}{} Short messages must start with a letter, number, or {}.\n", paint(yellow, "Did you mean "),
                       paint(green, fmt::format("/{}", t.substr(std::min(i, t.size())))), paint(yellow, "?"),
                       paint(green, "/"));
}

std::string shell_command_hint(std::string_view t) {
    return fmt::format("{}\n  {}\n{}\n", paint(dim, "That looks like a shell command. Try asking your agent:"),
                       paint(yellow, fmt::format("run {}", t)), paint(dim, "Or use /help for available commands."));
}

std::string session_context_line(const std::optional<std::string>& chat_id, std::string_view model,
                                 size_t collections, uint32_t executions) {
    std::vector<std::string> parts;
    // The first 8 characters are enough to recognise the chat; the id is not meant to be typed
    // back from here.
    if (chat_id) parts.emplace_back(fmt::format("chat:{}", text::prefix_chars(*chat_id, 8)));
    if (!model.empty()) {
        // Only what follows the last slash is shown: "vendor/family/model-a" becomes "model-a",
        // and a name without a slash stays whole.
        auto slash = model.rfind('/');
        parts.emplace_back(slash == std::string_view::npos ? model : model.substr(slash + 1));
    }
    if (collections > 0) parts.emplace_back(fmt::format("{} collections", collections));
    // The count is of turns already made, so the line names the coming one: 3 gives "turn 4".
    // Before the first turn the part is left out.
    if (executions > 0) parts.emplace_back(fmt::format("turn {}", executions + 1));
    if (parts.empty()) return {};
    // Controls are stripped from the joined text before it is painted. The other way round, the
    // stripping would also hit the colour codes that `paint` adds.
    return fmt::format("  {}\n", paint(dim, text::strip_controls_one_line(fmt::format("{}", fmt::join(parts, "  \u00b7  ")))));
}

// --- /debug and /set -------------------------------------------------------------

bool toggle_debug_mode_with_logging(CliAgent& agent) {
    bool on = agent.toggle_debug_mode();
    // The log threshold follows the new state, so debug mode and the detail in the log change
    // together.
    log::MIN_LEVEL.exchange(on ? log::DEBUG : log::INFO);
    return on;
}

// Only formats the state it is given; the toggling has been done by the caller.
std::string debug_lines(bool on) {
    return fmt::format("Debug mode: {}\n  {}log level: {} \u00b7 stderr echo: {}{}\nLogs written to: {}\n",
                       paint(yellow, on ? "ON" : "OFF"), dim, on ? "DEBUG" : "INFO", on ? "ON" : "OFF", reset,
                       paint(yellow, log::log_file_path().string()));
}

void cmd_set(CliAgent& agent, std::string_view arg) {
    // The key ends at white space of any kind, as the view's /config set and
    // the history's masking read it.
    auto [key, value] = tokenize::split_first_word(arg);
    // Catches both an empty argument and a key without a value, so an existing setting cannot be
    // blanked by leaving out its value.
    if (value.empty()) {
        write_lines(settings::SET_USAGE);
        return;
    }
    settings::print_set_result(agent, key, text::trim(value));
}

// --- /login ----------------------------------------------------------------------

std::string device_code_text(std::string_view user_code, std::string_view url, size_t width) {
    // The code and the address come from outside, so they are stripped before the colours go round
    // them. The width is a parameter, which leaves the text independent of the terminal.
    return render::info_box_text({"", fmt::format("  Your code:  {}{}{}{}", yellow, bold, text::strip_controls_one_line(user_code), reset), "",
                                  fmt::format("  Open: {}", paint(cyan, text::strip_controls_one_line(url))), ""},
                                 width);
}

void StdoutColored::show_device_code(std::string_view user_code, std::string_view url) const {
    out(fmt::format("\n{}\n", device_code_text(user_code, url, layout::term_width())));
}
void StdoutColored::browser_opened(bool opened) const { out(fmt::format("{}\n", auth::browser_opened_text(opened))); }
void StdoutColored::info(std::string_view message) const { out(paint(dim, message) + "\n"); }
void StdoutColored::error(std::string_view message) const { out(paint(red, message) + "\n"); }
void StdoutColored::success(std::string_view message) const { out(paint(green, message) + "\n"); }

void cmd_login(CliAgent& agent, const device_flow::PollOptions& poll) {
    StdoutColored sink;
    auto client = agent.client();  // copies share the token
    bool reported = false;         // the account check prints its own reasons
    try {
        // The login has four steps: the device flow yields an identity, its access token is
        // exchanged with the server, the account is checked, and only then is the session token
        // set. A failure in an earlier step leaves the session's token as it was.
        auto identity = auth::auth0_device_flow(sink, {}, poll);
        sink.info("Logging in...");
        api::LoginResponse answer;
        try {
            answer = client.login(identity.access_token);
        } catch (const VeskError& e) {
            // Reported below with its own text, under one "Login failed:".
            if (auth::is_transient_login_error(e.what())) throw VeskError::service_unavailable();
            throw;
        }
        // Set only around the account check. If that throws, the handler below logs the failure
        // but does not print a second message; once it is cleared again, a later error is printed
        // as usual.
        reported = true;
        auth::check_account_status(answer, sink);
        reported = false;
        // Setting the token on this copy reaches the agent too, because the copies share it. An
        // answer without a token changes nothing.
        if (answer.token) client.set_token(*answer.token);
    } catch (const std::exception& e) {
        vesk_log(log::WARN, "auth", fmt::format("login failed: {}", e.what()));
        if (!reported) sink.error(fmt::format("Login failed: {}", e.what()));
    }
}

// --- The shell -------------------------------------------------------------------

namespace {

// Esc, q or Ctrl-C while the connection spinner shows.
struct ConnectionCancelled {};

// The connection spinner and, while it shows, a cancel listener. The network
// steps run through `step`, on their own thread, so that a cancel ends the
// wait at once; halting (before any prompt) stops both.
class Spinner {
public:
    explicit Spinner(std::shared_ptr<CliAgent> owner) : owner_(std::move(owner)) {
        spin_.emplace("Connecting...", "tovra-vesk");
        // The listener is the last member declared and so the first destroyed: listening ends
        // before the cancel handle and the spinner go away.
        std::tie(cancelled_, listener_) = cancel::watch_cancel();
    }
    void halt() {
        // The listener must stop before a prompt opens, or both would read the same keys. Some
        // paths call `halt` twice, as when `finish_connection` halts for a picker and
        // `connect_at_start` halts at the end; the emptied `spin_` makes the second call skip the
        // spinner.
        listener_.stop();
        if (spin_) spin_->stop();
        spin_.reset();
    }
    // Runs fn(session) and gives its result; throws ConnectionCancelled on a
    // cancel. `fn` may be abandoned, so it must own what it touches.
    template <class F>
    auto step(F fn) {
        // After a halt the step runs directly on this thread, without a race or a cancel.
        if (!spin_) return fn(*owner_);
        checkpoint();
        // The lambda holds its own share of the agent. If a cancel wins, the abandoned thread may
        // still be running, and this share keeps the agent alive for it. The result has to be a
        // value, which is why steps with nothing to give return true.
        auto done = cancel::race(cancelled_, [owner = owner_, fn = std::move(fn)]() mutable { return fn(*owner); });
        if (!done) throw ConnectionCancelled{};
        return std::move(*done);
    }
    // A cancel that came while an unraced step ran.
    void checkpoint() const {
        // Once the spinner is halted this does nothing, so a cancel noted earlier no longer ends
        // the connection.
        if (spin_ && cancelled_.is_cancelled()) throw ConnectionCancelled{};
    }

private:
    std::shared_ptr<CliAgent> owner_;
    std::optional<spinner::WaveSpinner> spin_;
    cancel::CancelHandle cancelled_;
    cancel::CancelGuard listener_;
};

// The saved deployment's name for messages: its subdomain, else its id.
std::string deployment_label(const std::string& profile, const std::string& id) {
    auto sub = config::Config::load_local_string(profile, "deployment_subdomain");
    return sub && !sub->empty() ? *sub : id;
}

void restore_agent(CliAgent& agent, const std::optional<std::string>& saved_name) {
    // A failed request gives no value and is treated below like a list without a match, so a
    // listing error does not stop the start.
    auto list = [&]() -> std::optional<std::vector<AgentProfile>> {
        try {
            return agent.list_agents();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    if (saved_name && !saved_name->empty()) {
        if (auto agents = list()) {
            auto it = std::find_if(agents->begin(), agents->end(), [&](const auto& a) { return a.name == *saved_name; });
            if (it != agents->end()) {
                agents::switch_agent(agent, *it);
                return;
            }
        }
    }
    // Reached when no name was saved, when the saved name is not in the list, or when the first
    // request failed. The list is requested anew and its first agent taken; if it is empty, the
    // session stays without an agent and `finish_connection` starts the first run.
    if (auto agents = list(); agents && !agents->empty()) agents::switch_agent(agent, agents->front());
}

// Reconnects the saved deployment; false sends the user to the picker.
bool reconnect_saved(CliAgent& agent, Spinner& spin, const std::string& id,
                     const std::optional<std::string>& saved_agent) {
    // Works on a copy of the configuration. Until `set_config` below, an early return leaves the
    // session's own settings untouched.
    auto cfg = agent.config();
    auto name = deployment_label(cfg.profile, id);
    Json answer;
    try {
        // The id is captured by value because the step may outlive this call. ConnectionCancelled
        // does not derive from std::exception, so a cancel passes the handler below and reaches
        // `connect_at_start`.
        answer = spin.step([id](CliAgent& a) { return a.client().connect_deployment(id); });
    } catch (const std::exception& e) {
        spin.halt();
        out(paint(yellow, fmt::format("Could not reconnect to {}: {}", name, e.what())) + "\n");
        return false;
    }
    // Json::value throws on anything but an object, hence the test first; any other answer becomes
    // null and fails the next check.
    auto url = answer.is_object() ? answer.value("tovra_url", Json()) : Json();
    // A missing, non-text or empty URL and the placeholder "?" all count as no URL. The answer is
    // known to be an object after this test, which the look-ups below rely on.
    if (!url.is_string() || url.get<std::string>().empty() || url.get<std::string>() == "?") {
        spin.halt();
        out(paint(yellow, fmt::format("Auto-reconnect to {} returned no valid URL", name)) + "\n");
        return false;
    }
    std::string subdomain = name;
    if (answer.contains("subdomain") && answer["subdomain"].is_string()) subdomain = answer["subdomain"];
    cfg.deployment_id = id;
    cfg.deployment_subdomain = subdomain;
    cfg.tovra_url = url.get<std::string>();
    // An answer without a key keeps the one already in the configuration.
    if (answer.contains("api_key") && answer["api_key"].is_string()) cfg.api_key = answer["api_key"];
    agent.set_config(std::move(cfg));
    try {
        spin.step([](CliAgent& a) {
            a.sync_llm_config();
            return true;
        });
    } catch (const std::exception& e) {
        vesk_log(log::WARN, "startup", fmt::format("sync failed after reconnect to {}: {}", id, e.what()));
        // A failed sync is only a warning: the deployment stays connected and the function still
        // returns true, so the picker does not open.
        out(paint(yellow, "Warning: could not sync config after reconnect. Use /deployments to reconnect.") + "\n");
    }
    restore_agent(agent, saved_agent);
    return true;
}

// Both parts are needed: an id without a URL does not count as connected.
bool deployment_connected(const config::Config& c) { return c.deployment_id.has_value() && !c.tovra_url.empty(); }
bool agent_active(const config::Config& c) { return c.active_agent_name && !c.active_agent_name->empty(); }

void first_run(CliAgent& agent, const ShellParts& parts) {
    // The onboarding comes first, so that what it sets is in the configuration when that is saved.
    // Either hook may be absent.
    if (parts.onboarding) parts.onboarding(agent);
    if (parts.persist_config) parts.persist_config(agent);
}

// Restores the chat, connects a deployment and an agent, makes sure a chat
// exists; whether the server configuration could be synced.
bool finish_connection(CliAgent& agent, const ShellParts& parts, Spinner& spin) {
    // A missing hook counts as not connected, and the step is then not run at all. The hook is
    // copied into the lambda because a cancelled step can go on after `parts` is gone.
    bool connected = parts.establish_connection &&
                     spin.step([establish = parts.establish_connection](CliAgent& a) { return establish(a); });
    if (!connected) return false;
    auto cfg = agent.config();
    if (deployment_connected(cfg)) {
        if (!agent_active(cfg)) {
            std::vector<AgentProfile> agents;
            try {
                // A failed listing leaves the vector empty, so it leads to the first run just as a
                // deployment without agents does.
                agents = spin.step([](CliAgent& a) { return a.list_agents(); });
            } catch (const std::exception&) {
            }
            // Halted before the browser or the onboarding, since both talk to the user.
            spin.halt();
            if (!agents.empty()) {
                if (parts.agent_browser) parts.agent_browser(agent);
            } else {
                first_run(agent, parts);
            }
        }
    } else {
        auto saved_id = config::Config::load_local_string(cfg.profile, "deployment_id");
        auto saved_agent = config::Config::load_local_string(cfg.profile, "active_agent_name");
        auto base = text::trim_trailing_slashes(agent.client().base_url());
        // A loopback server comes before a saved deployment: with one, the saved id is not even
        // tried.
        if (local_probe::is_loopback_url(base)) {
            auto local = agent.config();
            session::apply_local_connection(local, local_probe::local_tovra_url());
            agent.set_config(std::move(local));
        } else if (saved_id && !saved_id->empty() && *saved_id != "local" &&
                   reconnect_saved(agent, spin, *saved_id, saved_agent)) {
        } else {
            // Reached when no id was saved, when the saved id is "local", or when the reconnect
            // failed. The reconnect runs inside the condition above, so the empty branch is its
            // success.
            spin.halt();
            if (parts.deployment_picker) parts.deployment_picker(agent);
        }
        // Read again, because the branches above may have replaced the configuration. A deployment
        // chosen just now may still lack an agent.
        auto now = agent.config();
        if (deployment_connected(now) && !agent_active(now)) {
            spin.halt();
            first_run(agent, parts);
        }
    }
    // Restoring the agent does not run through `step`, so a cancel during it is noticed only here,
    // before a chat is created.
    spin.checkpoint();
    if (parts.ensure_chat_session)
        spin.step([ensure = parts.ensure_chat_session](CliAgent& a) {
            ensure(a);
            return true;
        });
    // True says that `establish_connection` succeeded, not that a deployment was chosen in the
    // picker; the read loop looks at the URL itself.
    return true;
}

// The connection at start, under the spinner; a cancel leaves the shell
// unconnected instead of ending the program.
bool connect_at_start(const std::shared_ptr<CliAgent>& agent, const ShellParts& parts) {
    // Declared outside the try so that the handler can still halt it before it prints.
    Spinner spin(agent);
    try {
        bool connected = finish_connection(*agent, parts, spin);
        spin.halt();
        return connected;
    } catch (const ConnectionCancelled&) {
        spin.halt();
        out(paint(dim, "(connection cancelled)") + "\n");
        return false;
    }
}

void print_summary(CliAgent& agent, bool connected) {
    if (!connected) {
        out(fmt::format("{} Use {} to connect to an Tovra instance.\n{}\n\n", paint(yellow, "No deployment connected."),
                        paint(green, "/deployments"),
                        paint(dim, "Use /deployments to connect, or /help for commands.")));
        return;
    }
    auto cfg = agent.config();
    auto chat = agent.chat_id().value_or("");
    auto short_chat = std::string(text::prefix_chars(chat, 12));
    auto agent_name = cfg.active_agent_name.value_or("");
    // Server text is stripped before painting, so that the colours survive. The chat id is cut to
    // 12 characters, and the agent part appears only when there is a name.
    out(fmt::format("{} {}\n", paint(green, "Ready."),
                    paint(dim, text::strip_controls_one_line(fmt::format(
                                   "chat: {} | model: {} | provider: {}{}", short_chat, cfg.llm_model, cfg.llm_provider,
                                   agent_name.empty() ? "" : fmt::format(" | agent: {}", agent_name))))));
    uint64_t tools = agent.list_tools().size();
    uint64_t collections = 0;
    try {
        // The count is only for show, so a failed request leaves it at 0 and the start goes on.
        collections = agent.client().list_collections().available.size();
    } catch (const std::exception&) {
    }
    render::agent_summary(agent_name.empty() ? "agent" : agent_name, tools, collections);
    out(paint(dim, "Type a message to chat, /help for commands, or try: /plan build me an API") + "\n\n");
}

// One logical input: the line and its continuation lines.
std::optional<std::string> read_input(term::LineEditor& editor, const std::string& prompt, bool& leave) {
    // The result and `leave` are read together: a value is an input, no value with `leave` false
    // means ask again, and no value with `leave` true ends the shell.
    term::ReadResult r;
    try {
        r = editor.read_line(prompt);
    } catch (const std::exception& e) {
        out(paint(red, fmt::format("Input error: {}", e.what())) + "\n");
        leave = true;
        return std::nullopt;
    }
    // Ctrl-C at the prompt drops the typed line but keeps the shell running.
    if (r.status == term::ReadStatus::Interrupted) {
        out(paint(dim, "(Ctrl+C - type /quit to exit)") + "\n");
        return std::nullopt;
    }
    // Any other status without a line, such as the end of the input, ends the shell like /quit.
    if (r.status != term::ReadStatus::Line) {
        layout::print_goodbye();
        leave = true;
        return std::nullopt;
    }
    auto buffer = rtrim(r.line);
    const auto more = fmt::format("{}  ...{} ", dim, reset);
    // A backslash at the end asks for another line and is replaced by a line end: "a\" followed by
    // "b" gives "a", a line end and "b". Trailing blanks are removed first, so a backslash with
    // blanks after it continues too.
    while (buffer.ends_with('\\')) {
        buffer.pop_back();
        buffer += '\n';
        term::ReadResult next;
        try {
            next = editor.read_line(more);
        } catch (const std::exception&) {
            break;
        }
        if (next.status != term::ReadStatus::Line) break;  // what was typed so far still counts
        buffer += rtrim(next.line);
    }
    return buffer;
}

}  // namespace

int run(std::shared_ptr<CliAgent> agent, bool full_screen, const ShellParts& parts) {
    layout::print_banner();
    // Done before the choice between the two views, so both start from the same connection state.
    bool connected = connect_at_start(agent, parts);

    if (connected) {
        auto cfg = agent->config();
        vesk_log(log::INFO, "startup",
                 fmt::format("chat={} provider={} model={} agent={}", text::prefix_chars(agent->chat_id().value_or(""), 12),
                             cfg.llm_provider, cfg.llm_model, cfg.active_agent_name.value_or("")));
    }
    // The full-screen view takes over completely, and its result becomes the program's. Without
    // that hook the line mode runs instead.
    if (full_screen && parts.run_full_screen) return parts.run_full_screen(agent, connected);

    // The shell never ends on a Ctrl-C: between prompts it cancels what the
    // shell waits for, at a prompt the prompt takes it as a key.
    cancel::ShellInterrupts interrupts;
    interruptible(interrupts, [&] {
        print_summary(*agent, connected);
        auto cfg = agent->config();
        display::StatusInfo info{cfg, agent->chat_id(), agent->chat_title(), connected, agent->active_transport(),
                                 std::min<size_t>(layout::term_width(), 80)};
        out(display::render_status_panel(info));
        if (connected && parts.show_startup_context) parts.show_startup_context(*agent);
        return Outcome::Done;
    });

    // The completion cache is shared: the helper below reads what `populate_completion_cache`
    // fills in, and commands reach it through the shell. `parts` is held by address, so it must
    // outlive this call.
    Shell shell{agent, std::make_shared<completion::SharedCache>(), &parts};
    term::LineEditor editor(1000);
    completion::VeskHelper(shell.cache).install(editor);
    completion::populate_completion_cache(agent, shell.cache);
    if (auto path = completion::history_path()) {
        // Loaded before the hook below is set, so that reading old lines back cannot record them a
        // second time.
        completion::load_history(*path, editor.history());
        // Written as it is typed: a signal, a crash or another session
        // quitting later loses nothing.
        editor.set_on_history_add([path = *path](const std::string& line) {
            try {
                // A failed write costs only the saved history. The exception is swallowed so that
                // it cannot break off the input.
                completion::record_history(path, line);
            } catch (const std::exception&) {
            }
        });
    }

    for (;;) {
        // Everything the prompt shows is read anew on each pass, because the command just run may
        // have changed the chat, the agent or the model.
        auto chat_id = agent->chat_id();
        auto chat_title = agent->chat_title();
        auto cfg = agent->config();
        bool debug = agent->is_debug();
        bool thinking = agent->show_thinking();
        // Whether commands pass the gate depends on the present URL, not on the result at start:
        // after connecting through /deployments, the next line is already let through.
        bool db = !cfg.tovra_url.empty();
        auto prompt = display::build_prompt({chat_id, chat_title, cfg.active_agent_name.value_or("agent"),
                                             cfg.deployment_subdomain, cfg.llm_model, cfg.llm_provider, db, debug,
                                             thinking});
        version_check::print_pending_update_banner();

        bool leave = false;
        auto input = read_input(editor, prompt, leave);
        if (leave) break;
        if (!input) continue;
        // `t` is a view into `input`, which therefore has to live until the line has been handled.
        auto t = text::trim(*input);
        if (t.empty()) continue;
        // Tested before the dispatch, so a stray key such as "?" gets a hint and is neither run
        // nor sent.
        if (is_short_noise(t)) {
            out(short_input_hint(t));
            continue;
        }
        auto outcome = interruptible(interrupts, [&] {
            // Dispatch and chat turn share one interruptible body, so Ctrl-C or Esc abandons
            // either and the loop goes on to the next prompt.
            auto outcome = dispatch(shell, t, db);
            if (outcome != Outcome::PlainText) return outcome;
            // Text that looks like a shell command is answered with a hint and is not sent as a
            // chat message.
            if (layout::looks_like_shell_command(t)) {
                out(shell_command_hint(t));
            } else {
                display::print_user_message(t);
                // The chat id, model and collections are those read before the prompt, while the
                // turn count is taken now, ahead of the turn about to start.
                out(session_context_line(chat_id, cfg.llm_model, cfg.collections.size(),
                                         agent->session_execution_stats().turns));
                out("\n");
                if (parts.chat_turn)
                    parts.chat_turn(*agent, t);
                else
                    chat::cmd_chat(*agent, t);
            }
            return Outcome::Done;
        });
        if (outcome == Outcome::Quit) break;
        // Skips only the blank line that separates other results from the next prompt.
        if (outcome == Outcome::DoneTight) continue;
        out("\n");
    }

    // Every way out of the loop ends here with 0, including the end of the input and an input
    // error.
    return 0;
}

}  // namespace vesk::cli::repl
