// The view on a pseudo-terminal against the loopback server: keys typed
// ahead and pastes never answer a question, a paste is text, Ctrl-C ends a
// turn whatever it waits for, an editor stays on its row, a draft survives
// the history, and a stop gives the terminal back until the view continues.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/tui/mod.hpp"
#include "cli_agent.hpp"
#include "support/loopback_server.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"

namespace vesk::cli::tui {
namespace {

using nlohmann::json;
using test::Pty;
using namespace std::chrono_literals;

constexpr std::string_view PAUSED = "choices open in a moment";

// A question takes keys once its own key hint has replaced the pause notice
// on the bottom row (a look for the notice alone could come before it is
// drawn).
bool settled(Pty& pty, std::string_view hint) {
    return pty.wait_until([&] { return pty.screen().row(pty.screen().rows() - 1).find(hint) != std::string::npos; });
}

int run_view(const std::string& url) {
    api::VeskClient client(url);
    client.set_token("tok");
    return run_app(std::make_shared<CliAgent>(client, config::Config::make_new("", "")), false);
}

// Answers the keyboard-protocol query the view sends whenever it takes the
// terminal over, as a terminal that speaks the protocol.
bool take_over(Pty& pty) {
    if (!pty.wait_for("\x1b[?1049h") || !pty.wait_for("\x1b[?u\x1b[c")) return false;
    pty.type("\x1b[?0u\x1b[?62;22c");
    return pty.wait_for("\x1b[>1u");
}

bool shows(Pty& pty, std::string_view text) {
    return pty.wait_until([&] { return pty.screen().text().find(text) != std::string::npos; });
}
bool gone(Pty& pty, std::string_view text) {
    return pty.wait_until([&] { return pty.screen().text().find(text) == std::string::npos; });
}

// A row of the screen holding both texts.
bool row_shows(Pty& pty, std::string_view a, std::string_view b) {
    return pty.wait_until([&] {
        for (int r = 0; r < pty.screen().rows(); ++r) {
            auto row = pty.screen().row(r);
            if (row.find(a) != std::string::npos && row.find(b) != std::string::npos) return true;
        }
        return false;
    });
}

// Ends a streamed answer; once "answered" is on screen the next frames are
// the turn's own, so a hint row seen after it is no leftover.
void finish_turn(test::StreamFeed& feed) {
    feed.send("event: chunk\ndata: {\"content\":\"answered\"}\n\nevent: done\ndata: {}\n\n");
    feed.finish();
}

struct ViewRun {
    test::TempHome home;
    test::ScopedEnv log{"LOG_FILE", "off"};
    // These runs check which keys a question takes, so they keep its real moment.
    test::ScopedEnv hold{"VESK_ANSWER_HOLD_MS", "1000"};
    test::LoopbackServer server;
    std::unique_ptr<Pty> pty;

