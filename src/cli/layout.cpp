/*
 * Produces the styled text of the chat's start and end, colours client log lines, and tells shell
 * commands from sentences. Banner and goodbye are first put together flush left with their escape
 * sequences, then centred line by line for the width their print functions measure. For the log,
 * colorize_log_line strips control characters, takes the line apart and passes tool messages on to
 * tint_action, which does no stripping itself.
 */
#include "cli/layout.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "colors.hpp"
#include "config/build.hpp"
#include "platform/term/terminal.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::layout {

namespace {

// A final line feed adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b". A carriage return is dropped just before a line feed; one at the end of an
// unterminated last line stays.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= s.size()) {
        auto nl = s.find('\n', start);
        auto line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        if (nl == std::string_view::npos) {
            if (!line.empty()) out.push_back(line);
            break;
        }
        out.push_back(line);
        start = nl + 1;
    }
    return out;
}

// The rows are 1, 1 and 9 glyphs wide. Being odd, they share a middle column when centred
// separately: in 80 columns the narrow rows start after 39 blanks and the wide one after 35, its
// fifth glyph under them. Each row ends with a reset, so the next row's padding is unstyled.
std::string figure() {
    return fmt::format("{0}●{3}\n{1}█{3}\n{2}▄▀▄{1}█▀█{2}▄▀▄{3}\n", colors::magenta(), colors::purple(), colors::blue(),
                       "\x1b[0m");
}

std::string centred_lines(std::string_view text, size_t width) {
    std::string out;
    for (auto line : split_lines(text)) {
        out += center(line, width);
        out += '\n';
    }
    return out;
}

// The rows are all 49 columns wide, some by trailing blanks. Keep them equal, since each is
// centred by itself: in 80 columns every row gets 15 blanks, and a shorter one would shift against
// its neighbours.
constexpr std::string_view kLogo[] = {
    "████  ██  █  █ ███   ██       █  █ ████  ███ █  █",
    " ██  █  █ █  █ █  █ █  █      █  █ █    █    █ █ ",
    " ██  █  █ █  █ ███  ████      █  █ ███   ██  ██  ",
    " ██  █  █ █  █ █ █  █  █      █  █ █       █ █ █ ",
    " ██  █  █  ██  █  █ █  █       ██  █       █ █  █",
    " ██   ██   ██  █  █ █  █       ██  ████ ███  █  █",
};

}  // namespace

unsigned term_width() { return static_cast<unsigned>(platform::term::terminal_width(80)); }

std::string center(std::string_view text, size_t width) {
    size_t n = text::visible_width(text);
    // Text as wide as the given width or wider comes back whole, uncut; this also keeps the
    // unsigned subtraction below from wrapping.
    if (n >= width) return std::string(text);
    return std::string((width - n) / 2, ' ') + std::string(text);
}

std::string banner_text(size_t width) {
    std::string banner = figure() + "\n";
    for (auto line : kLogo) banner += fmt::format("\x1b[1m{}\x1b[0m\n", line);
    banner += "\n";
    banner += "\x1b[2mAI agents next to your Tovra database, from the terminal\x1b[0m\n";
    banner += fmt::format("\x1b[2m{}\x1b[0m\n", render::strip_controls(config::build::app_url()));
    // Appended rather than "\n" + …: GCC 12 warns wrongly about that form in Release.
    std::string out = "\n";
    out += centred_lines(banner, width);
    out += '\n';
    return out;
}

void print_banner() {
    auto s = banner_text(term_width());
    std::fwrite(s.data(), 1, s.size(), stdout);
}

std::string goodbye_text(size_t width) {
    std::string text = "\n";
    text += figure();
    text += "\n\x1b[2mUntil next time. - Tovra\x1b[0m\n";
    return centred_lines(text, width);
}

void print_goodbye() {
    // Makes a hidden cursor visible again. Six is the byte length of the sequence, and the flush
    // sends it out before the goodbye text is built.
    std::fwrite("\x1b[?25h", 1, 6, stdout);
    std::fflush(stdout);
    auto s = goodbye_text(term_width());
    std::fwrite(s.data(), 1, s.size(), stdout);
}

std::string tint_action(std::string_view message, std::string_view tint) {
    struct Phrase { std::string_view text, color; };
    static constexpr Phrase phrases[] = {{"call:", "\x1b[33m"}, {"result:", "\x1b[1m"}, {"routing:", "\x1b[2m"}};
    const Phrase* found = nullptr;
    for (const auto& p : phrases)
        if (message.starts_with(p.text)) {
            found = &p;
            break;
        }
    std::string rest(found ? message.substr(found->text.size()) : message);
    // The search resumes behind each match in the old text and the result grows in a separate
    // string, so a replacement that contains the searched word, as both below do, is not found
    // again.
    auto replace_all = [&](std::string_view from, std::string_view to) {
        std::string out;
        size_t pos = 0;
        while (true) {
            auto at = rest.find(from, pos);
            if (at == std::string::npos) break;
            out.append(rest, pos, at - pos);
            out += to;
            pos = at + from.size();
        }
        out.append(rest, pos);
        rest = std::move(out);
    };
    replace_all("success=true", "\x1b[32msuccess=true\x1b[0m");
    replace_all("FAILED", "\x1b[31mFAILED\x1b[0m");
    if (found) return fmt::format("{}{}\x1b[0m{}{}\x1b[0m", found->color, found->text, tint, rest);
    return fmt::format("{}{}\x1b[0m", tint, rest);
}

