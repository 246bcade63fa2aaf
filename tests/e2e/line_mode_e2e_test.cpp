// The line-mode shell against the fake server, as a user meets it: what is
// typed is kept, and the keys that mean "stop" stop without sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/completion.hpp"
#include "e2e/fake_start.hpp"
#include "support/hostile.hpp"

namespace vesk::test {
namespace {

const std::chrono::seconds SIGN_IN{30};  // the device flow polls after 5 s

// A start with an agent already chosen, so no first-run wizard asks first.
struct Shell {
    FakeStart start;
    explicit Shell(const std::string& scenario = "{}") : start(scenario) {
        std::filesystem::create_directories(start.dir / "home");
        write_text(start.dir / "home" / "config.toml", "[default]\nactive_agent_name = 'helper'\n");
    }
    std::unique_ptr<Pty> open(std::vector<std::string> args = {"--classic"}) const { return start.spawn(std::move(args)); }
    std::vector<std::string> history() const {
        auto path = start.dir / "home" / "vesk_history";
        if (!std::filesystem::exists(path)) return {};
        return cli::completion::parse_history_file(read_text(path));
    }
    bool history_has(std::string_view line) const {
        auto h = history();
        return std::find(h.begin(), h.end(), line) != h.end();
    }
};

bool shows(Pty& pty, std::string_view text, std::chrono::milliseconds limit = Pty::DEFAULT_WAIT) {
    return pty.wait_until([&] { return pty.screen().text().find(text) != std::string::npos; }, limit);
}

// The prompt, once the start is over.
bool ready(Pty& pty) { return shows(pty, "helper >", SIGN_IN); }

TEST(HistoryEndToEnd, EveryLineIsInTheFileWhateverEndsTheSessionAndAMaskIsNeverSent) {
    Shell shell;
    // Two line-mode sessions on one home at once; the one that quits last
    // must not take the other's lines away.
    auto first = shell.open();
    auto second = shell.open();
    ASSERT_TRUE(ready(*first)) << first->output();
    ASSERT_TRUE(ready(*second)) << second->output();
    first->type("/think\r");
    ASSERT_TRUE(first->wait_for("Show thinking"));
    second->type("/debug\r");
    ASSERT_TRUE(second->wait_for("Debug mode"));
    first->type("/quit\r");
    EXPECT_EQ(first->wait_exit(), 0);
    second->type("/webhook update w1 --secret s3cr3t\r");
    ASSERT_TRUE(second->wait_until([&] { return shell.history_has("/webhook update w1 --secret ***"); }));
    // Closing the terminal window: nothing typed is lost.
    second->signal(SIGHUP);
    EXPECT_EQ(second->wait_exit(), 128 + SIGHUP);
    EXPECT_EQ(shell.history(), (std::vector<std::string>{"/think", "/debug", "/quit", "/webhook update w1 --secret ***"}));

    // The next start recalls the masked line; entered as it stands, it is refused.
    auto third = shell.open();
    auto view = shell.open({});
    ASSERT_TRUE(ready(*third)) << third->output();
    third->type("\x1b[A\r");  // Up, Enter
    ASSERT_TRUE(third->wait_for("That value was masked in the history; type it again."));
    third->type("/quit\r");
    EXPECT_EQ(third->wait_exit(), 0);
    EXPECT_EQ(read_text(shell.start.dir / "requests.jsonl").find("***"), std::string::npos);

    // The full-screen view writes through the same writer, as it goes.
    ASSERT_TRUE(view->wait_for("\x1b[?1049h", SIGN_IN)) << view->output();
    ASSERT_TRUE(shows(*view, "Enter send"));
    view->type("/status\r");
    ASSERT_TRUE(view->wait_until([&] { return shell.history_has("/status"); }));
    view->signal(SIGTERM);
    EXPECT_EQ(view->wait_exit(), 128 + SIGTERM);
    EXPECT_TRUE(view->is_cooked());
    EXPECT_EQ(shell.history().back(), "/status");
}

// The recorded requests as "METHOD path" lines.
std::vector<std::string> requests(const Shell& shell) {
    std::vector<std::string> out;
    std::istringstream lines(read_text(shell.start.dir / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        auto r = nlohmann::json::parse(line);
        out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    }
    return out;
}

TEST(LineModeEndToEnd, CtrlCOrEscWhileAWaitLastsReturnsToThePromptAndNothingIsEchoed) {
    for (std::string_view stop : {"\x03", "\x1b"}) {
        SCOPED_TRACE(stop == "\x03" ? "Ctrl-C" : "Esc");
        // A deployment listing that takes a minute to answer.
        Shell shell(R"({"routes": [
            {"method": "GET", "path": "/auth/deployments", "delay_ms": 60000, "body": {"deployments": []}}]})");
        auto pty = shell.open();
        ASSERT_TRUE(ready(*pty)) << pty->output();

        pty->type("/keys\r");
        ASSERT_TRUE(shows(*pty, "Loading deployments"));
        pty->type("abc");  // typed on while the command waits
        pty->drain();
        EXPECT_EQ(pty->screen().text().find("abc"), std::string::npos) << pty->screen().text();
        pty->type(stop);
        ASSERT_TRUE(pty->wait_for("(cancelled)"));
        // The letters were neither echoed nor lost: they wait at the prompt.
        ASSERT_TRUE(shows(*pty, "helper > abc")) << pty->screen().text();
        EXPECT_EQ(pty->output().find("^["), std::string::npos);

        pty->type("\x15/quit\r");  // Ctrl-U empties the line first
        EXPECT_EQ(pty->wait_exit(), 0);
        EXPECT_TRUE(pty->is_cooked());
        EXPECT_EQ(shell.history(), (std::vector<std::string>{"/keys", "/quit"}));
        for (const auto& r : requests(shell)) EXPECT_EQ(r.find("/keys"), std::string::npos) << r;
    }
}

TEST(LineModeEndToEnd, CtrlCRightAfterAYesAnswerStopsTheWaitItStarted) {
    // The answer's Enter starts the deletion; a Ctrl-C typed with it, read
    // before the wait began, ends that wait all the same.
    Shell shell(R"({"routes": [
        {"method": "DELETE", "path": "/memory/qs", "delay_ms": 60000, "body": {}}]})");
    auto pty = shell.open();
    ASSERT_TRUE(ready(*pty)) << pty->output();

    pty->type("/memory delete qs\r");
    ASSERT_TRUE(shows(*pty, "(y/N)")) << pty->output();
    pty->type("y\r\x03");
    ASSERT_TRUE(pty->wait_for("(cancelled)")) << pty->output();
    ASSERT_TRUE(pty->wait_for("helper"));

    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
}

