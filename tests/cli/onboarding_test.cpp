/*
 * Checks the first-run wizard, from choosing a provider key and a model to naming an agent and
 * setting a goal. The rules behind the key menu, the planning counter and the default name are
 * tested directly. The wizard itself runs in a child process on a pseudo-terminal against a
 * scripted server, and the test answers each prompt after waiting for its text. Results inside the
 * child are visible only through what it prints, what it saves to disk and the requests the server
 * recorded, so the child prints its outcome between angle brackets.
 */
#include "cli/onboarding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "cli/session.hpp"
#include "cli/state.hpp"
#include "config/local.hpp"
#include "session_fixture.hpp"
#include "startup.hpp"
#include "support/pty.hpp"

using namespace vesk;
using namespace vesk::cli::onboarding;
using test::Answer;

namespace {

// Builds a check result in which only the status "ok" counts as verified. The HTTP status stays
// empty for checks that have none.
ProviderKeyStatus check(std::string status, std::optional<uint16_t> http = std::nullopt) {
    ProviderKeyStatus s;
    s.status = std::move(status);
    s.verified = s.status == "ok";
    s.http_status = http;
    return s;
}

}  // namespace

// The expected texts go through short_provider_check, so this test fixes which state is chosen and
// not how a problem is worded.
TEST(KeyMenu, StateOfAPrimaryProvider) {
    const ProviderList listed = {{"OpenAI", "gpt-4o"}, {"gemini", std::nullopt}};
    struct Case { const char* name; std::string id; KeyChecks checks; KeyMenuState want; };
    // A check outranks the list: openai is listed, yet "not_configured" makes it Missing, and
    // anthropic is not listed, yet its failed check makes it a Problem. Without a check, being
    // listed is enough for Working. Names match in any case, both in the list and among the
    // checks. The flag in Problem says whether the key is unusable: 401 and 402 set it, 429 does
    // not.
    const Case cases[] = {
        {"a passing check", "openai", {{"OpenAI", check("ok")}}, Working{short_provider_check(check("ok"))}},
        {"no key", "openai", {{"openai", check("not_configured")}}, Missing{}},
        {"billing blocks", "openai", {{"openai", check("billing", 402)}},
         Problem{short_provider_check(check("billing", 402)), true}},
        {"rejected key blocks", "anthropic", {{"anthropic", check("auth_failed", 401)}},
         Problem{short_provider_check(check("auth_failed", 401)), true}},
        {"rate limits do not block", "openai", {{"openai", check("rate_limited", 429)}},
         Problem{short_provider_check(check("rate_limited", 429)), false}},
        {"listed without a check", "gemini", {}, Working{"configured"}},
        {"listed in another case, no check", "openai", {}, Working{"configured"}},
        {"neither listed nor checked", "anthropic", {}, Missing{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_menu_state(c.id, listed, c.checks), c.want);
    }
}

TEST(KeyMenu, ContinueNeedsOneUsableKey) {
    EXPECT_FALSE(can_continue({}));
    EXPECT_FALSE(can_continue({Missing{}, Problem{"billing problem", true}}));
    // A rate limit passes with time, so such a key counts as usable; a blocking problem does not.
    EXPECT_TRUE(can_continue({Missing{}, Problem{"rate limited", false}}));
    EXPECT_TRUE(can_continue({Missing{}, Working{"configured"}}));
}

// Filtering ignores case but keeps the order and the spelling of the input, so "Gemini" comes back
// with its capital.
TEST(KeyMenu, PrimaryProvidersAndTheMessageWhenNoneWorks) {
    const ProviderList all = {{"perplexity", std::nullopt}, {"Gemini", "g-1"}, {"ollama", std::nullopt},
                              {"openai", std::nullopt}};
    EXPECT_EQ(primary_only(all), (ProviderList{{"Gemini", "g-1"}, {"openai", std::nullopt}}));
    // The flag tells whether any key is configured: true gives the text about rejected keys, false
    // the one about missing keys.
    EXPECT_EQ(no_working_key_message(true),
              "Every configured key was rejected by its provider; replace one to continue.");
    EXPECT_EQ(no_working_key_message(false), "At least one primary provider key (OpenAI, Anthropic or Gemini) is required.");
}

TEST(Planning, SpinnerShowsTheCountAtEveryTenthChunk) {
    // Nine chunks never reach the first update, so the message keeps its original text. With 25 it
    // changes at 10 and at 20 and then stays at 20, while the counter itself still ends at 25.
    for (int chunks : {9, 25}) {
        SCOPED_TRACE(chunks);
        // Everything is sent before anyone reads, so the capacity must exceed the largest case,
        // 25.
        auto [tx, rx] = platform::channel<std::string>(128);
        for (int i = 0; i < chunks; ++i) ASSERT_TRUE(tx.send("tok"));
        // Dropping the sender closes the channel, which lets the counting loop end once the queued
        // chunks are read.
        tx.reset();
        std::atomic<uint64_t> count{0};
        cli::spinner::Shared shared;
        shared.state.message = "Planning...";
        count_planning_chunks(rx, count, shared);
        EXPECT_EQ(count.load(), static_cast<uint64_t>(chunks));
        EXPECT_EQ(shared.state.message, chunks == 9 ? "Planning..." : "Planning... 20 tokens");
    }
}

TEST(Onboarding, DefaultAgentNameIsARandomUuid) {
    auto a = default_agent_name();
    // Six characters for "agent-" and 36 for the UUID.
    ASSERT_EQ(a.size(), 6u + 36u);
    EXPECT_EQ(a.substr(0, 6), "agent-");
    for (size_t i = 6; i < a.size(); ++i) {
        size_t pos = i - 6;
        // In the 8-4-4-4-12 form the hyphens fall at these offsets; every other character must be
        // a lower-case hex digit.
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) EXPECT_EQ(a[i], '-');
        else EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'a' && a[i] <= 'f')) << a;
    }
    EXPECT_EQ(a[6 + 14], '4');  // version 4
    // A second call must give another name, which a fixed or cached value would not.
    EXPECT_NE(a, default_agent_name());
}

