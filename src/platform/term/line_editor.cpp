/*
 * Reads one line of input, with editing keys on a terminal and plain buffered reads elsewhere.
 * LineEditor::read_line picks the way, and the terminal path goes through edit_line to a Session
 * that lives for one entry. Its run loop takes events from the KeyReader shared by that
 * descriptor, lets handle change the buffer and cursor, and redraws after the change until handle
 * returns a result. Cursor positions are byte offsets into the buffer. Candidate cycling and
 * history browsing each keep the text they replaced, so it can be put back. The plain path keeps
 * unread bytes and its end-of-input flag in the LineEditor between calls.
 */
#include "platform/term/line_editor.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include "platform/term/render.hpp"
#include "platform/term/text_edit.hpp"
#include "text.hpp"

namespace vesk::platform::term {

// True only when the line was stored. Only a repeat of the newest entry is refused: after a, b,
// another b is dropped but another a is kept.
bool History::add(std::string_view line) {
    if (line.empty() || max_ == 0) return false;
    if (!entries_.empty() && entries_.back() == line) return false;
    entries_.emplace_back(line);
    while (entries_.size() > max_) entries_.pop_front();
    // Counts lines ever stored since the last clear, not lines held: with max_ 2, adding a, b, c
    // leaves b and c but added_ at 3.
    ++added_;
    return true;
}

void History::clear() {
    entries_.clear();
    added_ = 0;
}

// The closing code resets all attributes, not just dim, so styling begun before the hint ends with
// it too.
std::string dim_hint(std::string_view hint) { return fmt::format("\x1b[2m{}\x1b[0m", hint); }

// One reader per descriptor for the life of the process, so keys typed ahead in one entry are
// still there for the next. The lock covers only the map; the returned reference stays valid
// because entries are never removed and the reader sits behind a pointer.
KeyReader& reader_for(int fd) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<KeyReader>> readers;
    std::lock_guard lock(mutex);
    auto& r = readers[fd];
    if (!r) r = std::make_unique<KeyReader>(fd);
    return *r;
}

namespace {

// The longest wait for a key before the loop looks at the window size again.
constexpr std::chrono::milliseconds RESIZE_LOOK{200};

// Editing state and the keys that change it.
class Session {
public:
    Session(int in_fd, int out_fd, const EditRequest& req) : in_fd_(in_fd), out_fd_(out_fd), req_(req) {
        buffer_ = edit::input_text(req.initial);
        cursor_ = buffer_.size();
    }

    ReadResult run();

private:
    void render(bool with_extras = true);
    std::string hint() const;
    void insert(std::string_view s);
    // A line recalled from the history, which an older version may have
    // stored with controls in it.
    void set_line(std::string_view line) {
        buffer_ = edit::input_text(line);
        cursor_ = buffer_.size();
    }
    void suspend();
    void kill(size_t from, size_t to);
    void history_move(int delta);
    void complete();
    void end_cycle() { cycle_.reset(); }
    std::optional<ReadResult> handle(const KeyEvent& k);

    int in_fd_, out_fd_;
    // A reference, so the request must outlive the session; edit_line keeps both within one call.
    const EditRequest& req_;
    std::string buffer_;
    size_t cursor_ = 0;
    // Holds only the last killed piece; a new kill replaces it.
    std::string kill_ring_;
    BlockRenderer renderer_;
    Size size_;  // the terminal's when last drawn

    // History browsing: the position in entries (== size: the line being typed).
    std::optional<size_t> history_pos_;
    // The line being typed when browsing began, put back when Down goes past the newest entry.
    std::string draft_;

