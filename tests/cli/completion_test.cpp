#include "cli/completion.hpp"

#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/agent_ops.hpp"
#include "cli/exec_ops.hpp"
#include "cli/migration_ops.hpp"
#include "cli/tokenize.hpp"
#include "cli_agent.hpp"
#include "record.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vesk::cli::completion {
namespace {

using platform::term::Completion;
using platform::term::History;

std::vector<std::string> displays(const std::vector<Completion>& items) {
    std::vector<std::string> out;
    for (const auto& c : items) out.push_back(c.display);
    return out;
}
std::vector<std::string> replacements(const std::vector<Completion>& items) {
    std::vector<std::string> out;
    for (const auto& c : items) out.push_back(c.replacement);
    return out;
}

CompletionCache sample_cache() {
    auto c = CompletionCache::make_new();
    c.models = {"gpt-4o", "gpt-4o-mini", "claude-sonnet"};
    c.chats = {{"0123456789abcdef", std::string("Release Notes")}, {"fedcba", std::nullopt},
               {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", std::nullopt}};  // 7 two-byte letters
    c.collections = {"docs", "tickets"};
    c.memory_keys = {"alpha", "beta"};
    c.tools = {"file_read", "file_write", "shell"};
    return c;
}

TEST(Completion, FirstApplicableRuleGivesTheCandidates) {
    auto cache = sample_cache();
    struct Case {
        std::string line;
        std::vector<std::string> want;  // replacements
    };
    const Case cases[] = {
        {"/he", {"/help"}},
        {"/help", {}},  // only longer forms are offered
        {"/model", {"/model "}},
        {"/model ", {"/model gpt-4o", "/model gpt-4o-mini", "/model claude-sonnet"}},
        {"/model mini", {"/model gpt-4o-mini"}},
        {"/model zzz", {}},  // no fall-back to the command forms
        {"/chat 0123", {"/chat 0123456789abcdef"}},
        {"/chat release", {"/chat 0123456789abcdef"}},  // title, any case
        {"/chat fedcba", {"/chat fedcba"}},
        {"/collection add ti", {"/collection add tickets"}},
        {"/collection remove ", {"/collection remove docs", "/collection remove tickets"}},
        {"/memory get ph", {"/memory get alpha"}},
        {"/memory delete be", {"/memory delete beta"}},
        {"/exec file", {"/exec file_read ", "/exec file_write "}},
        {"/exec --json", {"/exec --json "}},  // a flag is not a tool name
        {"/exec shell now", {}},
        {"/set max", {"/set max-rounds ", "/set max-context ", "/set max-snippets "}},
        {"/set daemon on", {}},
        {"/set ", {"/set model ",        "/set provider ",     "/set confirm ",     "/set max-rounds ",
                   "/set max-context ",  "/set system-tools ", "/set daemon ",      "/set daemon-tick ",
                   "/set system-prompt ", "/set name ",        "/set max-snippets ", "/set min-score ",
                   "/set search-fields "}},
        {"hello /he", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(replacements(complete(cache, c.line, c.line.size())), c.want);
    }
}

TEST(Completion, ChatsShowTheirShortIdAndTitle) {
    auto cache = sample_cache();
    EXPECT_EQ(displays(complete(cache, "/chat ", 6)),
              (std::vector<std::string>{"0123456789ab (Release Notes)", "fedcba",
                                        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}));  // cut before a split letter
}

TEST(Completion, OnlyTheTextBeforeTheCursorCounts) {
    auto cache = sample_cache();
    EXPECT_EQ(replacements(complete(cache, "/hexyz", 3)), std::vector<std::string>{"/help"});
    EXPECT_EQ(hint("/hexyz", 3), std::nullopt);
}

TEST(Completion, HintIsTheRestOfTheFirstLongerForm) {
    struct Case {
        std::string line;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"/pro", "vider"},
        {"/provider", " "},
        {"/provider ", std::nullopt},
        {"/agent tag l", "ist"},
        {"/zzz", std::nullopt},
        {"hello", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(hint(c.line, c.line.size()), c.want);
    }
    EXPECT_EQ(VeskHelper(std::make_shared<SharedCache>()).highlight_hint("vider"), "\x1b[2mvider\x1b[0m");
}

TEST(Completion, VocabularyHasEveryFormOnce) {
    std::set<std::string_view> seen(COMMANDS.begin(), COMMANDS.end());
    EXPECT_EQ(seen.size(), COMMANDS.size());
    EXPECT_EQ(std::count_if(COMMANDS.begin(), COMMANDS.end(), [](auto f) { return f.ends_with(' '); }), 104);
}

// --- The filler ------------------------------------------------------------------

struct Session {
    test::TempHome home;
    test::LoopbackServer server;
    std::shared_ptr<CliAgent> agent;
    Session() {
        auto cfg = config::Config::make_new("http://127.0.0.1:9", "");
        cfg.llm_provider = "prov";
        cfg.llm_model = "configured-model";
        agent = std::make_shared<CliAgent>(api::VeskClient(server.base_url()), cfg);
    }
};

TEST(CompletionFiller, StoresEachListAndSwallowsFailures) {
    Session s;
    s.server.on("GET", "/models", test::Answer::json(500, R"({"error":"down"})"));
    s.server.on("GET", "/collections", test::Answer::json(500, R"({"error":"down"})"));
    s.server.on("GET", "/chats", test::Answer::json(200, R"({"chats":[{"chat_id":"c1","title":"One"},{"chat_id":"c2"}]})"));
    s.server.on("GET", "/memory", test::Answer::json(200, R"({"memory":{"b":1,"A":2,"a":3}})"));
    // Both tool listings fail: the list is stored empty.
    SharedCache cache;
    cache.cache.tools = {"stale"};
    cache.cache.collections = {"kept"};
    fill_completion_cache(*s.agent, cache);
    EXPECT_EQ(cache.cache.models, std::vector<std::string>{"configured-model"});
    EXPECT_EQ(cache.cache.collections, std::vector<std::string>{"kept"});
    ASSERT_EQ(cache.cache.chats.size(), 2u);
    EXPECT_EQ(cache.cache.chats[0], (std::pair<std::string, std::optional<std::string>>{"c1", "One"}));
    EXPECT_EQ(cache.cache.chats[1].second, std::nullopt);
    EXPECT_EQ(cache.cache.memory_keys, (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_TRUE(cache.cache.tools.empty());
    EXPECT_EQ(cache.cache.set_keys.size(), 13u);
}

TEST(CompletionFiller, ToolNamesFromBothSourcesSortedOnce) {
    Session s;
    s.server.on("GET", "/models", test::Answer::json(200, R"({"provider":"prov","models":["gpt-4o","gpt-4o-mini"]})"));
    s.server.on("GET", "/tools", test::Answer::json(200, R"({"tools":[{"name":"shell"},{"name":"file_read"}]})"));
    s.server.on("GET", "/tools/server", test::Answer::json(200, R"([{"name":"query"},{"name":"shell"}])"));
    SharedCache cache;
    fill_completion_cache(*s.agent, cache);
    EXPECT_EQ(cache.cache.models, (std::vector<std::string>{"gpt-4o", "gpt-4o-mini"}));
    EXPECT_EQ(cache.cache.tools, (std::vector<std::string>{"file_read", "query", "shell"}));
}

TEST(CompletionFiller, RefresherKeepsTheListWhenTheServerFails) {
    Session s;
    SharedCache cache;
    cache.cache.memory_keys = {"old"};
    s.server.on("GET", "/memory", test::Answer::json(503, "{}"));
    refresh_memory_cache(*s.agent, cache);
    EXPECT_EQ(cache.cache.memory_keys, std::vector<std::string>{"old"});
    s.server.on("GET", "/memory", test::Answer::json(200, R"({"memory":{}})"));
    refresh_memory_cache(*s.agent, cache);
    EXPECT_TRUE(cache.cache.memory_keys.empty());  // the last key deleted
}

// --- The history file --------------------------------------------------------------

TEST(HistoryFile, EscapesSurviveARoundTrip) {
    std::vector<std::string> entries = {"plain", "back\\slash", "two\nlines", "\\n literal", " leading blank"};
    auto text = history_file_text(entries);
    EXPECT_EQ(text, "#V2\nplain\nback\\\\slash\ntwo\\nlines\n\\\\n literal\n leading blank\n");
    EXPECT_EQ(parse_history_file(text), entries);
}

TEST(HistoryFile, ReadingOtherForms) {
    // Without the header every line is literal.
    EXPECT_EQ(parse_history_file("a\\nb\nc\n"), (std::vector<std::string>{"a\\nb", "c"}));
    // A line appended unescaped by the full-screen view keeps a lone backslash.
    EXPECT_EQ(parse_history_file("#V2\nC:\\dir\n"), std::vector<std::string>{"C:\\dir"});
}

TEST(HistoryFile, SecretsAreMaskedBeforeStoring) {
    struct Case {
        std::string line, want;
    };
    const Case cases[] = {
        {"/webhook register hook --url https://x --secret s3cr3t", "/webhook register hook --url https://x --secret ***"},
        {"/webhook update w1 --secret=s3cr3t --enabled on", "/webhook update w1 --secret=*** --enabled on"},
        // A quoted value hides whole, blanks and all.
        {R"(/webhook receiver register r --secret "two words" --enabled true)",
         "/webhook receiver register r --secret *** --enabled true"},
        {"/webhook update w1 --secret='a b c' --name x", "/webhook update w1 --secret=*** --name x"},
        {"/migrate api https://api --auth Bearer-abc --ttl 5", "/migrate api https://api --auth *** --ttl 5"},
        {"/set anthropic-api-key sk-123 456", "/set anthropic-api-key ***"},
        {"/set max-rounds 5", "/set max-rounds 5"},
        {"tell me about --secret handshakes", "tell me about --secret ***"},
        {"no secrets here", "no secrets here"},
        // A value quoted only in its middle is still one value.
        {R"(/webhook update w1 --secret ab"c d"e --enabled on)", "/webhook update w1 --secret *** --enabled on"},
        {R"(/webhook update w1 --secret "it's" x)", "/webhook update w1 --secret *** x"},
        // Inside quotes a secret flag hides what follows it up to where the
        // quote closes; behind a quote left open, all the rest.
        {"/remember 'use --secret s3cr3t here' ok", "/remember 'use --secret ***' ok"},
        {R"(/webhook update w1 "--secret" s3cr3t)", R"(/webhook update w1 "--secret" ***)"},
        {R"(/webhook update w1 "--secret" --auth=)", R"(/webhook update w1 "--secret" ***)"},  // one mask, not two
        {"/webhook register it's --secret s3cr3t --enabled on", "/webhook register it's --secret ***"},
        {R"(/webhook update "w1 --auth=tok x)", R"(/webhook update "w1 --auth=***)"},
        {"/webhook update 'w1 --secretive x", "/webhook update 'w1 --secretive x"},
        // A password inside a URL, wherever the URL stands.
        {"/webhook register h --url https://u:PASSWORD@host/h --event e", "/webhook register h --url https://u:***@host/h --event e"},
        {"see http://host:8080/x and ftp://me@host", "see http://host:8080/x and ftp://me@host"},
        // A key, token, secret or password in any spelling.
        {"/set OPENAI_API_KEY sk-1", "/set OPENAI_API_KEY ***"},
        {"/set openai-apikey sk-1", "/set openai-apikey ***"},
        {"/config set github.Token ghp_1", "/config set github.Token ***"},
        {"/migrate env NAME v4lue", "/migrate env NAME ***"},
        {R"(/exec set_env_var {"name":"T","value":"s3cr\"et"})", R"(/exec set_env_var {"name":"T","value":"***"})"},
        {R"(/exec list_env_vars {"value":"x"})", R"(/exec list_env_vars {"value":"x"})"},
        // What the command sends as a secret, read as the command reads it:
        // a key behind a JSON escape, the envelope, hand-written parameters.
        {R"(/exec set_env_var {"name":"B","\u0076alue":"SECRET"})", R"(/exec set_env_var {"name":"B","\u0076alue":"***"})"},
        {R"(/exec set_env_var --params {"value": "SECRET"})", R"(/exec set_env_var --params {"value": "***"})"},
        {R"(/exec --json {"tool":"set\u005fenv_var","params":{"name":"B","value":"SECRET"}})",
         R"(/exec --json {"tool":"set\u005fenv_var","params":{"name":"B","value":"***"}})"},
        {R"(/exec ingest_api {"url":"https:\/\/u:SECRET@db","auth_headers":{"Authorization":"Bearer SECRET"}})",
         R"(/exec ingest_api {"url":"***","auth_headers":***})"},
        {R"(/migrate api x --params '{"url":"x","auth_headers":{"k":"SECRET"}}')",
         R"(/migrate api x --params '{"url":"x","auth_headers":***}')"},
        {"/migrate env -- NAME SECRET", "/migrate env -- NAME ***"},
        {"/migrate env --note n NAME SECRET", "/migrate env --note n NAME ***"},
        // A URL password holding "/", "#" or a blank, quoted or not.
        {"/migrate api https://admin:p/wSECRET@db.example/api", "/migrate api https://admin:***@db.example/api"},
        {"/migrate api https://user:pa#SECRET@db.example", "/migrate api https://user:***@db.example"},
        {"/migrate api https://user:SECRET X@db.example --ttl 5", "/migrate api https://user:***@db.example --ttl 5"},
        {R"(/migrate api "https://user:SECRET X@db.example")", R"(/migrate api "https://user:***@db.example")"},
        {R"(/migrate api https://user:"SECRET X"@db.example)", "/migrate api https://user:***@db.example"},
        // A password read across words leaves nothing of them behind.
        {"/webhook update w1 --secret a://b:c d@e x", "/webhook update w1 --secret *** x"},
        {"the app runs on http://localhost:3000, write to admin@example.com",
         "the app runs on http://localhost:3000, write to admin@example.com"},  // a port, no password
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(mask_secrets(c.line), c.want);
        // Masked once, the line is recognised as holding the mask.
        EXPECT_EQ(holds_masked_value(mask_secrets(c.line)), c.want != c.line);
    }
    EXPECT_FALSE(holds_masked_value("/webhook update w1 --secret ****"));
    EXPECT_TRUE(holds_masked_value("/webhook update w1 --secret '***'"));
}

// What a line sends, read by the command's own code: the parameters of a
// webhook, "/exec --json" or "/migrate" line (empty when it sends nothing).
std::string sent(std::string_view line) {
    namespace ops = agent_ops;
    using Build = std::expected<Json, std::string> (*)(std::string_view, std::span<const ops::FlagPair>);
    for (auto [form, build] : {std::pair<std::string_view, Build>{"/webhook register ", ops::build_register_webhook_params},
                               {"/webhook update ", ops::build_update_webhook_params}}) {
        if (!line.starts_with(form)) continue;
        auto args = ops::parse_flag_args(line.substr(form.size()));
        if (!args) return "";
        auto params = build(args->positional, args->pairs);
        return params ? params->dump() : "";
    }
    if (line.starts_with("/exec ")) {
        auto call = exec_ops::exec_call_text(line.substr(6));
        auto envelope = call && call->envelope ? try_parse_json(call->json) : std::nullopt;
        if (!envelope || !envelope->is_object()) return "";
        return Json{{"tool", envelope->value("tool", "")}, {"params", envelope->value("params", Json::object())}}.dump();
    }
    if (line.starts_with("/migrate ")) {
        auto [word, rest] = tokenize::split_first_word(line.substr(9));
        const auto* sub = migration_ops::find_subcommand(word);
        auto args = migration_ops::parse_migrate_args(rest);
        if (!sub || !args) return "";
        auto params = sub->build(*args);
        return params ? params->dump() : "";
    }
    return "";
}

TEST(HistoryFile, WhatACommandReadsAsASecretIsWhatTheHistoryHides) {
    // Each line sends S3CRET as a secret; the history keeps it masked.
    struct Case {
        std::string line, masked;
    };
    const std::string hook = "/webhook register h --event e --url https://x ";
    const Case cases[] = {
        // Quotes inside a flag's name: the splitter reads "--secret".
        {hook + R"(--sec"ret" S3CRET)", hook + R"(--sec"ret" ***)"},
        {hook + R"(--"secret" S3CRET)", hook + R"(--"secret" ***)"},
        {hook + R"('--secret' "S3CRET")", hook + R"('--secret' ***)"},
        // Any Unicode white space separates a flag from its value, and the value from what follows.
        {hook + "--secret\u00a0S3CRET", hook + "--secret\u00a0***"},
        {"/webhook update w1 --secret\u3000S3CRET --enabled on", "/webhook update w1 --secret\u3000*** --enabled on"},
        {"/webhook update w1 --enabled on\u2003--secret\u2003S3CRET", "/webhook update w1 --enabled on\u2003--secret\u2003***"},
        {"/webhook update w1 --secret S3CRET\u00a0--name n", "/webhook update w1 --secret ***\u00a0--name n"},
        // The envelope's own "tool" names what runs, not one nested in its params.
        {R"(/exec --json {"tool":"set_env_var","params":{"tool":"x","name":"B","value":"S3CRET"}})",
         R"(/exec --json {"tool":"set_env_var","params":{"tool":"x","name":"B","value":"***"}})"},
        {R"(/exec --json {"params":{"value":"S3CRET","tool":"x"},"tool":"set_env_var"})",
         R"(/exec --json {"params":{"value":"***","tool":"x"},"tool":"set_env_var"})"},
        // The migration commands read their words by the same rule.
        {"/migrate env NAME\u00a0S3CRET", "/migrate env NAME\u00a0***"},
        {"/migrate api https://x --auth\u2003'{\"Authorization\":\"Bearer S3CRET\"}' --ttl 5",
         "/migrate api https://x --auth\u2003*** --ttl 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(sent(c.line).find("S3CRET"), std::string::npos) << "the command sends the secret";
        EXPECT_EQ(mask_secrets(c.line), c.masked);
        EXPECT_TRUE(holds_masked_value(c.masked));
    }
}

TEST(HistoryFile, EachLineIsKeptAsItIsEntered) {
    test::TempDir dir;
    auto path = dir / "vesk_history";
    struct Step {
        std::string existing;  // the file before the line; "-": none
        std::string line;
        size_t max;
        std::string want;
    };
    const Step steps[] = {
        {"-", "first", 1000, "#V2\nfirst\n"},
        // Appended escaped and masked after what another session wrote.
        {"#V2\nold\n", "two\nlines --secret s3", 1000, "#V2\nold\ntwo\\nlines --secret ***\n"},
        // An empty line and a repeat of the newest entry are not kept again.
        {"#V2\nold\n", "", 1000, "#V2\nold\n"},
        {"#V2\nold\n", "old", 1000, "#V2\nold\n"},
        // A file from before the header is converted, its lines kept literally.
        {"a\\nb\n", "c", 1000, "#V2\na\\\\nb\nc\n"},
        // A cut-off last line is not joined to the new one.
        {"#V2\nold", "new", 1000, "#V2\nold\nnew\n"},
        // Full: the oldest entries go.
        {"#V2\n1\n2\n3\n", "4", 3, "#V2\n2\n3\n4\n"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.existing + " + " + s.line);
        std::filesystem::remove(path);
        if (s.existing != "-") {
            test::write_text(path, s.existing);
            ::chmod(path.c_str(), 0644);
        }
        record_history(path, s.line, s.max);
        EXPECT_EQ(test::read_text(path), s.want);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        if (s.want != s.existing) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

TEST(HistoryFile, TwoSessionsWritingAtOnceLoseNoLine) {
    // Past 150 entries every line rewrites the file: a writer that locked the
    // file a rename had already replaced would run beside the other one and
    // drop its line.
    test::TempDir dir;
    auto path = dir / "vesk_history";
    constexpr int LINES = 100;
    constexpr size_t MAX = 150;
    auto session = [&](char name) {
        for (int i = 0; i < LINES; ++i) record_history(path, fmt::format("{}-{}", name, i), MAX);
    };
    std::thread a(session, 'a'), b(session, 'b');
    a.join();
    b.join();
    auto entries = parse_history_file(test::read_text(path));
    ASSERT_EQ(entries.size(), MAX);
    for (char name : {'a', 'b'}) {
        // Each session's lines still in the file are its newest ones, none missing between them.
        std::vector<int> kept;
        for (const auto& e : entries)
            if (e[0] == name) kept.push_back(std::stoi(e.substr(2)));
        ASSERT_FALSE(kept.empty()) << name;
        EXPECT_EQ(kept.back(), LINES - 1) << name;
        for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept[i - 1] + 1) << name;
    }
}

TEST(HistoryFile, LoadKeepsTheNewestThousand) {
    test::TempDir dir;
    auto path = dir / "vesk_history";
    std::string text = "#V2\n";
    for (int i = 0; i < 1005; ++i) text += "line " + std::to_string(i) + "\n";
    text += "line 1004\n\n";  // a repeat and an empty line are skipped
    test::write_text(path, text);
    History h(1000);
    load_history(path, h);
    ASSERT_EQ(h.entries().size(), 1000u);
    EXPECT_EQ(h.entries().front(), "line 5");
    EXPECT_EQ(h.entries().back(), "line 1004");
    EXPECT_EQ(h.added(), 0u);
}

TEST(HistoryFile, PathIsInTheClientHome) {
    test::TempDir dir;
    test::ScopedEnv env("TOVRA_CLIENT_HOME", (dir / "sub" / "home").string());
    auto p = history_path();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, dir / "sub" / "home" / "vesk_history");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub" / "home"));
}

}  // namespace
}  // namespace vesk::cli::completion
