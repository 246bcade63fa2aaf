// platform/term/line_editor.hpp — reads one line from the user with Emacs
// keys, history, cycling Tab completion, a dim hint after the cursor and
// bracketed paste. The caller owns what is domain knowledge: the completion
// rules, the hint text and where the history is stored. Without a terminal on
// stdin it reads plain lines.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/term/keys.hpp"
#include "platform/term/terminal.hpp"

namespace vesk::platform::term {

struct Completion {
    std::string display;      // what the candidate is called (shown while cycling)
    std::string replacement;  // replaces the text before the cursor
    bool operator==(const Completion&) const = default;
};

// The editor's history: oldest first, at most `max` entries (the oldest goes
// when full). Empty lines and repeats of the newest entry are not added.
class History {
public:
    explicit History(size_t max = 1000) : max_(max) {}
    bool add(std::string_view line);  // false when the line was not added
    const std::deque<std::string>& entries() const { return entries_; }
    size_t max() const { return max_; }
    // Lines added since the last mark_saved(): whether there is anything to save.
    size_t added() const { return added_; }
    void mark_saved() { added_ = 0; }
    void clear();

private:
    size_t max_;
    std::deque<std::string> entries_;
    size_t added_ = 0;
};

enum class ReadStatus {
    Line,         // `line` holds the text (without its line break)
    Interrupted,  // Ctrl-C
    Eof,          // Ctrl-D on an empty line, or the end of piped input
    Cancelled,    // Esc, where the request allows it (prompts)
};

struct ReadResult {
    ReadStatus status = ReadStatus::Line;
    std::string line;
};

// One editing session on a terminal; the prompts build on it too.
struct EditRequest {
    std::string prompt;   // may hold SGR colours and line breaks
    std::string initial;  // editable text to start with, cursor at its end
    bool hidden = false;  // show nothing of the text (keys, passwords)
    bool esc_cancels = false;
    bool erase_when_done = false;  // else the line stays and the cursor moves below it
    std::string below;             // styled text under the line (a validation message)
    History* history = nullptr;
    std::function<std::vector<Completion>(std::string_view line, size_t cursor)> complete;
    std::function<std::optional<std::string>(std::string_view line, size_t cursor)> hint;
    std::function<std::string(std::string_view hint)> style_hint;
    // A question's filter: false drops the event (typed too early for it).
    std::function<bool(const Event&)> takes;
    // A line under the entry that comes and goes with time (a question's
    // hold on Enter): asked before each frame; drawn again once `until` passed.
    struct Note {
        std::string text;
        std::optional<std::chrono::steady_clock::time_point> until;
    };
    std::function<Note()> note;
};

// Edits on `in_fd` (raw mode for the duration) and draws on `out_fd`.
// Throws TermError when the terminal fails or input ends mid-line.
ReadResult edit_line(int in_fd, int out_fd, const EditRequest& request);

// The dim style of hints: "\e[2m" + hint + "\e[0m".
std::string dim_hint(std::string_view hint);

class LineEditor {
public:
    using Completer = std::function<std::vector<Completion>(std::string_view line, size_t cursor)>;
    using Hinter = std::function<std::optional<std::string>(std::string_view line, size_t cursor)>;
    using HintStyler = std::function<std::string(std::string_view hint)>;

    explicit LineEditor(size_t max_history = 1000, int in_fd = STDIN_FD, int out_fd = STDOUT_FD);

    void set_completer(Completer c) { complete_ = std::move(c); }
    // Asked only while the cursor is at the end of the line.
    void set_hinter(Hinter h) { hint_ = std::move(h); }
    void set_hint_styler(HintStyler s) { style_hint_ = std::move(s); }
    // Every line read is added (by History's rules) unless this is turned off.
    void set_auto_add_history(bool on) { auto_add_ = on; }
    // Told of each line the history took, as it is taken (to keep it elsewhere).
    void set_on_history_add(std::function<void(const std::string&)> on_add) { on_add_ = std::move(on_add); }
    History& history() { return history_; }

    // Reads one line with `prompt` (SGR colours take no columns). Throws
    // TermError on a terminal failure.
    ReadResult read_line(std::string_view prompt);

private:
    ReadResult read_plain();
    int in_fd_, out_fd_;
    History history_;
    bool auto_add_ = true;
    std::function<void(const std::string&)> on_add_;
    Completer complete_;
    Hinter hint_;
    HintStyler style_hint_;
    std::string plain_buffer_;
    bool plain_eof_ = false;
};

// The key reader of a terminal input, shared by everything that reads keys
// from it so that keys typed ahead are not lost between two prompts. Not for
// use from two threads at once.
KeyReader& reader_for(int fd);

}  // namespace vesk::platform::term
