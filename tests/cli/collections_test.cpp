// Collections: display values, the page table, the record inspector's rows,
// the retrieval-source change, the browser on a terminal, and /attach.
#include "cli/collections.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "cli_agent.hpp"
#include "log.hpp"
#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
using namespace vesk::cli::collections;
using test::Answer;

namespace {

// Lets one expected string serve both captured stdout and terminal output: colour codes are
// stripped, and so are the carriage returns a terminal puts before each newline.
std::string plain(std::string_view s) {
    auto out = log::strip_escapes(s);
    std::erase(out, '\r');
    return out;
}

}  // namespace

TEST(CollectionText, DisplayValues) {
    struct Case { std::string_view json, shown; };
    // An object with a "value" member stands for that member, so {"value":null} shows as "-" just
    // like a bare null. An object without one, such as {"k":1}, is printed as JSON.
    const Case cases[] = {
        {"null", "-"}, {"true", "true"}, {"1.5", "1.5"}, {R"("text")", "text"}, {R"([1,"a"])", R"([1,"a"])"},
        {R"({"type":"String","value":"x"})", "x"}, {R"({"value":null})", "-"}, {R"({"value":[1]})", "[1]"},
        {R"({"k":1})", R"({"k":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(extract_display_value(Json::parse(c.json)), c.shown);
    }
}

TEST(CollectionText, TableCapsAndCutsByCharacters) {
    struct Cap { size_t width, columns, cap; };
    // Five columns in 40 and two in 3 both give 8, so narrow terminals still get usable columns.
    // Two columns in 120 stop at 30. Zero columns must give a width too, not a division by zero.
    for (auto [w, n, want] : {Cap{40, 5, 8}, Cap{120, 2, 30}, Cap{30, 0, 28}, Cap{3, 2, 8}}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(column_cap(w, n), want);
    }
    // The middle record is not an object. The table draws no row for it, which is why the footer
    // below ends at 22 and not 23: the zero-based page 1 of 20 starts at row 21, and two rows are
    // drawn.
    std::vector<Json> records = {
        Json::parse(R"({"id": 1, "name": "Zoë Ångström-Łukasiewicz", "plan": {"value": "team"}})"),
        Json("not an object"),
        Json::parse(R"({"id": 2, "name": "Bo", "note": "a\nb"})"),
    };
    // 40 columns, three of them: the cap is 11.
    auto text = plain(table_text(records, {"name", "plan", "a_very_long_header"}, 1, 20, 23, 40));
    // Widths count characters, not bytes: "Zoë Ångstr…" is exactly 11 with its ellipsis, although
    // three of those characters take several bytes. The long header is printed whole even though
    // its column is only 11 wide.
    EXPECT_EQ(text,
              "\n"
              "  name         plan  a_very_long_header\n"
              "  ──────────────────────────────\n"  // 11, 4 and 11 wide, joined by two
              "  Zoë Ångstr…  team  -          \n"
              "  Bo           -     -          \n"
              "\n"
              "Showing 21-22 of 23+ records (page 2)\n");
    // The names are gathered over the whole page: "note" occurs only in the last record and still
    // lands between the other two. "id" is left out, and the non-object record adds nothing.
    EXPECT_EQ(page_columns(records), (std::vector<std::string>{"name", "note", "plan"}));
    // The absent column is skipped and leaves no gap or dash, the plan is unwrapped to its value,
    // and the name is cut to 20 characters including the ellipsis.
    EXPECT_EQ(plain(record_label(records[0], {"name", "missing", "plan", "extra"}, 21)),
              "  21  Zoë Ångström-Łukasi… | team");
    EXPECT_EQ(record_label(records[1], {"name"}, 22), "  Row 22");

    auto entries = detail_entries(Json::parse(R"({"z": 1, "id": "r-1", "name": "n", "b": 2})"), {"name", "absent"});
    std::vector<std::string> labels;
    for (const auto& e : entries) labels.push_back(e.label);
    // The id leads, then the requested columns in their given order, with a dash for one the
    // record lacks, then the remaining members by name.
    EXPECT_EQ(labels, (std::vector<std::string>{"id: r-1", "name: n", "absent: -", "b: 2", "z: 1"}));
    // The dash row has no member behind it, so code that opens a row has to check this first.
    EXPECT_FALSE(entries[2].member);
    // A record without an id gets no placeholder row for it; the first requested column moves up.
    EXPECT_TRUE(detail_entries(Json::parse(R"({"name": "n"})"), {"name"}).front().label.starts_with("name"));
}

TEST(CollectionRag, ReportsEachFailureAndKeepsUnlistedSources) {
    test::SessionFixture f;
    const std::string answer = R"({"available": [], "active": []})";
    // The outcome hangs on the request body, so adding "bad" fails while adding "a" in the same
    // run succeeds.
    f.server.on("POST", "/collections", [&](const test::RecordedRequest& r) {
        return r.body.find("bad") != std::string::npos ? Answer::json(500, R"({"error": "quota"})")
                                                       : Answer::json(200, answer);
    });
    f.server.on("DELETE", "/collections/c", Answer::json(200, answer));
    auto cfg = f.agent->config();
    cfg.collections = {"c", "gone", "b"};
    f.agent->set_config(cfg);

    // The arguments are the agent, the names shown, the names ticked and the names active before.
    // Here "a" and "bad" are newly ticked, "c" was unticked, "b" stays as it was, and "gone" was
    // active without being shown.
    auto change = apply_rag_selection(*f.agent, {"a", "bad", "b", "c"}, {"a", "bad", "b"}, cfg.collections);
    EXPECT_EQ(change.added, std::vector<std::string>{"a"});
    EXPECT_EQ(change.removed, std::vector<std::string>{"c"});
    EXPECT_EQ(change.kept, std::vector<std::string>{"gone"});  // not shown, so not chosen against
    EXPECT_EQ(change.failures, std::vector<std::string>{"Could not add bad: agent error: 500 Internal Server Error: quota"});
    // The surviving names keep their old order and the new one is appended. "bad" is missing
    // because its request failed.
    EXPECT_EQ(f.agent->config().collections, (std::vector<std::string>{"gone", "b", "a"}));
    // The count follows the resulting list of three names; the server's answers all say "active":
    // [].
    EXPECT_EQ(change.active, 3u);
    EXPECT_EQ(plain(rag_change_text(change)),
              "Could not add bad: agent error: 500 Internal Server Error: quota\n"
              "Not listed by the database, kept: gone (drop one with /collection remove <name>)\n"
              "RAG updated: 1 added, 1 removed (3 active)\n");
    // Keeping "gone" must be a purely local decision, so no request may name it.
    for (const auto& r : f.server.requests()) EXPECT_NE(r.path, "/collections/gone");

    auto unchanged = apply_rag_selection(*f.agent, {"b"}, {"b"}, {"b"});
    EXPECT_EQ(plain(rag_change_text(unchanged)), "No changes.\n");
}

TEST(CollectionBrowse, AFullLastPageOffersNextThenComesBack) {
    test::SessionFixture f;
    // Exactly 20 records fill the page limit. The browser cannot tell from a full page whether
    // more follow, so it has to offer the next one.
    Json page = Json::array();
    for (int i = 1; i <= 20; ++i) page.push_back({{"id", i}, {"n", i}});
    f.server.on("GET", "/collections/orders/records", [&](const test::RecordedRequest& r) {
        // Matching on the end of the path separates the pages: "skip=20" does not end with
        // "skip=0", so the second page is empty.
        return Answer::json(200, r.path.ends_with("skip=0") ? page.dump() : "[]");
    });
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        cmd_collection_browse(*agent, "orders");
        // Printed once the browser has returned, so waiting for this marker proves that choosing
        // "Back" ends the command.
        std::printf("<<END>>\n");
        std::fflush(stdout);
        return 0;
    }, 100, 40);
    ASSERT_TRUE(pty->wait_for("Select row to inspect"));
    pty->type("kk\r");  // up from the first row wraps to "Back", then "→ Next page"
    ASSERT_TRUE(pty->wait_for("No more records."));
    ASSERT_TRUE(pty->wait_for("Select row to inspect"));
    pty->type("k\r");
    ASSERT_TRUE(pty->wait_for("<<END>>"));
    auto out = plain(pty->output());
    // The page-one footer must turn up twice: once at the start, and again after the empty second
    // page sent the user back.
    auto first = out.find("Showing 1-20 of 20+ records (page 1)");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("Showing 1-20 of 20+ records (page 1)", first + 1), std::string::npos);
    std::vector<std::string> paths;
    for (const auto& r : f.server.requests()) paths.push_back(r.method + " " + r.path);
    // The last entry shows that going back fetches page one afresh instead of reusing the earlier
    // answer. No route is set for the schema, yet browsing carries on.
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /collections/orders/schema",
                                               "GET /collections/orders/records?limit=20&skip=0",
                                               "GET /collections/orders/records?limit=20&skip=20",
                                               "GET /collections/orders/records?limit=20&skip=0"}));
}