    void start() {
        pty = Pty::spawn([url = server.base_url()] { return run_view(url); }, 80, 24);
        ASSERT_TRUE(take_over(*pty));
        ASSERT_TRUE(shows(*pty, "/help menu"));
    }
    // The bodies of the requests with this method and path, in order.
    std::vector<json> bodies(std::string_view method, std::string_view path) const {
        std::vector<json> out;
        for (const auto& r : server.requests())
            if (r.method == method && r.path == path) out.push_back(json::parse(r.body));
        return out;
    }
    bool requested(std::string_view method, std::string_view path, size_t n) const {
        return pty->wait_until([&] { return bodies(method, path).size() >= n; });
    }
    void quit() {
        pty->type("\x15/quit\r");
        EXPECT_EQ(pty->wait_exit(), 0);
        EXPECT_TRUE(pty->is_cooked());
    }
};

TEST(ViewOnATerminal, TypedAheadKeysAndPastesNeverAnswerAConfirmation) {
    ViewRun v;
    v.server.on("POST", "/chat/tool-result", test::Answer::json(200, "{}"));
    auto feed = v.server.stream("POST", "/chat/stream");
    v.start();
    v.pty->type("hello\r");
    ASSERT_TRUE(v.requested("POST", "/chat/stream", 1));
    feed->send("event: confirm_tool\ndata: {\"tool\":\"query_collection\",\"call_id\":\"c1\",\"chat_id\":\"ch\","
               "\"params\":{}}\n\n");
    v.pty->type("next step please\r");  // typed on while the question lands
    ASSERT_TRUE(shows(*v.pty, " confirm tool "));
    v.pty->type("oa\r");  // a reflex right after it appeared
    EXPECT_TRUE(shows(*v.pty, PAUSED));  // the view says why nothing happens
    ASSERT_TRUE(settled(*v.pty, "allow once"));
    v.pty->type("\x1b[200~hello\ra\x1b[201~");  // a paste, long after
    v.pty->type("d");                             // the one deliberate key
    ASSERT_TRUE(v.requested("POST", "/chat/tool-result", 1));
    EXPECT_EQ(v.bodies("POST", "/chat/tool-result")[0]["approved"], false);
    ASSERT_TRUE(shows(*v.pty, "denied"));
    finish_turn(*feed);
    ASSERT_TRUE(shows(*v.pty, "answered"));
    ASSERT_TRUE(shows(*v.pty, "/help menu"));
    v.quit();
    EXPECT_EQ(v.bodies("POST", "/chat/tool-result").size(), 1u);
}

// Every other question a command or a turn opens takes no key typed before
// it was drawn, nor a reflex key right after: it is still open, with nothing
// sent, once it takes keys. A step's keys start with the deliberate ones
// that lead to its question and go on with keys typed ahead of it.
TEST(ViewOnATerminal, TypedAheadKeysNeverAnswerAQuestionACommandOrATurnOpens) {
    struct Step {
        std::string keys;
        std::string_view question;  // on screen while it is open
        std::string reflex;         // typed the moment it shows
        std::string_view hint;      // its own key hint, once it takes keys
    };
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> answers;  // GET paths and their JSON
        std::string stream;                                        // the chat turn's whole answer
        std::vector<Step> steps;
        std::vector<std::string> sent;  // every request, in order
    };
    const std::string denied =
        "event: tool_result\ndata: {\"tool\":\"query_collection\",\"result\":{\"success\":false,\"error\":"
        "\"Access to collection 'docs' is not allowed. Use list_collections to see yours.\"}}\n\n"
        "event: done\ndata: {}\n\n";
    const Case cases[] = {
        {"a delete asks first: y typed on would delete", {{"/chats", R"({"chats":[{"chat_id":"c1"}]})"}}, {},
         {{"/chat delete c1\ry", "Delete chat untitled (c1)?", "y\r", "then Enter"}}, {"GET /chats"}},
        {"a pick list whose row commits: Enter would switch the provider", {}, {},
         {{"/provider\r\r", " provider ", "\r", "Esc cancel"}}, {}},
        {"a list, its action menu and the action's question",
         {{"/memory", R"({"memory":{"k":"v"}})"}},
         {},
         {{"/memory\r\r", "memory entries", "\r", "Esc cancel"},
          {"\r\r", "choose action", "\r", "Esc cancel"},
          {"\x1b[B\ry", "Delete memory entry", "y\r", "then Enter"}},
         {"GET /memory"}},
        {"the grant question after a turn: Enter would grant and send again", {}, denied,
         {{"hello\r\r", "Grant access", "\r", "then Enter"}},
         {"POST /chat/stream"}},
        {"a form's first step: typing goes in at once, a reflex Enter does not pass it", {}, {},
         {{"/tasks new\r", "▸ Name", "nightly\r", "Esc cancel"}}, {}},
        // Each step is a question of its own: the Enters of a burst after
        // the one that leaves a step were typed before the next was drawn.
        {"a burst of Enters through the deployment wizard would deploy",
         {{"/auth/zones", R"({"zones":["eu-1"]})"}, {"/auth/machines", R"({"machine_tiers":["small"]})"}},
         {},
         {{"/deploy\r", "What to deploy", "\r", "Esc cancel"},
          {"\r", "Subdomain for the new deployment", "\r", "Esc cancel"},
          {"mysub\r\r\r\r\r\r", "Instance type", "\r", "Esc cancel"}},
         {"GET /auth/zones", "GET /auth/machines"}},
        {"Enter Enter after a form's last field would create the task", {}, {},
         {{"/tasks new\r", "▸ Name", "\r", "Esc cancel"},
          {"nightly\r\r", "▸ Trigger", "\r", "Esc cancel"},
          {"interval:3600\r\r", "▸ Action", "\r", "Esc cancel"},
          {"chat:hi\r\ry", "[y]es create", "y\r", "Esc cancel"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ViewRun v;
        for (const auto& [path, body] : c.answers) v.server.on("GET", path, test::Answer::json(200, body));
        if (!c.stream.empty())
            v.server.on("POST", "/chat/stream", test::Answer{200, {}, c.stream, "text/event-stream", {}});
        v.start();
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.question);
            v.pty->type(step.keys);
            ASSERT_TRUE(shows(*v.pty, step.question)) << v.pty->screen().text();
            v.pty->type(step.reflex);
            ASSERT_TRUE(settled(*v.pty, step.hint));
            EXPECT_TRUE(shows(*v.pty, step.question));  // still asking
        }
        v.pty->type("\x1b");
        ASSERT_TRUE(gone(*v.pty, c.steps.back().question));
        v.quit();
        std::vector<std::string> sent;
        for (const auto& r : v.server.requests()) sent.push_back(r.method + " " + r.path);
        EXPECT_EQ(sent, c.sent);
    }
}

// A sentence typed on in the input box while a tool question opens decides
// nothing: no letter allows, each one held back starts the hold again, and
// every character goes on in the draft where it was being typed.
TEST(ViewOnATerminal, ASentenceTypedThroughAQuestionDecidesNothingAndStaysInTheDraft) {
    ViewRun v;
    v.server.on("POST", "/chat/tool-result", test::Answer::json(200, "{}"));
    auto feed = v.server.stream("POST", "/chat/stream");
    v.start();
    v.pty->type("save my notes\r");
    ASSERT_TRUE(v.requested("POST", "/chat/stream", 1));
    v.pty->type("please hold on a secon");
    ASSERT_TRUE(shows(*v.pty, "please hold on a secon"));
    feed->send("event: confirm_tool\ndata: {\"tool\":\"file_write\",\"call_id\":\"c1\",\"chat_id\":\"ch\","
               "\"params\":{\"path\":\"notes.txt\",\"content\":\"x\"}}\n\n");
    ASSERT_TRUE(shows(*v.pty, " confirm tool "));
    for (char c : std::string_view("d, do not write that file yet")) {
        v.pty->type(std::string_view(&c, 1));
        std::this_thread::sleep_for(60ms);  // a person's typing, not a wait for the view
    }
    EXPECT_TRUE(shows(*v.pty, PAUSED));
    EXPECT_TRUE(shows(*v.pty, " confirm tool "));  // still asking
    EXPECT_TRUE(v.bodies("POST", "/chat/tool-result").empty());
    v.pty->type("\x1b");
    ASSERT_TRUE(v.requested("POST", "/chat/tool-result", 1));
    EXPECT_EQ(v.bodies("POST", "/chat/tool-result")[0]["approved"], false);
    EXPECT_TRUE(shows(*v.pty, "please hold on a second, do not write that file yet")) << v.pty->screen().text();
    finish_turn(*feed);
    ASSERT_TRUE(shows(*v.pty, "answered"));
    v.quit();
}

// A word typed at a yes/no question is its answer only with its Enter: only
// a word that starts with y is a yes, so "maybe" deletes nothing and "no"
// at a question whose default is yes grants nothing.
TEST(ViewOnATerminal, AYesNoQuestionTakesAWordThatStartsWithYAsYesOnly) {
    const std::string denied =
        "event: tool_result\ndata: {\"tool\":\"query_collection\",\"result\":{\"success\":false,\"error\":"
        "\"Access to collection 'docs' is not allowed. Use list_collections to see yours.\"}}\n\n"
        "event: done\ndata: {}\n\n";
    struct Case {
        const char* line;
        std::string_view question;
        const char* word;
    };
    const Case cases[] = {
        {"/chat delete c1\r", "Delete chat untitled (c1)?", "maybe\r"},
        {"hello\r", "Grant access", "no\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        ViewRun v;
        v.server.on("GET", "/chats", test::Answer::json(200, R"({"chats":[{"chat_id":"c1"}]})"));
        v.server.on("POST", "/chat/stream", test::Answer{200, {}, denied, "text/event-stream", {}});
        v.start();
        v.pty->type(c.line);
        ASSERT_TRUE(shows(*v.pty, c.question));
        ASSERT_TRUE(settled(*v.pty, "then Enter"));
        v.pty->type(c.word);
        ASSERT_TRUE(gone(*v.pty, c.question));
        v.quit();
        for (const auto& r : v.server.requests()) {
            EXPECT_NE(r.method, "DELETE") << r.path;
            EXPECT_NE(r.method, "PUT") << r.path;
        }
    }
}

TEST(ViewOnATerminal, APastedBlockIsOneMessageSentOnEnter) {
    ViewRun v;
    auto feed = v.server.stream("POST", "/chat/stream");
    v.start();
    EXPECT_NE(v.pty->output().find("\x1b[?2004h"), std::string::npos);
    v.pty->type("\x1b[200~def f():\r    return 1\rprint(f())\x1b[201~");
    ASSERT_TRUE(shows(*v.pty, "print(f())"));
    EXPECT_TRUE(shows(*v.pty, "    return 1"));
    EXPECT_TRUE(v.server.requests().empty());  // a line feed in a paste sends nothing
    v.pty->type("\r");
    ASSERT_TRUE(v.requested("POST", "/chat/stream", 1));
    EXPECT_EQ(v.bodies("POST", "/chat/stream")[0]["message"], "def f():\n    return 1\nprint(f())");
    finish_turn(*feed);
    ASSERT_TRUE(shows(*v.pty, "answered"));
    ASSERT_TRUE(shows(*v.pty, "/help menu"));
    v.quit();
    const auto& out = v.pty->output();
    EXPECT_GT(out.rfind("\x1b[?2004l"), out.rfind("\x1b[?2004h"));  // off again on the way out
}

TEST(ViewOnATerminal, CtrlCEndsATurnWhoseAnswerNeverStarts) {
    ViewRun v;
    v.server.on("POST", "/chat/stream", test::Answer{200, {}, "", "text/event-stream", std::chrono::minutes(10)});
    v.start();
    v.pty->type("hello\r");
    ASSERT_TRUE(v.requested("POST", "/chat/stream", 1));
    ASSERT_TRUE(shows(*v.pty, "Connecting..."));
    v.pty->type("\x03");
    // At once, without an answer from the server (which waits ten minutes).
    ASSERT_TRUE(v.pty->wait_until([&] { return v.pty->screen().text().find("(cancelled)") != std::string::npos; },
                                  2s));
    ASSERT_TRUE(shows(*v.pty, "/help menu"));
    v.pty->type("again\r");  // the view takes the next message
    ASSERT_TRUE(v.requested("POST", "/chat/stream", 2));
    EXPECT_EQ(v.bodies("POST", "/chat/stream")[1]["message"], "again");
    ASSERT_TRUE(shows(*v.pty, "Esc/Ctrl-C cancel"));
    v.pty->type("\x1b");  // Esc cancels as well
    ASSERT_TRUE(v.pty->wait_until([&] {
        const auto text = v.pty->screen().text();
        return text.find("(cancelled)") != text.rfind("(cancelled)");
    }));
    ASSERT_TRUE(shows(*v.pty, "/help menu"));
    v.quit();
}

TEST(ViewOnATerminal, TwoEntersInAnEditorChangeOneRow) {
    ViewRun v;
    v.server.on("PATCH", "/config", test::Answer::json(200, R"({"updated":"done"})"));
    v.server.on("GET", "/config", test::Answer::json(200, R"({"tovra_url":"","llm_provider":"demo",
        "llm_model":"m","collections":[],"max_tool_rounds":10,"max_context_messages":50})"));
    v.start();
    v.pty->type("/config\r");
    ASSERT_TRUE(shows(*v.pty, " config "));
    v.pty->type("\r ");  // typed before the editor could be read: dropped
    ASSERT_TRUE(settled(*v.pty, "Enter toggle"));
    v.pty->type("\x1b[B\x1b[B\x1b[B\r");  // down to "daemon", on
    ASSERT_TRUE(v.requested("PATCH", "/config", 1));
    ASSERT_TRUE(row_shows(*v.pty, "▸ daemon", " on "));  // rebuilt, still on its row
    v.pty->type("\r");  // off again
    ASSERT_TRUE(v.requested("PATCH", "/config", 2));
    auto changes = v.bodies("PATCH", "/config");
    EXPECT_EQ(changes[0], (json{{"key", "daemon"}, {"value", "on"}}));
    EXPECT_EQ(changes[1], (json{{"key", "daemon"}, {"value", "off"}}));
    ASSERT_TRUE(row_shows(*v.pty, "▸ daemon", " off "));
    v.pty->type("\x1b");
    ASSERT_TRUE(gone(*v.pty, " config "));
    v.quit();
    EXPECT_EQ(v.bodies("PATCH", "/config").size(), 2u);
}

TEST(ViewOnATerminal, ADraftSurvivesUpAndDown) {
    ViewRun v;
    test::write_text(v.home / "vesk_history", "#V2\nearlier\n");
    v.start();
    v.pty->type("line one\x1b\rline two");  // Alt+Enter between the lines
    ASSERT_TRUE(shows(*v.pty, "│line two"));
    v.pty->type("\x1b[A");
    ASSERT_TRUE(shows(*v.pty, "│earlier"));
    EXPECT_TRUE(gone(*v.pty, "line one"));
    v.pty->type("\x1b[B");
    ASSERT_TRUE(shows(*v.pty, "│line one"));
    EXPECT_TRUE(shows(*v.pty, "│line two"));
    v.pty->type("\x03");  // with text on the line Ctrl-C clears it ...
    ASSERT_TRUE(gone(*v.pty, "line two"));
    v.pty->type("\x03");  // ... and on an empty line quits
    EXPECT_EQ(v.pty->wait_exit(), 0);
    EXPECT_EQ(test::read_text(v.home / "vesk_history"), "#V2\nearlier\n");
}

// The view as the job of a small shell (test::run_as_job), so that a stop
// really stops it.
int shell_with_view() {
    return test::run_as_job([] { return run_view("http://127.0.0.1:1"); });
}

TEST(ViewOnATerminal, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
    test::TempHome home;
    test::ScopedEnv log("LOG_FILE", "off");
    auto pty = Pty::spawn(shell_with_view, 70, 16);
    ASSERT_TRUE(take_over(*pty));
    ASSERT_TRUE(pty->wait_until([&] { return pty->output().find(';', pty->output().find("JOB=")) != std::string::npos; }));
    const auto& out = pty->output();
    const pid_t job = std::atoi(out.c_str() + out.find("JOB=") + 4);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(shows(*pty, "/help menu"));
    pty->type("draft");
    ASSERT_TRUE(shows(*pty, "│draft"));

    // Stopped by Ctrl-Z, by a stop signal, and by a stop the view cannot see.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        pty->take_output();
        if (way == 0) pty->type("\x1a");
        else ::kill(job, way == 1 ? SIGTSTP : SIGSTOP);
        ASSERT_TRUE(pty->wait_for("[stopped] "));
        auto left = pty->take_output();
        if (way < 2) {  // the terminal is as the view found it
            EXPECT_TRUE(pty->is_cooked());
            EXPECT_TRUE(pty->cursor_shown());
            for (auto seq : {"\x1b[<1u", "\x1b[?2004l", "\x1b[?1049l"}) EXPECT_NE(left.find(seq), std::string::npos) << seq;
        }
        pty->type(way < 2 ? "fg\r" : "\r");
        ASSERT_TRUE(take_over(*pty));  // all modes again ...
        ASSERT_TRUE(pty->wait_for("\x1b[2J"));  // ... and the whole screen drawn afresh
        ASSERT_TRUE(shows(*pty, "│draft"));
        EXPECT_TRUE(shows(*pty, "/help menu"));
        EXPECT_FALSE(pty->is_cooked());
        EXPECT_NE(pty->output().rfind("\x1b[?2004h"), std::string::npos);
    }
    pty->type("\x03\x03");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
}

}  // namespace
}  // namespace vesk::cli::tui
