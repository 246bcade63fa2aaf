// The stream buffer fed a streamed answer in arbitrary deltas: the output
// holds no control byte and no escape sequence of the model's, and the text
// that passes the inline-event filter does not depend on the cuts.
#include "fuzz_check.hpp"
#include "stream_buffer.hpp"

namespace vesk::fuzz {

namespace {

struct Run {
    std::string out;
    std::string text;
};

Run stream(std::string_view answer, std::string_view sizes, bool tty, size_t width) {
    Run run;
    render::StreamBuffer::Output out;
    out.write = [&](std::string_view s) { run.out.append(s); };
    out.flush = [] {};
    out.tty = tty;
    out.columns = [width]() -> std::optional<size_t> { return width; };
    render::StreamBuffer buffer(std::move(out));
    size_t k = 0;
    while (!answer.empty()) {
        size_t n = sizes.empty() ? answer.size() : 1 + static_cast<unsigned char>(sizes[k++ % sizes.size()]) % 64;
        n = std::min(n, answer.size());
        buffer.push_filtered(answer.substr(0, n));
        answer.remove_prefix(n);
    }
    buffer.render_final();
    run.text = buffer.text();
    return run;
}

}  // namespace

// The first byte: bit 0 a terminal or not, the rest the width (1 to 128);
// the second says how many delta sizes follow (0 to 15), each size byte n
// cuts a delta of n % 64 + 1 bytes; the rest is the answer.
void stream_buffer(std::string_view data) {
    Input in(data);
    auto first = in.byte();
    bool tty = first & 1;
    size_t width = 1 + (first >> 1);
    size_t count = in.byte() % 16;
    std::string sizes;
    for (size_t i = 0; i < count; ++i) sizes += static_cast<char>(in.byte());
    auto answer = in.rest();
    auto whole = stream(answer, {}, tty, width);
    auto cut = stream(answer, sizes.empty() ? std::string_view("\0", 1) : std::string_view(sizes), tty, width);
    check_terminal_safe(whole.out, answer);
    check_terminal_safe(cut.out, answer);
    check(whole.text == cut.text, "the filtered answer depends on how it was cut", answer);
}

}  // namespace vesk::fuzz
