/*
 * Draws an App into an in-memory buffer and compares the rows and the cursor with what the
 * pop-ups, and at the end the input line, should show. A test sets the App's state by hand, with
 * the mode matching the form, wizard or editor it fills, then reads the frame back through draw()
 * and often inside(), which strips the border. Drawing takes the App as const, so scrolling is
 * tested by sending keys through event::handle_key and calling ui::settle after each one, before
 * the next draw.
 */
#include "cli/tui/popups.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/tui/editors.hpp"
#include "cli/tui/event.hpp"
#include "cli/tui/ui.hpp"
#include "text.hpp"

namespace vesk::cli::tui {
namespace {

namespace tk = platform::tui;
using platform::term::KeyCode;

// One frame as text. The cursor stays empty when drawing places none, which tells a field being
// typed from a finished form.
struct Drawn {
    std::vector<std::string> rows;
    std::optional<tk::Position> cursor;
};

Drawn draw(const App& app, uint16_t w, uint16_t h) {
    tk::Buffer buf(tk::Rect{0, 0, w, h});
    Drawn out;
    // The frame writes the cursor through this reference, so out must outlive it.
    tk::Frame f(buf, out.cursor);
    ui::draw(f, app);
    out.rows = buf.rows();
    return out;
}

// The pop-up's inside: the rows between its borders, trimmed at the right.
std::vector<std::string> inside(const Drawn& d) {
    // Relies on the pop-up's left border being the first "│" in its rows. Rows before the top
    // border are skipped and the first bottom border ends the search, so a frame without a pop-up
    // gives an empty list.
    std::vector<std::string> out;
    bool in = false;
    for (const auto& r : d.rows) {
        auto start = r.find("│");
        if (r.find("┌") != std::string::npos && r.find("┘") == std::string::npos) {
            in = true;
            continue;
        }
        if (!in) continue;
        if (r.find("└") != std::string::npos) break;
        // "│" takes three bytes in UTF-8, and these are byte offsets, so 3 skips one border
        // column.
        auto body = r.substr(start + 3);
        body = body.substr(0, body.rfind("│"));
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves an
        // empty string.
        out.push_back(body.substr(0, body.find_last_not_of(' ') + 1));
    }
    return out;
}

TEST(Popups, SecretFieldIsMaskedWhileTyped) {
    App a("helper");
    a.form = webhook_receiver_form();
    a.mode = Mode::Form;
    // Fills the first two fields; the second next() leaves the secret field active for the text
    // below.
    for (auto s : {"in", "run"}) {
        for (char c : std::string(s)) a.form->push_char(static_cast<unsigned char>(c));
        a.form->next();
    }
    // Typed as code points: "ü" is two bytes but one character, so "hünter2" must give seven
    // stars, not eight.
    for (char32_t c : std::u32string(U"hünter2")) a.form->push_char(c);
    auto d = draw(a, 100, 24);
    auto body = inside(d);
    const std::vector<std::string> want = {
        "  Name",
        "    in",
        "  Function label (stored function to invoke)",
        "    run",
        "▸ Secret (HMAC verification secret)",
        "    *******",  // one star per character
        "  Signature header (optional, e.g. X-Signature)",
        "",
    };
    ASSERT_GE(body.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(body.begin(), body.begin() + want.size()), want);
    // Looks for the plain ASCII tail of the secret over the whole screen, not just inside the
    // pop-up.
    for (const auto& r : d.rows) EXPECT_EQ(r.find("nter2"), std::string::npos) << r;
    // The cursor follows the stars, not the typed text.
    ASSERT_TRUE(d.cursor);
    // Border at column 14, one column for it, 4 of indent and 7 stars: column 26.
    EXPECT_EQ(d.cursor->x, 14 + 1 + 4 + 7);
}

TEST(Popups, FormShowsTheErrorBesideTheFieldAndTheConfirmLineAtTheEnd) {
    App a("helper");
    a.form = agent_limits_form("a1");
    a.mode = Mode::Form;
    for (char c : std::string("lots")) a.form->push_char(static_cast<unsigned char>(c));
    // The bad value keeps the form on this field, so the pop_char calls below, one per letter of
    // "lots", still reach it.
    a.form->next();
    auto body = inside(draw(a, 60, 24));
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(body[1], "    lots  ✗ not a number");

    a.form->pop_char();
    a.form->pop_char();
    a.form->pop_char();
    a.form->pop_char();
    // Empty limits are accepted, so these three calls move past the fields to the confirm line.
    a.form->next();
    a.form->next();
    a.form->next();
    auto d = draw(a, 60, 24);
    body = inside(d);
    ASSERT_GE(body.size(), 8u);
    EXPECT_EQ(body[7], "[y]es create   [n]o / Esc   ›");  // and the word typed, once typed
    EXPECT_FALSE(d.cursor) << "a complete form sets no cursor";
}

TEST(Popups, AgentWizardConfirmSummary) {
    App a("helper");
    auto w = AgentWizard::make_new({"openai"}, {{"openai", {"gpt-4o"}}}, {"docs", "notes"});
    w.name = "helper";
    w.provider = "openai";
    w.model = "gpt-4o";
    // The pop-up is 70 columns wide inside and the label column takes 16, which leaves 54 for the
    // value: 60 letters wrap as 54 and 6.
    w.system_prompt = std::string(60, 'p');
    w.selected = {true, true};
    w.step = AgentWizardStep::ConfirmStep;
    a.agent_wizard = w;
    a.mode = Mode::AgentWizard;
    auto d = draw(a, 100, 30);
    auto body = inside(d);
    const std::vector<std::string> want = {
        "  name          helper",
        "  provider      openai",
        "  model         gpt-4o",
        "  description   (none)",
        "  system prompt " + std::string(54, 'p'),  // shown whole, wrapped under itself
        "                " + std::string(6, 'p'),
        "  collections   docs, notes",
        "",
        "[y]es create   [n]o / Esc   ›",
    };
    ASSERT_GE(body.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(body.begin(), body.begin() + want.size()), want);
    // The title sits on the top border, which inside() leaves out, so the full rows are searched.
    bool titled = false;
    for (const auto& r : d.rows) titled = titled || r.find(" new agent · Confirm ") != std::string::npos;
    EXPECT_TRUE(titled);
}

// A prompt of 200 characters in words, its last word "END".
const std::string LONG_PROMPT =
    "You are the release assistant of a small team. Read the changelog, group the entries by component, "
    "name every breaking change first and keep each summary under ten lines, in plain words only. END";

// Every text field of the pop-ups, holding a long value while it is typed.
std::vector<std::pair<std::string, App>> typing_long_values() {
    // The values are set directly instead of typed, and each ends in "END", which the wrapping
    // test expects right before the cursor. A new entry must end the same way.
    std::vector<std::pair<std::string, App>> out;
    App agent("helper");
    agent.agent_wizard = AgentWizard::make_new({"openai"}, {{"openai", {"gpt-4o"}}}, {});
    agent.agent_wizard->step = AgentWizardStep::SystemPromptStep;
    agent.agent_wizard->system_prompt = LONG_PROMPT;
    agent.mode = Mode::AgentWizard;
    out.emplace_back("agent system prompt", std::move(agent));

    App task("helper");
    task.form = task_form();
    task.form->fields[2].value = "chat:" + LONG_PROMPT;
    // Makes the action the active field; without it the cursor would be in the first field.
    task.form->index = 2;
    task.mode = Mode::Form;
    out.emplace_back("task action", std::move(task));

    App deploy("helper");
    deploy.deploy = DeployWizard::make({"small"}, {"eu"});
    deploy.deploy->step = DeployWizardStep::Subdomain;
    // 120 letters without a blank cannot be wrapped between words and have to be broken inside
    // one.
    deploy.deploy->subdomain = std::string(120, 's') + " END";
    deploy.mode = Mode::Deploy;
    out.emplace_back("deploy subdomain", std::move(deploy));

    App coll("helper");
    coll.collections = CollectionsView{};
    coll.collections->new_name = std::string(50, 'n') + " END";
    coll.mode = Mode::Collections;
    out.emplace_back("new collection name", std::move(coll));
    return out;
}

TEST(Popups, ALongFieldWrapsWithTheCursorAfterItsLastCharacter) {
    // The small screen has at most six rows between the borders, too few for the long prompt, so
    // the part with the cursor has to be scrolled into view.
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{80, 24}, {30, 8}}) {
        for (const auto& [name, app] : typing_long_values()) {
            SCOPED_TRACE(fmt::format("{} at {}x{}", name, w, h));
            tk::Buffer buf(tk::Rect{0, 0, w, h});
            std::optional<tk::Position> cursor;
            tk::Frame f(buf, cursor);
            ui::draw(f, app);
            ASSERT_TRUE(cursor);
            // Guards the loop below: with a smaller x, x - 3 would wrap around in uint16_t.
            ASSERT_GE(cursor->x, 3);
            std::string before;
            // Read cell by cell because the cursor counts columns, while the border characters
            // make byte offsets in a row's text differ from them.
            for (uint16_t x = cursor->x - 3; x < cursor->x; ++x) before += buf.at(x, cursor->y).symbol;
            EXPECT_EQ(before, "END") << buf.text();
        }
    }
}