namespace {

// A server for a first run: no provider key until one is stored.
void serve_first_run(test::SessionFixture& f, std::shared_ptr<std::atomic<bool>> key_stored) {
    f.serve_config("", "");
    // The handler reads the flag anew on each request, so the list changes as soon as the key has
    // been stored. The handlers share ownership of the flag, which keeps it alive for as long as
    // the server may call them.
    f.server.on("GET", "/providers", [key_stored](const test::RecordedRequest&) {
        return Answer::json(200, *key_stored
                                     ? R"({"providers":[{"name":"openai","default_model":"gpt-4o",
                                           "status":{"status":"ok","verified":true}}]})"
                                     : R"({"providers":[]})");
    });
    f.server.on("PUT", "/config/tovra", [key_stored](const test::RecordedRequest&) {
        *key_stored = true;
        return Answer::json(200, R"({"provider_checks":{"openai":{"status":"ok","verified":true,"model_count":2}}})");
    });
    // The default model comes second on purpose: a wizard that took the first row would end up
    // with gpt-4o-mini.
    f.server.on("GET", "/models", Answer::json(200, R"({"provider":"openai","models":["gpt-4o-mini","gpt-4o"]})"));
    f.server.on("POST", "/agents", [](const test::RecordedRequest& r) {
        // Returns the posted profile with an id added; the activation route below is registered
        // under that id.
        auto agent = Json::parse(r.body);
        agent["id"] = "ag-1";
        return Answer::json(200, Json{{"agent", agent}}.dump());
    });
    // Activation and the later request for a chat give different ids, so a test can tell which
    // chat is in use at the end.
    f.server.on("POST", "/agents/ag-1/activate", Answer::json(200, R"({"chat_id":"chat-first"})"));
    f.server.on("POST", "/chats", Answer::json(200, R"({"chat_id":"chat-new"})"));
}

}  // namespace