// Whatever word answers a yes/no question, all of it up to its Enter is the
// question's: nothing of it reaches the agent, and only a word that starts
// with y is a yes.
TEST(LineModeEndToEnd, AYesNoAnswerTypedOutSendsNothingToTheAgent) {
    struct Case {
        const char* word;
        bool yes;
    };
    const Case cases[] = {{"nope", false}, {"nah", false}, {"maybe", false}, {"yeah", true}, {"yep", true}};
    Shell shell;
    auto pty = shell.open();
    ASSERT_TRUE(ready(*pty)) << pty->output();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        pty->type("/memory delete k1\r");
        ASSERT_TRUE(pty->wait_for("(y/N)")) << pty->output();
        pty->type(std::string(c.word) + "\r");
        ASSERT_TRUE(pty->wait_for(c.yes ? "Failed to delete memory" : "Cancelled.")) << pty->output();  // k1 is not kept
        ASSERT_TRUE(pty->wait_for("helper")) << pty->output();
    }
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(shell.history(), (std::vector<std::string>{"/memory delete k1", "/quit"}));
    auto sent = requests(shell);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "DELETE /memory/k1"), 2);  // the two words with a y first
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /chat/stream"), 0);
}

// A tool question holds back keys that choose for a moment once it shows:
// Enters typed at once, meant for what came before, neither allow the call
// nor skip its note.
TEST(LineModeEndToEnd, EntersTypedAsAToolQuestionShowsAllowNothing) {
    ScopedEnv hold("VESK_ANSWER_HOLD_MS", "1000");
    Shell shell(R"({"routes": [{"method": "POST", "path": "/chat/tool-result", "body": {}}],
        "stream": [
            {"event": "confirm_tool", "data": {"tool": "shell_exec", "call_id": "call-1",
                                                "params": {"command": "echo hidden"}},
             "if_denied": [{"event": "chunk", "data": {"content": "Left it alone."}}, {"event": "done", "data": {}}]},
            {"event": "chunk", "data": {"content": "Ran it."}}, {"event": "done", "data": {}}]})");
    auto pty = shell.open();
    ASSERT_TRUE(ready(*pty)) << pty->output();
    pty->type("run it\r");
    ASSERT_TRUE(pty->wait_for("Allow once"));
    pty->type("\r\r");
    pty->drain(std::chrono::milliseconds(300));
    EXPECT_EQ(pty->output().find("Message to the agent"), std::string::npos);
    pty->type("\x1b");  // leaving the question denies the call
    ASSERT_TRUE(pty->wait_for("Reason for denial"));
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_for("Left it alone.")) << pty->output();
    ASSERT_TRUE(pty->wait_until([&] {  // the prompt again, below the answer
        auto text = pty->screen().text();
        auto prompt = text.rfind("helper >");
        return prompt != std::string::npos && prompt > text.rfind("Left it alone.");
    }));
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    std::istringstream lines(read_text(shell.start.dir / "requests.jsonl"));
    int decisions = 0;
    for (std::string line; std::getline(lines, line);) {
        auto r = nlohmann::json::parse(line);
        if (r["path"] != "/chat/tool-result") continue;
        auto body = nlohmann::json::parse(r["body"].get<std::string>());
        if (body.value("keepalive", false)) continue;
        ++decisions;
        EXPECT_EQ(body["approved"], false) << body;
    }
    EXPECT_EQ(decisions, 1);
}