TEST(Popups, ATextStepShowsItsWholeValueWrapped) {
    // The vector is a temporary, so the App is moved out of it before it is destroyed at the end
    // of this statement.
    App a = std::move(typing_long_values().front().second);
    auto d = draw(a, 80, 24);
    const std::vector<std::string> want = {
        "System prompt (Enter to skip):",
        "  You are the release assistant of a small team. Read",
        "  the changelog, group the entries by component, name",
        "  every breaking change first and keep each summary",
        "  under ten lines, in plain words only. END",
        "",
    };
    auto body = inside(d);
    ASSERT_GE(body.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(body.begin(), body.begin() + want.size()), want);
    ASSERT_TRUE(d.cursor);
    // The inside starts at column 12, row 3. The last text row is 4 rows down, with 2 columns of
    // indent and 41 characters, so the cursor is at column 55, row 7.
    EXPECT_EQ(*d.cursor, (tk::Position{12 + 2 + 41, 3 + 4}));  // after "END", on its row
}

TEST(Popups, AFormFieldWrapsAndItsErrorStaysInView) {
    App a("helper");
    a.form = agent_limits_form("a1");
    a.mode = Mode::Form;
    // Of the 41 columns 4 are indent, so 37 nines fill the first row; the other 3 and " x" go to
    // the second, with the error behind them.
    for (char c : std::string(40, '9') + " x") a.form->push_char(static_cast<unsigned char>(c));
    a.form->next();
    auto body = inside(draw(a, 60, 24));  // 41 columns inside
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(body[1], "    " + std::string(37, '9'));
    EXPECT_EQ(body[2], "    999 x  ✗ not a number");
}

