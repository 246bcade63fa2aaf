// Every text editor of the full-screen view, through the keys a terminal
// sends, keeps characters made of several code points whole.
#include <gtest/gtest.h>

#include <functional>

#include "cli/tui/event.hpp"
#include "support/grapheme_edits.hpp"
#include "text.hpp"

namespace vesk::cli::tui {
namespace {

using platform::term::char_key;
using platform::term::key;
using platform::term::KeyCode;
using test::EditKey;
namespace mods = platform::term::mods;

// One text editor under test. open must run before value, because value may read through the form,
// wizard or view that open puts in place.
struct Editor {
    std::string_view name;
    std::function<void(App&)> open;
    std::function<std::string(const App&)> value;
    // Set for the input box alone; cases that move the cursor are skipped for the rest.
    bool has_cursor = false;
};

// Built once and shared; the entries hold no App of their own and work on the one passed in. An
// editor added here needs an open that sets both its state and the matching Mode, as the entries
// after the input box do.
const std::vector<Editor>& editors() {
    static const std::vector<Editor> all = {
        {"input box", [](App&) {}, [](const App& a) { return a.input; }, true},
        {"form field",
         [](App& a) {
             a.form = task_form();
             a.mode = Mode::Form;
         },
         [](const App& a) { return a.form->fields[0].value; }},
        {"agent wizard name",
         [](App& a) {
             a.agent_wizard = AgentWizard{};
             a.mode = Mode::AgentWizard;
         },
         [](const App& a) { return a.agent_wizard->name; }},
        {"deploy subdomain",
         [](App& a) {
             a.deploy = DeployWizard{};
             a.deploy->step = DeployWizardStep::Subdomain;
             a.mode = Mode::Deploy;
         },
         [](const App& a) { return a.deploy->subdomain; }},
        {"new collection name",
         [](App& a) {
             a.collections = CollectionsView{};
             // start_name has to leave new_name set, since the reader below dereferences it.
             a.collections->start_name();
             a.mode = Mode::Collections;
         },
         [](const App& a) { return *a.collections->new_name; }},
        {"confirmation note",
         [](App& a) {
             a.pending_confirm = PendingConfirm{};
             a.pending_confirm->typing_note = true;
             a.mode = Mode::ToolConfirm;
         },
         [](const App& a) { return a.pending_confirm->note; }},
        {"pick-list filter",
         [](App& a) {
             a.selection = Selection{};
             a.mode = Mode::Selection;
         },
         [](const App& a) { return a.selection->filter; }},
    };
    return all;
}

void press(App& a, EditKey k) {
    switch (k) {
    case EditKey::Left: event::handle_key(a, key(KeyCode::Left)); break;
    case EditKey::Right: event::handle_key(a, key(KeyCode::Right)); break;
    case EditKey::Home: event::handle_key(a, key(KeyCode::Home)); break;
    case EditKey::Backspace: event::handle_key(a, key(KeyCode::Backspace)); break;
    case EditKey::Delete: event::handle_key(a, key(KeyCode::Delete)); break;
    // Ctrl+W, sent as a character with a modifier and not as a key code.
    case EditKey::WordBack: event::handle_key(a, char_key(U'w', mods::CONTROL)); break;
    }
}

TEST(GraphemeEditing, EveryEditorOfTheViewKeepsCharactersWhole) {
    for (const auto& ed : editors())
        for (const auto& c : test::grapheme_edits()) {
            if (c.moves() && !ed.has_cursor) continue;
            SCOPED_TRACE(std::string(ed.name) + ": " + std::string(c.name));
            // A new App for each pair of editor and case, so no text or mode carries over.
            App a;
            ed.open(a);
            for (const auto& step : c.steps) {
                // A step is either an editing key or a piece of text to type.
                if (const auto* k = std::get_if<EditKey>(&step)) {
                    press(a, *k);
                    continue;
                }
                const auto typed = std::get<std::string_view>(step);
                // next_code_point moves i forward, so the loop has no step of its own. Text goes
                // in one code point per key event: "e" plus U+0301 is 3 bytes, i goes 0, 1, 3, and
                // the editor gets two events that it must treat as one character.
                for (size_t i = 0; i < typed.size();) event::handle_key(a, char_key(text::next_code_point(typed, i)));
            }
            EXPECT_EQ(ed.value(a), c.want);
        }
}

}  // namespace
}  // namespace vesk::cli::tui