// The bodies of the recorded requests to `path`.
std::vector<nlohmann::json> bodies(const Shell& shell, std::string_view path) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_text(shell.start.dir / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        auto r = nlohmann::json::parse(line);
        if (r["path"] == path) out.push_back(nlohmann::json::parse(r["body"].get<std::string>()));
    }
    return out;
}

// Typed a key at a time, as a person types: `gap` between two keys.
void type_slowly(Pty& pty, std::string_view text, std::chrono::milliseconds gap) {
    for (char c : text) {
        pty.type(std::string_view(&c, 1));
        std::this_thread::sleep_for(gap);  // the typist's pace, not a wait for the program
    }
}

// Keys typed while a turn runs are the next prompt's, whole and in order:
// a command typed right after a message runs as that command (and its
// secret is masked in the history), a line typed as the turn ends arrives
// whole, and nothing typed goes to the agent.
TEST(LineModeEndToEnd, KeysTypedWhileATurnRunsReachTheNextPromptWhole) {
    Shell shell(R"({"stream": [{"event": "chunk", "data": {"content": "Working on it. "}},
                                 {"event": "chunk", "data": {"content": "All done."}, "delay_ms": 1500},
                                 {"event": "done", "data": {}}]})");
    auto pty = shell.open();
    ASSERT_TRUE(ready(*pty)) << pty->output();
    pty->type("hello\r");
    pty->type("/set openai_api_key sk-TYPEAHEAD-456\r");
    ASSERT_TRUE(pty->wait_until([&] { return shell.history_has("/set openai_api_key ***"); })) << pty->output();

    pty->type("again\r");
    ASSERT_TRUE(shows(*pty, "Working on it.")) << pty->screen().text();
    pty->type("/stat");
    ASSERT_TRUE(shows(*pty, "helper > /stat")) << pty->screen().text();  // once the turn is over
    pty->type("us\r");
    ASSERT_TRUE(pty->wait_until([&] { return shell.history_has("/status"); })) << pty->output();
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_EQ(shell.history(), (std::vector<std::string>{"hello", "/set openai_api_key ***", "again", "/status",
                                                         "/quit"}));
    auto messages = bodies(shell, "/chat/stream");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["message"], "hello");
    EXPECT_EQ(messages[1]["message"], "again");
}