// Walks the whole path once: connection key, provider key, model, agent name, no goal. Afterwards
// it compares the requests and the saved files with the answers given.
TEST(Onboarding, FirstRunThroughAManualConnection) {
    test::SessionFixture f;
    auto key_stored = std::make_shared<std::atomic<bool>>(false);
    serve_first_run(f, key_stored);
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent("", "");
        cli::session::connect_manual(*agent, "http://db.example.invalid");
        auto cfg = agent->config();
        // The configuration lives in the child, so it is printed for the test to see.
        std::printf("<<%s|%s|%s|%s>>\n", cfg.llm_provider.c_str(), cfg.llm_model.c_str(),
                    cfg.active_agent_name.value_or("none").c_str(), agent->chat_id().value_or("none").c_str());
        std::fflush(stdout);
        return 0;
    }, 100, 40);
    ASSERT_TRUE(pty->wait_for("API key"));
    pty->type("db-key\r");
    ASSERT_TRUE(pty->wait_for("Welcome to Tovra vesk!"));
    ASSERT_TRUE(pty->wait_for("No LLM providers configured on this deployment."));
    ASSERT_TRUE(pty->wait_for("Configure providers"));
    pty->type("\r");  // OpenAI, the first provider needing a key
    ASSERT_TRUE(pty->wait_for("OpenAI API key"));
    pty->type("sk-secret-1\r");
    ASSERT_TRUE(pty->wait_for("Continue →"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Select provider"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Provider:"));
    ASSERT_TRUE(pty->wait_for("Select model"));
    pty->type("\r");  // the provider's default is preselected
    ASSERT_TRUE(pty->wait_for("Name your agent"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Switched to 'agent-"));
    ASSERT_TRUE(pty->wait_for("Set a goal?"));
    pty->type("\x1b[B\r");  // skip
    ASSERT_TRUE(pty->wait_for("You're all set!"));
    // Checked in two pieces, because the random agent name stands between them.
    EXPECT_TRUE(pty->wait_for("<<openai|gpt-4o|agent-"));
    EXPECT_TRUE(pty->wait_for("|chat-new>>"));
    EXPECT_EQ(pty->wait_exit(), 0);

    // This searches everything ever written, not just the final screen, so a key that was echoed
    // and then erased would still be found.
    EXPECT_EQ(pty->output().find("sk-secret-1"), std::string::npos);  // hidden input
    auto put = f.find_request("PUT", "/config/tovra");
    ASSERT_TRUE(put);
    // The whole body is compared: the new key is sent alone, without fields for other providers.
    EXPECT_EQ(Json::parse(put->body), (Json{{"openai_api_key", "sk-secret-1"}}));
    auto created = f.find_request("POST", "/agents");
    ASSERT_TRUE(created);
    auto profile = Json::parse(created->body);
    EXPECT_EQ(profile["name"].get<std::string>().substr(0, 6), "agent-");
    EXPECT_EQ(profile["llm_provider"], "openai");
    EXPECT_EQ(profile["llm_model"], "gpt-4o");
    EXPECT_TRUE(f.find_request("POST", "/agents/ag-1/activate"));

    // Read from disk by the test process, which shows that the child saved its choices and did not
    // just hold them in memory.
    auto local = config::Config::load_local_config("default");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->llm_provider, "openai");
    EXPECT_EQ(local->llm_model, "gpt-4o");
    // Applying the chosen model leaves the agent's first chat behind; a new one
    // is opened with it.
    EXPECT_EQ(cli::load_chat_state(), (cli::ChatState{"chat-new", std::nullopt}));
}

