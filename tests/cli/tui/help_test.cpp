// The view's /help: every command it runs or hands to the line mode, one
// entry per row, descriptions in one column, wrapped rows under their text.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/repl.hpp"
#include "cli/tui/grammar.hpp"
#include "cli/tui/help.hpp"
#include "platform/tui/widgets.hpp"
#include "text.hpp"

namespace vesk::cli::tui {
namespace {

namespace tk = platform::tui;

// The help as the overlay shows it at an inner width: its rows as text.
std::vector<std::string> shown(uint16_t width) {
    std::vector<std::string> out;
    for (const auto& l : help::lines(width))
        for (const auto& row : tk::wrap_line(l, width)) {
            std::string s;
            for (const auto& span : row.spans) s += span.content;
            out.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
        }
    return out;
}

size_t indent(std::string_view row) { return std::min(row.find_first_not_of(' '), row.size()); }

std::string_view first_word(std::string_view form) { return form.substr(0, form.find(' ')); }

TEST(Help, ListsWhatTheViewRunsAndWhatItHandsToTheLineMode) {
    std::vector<std::string_view> words;
    for (const auto& row : help::rows())
        if (row.kind == help::Row::Kind::Entry && row.form.starts_with('/')) words.push_back(first_word(row.form));
    auto listed = [&](std::string_view word) { return std::ranges::find(words, word) != words.end(); };
    for (auto entry : commands::PALETTE) EXPECT_TRUE(listed(first_word(entry))) << entry;
    for (auto word : {"/plan", "/title", "/export", "/history"}) EXPECT_TRUE(listed(word)) << word;
    // Nothing listed is a typo to both: the view reads it or the line mode knows it.
    for (auto word : words) {
        const std::string w(word);
        const bool view = commands::parse(w).kind != commands::CommandKind::Unknown;
        EXPECT_TRUE(view || repl::knows(w) || repl::knows(w + " x")) << word;
    }
}

TEST(Help, OneEntryPerRowAndEveryWrappedRowUnderItsText) {
    struct Case {
        uint16_t width;
        std::vector<size_t> indents;  // headings and notes, commands, long commands wrapped, descriptions
    };
    // The overlay's inner width on 80 and 40 columns.
    const Case cases[] = {{62, {0, 2, 4, 26}}, {30, {0, 2, 4, 6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto rows = shown(c.width);
        size_t commands = 0;
        for (const auto& r : rows) {
            SCOPED_TRACE(r);
            EXPECT_LE(text::display_width(r), c.width);
            if (r.empty()) continue;
            const size_t at = indent(r);
            EXPECT_NE(std::ranges::find(c.indents, at), c.indents.end());
            if (at != 2) continue;
            ++commands;
            // A description beside its command starts in the one column; no
            // second entry follows on the row.
            auto gap = r.find("  ", at);
            if (gap == std::string::npos) continue;
            const size_t text_at = gap + indent(std::string_view(r).substr(gap));
            EXPECT_EQ(text::display_width(std::string_view(r).substr(0, text_at)), 26u);
            EXPECT_EQ(r.find("  ", text_at), std::string::npos);
        }
        size_t entries = 0;
        for (const auto& row : help::rows()) entries += row.kind == help::Row::Kind::Entry && !row.form.empty();
        EXPECT_EQ(commands, entries);
    }
}

}  // namespace
}  // namespace vesk::cli::tui
