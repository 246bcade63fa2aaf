/*
 * Exercises the files behind the config: config.toml with its profile tables, and local.toml and
 * remote.toml under .permissions. The tests put TOML into a temporary client home, load it through
 * Config and compare the merged result, where the default table is overlaid by the profile table
 * and then by the environment. Writers are checked for the exact text they leave, for private file
 * modes and for leaving a file alone when they cannot parse it. The permission files form a
 * separate layer that replaces the permissions given in a profile.
 */
#include "config/local.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "error.hpp"
#include "support/temp_dir.hpp"

using namespace vesk;
using config::Config;
using config::PermissionLevel;
using config::Permissions;
namespace fs = std::filesystem;

namespace {

// A fresh client home, and none of the session variables of the environment.
struct Home : test::TempHome {
    // Held through pointers so that a growing vector moves only the pointers, never a live guard.
    // The guards go away together with the home.
    std::vector<std::unique_ptr<test::ScopedEnv>> cleared;
    Home() {
        // Any of these exported in the shell that runs the tests would override the values the
        // tests put in their files.
        for (const char* v : {"LLM_PROVIDER", "LLM_MODEL", "COLLECTIONS", "SYSTEM_PROMPT", "MAX_TOOL_ROUNDS",
                              "MAX_CONTEXT_MESSAGES", "SYSTEM_TOOLS", "ALLOWED_DIRS", "ALLOWED_COMMANDS", "DAEMON",
                              "DAEMON_TICK", "API_PORT", "API_HOST", "DBAAS_API_URL", "DBAAS_API_KEY"})
            cleared.push_back(std::make_unique<test::ScopedEnv>(v, std::nullopt));
    }
    fs::path perm(const std::string& name) const { return path() / ".permissions" / name; }
    void write(const std::string& name, const std::string& text) const {
        // The name may contain a directory, as in .permissions/local.toml, so the parent is made
        // first.
        fs::create_directories((path() / name).parent_path());
        test::write_text(path() / name, text);
    }
};

Config load(std::string_view profile) {
    auto c = Config::make_new("", "");
    c.profile = std::string(profile);
    // A missing or unreadable file becomes an empty LocalConfig and is still applied, because this
    // step also brings in the environment.
    c.apply_local_config(Config::load_local_config(profile).value_or(config::LocalConfig{}));
    return c;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Counts matches, not lines. The two agree here because the needle used, an equals sign followed
// by a quote, appears at most once on a line of these files.
size_t count_lines_with(const std::string& text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; ++at) ++n;
    return n;
}

}  // namespace