    struct Cycle {
        std::vector<Completion> items;
        size_t index = 0;  // items.size() stands for the text as it was
        std::string original;
        size_t original_cursor = 0;
        // The text after the cursor at the first Tab, appended again behind whichever candidate is
        // shown.
        std::string tail;
    };
    std::optional<Cycle> cycle_;
};

// Builds the whole frame as one string and hands it to the renderer with the cursor as a byte
// offset into it. For a hidden entry the buffer is left out altogether, so the cursor stays right
// after the prompt and not even the length shows.
void Session::render(bool with_extras) {
    // The fallback must match the one in run: where the size cannot be read, both give 80 by 24
    // and the comparison there sees no change.
    size_ = terminal_size(out_fd_).value_or(Size{80, 24});
    const bool below = with_extras && !req_.below.empty();
    const std::string note = with_extras && req_.note ? req_.note().text : "";
    std::string frame = req_.prompt;
    size_t cursor_at = frame.size();
    if (!req_.hidden) {
        // An entry taller than the screen shows the rows around the cursor,
        // under the prompt, and counts the lines beyond them. A row is left
        // spare for a hint that wraps.
        int rows = size_.rows - 1;
        if (below) rows -= static_cast<int>(BlockRenderer::layout(req_.below, 0, size_.cols).rows.size());
        if (!note.empty()) --rows;
        const auto shown = entry_window(req_.prompt, buffer_, cursor_, size_.cols, rows);
        if (shown.above > 0) frame += dim_hint(fmt::format("↑{} more", shown.above)) + "\n";
        // Appended in two parts so that the frame's length in between gives the cursor's place,
        // after the prompt and any line counting what is above.
        frame.append(buffer_, shown.from, cursor_ - shown.from);
        cursor_at = frame.size();
        frame.append(buffer_, cursor_, shown.to - cursor_);
        if (with_extras && cursor_ == buffer_.size()) frame += hint();
        if (shown.below > 0) frame += "\n" + dim_hint(fmt::format("↓{} more", shown.below));
    }
    if (below) {
        frame += "\n";
        frame += req_.below;
    }
    if (!note.empty()) frame += "\n" + note;
    write_all(out_fd_, renderer_.update(frame, cursor_at, size_.cols));
}

std::string Session::hint() const {
    // With three candidates the first shows as 1/3. Once the cycle is back at the original text
    // there is no counter, and the request's own hint stays off as well until the cycle ends.
    if (cycle_ && cycle_->index < cycle_->items.size() && cycle_->items.size() > 1) {
        auto& item = cycle_->items[cycle_->index];
        // The candidate's name when it says more than the inserted text.
        std::string name = item.display == item.replacement ? "" : " " + text::strip_controls_one_line(item.display);
        return dim_hint(fmt::format(" {} ({}/{})", name, cycle_->index + 1, cycle_->items.size()));
    }
    if (!req_.hint || cycle_) return {};
    auto h = req_.hint(buffer_, cursor_);
    if (!h || h->empty()) return {};
    const auto shown = text::strip_controls_one_line(*h);
    return req_.style_hint ? req_.style_hint(shown) : dim_hint(shown);
}

void Session::suspend() {
    // The entry stays on screen above what the shell prints; once
    // continued, it is drawn afresh below. Where nothing stops the process
    // (no shell with job control above it), the entry goes on in place.
    write_all(out_fd_, renderer_.step_below());
    if (stop_like_ctrl_z()) renderer_.reset();
}

void Session::insert(std::string_view s) { edit::insert(buffer_, cursor_, s); }

// Cuts the bytes from `from` up to `to`. Setting the cursor to `from` suits both directions: in
// "git push" with the cursor at 8, kill(4, 8) leaves "git " with the cursor at 4 and "push" for
// Ctrl-Y. An empty range keeps the earlier kill.
void Session::kill(size_t from, size_t to) {
    if (from >= to) return;
    kill_ring_ = buffer_.substr(from, to - from);
    buffer_.erase(from, to - from);
    cursor_ = from;
}

// With entries a, b: Up saves the draft and shows b, Up shows a, a further Up does nothing; Down
// shows b, and Down again restores the draft and ends the browsing.
void Session::history_move(int delta) {
    if (!req_.history) return;
    auto& entries = req_.history->entries();
    size_t pos = history_pos_.value_or(entries.size());
    if (delta < 0) {
        if (pos == 0) return;
        // Saved only on the first step up, or a recalled entry would overwrite the line being
        // typed.
        if (!history_pos_) draft_ = buffer_;
        history_pos_ = pos - 1;
        set_line(entries[*history_pos_]);
    } else {
        if (!history_pos_) return;
        if (pos + 1 >= entries.size()) {
            history_pos_.reset();
            set_line(draft_);
        } else {
            history_pos_ = pos + 1;
            set_line(entries[*history_pos_]);
        }
    }
}

void Session::complete() {
    auto apply = [&](const std::string& replacement) {
        // A replacement stands for all the text before the cursor. With "gi x", the cursor at 2
        // and the replacement "git", the result is "git x" with the cursor at 3, since the cursor
        // is set before the tail goes back on.
        buffer_ = edit::input_text(replacement);
        cursor_ = buffer_.size();
        buffer_ += cycle_->tail;
    };
    if (cycle_) {
        // One extra position stands for the original text: with two candidates the index goes 0,
        // 1, 2 (original), then 0 again.
        cycle_->index = (cycle_->index + 1) % (cycle_->items.size() + 1);
        if (cycle_->index == cycle_->items.size()) {
            buffer_ = cycle_->original;
            cursor_ = cycle_->original_cursor;
        } else {
            apply(cycle_->items[cycle_->index].replacement);
        }
        return;
    }
    if (!req_.complete) return;
    auto items = req_.complete(buffer_, cursor_);
    if (items.empty()) return;
    // buffer_ and cursor_ are copied here, before apply overwrites them; apply also needs cycle_
    // set, as it reads the tail from it.
    cycle_ = Cycle{std::move(items), 0, buffer_, cursor_, buffer_.substr(cursor_)};
    apply(cycle_->items[0].replacement);
    // A single candidate is simply taken; the next Tab completes afresh.
    if (cycle_->items.size() == 1) end_cycle();
}

// Applies one key; a value means the entry is over. The order of the tests matters: Tab comes
// first so that it advances a cycle instead of ending it, and Esc during a cycle only restores the
// text, so cancelling the entry takes a second Esc.
std::optional<ReadResult> Session::handle(const KeyEvent& k) {
    using enum KeyCode;
    if (k.code == Tab && k.modifiers == 0) {
        complete();
        return std::nullopt;
    }
    if (cycle_) {
        if (k.is(Esc)) {
            buffer_ = cycle_->original;
            cursor_ = cycle_->original_cursor;
            end_cycle();
            return std::nullopt;
        }
        end_cycle();  // any other key keeps the candidate shown and goes on
    }
    // Any key but the four that browse makes the recalled line the one being edited, so the next
    // Up saves it as the draft and starts from the newest entry.
    if (k.code != Up && k.code != Down && !k.is_char('p', mods::CONTROL) && !k.is_char('n', mods::CONTROL))
        history_pos_.reset();

    const bool ctrl = k.ctrl(), alt = k.alt();
    // Shift-Enter submits too, while Enter with Ctrl or Alt matches no branch and changes nothing.
    if (k.code == Enter && !ctrl && !alt) return ReadResult{ReadStatus::Line, buffer_};
    if (k.is_char('z', mods::CONTROL)) {
        suspend();
        return std::nullopt;
    }
    if (k.is_char('l', mods::CONTROL)) {
        // The screen cleared (into the scrollback, where terminals keep it)
        // and the prompt drawn again at its top.
        write_all(out_fd_, std::string(ansi::cursor_to(0, 0)) + "\x1b[2J");
        // The renderer must forget the block it drew, as the screen no longer holds it; the render
        // in run then draws it afresh.
        renderer_.reset();
        return std::nullopt;
    }
    if (k.is_char('c', mods::CONTROL)) return ReadResult{ReadStatus::Interrupted, buffer_};
    if (k.is_char('d', mods::CONTROL)) {
        // End of input only on an empty entry; otherwise Ctrl-D deletes to the right like Delete.
        if (buffer_.empty()) return ReadResult{ReadStatus::Eof, {}};
        edit::erase_right(buffer_, cursor_);
        return std::nullopt;
    }
    if (k.is(Esc)) {
        if (req_.esc_cancels) return ReadResult{ReadStatus::Cancelled, {}};
        return std::nullopt;
    }
    // Takes the whole hint into the entry. False when the cursor is not at the end or there is no
    // hint to take, and the key then moves right as usual.
    auto at_end_take_hint = [&] {
        if (cursor_ != buffer_.size() || !req_.hint || req_.hidden) return false;
        auto h = req_.hint(buffer_, cursor_);
        if (!h || h->empty()) return false;
        insert(*h);
        return true;
    };
    if ((k.code == Backspace && !ctrl && !alt) || k.is_char('h', mods::CONTROL)) {
        edit::erase_left(buffer_, cursor_);
    } else if ((k.code == Backspace && (ctrl || alt)) || k.is_char('w', mods::CONTROL)) {
        const auto word = k.is_char('w', mods::CONTROL) ? edit::Word::NonBlank : edit::Word::Alnum;
        kill(edit::word_left(buffer_, cursor_, word), cursor_);
    } else if (k.code == Delete) {
        edit::erase_right(buffer_, cursor_);
    } else if ((k.code == Left && (ctrl || alt)) || k.is_char('b', mods::ALT)) {
        cursor_ = edit::word_left(buffer_, cursor_, edit::Word::Alnum);
    } else if ((k.code == Right && (ctrl || alt)) || k.is_char('f', mods::ALT)) {
        cursor_ = edit::word_right(buffer_, cursor_, edit::Word::Alnum);
    } else if (k.code == Left || k.is_char('b', mods::CONTROL)) {
        // This test ignores modifiers on Left, so the word moves with Ctrl or Alt have to be
        // matched before it; the same holds for Right.
        cursor_ = edit::left(buffer_, cursor_);
    } else if (k.code == Right || k.is_char('f', mods::CONTROL)) {
        if (!at_end_take_hint()) cursor_ = edit::right(buffer_, cursor_);
    } else if (k.code == Home || k.is_char('a', mods::CONTROL)) {
        cursor_ = 0;
    } else if (k.code == End || k.is_char('e', mods::CONTROL)) {
        cursor_ = buffer_.size();
    } else if (k.is_char('k', mods::CONTROL)) {
        kill(cursor_, buffer_.size());
    } else if (k.is_char('u', mods::CONTROL)) {
        kill(0, cursor_);
    } else if (k.is_char('d', mods::ALT)) {
        kill(cursor_, edit::word_right(buffer_, cursor_, edit::Word::Alnum));
    } else if (k.is_char('y', mods::CONTROL)) {
        insert(kill_ring_);
    } else if (k.is_char('t', mods::CONTROL)) {
        // Swap the two characters before the cursor (or around it).
        if (cursor_ > 0 && buffer_.size() > 1) {
            // At the end of the entry the last two characters swap: "abc" with the cursor at 3
            // gives "acb". Elsewhere the one before and the one under the cursor do: with the
            // cursor at 1, "bac" and the cursor at 2.
            size_t b = cursor_ == buffer_.size() ? edit::left(buffer_, cursor_) : cursor_;
            size_t a = edit::left(buffer_, b);
            size_t c = edit::right(buffer_, b);
            if (a < b) {
                std::string first = buffer_.substr(a, b - a), second = buffer_.substr(b, c - b);
                buffer_.replace(a, c - a, second + first);
                cursor_ = c;
            }
        }
    } else if (k.code == Up || k.is_char('p', mods::CONTROL)) {
        history_move(-1);
    } else if (k.code == Down || k.is_char('n', mods::CONTROL)) {
        history_move(+1);
    } else if (k.code == Char && !ctrl && !alt) {
        // Characters with Ctrl or Alt that no branch above took are dropped, not inserted.
        insert(to_utf8(k.ch));
    }
    return std::nullopt;
}

ReadResult Session::run() {
    // Declared before paste_off, so on the way out, by return or exception, bracketed paste is
    // switched off before raw is destroyed.
    RawMode raw(in_fd_);
    enable_bracketed_paste(out_fd_);
    struct PasteOff {
        int fd;
        ~PasteOff() { disable_bracketed_paste(fd); }
    } paste_off{out_fd_};
    auto& reader = reader_for(in_fd_);
    ReadResult result;
    try {
        render();
        for (;;) {
            // A look at the window's size now and then, so a resize redraws
            // the entry at once, not with the next key; sooner when the
            // question's note is due to change.
            std::chrono::milliseconds wait = RESIZE_LOOK;
            if (auto until = req_.note ? req_.note().until : std::nullopt)
                wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now()),
                                  std::chrono::milliseconds(0), RESIZE_LOOK);
            auto e = reader.next(wait);
            if (!e) {
                // With a note the entry is redrawn on every time-out, since its text may have
                // changed; without one, only when the size differs from the last drawing.
                if (req_.note || terminal_size(out_fd_).value_or(Size{80, 24}) != size_) render();
                continue;
            }
            // A dropped key may change the note.
            if (req_.takes && !req_.takes(*e)) {
                render();
                continue;
            }
            std::optional<ReadResult> done;
            if (e->type == Event::Type::Paste) {
                // A paste does not go through handle, so the cycle and the history browsing are
                // ended here.
                end_cycle();
                history_pos_.reset();
                insert(e->text);  // a pasted line break stays in the entry; it does not submit
            } else if (e->type == Event::Type::Key && e->key.kind != KeyKind::Release) {
                done = handle(e->key);
            } else {
                continue;
            }
            if (done) {
                result = std::move(*done);
                break;
            }
            render();
        }
    } catch (...) {
        // Ends the drawn block before the error leaves, with the quiet write so that the first
        // error is the one passed on.
        write_quietly(out_fd_, renderer_.finish());
        throw;
    }
    if (req_.erase_when_done) {
        write_all(out_fd_, renderer_.erase());
    } else {
        // Moves the cursor to the end first, so that an entry taller than the screen is left
        // showing its last rows.
        cursor_ = buffer_.size();
        render(false);  // the line as typed, without hint or message
        write_all(out_fd_, renderer_.finish());
    }
    return result;
}

}  // namespace