TEST(Popups, AConfirmationTooTallForItsPopUpScrolls) {
    auto press = [](App& app, KeyCode code, int times) {
        for (int i = 0; i < times; ++i) {
            event::handle_key(app, platform::term::key(code));
            // Settling after every key, as between frames, keeps the position within what can be
            // scrolled; without it 200 presses could run far past the end.
            ui::settle(app, tk::Rect{0, 0, 30, 8});
        }
    };
    auto shows = [](const Drawn& d, std::string_view text) {
        for (const auto& r : d.rows)
            if (r.find(text) != std::string::npos) return true;
        return false;
    };
    App a("helper");
    auto w = AgentWizard::make_new({"openai"}, {{"openai", {"gpt-4o"}}}, {});
    w.name = "zed-bot";
    w.system_prompt = LONG_PROMPT;
    w.step = AgentWizardStep::ConfirmStep;
    a.agent_wizard = w;
    a.mode = Mode::AgentWizard;
    EXPECT_TRUE(shows(draw(a, 80, 10), "↑↓ scroll"));  // said where the hints have room
    EXPECT_FALSE(shows(draw(a, 80, 24), "↑↓ scroll"));  // and only when it does not fit
    // The position depends on the screen size, so it is settled for the small screen before
    // drawing there.
    ui::settle(a, tk::Rect{0, 0, 30, 8});
    EXPECT_TRUE(shows(draw(a, 30, 8), "zed-bot"));  // from the top
    press(a, KeyCode::Down, 200);
    EXPECT_TRUE(shows(draw(a, 30, 8), "[y]es create"));
    EXPECT_FALSE(shows(draw(a, 30, 8), "zed-bot"));
    // On the confirm step the wizard's cursor is the scroll position; after 200 presses it rests
    // at the last useful one.
    const auto end = a.agent_wizard->cursor;
    press(a, KeyCode::Up, 1);
    EXPECT_EQ(a.agent_wizard->cursor, end - 1);  // one step back from the end, not two hundred

    // A filled-in form shows its end first; ↑ brings back its first field.
    App t("helper");
    t.form = task_form();
    for (auto& field : t.form->fields) field.value = LONG_PROMPT;
    // An index equal to the number of fields means that none is being edited and the confirm line
    // is due.
    t.form->index = t.form->fields.size();
    t.mode = Mode::Form;
    ui::settle(t, tk::Rect{0, 0, 30, 8});
    EXPECT_TRUE(shows(draw(t, 30, 8), "[y]es create"));
    press(t, KeyCode::Up, 200);
    // With the border in the text, this matches the label at the start of a row, not the word
    // somewhere in a value.
    EXPECT_TRUE(shows(draw(t, 30, 8), "│  Name"));
    press(t, KeyCode::Down, 200);
    EXPECT_TRUE(shows(draw(t, 30, 8), "[y]es create"));
}

