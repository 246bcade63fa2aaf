/*
 * Asks questions in a terminal and hands back the answers. A public prompt first checks that both
 * ends are terminals; the lists and confirm then give PromptSession three callbacks (draw, key,
 * role), and its loop draws a frame, waits for a key the prompt may take and passes it on until
 * the callback says the prompt is over. The two text prompts go through ask_line, which runs the
 * line editor again until a check accepts the answer. Both paths share the input's one key reader
 * and an AnswerGate, which holds choosing keys back for a moment and lets early keys wait for a
 * later prompt. The summary line is written after the drawn block is erased.
 */
#include "platform/term/prompts.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <utf8proc.h>

#include "platform/term/answer_gate.hpp"
#include "platform/term/keys.hpp"
#include "platform/term/line_editor.hpp"
#include "platform/term/render.hpp"
#include "platform/term/text_edit.hpp"
#include "text.hpp"

namespace vesk::platform::term {

// The theme is built on the first call and lives on as a static, so the option structs can keep a
// plain pointer to it.
const Theme& plain_theme() {
    static const Theme t{
        .prompt_prefix = "",
        .prompt_suffix = ": ",
        .success_prefix = "",
        .success_separator = ": ",
        .title_style = "",
        .answer_style = "",
        .active_prefix = "> ",
        .inactive_prefix = "  ",
        .active_style = "",
        .checked = "[x] ",
        .unchecked = "[ ] ",
        .error_prefix = "error: ",
        .error_style = "",
        .hint_style = "",
    };
    return t;
}

// The prefixes, separators and tick marks carry their own reset code, because they are joined into
// the text as they stand. The fields ending in _style hold just the opening code, and styled()
// adds the reset.
const Theme& colorful_theme() {
    static const Theme t{
        .prompt_prefix = "\x1b[33m?\x1b[0m ",
        .prompt_suffix = " \x1b[2m›\x1b[0m ",
        .success_prefix = "\x1b[32m✔\x1b[0m ",
        .success_separator = " \x1b[2m·\x1b[0m ",
        .title_style = "\x1b[1m",
        .answer_style = "\x1b[32m",
        .active_prefix = "\x1b[36m❯\x1b[0m ",
        .inactive_prefix = "  ",
        .active_style = "\x1b[36m",
        .checked = "\x1b[32m✔\x1b[0m ",
        .unchecked = "\x1b[2m⬚\x1b[0m ",
        .error_prefix = "\x1b[31m✘\x1b[0m ",
        .error_style = "\x1b[31m",
        .hint_style = "\x1b[2m",
    };
    return t;
}

namespace {

// An empty style adds no reset code either, so with the plain theme the text gets no escape codes
// from here.
std::string styled(const std::string& style, std::string_view text) {
    if (style.empty()) return std::string(text);
    return fmt::format("{}{}\x1b[0m", style, text);
}

// `extra` stands between the title and the suffix: with the plain theme, the title "Delete" and
// the extra "(y/N)" give "Delete (y/N): ".
std::string header(const Theme& t, const std::string& title, std::string_view extra = {}) {
    std::string out = t.prompt_prefix + styled(t.title_style, title);
    if (!extra.empty()) {
        out += ' ';
        out += extra;
    }
    return out + t.prompt_suffix;
}

// The list prompts strip the escapes from an item before they pass it as `answer`, since a colour
// reset inside the item would end the answer style early. The line break leaves the cursor on a
// fresh row for whatever is printed next.
std::string summary(const Theme& t, const std::string& title, std::string_view answer) {
    return t.success_prefix + styled(t.title_style, title) + t.success_separator + styled(t.answer_style, answer) +
           "\n";
}

// Called first in each prompt, before raw mode is entered or a row is drawn, so a refusal leaves
// the terminal as it was.
void require_terminal(const PromptIo& io) {
    if (!is_tty(io.in_fd) || !is_tty(io.out_fd))
        throw TermError(TermError::Kind::NotATerminal, "not a terminal: cannot ask interactively");
}

// Asked again for each frame, so a resized window is respected from the next redraw on; 80 columns
// stand in when the size is unknown.
int screen_width(const PromptIo& io) {
    auto s = terminal_size(io.out_fd);
    return s ? s->cols : 80;
}

// Two rows are left free, for the title and the line that shows the hold. With 24 terminal rows 22
// items fit: wanted 0 and 100 items give 22, wanted 5 gives 5, and 3 items give 3. An unknown or
// tiny size counts as 10 rows. The result is at least 1, and it is worked out once per prompt, so
// the page does not follow a later resize.
size_t fit_rows(const PromptIo& io, size_t wanted, size_t count) {
    auto s = terminal_size(io.out_fd);
    size_t fits = s && s->rows > 2 ? static_cast<size_t>(s->rows - 2) : 10;
    size_t rows = wanted ? std::min(wanted, fits) : fits;
    return std::max<size_t>(1, std::min(rows, count));
}

// A list on screen: which row is highlighted and which rows are in view.
struct ListView {
    size_t count = 0;
    size_t page = 1;
    // None while no row is highlighted: a select that starts without a preset, or a filter that
    // matches nothing. It indexes the rows shown, which in the fuzzy select are positions in the
    // matches and not in the items.
    std::optional<size_t> active;
    size_t top = 0;