TEST(ProfileFile, LayeringOrder) {
    Home h;
    // Mixes good values with ones that must be ignored: a number given as a string, an integer
    // inside a string list, a key outside any table, and port 70000, which is above the 65535
    // limit.
    h.write("config.toml", R"(
top = 1
[default]
llm_provider = "anthropic"
llm_model = "a"
max_tool_rounds = "30"
collections = ["x", 1, "y"]
daemon = true
api_port = 70000
tovra_url = "https://file.example"
[work]
llm_model = "b"
llm_provider = ""
daemon_enabled = false
daemon = true
max_context_messages = 7
[[work.webhooks]]
url = "https://hook"
events = ["goal_failed"]
[[work.webhooks]]
events = ["nope"]
)");
    auto d = load("default");
    EXPECT_EQ(d.llm_model, "a");
    EXPECT_EQ(d.max_tool_rounds, 25u);                 // a string is not an integer
    EXPECT_EQ(d.collections, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(d.daemon_enabled);                     // the older key
    EXPECT_EQ(d.api_port, 3100);                       // out of range: ignored
    EXPECT_EQ(d.tovra_url, "https://file.example");

    // The profile table is laid over the default one key by key, so a key it lacks or leaves empty
    // shows the default table's value.
    auto w = load("work");
    EXPECT_EQ(w.llm_model, "b");                       // profile over default
    EXPECT_EQ(w.llm_provider, "anthropic");            // an empty value clears nothing
    EXPECT_FALSE(w.daemon_enabled);                    // daemon_enabled beats daemon
    EXPECT_EQ(w.max_context_messages, 7u);
    ASSERT_EQ(w.webhooks.size(), 1u);                  // the entry without url is skipped
    EXPECT_EQ(w.webhooks[0].events, std::vector{WebhookEventType::GoalFailed});
    // A profile with no table of its own still gets the default table.
    EXPECT_EQ(load("nosuch").llm_model, "a");

    {
        // The list is split at commas, each part is trimmed and blank parts are dropped, so " p ,
        // ,q" gives p and q.
        test::ScopedEnv m("LLM_MODEL", "from-env"), r("MAX_TOOL_ROUNDS", "9"), c("COLLECTIONS", " p , ,q");
        auto e = load("work");
        EXPECT_EQ(e.llm_model, "from-env");            // environment over profile
        EXPECT_EQ(e.max_tool_rounds, 9u);
        EXPECT_EQ(e.collections, (std::vector<std::string>{"p", "q"}));
    }
    {
        test::ScopedEnv m("LLM_MODEL", "  "), u("DBAAS_API_URL", "https://env.example");
        auto e = load("work");
        EXPECT_EQ(e.llm_model, "b");                   // blank counts as unset
        EXPECT_EQ(e.tovra_url, "https://env.example");
    }
    // Built by hand because load() starts with an empty URL, which the file is allowed to fill.
    auto set = Config::make_new("https://given", "");
    set.apply_local_config(*Config::load_local_config("default"));
    EXPECT_EQ(set.tovra_url, "https://given");         // the file never replaces a set URL

    // No file at all: the environment still applies.
    Home empty;
    // Must come after the second Home, whose constructor clears API_PORT. That Home also hides the
    // config.toml written above.
    test::ScopedEnv p("API_PORT", "8080");
    EXPECT_FALSE(Config::load_local_config("default"));
    EXPECT_EQ(load("default").api_port, 8080);
}

TEST(ProfileFile, FirstFilesOnAnEmptyHome) {
    Home h;
    auto c = Config::make_new("", "");
    c.profile = "default";
    c.apply_local_config(Config::load_local_config(c.profile).value_or(config::LocalConfig{}));
    c.llm_provider = "openai";  // as from the command line
    // Writes the session's current values, not the plain defaults, which is why the provider set
    // just above appears in the file.
    c.ensure_local_config();

    auto doc = test::read_text(h / "config.toml");
    // The whole text is compared: keys come out in alphabetical order, and settings with no value,
    // such as the model and the URL, are left out.
    EXPECT_EQ(doc,
              "[default]\n"
              "api_host = '127.0.0.1'\n"
              "api_port = 3100\n"
              "daemon_enabled = false\n"
              "daemon_tick_secs = 10\n"
              "llm_provider = 'openai'\n"
              "max_context_messages = 50\n"
              "max_tool_rounds = 25\n"
              "system_tools = false\n");
    auto local = test::read_text(h.perm("local.toml"));
    auto remote = test::read_text(h.perm("remote.toml"));
    EXPECT_TRUE(local.starts_with("default = \"allow\"\n"));
    EXPECT_TRUE(remote.starts_with("default = \"allow\"\n"));
    // Only string values match the needle, so the empty collections table adds nothing to the
    // count.
    EXPECT_EQ(count_lines_with(local, " = \""), 30u);   // default + 29 tools
    EXPECT_EQ(count_lines_with(remote, " = \""), 12u);  // default + 11 tools
    EXPECT_TRUE(local.ends_with("\n[collections]\n"));
    // The two fresh files together must load back to exactly the built-in set.
    EXPECT_EQ(Config::load_permissions(), Permissions::make_default());

    // Existing files are never touched; only a missing one is written.
    h.write("config.toml", "[default]\nllm_model = 'mine'\n");
    h.write(".permissions/local.toml", "default = 'deny'\n");
    fs::remove(h.perm("remote.toml"));
    // Each file is checked for on its own, so two existing files do not stop the third from being
    // written.
    c.ensure_local_config();
    EXPECT_EQ(test::read_text(h / "config.toml"), "[default]\nllm_model = 'mine'\n");
    EXPECT_EQ(test::read_text(h.perm("local.toml")), "default = 'deny'\n");
    // Rewritten from the permissions held in the session, so the 'deny' now in local.toml has no
    // effect on it.
    EXPECT_EQ(test::read_text(h.perm("remote.toml")), remote);
}

// The home holds the key: nothing in it is for other users, from the start.
TEST(ProfileFile, AFreshHomeIsPrivate) {
    // Under this umask ordinary creation would leave directories at 0755 and files at 0644, both
    // readable by others.
    test::ScopedUmask umask(022);
    test::TempDir t;
    const auto home = t / "home";
    // Names a directory that does not exist yet, so the writer has to create it and choose its
    // mode.
    test::ScopedEnv named("TOVRA_CLIENT_HOME", home.string());
    auto c = Config::make_new("", "");
    c.ensure_local_config();
    EXPECT_EQ(mode_of(home), 0700u);
    EXPECT_EQ(mode_of(home / "config.toml"), 0600u);
    EXPECT_EQ(mode_of(home / ".permissions"), 0700u);
    EXPECT_EQ(mode_of(home / ".permissions" / "local.toml"), 0600u);
    EXPECT_EQ(mode_of(home / ".permissions" / "remote.toml"), 0600u);

    // A file an older client left open is private once written again.
    fs::permissions(home / "config.toml", fs::perms(0644));
    fs::permissions(home / ".permissions" / "local.toml", fs::perms(0644));
    // This rewrites config.toml and the next call rewrites local.toml, so each file is tightened
    // by its own writer.
    Config::save_local_string("default", "llm_model", "m");
    Config::save_permissions(Permissions::make_default());
    EXPECT_EQ(mode_of(home / "config.toml"), 0600u);
    EXPECT_EQ(mode_of(home / ".permissions" / "local.toml"), 0600u);
}

TEST(ProfileFile, Writers) {
    Home h;
    // The work table starts with a deployment_id that the session below does not have, and with a
    // number under n to test reading by type.
    h.write("config.toml", "[default]\nllm_model = 'a'\napi_key_note = 1\n[work]\ndeployment_id = 'old'\nn = 5\n");
    fs::permissions(h / "config.toml", fs::perms(0644));

    auto c = Config::make_new("https://db.example", "secret-key");
    c.profile = "work";
    c.active_agent_name = "helper";
    c.save_deployment_to_local_config();
    EXPECT_EQ(mode_of(h / "config.toml"), 0600u);  // made private before the key was written
    auto w = Config::load_local_config("work");
    ASSERT_TRUE(w);
    // The default table has no deployment_id either, so an empty result proves the old entry is
    // gone and not merely hidden.
    EXPECT_FALSE(w->deployment_id);                 // absent in the session: removed
    EXPECT_EQ(w->active_agent_name, "helper");
    EXPECT_EQ(w->api_key, "secret-key");
    EXPECT_EQ(Config::load_local_string("work", "n"), std::nullopt);  // a number is not a string
    EXPECT_EQ(Config::load_local_string("work", "llm_model"), "a");   // falls back to default

    // A nullopt argument leaves that field as it was: the provider changes while the model stays
    // 'a'.
    ASSERT_TRUE(config::update_local_config_fields("gemini", std::nullopt));
    EXPECT_EQ(Config::load_local_config("default")->llm_provider, "gemini");  // the default table unless told
    EXPECT_EQ(Config::load_local_config("default")->llm_model, "a");
    // A choice under another profile lands in its table, where the next start
    // with that profile reads it over the default one.
    ASSERT_TRUE(config::update_local_config_fields(std::nullopt, "b", "work"));
    EXPECT_EQ(Config::load_local_config("work")->llm_model, "b");
    EXPECT_EQ(Config::load_local_config("default")->llm_model, "a");
    ASSERT_TRUE(config::update_local_config_fields("p", "m", "fresh"));  // a table made for it
    EXPECT_EQ(Config::load_local_config("fresh")->llm_model, "m");
    EXPECT_EQ(mode_of(h / "config.toml"), 0600u);  // every writer keeps it private

    // An empty string is stored and read back as empty, not as missing. Only the layering into a
    // session treats it as unset.
    Config::save_local_string("work", "active_agent_id", "");
    EXPECT_EQ(Config::load_local_string("work", "active_agent_id"), "");
    Config::save_local_string("new", "vesk_api_url", "https://v");
    EXPECT_EQ(Config::load_local_string("new", "vesk_api_url"), "https://v");

    // Here work is a string, not a table. The writer must throw and leave the text alone, since
    // making a table would destroy the user's value.
    h.write("config.toml", "work = 'oops'\n");
    try {
        Config::save_local_string("work", "k", "v");
        // Reached only if the call did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE() << "saved";
    } catch (const VeskError& e) {
        EXPECT_EQ(e.kind(), VeskError::Kind::Config);
        EXPECT_EQ(e.text(), "profile section is not a table");
    }
    EXPECT_EQ(test::read_text(h / "config.toml"), "work = 'oops'\n");
}

TEST(ProfileFile, BrokenFileIsNeverOverwritten) {
    Home h;
    // The unclosed [other header spoils the whole document, so even the valid default table above
    // it cannot be read.
    const std::string broken = "[default]\nllm_model = 'a'\n[other\n";
    h.write("config.toml", broken);
    EXPECT_FALSE(Config::load_local_config("default"));
    // The three writers report the same failure differently: this one throws,
    // update_local_config_fields returns false, and save_deployment_to_local_config returns
    // without throwing.
    EXPECT_THROW(Config::save_local_string("default", "k", "v"), VeskError);
    EXPECT_FALSE(config::update_local_config_fields("p", "m"));
    auto c = Config::make_new("https://db", "k");
    c.save_deployment_to_local_config();
    EXPECT_EQ(test::read_text(h / "config.toml"), broken);
}

TEST(PermissionFiles, Loading) {
    Home h;
    EXPECT_FALSE(Config::load_permissions());  // neither file

    // 'ask' is read as Confirm. 'maybe' is no known level and 1 is not a string, so batch_delete
    // and file_read keep their defaults.
    h.write(".permissions/remote.toml", "shell_exec = 'ask'\nbatch_delete = 'maybe'\nfile_read = 1\n");
    auto p = Config::load_permissions();
    ASSERT_TRUE(p);
    auto want = Permissions::make_default();
    want.tools["shell_exec"] = PermissionLevel::Confirm;  // a local tool in the remote file still loads
    EXPECT_EQ(*p, want);

    // A broken local file does not stop the remote file from loading.
    h.write(".permissions/local.toml", "default = [\n");  // not TOML: skipped
    EXPECT_EQ(Config::load_permissions(), want);

    // Levels have synonyms and ignore case: "never" and "Block" both mean Deny. The entry bad is a
    // number, not a table, and is dropped.
    h.write(".permissions/local.toml", R"(
default = "never"
my_tool = "Block"
collections = { notes = { read = "allow" }, tasks = { read = "allow", write = "ask" }, bad = 3 }
)");
    // Merged over the local file one operation at a time. An unrecognised string clears the
    // earlier level, as for notes, while a value that is not a string leaves it, as for tasks.
    h.write(".permissions/remote.toml", R"(
default = "allow"
default_ = "x"
[collections.notes]
read = "whatever"
[collections.tasks]
read = true
[collections.empty]
)");
    p = Config::load_permissions();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->default_, PermissionLevel::Allow);  // the remote file is merged last
    EXPECT_EQ(p->tools.at("my_tool"), PermissionLevel::Deny);
    EXPECT_FALSE(p->tools.contains("default") || p->tools.contains("collections") || p->tools.contains("default_"));
    EXPECT_EQ(p->collections.at("notes"), config::CollectionPermissions{});  // unrecognised: unset
    // Read survives because true is not a string, and write survives because the remote table does
    // not mention it.
    EXPECT_EQ(p->collections.at("tasks"),
              (config::CollectionPermissions{.read = PermissionLevel::Allow, .write = PermissionLevel::Confirm}));
    EXPECT_EQ(p->collections.at("empty"), config::CollectionPermissions{});
    EXPECT_FALSE(p->collections.contains("bad"));
    // An entry with no level set decides nothing by itself, so check falls through to a wider
    // setting, here Allow.
    EXPECT_EQ(p->check("query_collection", "empty"), PermissionLevel::Allow);

    // The layering: the files' set replaces what the profile said.
    h.write("config.toml", "[default.permissions]\nfile_read = 'deny'\n");
    // The replacement is complete, not a merge: the profile's 'deny' for file_read is gone because
    // the permission files do not repeat it.
    EXPECT_EQ(load("default").permissions, *p);
}