// A sentence typed on while a tool question opens decides nothing: its
// letters and Space never choose nor move the highlight, each one held back
// starts the hold again, and the whole sentence waits at the next prompt.
TEST(LineModeEndToEnd, ASentenceTypedThroughAToolQuestionDecidesNothing) {
    ScopedEnv hold("VESK_ANSWER_HOLD_MS", "1000");
    Shell shell(R"({"routes": [{"method": "POST", "path": "/chat/tool-result", "body": {}}],
        "stream": [
            {"event": "chunk", "data": {"content": "Writing it. "}},
            {"event": "confirm_tool", "delay_ms": 1000,
             "data": {"tool": "file_write", "call_id": "call-1", "params": {"path": "notes.txt", "content": "x"}},
             "if_denied": [{"event": "chunk", "data": {"content": "Left it alone."}}, {"event": "done", "data": {}}]},
            {"event": "chunk", "data": {"content": "Wrote it."}}, {"event": "done", "data": {}}]})");
    auto pty = shell.open();
    ASSERT_TRUE(ready(*pty)) << pty->output();
    pty->type("save my notes\r");
    ASSERT_TRUE(shows(*pty, "Press Esc")) << pty->screen().text();  // the turn runs
    pty->type("please hold on a ");
    ASSERT_TRUE(shows(*pty, "Allow once")) << pty->screen().text();
    // "adjust the jar": a j that would move the highlight, Spaces that would choose.
    type_slowly(*pty, "second, do not write that file yet, adjust the jar", std::chrono::milliseconds(60));
    EXPECT_TRUE(shows(*pty, "read first — choices open in a moment")) << pty->screen().text();
    EXPECT_EQ(pty->screen().text().find("Message to the agent"), std::string::npos) << pty->screen().text();
    EXPECT_TRUE(bodies(shell, "/chat/tool-result").empty());
    pty->type("\x1b");  // leaving the question denies the call
    ASSERT_TRUE(shows(*pty, "Reason for denial")) << pty->screen().text();
    pty->type("\x1b");
    ASSERT_TRUE(shows(*pty, "Left it alone.")) << pty->screen().text();
    ASSERT_TRUE(shows(*pty, "helper > please hold on a second, do not write that file yet, adjust the jar"))
        << pty->screen().text();
    pty->type("\x15/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    auto decisions = bodies(shell, "/chat/tool-result");
    std::erase_if(decisions, [](const nlohmann::json& b) { return b.value("keepalive", false); });
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0]["approved"], false) << decisions[0];
}

