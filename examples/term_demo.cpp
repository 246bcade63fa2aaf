// term_demo — try the terminal layer by hand: every prompt and the line
// editor, in a real terminal. Run it and pick from the menu.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/term/keys.hpp"
#include "platform/term/line_editor.hpp"
#include "platform/term/prompts.hpp"
#include "platform/term/terminal.hpp"

namespace term = vesk::platform::term;

namespace {

void line_editor_demo() {
    term::LineEditor ed;
    const std::vector<std::string> commands = {"/help", "/history", "/model ", "/models", "/quit"};
    // Only the text before the cursor counts: "/mo" offers "/model " and "/models", an empty line
    // offers all five, and a command already typed in full is not offered again.
    ed.set_completer([&](std::string_view line, size_t cursor) {
        std::vector<term::Completion> out;
        auto typed = line.substr(0, cursor);
        for (auto& c : commands)
            if (c.starts_with(typed) && c != typed) out.push_back({c, c});
        return out;
    });
    // The hint is the missing rest of the first command in list order that fits the whole line, so
    // "/h" gives "elp" from "/help" and never reaches "/history". The empty check must come first,
    // because line[0] needs a character.
    ed.set_hinter([&](std::string_view line, size_t) -> std::optional<std::string> {
        if (line.empty() || line[0] != '/') return std::nullopt;
        for (auto& c : commands)
            if (c.size() > line.size() && c.starts_with(line)) return c.substr(line.size());
        return std::nullopt;
    });
    std::printf("Type lines; Tab completes /commands, Right takes the hint, /quit or Ctrl-D ends.\n");
    for (;;) {
        auto r = ed.read_line("\x1b[1;36mdemo>\x1b[0m ");
        if (r.status == term::ReadStatus::Eof) break;
        // An interrupt only abandons the current line and prompts again; end of input and "/quit"
        // are what leave the loop.
        if (r.status == term::ReadStatus::Interrupted) {
            std::printf("\x1b[2m(Ctrl+C - type /quit to exit)\x1b[0m\n");
            continue;
        }
        if (r.line == "/quit") break;
        // The debug format quotes the line and escapes control characters, so a typed escape
        // sequence shows as text instead of acting on the terminal.
        std::printf("you typed: %s\n", fmt::format("{:?}", r.line).c_str());
    }
}

void keys_demo() {
    std::printf("Press keys to see their events; q ends.\n");
    // Raw mode lasts until the function returns. Lines printed from here on end in \r\n, so the
    // cursor returns to the first column even when the terminal does not add the carriage return
    // itself.
    term::RawMode raw;
    bool enhanced = term::query_keyboard_enhancement();
    // The push happens only when the terminal reports support, and the pop after the loop tests
    // the same flag to keep the two paired.
    if (enhanced) term::push_keyboard_enhancement();
    std::printf("keyboard enhancement: %s\r\n", enhanced ? "on" : "not supported");
    auto& reader = term::reader_for(term::STDIN_FD);
    for (;;) {
        auto e = reader.next();
        if (!e) continue;
        // A paste comes as one event with its text, so a "q" inside it does not end the demo; only
        // a q key event does. Event types other than these two print nothing.
        if (e->type == term::Event::Type::Paste) {
            std::printf("paste: %s\r\n", fmt::format("{:?}", e->text).c_str());
        } else if (e->type == term::Event::Type::Key) {
            std::printf("key: %s\r\n", term::describe(e->key).c_str());
            if (e->key.is_char('q')) break;
        }
        std::fflush(stdout);
    }
    if (enhanced) term::pop_keyboard_enhancement();
}

template <class T>
std::string shown(const std::optional<T>& v) {
    // An empty optional stays distinct from a real value: a declined confirm prints "false", while
    // one left without an answer prints "(no choice)".
    return v ? fmt::format("{}", *v) : std::string("(no choice)");
}

}  // namespace

int main() {
    const auto& theme = term::colorful_theme();
    // The switch below goes by position in this list, and the last entry is taken as quit. A new
    // demo goes just before "quit" with the next case number; anywhere else it shifts the cases
    // after it.
    const std::vector<std::string> demos = {
        "select", "fuzzy select", "multi-select", "confirm", "text input", "hidden input", "line editor", "keys",
        "quit"};
    for (;;) {
        // The try sits inside the loop so that an interrupted prompt, the menu included, leads
        // back to the menu.
        try {
            auto pick = term::select({.title = "Try", .items = demos, .initial = 0, .theme = &theme});
            if (!pick || *pick == demos.size() - 1) return 0;
            switch (*pick) {
                case 0: {
                    std::vector<std::string> items;
                    for (int i = 1; i <= 30; ++i) items.push_back(fmt::format("item {}  \x1b[2m(dim detail)\x1b[0m", i));
                    // Thirty items against a page of seven make the list scroll. The result is a
                    // zero-based index, so choosing "item 3" prints "-> 2".
                    auto r = term::select({.title = "Pick one", .items = items, .initial = 2, .page_length = 7, .theme = &theme});
                    std::printf("-> %s\n", shown(r).c_str());
                    break;
                }
                case 1: {
                    auto r = term::fuzzy_select({.title = "Model",
                                                 .items = {"gpt-4o", "gpt-4o-mini", "claude-sonnet-4", "gemini-2.5-pro",
                                                           "o3  \x1b[2m(default)\x1b[0m"},
                                                 .initial = 4});
                    std::printf("-> %s\n", shown(r).c_str());
                    break;
                }
                case 2: {
                    auto r = term::multi_select({.title = "Collections", .items = {"docs", "faq", "notes", "tickets"},
                                                 .checked = {true, false, true}});
                    // Confirming with nothing checked gives an empty list and prints a bare arrow,
                    // unlike "(no choice)". The formatted string is a temporary that lives until
                    // printf returns, which keeps c_str() valid.
                    std::printf("-> %s\n", r ? fmt::format("{}", fmt::join(*r, ", ")).c_str() : "(no choice)");
                    break;
                }
                case 3: std::printf("-> %s\n", shown(term::confirm({.title = "Remove it?", .theme = &theme})).c_str()); break;
                case 4: {
                    auto r = term::input({.title = "Max snippets",
                                          .default_value = "5",
                                          .validate = [](const std::string& s) -> std::optional<std::string> {
                                              // A returned message refuses the text and nullopt
                                              // accepts it. "12" passes, while "-1" and "1.5" are
                                              // refused for one character that is not a digit;
                                              // empty text has no such character and passes too.
                                              if (s.find_first_not_of("0123456789") != std::string::npos)
                                                  return "a whole number, please";
                                              return std::nullopt;
                                          },
                                          .theme = &theme});
                    std::printf("-> %s\n", shown(r).c_str());
                    break;
                }
                case 5: {
                    auto r = term::hidden_input({.title = "API key", .theme = &theme});
                    // Only the length is printed, so the hidden text does not end up on the
                    // screen.
                    std::printf("-> %s\n", r ? fmt::format("{} characters", r->size()).c_str() : "(no choice)");
                    break;
                }
                case 6: line_editor_demo(); break;
                case 7: keys_demo(); break;
            }
        } catch (const term::TermError& e) {
            std::fprintf(stderr, "prompt failed: %s\n", e.what());
            // Any other kind of prompt error ends the program with status 1, since the menu is a
            // prompt as well and could fail the same way again.
            if (e.kind() != term::TermError::Kind::Interrupted) return 1;
        }
    }
}