// Three ways to leave the key menu are kept apart: Esc without a usable key shows the reason and
// asks again, Ctrl-C throws Cancelled, and a prompt that cannot read its input ends with exit
// status 1.
TEST(Onboarding, EscGoesBackButAFailingPromptLeavesTheKeyMenu) {
    test::SessionFixture f;
    f.server.on("GET", "/providers", Answer::json(200, R"({"providers":[]})"));
    auto run = [&f](bool closed_input) {
        return test::Pty::spawn([&f, closed_input] {
            if (closed_input) {
                // Replaces standard input before the first prompt. The child still writes to the
                // pseudo-terminal, but reading gives end of file at once, so the prompt fails
                // instead of waiting.
                int null_fd = ::open("/dev/null", O_RDONLY);
                ::dup2(null_fd, STDIN_FILENO);
            }
            auto agent = f.make_agent();
            try {
                // Both exceptions are caught and printed, so the child exits with 0 either way and
                // the marker tells which one was thrown.
                select_provider_model(*agent);
            } catch (const startup::ExitStatus& e) {
                std::printf("<<EXIT %d>>\n", e.status);
            } catch (const Cancelled&) {
                std::printf("<<CANCELLED>>\n");
            }
            std::fflush(stdout);
            return 0;
        }, 100, 30);
    };
    {
        SCOPED_TRACE("Esc, then Ctrl-C");
        auto pty = run(false);
        ASSERT_TRUE(pty->wait_for("Configure providers"));
        pty->type("\x1b");
        ASSERT_TRUE(pty->wait_for("At least one primary provider key (OpenAI, Anthropic or Gemini) is required."));
        ASSERT_TRUE(pty->wait_for("Configure providers"));  // asked again
        pty->type("\x03");  // ends the wizard instead
        EXPECT_TRUE(pty->wait_for("<<CANCELLED>>"));
        EXPECT_EQ(pty->wait_exit(), 0);
        // Ctrl-C must not be mistaken for a failing prompt, which prints this message.
        EXPECT_EQ(pty->output().find("No providers configured"), std::string::npos);
    }
    {
        SCOPED_TRACE("input that is not a terminal");
        auto pty = run(true);
        EXPECT_TRUE(pty->wait_for("No providers configured. Cannot continue."));
        EXPECT_TRUE(pty->wait_for("<<EXIT 1>>"));
        EXPECT_EQ(pty->wait_exit(), 0);
    }
}

namespace {

// Starts the wizard with a provider and a model already set, so it skips both menus and first asks
// for the agent's name. The fixture must outlive the child, which talks to its server.
std::unique_ptr<test::Pty> spawn_wizard(const test::SessionFixture& f) {
    return test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        auto cfg = agent->config();
        cfg.llm_provider = "gemini";
        cfg.llm_model = "gemini-pro";
        agent->set_config(cfg);
        auto chosen = onboarding(*agent);
        if (chosen)
            std::printf("<<%s|%s>>\n", chosen->first.c_str(), chosen->second.c_str());
        else
            std::printf("<<cancelled>>\n");
        std::fflush(stdout);
        return 0;
    }, 100, 40);
}

// Answers each prompt once it shows: (text to wait for, keys to type).
void answer(test::Pty& pty, const std::vector<std::pair<std::string_view, std::string_view>>& prompts) {
    // A failed ASSERT leaves only this function and not the test that called it, so the caller
    // goes on and may report further failures.
    for (auto [ready, keys] : prompts) {
        ASSERT_TRUE(pty.wait_for(ready)) << ready;
        pty.type(keys);
    }
}

// From the agent's name to the choice of how to plan the goal "Ship it".
void answer_goal_prompts(test::Pty& pty, std::string_view how) {
    // The last answer is left to the caller: Enter takes the first choice, planning by the server,
    // and Down with Enter takes typing the steps by hand.
    answer(pty, {{"Name your agent", "\r"},
                 {"Set a goal?", "\r"},
                 {"Enter goal title (required)", "Ship it\r"},
                 {"Enter goal description (required)", "All of it\r"},
                 {"How would you like to plan this goal?", how}});
}

}  // namespace