TEST(Popups, PermissionRowsShowOwnOrInheritedLevels) {
    App a("helper");
    // The second value is the level shown and the third the row's own one: shell_exec has no own
    // level, so its "deny" gets "(default)". The reset row has neither and shows just its label.
    // The closing 1 puts the marker on the second row.
    a.perms = PermsEditor{{{"Default (tools with no override)", "allow", "allow", "default", false},
                           {"tool  shell_exec", "deny", std::nullopt, "shell_exec", true},
                           {"reset all to defaults", "", std::nullopt, std::nullopt, false}},
                          std::nullopt,
                          1};
    a.mode = Mode::Perms;
    auto body = inside(draw(a, 80, 20));
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body[0], "  Default (tools with no override)   allow");
    EXPECT_EQ(body[1], "▸ tool  shell_exec                   deny (default)");
    EXPECT_EQ(body[2], "  reset all to defaults");
}

}  // namespace
}  // namespace vesk::cli::tui

namespace vesk::cli::tui {
namespace {

TEST(Popups, AnApiKeyOnTheInputLineIsDrawnAsStars) {
    struct Case {
        std::string_view input, shown;
    };
    // One star per character after the key's name, inner blanks included: "a b" gives three. The
    // blanks and the tab before the value stay as typed. A key without a value, another setting
    // and a longer word that merely starts with "/config" are left alone.
    const Case cases[] = {
        {"/config set openai-api-key sk-live-42", "/config set openai-api-key **********"},
        {"  /config  set\tgemini_key  a b", "  /config  set\tgemini_key  ***"},
        {"/config set openai-api-key", "/config set openai-api-key"},
        {"/config set max-rounds 40", "/config set max-rounds 40"},
        {"/configure set openai-api-key x", "/configure set openai-api-key x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(commands::masked_input(c.input), c.shown);
    }

    App a("helper");
    a.input = "/config set openai-api-key sk-live-42";
    a.cursor = a.input.size();
    auto d = draw(a, 60, 10);
    EXPECT_EQ(d.rows[7], "│/config set openai-api-key **********                     │");
    ASSERT_TRUE(d.cursor);
    // The stars are as many as the characters they hide, so the cursor's column is the border plus
    // the length of the real input.
    EXPECT_EQ(d.cursor->x, 1 + a.input.size());
}

}  // namespace
}  // namespace vesk::cli::tui
