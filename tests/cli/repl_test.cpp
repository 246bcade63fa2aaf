/*
 * Checks the interactive shell, from single output helpers up to whole sessions. The helpers and
 * the login run in the test process with captured output. The shell itself runs in a child on a
 * pseudo-terminal, where the test types keys and waits for text before typing more. What the child
 * knows, such as chat turns and the log threshold, comes back as <<...>> markers. Each shell test
 * sets up a temporary home before it starts the child, so history is kept there and can outlast
 * one shell.
 */
#include "cli/repl.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "cli_agent.hpp"
#include "log.hpp"
#include "support/fake_opener.hpp"
#include "support/loopback_server.hpp"
#include "support/pty.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

namespace vesk::cli::repl {
namespace {

using test::Pty;

TEST(ShortInput, OnlyTinyInputsStartingWithASign) {
    struct Case {
        std::string_view text;
        bool held;
    };
    // Held back are inputs of at most two bytes whose first character is neither a letter, a digit
    // nor a slash. Because bytes are counted, the accented letter with a sign is already too long
    // at three, while the inverted question mark alone takes two and is held.
    const Case cases[] = {
        {"?h", true},
        {"!", true},
        {"hi", false},
        {"42", false},
        {"/q", false},
        {"\xc3\xa9?", false},  // an accented letter and a sign: three bytes
        {"\xc3\xa9", false},   // a letter in the Unicode sense
        {"\xc2\xbf", true},    // an inverted question mark alone
        {"?hx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_short_noise(c.text), c.held);
    }
    // The sign is dropped and the rest offered as a command: "?h" becomes "/h".
    EXPECT_EQ(short_input_hint("?h"),
              "\x1b[33mDid you mean \x1b[0m\x1b[32m/h\x1b[0m\x1b[33m?\x1b[0m Short messages must start with a letter, "
              "number, or \x1b[32m/\x1b[0m.\n");
}

TEST(SessionContext, PartsInOrderAndOnlyWhenKnown) {
    // The chat id is cut to its first eight characters, the model loses the provider in front of
    // the slash, and 3 is shown as turn 4, the one about to begin.
    EXPECT_EQ(session_context_line(std::string("0123456789abc"), "openai/gpt-4o", 2, 3),
              "  \x1b[2mchat:01234567  \u00b7  gpt-4o  \u00b7  2 collections  \u00b7  turn 4\x1b[0m\n");
    EXPECT_EQ(session_context_line(std::nullopt, "claude", 0, 0), "  \x1b[2mclaude\x1b[0m\n");
    // With nothing known the result is empty, without a line feed, so no blank line appears.
    EXPECT_EQ(session_context_line(std::nullopt, "", 0, 0), "");
}

TEST(DebugToggle, ThresholdFollowsTheFlagWhateverItWas) {
    // The threshold is global to the process; left changed, it would affect the tests that run
    // after this one.
    auto saved = log::MIN_LEVEL.load();
    CliAgent agent(api::VeskClient("http://127.0.0.1:9"), config::Config::make_new("", ""));
    // Starts from a level that neither state uses. Switching off must give INFO, not a return to
    // ERROR.
    log::MIN_LEVEL = log::ERROR;
    EXPECT_TRUE(toggle_debug_mode_with_logging(agent));
    EXPECT_EQ(log::MIN_LEVEL.load(), log::DEBUG);
    EXPECT_FALSE(toggle_debug_mode_with_logging(agent));
    EXPECT_EQ(log::MIN_LEVEL.load(), log::INFO);
    EXPECT_FALSE(agent.is_debug());
    // Reached even when a check above fails, since EXPECT, unlike ASSERT, does not leave the test.
    log::MIN_LEVEL = saved;

    auto on = debug_lines(true);
    EXPECT_TRUE(on.starts_with("Debug mode: \x1b[33mON\x1b[0m\n  \x1b[2mlog level: DEBUG \u00b7 stderr echo: ON\x1b[0m\n"
                               "Logs written to: \x1b[33m"))
        << on;
    EXPECT_NE(debug_lines(false).find("log level: INFO \u00b7 stderr echo: OFF"), std::string::npos);
}

TEST(LoginOutput, CodeBoxIsSixtyColumnsOnWideTerminals) {
    // 60 is the narrowest of the three and already gets the full box; 200 must not stretch it.
    for (size_t width : {60u, 80u, 200u}) {
        auto box = device_code_text("ABCD-EFGH", "https://id.example/activate", width);
        std::vector<std::string> lines;
        // Takes only text that ends in a line feed; anything after the last one would be left out.
        for (size_t pos = 0, end; (end = box.find('\n', pos)) != std::string::npos; pos = end + 1)
            lines.push_back(box.substr(pos, end - pos));
        ASSERT_EQ(lines.size(), 7u);  // frame, five rows, frame
        // Colour codes take no columns, so the measured width is 2 for the indent plus 60 for the
        // box, on rows with and without colour.
        for (const auto& l : lines) EXPECT_EQ(text::visible_width(l), 62u) << l;  // two blanks of indent
        EXPECT_NE(box.find("Your code:  \x1b[33m\x1b[1mABCD-EFGH\x1b[0m"), std::string::npos);
        EXPECT_NE(box.find("Open: \x1b[36mhttps://id.example/activate\x1b[0m"), std::string::npos);
    }
}

TEST(Login, ReportsInColourAndKeepsTheOldTokenOnFailure) {
    // One login attempt: the server's answer, the text shown, and the token that the client must
    // hold afterwards.
    struct Case {
        const char* why;
        test::Answer login;
        std::string shown;     // in the output
        std::string bearer;    // on the next request
        size_t reasons = 1;    // how often the red failure text appears
    };
    // Only the first row replaces the token. A blocked account is answered with status 200, so the
    // status alone does not decide that a login succeeded.
    const Case cases[] = {
        {"signed in", test::Answer::json(200, R"({"token":"session-2","name":"Ann","email":"a@x"})"),
         "\x1b[32mWelcome, Ann! (a@x)\x1b[0m\n", "Bearer session-2", 0},
        {"refused", test::Answer::json(401, R"({"error":"bad token"})"), "\x1b[31mLogin failed: ", "Bearer old", 1},
        {"server error", test::Answer::json(500, R"({"error":"down"})"), "\x1b[31mLogin failed: ", "Bearer old", 1},
        {"blocked", test::Answer::json(200, R"({"user_role":"blocked","error":"nope"})"),
         "\x1b[31mAccount Blocked: nope\x1b[0m\n", "Bearer old", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::LoopbackServer server;  // identity provider and Vesk server in one
        // The server allows polling without a pause (interval 0), and the lower bound passed to
        // cmd_login is 10 ms, so the device flow does not slow the test down.
        server.on("POST", "/oauth/device/code",
                  test::Answer::json(200, R"({"device_code":"dc","user_code":"WDJB-MJHT",
                      "verification_uri":"https://id.example/activate",
                      "verification_uri_complete":"https://id.example/activate?c=1","expires_in":600,"interval":0})"));
        server.on("POST", "/oauth/token", test::Answer::json(200, R"({"access_token":"id-token","token_type":"Bearer"})"));
        server.on("POST", "/auth/login", c.login);
        server.on("GET", "/chats", test::Answer::json(200, R"({"chats":[]})"));
        // Sends the device flow to the loopback server instead of a real identity provider, so it
        // has to be set before cmd_login runs.
        test::ScopedEnv domain("AUTH0_DOMAIN", server.base_url());
        test::ScopedEnv client_id("AUTH0_CLIENT_ID", "client-1");
        test::FakeOpener opener;
        CliAgent agent(api::VeskClient(server.base_url()), config::Config::make_new("", ""));
        // A known token from before, so that a failed login can be told apart from one that
        // cleared it.
        agent.client().set_token("old");

        testing::internal::CaptureStdout();
        cmd_login(agent, {.min_interval = std::chrono::milliseconds(10)});
        auto shown = testing::internal::GetCapturedStdout();
        EXPECT_NE(shown.find("\x1b[2mRequesting authorization...\x1b[0m\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Your code:  \x1b[33m\x1b[1mWDJB-MJHT"), std::string::npos);
        EXPECT_NE(shown.find("Browser opened. Enter the code above if prompted.\n"), std::string::npos);
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        size_t red = 0;
        // Moving on by one character after each match makes the loop count every occurrence and
        // end when find returns npos.
        for (size_t at = 0; (at = shown.find("\x1b[31m", at)) != std::string::npos; ++at) ++red;
        EXPECT_EQ(red, c.reasons) << shown;
        size_t failed = 0;  // the error's own text follows one prefix, never a repeated one
        for (size_t at = 0; (at = shown.find("Login failed:", at)) != std::string::npos; ++at) ++failed;
        // At most one, not exactly one: a blocked account has a text of its own, and a success has
        // none.
        EXPECT_LE(failed, 1u) << shown;

        // The chats are of no interest here. The call is made only for its authorization header,
        // which shows which token the client now uses.
        agent.client().list_chats();
        auto last = server.requests().back();
        EXPECT_EQ(last.header("authorization"), c.bearer);
    }
}

// --- The whole shell on a pseudo-terminal ------------------------------------------

std::string escaped(std::string_view s) {
    std::string out;
    // Writes a line feed as a backslash and an n, so a message of several lines stays inside one
    // marker that can be searched as a whole.
    for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // Without the flush a marker could stay in the buffer while the test waits for it.
    std::fflush(stdout);
}

// The shell against a loopback server of its own (started in the child, so
// the test process stays single-threaded while it forks). Chat turns are
// echoed as markers; the log threshold is reported when the shell ends.
std::unique_ptr<Pty> spawn_shell(bool connected) {
    // connected is captured by value, and server and agent are made inside the function, so the
    // child owns all it uses.
    return Pty::spawn([connected] {
        test::LoopbackServer server;
        server.on("GET", "/models", test::Answer::json(200, R"({"provider":"prov","models":["gpt-4o","gpt-4o-mini"]})"));
        server.on("GET", "/tools/server", [](const test::RecordedRequest&) {
            say("<<FILLED>>\n");  // the filler's last request: every list before it is stored
            return test::Answer::json(200, "[]");
        });
        // The confirmation of a setting repeats the "updated" text, which is where "Set max rounds
        // = 7" in the routing test comes from.
        server.on("PATCH", "/config", test::Answer::json(200, R"({"updated":"max rounds = 7"})"));
        server.on("GET", "/config", test::Answer::json(200, R"({"tovra_url":"http://db.example:8080","llm_provider":"prov","llm_model":"gpt-4o",
                       "collections":[],"max_tool_rounds":7,"max_context_messages":50})"));
        auto cfg = config::Config::make_new(connected ? "http://db.example:8080" : "", "");
        cfg.llm_provider = "prov";
        cfg.llm_model = "gpt-4o";
        // The deployment fields go together with the server address: without them the shell starts
        // in the state that the gate test needs.
        if (connected) {
            cfg.deployment_id = "dep-1";
            cfg.deployment_subdomain = "dep";
            cfg.active_agent_name = "helper";
        }
        auto agent = std::make_shared<CliAgent>(api::VeskClient(server.base_url()), cfg);
        ShellParts parts;
        // Replaces the two steps that would need a real deployment, connecting and a chat turn.
        // Reading lines, routing and history stay the shell's own.
        parts.establish_connection = [connected](CliAgent&) { return connected; };
        parts.chat_turn = [](CliAgent&, std::string_view t) { say("<<TURN:" + escaped(t) + ">>\n"); };
        int rc = run(agent, false, parts);
        // Printed after run() has returned, so the test sees the threshold that the session left
        // behind.
        say("<<LEVEL=" + std::to_string(log::MIN_LEVEL.load()) + ">>\n");
        return rc;
    });
}

TEST(Shell, GateRefusesEverythingButTheFreeCommandsWithoutADeployment) {
    test::TempHome home;
    auto pty = spawn_shell(false);
    ASSERT_TRUE(pty->wait_for("No deployment connected."));
    ASSERT_TRUE(pty->wait_for("Use /deployments to connect, or /help for commands."));
    // The end of the gate's message, exactly as the shell prints it; the text is matched
    // literally.
    const char* gate = "to connect to an Tovra instance first.";

    pty->type("/model\r");
    ASSERT_TRUE(pty->wait_for(gate));
    pty->type("hello\r");  // plain text is refused too
    ASSERT_TRUE(pty->wait_for(gate));
    // Discards the earlier refusals. Otherwise the check below would find them and say nothing
    // about the next two inputs.
    pty->take_output();
    // This command and the short-input hint both have to get past the gate: neither may print the
    // refusal or start a turn.
    pty->type("/log 5\r");  // only an empty line
    pty->type("?h\r");
    ASSERT_TRUE(pty->wait_for("Did you mean"));
    auto between = pty->take_output();
    EXPECT_EQ(between.find("Tovra instance first"), std::string::npos) << between;
    EXPECT_EQ(between.find("<<TURN"), std::string::npos);

    pty->type("/help\r");
    ASSERT_TRUE(pty->wait_for("Show this help"));
    ASSERT_TRUE(pty->wait_for("\x1b[?2004h"));  // reading keys: Ctrl+C reaches the editor, not the process
    pty->type("\x03");
    ASSERT_TRUE(pty->wait_for("\x1b[2m(Ctrl+C - type /quit to exit)\x1b[0m"));
    pty->type("/debug\r");
    ASSERT_TRUE(pty->wait_for("log level: DEBUG"));
    pty->type("/debug\r");
    ASSERT_TRUE(pty->wait_for("log level: INFO"));
    // The third switch leaves debug mode on when the shell ends, which the marker after /quit then
    // shows.
    pty->type("/debug\r");
    ASSERT_TRUE(pty->wait_for("log level: DEBUG"));
    pty->type("/quit\r");
    ASSERT_TRUE(pty->wait_for("<<LEVEL=0>>"));  // debug left on lowers the threshold
    EXPECT_EQ(pty->wait_exit(), 0);

    auto path = home / "vesk_history";
    // The refused lines and the held-back "?h" are kept too. /debug was entered three times in a
    // row but is stored once, and the Ctrl+C leaves no entry.
    EXPECT_EQ(test::read_text(path), "#V2\n/model\nhello\n/log 5\n?h\n/help\n/debug\n/quit\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone,
    // since the history holds whatever was typed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Shell, ConnectedRoutingContinuationAndHints) {
    test::TempHome home;
    auto pty = spawn_shell(true);
    ASSERT_TRUE(pty->wait_for("Ready."));

    // In the C++ text this is the word, one backslash and Enter. The backslash at the end asks for
    // another line and is not part of the message.
    pty->type("first\\\r");
    ASSERT_TRUE(pty->wait_for("\x1b[2m  ...\x1b[0m "));
    pty->type("second\r");
    // The two lines arrive as one turn joined by a line feed, which escaped() shows as a backslash
    // and an n.
    ASSERT_TRUE(pty->wait_for("<<TURN:first\\nsecond>>")) ;

    pty->type("alone\\\r");
    ASSERT_TRUE(pty->wait_for("\x1b[2m  ...\x1b[0m "));
    pty->type("\x03");  // Ctrl+C on the continuation keeps what was typed
    ASSERT_TRUE(pty->wait_for("<<TURN:alone>>"));

    // The hint for short input depends on the first character, not on length alone, so this one
    // goes through.
    pty->type("ab\r");  // two letters are a message
    ASSERT_TRUE(pty->wait_for("<<TURN:ab>>"));

    pty->type("ls -la\r");
    ASSERT_TRUE(pty->wait_for("That looks like a shell command. Try asking your agent:"));
    ASSERT_TRUE(pty->wait_for("run ls -la"));

    struct Case {
        const char* input;
        const char* answer;
    };
    // The rows run in one shell, in order. Commands are matched exactly: "/Quit" and "/quit now"
    // are unknown and do not end the session. An incomplete command answers with its usage.
    // min-score 1.5 is refused for its range, and several blanks between key and value count as
    // one separator.
    const Case cases[] = {
        {"/Quit\r", "Unknown command. Type /help for available commands."},
        {"/quit now\r", "Unknown command."},
        {"/set\r", "Usage: /set <key> <value>"},
        {"/memory set\r", "Unknown /memory subcommand. Usage:"},
        {"/memory customer\r", "  /memory customer delete <agent-id> <customer-id> <key>"},
        {"/permissionsx\r", "  Remove collection: /permissions set <collection> clear"},
        {"/lessons\r", "Usage: /lessons <agent-id> [--include-dismissed] [--limit N]"},
        {"/set max-rounds\r", "  max-snippets <n>, min-score <0.0-1.0>, search-fields <f1,f2,...>"},
        {"/set min-score 1.5\r", "\x1b[31mError: min-score must be between 0.0 and 1.0\x1b[0m"},
        {"/set max-rounds    7\r", "\x1b[32mSet max rounds = 7\x1b[0m"},
        {"/think\r", "Show thinking (display model reasoning): \x1b[33mON\x1b[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        pty->type(c.input);
        ASSERT_TRUE(pty->wait_for(c.answer));
    }
    // The hint replaces the turn: the command line must never have been sent as a message,
    // anywhere in the output so far.
    EXPECT_EQ(pty->output().find("<<TURN:ls"), std::string::npos);
    ASSERT_TRUE(pty->wait_for("\x1b[?2004h"));  // the editor is reading keys again
    pty->type("\x04");  // end of input leaves like /quit
    ASSERT_TRUE(pty->wait_for("<<LEVEL="));
    EXPECT_EQ(pty->wait_exit(), 0);
}

TEST(Shell, CtrlCWhileConnectingCancelsTheConnectionNotTheProgram) {
    test::TempHome home;
    auto pty = Pty::spawn([] {
        test::LoopbackServer server;
        auto agent = std::make_shared<CliAgent>(api::VeskClient(server.base_url()), config::Config::make_new("", ""));
        ShellParts parts;
        parts.establish_connection = [](CliAgent&) {
            // Far longer than the two seconds allowed for the cancel message below, so the test
            // passes only if the shell stops waiting at once.
            std::this_thread::sleep_for(std::chrono::seconds(30));  // a server that does not answer
            return true;
        };
        return run(agent, false, parts);
    });
    ASSERT_TRUE(pty->wait_for("Connecting..."));
    pty->type("\x03");
    ASSERT_TRUE(pty->wait_for("(connection cancelled)", std::chrono::seconds(2)));
    ASSERT_TRUE(pty->wait_for("No deployment connected."));
    ASSERT_TRUE(pty->wait_for("\x1b[?2004h"));  // the shell reads lines
    // The cursor must be visible again once the wait for the connection has been broken off.
    EXPECT_TRUE(pty->cursor_shown());
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
    // After the exit the terminal must be back in its normal line mode, or the user's own shell
    // would be left without echo and line editing.
    EXPECT_TRUE(pty->is_cooked());
}

TEST(Shell, TabCyclesHintsShowAndHistoryComesBack) {
    test::TempHome home;
    {
        // This shell lives in an inner block and has ended before the next one starts, so the
        // second can know its lines only through the history file.
        auto pty = spawn_shell(true);
        // Completion uses lists that are fetched in the background; a Tab pressed before they are
        // stored would have no model names to offer.
        ASSERT_TRUE(pty->wait_for("<<FILLED>>"));
        pty->type("/pro");
        // Only "/pro" was typed, so the rest of the word can come only from the hint behind the
        // cursor.
        ASSERT_TRUE(pty->wait_for("vider"));
        pty->type("\x15");  // clear the line
        // The first Tab offers gpt-4o, the second moves on to gpt-4o-mini, in the order the server
        // lists them.
        pty->type("/model \t\t");
        // Looks at the screen, not at the raw output: the line is redrawn in place, so its text
        // need not appear in one piece in the bytes.
        ASSERT_TRUE(pty->wait_until([&] { return pty->screen().text().find("/model gpt-4o-mini") != std::string::npos; }));
        // Clears the line, completes "/he" with Tab and sends it. The help text then proves that
        // the completed command was run.
        pty->type("\x15/he\t\r");
        ASSERT_TRUE(pty->wait_for("Show this help"));
        pty->type("remember me\r");
        ASSERT_TRUE(pty->wait_for("<<TURN:remember me>>"));
        pty->type("/quit\r");
        EXPECT_EQ(pty->wait_exit(), 0);
    }
    auto pty = spawn_shell(true);
    ASSERT_TRUE(pty->wait_for("Ready."));
    // The first Up brings /quit, the last line of the earlier session, and the second the message
    // before it.
    pty->type("\x1b[A\x1b[A\r");  // Up twice: the line before /quit
    ASSERT_TRUE(pty->wait_for("<<TURN:remember me>>"));
    pty->type("/quit\r");
    EXPECT_EQ(pty->wait_exit(), 0);
}

}  // namespace
}  // namespace vesk::cli::repl
