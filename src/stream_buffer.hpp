// stream_buffer.hpp — turns the text deltas of a streamed answer into styled
// output while it arrives: hides the inline event objects the server embeds
// (printing tool rows for calls and results), cuts the rest into markdown
// blocks, renders each complete block once, and prints it behind a gutter,
// with a live indicator under the output while a block is incomplete.
// Blocks are set one blank gutter line apart, as the markdown writer sets the
// blocks of one text apart; a block of only blanks prints nothing.
//
// One buffer per chat turn: push_filtered for every delta, render_final once
// at the end. Each delta costs time in proportion to its own size.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "render.hpp"

namespace vesk::render {

class StreamBuffer {
public:
    // Where the buffer writes; the default is standard output with the
    // process's terminal facts.
    struct Output {
        std::function<void(std::string_view)> write;
        std::function<void()> flush;
        bool tty = false;
        std::function<std::optional<size_t>()> columns;  // none: size unknown
    };
    static Output standard_output();

    StreamBuffer();
    explicit StreamBuffer(Output out);

    // Takes one delta of the answer. Never fails.
    void push_filtered(std::string_view delta);
    // Takes text already free of inline event objects.
    void push(std::string_view text);
    // Prints what is still pending (held-back text included) as one last block
    // and removes the live indicator. Safe to call when nothing was pushed.
    void render_final();
    // Prints the incomplete block as it stands, before the caller asks the
    // user something about it; what arrives next starts a new block (inside
    // a code block, a new code block in the same language).
    void print_pending();
    // Takes the live indicator off the screen, so that the caller can print
    // a line of its own at the start of the row; the next push draws it again.
    void erase_indicator();

    // Every character of the answer that passed the filter, in order.
    const std::string& text() const { return text_; }
    const std::string& pending() const { return pending_; }

    // Prints rendered text line by line behind the gutter, to standard output.
    static void print_padded(std::string_view rendered);
    // What print_padded prints; `tty` adds the line-clear prefixes.
    static std::string padded_text(std::string_view rendered, bool tty);

    // Text held back waiting for a closing brace is let through as ordinary
    // text past this size, so a malformed object cannot swallow the answer.
    static constexpr size_t kMaxHeldEvent = 1 << 20;

private:
    void print_block(size_t end);
    void print_rendered(std::string_view block);
    size_t first_line_feed();
    size_t block_width() const;
    void handle_event(const std::string& json);
    void release_held(std::string& passed);

    Output out_;
    Skin skin_;
    std::string text_;
    std::string pending_;
    unsigned live_line_ = 0;
    bool in_code_fence_ = false;
    bool block_printed_ = false;  // the next block is set off by a blank line
    // After print_pending inside a code block: its fence line, opened again
    // before the next text, and whether its last line was cut (the next
    // text's line feed then ends a line already ended on the screen).
    std::string reopen_;
    bool reopen_cut_ = false;

    // Filter state.
    bool in_event_json_ = false;
    std::string event_json_;
    int depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
    std::string carry_;  // a possible marker cut by the delta's end

    // How far pending_ has been searched without a hit, per pattern, so that
    // a long block arriving in small deltas is not searched again and again.
    size_t blank_scan_ = 0;
    size_t fence_scan_ = 0;
    size_t line_scan_ = 0;
};

// The summary shown on the tool row of an inline call event.
std::string stream_call_summary(std::string_view name, const nlohmann::json& args);

}  // namespace vesk::render
