#include "call_arguments.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <utf8proc.h>

#include "platform/term/keys.hpp"
#include "text.hpp"

namespace vesk::render {

namespace {

constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RESET = "\x1b[0m";
// Blanks up to this many columns show as they are; a longer run is counted.
constexpr size_t LONG_BLANKS = 16;
// From this many line feeds in one run (two empty lines), the run is counted.
constexpr size_t LONG_FEEDS = 3;
constexpr size_t TAB_COLUMNS = 8;

enum class Kind { Plain, Feed, Blank, Escape };

// Characters that draw nothing at all, or only empty space, though they are
// neither white space nor controls: fillers, zero-width characters and the
// variation selectors (which are only ever meant to follow another character).
bool invisible(char32_t cp) {
    switch (cp) {
    case 0x034F: case 0x115F: case 0x1160: case 0x17B4: case 0x17B5: case 0x200B: case 0x200C:
    case 0x200D: case 0x2060: case 0x2800: case 0x3164: case 0xFEFF: case 0xFFA0:
        return true;
    default:
        return (cp >= 0x180B && cp <= 0x180F) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
    }
}

// Code points set aside to be drawn as nothing once they are given a meaning.
bool ignorable_unassigned(char32_t cp) {
    return cp == 0x2065 || (cp >= 0xFFF0 && cp <= 0xFFF8) || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

Kind kind_of(char32_t cp) {
    if (cp == '\n') return Kind::Feed;
    if (cp == '\t') return Kind::Blank;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return Kind::Escape;
    if (text::is_white_space(cp) || invisible(cp)) return Kind::Blank;
    // Other formatting characters (direction overrides, soft hyphens, tags)
    // change how the text around them looks without showing themselves.
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    if (category == UTF8PROC_CATEGORY_CF || (category == UTF8PROC_CATEGORY_CN && ignorable_unassigned(cp)))
        return Kind::Escape;
    return Kind::Plain;
}

std::string escape(char32_t cp) {
    auto code = cp < 0x80 ? fmt::format("\\x{:02x}", static_cast<uint32_t>(cp))
                          : fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
    return fmt::format("{}{}{}", DIM, code, RESET);
}

std::string marker(size_t count, std::string_view what) { return fmt::format("{}⋯ {} {} ⋯{}", DIM, count, what, RESET); }

struct Shower {
    bool one_line;
    std::string out;
    std::string plain;    // outside text waiting to be cleaned and written
    std::u32string run;   // blanks and line feeds waiting to be written

    void flush_plain() {
        out += text::strip_controls(plain);
        plain.clear();
    }

    // Blanks within one line.
    void blanks(std::u32string_view b) {
        size_t cols = 0;
        for (char32_t cp : b) cols += cp == '\t' ? TAB_COLUMNS : static_cast<size_t>(std::max(1, text::char_width(cp)));
        if (cols > LONG_BLANKS) {
            out += fmt::format(" {} ", marker(b.size(), "blanks"));
            return;
        }
        for (char32_t cp : b) out += platform::term::to_utf8(cp);
    }

    void flush_run() {
        if (run.empty()) return;
        const std::u32string& r = run;
        size_t feeds = static_cast<size_t>(std::count(r.begin(), r.end(), U'\n'));
        if (!one_line && feeds >= LONG_FEEDS) {
            // The blanks on the empty lines go with them; the next line's
            // indent stays.
            out += "\n" + marker(feeds, "line feeds") + "\n";
            blanks(r.substr(r.rfind(U'\n') + 1));
        } else {
            for (size_t start = 0;;) {
                size_t nl = r.find(U'\n', start);
                blanks(r.substr(start, nl == std::u32string::npos ? std::u32string::npos : nl - start));
                if (nl == std::u32string::npos) break;
                out += one_line ? escape(U'\n') : "\n";
                start = nl + 1;
            }
        }
        run.clear();
    }
};

}  // namespace

std::string shown_value(std::string_view value, bool one_line) {
    Shower s{one_line, {}, {}, {}};
    for (size_t i = 0; i < value.size();) {
        size_t at = i;
        char32_t cp = text::next_code_point(value, i);
        switch (kind_of(cp)) {
        case Kind::Feed:
        case Kind::Blank:
            s.flush_plain();
            s.run += cp;
            break;
        case Kind::Escape:
            s.flush_plain();
            s.flush_run();
            s.out += escape(cp);
            break;
        case Kind::Plain:
            s.flush_run();
            // Bytes that are not UTF-8 show as the replacement character.
            if (cp == 0xFFFD) s.plain += platform::term::to_utf8(cp);
            else s.plain.append(value.substr(at, i - at));
            break;
        }
    }
    s.flush_plain();
    s.flush_run();
    return std::move(s.out);
}

std::span<const std::string_view> subject_arguments(std::string_view tool) {
    static constexpr std::string_view shell[] = {"working_dir", "command"};
    static constexpr std::string_view files[] = {"source", "path", "destination"};
    static constexpr std::string_view file_tools[] = {"file_read", "file_write", "file_edit", "file_copy",
                                                      "file_move", "file_delete", "dir_list",  "dir_create"};
    if (tool == "shell_exec") return shell;
    if (std::find(std::begin(file_tools), std::end(file_tools), tool) != std::end(file_tools)) return files;
    return {};
}

namespace {

std::string argument_rows(std::string_view name, const nlohmann::json& v) {
    auto compact = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    std::string value;
    if (!v.is_string()) value = shown_value(compact(v), true);
    else if (v.get_ref<const std::string&>().empty()) value = fmt::format("{}\"\"{}", DIM, RESET);
    else value = shown_value(v.get_ref<const std::string&>());
    auto label = fmt::format("  {}{}:{}", DIM, shown_value(name, true), RESET);
    if (value.find('\n') == std::string::npos) return fmt::format("{} {}\n", label, value);
    std::string out = label + "\n";
    for (size_t start = 0;;) {
        size_t nl = value.find('\n', start);
        out += fmt::format("    {}\n", std::string_view(value).substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

CallArguments call_arguments(std::string_view tool, const nlohmann::json& params) {
    if (!params.is_object())
        return {fmt::format("  {}\n", shown_value(params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true)), {}};
    if (params.empty()) return {fmt::format("  {}(no arguments){}\n", DIM, RESET), {}};
    auto subject = subject_arguments(tool);
    CallArguments out;
    for (const auto& [name, v] : params.items())
        if (std::find(subject.begin(), subject.end(), name) == subject.end()) out.rest += argument_rows(name, v);
    for (auto name : subject)
        if (auto it = params.find(name); it != params.end()) out.subject += argument_rows(name, *it);
    return out;
}

std::string call_arguments_text(std::string_view tool, const nlohmann::json& params) {
    auto shown = call_arguments(tool, params);
    return shown.rest + shown.subject;
}

}  // namespace vesk::render
