/*
 * Checks how the last chat is remembered between runs, in .chat or in one of two legacy files that
 * are moved over when .chat yields nothing. Loading has side effects: a migration saves what it
 * found and removes the legacy file only once that succeeded. The order of loads and file removals
 * within a test therefore matters.
 */
#include "cli/state.hpp"

#include <gtest/gtest.h>

#include "config/local.hpp"
#include "support/temp_dir.hpp"

using namespace vesk;
using cli::ChatState;
namespace fs = std::filesystem;

using Home = test::TempHome;

TEST(ChatState, SaveAndLoad) {
    Home h;
    cli::save_chat_state({"c1", std::nullopt});
    EXPECT_EQ(test::read_text(h / ".chat"), "{\n  \"last_chat_id\": \"c1\",\n  \"last_chat_title\": null\n}");
    EXPECT_EQ(cli::load_chat_state(), (ChatState{"c1", std::nullopt}));

    struct Case { std::string file; ChatState want; };
    // A missing key loads as nullopt, a two-element array is read as id and title, and a file that
    // cannot be read gives the empty state instead of an error.
    const Case cases[] = {
        {R"({"last_chat_title":"T"})", {std::nullopt, "T"}},
        {R"({"last_chat_id":"a","extra":[1]})", {"a", std::nullopt}},
        {R"(["a","b"])", {"a", "b"}},
        {R"({"last_chat_id":"a","last_chat_id":"b"})", {}},  // repeated key: unreadable
        {"not json", {}},
        {R"({"last_chat_id":"a","n":1e999})", {}},  // a number no double holds: unreadable, not fatal
        {R"({"last_chat_id":"a","x":)" + std::string(600, '[') + std::string(600, ']') + "}", {}},  // too deep
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::write_text(h / ".chat", c.file);
        EXPECT_EQ(cli::load_chat_state(), c.want);
    }
}

TEST(ChatState, MigratesLegacyFiles) {
    Home h;
    // An unreadable .chat counts as absent, so the legacy files are still tried, and the migration
    // replaces it.
    test::write_text(h / ".chat", "not json");
    test::write_text(h / ".session", R"({"last_session_id":"s1","last_session_title":"Old"})");
    test::write_text(h / ".config_settings", R"({"last_session_id":7,"llm_model":"m1"})");
    EXPECT_EQ(cli::load_chat_state(), (ChatState{"s1", "Old"}));
    EXPECT_FALSE(fs::exists(h / ".session"));
    EXPECT_TRUE(fs::exists(h / ".config_settings"));  // only one legacy file per load
    EXPECT_EQ(cli::load_chat_state(), (ChatState{"s1", "Old"}));  // from .chat now

    // With .chat gone, the next load gets as far as the second legacy file.
    fs::remove(h / ".chat");
    EXPECT_EQ(cli::load_chat_state(), ChatState{});  // a number is no id
    EXPECT_FALSE(fs::exists(h / ".config_settings"));
    auto local = config::Config::load_local_config("default");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->llm_model, "m1");
    EXPECT_FALSE(local->llm_provider);
}

TEST(ChatState, FailedWriteKeepsTheLegacyFile) {
    Home h;
    // A directory under the file's name makes the write fail whatever the user's permissions are.
    fs::create_directory(h / ".chat");  // the new place cannot be written
    test::write_text(h / ".session", R"({"last_session_id":"s1"})");
    EXPECT_EQ(cli::load_chat_state(), (ChatState{"s1", std::nullopt}));
    EXPECT_TRUE(fs::exists(h / ".session"));

    fs::remove(h / ".session");
    fs::remove(h / ".chat");
    fs::create_directory(h / "config.toml");  // the provider cannot be saved
    test::write_text(h / ".config_settings", R"({"last_session_id":"s2","llm_provider":"openai"})");
    // The id is still returned when the settings cannot be saved, so the current run can go on.
    EXPECT_EQ(cli::load_chat_state(), (ChatState{"s2", std::nullopt}));
    EXPECT_TRUE(fs::exists(h / ".config_settings"));
    EXPECT_FALSE(fs::exists(h / ".chat"));  // so the next start migrates it again

    fs::remove(h / "config.toml");
    EXPECT_EQ(cli::load_chat_state(), (ChatState{"s2", std::nullopt}));
    EXPECT_FALSE(fs::exists(h / ".config_settings"));
    EXPECT_EQ(config::Config::load_local_config("default")->llm_provider, "openai");
}