    // Scrolls no further than needed. With page 3, top 0 and row 5 active, top becomes 5 + 1 - 3 =
    // 3, so rows 3 to 5 are in view with the active one last.
    void keep_in_view() {
        if (!active) return;
        if (*active < top) top = *active;
        if (*active >= top + page) top = *active + 1 - page;
    }
    // Moves the highlight by `delta` rows; an empty list is left alone, which also keeps the
    // remainder below from dividing by zero.
    void move(long delta, bool wrap) {
        if (count == 0) return;
        long n = static_cast<long>(count);
        // Without a highlight the move starts just outside the list, so Down lands on row 0 and Up
        // on the last row.
        long at = active ? static_cast<long>(*active) : (delta > 0 ? -1 : n);
        long to = at + delta;
        // Single steps wrap round, while Home, End and the page keys stop at the ends. The extra +
        // n is needed because the remainder of a negative number is negative in C++: with 5 rows,
        // Up from row 0 gives -1 % 5 = -1, then (-1 + 5) % 5 = 4.
        if (wrap && (delta == 1 || delta == -1)) to = (to % n + n) % n;
        else to = std::clamp(to, 0L, n - 1);
        active = static_cast<size_t>(to);
        keep_in_view();
    }
    // Up, Down, Home, End, PgUp, PgDn (and Ctrl-P/N); true when handled.
    bool handle(const KeyEvent& k) {
        using enum KeyCode;
        if (k.code == Up || k.is_char('p', mods::CONTROL)) move(-1, true);
        else if (k.code == Down || k.is_char('n', mods::CONTROL)) move(1, true);
        else if (k.code == Home) move(-static_cast<long>(count), false);
        else if (k.code == End) move(static_cast<long>(count), false);
        else if (k.code == PageUp) move(-static_cast<long>(page), false);
        else if (k.code == PageDown) move(static_cast<long>(page), false);
        else return false;
        return true;
    }
};

// What a question shows while it holds its choosing keys back.
constexpr std::string_view HOLD_NOTE = "read first — choices open in a moment";

// Whether a key a question does not take waits for the next prompt: one
// typed before the question showed, or a character that goes on with a line
// typed ahead. Anything else (an Enter, a letter typed at the question) is
// dropped, and the question shows its hold.
bool keeps(const KeyReader::QuestionKeys& keys, const Event& e, bool before_draw) {
    // A paste is kept whenever it came, and a key release is never kept, as it carries no input of
    // its own.
    if (e.type == Event::Type::Paste) return true;
    if (e.type != Event::Type::Key || e.key.kind == KeyKind::Release) return false;
    return before_draw || (types_text(e.key) && keys.line_typed_ahead());
}

// Runs one prompt: raw mode, a block drawn on the output, keys until done.
// `draw` gives the block's text and the cursor offset in it (npos: hide the
// cursor); `key` returns true when the prompt is over. The prompt takes only
// keys typed for it (AnswerGate): what came before its first frame waits for
// the next prompt, a key whose `role` chooses waits for the hold (shown by a
// dim line under the block), and a paste is never taken.
class PromptSession {
public:
    explicit PromptSession(const PromptIo& io)
        : io_(io), raw_(io.in_fd), reader_(reader_for(io.in_fd)), keys_(reader_) {}
    // Runs after an exception as well, so a prompt that hid the cursor does not leave it hidden.
    ~PromptSession() {
        if (cursor_hidden_) show_cursor(io_.out_fd);
    }

