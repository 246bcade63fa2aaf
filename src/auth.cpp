/*
 * Writes sign-in progress as plain text to standard output or standard error, and supplies the
 * provider settings and the error test that the sign-in templates use. Messages have control
 * characters stripped before a newline is added, while the code box cleans its two values as it is
 * built and is then written unchanged. The output stream is a template parameter, so both sinks
 * share one set of bodies.
 */
#include "auth.hpp"

#include <cstdio>

#include "config/build.hpp"
#include "text.hpp"

namespace vesk::auth {

namespace {

// Left-aligned in `width` terminal columns.
std::string pad(std::string_view s, size_t width) {
    // Counts columns, not bytes: a two-byte letter that fills one column must get one space less
    // than its byte length suggests.
    size_t cols = text::display_width(s);
    std::string out(s);
    if (cols < width) out.append(width - cols, ' ');
    return out;
}

// Flushes each time, so the code and prompts are visible before the sign-in starts to wait.
void write(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

// The messages carry the identity provider's and the server's text.
void write_line(std::FILE* f, std::string_view message) {
    write(f, fmt::format("{}\n", text::strip_controls(message)));
}

}  // namespace

// Label and field fill 41 columns between the borders: 15 + 26 for the code, 9 + 32 for the URL.
// Changing a label means changing its width. The values are cleaned to one line because a line
// break would split the frame.
std::string device_code_box(std::string_view user_code, std::string_view url) {
    constexpr std::string_view top = "  ┌─────────────────────────────────────────┐\n";
    constexpr std::string_view blank = "  │                                         │\n";
    constexpr std::string_view bottom = "  └─────────────────────────────────────────┘\n";
    std::string out = "\n";
    out += top;
    out += blank;
    out += fmt::format("  │   Your code:  {}│\n", pad(text::strip_controls_one_line(user_code), 26));
    out += blank;
    out += fmt::format("  │   Open: {}│\n", pad(text::strip_controls_one_line(url), 32));
    out += blank;
    out += bottom;
    out += "\n";
    return out;
}

std::string_view browser_opened_text(bool opened) {
    return opened ? "Browser opened. Enter the code above if prompted."
                  : "Open the URL above in your browser and enter the code.";
}

namespace {
template <PlainStream S>
std::FILE* stream() {
    return S == PlainStream::Out ? stdout : stderr;
}
}  // namespace

template <PlainStream S>
void PlainOutput<S>::show_device_code(std::string_view user_code, std::string_view url) const {
    write(stream<S>(), device_code_box(user_code, url));
}
template <PlainStream S>
void PlainOutput<S>::browser_opened(bool opened) const {
    write_line(stream<S>(), browser_opened_text(opened));
}
template <PlainStream S>
void PlainOutput<S>::info(std::string_view message) const {
    write_line(stream<S>(), message);
}
template <PlainStream S>
void PlainOutput<S>::error(std::string_view message) const {
    write_line(stream<S>(), message);
}
template <PlainStream S>
void PlainOutput<S>::success(std::string_view message) const {
    write_line(stream<S>(), message);
}

// The member bodies are visible only here and the header declares these instantiations extern, so
// a further stream needs a line in both places.
template struct PlainOutput<PlainStream::Err>;
template struct PlainOutput<PlainStream::Out>;

// Callers unpack the pair by position, and both halves are strings, so swapping them would still
// compile.
std::pair<std::string, std::string> auth0_config() {
    return {config::build::auth0_domain(), config::build::auth0_client_id()};
}

// A case-sensitive substring search over the error's text. full_login reports a match as service
// unavailable, and any other failure as a failed login with its text.
bool is_transient_login_error(std::string_view display_text) {
    for (std::string_view needle : {"502", "temporarily unavailable", "error sending request", "connection refused"})
        if (display_text.find(needle) != std::string_view::npos) return true;
    return false;
}

}  // namespace vesk::auth