// A `.env` file, in the working directory or above, cannot lower the hold
// (it may come with a checkout one did not write): it is ignored with a
// warning, and keys typed at once still choose nothing.
TEST(LineModeEndToEnd, ADotEnvFileCannotLowerTheHold) {
    Shell shell;
    write_text(shell.start.dir / ".env", "VESK_ANSWER_HOLD_MS=0\n");
    auto sub = shell.start.dir / "work";
    std::filesystem::create_directories(sub);
    // Started from below the file, with the variable not set at all.
    auto pty = Pty::spawn_program({"/usr/bin/env", "-u", "VESK_ANSWER_HOLD_MS", "-C", sub.string(),
                                   (bin_dir() / "tovra-vesk-cli").string(), "--classic"},
                                  110, 40);
    ASSERT_TRUE(ready(*pty)) << pty->output();
    EXPECT_NE(pty->output().find("VESK_ANSWER_HOLD_MS in " + (shell.start.dir / ".env").string() + " is ignored"),
              std::string::npos)
        << pty->output();
    pty->type("/memory delete k1\r");
    ASSERT_TRUE(shows(*pty, "(y/N)")) << pty->screen().text();
    pty->type("y\r");
    ASSERT_TRUE(shows(*pty, "read first")) << pty->screen().text();
    pty->drain(std::chrono::milliseconds(300));
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_for("Cancelled.")) << pty->output();
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    for (const auto& r : requests(shell)) EXPECT_NE(r, "DELETE /memory/k1");
}

// Nothing a user types or pastes, in either view, carries a control to the
// terminal, the history or the agent; a paste keeps its line breaks and tabs.
TEST(InputEndToEnd, NoControlTypedOrPastedReachesTheTerminalTheHistoryOrTheAgent) {
    struct Case { const char* name; std::string keys; std::string sent; };
    const Case cases[] = {
        {"a hostile paste", "\x1b[200~hello " + std::string(HOSTILE) + " world\x1b[201~",
         "hello " + std::string(HOSTILE_SHOWN) + " world"},
        {"8-bit controls and overrides typed", "a\xc2\x9b" "b\u202Ec\x1b[155ud", "abcd"},
        {"a paste of rows and columns", "\x1b[200~col1\tcol2\r\nrow2\x1b[201~", "col1\tcol2\nrow2"},
    };
    for (bool view : {false, true}) {
        SCOPED_TRACE(view ? "full-screen view" : "line mode");
        Shell shell(R"({"stream": [{"event": "chunk", "data": {"content": "Noted."}}, {"event": "done", "data": {}}]})");
        auto pty = shell.open(view ? std::vector<std::string>{} : std::vector<std::string>{"--classic"});
        // Keys go in once the entry takes them: the prompt has turned
        // bracketed paste on, or the view's input box is back.
        const auto ready_for_keys = [&] {
            return view ? shows(*pty, "Enter send", SIGN_IN) : pty->wait_for("\x1b[?2004h", SIGN_IN);
        };
        ASSERT_TRUE(ready_for_keys()) << pty->output();
        pty->take_output();  // the start
        std::vector<std::string> sent;
        std::string drawn;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (!sent.empty()) {
                ASSERT_TRUE(ready_for_keys()) << pty->output();
            }
            drawn += pty->take_output();
            pty->type(c.keys);
            pty->type("\r");
            sent.push_back(c.sent);
            ASSERT_TRUE(pty->wait_until([&] {
                auto text = pty->screen().text();
                size_t answers = 0;
                for (auto at = text.find("Noted."); at != std::string::npos; at = text.find("Noted.", at + 1)) ++answers;
                return answers == sent.size() && shell.history().size() == sent.size();
            })) << pty->screen().text();
        }
        ASSERT_TRUE(ready_for_keys());
        pty->type("/quit\r");
        EXPECT_EQ(pty->wait_exit(), 0);
        drawn += pty->take_output();
        EXPECT_EQ(hostile_sequence_in(drawn), std::nullopt) << drawn;
        auto history = shell.history();
        history.resize(std::min(history.size(), sent.size()));  // and "/quit"
        EXPECT_EQ(history, sent);
        std::vector<std::string> messages;
        std::istringstream lines(read_text(shell.start.dir / "requests.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            auto r = nlohmann::json::parse(line);
            if (r["path"] == "/chat/stream") messages.push_back(nlohmann::json::parse(r["body"].get<std::string>())["message"].get<std::string>());
        }
        EXPECT_EQ(messages, sent);
    }
}

}  // namespace
}  // namespace vesk::test
