/*
 * Sends one chat message to the server and draws the answer on the terminal, streamed over SSE or
 * as a single blocking HTTP request. A streamed turn runs an event loop that feeds a spinner until
 * the first visible text or tool question, and from then on prints directly. A turn can start
 * another turn inside itself: after a sign-in, a granted collection, a chosen retry, or as the
 * HTTP fallback; LineState is passed along so that limits hold for the whole typed line. The
 * cancel listener owns the keyboard, so it is stopped before a menu or prompt opens and started
 * again if the turn goes on. The rest builds the short texts these turns show, filters reasoning
 * text and keeps a waiting tool call alive.
 */
#include "cli/chat.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "call_arguments.hpp"
#include "cli/colored.hpp"
#include "cli/display.hpp"
#include "cli/layout.hpp"
#include "cli/spinner.hpp"
#include "cli/state.hpp"
#include "cli/time_text.hpp"
#include "cli_agent.hpp"
#include "colors.hpp"
#include "diff_preview.hpp"
#include "error.hpp"
#include "log.hpp"
#include "platform/term/line_editor.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "stream_buffer.hpp"
#include "text.hpp"
#include "tool_rows.hpp"
#include "turn_capture.hpp"
#include "uuid.hpp"

namespace vesk::cli::chat {

namespace term = platform::term;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view RESET = colored::reset;
constexpr std::string_view DIM = colored::dim;
constexpr std::string_view RED = colored::red;
constexpr std::string_view GREEN = colored::green;
constexpr std::string_view YELLOW = colored::yellow;
constexpr std::string_view SERVER_PREFIX = "tovra:";
constexpr std::string_view CANCEL_HINT = "Press Esc, q, or Ctrl+C to cancel";
constexpr size_t MAX_BOX_WIDTH = 100;

// Atomic because the setter and a starting KeepAlive may be on different threads. The value is in
// milliseconds, so the default is 20 seconds.
std::atomic<int64_t> keepalive_ms{20'000};

void out(std::string_view s) { render::print(s); }
void flush() { std::fflush(stdout); }
void err(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); }

size_t box_width() { return std::min<size_t>(layout::term_width(), MAX_BOX_WIDTH); }

// Takes a signed count on purpose: callers subtract text widths from the box width, and a long
// label makes that negative. Cast straight to size_t, -3 would become a huge repeat count; here it
// gives an empty string.
std::string run_of(std::string_view piece, int64_t n) { return n > 0 ? text::repeat(piece, size_t(n)) : ""; }

std::string elapsed_since(Clock::time_point start) { return format_elapsed(Clock::now() - start); }

uint64_t ms_since(Clock::time_point start) { return turn_capture::whole_ms(Clock::now() - start); }

// The agent's name comes from the server; it heads the box and the footer.
std::string agent_label(const config::Config& cfg) {
    // Without a configured name each call makes a new random id, so a turn has to call this once
    // and keep the result; otherwise the top of the box and its footer would show different names.
    if (cfg.active_agent_name) return text::strip_controls_one_line(*cfg.active_agent_name);
    return fmt::format("agent-{}", new_uuid_v4());
}

// "tovra:search" becomes "search"; a name without the prefix comes back unchanged. The result is a
// view into `name`, so it must not outlive it.
std::string_view without_server_prefix(std::string_view name) {
    return name.starts_with(SERVER_PREFIX) ? name.substr(SERVER_PREFIX.size()) : name;
}

// dump() throws when a string holds invalid UTF-8, which a tool's output may contain. The second
// attempt replaces the bad bytes instead of throwing; it is compact even when `pretty` was asked
// for.
std::string json_text(const Json& value, bool pretty) {
    try {
        return pretty ? value.dump(2) : value.dump();
    } catch (const std::exception&) {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// Log tag from the first eight characters of the chat id: prefix "chat" and id "3f2a91bc-77d0"
// give "chat:3f2a91bc". A missing or empty id gives `none` as it stands.
std::string chat_tag(std::string_view prefix, const std::optional<std::string>& chat, std::string_view none) {
    if (!chat || chat->empty()) return std::string(none);
    return fmt::format("{}:{}", prefix, chat->substr(0, 8));
}

void save_chat(CliAgent& agent) {
    // Before the server has given the chat an id there is nothing to resume, so the saved state is
    // left as it was.
    if (auto id = agent.chat_id()) save_chat_state(ChatState{id, agent.chat_title()});
}

using Spinner = spinner::WaveSpinner;

// What one typed line's turns share: the re-login is tried once per line,
// however often the message is sent again.
struct LineState {
    bool relogin_used = false;
    bool cancel_hint_shown = false;  // a fallback turn goes on under the streamed turn's hint
};

// The flag suppresses a single hint and is cleared by the same exchange. If the fallback turn
// signs in again and is sent once more, that repeated turn prints the hint afresh.
void print_cancel_hint(LineState& line) {
    if (!std::exchange(line.cancel_hint_shown, false)) err(fmt::format("{}{}{}\n", DIM, CANCEL_HINT, RESET));
}

// Tries the re-login for an unauthorized error, at most once per line.
bool relogin_once(CliAgent& agent, const VeskError& e, LineState& line) {
    if (e.kind() != VeskError::Kind::Unauthorized || line.relogin_used) return false;
    // Set before the sign-in is tried, so a failed or declined one uses up the attempt too. This
    // is what bounds the recursion: a resent turn that is refused again finds the flag set and
    // cannot start a third.
    line.relogin_used = true;
    return agent.handle_unauthorized(e);
}

// Declared ahead because the turns call each other: a streamed turn can start a new streamed one
// or fall back to the blocking one.
void stream_turn(CliAgent& agent, std::string_view message, LineState& line);
void blocking_turn(CliAgent& agent, std::string_view message, LineState& line);

// Counts the server did not send are left out rather than shown as zero. With 120, 30 and 150 and
// the word "tok" this gives "120 in / 30 out / 150 tok"; with none of them it gives the empty
// string.
std::string usage_parts(const TokenUsage& u, std::string_view total_word) {
    std::vector<std::string> parts;
    if (u.prompt_tokens) parts.push_back(fmt::format("{} in", *u.prompt_tokens));
    if (u.completion_tokens) parts.push_back(fmt::format("{} out", *u.completion_tokens));
    if (u.total_tokens) parts.push_back(fmt::format("{} {}", *u.total_tokens, total_word));
    return fmt::format("{}", fmt::join(parts, " / "));
}

// The footer carries the agent's and the model's names.
void print_bottom_border(std::string_view raw_footer, size_t width) {
    auto footer = text::strip_controls_one_line(raw_footer);
    // The 2 stands for the two corner characters. With a width of 80 and a footer of 40 columns
    // the run is 38: 1 + 40 + 38 + 1 = 80. A footer wider than the box makes it negative, and
    // run_of then draws no line.
    auto run = int64_t(width) - int64_t(footer_display_width(footer) + 2);
    out(fmt::format("{0}{1}╰{2}{3}{1}{4}╯{5}\n", render::line_clear_prefix(), colors::border(), DIM, footer, run_of("─", run),
                    RESET));
}

// --- Tool confirmation -------------------------------------------------------

using stream_types::is_destructive;

// The cancel handle and the guard of its listener, replaced together. A restart brings a fresh
// signal, so a cancel raised on the old handle is forgotten; code that still needs it must read it
// before restarting.
struct Listener {
    cancel::CancelHandle handle;
    cancel::CancelGuard guard;
    void restart(cancel::ListenerOptions options = {}) {
        // The old listener has to end before the new one starts. If the assignment below dropped
        // it instead, its destructor would switch raw mode off after the new listener had switched
        // it on.
        guard.stop();
        std::tie(handle, guard) = cancel::watch_cancel(options);
    }
};

// What the user chose for a tool call; `Remembered`: allowed always earlier
// in this session, so not asked about again.
enum class Choice : uint8_t { Deny, Once, Always, Remembered };

// Carries out the choice: an approved client tool runs here and its outcome
// is posted, anything else posts the decision alone; then the tool's row.
// True when the call was approved.
bool carry_out(CliAgent& agent, const StreamEvent::ConfirmTool& ev, Listener& listener,
               std::optional<KeepAlive>& keepalive, Choice choice, std::optional<std::string_view> note) {
    // The return value reports the decision, not the outcome: an approved call whose execution
    // throws prints its error and still gives true. StreamTurn compares this with the server's
    // result to decide whether that result needs a row of its own.
    const bool approved = choice != Choice::Deny;
    const bool always = choice == Choice::Always || choice == Choice::Remembered;
    std::optional<std::string> failure;
    bool local = approved && is_client_tool(ev.tool);
    try {
        if (local) {
            // Kept first, like a server tool's choice, even if the post fails.
            if (always) agent.allow_always(ev.tool);
            // The tool runs with the keyboard left alone: no key meant for it
            // is taken, and a `q` typed meanwhile cancels nothing. Ctrl-C and
            // Esc still cancel the turn once the tool is done.
            listener.restart({.keys = false});
            // The callback lets the agent end the keep-alives from inside the call, at the point
            // it chooses. The reset further down covers the paths where it was not called, such as
            // an exception; resetting an empty optional does nothing.
            agent.execute_client_tool_locally(ev.tool, ev.params, ev.call_id, ev.chat_id, note,
                                              [&] { keepalive.reset(); });
        } else {
            // After a menu no listener is running, so Esc and q work again only from here. The
            // keep-alive is ended before the decision is posted: its destruction joins the thread,
            // so no late keep-alive can follow the decision.
            listener.restart();
            keepalive.reset();
            agent.execute_confirmed_tool(ev.call_id, ev.chat_id, ev.tool, ev.params, approved, always, note);
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (local) {
        // Of what was typed while the tool ran, Esc and Ctrl-C cancel; the
        // rest waits for the next prompt.
        bool interrupted = listener.handle.is_cancelled();
        // The listener ran without the keyboard, so a cancel key pressed meanwhile still sits
        // unread in the input. It is looked for only on a terminal, and before the new listener
        // starts reading keys itself.
        if (term::stdin_is_tty() && term::reader_for(term::STDIN_FD).take_unread_cancel()) interrupted = true;
        listener.restart();
        // The restart made a new signal that is not raised, so a cancel found above has to be
        // carried over by hand. The event loop then sees it on the new handle and ends the turn.
        if (interrupted) listener.handle.raise();
    }
    keepalive.reset();
    if (failure) out(fmt::format("{}Error: {}{}\n", RED, render::strip_controls(*failure), RESET));
    switch (choice) {
    case Choice::Deny: render::tool_status(ev.tool, "", "denied"); break;
    case Choice::Once: render::tool_status(ev.tool, "", "allowed"); break;
    case Choice::Always: render::tool_status(ev.tool, "", "allowed always"); break;
    case Choice::Remembered: render::tool_status(ev.tool, "auto-approved (always this session)", "allowed always"); break;
    }
    flush();
    return approved;
}

// Asks about the call and carries out the answer; true when it was approved.
// `waited` grows by the time the question was open: the user's own wait,
// which no figure of the turn may count.
bool confirm_tool(CliAgent& agent, const StreamEvent::ConfirmTool& ev, Listener& listener, Clock::duration& waited) {
    std::optional<KeepAlive> keepalive;
    // Started before anything is printed or asked, so the server keeps hearing about the call
    // however long the user reads the arguments, picks an answer or types a note. It goes by
    // reference to carry_out, which ends it.
    keepalive.emplace(agent.client(), ev.call_id, ev.chat_id, ev.tool);
    // A destructive tool never takes this short way, even if it is on the list of always allowed
    // tools: it is asked about each time. `waited` stays untouched because no question is opened.
    if (!is_destructive(ev.tool) && agent.is_always_allowed(ev.tool))
        return carry_out(agent, ev, listener, keepalive, Choice::Remembered, std::nullopt);

    render::confirm_header(ev.tool, display::tool_call_summary(ev.tool, ev.params));
    // Every argument whole, so the question never comes before the last of
    // what the call would do is on the screen; what it acts on comes last,
    // right above the question, where nothing printed before can push it.
    auto arguments = render::call_arguments(ev.tool, ev.params);
    out(arguments.rest);
    auto cfg = agent.config();
    if (auto diff = render::file_write_diff_preview(ev.tool, ev.params, cfg.system_tools)) {
        out(fmt::format("{}  proposed change:{}\n", DIM, RESET));
        out(*diff);
        // "(no changes)" comes without a line feed; the question needs its own line.
        if (!diff->ends_with('\n')) out("\n");
    }
    out(arguments.subject);
    flush();
    listener.guard.stop();  // the menu owns the keyboard, the terminal leaves raw mode
    const auto asked = Clock::now();

    // The order of the items is tied to the mapping of `picked` below: 0 denies, 1 allows once, 2
    // allows always. A destructive tool gets only the first two, so index 2 cannot come back for
    // it.
    std::vector<std::string> items{fmt::format("{}Deny{}", RED, RESET), fmt::format("{}Allow once{}", YELLOW, RESET)};
    if (is_destructive(ev.tool)) {
        out(fmt::format("{}  (destructive — re-confirmed every time; no \"allow always\"){}\n", DIM, RESET));
        flush();
    } else {
        items.push_back(fmt::format("{}Allow always (this session){}", GREEN, RESET));
    }
    size_t picked = 0;
    try {
        term::SelectOptions menu;
        menu.title = "Permission";
        menu.items = items;
        menu.initial = 1;
        menu.theme = &term::colorful_theme();
        // The cursor starts on "Allow once", but a menu left without a choice counts as index 0, a
        // denial. A terminal error ends the same way, so nothing runs without an explicit choice.
        picked = term::select(menu).value_or(0);
    } catch (const term::TermError&) {
        picked = 0;
    }
    const Choice choice = picked == 0 ? Choice::Deny : picked == 1 ? Choice::Once : Choice::Always;
    std::optional<std::string> note;
    try {
        term::InputOptions ask;
        ask.title = choice == Choice::Deny ? "Reason for denial (optional, Enter to skip)"
                                           : "Message to the agent (optional, Enter to skip)";
        ask.allow_empty = true;
        // The note is optional in every sense: blank input, no answer or a terminal error leaves
        // it empty, and the decision already made stands.
        if (auto answer = term::input(ask)) {
            auto trimmed = text::trim(*answer);
            if (!trimmed.empty()) note = std::string(trimmed);
        }
    } catch (const term::TermError&) {
    }
    // Covers the menu and the note, and is taken before carry_out, so the time the tool itself
    // runs still counts as part of the turn.
    waited += Clock::now() - asked;
    // The view points into the local `note`, which stays alive until carry_out has returned.
    std::optional<std::string_view> note_view;
    if (note) note_view = *note;
    return carry_out(agent, ev, listener, keepalive, choice, note_view);
}

// --- The streamed turn -------------------------------------------------------

constexpr std::array<std::string_view, 8> ROTATING_LABELS{"Thinking...",   "Reasoning...",  "Considering...",
                                                          "Analyzing...",  "Processing...", "Reflecting...",
                                                          "Composing...",  "Formulating..."};

// What the closing Done event reported, kept for the footer. When the stream closes without that
// event all three stay empty and the footer leaves those parts out.
struct DoneValues {
    std::optional<TokenUsage> usage;
    std::optional<uint64_t> execution_ms;
    std::optional<uint32_t> context_window;
};

// One sending of a message over the stream, from the request to the footer. An object is used for
// a single run(); sending again makes a new StreamTurn while this one waits further up the stack,
// so the flags, the denied collections and the answer buffer start empty, and only the LineState
// is common to both.
class StreamTurn {
public:
    StreamTurn(CliAgent& agent, std::string_view message, LineState& line)
        : agent_(agent), message_(message), line_(line) {}

    void run();

private:
    enum class Next { Continue, End, Failed, Cancelled };

    // Stops the drawing but keeps the object: go_live still reads the finished tool rows from its
    // state afterwards, and other handlers ask running() to choose between spinner and printed
    // line.
    void stop_spinner() {
        if (spinner_ && spinner_->running()) spinner_->stop();
    }
    void stop_all() {
        stop_spinner();
        listener_.guard.stop();
    }
    void fetch_previous_answer();
    // Frees the cursor's row for a line printed outside the answer buffer:
    // takes the live indicator away and ends a reasoning line left open.
    void clear_line_for_print();
    // Prints what arrived of the answer and is not on the screen yet, before
    // the turn ends some other way than by its end (a cancel, an error).
    void show_received();
    // Prints the answer so far, its unfinished paragraph included, before a
    // question: what the agent said about a call is read before it is decided.
    void show_so_far();
    void go_live();
    // Handles the events taken in one wake-up; false when the turn ended here.
    bool on_batch(const std::vector<StreamEvent>& batch);
    void on_chunk(const std::string& text);
    void on_thinking(const std::string& text);
    void emit_reasoning(const std::string& text);
    void on_tool_call(const StreamEvent::ToolCall& e);
    void on_tool_result(const StreamEvent::ToolResult& e);
    void on_tick();
    void on_done(const StreamEvent::Done& e);
    void user_cancel();
    void finish_turn();
    void failed_turn(const std::string& text);
    void print_footer();
    // Runs the grant flow; true when the turn is over (sent again or declined).
    bool grant_and_maybe_resend(bool after_failure);

    CliAgent& agent_;
    // An owned copy, because a cancelled request may go on without the caller, and because a
    // resend passes a view of this string to the next turn.
    std::string message_;
    LineState& line_;
    // Moved on past each question's wait, so the turn's time is the work.
    Clock::time_point start_ = Clock::now();
    Listener listener_;
    std::string label_;
    std::optional<Spinner> spinner_;
    // True once output is printed directly instead of through the spinner: at the first visible
    // text, or after a tool question. It does not go back to false within a turn.
    bool live_ = false;
    // Whether the answer's colour is in force on the terminal. It must be cleared where a reset or
    // other output may have ended the colour, so that the next text sets it again.
    bool stream_colour_ = false;
    bool show_thinking_ = false;
    // Lives as long as the turn because tool-call markup may open in one reasoning delta and close
    // in a later one.
    ThinkingFilter thinking_;
    bool reasoning_suppressed_ = false;
    bool reasoning_open_ = false;  // reasoning was printed and its line not ended
    // Summary and arguments of the latest tool call. A result is shown and recorded with these, so
    // they are matched by order: each new call overwrites them.
    std::string last_summary_;
    std::string last_args_;
    // The call the user just decided on, whose row is on the screen: the
    // server's result for it adds no second row that says the same.
    struct Decided {
        std::string tool;
        bool approved = false;
    };
    std::optional<Decided> decided_;
    // Collections named in failed tool results, without repeats and in order of appearance; the
    // grant question at the end of the turn lists them.
    std::vector<std::string> denied_;
    size_t rotation_ = 0;
    bool stats_shown_ = false;
    std::optional<render::StreamBuffer> buffer_;
    DoneValues done_;
    bool done_seen_ = false;
};

void StreamTurn::fetch_previous_answer() {
    auto chat = agent_.chat_id();
    if (!chat) return;
    // Best effort and in the background: the request must not hold up the turn.
    std::thread([client = agent_.client(), chat = *chat, shared = spinner_->shared()] {
        try {
            auto messages = client.get_chat_messages(chat);
            // Searches from the newest message backwards and stops at the first one by the
            // assistant, even when it has no usable text; older answers are not tried instead.
            for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
                if (!it->is_object() || it->value("role", Json()) != "assistant") continue;
                auto content = it->value("content", Json());
                if (!content.is_string()) return;
                auto hint = previous_answer_hint(content.get<std::string>());
                if (hint.empty()) return;
                std::lock_guard lock(shared->mutex);
                shared->state.previous = hint;
                shared->state.previous_shown = 0;
                return;
            }
        } catch (const std::exception&) {
        }
    }).detach();
}

void StreamTurn::run() {
    listener_.restart();
    auto cfg = agent_.config();
    label_ = agent_label(cfg);
    size_t collections = cfg.collections.size();
    print_cancel_hint(line_);
    spinner_.emplace("Connecting...", label_);
    // Has to come after the spinner is created, whose shared state it hands to the background
    // thread.
    fetch_previous_answer();

    std::optional<platform::Receiver<StreamEvent>> events;
    try {
        CliAgent* agent = &agent_;  // the session outlives every turn, an abandoned one included
        // Opening the stream can block, so it runs on race's own thread, where a cancel can
        // abandon it. The abandoned call runs on without this turn, which is why the lambda takes
        // the agent's pointer and a copy of the message rather than `this`.
        auto opened = cancel::race(listener_.handle, [agent, msg = message_] { return agent->chat_stream(msg); });
        if (!opened) {
            stop_all();
            out(fmt::format("{}(cancelled){}\n", DIM, RESET));
            flush();
            return;
        }
        events.emplace(std::move(*opened));
    } catch (const std::exception& failure) {
        // race rethrows whatever the worker threw. Exceptions of other types are wrapped as agent
        // errors, so they skip the sign-in and lead to the HTTP fallback.
        auto* known = dynamic_cast<const VeskError*>(&failure);
        VeskError e = known ? *known : VeskError::agent(failure.what());
        // The sign-in below talks to the user: nothing of the turn may draw meanwhile.
        stop_all();
        if (e.kind() == VeskError::Kind::Unauthorized && line_.relogin_used) {
            // Signed in again already for this line: a second refusal ends it.
            out(fmt::format("{}Error: {}{}\n", RED, render::strip_controls(e.what()), RESET));
            flush();
            return;
        }
        // A declined or failed sign-in gives false and goes on to the fallback. If that request is
        // refused as well, the blocking turn finds the single attempt used up and ends with an
        // error line instead of asking again.
        if (relogin_once(agent_, e, line_)) {
            stream_turn(agent_, message_, line_);
            return;
        }
        out(fmt::format("\n{}⚠  Streaming unavailable - falling back to HTTP.{}\n", YELLOW, RESET));
        out(fmt::format("{}   Client tools (file_read, file_write, shell_exec, dir_list, etc.) will NOT work.{}\n",
                        YELLOW, RESET));
        out(fmt::format("{}   Reason: {}{}\n\n", DIM, render::strip_controls(e.what()), RESET));
        flush();
        vesk_log(log::WARN, "transport",
                 fmt::format("SSE stream failed, falling back to HTTP (no client tools): {}", e.what()));
        // The streamed turn's hint is still on the screen and applies to the blocking turn as
        // well, so its first hint is skipped.
        line_.cancel_hint_shown = true;
        blocking_turn(agent_, message_, line_);
        return;
    }

    spinner_->set_message(collections != 0 ? fmt::format("Searching {} collections...", collections)
                                           : std::string("Thinking..."));
    show_thinking_ = agent_.show_thinking();
    buffer_.emplace();
    auto next_tick = Clock::now() + 2s;

    // Every event already waiting is taken in one wake-up, and the deltas
    // among them are printed as one: a burst costs one write, while a lone
    // delta is still printed at once.
    std::vector<StreamEvent> batch;
    for (;;) {
        auto now = Clock::now();
        // Ticks are checked before receiving, so a steady flow of events cannot starve them.
        if (now >= next_tick) {
            on_tick();
            next_tick += 2s;
            // Ticks missed while a question held up the loop are skipped, not caught up. With a
            // tick due at 10 s and the loop back at 17 s, one tick runs, 12 s is already past, and
            // the next is set to 19 s.
            if (next_tick <= now) next_tick = now + 2s;
            continue;
        }
        // The cast cuts off fractions, so 0.4 ms left would become a wait of 0 and the loop would
        // spin until the tick. The extra millisecond makes the wait end just after the tick
        // instead.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now) + 1ms;
        batch.clear();
        auto status = events->recv_all(batch, listener_.handle.token(), wait);
        if (status == platform::RecvStatus::Timeout) continue;
        // A cancel wins over events that arrived in the same wake-up: the batch is dropped
        // unprinted, and user_cancel shows what came before it.
        if (status == platform::RecvStatus::Stopped || listener_.handle.is_cancelled()) {
            user_cancel();
            return;
        }
        // A stream that closes without a Done event still ends in finish_turn, only with no usage
        // or timing for the footer.
        if (status == platform::RecvStatus::Closed) break;
        if (!on_batch(batch)) return;
        if (done_seen_) break;
    }
    finish_turn();
}

bool StreamTurn::on_batch(const std::vector<StreamEvent>& batch) {
    for (size_t i = 0; i < batch.size(); ++i) {
        // Skipped for the first event because run() has checked just before. Handling an event can
        // take long, above all a tool question, and the rest of the batch must not be printed
        // after a cancel made during it.
        if (i != 0 && listener_.handle.is_cancelled()) {  // e.g. during a confirmation
            user_cancel();
            return false;
        }
        const auto& ev = batch[i].value;
        if (std::holds_alternative<StreamEvent::Chunk>(ev)) {
            std::string text;
            // Joins a run of neighbouring chunks into one text. The loop stops on the first event
            // that is not a chunk, and the outer loop adds one again, hence the step back: chunks
            // at 0, 1 and 2 leave i at 3, it goes back to 2, and the outer loop continues with 3.
            for (; i < batch.size() && std::holds_alternative<StreamEvent::Chunk>(batch[i].value); ++i) {
                const auto& piece = std::get<StreamEvent::Chunk>(batch[i].value).text;
                // Blank deltas before the answer goes live are dropped, as on_chunk drops them one by one.
                if (!live_ && text.empty() && text::trim(piece).empty()) continue;
                text += piece;
            }
            --i;
            if (!text.empty()) on_chunk(text);
        } else if (std::holds_alternative<StreamEvent::ClearOutput>(ev)) {
            // Nothing already shown is removed; the next text merely sends its colour again.
            stream_colour_ = false;
        } else if (auto* t = std::get_if<StreamEvent::Thinking>(&ev)) {
            on_thinking(t->text);
        } else if (auto* call = std::get_if<StreamEvent::ToolCall>(&ev)) {
            on_tool_call(*call);
        } else if (auto* result = std::get_if<StreamEvent::ToolResult>(&ev)) {
            on_tool_result(*result);
        } else if (auto* stage = std::get_if<StreamEvent::StageProgress>(&ev)) {
            if (spinner_->running())
                if (auto m = stage_message(stage->stage, stage->metadata)) spinner_->set_message(*m);
        } else if (auto* retry = std::get_if<StreamEvent::Retrying>(&ev)) {
            auto delay = retry_delay_text(retry->delay_ms);
            auto reason = render::strip_controls(retry->reason);
            // Without a running spinner there is no message to replace, so the notice becomes a
            // line of its own. Otherwise it stays in the spinner and vanishes with it.
            if (live_ || !spinner_->running()) {
                clear_line_for_print();
                out(fmt::format("{}↻ retrying ({}) attempt {}/{}{}{}\n", YELLOW, reason, retry->attempt,
                                retry->max_attempts, delay, RESET));
                flush();
            } else {
                spinner_->set_message(
                    fmt::format("retrying ({}) attempt {}/{}{}", reason, retry->attempt, retry->max_attempts, delay));
            }
        } else if (auto* beat = std::get_if<StreamEvent::Heartbeat>(&ev)) {
            if (spinner_->running())
                if (auto m = heartbeat_message(beat->idle_ms, beat->idle_timeout_ms)) spinner_->set_message(*m);
        } else if (auto* confirm = std::get_if<StreamEvent::ConfirmTool>(&ev)) {
            stop_spinner();
            // Has to run before live_ is set: in a turn that is not live yet there is no answer
            // text to print, and show_so_far tells this by that flag.
            show_so_far();
            // The spinner is gone for good now, so later text, tool calls and results must be
            // printed directly. No box top is drawn in this case, since go_live is passed over.
            live_ = true;
            Clock::duration waited{};
            // Remembered for on_tool_result. The next ToolCall event clears it, so a decision
            // cannot be matched with the result of a later call.
            decided_ = Decided{confirm->tool, confirm_tool(agent_, *confirm, listener_, waited)};
            // The turn's time is the server's and the tools' work, not the
            // user's thinking at the question.
            start_ += waited;
        } else if (auto* error = std::get_if<StreamEvent::Error>(&ev)) {
            stop_spinner();
            // The part of the answer that did arrive is printed above the error, so it is not lost
            // from the screen.
            show_received();
            failed_turn(error->text);
            return false;
        } else if (auto* done = std::get_if<StreamEvent::Done>(&ev)) {
            on_done(*done);
            done_seen_ = true;
            // Events behind Done in the same batch are ignored. True means only that the turn has
            // not been closed here; run() then leaves its loop because of done_seen_.
            return true;
        }
    }
    return true;
}

void StreamTurn::on_tick() {
    // In a live turn the screen belongs to the answer, so ticks do nothing there.
    if (!spinner_->running()) return;
    std::string label(ROTATING_LABELS[rotation_ % ROTATING_LABELS.size()]);
    ++rotation_;
    std::string suffix;
    // The session's average time is appended to one label per turn, and only once there is
    // something to average: 2340 ms gives "Thinking... (~2.3s)". Until then each tick asks again.
    if (!stats_shown_) {
        auto stats = agent_.session_execution_stats();
        if (stats.count != 0 && stats.average_ms != 0) {
            stats_shown_ = true;
            suffix = fmt::format(" (~{:.1f}s)", double(stats.average_ms) / 1000.0);
        }
    }
    spinner_->set_message(label + suffix);
}

void StreamTurn::go_live() {
    stop_spinner();
    // Read after the spinner has stopped. Its tool rows leave the screen with it, so they are
    // printed again below the top border as lasting lines.
    auto rows = spinner_->state().tools;
    // Ends in a carriage return without a line feed, so the border printed next takes the same row
    // and overwrites it.
    out(fmt::format("{0}  {1}{2}{0} is typing...{3}\r", DIM, colors::purple(), label_, RESET));
    flush();
    auto width = box_width();
    auto run = int64_t(width) - int64_t(top_border_prefix_width(label_));
    out(fmt::format("{0}{1}╭─ {2}{3}{1} {4}╮{5}\n", render::line_clear_prefix(), colors::border(), colors::purple(), label_,
                    run_of("─", run), RESET));
    if (!rows.empty()) {
        // `ok` has three states: empty means no result has come yet, and otherwise it holds the
        // outcome.
        for (const auto& r : rows)
            render::tool_status(r.name, r.detail, !r.ok ? "running" : *r.ok ? "OK" : "FAILED");
        out("\n");
    }
    live_ = true;
}

void StreamTurn::on_chunk(const std::string& text) {
    if (!live_) {
        // Blank text does not open the box. An answer made only of white space therefore leaves
        // the turn not live, and finish_turn reports an empty response rather than drawing an
        // empty frame.
        if (text::trim(text).empty()) return;
        go_live();
    }
    if (reasoning_open_) clear_line_for_print();
    if (!stream_colour_) {
        out(colors::stream_text());
        stream_colour_ = true;
    }
    buffer_->push_filtered(text);
}

void StreamTurn::clear_line_for_print() {
    if (buffer_) buffer_->erase_indicator();
    // The exchange makes the line feed come once, however many prints follow. The reset goes with
    // it, so the reasoning's style does not run into the next line.
    if (std::exchange(reasoning_open_, false)) out(fmt::format("{}\n", RESET));
}

void StreamTurn::show_received() {
    clear_line_for_print();
    // Before the turn goes live nothing of the answer has been accepted, so there is nothing to
    // finish.
    if (!live_ || !buffer_) return;
    out(RESET);
    buffer_->render_final();
    flush();
}

void StreamTurn::show_so_far() {
    clear_line_for_print();
    if (!live_ || !buffer_) return;
    out(RESET);
    stream_colour_ = false;  // the next text sets its colour again
    buffer_->print_pending();
    flush();
}

void StreamTurn::on_thinking(const std::string& text) {
    if (!show_thinking_) {
        // Only noted, so that the footer can tell the user that reasoning was held back and how to
        // see it.
        reasoning_suppressed_ = true;
        return;
    }
    for (const auto& piece : thinking_.push(text)) emit_reasoning(piece);
}

void StreamTurn::emit_reasoning(const std::string& text) {
    if (live_) {
        auto shown = render::strip_controls(text);
        // Text made only of control characters leaves nothing to print, and must not mark a
        // reasoning line as open.
        if (shown.empty()) return;
        if (buffer_) buffer_->erase_indicator();
        // Ends by setting the answer's colour again, because the reset after the dim text would
        // otherwise leave following answer text uncoloured while stream_colour_ still says it is
        // set.
        out(fmt::format("{}\x1b[3m{}\x1b[23m{}{}", DIM, shown, RESET, colors::stream_text()));
        // Ended by the next print; a line feed of its own already ends it.
        reasoning_open_ = !shown.ends_with('\n');
        flush();
        return;
    }
    spinner_->update([&](spinner::SpinnerState& s) {
        s.message = "Reasoning...";
        std::string all = s.thinking.value_or("") + text;
        // The spinner keeps the last 200 bytes at most. The cut then moves forward past UTF-8
        // continuation bytes so it does not start inside a character: of 203 bytes the cut is at
        // 3, and if bytes 3 and 4 continue a character it moves to 5, leaving 198.
        size_t cut = all.size() > 200 ? all.size() - 200 : 0;
        while (cut < all.size() && (static_cast<unsigned char>(all[cut]) & 0xC0) == 0x80) ++cut;
        s.thinking = all.substr(cut);
    });
}

void StreamTurn::on_tool_call(const StreamEvent::ToolCall& e) {
    // A new call ends the validity of an earlier decision, even when it names the same tool.
    decided_.reset();
    last_summary_ = display::tool_call_summary(e.tool, e.params);
    // Kept until the result arrives, because the capture for /expand stores arguments and result
    // together and the result event is not asked for them.
    last_args_ = json_text(e.params, true);
    if (live_) {
        clear_line_for_print();
        render::tool_call_start(e.tool, last_summary_);
        flush();
    } else {
        spinner_->update([&](spinner::SpinnerState& s) {
            s.current = spinner::ToolEntry{std::string(without_server_prefix(e.tool)), last_summary_,
                                           e.tool.starts_with(SERVER_PREFIX), std::nullopt};
        });
    }
}

void StreamTurn::on_tool_result(const StreamEvent::ToolResult& e) {
    std::string_view status = e.success ? "OK" : "FAILED";
    if (!e.success) {
        std::string reason = e.error.value_or("(no error)");
        vesk_log(log::WARN, "",
                 fmt::format("Client tool result: {} FAILED: {}", without_server_prefix(e.tool), reason));
        // A refusal is recognised from the error text of the failed call. The names are collected
        // here and used only when the turn ends, so one question can cover several calls.
        for (auto& name : stream_types::parse_denied_collections(reason))
            if (std::find(denied_.begin(), denied_.end(), name) == denied_.end()) denied_.push_back(name);
    }
    std::string result_text = e.success ? json_text(e.result, true) : e.error.value_or("");
    // The number returned identifies this result in the "/expand t#" line below. Results are
    // recorded in both display modes, also while the spinner hides their content.
    auto n = turn_capture::record_tool(e.tool, last_args_, e.success, result_text, 0);
    auto decided = std::exchange(decided_, std::nullopt);
    // True when the row printed at the question already says it all: same tool, and allowed with
    // success or denied with failure. A call that was allowed and then failed gets a second row,
    // since "allowed" alone would hide the failure.
    const bool said = decided && decided->tool == e.tool && decided->approved == e.success;
    if (live_) {
        clear_line_for_print();
        if (!said) render::tool_status(e.tool, last_summary_, status);
        render::tool_result_preview(e.tool, render::ToolResultPayload{e.success, e.error, e.result});
        out(fmt::format("  {}→ /expand t#{} for full result{}\n", DIM, n, RESET));
        flush();
    } else {
        spinner_->update([&](spinner::SpinnerState& s) {
            // Moves the running call to the finished rows. A result that came without a call
            // before it has no current entry and gets an empty detail.
            s.tools.push_back(spinner::ToolEntry{std::string(without_server_prefix(e.tool)),
                                                 s.current ? s.current->detail : std::string(),
                                                 e.tool.starts_with(SERVER_PREFIX), e.success});
            s.current.reset();
            s.thinking.reset();
            s.message = "Thinking...";
        });
    }
}

void StreamTurn::on_done(const StreamEvent::Done& e) {
    // Updates the session's totals before the footer is drawn, so its session line already
    // includes this turn.
    agent_.record_turn(e.token_usage, e.execution_time_ms);
    done_ = DoneValues{e.token_usage, e.execution_time_ms, e.context_window};
    std::optional<std::string> done_chat;
    // An empty id counts as none, and the log tag becomes "stream".
    if (!e.chat_id.empty()) done_chat = e.chat_id;
    vesk_log(log::INFO, chat_tag("chat", done_chat, "stream"), fmt::format("stream DONE elapsed={}", elapsed_since(start_)));
    save_chat(agent_);
    // Makes the turn available to /last, with the whole answer text. The duration leaves out the
    // time spent at tool questions, because start_ was moved forward by it.
    turn_capture::record(turn_capture::CapturedTurn{"chat", "POST", "(stream)", message_, buffer_->text(), std::nullopt,
                                                    std::chrono::system_clock::now(), ms_since(start_), 200});
}

void StreamTurn::user_cancel() {
    // The agent is told first; then the spinner and the listener are stopped, so that neither
    // draws nor reads keys while the remaining text and the final line are printed.
    agent_.cancel_stream();
    stop_all();
    show_received();
    out(fmt::format("{}(cancelled){}\n", DIM, RESET));
    flush();
}

bool StreamTurn::grant_and_maybe_resend(bool after_failure) {
    // grant_flow stops the listener itself when there is something to ask. With nothing denied it
    // leaves it running, which is why that case below has to deal with it.
    switch (grant_flow(agent_, denied_, listener_.guard)) {
        case GrantOutcome::SendAgain:
            stop_all();
            // Runs the whole new turn before returning. The caller gets true and must print
            // nothing more, since the new turn has drawn its own footer.
            stream_turn(agent_, message_, line_);
            return true;
        case GrantOutcome::Declined:
            stop_all();
            return true;
        case GrantOutcome::NothingToDo:
            if (after_failure) listener_.guard.stop();
            // After a normal end, false lets finish_turn go on to the footer. After a failure
            // there is no footer to draw, so the turn counts as over.
            return after_failure;
    }
    return true;
}

void StreamTurn::finish_turn() {
    stop_spinner();
    // The answer goes on the screen before the grant question, not after it.
    show_received();
    // Once the question was asked the footer is left out, whether the user agreed or not.
    if (grant_and_maybe_resend(false)) return;
    if (live_) {
        print_footer();
    } else {
        auto e = elapsed_since(start_);
        // Tells a model that worked without sending text from one that sent nothing at all. A
        // missing count is treated as zero.
        bool used_tokens = done_.usage && done_.usage->completion_tokens.value_or(0) > 0;
        if (used_tokens) {
            out(fmt::format("{}No text was streamed, but the model used tokens ({}).{}\n", YELLOW, e, RESET));
        } else {
            out(fmt::format("{}The model returned an empty response ({}).{}\n", YELLOW, e, RESET));
            out(fmt::format("{}  This sometimes happens with complex multi-step requests.{}\n", DIM, RESET));
            out(fmt::format("{}  Try rephrasing, breaking it into smaller steps, or just say \"do it\".{}\n", DIM,
                            RESET));
        }
    }
    flush();
    listener_.guard.stop();
}

void StreamTurn::print_footer() {
    auto width = box_width();
    if (reasoning_suppressed_) {
        // 43 is the fixed part of the row: the 39 characters of the notice, a border and a space
        // on the left, and a space and a border on the right. A width of 80 leaves 37 spaces.
        auto spaces = int64_t(width) - 43;
        out(fmt::format("{0}{1}│{2} {3}\x1b[3m{4}\x1b[23m{2}{5}{1} │{2}\n", render::line_clear_prefix(), colors::border(), RESET,
                        DIM, "[reasoning suppressed - /think to show]", run_of(" ", spaces)));
    }
    auto cfg = agent_.config();
    std::string model = cfg.llm_model.empty() ? "" : fmt::format("  · {}", cfg.llm_model);
    auto footer = fmt::format("◆ {}  {}  {}{}{}{}", label_, local_time_now(), elapsed_since(start_),
                              timing_text(done_.execution_ms), usage_text(done_.usage), model);
    print_bottom_border(footer, width);
    auto session = agent_.session_usage();
    // The session line is left out until some turn has reported a token total.
    if (session.total_tokens.value_or(0) != 0)
        out(fmt::format("{}  session: {}{}\n", DIM, usage_parts(session, "total"), RESET));
    out(context_lines(done_.usage, done_.context_window));
}

void StreamTurn::failed_turn(const std::string& text) {
    auto cls = classify_error(text);
    auto lbl = std::string(label(cls));
    // Recorded before the menu below, because its "view /last" entry reads this very record. The
    // error text takes the place of the answer, and no status is given.
    turn_capture::record(turn_capture::CapturedTurn{"chat", "POST", "(stream)", message_, text, lbl,
                                                    std::chrono::system_clock::now(), ms_since(start_), std::nullopt});
    if (cls == ErrorClass::Cancelled) {
        out(fmt::format("{}(cancelled){}\n", DIM, RESET));
    } else {
        out(fmt::format("{}Error [{}]: {}{}\n", RED, lbl, render::strip_controls(text), RESET));
        if (auto h = hint(cls)) out(fmt::format("  {}{}{}\n", DIM, *h, RESET));
        out(fmt::format("  {}/retry to re-send this message  •  /last to inspect the request{}\n", DIM, RESET));
        flush();
        // Only errors that may pass by themselves get the menu; for the others the /retry hint has
        // to do.
        if (cls == ErrorClass::RateLimited || cls == ErrorClass::Timeout || cls == ErrorClass::CircuitOpen) {
            listener_.guard.stop();
            size_t pick = 0;
            try {
                term::SelectOptions menu;
                menu.title = "Next";
                menu.items = {fmt::format("{}skip{}", DIM, RESET), fmt::format("{}retry now{}", YELLOW, RESET),
                              fmt::format("{}view /last{}", DIM, RESET)};
                menu.initial = 1;
                menu.theme = &term::colorful_theme();
                // Retrying is preselected, but leaving the menu without a choice means skip, so
                // nothing is sent unasked.
                pick = term::select(menu).value_or(0);
            } catch (const term::TermError&) {
                pick = 0;
            }
            if (pick == 1) {
                std::this_thread::sleep_for(50ms);
                // The new turn takes over completely: the return skips the grant question for what
                // was denied in the failed one.
                stream_turn(agent_, message_, line_);
                return;
            }
            if (pick == 2) {
                if (auto last = turn_capture::last()) {
                    out(fmt::format("  {}--- last turn ---{}\n", DIM, RESET));
                    std::string_view body = last->response_body;
                    size_t pos = 0;
                    // `<=` lets the loop handle the empty piece behind a final line feed: "a\n"
                    // prints "a" and then an empty line, because pos is 2, equal to the size. An
                    // empty body prints one empty line.
                    while (pos <= body.size()) {
                        size_t nl = body.find('\n', pos);
                        auto l = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
                        if (l.ends_with('\r')) l.remove_suffix(1);
                        out(fmt::format("  {}\n", render::strip_controls(l)));
                        if (nl == std::string_view::npos) break;
                        pos = nl + 1;
                    }
                }
            }
        }
    }
    flush();
    // Tools may have been refused before the failure, so access is offered here too. The result is
    // not needed, as nothing but the stop follows, and stopping a listener twice is harmless.
    grant_and_maybe_resend(true);
    listener_.guard.stop();
}

void stream_turn(CliAgent& agent, std::string_view message, LineState& line) {
    StreamTurn turn(agent, message, line);
    turn.run();
}

// --- The blocking turn -------------------------------------------------------

void print_blocking_reply(CliAgent& agent, const api::ChatResponse& reply, Clock::time_point start) {
    auto cfg = agent.config();
    // Taken once and used for both borders, since a nameless agent would get a new id from a
    // second call.
    std::string label = agent_label(cfg);
    auto width = box_width();
    auto run = int64_t(width) - int64_t(top_border_prefix_width(label));
    out(fmt::format("{0}╭─ {1}{2}{0} {3}╮{4}\n", colors::border(), colors::purple(), label, run_of("─", run), RESET));
    // The calls arrive together with the finished reply, so their rows are drawn in one go above
    // the answer, where a streamed turn shows them too.
    for (const auto& element : reply.tool_calls) {
        auto call = tool_call_info(element);
        render::tool_status(call.tool, display::tool_call_summary(call.tool, call.params), call.success ? "OK" : "FAILED");
        render::tool_result_preview(call.tool, render::ToolResultPayload{call.success, call.error, call.result});
    }
    flush();
    render::render_markdown(reply.message, width);
    out("\n");
    std::string model = cfg.llm_model.empty() ? "" : fmt::format("  · {}", cfg.llm_model);
    print_bottom_border(fmt::format("◆ {}  {}  {}{}", label, local_time_now(), elapsed_since(start), model), width);
    out(fmt::format("{}  (HTTP fallback: token usage and context window are SSE-only){}\n", DIM, RESET));
    flush();
    // The caller has stored the reply's chat id in the agent by now, so this saves the right chat,
    // also for the first message of a new one.
    save_chat(agent);
}

// Sends the message as one request and waits for the whole reply, with a spinner whose text shows
// the time passed. The order at the end matters: the cancel listener and the timer thread stop
// first, then the spinner, and only then is anything printed or a sign-in started.
void blocking_turn(CliAgent& agent, std::string_view message, LineState& line) {
    auto start = Clock::now();
    auto cfg = agent.config();
    print_cancel_hint(line);
    Spinner spin("Thinking...", cfg.active_agent_name.value_or(""));
    // Changes the spinner's message every ten seconds. It holds only the shared state and a copy
    // of the start time. The stop token wakes its wait at once, so joining it does not cost up to
    // ten seconds.
    std::jthread elapsed([shared = spin.shared(), start](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        auto next = start + 10s;
        for (;;) {
            std::unique_lock lock(m);
            if (cv.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) return;
            lock.unlock();
            auto s = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
            {
                std::lock_guard l(shared->mutex);
                shared->state.message = blocking_wait_message(s);
            }
            // Counted from the start time rather than from now, so small delays do not add up.
            next += 10s;
        }
    });

    auto chat = agent.chat_id();
    auto tag = chat_tag("chat", chat, "chat");
    vesk_log(log::INFO, tag,
             fmt::format("chat (blocking) len={} {}…", message.size(), debug_quote(text::prefix_chars(message, 80))));
    // Taken out of the agent's queue and moved into the request, which owns them from then on. If
    // sending throws they go back into the queue, so the resend after a sign-in finds them again.
    auto attachments = agent.take_pending_attachments();
    std::optional<api::ChatResponse> outcome;
    std::optional<VeskError> failure;
    {
        auto [cancelled, listener] = cancel::watch_cancel();
        try {
            // The session outlives the request, an abandoned one included.
            outcome = cancel::race(cancelled, [agent = &agent, msg = std::string(message), chat,
                                               attachments = std::move(attachments)]() mutable {
                std::optional<std::string_view> chat_view;
                if (chat) chat_view = *chat;
                try {
                    return agent->client().chat_with_attachments(msg, chat_view, attachments);
                } catch (...) {
                    // Not sent: they stay queued for the next turn.
                    agent->return_pending_attachments(std::move(attachments));
                    throw;
                }
            });
        } catch (const VeskError& e) {
            failure = e;
        } catch (const std::exception& e) {
            failure = VeskError::agent(e.what());
        }
        // Gives the keyboard back before a sign-in may prompt for input.
        listener.stop();
    }
    // Joined before the result is looked at, so no time message can be set any more while the
    // outcome is printed.
    elapsed.request_stop();
    elapsed.join();

    // race gives no value when the user cancelled, and an error would have set `failure`; both
    // being empty therefore means a cancel.
    if (!failure && !outcome) {
        // The spinner goes first: its erasing would take the line with it.
        spin.stop();
        out(fmt::format("{}(cancelled){}\n", DIM, RESET));
        flush();
        return;
    }
    if (failure) {
        vesk_log(log::ERROR, tag, fmt::format("chat error: {}", failure->what()));
        spin.stop();
        if (relogin_once(agent, *failure, line)) {
            // Repeats at most once per typed line, because relogin_once has marked the attempt as
            // used.
            blocking_turn(agent, message, line);
            return;
        }
        out(fmt::format("{}Error: {}{}\n", RED, render::strip_controls(failure->what()), RESET));
        flush();
        return;
    }
    const auto& reply = *outcome;
    // The server names the chat in its reply; storing the id makes the next message continue this
    // chat.
    if (reply.chat_id) agent.set_chat(*reply.chat_id);
    vesk_log(log::INFO, tag, fmt::format("chat response len={}", reply.message.size()));
    spin.stop();
    print_blocking_reply(agent, reply, start);
}

}  // namespace

// --- Entry points ---------------------------------------------------------------

void cmd_chat(CliAgent& agent, std::string_view message) {
    // A configured ws_url selects the streamed turn; without it the message goes straight to the
    // blocking one, and no failed streaming attempt is shown.
    if (agent.config().ws_url)
        cmd_chat_stream(agent, message);
    else
        cmd_chat_blocking(agent, message);
}

void cmd_chat_stream(CliAgent& agent, std::string_view message) {
    // Created here, once per typed line, and passed by reference through every resend, so the one
    // sign-in allowed is counted across all of them.
    LineState line;
    stream_turn(agent, message, line);
}

void cmd_chat_blocking(CliAgent& agent, std::string_view message) {
    LineState line;
    blocking_turn(agent, message, line);
}

// The 5 covers everything in the top border except the label and the run: "╭─ " before the label,
// a space after it and "╮". With width 80 and the label "docs" that is 9, the run is 71, and 3 + 4
// + 1 + 71 + 1 = 80.
size_t top_border_prefix_width(std::string_view label) { return text::display_width(label) + 5; }

size_t footer_display_width(std::string_view footer) {
    constexpr std::string_view MARK = "◆";
    // The mark is taken off and counted as two columns instead of being measured: "◆ bot" is 4 for
    // " bot" plus 2, so 6.
    if (footer.starts_with(MARK)) footer.remove_prefix(MARK.size());
    return text::display_width(footer) + 2;
}

// --- Collection grant flow ----------------------------------------------------

GrantOutcome grant_flow(CliAgent& agent, const std::vector<std::string>& denied, cancel::CancelGuard& listener) {
    // Returns before touching the listener, so a turn without refusals keeps its keyboard watch.
    if (denied.empty()) return GrantOutcome::NothingToDo;
    listener.stop();
    // The names were read from a tool's error text, so control characters are removed for display.
    // The grant itself uses the names as they came.
    auto joined = render::strip_controls_one_line(fmt::format("{}", fmt::join(denied, ", ")));
    out(fmt::format("\n  {}The agent was denied access to:{} {}\n", YELLOW, RESET, joined));
    flush();
    std::optional<bool> yes;
    try {
        term::ConfirmOptions ask;
        ask.title = fmt::format("Grant access to {} and retry?", joined);
        ask.default_yes = true;
        ask.theme = &term::colorful_theme();
        yes = term::confirm(ask);
    } catch (const term::TermError&) {
    }
    // No answer and a terminal error count as no, although yes is the preselected answer.
    if (!yes.value_or(false)) return GrantOutcome::Declined;
    // One successful grant is enough to send the message again. Collections that failed may be
    // refused once more, and the new turn then asks about them.
    if (!grant_denied_collections(agent, denied)) return GrantOutcome::Declined;
    std::this_thread::sleep_for(50ms);
    return GrantOutcome::SendAgain;
}

bool grant_denied_collections(CliAgent& agent, const std::vector<std::string>& names) {
    bool any = false;
    for (const auto& name : names) {
        try {
            agent.grant_collection(name);
            out(fmt::format("  {}Granted access to {}.{}\n", GREEN, render::strip_controls_one_line(name), RESET));
            // A failed grant does not stop the loop; its error is printed and the remaining names
            // are still tried.
            any = true;
        } catch (const std::exception& e) {
            out(fmt::format("  {}Failed to grant {}: {}{}\n", RED, render::strip_controls_one_line(name),
                            render::strip_controls(e.what()), RESET));
        }
        flush();
    }
    return any;
}

// --- Fixed texts -----------------------------------------------------------------

std::string previous_answer_hint(std::string_view content) {
    if (content.empty()) return "";
    std::string cut;
    // Counted in characters, not bytes, so the cut cannot split one. A longer text is then
    // shortened to its last space so that it ends on a whole word; without a space all 300
    // characters stay.
    if (text::char_count(content) <= 300) {
        cut = std::string(content);
    } else {
        std::string_view head = text::prefix_chars(content, 300);
        if (auto sp = head.rfind(' '); sp != std::string_view::npos) head = head.substr(0, sp);
        cut = fmt::format("{}...", head);
    }
    std::vector<std::string> kept;
    size_t pos = 0;
    for (;;) {
        size_t nl = cut.find('\n', pos);
        std::string_view l = std::string_view(cut).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (l.ends_with('\r')) l.remove_suffix(1);
        // Drops headings, code fence markers and rules, which mean nothing in a one-line hint.
        // Only the marker lines of a code block go; the code between them stays.
        if (!l.starts_with("#") && !l.starts_with("```") && !l.starts_with("---")) kept.emplace_back(l);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    std::string joined = fmt::format("{}", fmt::join(kept, " "));
    auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
        std::string r;
        size_t p = 0;
        // Goes on searching behind each match, so replaced text is not looked at again. Four
        // spaces therefore become two in one pass, not one.
        for (size_t f; (f = s.find(from, p)) != std::string::npos; p = f + from.size()) {
            r.append(s, p, f - p);
            r.append(to);
        }
        r.append(s, p);
        return r;
    };
    joined = replace_all(std::move(joined), "**", "");
    joined = replace_all(std::move(joined), "  ", " ");
    return std::string(text::trim(joined));
}

std::string context_lines(const std::optional<TokenUsage>& usage, std::optional<uint32_t> context_window) {
    // The zero check also keeps the division below from running against an empty window.
    if (!usage || !context_window || *context_window == 0) return "";
    uint64_t used = usage->prompt_tokens.value_or(0);
    uint64_t window = *context_window;
    // Rounded down, and the colour and the warning go by this whole number: 79.9 percent shows as
    // 79 and stays amber without a warning. For 12345 tokens in a window of 32768 the line reads
    // "12.3K / 32K tokens (37%)" in green.
    auto pct = static_cast<uint64_t>(std::floor(double(used) / double(window) * 100.0));
    auto u = used < 1000 ? fmt::format("{}", used) : fmt::format("{:.1f}K", double(used) / 1000.0);
    auto l = window < 1000 ? fmt::format("{}", window) : fmt::format("{}K", window / 1000);
    std::string_view colour = pct < 50 ? colors::green_ok() : pct < 80 ? colors::amber() : colors::red_err();
    auto lines = fmt::format("{0}  context: {1}{2}{0} / {3} tokens ({1}{4}%{0}){5}\n", DIM, colour, u, l, pct, RESET);
    if (pct >= 80)
        lines += fmt::format(
            "  {}\x1b[1m⚠ Context window {}% full.\x1b[0m {}Start a /new chat or reduce collections to avoid "
            "truncation.{}\n",
            colors::amber(), pct, DIM, RESET);
    return lines;
}

std::string timing_text(std::optional<uint64_t> execution_ms) {
    if (!execution_ms) return "";
    // The leading spaces separate it from the footer part before it: 999 gives "  999ms" and 1500
    // gives "  1.5s".
    if (*execution_ms < 1000) return fmt::format("  {}ms", *execution_ms);
    return fmt::format("  {:.1f}s", double(*execution_ms) / 1000.0);
}

std::string usage_text(const std::optional<TokenUsage>& usage) {
    if (!usage) return "";
    auto parts = usage_parts(*usage, "tok");
    return parts.empty() ? "" : "  " + parts;
}

std::optional<std::string> stage_message(std::string_view stage, const Json& metadata) {
    // Reads a count from the stage's metadata. Metadata that is no object, a missing key, a
    // negative number or another type all give 0, so an odd event still yields a readable message.
    auto number = [&](const char* key) -> uint64_t {
        auto it = metadata.is_object() ? metadata.find(key) : metadata.end();
        if (metadata.is_object() && it != metadata.end() && it->is_number_integer() && it->get<int64_t>() >= 0)
            return it->get<uint64_t>();
        return 0;
    };
    if (stage == "context") return fmt::format("Found {} relevant snippets...", number("snippets"));
    if (stage == "received") return "Got it...";
    if (stage == "searching") return fmt::format("Searching {} collections...", number("collections"));
    if (stage == "generating") return "Thinking...";
    if (stage == "tool_round") return fmt::format("Tool round {}...", number("iteration"));
    // An unknown stage gives none, and the caller then leaves the spinner's message as it is.
    return std::nullopt;
}

std::string retry_delay_text(std::optional<uint64_t> delay_ms) {
    if (!delay_ms) return "";
    if (*delay_ms < 1000) return fmt::format(" in {}ms", *delay_ms);
    // Whole seconds, rounded down: 2500 ms reads " in 2s". The leading space joins it to the
    // attempt count, so an absent delay leaves no gap.
    return fmt::format(" in {}s", *delay_ms / 1000);
}

std::optional<std::string> heartbeat_message(uint64_t idle_ms, uint64_t idle_timeout_ms) {
    // Short silences are normal and change nothing. From 5 seconds the idle time is shown, and
    // from 30 the limit as well: 45000 of 120000 gives "idle 45s of 120s".
    if (idle_ms >= 30'000)
        return fmt::format("still working… idle {}s of {}s before timeout", idle_ms / 1000, idle_timeout_ms / 1000);
    if (idle_ms >= 5'000) return fmt::format("Thinking… (idle {}s)", idle_ms / 1000);
    return std::nullopt;
}

std::string blocking_wait_message(uint64_t s) {
    // Called every ten seconds, so in practice 10 and 20 show the first text, 30 to 80 the second,
    // and 90 onwards the reminder of the cancel keys.
    if (s < 30) return fmt::format("Thinking... {}s", s);
    if (s < 90) return fmt::format("Still working... {}s (HTTP fallback has no streaming)", s);
    return fmt::format("Long turn — {}s. Press Esc / q / Ctrl+C to cancel.", s);
}

ToolCallInfo tool_call_info(const Json& element) {
    ToolCallInfo info;
    info.params = Json();
    info.result = Json();
    // Reads leniently: an element that is no object, or a field that is missing or of the wrong
    // type, leaves the defaults in place instead of throwing, so one odd entry cannot spoil the
    // whole reply. `params` and `result` are taken whatever their type.
    if (!element.is_object()) return info;
    if (auto it = element.find("tool"); it != element.end() && it->is_string()) info.tool = it->get<std::string>();
    if (auto it = element.find("params"); it != element.end()) info.params = *it;
    if (auto it = element.find("success"); it != element.end() && it->is_boolean()) info.success = it->get<bool>();
    if (auto it = element.find("result"); it != element.end()) info.result = *it;
    if (auto it = element.find("error"); it != element.end() && it->is_string()) info.error = it->get<std::string>();
    return info;
}

// Removes tool-call markup from streamed reasoning and returns the pieces around it. in_markup_
// carries an open block over to the next push: "a<tool_call>x" gives "a" and drops the rest, then
// "y</tool_call>b" drops up to the closing tag and gives "b".
std::vector<std::string> ThinkingFilter::push(std::string_view text) {
    std::vector<std::string> shown;
    buffer_.append(text);
    while (!buffer_.empty()) {
        if (in_markup_) {
            auto end = buffer_.find("</tool_call>");
            if (end == std::string::npos) {
                buffer_.clear();
                break;
            }
            buffer_.erase(0, end + std::string_view("</tool_call>").size());
            in_markup_ = false;
        } else {
            auto open = buffer_.find("<tool_call");
            if (open == std::string::npos) {
                // Everything left is plain text and is handed out at once; the exchange empties
                // the buffer, so it is not shown again by the next push.
                shown.push_back(std::exchange(buffer_, {}));
                break;
            }
            if (open > 0) {
                shown.push_back(buffer_.substr(0, open));
                buffer_.erase(0, open);
            }
            in_markup_ = true;
        }
    }
    return shown;
}

// Tells the server at intervals that a tool call is still waiting for the user. The thread owns
// all it uses, and the interval is read once here, so a later change affects only objects made
// after it. Destroying the jthread wakes the wait and joins, which may take as long as a request
// already being sent.
KeepAlive::KeepAlive(api::VeskClient client, std::string call_id, std::string chat_id, std::string tool) {
    auto interval = keepalive_interval();
    thread_ = std::jthread([client = std::move(client), call_id = std::move(call_id), chat_id = std::move(chat_id),
                            tool = std::move(tool), interval](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        for (;;) {
            {
                std::unique_lock lock(m);
                // Waits before the first message, so a question answered within one interval sends
                // none. The predicate is never true; the wait ends by time-out or by the stop
                // request.
                if (cv.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) return;
            }
            try {
                client.submit_tool_keepalive(call_id, chat_id, tool);
            } catch (const std::exception&) {
                // The first failed post ends the keep-alives without a message, because the
                // question on the screen must not be disturbed; the decision is still posted
                // afterwards.
                return;
            }
        }
    });
}

std::chrono::milliseconds keepalive_interval() { return std::chrono::milliseconds(keepalive_ms.load()); }
void set_keepalive_interval(std::chrono::milliseconds interval) { keepalive_ms.store(interval.count()); }

}  // namespace vesk::cli::chat
