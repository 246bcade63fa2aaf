/*
 * Tests the update check from comparing versions to the printed banner. check() asks the release
 * server for the latest version, writes a marker file in the home directory and keeps a newer
 * version until take_pending() collects it. The fixture points both home and server at temporary
 * ones, since the marker and the pending notice carry over from one check to the next.
 */
#include "version_check.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vesk::version_check {
namespace {

using namespace std::chrono;

TEST(IsNewer, ComparesNumbersByPosition) {
    struct Case { const char* a; const char* b; bool want; };
    // The first position that differs decides. In the last case the huge number reads as 0, so the
    // second position decides: 0 against 1, not newer.
    const Case cases[] = {
        {"0.25.0", "0.24.1", true},
        {"0.24.1.1", "0.24.1", true},
        {"0.24", "0.24.0", false},      // missing positions count as 0
        {"1.0-beta", "0.24.1", true},   // "0-beta" reads as 0
        {"0.24.0", "0.24.1", false},
        {"0.10.0", "0.9.0", true},      // numbers, not text
        {"+1.0", "0.9", true},
        {"99999999999999999999.0", "0.1", false},  // overflow reads as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(is_newer(c.a, c.b), c.want);
    }
}

TEST(LooksLikeVersion, OnlyVersionTexts) {
    for (auto ok : {"0.25.0", "1", "1.0-beta", "2.0.0-rc.1"}) EXPECT_TRUE(looks_like_version(ok)) << ok;
    // The text comes from a server and ends up in a terminal banner, so markup and escape
    // sequences must not pass as a version.
    for (auto bad : {"", "<html>", "1.0 beta", ".1", "1.", "v1.0", "1.0-", "1.0\x1b[31m",
                     "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15"})
        EXPECT_FALSE(looks_like_version(bad)) << bad;
}

TEST(CheckedRecently, DayBoundaryAndFutureTimes) {
    test::TempDir dir;
    auto marker = dir / MARKER_FILE;
    EXPECT_FALSE(checked_recently(marker, system_clock::now()));  // no marker
    test::write_text(marker, "0");
    using FileClock = std::filesystem::file_time_type::clock;
    // File times can be finer than a second. Writing the rounded time back makes the marker's age
    // exact, so 86,399 and 86,400 seconds fall on either side of the day's end.
    auto written = time_point_cast<seconds>(FileClock::to_sys(std::filesystem::last_write_time(marker)));
    std::filesystem::last_write_time(marker, FileClock::from_sys(written));
    EXPECT_TRUE(checked_recently(marker, written + seconds(86'399)));
    EXPECT_FALSE(checked_recently(marker, written + seconds(86'400)));
    // If a future time counted as recent, a clock once set wrong could hold checks back for long.
    EXPECT_FALSE(checked_recently(marker, written - seconds(10)));  // marker in the future
}

struct CheckFixture : ::testing::Test {
    test::TempHome home;
    test::LoopbackServer server;
    // Optional because the server's address is needed first; SetUp fills it in.
    std::optional<test::ScopedEnv> release;
    void SetUp() override {
        release.emplace("VESK_RELEASE_URL", server.base_url());
        // Drops a notice an earlier test may have left behind.
        take_pending();
    }
    void serve(int status, std::string body) {
        server.on("GET", "/releases/tovra-vesk/cli/latest/version.txt", test::Answer::text(status, std::move(body)));
    }
};

TEST_F(CheckFixture, NewerVersionIsStoredOnceAndMarkerWritten) {
    for (auto body : {" 0.25.0\n", "v0.25.0"}) {  // a release tag's "v" is set aside
        SCOPED_TRACE(body);
        // The marker from the pass before would make check() return without asking the server.
        std::filesystem::remove(home / MARKER_FILE);
        serve(200, body);
        // The server's request log runs on across passes, so the count is compared with this
        // starting point.
        auto asked = server.requests().size();
        check();
        EXPECT_TRUE(std::filesystem::exists(home / MARKER_FILE));
        auto info = take_pending();
        ASSERT_TRUE(info);
        // Matches the program's own version and has to change along with it.
        EXPECT_EQ(info->current, "0.24.1");
        EXPECT_EQ(info->latest, "0.25.0");
        EXPECT_FALSE(take_pending());  // printed at most once
        check();  // the marker now holds the next check back
        EXPECT_EQ(server.requests().size(), asked + 1);
    }
}

TEST_F(CheckFixture, EqualOlderEmptyOrJunkWriteMarkerStoreNothing) {
    // One leading "v" is removed: "vv0.25.0" still has one left and is junk.
    for (auto body : {"0.24.1", "v0.24.1", "0.23.9", "", "<html>9.9</html>", "vv0.25.0", "v"}) {
        SCOPED_TRACE(body);
        std::filesystem::remove(home / MARKER_FILE);
        serve(200, body);
        check();
        // Any of these answers counts as a completed check, so the server is not asked again right
        // away.
        EXPECT_TRUE(std::filesystem::exists(home / MARKER_FILE));
        EXPECT_FALSE(take_pending());
    }
}

TEST_F(CheckFixture, FailedFetchLeavesNoMarker) {
    // The body would be a newer version, so the status alone must rule it out. Without a marker
    // the next run can try again.
    serve(404, "9.9.9");
    check();
    EXPECT_FALSE(std::filesystem::exists(home / MARKER_FILE));
    EXPECT_FALSE(take_pending());
}

TEST(Banner, TextNamesBothVersionsAndInstaller) {
    // The braces give the current version first, then the latest. The base address passed in
    // becomes part of the install command.
    EXPECT_EQ(banner_text({"0.24.1", "0.25.0"}, "https://r.example"),
              "\n  \x1b[33mUpdate available:\x1b[0m tovra-vesk-cli v0.24.1 \u2192 v0.25.0\n"
              "  Run: \x1b[36mcurl -fsSL https://r.example/releases/tovra-vesk/install/install.sh | bash -s -- cli"
              "\x1b[0m\n\n");
}

}  // namespace
}  // namespace vesk::version_check