std::string colorize_log_line(std::string_view raw) {
    // Log messages carry server texts; nothing in them may drive the terminal.
    auto clean = render::strip_controls(raw);
    std::string_view line = clean;
    auto dim_all = [&] { return fmt::format("\x1b[2m{}\x1b[0m", line); };
    // For "[10:15:02] [INFO ] [chat] hello" the steps below give stamp "10:15:02", level "INFO "
    // with its blank, tag "chat" and message "hello". A line that lacks the first two bracketed
    // parts is returned dim as a whole.
    if (!line.starts_with('[')) return dim_all();
    auto after = line.substr(1);
    auto sep = after.find("] [");
    if (sep == std::string_view::npos) return dim_all();
    auto stamp = after.substr(0, sep);
    auto rest = after.substr(sep + 3);
    auto close = rest.find(']');
    if (close == std::string_view::npos) return dim_all();
    auto level = rest.substr(0, close);
    rest = rest.substr(close + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string_view tag, message = rest;
    bool has_tag = false;
    if (rest.starts_with('[')) {
        auto end = rest.find("] ", 1);
        if (end != std::string_view::npos) {
            tag = rest.substr(1, end - 1);
            message = rest.substr(end + 2);
            has_tag = true;
        }
    }
    std::string_view level_color = "\x1b[2m", tint = "\x1b[2m";
    // Level names are compared at five characters, so INFO and WARN carry a trailing blank. An
    // unknown level stays dim. The comma joins both assignments under one condition.
    if (level == "DEBUG") level_color = "\x1b[2;36m", tint = "\x1b[2m";
    else if (level == "INFO ") level_color = "\x1b[32m", tint = "\x1b[0m";
    else if (level == "WARN ") level_color = "\x1b[33m", tint = "\x1b[33m";
    else if (level == "ERROR") level_color = "\x1b[1;31m", tint = "\x1b[31m";
    std::string msg;
    if (message.size() >= 12 && message.starts_with("Server tool "))
        msg = fmt::format(" \x1b[35mServer tool \x1b[0m{}\x1b[0m", tint_action(message.substr(12), tint));
    else if (message.size() >= 12 && message.starts_with("Client tool "))
        msg = fmt::format(" \x1b[36mClient tool \x1b[0m{}\x1b[0m", tint_action(message.substr(12), tint));
    else
        msg = fmt::format(" {}{}\x1b[0m", tint, message);
    std::string out = fmt::format("\x1b[2m[{}]\x1b[0m {}[{}]\x1b[0m", stamp, level_color, level);
    if (has_tag) out += fmt::format(" \x1b[34m[{}]\x1b[0m", tag);
    return out + msg;
}

// The first word must match a command exactly, capitals included; the second may veto it. "git
// status" and a lone "ls" count as commands, "make sure it works" does not because of "sure". The
// second word is compared whole and in lower case.
bool looks_like_shell_command(std::string_view line) {
    static constexpr std::string_view commands[] = {
        "ls",    "cd",     "pwd",   "clear", "cat",   "mkdir", "rm",     "cp",     "mv",   "touch", "grep",
        "find",  "echo",   "head",  "tail",  "less",  "more",  "wc",     "sort",   "chmod", "chown", "df",
        "du",    "ps",     "kill",  "top",   "htop",  "man",   "which",  "whoami", "uname", "date",  "curl",
        "wget",  "ssh",    "scp",   "git",   "docker", "npm",  "pnpm",   "yarn",   "cargo", "make",  "pip",
        "python", "python3", "node", "go",   "rustc", "gcc",   "vim",    "nano"};
    static constexpr std::string_view stops[] = {
        "me",    "my",   "the",  "a",     "an",     "some",  "all",    "any",   "other",  "this", "that",
        "these", "those", "it",  "its",   "i",      "we",    "our",    "us",    "you",    "your", "them",
        "their", "his",  "her",  "out",   "up",     "sure",  "what",   "how",   "why",    "when", "where",
        "which", "who",  "can",  "could", "would",  "should", "will",  "do",    "does",   "did",  "is",
        "are",   "was",  "were", "has",   "have",   "had",   "not",    "no",    "yes",    "if",   "so",
        "but",   "and",  "or",   "for",   "about",  "something", "anything", "everything"};
    // Words split at Unicode white space.
    std::vector<std::string_view> words;
    size_t i = 0, start = std::string_view::npos;
    // start is npos between words. Reading stops once two words are complete; a word that runs to
    // the end of the line is added after the loop.
    while (i < line.size() && words.size() < 2) {
        size_t at = i;
        text::next_code_point(line, i);
        bool space = text::trim(line.substr(at, i - at)).empty();
        if (space) {
            if (start != std::string_view::npos) words.push_back(line.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos && words.size() < 2) words.push_back(line.substr(start, i - start));
    if (words.empty()) return false;
    bool command = false;
    for (auto c : commands) command |= words[0] == c;
    if (!command) return false;
    if (words.size() < 2) return true;
    auto second = text::to_lower_unicode(words[1]);
    for (auto s : stops)
        if (second == s) return false;
    return true;
}

}  // namespace vesk::cli::layout
