/*
 * Scans text the client is about to show or log for bytes that could steer a terminal, and ends
 * the process when a fuzzed property is broken. The three public checks share one scanner and
 * differ only in the escape endings and the carriage return they let through. It walks the text
 * once, by byte for ASCII and by code point above that, and hands the first violation to fail,
 * which prints an escaped excerpt and aborts.
 */
#include "fuzz_check.hpp"

#include <cstdio>
#include <cstdlib>

#include "text.hpp"

namespace vesk::fuzz {

namespace {

std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s.substr(0, 400)) {
        // The backslash is escaped as well, so the four typed characters \x1b print as \x5cx1b and
        // cannot be mistaken for a real ESC byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (s.size() > 400) out += "...";
    return out;
}

// Length of the escape sequence at `s[0]` (an ESC) when it is one the client
// writes itself, a CSI of digits and semicolons ending in one of `finals`;
// 0 otherwise.
size_t own_escape(std::string_view s, std::string_view finals) {
    if (s.size() < 3 || s[1] != '[') return 0;
    size_t i = 2;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
    // For ESC [ 0 ; 1 m the loop stops at index 5, on the m, and the length returned is 6. Text
    // that ends before a final byte gives 0.
    if (i < s.size() && finals.find(s[i]) != std::string_view::npos) return i + 1;
    return 0;
}

void check_controls(std::string_view out, std::string_view input, std::string_view finals, bool cr_allowed) {
    size_t i = 0;
    while (i < out.size()) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c == 0x1b) {
            // Empty finals, as the log check passes, refuse every ESC. fail does not return, so a
            // sequence that gets past the next line advances i by at least 3.
            size_t n = finals.empty() ? 0 : own_escape(out.substr(i), finals);
            if (n == 0) fail("escape sequence reached the terminal output", out.substr(i, 40));
            i += n;
        } else if (c < 0x20 || c == 0x7F) {
            if (c != '\n' && c != '\t' && !(c == '\r' && cr_allowed))
                fail("control byte reached the terminal output",
                     std::string(out.substr(i >= 20 ? i - 20 : 0, 40)) + " | input: " + std::string(input.substr(0, 200)));
            ++i;
        } else if (c < 0x80) {
            ++i;
        } else {
            size_t at = i;
            char32_t cp = text::next_code_point(out, i);
            if (cp >= 0x80 && cp <= 0x9F) fail("C1 control reached the terminal output", out.substr(at, 20));
            if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
                fail("bidirectional control reached the terminal output",
                     std::string(out.substr(at >= 20 ? at - 20 : 0, 40)) + " | input: " + std::string(input.substr(0, 200)));
            // Guarantees progress: the loop would never end if the decoder left i where it was.
            if (i == at) ++i;
        }
    }
}

// The bodies log as the client does; the fuzzer must not fill the user's log
// file, so the log stays in memory.
[[maybe_unused]] const bool no_log_file = [] {
    ::setenv("LOG_FILE", "off", 1);
    return true;
}();

}  // namespace

void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", printable(detail).c_str());
    std::fflush(stderr);
    std::abort();
}

void check_terminal_safe(std::string_view out, std::string_view input) { check_controls(out, input, "mK", true); }

void check_frame_safe(std::string_view out, std::string_view input) { check_controls(out, input, "mKH", true); }

void check_log_safe(std::string_view out, std::string_view input) { check_controls(out, input, {}, false); }

}  // namespace vesk::fuzz