TEST(Onboarding, CtrlCEndsTheWizardWithoutSendingAnythingFurther) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string_view, std::string_view>> before;  // prompts answered first
        std::string_view at;                                                   // where Ctrl-C is typed
    };
    // The cases stop at a menu-free first prompt, in the middle of the goal, and after one step
    // has already been typed, when a partial goal exists that must not be sent.
    const Case cases[] = {
        {"agent name", {}, "Name your agent"},
        {"goal title", {{"Name your agent", "\r"}, {"Set a goal?", "\r"}}, "Enter goal title (required)"},
        {"second typed step",
         {{"Name your agent", "\r"}, {"Set a goal?", "\r"}, {"Enter goal title (required)", "Ship it\r"},
          {"Enter goal description (required)", "All of it\r"}, {"How would you like to plan this goal?", "\x1b[B\r"},
          {"Step 1", "first\r"}},
         "Step 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SessionFixture f;
        // A failed save does not stop the wizard, so the later cases still get to the goal
        // prompts.
        f.server.on("POST", "/agents", Answer::json(500, "{}"));
        auto pty = spawn_wizard(f);
        answer(*pty, c.before);
        ASSERT_TRUE(pty->wait_for(c.at));
        // Counted once the prompt is on the screen and before the key is typed, so an equal count
        // after the exit proves that Ctrl-C caused no request.
        auto asked = f.server.requests().size();
        pty->type("\x03");
        EXPECT_TRUE(pty->wait_for("Setup cancelled."));
        EXPECT_TRUE(pty->wait_for("<<cancelled>>"));
        EXPECT_EQ(pty->wait_exit(), 0);
        EXPECT_EQ(f.server.requests().size(), asked);  // no agent, no goal
        EXPECT_EQ(pty->output().find("You're all set!"), std::string::npos);
    }
    test::SessionFixture f;
    auto pty = spawn_wizard(f);
    ASSERT_TRUE(pty->wait_for("Name your agent"));
    pty->type("\x03");
    ASSERT_TRUE(pty->wait_for("<<cancelled>>"));
    // Cancelling at the name itself must leave no agent behind, so no request may have gone to
    // this path.
    for (const auto& r : f.server.requests()) EXPECT_NE(r.path, "/agents");
}

