// fuzz_check.hpp — what the fuzz bodies assert, and the table of bodies that
// both the libFuzzer executables and the corpus replay in the test suite use.
//
// A body takes one input and returns normally; a broken property prints what
// broke and aborts, which libFuzzer records as a crash with its input.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::fuzz {

[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// Output bound for a terminal holds no control byte other than LF, CR and
// TAB, and no escape sequence other than the styling and line-clearing ones
// the client writes itself (CSI digits and semicolons, then `m` or `K`).
// C1 controls (U+0080 to U+009F) count as control bytes too, and so do the
// bidirectional embeddings, overrides and isolates, which reorder the text.
void check_terminal_safe(std::string_view out, std::string_view input);
// The same for the bytes that draw a full-screen frame, which also place the
// cursor (CSI row;column H).
void check_frame_safe(std::string_view out, std::string_view input);
// Text bound for the log file: no escape sequence at all, and no control
// byte other than LF and TAB.
void check_log_safe(std::string_view out, std::string_view input);

// Reads the input a piece at a time: small numbers for chunk sizes, widths and
// choices, then the rest as text.
class Input {
public:
    explicit Input(std::string_view data) : rest_(data) {}
    uint8_t byte() {
        if (rest_.empty()) return 0;
        auto b = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    // The next `n` bytes (fewer at the end).
    std::string_view take(size_t n) {
        auto out = rest_.substr(0, n);
        rest_.remove_prefix(out.size());
        return out;
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

using Body = void (*)(std::string_view data);

struct Target {
    std::string_view name;
    Body body;
};

// Every fuzz target, by the name of its executable and corpus folder.
std::span<const Target> targets();

}  // namespace vesk::fuzz