TEST(PermissionFiles, SaveMovesEntriesToTheirFile) {
    Home h;
    // Both tools start in the wrong file on purpose. Saving sorts by tool, not by where an entry
    // was read: shell_exec goes to the local file, while an unknown tool and the collections go to
    // the remote one.
    h.write(".permissions/remote.toml", "shell_exec = 'allow'\n");
    h.write(".permissions/local.toml", "custom_tool = 'deny'\n[collections.c]\ndelete = 'no'\n");
    auto p = *Config::load_permissions();
    Config::save_permissions(p);
    auto local = test::read_text(h.perm("local.toml"));
    auto remote = test::read_text(h.perm("remote.toml"));
    EXPECT_NE(local.find("shell_exec = \"allow\"\n"), std::string::npos);
    EXPECT_EQ(remote.find("shell_exec"), std::string::npos);
    EXPECT_NE(remote.find("custom_tool = \"deny\"\n"), std::string::npos);
    // The level was read as 'no' and is written back under its standard name, "deny".
    EXPECT_TRUE(remote.ends_with("[collections.c]\ndelete = \"deny\"\n"));
    EXPECT_EQ(Config::load_permissions(), p);  // round trip

    // A file in the way of the directory: the set is not saved, and says why.
    Home blocked;
    // A regular file takes the directory's name, so the directory cannot be created. The set p was
    // loaded into memory earlier and does not depend on this home.
    blocked.write(".permissions", "not a directory");
    try {
        Config::save_permissions(p);
        ADD_FAILURE() << "saved";
    } catch (const VeskError& e) {
        // Only the fixed start of the message is compared; the full text is printed if the check
        // fails.
        EXPECT_TRUE(e.text().starts_with("failed to create .permissions dir: ")) << e.text();
    }
}