TEST(Onboarding, CtrlCWhileASpinnerWaitsCancelsTheStepAndShowsTheCursor) {
    test::SessionFixture f;
    auto slow = Answer::json(200, R"({"provider":"openai","models":["gpt-4o"]})");
    // Long enough that the request is certain to be still open when Ctrl-C arrives; the cancel
    // must cut the wait short and not sit it out.
    slow.delay = std::chrono::seconds(30);
    f.server.on("GET", "/models", slow);
    f.server.on("GET", "/providers", Answer::json(200, R"({"providers":[{"name":"openai","default_model":"gpt-4o",
        "status":{"status":"ok","verified":true}}]})"));
    // Unlike spawn_wizard, this sets no model, because the wizard has to reach the model list for
    // its spinner to appear.
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        auto chosen = onboarding(*agent);
        std::printf(chosen ? "<<chosen>>\n" : "<<cancelled>>\n");
        std::fflush(stdout);
        return 0;
    }, 100, 40);
    answer(*pty, {{"Continue →", "\r"}, {"Select provider", "\r"}});
    ASSERT_TRUE(pty->wait_for("Loading models..."));
    pty->type("\x03");
    EXPECT_TRUE(pty->wait_for("(cancelled)"));
    EXPECT_TRUE(pty->wait_for("Setup cancelled."));
    EXPECT_TRUE(pty->wait_for("<<cancelled>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    // The spinner hides the cursor and the prompts change the terminal's mode. Both must be
    // restored on this path too, or the user's shell would be left in that state.
    EXPECT_TRUE(pty->cursor_shown());
    EXPECT_TRUE(pty->is_cooked());
    EXPECT_EQ(pty->output().find("Select model"), std::string::npos);
    for (const auto& r : f.server.requests()) EXPECT_NE(r.path, "/agents");
}

// Three mild failures in one run: the agent cannot be saved, its name is blank and so is the
// goal's title. None of them cancels the wizard, which still returns the configured model.
TEST(Onboarding, ConfiguredModelUnsavedAgentAndABlankGoalTitle) {
    test::SessionFixture f;
    f.server.on("POST", "/agents", Answer::json(500, R"({"error":"store down"})"));
    auto pty = spawn_wizard(f);
    ASSERT_TRUE(pty->wait_for("Using: "));
    ASSERT_TRUE(pty->wait_for("Name your agent"));
    pty->type("  \r");
    ASSERT_TRUE(pty->wait_for("Profile will be saved on next sync."));
    ASSERT_TRUE(pty->wait_for("Set a goal?"));
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Enter goal title (required)"));
    pty->type("   \r");
    EXPECT_TRUE(pty->wait_for("No title entered, skipping goal."));
    EXPECT_TRUE(pty->wait_for("<<gemini|gemini-pro>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    // Skipping the goal this way ends without the closing message, and the configured model means
    // the provider menu never came up.
    EXPECT_EQ(pty->output().find("You're all set!"), std::string::npos);
    EXPECT_EQ(pty->output().find("Select provider"), std::string::npos);

    // Saving the agent is the very first request, since nothing had to be fetched for a model that
    // was already set.
    auto created = Json::parse(f.server.requests().at(0).body);
    auto name = created["name"].get<std::string>();
    EXPECT_EQ(name.substr(0, 6), "agent-");  // blanks give the default name
    // The prefix of 6 plus a UUID of 36; the typed blanks are not part of the name.
    EXPECT_EQ(name.size(), 42u);
    EXPECT_EQ(created["llm_model"], "gemini-pro");
    EXPECT_EQ(f.server.requests().size(), 1u);  // nothing activated
}

TEST(Onboarding, AGoalWithStepsTypedByHand) {
    test::SessionFixture f;
    f.server.on("POST", "/agents", Answer::json(500, "{}"));
    auto goal = Goal::make_new("Ship it", "All of it");
    goal.steps.push_back(PlanTask{0, "first", TaskAction::chat("first"), PlanStatus::Pending, {}, {}, {}});
    goal.steps.push_back(PlanTask{1, "second", TaskAction::chat("second"), PlanStatus::Pending, {}, {}, {}});
    // The goal is written by the project's own serializer, so the reply has the form the client
    // reads back, and is then wrapped in an object under "goal".
    f.server.on("POST", "/goals", Answer::json(200, Json{{"goal", Json::parse(rec::write(goal).dump())}}.dump()));
    auto pty = spawn_wizard(f);
    answer_goal_prompts(*pty, "\x1b[B\r");  // typed by hand
    // Each step is trimmed, and an empty answer ends the list, so the third prompt adds nothing.
    answer(*pty, {{"Step 1", "  first  \r"}, {"Step 2", "second\r"}, {"Step 3", "\r"}});
    EXPECT_TRUE(pty->wait_for("Goal created:"));
    EXPECT_TRUE(pty->wait_for("(id: ?)"));  // the server gave no id
    EXPECT_TRUE(pty->wait_for("2 steps. Run with: "));
    EXPECT_TRUE(pty->wait_for("/run ?"));
    EXPECT_TRUE(pty->wait_for("You're all set!"));
    EXPECT_EQ(pty->wait_exit(), 0);

    // Request 0 was the failed save of the agent, so the goal is request 1.
    auto posted = f.server.requests().at(1);
    EXPECT_EQ(posted.path, "/goals");
    EXPECT_EQ(Json::parse(posted.body),
              (Json{{"title", "Ship it"}, {"description", "All of it"}, {"steps", {"first", "second"}}}));
}

TEST(Onboarding, AGoalPlannedByTheServer) {
    test::SessionFixture f;
    f.server.on("POST", "/agents", Answer::json(500, "{}"));
    auto goal = Goal::make_new("Ship it", "All of it");
    goal.id = "g-42";
    goal.steps.push_back(PlanTask{0, "only", TaskAction::chat("only"), PlanStatus::Pending, {}, {}, {}});
    std::string events;
    // Each event ends with a blank line. The token events only report progress; the goal itself
    // arrives in the final "done" event, and its id and step count are what the wizard prints.
    for (int i = 0; i < 25; ++i) events += "event: token\ndata: {\"content\":\"x\"}\n\n";
    events += "event: done\ndata: " + Json{{"goal", Json::parse(rec::write(goal).dump())}}.dump() + "\n\n";
    f.server.on("POST", "/goals/stream", Answer{200, {}, events, "text/event-stream", {}});
    auto pty = spawn_wizard(f);
    answer_goal_prompts(*pty, "\r");  // planned by the server
    EXPECT_TRUE(pty->wait_for("Goal created:"));
    EXPECT_TRUE(pty->wait_for("(id: g-42)"));
    EXPECT_TRUE(pty->wait_for("1 steps planned. Run with: "));
    EXPECT_TRUE(pty->wait_for("/run g-42"));
    EXPECT_TRUE(pty->wait_for("You're all set!"));
    EXPECT_EQ(pty->wait_exit(), 0);
    // No steps are sent: leaving them out is what separates this request from the one with steps
    // typed by hand.
    EXPECT_EQ(Json::parse(f.server.requests().at(1).body), (Json{{"title", "Ship it"}, {"description", "All of it"}}));
}