    template <class Draw, class OnKey, class Role>
    void run(Draw draw, OnKey on_key, Role role) {
        try {
            for (bool first = true;; first = false) {
                show(draw);
                // The gate is told after the first frame is written, so that the hold counts from
                // when the question could be read. Later frames do not start it again.
                if (first) gate_.drawn();
                auto k = next_taken(role, [&] { show(draw); });
                // Handled before `on_key`, so the prompts' own callbacks need no case for it. The
                // throw passes through the catch below, which removes the block first.
                if (k.is_char('c', mods::CONTROL)) throw TermError(TermError::Kind::Interrupted, "interrupted");
                if (k.is_char('z', mods::CONTROL)) {  // the question is asked afresh once continued
                    // The cursor goes below the block, so that the shell's output does not
                    // overwrite the question. After a stop the renderer forgets the old block, as
                    // the rows above may no longer be where it drew them.
                    write_all(io_.out_fd, renderer_.step_below());
                    if (stop_like_ctrl_z()) renderer_.reset();
                    continue;
                }
                if (on_key(k)) break;
            }
        } catch (...) {
            write_quietly(io_.out_fd, renderer_.erase());
            throw;
        }
        write_all(io_.out_fd, renderer_.erase());
    }

private:
    template <class Draw>
    void show(Draw& draw) {
        auto [text, cursor] = draw();
        // The first frame is built before the gate has started, so it shows the note whenever a
        // hold is configured at all; later frames ask the gate.
        held_shown_ = gate_.is_drawn() ? gate_.holds_until(AnswerGate::Clock::now()).has_value()
                                       : AnswerGate::hold().count() > 0;
        // Appended behind the prompt's own text, so the cursor offset that `draw` returned stays
        // valid.
        if (held_shown_) text += "\n" + dim_hint(HOLD_NOTE);
        render(text, cursor);
    }

    // Waits for a key that the gate lets through and returns it. Meanwhile it redraws when the
    // hold begins or ends, and sets aside refused input that belongs to a later prompt.
    template <class Role, class Redraw>
    KeyEvent next_taken(Role role, Redraw redraw) {
        for (;;) {
            std::optional<std::chrono::milliseconds> wait;
            auto now = AnswerGate::Clock::now();
            if (auto until = gate_.holds_until(now)) {
                // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and the loop
                // would spin until the hold ended.
                wait = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
            } else if (held_shown_) {
                // The redraw clears held_shown_, so the next round finds no hold and waits for
                // input without a time limit.
                redraw();  // the hold is over: choices are open
                continue;
            }
            auto e = reader_.next(wait);
            // The wait ran out without an event; the next round finds the hold over and redraws.
            if (!e) continue;
            // What counts is when the input arrived, not when it is read here: a key typed before
            // the first frame may still be waiting in the reader.
            const auto at = reader_.last_arrival();
            const bool press = e->type == Event::Type::Key && e->key.kind != KeyKind::Release;
            if (press && gate_.takes(role(e->key), at)) return e->key;
            // Key releases and other events that are neither a press nor a paste are passed over.
            // A paste goes on to be kept, but is not returned.
            if (!press && e->type != Event::Type::Paste) continue;
            if (keeps(keys_, *e, !gate_.shown_at(at))) keys_.keep_last(*e);
            // A refused key can bring the hold back after its note was taken away, so the note has
            // to be drawn again.
            if (!held_shown_ && gate_.holds_until(AnswerGate::Clock::now())) redraw();
        }
    }

    // Writes the cursor codes just when visibility changes. A hidden cursor is still placed, at
    // the end of the first row, or at the end of the text if there is just one row.
    void render(const std::string& text, size_t cursor) {
        bool hide = cursor == std::string::npos;
        if (hide && !cursor_hidden_) {
            hide_cursor(io_.out_fd);
            cursor_hidden_ = true;
        } else if (!hide && cursor_hidden_) {
            show_cursor(io_.out_fd);
            cursor_hidden_ = false;
        }
        size_t at = hide ? text.find('\n') : cursor;
        if (at == std::string::npos) at = text.size();
        write_all(io_.out_fd, renderer_.update(text, at, screen_width(io_)));
    }