TEST(Attach, ImagesQueueTextGoesInline) {
    test::SessionFixture f;
    auto& agent = *f.agent;
    auto dir = f.home.path();
    // The upper-case extension and the blank in the name are both deliberate: the type must still
    // come out as image/png, and the path has to be given in quotes.
    test::write_text(dir / "my shot.PNG", "\x89PNG....");
    std::string sent;
    // Stands in for the chat: it only records the message, so nothing goes out as a conversation
    // turn.
    auto send = [&](CliAgent&, std::string_view m) { sent = m; };
    auto run = [&](std::string_view arg) {
        testing::internal::CaptureStdout();
        cmd_attach(agent, arg, send);
        return plain(testing::internal::GetCapturedStdout());
    };

    auto png = (dir / "my shot.PNG").string();
    EXPECT_EQ(run("\"" + png + "\""), "Queued " + png + " (image/png · 8 bytes). 1 pending. Send your next message to forward.\n");
    ASSERT_EQ(agent.pending_attachments().size(), 1u);
    // The queue holds the content as Base64: the 8 bytes become 12 characters, the last one
    // padding.
    EXPECT_EQ(agent.pending_attachments()[0], (Attachment{"image/png", "iVBORy4uLi4="}));

    test::write_text(dir / "notes.md", "# Notes\nfine");
    auto md = (dir / "notes.md").string();
    EXPECT_EQ(run(md), "Attached " + md + " (12 bytes)\n");
    EXPECT_EQ(sent, "Here is the contents of `" + md + "`:\n\n```\n# Notes\nfine\n```\n\nPlease review this file.");
    EXPECT_EQ(agent.pending_attachments().size(), 1u);  // text never queues

    // Byte 50,000 falls inside "é": the cut goes before it.
    test::write_text(dir / "long.txt", std::string(49'999, 'a') + "é" + std::string(10, 'b'));
    auto inline_text = read_inline_text((dir / "long.txt").string());
    const std::string note = "...\n[truncated at 50KB]";
    // The reported size includes the note: 49,999 bytes of text plus the 23 of the note make
    // 50,022.
    EXPECT_EQ(inline_text.bytes, 49'999 + note.size());
    // The note must follow the last "a" directly and stay inside the code fence.
    EXPECT_NE(inline_text.message.find(std::string(3, 'a') + note + "\n```"), std::string::npos);

    EXPECT_EQ(plain(attach_list_text(agent.pending_attachments())),
              "Pending attachments (1):\n  1 image/png · 8 bytes\n"
              "They'll be sent with your next chat message. Use /attach clear to drop.\n");
}

TEST(Attach, RefusesWhatItCannotOrShouldNotRead) {
    test::SessionFixture f;
    auto& agent = *f.agent;
    auto dir = f.home.path();
    auto big = dir / "huge.bin";
    { std::ofstream(big).put('x'); }
    std::filesystem::resize_file(big, MAX_ATTACHMENT_BYTES + 1);  // sparse: refused by its size, never read
    // Nobody opens these pipes for writing, so a plain blocking open for reading would hang the
    // test. They have to be recognised by file type first.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.json");
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so this file fails the text check whatever
    // surrounds them.
    test::write_text(dir / "bad.txt", "\xff\xfe");

    struct Case { std::string name, shown; };
    // The file name picks the route before the content is looked at: a missing .gif already fails
    // as an attachment, while .txt and .json names fail as inline text. Hence the two different
    // openings of the messages.
    const Case cases[] = {
        {"huge.bin", "Cannot attach file: agent error: cannot attach '" + big.string() + "': the file is 20971521 bytes, over the "
                     "server's limit of 20 MiB (20971520 bytes) per attachment\n"},
        {"pipe.png", "Cannot attach file: agent error: failed to read '" + (dir / "pipe.png").string() +
                     "': not a regular file (a FIFO)\n"},
        {"pipe.txt", "Cannot read file: not a regular file (a FIFO)\n"},  // a FIFO would block the reader
        {"folder.json", "Cannot read file: Is a directory\n"},
        {"bad.txt", "Cannot read file: the file is not valid UTF-8 text\n"},
        {"missing.gif", "Cannot attach file: agent error: failed to read '" + (dir / "missing.gif").string() +
                        "': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        // Any call to the sender fails the case, since a refused file must not lead to a chat
        // message.
        cmd_attach(agent, (dir / c.name).string(), [](CliAgent&, std::string_view) { FAIL() << "sent"; });
        EXPECT_EQ(plain(testing::internal::GetCapturedStdout()), c.shown);
    }
    EXPECT_TRUE(agent.pending_attachments().empty());

    testing::internal::CaptureStdout();
    // The queue is already empty here; clearing it still prints its confirmation.
    cmd_attach_clear(agent);
    cmd_attach_list(agent);
    EXPECT_EQ(plain(testing::internal::GetCapturedStdout()), "Pending attachments cleared.\nNo pending attachments.\n");
}