ReadResult edit_line(int in_fd, int out_fd, const EditRequest& request) {
    Session session(in_fd, out_fd, request);
    return session.run();
}

LineEditor::LineEditor(size_t max_history, int in_fd, int out_fd)
    : in_fd_(in_fd), out_fd_(out_fd), history_(max_history) {}

// Returns one line per call, taking it from bytes kept over earlier calls before reading more.
// Input "a\r\nb" gives "a", then "b" although no line break follows it, then Eof.
ReadResult LineEditor::read_plain() {
    for (;;) {
        auto nl = plain_buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = plain_buffer_.substr(0, nl);
            plain_buffer_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return {ReadStatus::Line, std::move(line)};
        }
        if (plain_eof_) {
            if (plain_buffer_.empty()) return {ReadStatus::Eof, {}};
            // Emptying the buffer here makes the next call report Eof instead of this line again.
            return {ReadStatus::Line, std::exchange(plain_buffer_, {})};
        }
        char buf[4096];
        auto n = ::read(in_fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw TermError(TermError::Kind::Io, fmt::format("cannot read input: {}", std::strerror(errno)));
        }
        // Stays set, so later calls do not read the descriptor again; the append below then adds
        // nothing.
        if (n == 0) plain_eof_ = true;
        plain_buffer_.append(buf, static_cast<size_t>(n));
    }
}

ReadResult LineEditor::read_line(std::string_view prompt) {
    ReadResult r;
    // Both ends must be terminals: with either one redirected, no prompt is written and no editing
    // is offered.
    if (!is_tty(in_fd_) || !is_tty(out_fd_)) {
        r = read_plain();
    } else {
        EditRequest req;
        req.prompt = std::string(prompt);
        req.history = &history_;
        req.complete = complete_;
        req.hint = hint_;
        req.style_hint = style_hint_;
        r = edit_line(in_fd_, out_fd_, req);
    }
    // The order of the tests matters: on_add_ runs only for a line the history really stored, not
    // for an empty or repeated one. This holds for plain input too.
    if (r.status == ReadStatus::Line && auto_add_ && history_.add(r.line) && on_add_) on_add_(r.line);
    return r;
}

}  // namespace vesk::platform::term