    PromptIo io_;
    // Declared before the other members that touch the terminal, so it is destroyed after them,
    // and raw mode lasts as long as the session.
    RawMode raw_;
    // Shared with the other prompts on this input and not owned here; keys_ is built from it and
    // must stay declared after it.
    KeyReader& reader_;
    KeyReader::QuestionKeys keys_;
    AnswerGate gate_;
    BlockRenderer renderer_;
    bool cursor_hidden_ = false;
    bool held_shown_ = false;  // the frame on screen shows the hold
};

// The keys of a list: Ctrl-P and Ctrl-N move as the arrows do. j and k move
// too, but as letters they wait for the hold: typing never moves a highlight.
// Space chooses (or ticks) and q leaves; any other letter is stray.
KeyRole list_role(const KeyEvent& k) {
    if (k.is_char('p', mods::CONTROL) || k.is_char('n', mods::CONTROL)) return KeyRole::Move;
    return menu_key_role(k, " jkq");
}

bool is_quit(const KeyEvent& k) { return k.is(KeyCode::Esc) || k.is_char('q') || k.is_char('Q'); }

// The last column stays free, so a long item cannot run over into a second terminal row; the width
// is kept at 1 or more for very narrow windows.
std::string row_text(const Theme& t, bool active, const std::string& item, int width) {
    std::string row = (active ? t.active_prefix : t.inactive_prefix) + (active ? styled(t.active_style, item) : item);
    return truncate_to_width(row, std::max(1, width - 1));
}

// Gives the visible text as lower-case code points, so that colour codes never match a query and a
// position counts characters, not bytes. next_code_point moves `i` forward.
std::vector<char32_t> folded(std::string_view s) {
    std::vector<char32_t> out;
    auto visible = strip_escapes(s);
    for (size_t i = 0; i < visible.size();) {
        char32_t cp = text::next_code_point(visible, i);
        out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    return out;
}

bool word_start(const std::vector<char32_t>& s, size_t i) {
    if (i == 0) return true;
    char32_t p = s[i - 1];
    return p == ' ' || p == '-' || p == '_' || p == '/' || p == '.' || p == '(' || p == ':';
}

}  // namespace

std::optional<int> fuzzy_score(std::string_view item, std::string_view query) {
    auto s = folded(item);
    auto q = folded(query);
    if (q.empty()) return 0;
    // Try every place the first character occurs and keep the best greedy run.
    std::optional<int> best;
    // One greedy run from the first hit can miss the better match. For "ab" in "a-ab" the run from
    // 0 scores 18 + 10 - 2 = 26, while the run from 2 scores 18 + 25 - 2 = 41, so 41 is kept.
    for (size_t start = 0; start < s.size(); ++start) {
        if (s[start] != q[0]) continue;
        int score = 0;
        size_t i = start, prev = start;
        bool ok = true;
        for (size_t k = 0; k < q.size(); ++k) {
            while (i < s.size() && s[i] != q[k]) ++i;
            if (i >= s.size()) {
                ok = false;
                break;
            }
            // For "fb" in "foo-bar", f earns 10 + 8 as a word start, and b earns 10 + 8 less 3 for
            // the characters skipped, 33 in all.
            score += 10;
            if (k > 0 && i == prev + 1) score += 15;           // consecutive
            if (word_start(s, i)) score += 8;
            if (k > 0) score -= static_cast<int>(std::min<size_t>(i - prev - 1, 10));  // gaps
            prev = i;
            ++i;
        }
        if (!ok) break;  // later starts cannot match either
        // The penalties are capped, yet a match can still fall below zero: a single character at
        // position 30 inside a word scores 10 - 20 = -10. That is why no match is reported as none
        // and not as a low number.
        score -= static_cast<int>(std::min<size_t>(start, 20));  // earlier is better
        if (!best || score > *best) best = score;
    }
    return best;
}

std::vector<size_t> fuzzy_filter(const std::vector<std::string>& items, std::string_view query) {
    std::vector<std::pair<int, size_t>> scored;
    for (size_t i = 0; i < items.size(); ++i)
        if (auto s = fuzzy_score(items[i], query)) scored.emplace_back(*s, i);
    // The sort must be stable: equal scores keep list order, and an empty query, which scores 0
    // for each item, returns the list unchanged.
    std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<size_t> out;
    for (auto& [s, i] : scored) out.push_back(i);
    return out;
}

std::optional<size_t> select(const SelectOptions& o) {
    require_terminal(o.io);
    if (o.items.empty()) throw TermError(TermError::Kind::Io, "nothing to choose from");
    const Theme& t = *o.theme;
    ListView view{o.items.size(), fit_rows(o.io, o.page_length, o.items.size()), std::nullopt, 0};
    // A preset beyond the list is ignored, and the prompt starts without a highlight.
    if (o.initial && *o.initial < o.items.size()) view.active = o.initial;
    view.keep_in_view();
    std::optional<size_t> chosen;
    {
        PromptSession session(o.io);
        session.run(
            [&] {
                int w = screen_width(o.io);
                std::string text = truncate_to_width(header(t, o.title), std::max(1, w - 1));
                for (size_t i = view.top; i < view.top + view.page && i < o.items.size(); ++i)
                    text += "\n" + row_text(t, view.active == i, o.items[i], w);
                return std::pair{text, std::string::npos};
            },
            [&](const KeyEvent& k) {
                if (is_quit(k)) return true;
                // Without a highlight, Enter and Space fall through to view.handle(), which does
                // not know them, so the question stays open.
                if ((k.is(KeyCode::Enter) || k.is_char(' ')) && view.active) {
                    chosen = view.active;
                    return true;
                }
                if (k.is_char('k')) view.move(-1, true);
                else if (k.is_char('j') || k.is(KeyCode::Tab)) view.move(1, true);
                else view.handle(k);
                return false;
            },
            list_role);
    }
    // The session's scope has closed by now, so the summary is written with the block erased and
    // the cursor shown again. Leaving by Esc or q prints nothing.
    if (chosen) write_all(o.io.out_fd, summary(t, o.title, strip_escapes(o.items[*chosen])));
    return chosen;
}

std::optional<size_t> fuzzy_select(const FuzzySelectOptions& o) {
    require_terminal(o.io);
    if (o.items.empty()) throw TermError(TermError::Kind::Io, "nothing to choose from");
    const Theme& t = *o.theme;
    std::string filter;
    std::vector<size_t> matches = fuzzy_filter(o.items, "");
    ListView view{matches.size(), fit_rows(o.io, o.max_rows, o.items.size()), std::nullopt, 0};
    // The preset is a position in the items, but it can be used as a row because the empty filter
    // lists the items in their own order.
    view.active = o.initial && *o.initial < o.items.size() ? *o.initial : 0;
    view.keep_in_view();
    // Must follow each change of `filter`: it sets the count anew and puts the highlight on the
    // best match. The old row number could lie beyond the shorter list.
    auto refilter = [&] {
        matches = fuzzy_filter(o.items, filter);
        view.count = matches.size();
        view.top = 0;
        view.active = matches.empty() ? std::nullopt : std::optional<size_t>(0);
    };
    std::optional<size_t> chosen;
    {
        PromptSession session(o.io);
        session.run(
            [&] {
                int w = screen_width(o.io);
                std::string text = header(t, o.title) + filter;
                // Taken before the rows are added, so the cursor stands right after the filter
                // text.
                size_t cursor = text.size();
                for (size_t r = view.top; r < view.top + view.page && r < matches.size(); ++r)
                    text += "\n" + row_text(t, view.active == r, o.items[matches[r]], w);
                return std::pair{text, cursor};
            },
            [&](const KeyEvent& k) {
                if (k.is(KeyCode::Esc)) return true;
                if (k.is(KeyCode::Enter)) {
                    if (!view.active) return false;
                    // Turns the row back into a position in the items, which is what the caller
                    // gets.
                    chosen = matches[*view.active];
                    return true;
                }
                if (k.is(KeyCode::Backspace)) {
                    // Returns before refilter(), which would throw the highlight back to the first
                    // row although nothing changed.
                    if (filter.empty()) return false;
                    edit::erase_last(filter);
                    refilter();
                } else if (k.is_char('u', mods::CONTROL) || k.is_char('w', mods::CONTROL)) {
                    // Both keys empty the whole filter; Ctrl-W does not stop at a word here.
                    filter.clear();
                    refilter();
                } else if (k.code == KeyCode::Char && !k.ctrl() && !k.alt() && k.ch >= 0x20) {
                    filter += to_utf8(k.ch);
                    refilter();
                } else if (k.is(KeyCode::Tab)) {
                    view.move(1, true);
                } else {
                    view.handle(k);
                }
                return false;
            },
            text_key_role);  // typing filters; only Enter chooses
    }
    if (chosen) write_all(o.io.out_fd, summary(t, o.title, strip_escapes(o.items[*chosen])));
    return chosen;
}

std::optional<std::vector<size_t>> multi_select(const MultiSelectOptions& o) {
    require_terminal(o.io);
    if (o.items.empty()) throw TermError(TermError::Kind::Io, "nothing to choose from");
    const Theme& t = *o.theme;
    std::vector<bool> ticked(o.items.size(), false);
    // `checked` may be shorter or longer than the list: missing entries stay unticked and surplus
    // ones are ignored.
    for (size_t i = 0; i < o.checked.size() && i < ticked.size(); ++i) ticked[i] = o.checked[i];
    ListView view{o.items.size(), fit_rows(o.io, o.page_length, o.items.size()), 0, 0};
    bool confirmed = false;
    {
        PromptSession session(o.io);
        session.run(
            [&] {
                int w = screen_width(o.io);
                std::string text = truncate_to_width(header(t, o.title), std::max(1, w - 1));
                for (size_t i = view.top; i < view.top + view.page && i < o.items.size(); ++i)
                    text += "\n" + row_text(t, view.active == i, (ticked[i] ? t.checked : t.unchecked) + o.items[i], w);
                return std::pair{text, std::string::npos};
            },
            [&](const KeyEvent& k) {
                if (is_quit(k)) return true;
                if (k.is(KeyCode::Enter)) {
                    confirmed = true;
                    return true;
                }
                if (k.is_char(' ') && view.active) ticked[*view.active] = !ticked[*view.active];
                else if (k.is_char('k')) view.move(-1, true);
                else if (k.is_char('j') || k.is(KeyCode::Tab)) view.move(1, true);
                else view.handle(k);
                return false;
            },
            list_role);
    }
    // None means the user left; Enter with nothing ticked gives an empty vector instead, so
    // callers can tell the two apart.
    if (!confirmed) return std::nullopt;
    std::vector<size_t> out;
    std::string names;
    for (size_t i = 0; i < ticked.size(); ++i) {
        if (!ticked[i]) continue;
        out.push_back(i);
        if (!names.empty()) names += ", ";
        names += strip_escapes(o.items[i]);
    }
    write_all(o.io.out_fd, summary(t, o.title, names));
    return out;
}

std::optional<bool> confirm(const ConfirmOptions& o) {
    require_terminal(o.io);
    const Theme& t = *o.theme;
    std::optional<bool> answer;
    {
        PromptSession session(o.io);
        // The capital letter shows which answer a bare Enter gives.
        const std::string head = header(t, o.title, styled(t.hint_style, o.default_yes ? "(Y/n)" : "(y/N)"));
        // The answer is a word and its Enter: a letter on its own decides
        // nothing, so the "y" in "maybe" is no yes.
        std::string word;
        session.run(
            [&] {
                auto text = head + word;
                return std::pair{text, text.size()};
            },
            [&](const KeyEvent& k) {
                if (k.is(KeyCode::Esc)) return true;
                if (k.is(KeyCode::Enter)) {
                    answer = yes_answer(word, o.default_yes);
                    return true;
                }
                if (k.is(KeyCode::Backspace)) edit::erase_last(word);
                else if (types_text(k)) word += to_utf8(k.ch);
                return false;
            },
            list_key_role);
    }
    if (answer) write_all(o.io.out_fd, summary(t, o.title, *answer ? "yes" : "no"));
    return answer;
}

namespace {

// Asks with the line editor until the answer is accepted; none on Esc.
std::optional<std::string> ask_line(const PromptIo& io, EditRequest req,
                                    const std::function<std::optional<std::string>(std::string&)>& check) {
    // Both flags are set here for whatever request comes in: Esc has to end the question, and the
    // entry row has to go so that the caller's summary can take its place.
    req.esc_cancels = true;
    req.erase_when_done = true;
    auto& reader = reader_for(io.in_fd);
    // Asked again after a refused answer, it is still the same question.
    KeyReader::QuestionKeys keys(reader);
    // Lives outside the loop, so asking again after a refused answer does not start a new hold.
    AnswerGate gate;
    // Text is taken as it is typed (or pasted); only Enter, and Ctrl-D that
    // answers with nothing, commit, and they wait for the hold.
    req.takes = [&](const Event& e) {
        const auto at = reader.last_arrival();
        const bool press = e.type == Event::Type::Key && e.key.kind != KeyKind::Release;
        auto role = !press                                ? KeyRole::Move
                    : e.key.is_char('d', mods::CONTROL) ? KeyRole::Choose
                                                        : text_key_role(e.key);
        if (gate.takes(role, at)) return true;
        if (keeps(keys, e, !gate.shown_at(at))) keys.keep_last(e);
        return false;
    };
    req.note = [&] {
        EditRequest::Note note;
        // `until` is assigned inside the condition: while the hold lasts it holds the end time and
        // the text is set; afterwards both are empty and the line goes away.
        if ((note.until = gate.holds_until(AnswerGate::Clock::now()))) note.text = dim_hint(HOLD_NOTE);
        return note;
    };
    // Called before the loop because edit_line draws the first frame itself and does not return
    // until the line is done.
    gate.drawn();
    for (;;) {
        auto r = edit_line(io.in_fd, io.out_fd, req);
        if (r.status == ReadStatus::Cancelled) return std::nullopt;
        if (r.status == ReadStatus::Interrupted) throw TermError(TermError::Kind::Interrupted, "interrupted");
        if (r.status == ReadStatus::Eof) {
            // Ctrl-D on an empty answer: an empty answer.
            r.line.clear();
        }
        // `check` may change the line, as input() does to fill in a default. It returns none to
        // accept; a text, even an empty one, refuses.
        auto problem = check(r.line);
        if (!problem) return r.line;
        // The refused text comes back for editing, with the message under it. An empty message
        // also clears the one from the round before.
        req.initial = r.line;
        req.below = *problem;
    }
}

}  // namespace

std::optional<std::string> input(const InputOptions& o) {
    require_terminal(o.io);
    const Theme& t = *o.theme;
    EditRequest req;
    std::string shown_default = o.default_value ? styled(t.hint_style, "(" + *o.default_value + ")") : "";
    req.prompt = header(t, o.title, shown_default);
    req.initial = o.initial_text;
    auto answer = ask_line(o.io, req, [&](std::string& line) -> std::optional<std::string> {
        // The default goes in before the other checks, so it must pass `validate` too: with the
        // default "8080", a bare Enter has "8080" validated and returned. An empty default still
        // counts as an empty answer.
        if (line.empty() && o.default_value) line = *o.default_value;
        if (line.empty() && !o.allow_empty) return std::string();  // just ask again
        if (o.validate) {
            if (auto msg = o.validate(line)) return t.error_prefix + styled(t.error_style, *msg);
        }
        return std::nullopt;
    });
    if (answer) write_all(o.io.out_fd, summary(t, o.title, *answer));
    return answer;
}

std::optional<std::string> hidden_input(const HiddenInputOptions& o) {
    require_terminal(o.io);
    const Theme& t = *o.theme;
    EditRequest req;
    req.prompt = header(t, o.title);
    req.hidden = true;
    auto answer = ask_line(o.io, req, [&](std::string& line) -> std::optional<std::string> {
        if (line.empty() && !o.allow_empty) return std::string();
        return std::nullopt;
    });
    // The same fixed word is shown for an empty answer, so the summary does not tell whether
    // something was typed.
    if (answer) write_all(o.io.out_fd, summary(t, o.title, styled(t.hint_style, "[hidden]")));
    return answer;
}

}  // namespace vesk::platform::term
