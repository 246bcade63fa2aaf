/*
 * Runs shell_exec with real commands and compares its JSON fields, or its refusal text, with exact
 * values. The sh() helper serves calls that should succeed, while the fixture's error_of() catches
 * the refusal and gives "" when there was none. Both go through the fixture's settings member, so
 * a test that changes a limit or an allow list changes it for the calls after that point in its
 * body. The tests cover output and exit status, the output cap, the timeout, the environment, the
 * allow list and the working directory.
 */
#include <csignal>
#include <fstream>
#include <sstream>

#include "text.hpp"
#include "tool_fixture.hpp"
#include <thread>

using namespace vesk;
using namespace vesk::tools;
using namespace vesk::tools::test;

namespace {

struct ShellExec : ToolFixture {
    // Takes the extra arguments by value and sets "command" last, so the caller's object stays as
    // it was. A refusal is thrown as an exception here and fails the test; use error_of() where
    // one is expected.
    Json sh(const std::string& command, Json extra = Json::object()) {
        extra["command"] = command;
        return run("shell_exec", extra).output;
    }
};

// Alive means running: a zombie waiting for its reaper no longer counts.
bool alive(pid_t pid) {
    // A process that is gone has no stat file, which counts as not alive.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces and ")", so the last ")" marks its end. In
    // "812 (sh) Z 1" it sits at index 7 and the state letter at 9.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

TEST_F(ShellExec, ExitStatusOutputAndPipes) {
    // The pipeline and the echo succeed, so the 3 can come from nothing but the final exit. The
    // two newlines make wc print 2, and the trim allows for padding around the number.
    auto out = sh("printf 'a\\nb\\n' | wc -l; echo err >&2; exit 3");
    EXPECT_EQ(out["exit_code"], 3);
    EXPECT_EQ(text::trim(out["stdout"].get<std::string>()), "2");
    EXPECT_EQ(out["stderr"], "err\n");
    EXPECT_EQ(out["stdout_truncated"], false);
    EXPECT_EQ(out["stderr_bytes"], 4);

    // $$ is the shell's own pid, so the shell dies without an exit status and the field is null
    // rather than a number.
    EXPECT_TRUE(sh("kill -9 $$")["exit_code"].is_null());  // ended by a signal
    // Standard input is /dev/null: a command reading it ends at once.
    EXPECT_EQ(sh("cat; echo done")["stdout"], "done\n");
    // Invalid bytes become U+FFFD and are counted as decoded text.
    auto bad = sh("printf 'a\\377b'");
    EXPECT_EQ(bad["stdout"], "a\ufffd" "b");
    // One byte for "a", three for U+FFFD and one for "b" make 5, though the command wrote 3.
    EXPECT_EQ(bad["stdout_bytes"], 5);
}

TEST_F(ShellExec, OutputBeyondTheCapIsCut) {
    // 70,000 bytes pass the default cap of 65,536. The marker comes on top of the cap, and
    // stdout_bytes reports the full 70,000, not what was kept.
    auto out = sh("head -c 70000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(out["stdout"].get<std::string>(), std::string(65'536, 'x') + "...(truncated)");
    EXPECT_EQ(out["stdout_truncated"], true);
    EXPECT_EQ(out["stdout_bytes"], 70'000);
    // The cut never splits a character: the kept prefix stays within the cap.
    settings.max_output_bytes = 4;
    // The octal escapes spell three two-byte characters, 6 bytes in all. A cap of 4 leaves room
    // for two of them.
    auto wide = sh("printf '\\303\\251\\303\\251\\303\\251'");
    EXPECT_EQ(wide["stdout"], "\u00e9\u00e9...(truncated)");
    EXPECT_EQ(wide["stdout_bytes"], 6);
}

TEST_F(ShellExec, TimeOutKillsTheWholeProcessGroup) {
    settings.command_timeout_secs = 1;
    // Both children write their pids here, the first with > and the second with >>, so that the
    // test can look for them after the tool has returned. The closing wait keeps the shell itself
    // busy past the one-second limit.
    auto pids = str("pids");
    // The shell starts two children of its own; one ignores TERM and needs KILL.
    auto err = error_of("shell_exec", {{"command", "sleep 300 & echo $! > " + pids +
                                                      "; sh -c 'trap \"\" TERM; sleep 300' & echo $! >> " + pids +
                                                      "; wait"}});
    EXPECT_EQ(err, "command timed out after 1s");
    std::ifstream in(pids);
    std::vector<pid_t> started;
    for (pid_t p; in >> p;) started.push_back(p);
    // With no pids read, the loop below would pass without having looked at a single process.
    ASSERT_EQ(started.size(), 2u);
    // Killed processes may take a moment to be reaped by their new parent.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline is shared: both processes together get ten seconds, not ten apiece.
    for (pid_t p : started) {
        while (alive(p) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(alive(p)) << "process " << p << " left behind";
    }
}

TEST_F(ShellExec, SecretsStayOutOfTheChildEnvironment) {
    vesk::test::ScopedEnv key("DBAAS_API_KEY", "k-123");
    vesk::test::ScopedEnv bot("SLACK_BOT_TOKEN", "xoxb");
    // The control value: it shows that the child does inherit the environment, so the two empty
    // brackets mean those variables were held back.
    vesk::test::ScopedEnv other("VESK_TEST_VISIBLE", "yes");
    auto out = sh("echo \"[$DBAAS_API_KEY][$SLACK_BOT_TOKEN][$VESK_TEST_VISIBLE]\"");
    EXPECT_EQ(out["stdout"], "[][][yes]\n");
}

TEST_F(ShellExec, AllowListRefusals) {
    settings.allowed_commands = {"ls"};
    auto meta = [](char c) {
        return fmt::format(
            "command contains disallowed shell metacharacter '{}' (not permitted when allowed_commands is set)", c);
    };
    struct Case { std::string command; std::string error; };
    // An empty error means the command is accepted and runs, since error_of() returns "" when
    // nothing is thrown.
    const Case cases[] = {
        {"ls -la " + root.string(), ""},
        {"/bin/ls -d " + root.string(), ""},  // the listed program by its path
        {"ls; rm -rf x", meta(';')},          // before the first word is looked at
        {"ls $(whoami)", meta('$')},
        {"ls `id`", meta('`')},
        {"ls | cat", meta('|')},
        {"ls\nid", meta('\n')},
        {"cat /etc/passwd", "command 'cat' is not in the allowed commands list"},
        {"/usr/bin/cat x", "command 'cat' is not in the allowed commands list"},
        {"   ", "command '' is not in the allowed commands list"},
        {str("evil/ls"), fmt::format("command '{}' is not the allowed command 'ls'", str("evil/ls"))},
    };
    fs::create_directories(at("evil"));
    vesk::test::write_text(at("evil/ls"), "#!/bin/sh\necho pwned\n");
    // The planted file is made executable so that its place is what gets it refused, not a missing
    // permission.
    fs::permissions(at("evil/ls"), fs::perms::owner_all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(error_of("shell_exec", {{"command", c.command}}), c.error);
    }
    // A relative path is judged from the working directory it runs in.
    EXPECT_NE(error_of("shell_exec", {{"command", "./ls"}, {"working_dir", str("evil")}}), "");

    // An entry given as a path admits that path; the bare name is then refused, although a bare
    // entry above admitted /bin/ls.
    settings.allowed_commands = {"/bin/ls"};
    EXPECT_EQ(error_of("shell_exec", {{"command", "/bin/ls " + root.string()}}), "");
    EXPECT_EQ(error_of("shell_exec", {{"command", "ls"}}), "command 'ls' is not in the allowed commands list");
}

TEST_F(ShellExec, TheListJudgesTheWordTheShellRuns) {
    settings.allowed_commands = {"ls"};
    auto refused = [](std::string_view shown) {
        return fmt::format(
            "command name contains disallowed character {} (not permitted when allowed_commands is set)", shown);
    };
    // The model can plant a program at "ls<separator>/sh": the shell would run
    // it if the list took "ls" for the first word.
    struct Separator { std::string_view text, shown; };
    // Control characters and non-ASCII blanks are shown in the message by code point, the
    // printable characters further down in quotes.
    const Separator separators[] = {
        {"\r", "U+000D"}, {"\v", "U+000B"}, {"\f", "U+000C"}, {"\u00a0", "U+00A0"}, {"\u3000", "U+3000"},
    };
    const auto marker = at("ran");
    // The check on the name must hold with and without directory confinement, so both settings run
    // through the same separators.
    for (bool confined : {false, true}) {
        settings.allowed_dirs.clear();
        if (confined) settings.allowed_dirs = {root.string()};
        for (const auto& s : separators) {
            SCOPED_TRACE(testing::Message() << s.shown << (confined ? " confined" : ""));
            auto planted = at(fmt::format("ls{}", s.text));
            fs::create_directories(planted);
            // For "\r" the shell would run the file "sh" in the directory "ls\r". The script
            // leaves a marker file, so its absence shows that nothing ran, beyond the refusal
            // text.
            vesk::test::write_text(planted / "sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
            fs::permissions(planted / "sh", fs::perms::owner_all);
            auto command = fmt::format("ls{}/sh -c 'echo PWNED'", s.text);
            EXPECT_EQ(error_of("shell_exec", {{"command", command}, {"working_dir", root.string()}}), refused(s.shown));
            EXPECT_FALSE(fs::exists(marker));
        }
    }
    // The last pass left root as an allowed directory; the cases below give no working directory
    // and run unconfined.
    settings.allowed_dirs.clear();
    // Quotes, escapes, patterns, "~", braces and assignments change the word the shell runs.
    struct Case { std::string command; std::string_view shown; };
    // The message names the first disallowed character of the word: {x,y}/ls is refused for its
    // "{".
    const Case cases[] = {
        {R"(l"s")", R"('"')"}, {"'ls'", "'''"}, {R"(l\s)", R"('\')"}, {"x?/ls", "'?'"}, {"x*/ls", "'*'"},
        {"[x]/ls", "'['"},     {"~/ls", "'~'"}, {"{x,y}/ls", "'{'"},  {"A=/ls sh run.sh", "'='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(error_of("shell_exec", {{"command", c.command}}), refused(c.shown));
    }
    // Blanks and tabs are the shell's own separators.
    EXPECT_EQ(error_of("shell_exec", {{"command", "\t ls\t-d " + root.string()}}), "");
    // Nothing but such separators counts as an empty command, so the empty-name refusal comes
    // instead of the one for a character.
    EXPECT_EQ(error_of("shell_exec", {{"command", "\u00a0\r"}}), "command '' is not in the allowed commands list");
}

TEST_F(ShellExec, WorkingDirectory) {
    fs::create_directories(at("data"));
    // The fixture's root is canonical, so the path pwd prints matches the one passed in, with no
    // link left to resolve.
    EXPECT_EQ(sh("pwd", {{"working_dir", str("data")}})["stdout"], str("data") + "\n");
    settings.allowed_dirs = {str("data")};
    EXPECT_EQ(error_of("shell_exec", {{"command", "pwd"}, {"working_dir", root.string()}}),
              fmt::format("path '{}' is outside allowed directories", root.string()));
    // This directory lies inside the allowed one and so passes confinement; the failure comes
    // later, when the command is started there.
    EXPECT_EQ(error_of("shell_exec", {{"command", "pwd"}, {"working_dir", str("data/missing")}}),
              "failed to execute command: No such file or directory (os error 2)");
    EXPECT_EQ(error_of("shell_exec", Json::object()), "missing 'command' param");
}
