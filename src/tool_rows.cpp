#include "tool_rows.hpp"

#include <cstdio>

#include "colors.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::render {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

// A name of at least 6 bytes starting with "tovra:" is a server-side tool. A
// row is one line: a line break in a name or a detail must not start a row of
// its own, nor push the rows above off the screen.
std::pair<std::string, bool> split_tool_name(std::string_view name) {
    bool server = name.size() >= 6 && name.starts_with("tovra:");
    if (server) name.remove_prefix(6);
    return {strip_controls_one_line(name), server};
}

// Right-aligns in a field of `width` columns; longer values are not cut.
std::string pad_left(std::string_view s, size_t width) {
    size_t n = text::display_width(s);
    return std::string(width > n ? width - n : 0, ' ') + std::string(s);
}

// One-line JSON text of a value.
std::string compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

void print(std::string_view text, bool flush) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
    if (flush) std::fflush(stdout);
}

std::string tool_call_start_text(std::string_view name, std::string_view summary) {
    auto [shown, server] = split_tool_name(name);
    std::string_view origin = server ? "\x1b[90mserver\x1b[0m" : "\x1b[90mlocal\x1b[0m";
    if (summary.empty()) return fmt::format("  \x1b[36m→\x1b[0m \x1b[1m{}\x1b[0m  {}\n", shown, origin);
    return fmt::format("  \x1b[36m→\x1b[0m \x1b[1m{}\x1b[0m  \x1b[2m{}\x1b[0m  {}\n", shown,
                       strip_controls_one_line(summary), origin);
}
void tool_call_start(std::string_view name, std::string_view summary) { print(tool_call_start_text(name, summary)); }

std::string tool_call_result_text(std::string_view name, bool success, std::string_view error) {
    auto shown = split_tool_name(name).first;
    auto err = strip_controls_one_line(error);
    if (success) {
        if (err.empty()) return fmt::format("  \x1b[32m✓\x1b[0m \x1b[90m{}\x1b[0m\n", shown);
        return fmt::format("  \x1b[32m✓\x1b[0m \x1b[90m{}\x1b[0m  \x1b[2m{}\x1b[0m\n", shown, err);
    }
    if (err.empty()) return fmt::format("  \x1b[31m✗\x1b[0m \x1b[90m{}\x1b[0m  \x1b[31mfailed\x1b[0m\n", shown);
    return fmt::format("  \x1b[31m✗\x1b[0m \x1b[90m{}\x1b[0m  \x1b[31m{}\x1b[0m\n", shown, err);
}
void tool_call_result(std::string_view name, bool success, std::string_view error) {
    print(tool_call_result_text(name, success, error));
}

std::string tool_status_text(std::string_view name, std::string_view detail, std::string_view status) {
    auto shown = split_tool_name(name).first;
    std::string mark;
    if (status == "OK" || status == "allowed always")
        mark = fmt::format("{}✓{}", colors::green_ok(), kReset);
    else if (status == "allowed")
        mark = fmt::format("{}✓{}", colors::amber(), kReset);
    else if (status == "FAILED")
        mark = fmt::format("{}✗{}", colors::red_err(), kReset);
    else if (status == "denied")
        mark = fmt::format("{}⊘{}", colors::red_err(), kReset);
    else
        mark = fmt::format("{}·{}", colors::muted(), kReset);
    if (detail.empty()) return fmt::format("  {} {}{}\x1b[0m\n", mark, colors::highlight_purple(), shown);
    return fmt::format("  {} {}{}\x1b[0m \x1b[2m{}\x1b[0m\n", mark, colors::highlight_purple(), shown,
                       strip_controls_one_line(detail));
}
void tool_status(std::string_view name, std::string_view detail, std::string_view status) {
    print(tool_status_text(name, detail, status));
}

std::string tool_result_preview_text(std::string_view name, const ToolResultPayload& p) {
    if (!p.success) {
        std::string err = p.error ? strip_controls_one_line(*p.error) : std::string("(unknown error)");
        return fmt::format("    {}↳{} {}: {}\x1b[0m\n", colors::red_err(), colors::muted(), split_tool_name(name).first,
                           text::prefix_chars(err, 120));
    }
    const auto& r = p.result;
    std::string preview;
    if (r.is_null()) {
        return {};
    } else if (r.is_string()) {
        auto s = strip_controls(r.get_ref<const std::string&>());
        if (s.empty()) return {};
        preview = std::string(text::prefix_chars(s, 120));
        if (s.size() > 120) preview += "…";
    } else if (r.is_array()) {
        if (r.empty()) {
            preview = "[] (empty)";
        } else if (r.front().is_object()) {
            std::vector<std::string> keys;
            for (auto it = r.front().begin(); it != r.front().end() && keys.size() < 4; ++it)
                keys.push_back(strip_controls(it.key()));
            preview = fmt::format("[{} items] fields: {}", r.size(), fmt::join(keys, ", "));
            if (r.front().size() >= 5) preview += ", …";
        } else {
            preview = fmt::format("[{} items]", r.size());
        }
    } else if (r.is_object()) {
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end() && keys.size() < 5; ++it) keys.push_back(strip_controls(it.key()));
        if (r.size() <= 5)
            preview = fmt::format("{{{}}}", fmt::join(keys, ", "));
        else
            preview = fmt::format("{{{}, …}} ({} fields)", fmt::join(keys, ", "), r.size());
    } else {
        auto s = compact(r);
        preview = std::string(text::prefix_chars(s, 80));
        if (s.size() > 80) preview += "…";
    }
    return fmt::format("    {}↳{} {}\x1b[0m\n", colors::green_ok(), colors::muted(), preview);
}
void tool_result_preview(std::string_view name, const ToolResultPayload& payload) {
    print(tool_result_preview_text(name, payload));
}

std::string json_preview(const nlohmann::json& value, size_t max_len) {
    // The writer escapes C0 controls but leaves DEL and C1 as they are.
    auto text = strip_controls(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    if (max_len < text.size()) return fmt::format("\x1b[2m{}…\x1b[0m", text::prefix_chars(text, max_len));
    return fmt::format("\x1b[2m{}\x1b[0m", text);
}

std::string confirm_header_text(std::string_view name, std::string_view detail) {
    auto shown = split_tool_name(name).first;
    static constexpr std::string_view destructive[] = {"shell_exec",    "file_delete",     "batch_delete",
                                                       "delete_record", "delete_function", "delete_collection"};
    std::string_view tag;
    for (auto d : destructive)
        if (shown == d) tag = " \x1b[1;31m[DESTRUCTIVE]\x1b[0m";
    if (detail.empty())
        return fmt::format("\n  {}⚡\x1b[0m \x1b[1m{}\x1b[0m{} wants to execute\n", colors::amber(), shown, tag);
    return fmt::format("\n  {}⚡\x1b[0m \x1b[1m{}\x1b[0m{} \x1b[2m{}\x1b[0m\n", colors::amber(), shown, tag,
                       strip_controls_one_line(detail));
}
void confirm_header(std::string_view name, std::string_view detail) { print(confirm_header_text(name, detail)); }

std::string agent_summary_text(std::string_view agent, uint64_t tools, uint64_t collections) {
    std::vector<std::string> parts;
    if (tools != 0) parts.push_back(fmt::format("{} tools", tools));
    if (collections != 0) parts.push_back(fmt::format("{} collections", collections));
    std::string summary = parts.empty() ? std::string("no tools configured") : fmt::format("{}", fmt::join(parts, ", "));
    return fmt::format("  {}{}\x1b[0m {}- {}\x1b[0m\n", colors::purple(), strip_controls_one_line(agent), colors::muted(),
                       summary);
}
void agent_summary(std::string_view agent, uint64_t tools, uint64_t collections) {
    print(agent_summary_text(agent, tools, collections));
}

std::string active_marker() { return fmt::format("  {}← active\x1b[0m", colors::green_ok()); }

void empty_state(std::string_view message) {
    print(fmt::format("{}{}\x1b[0m\n", colors::muted(), strip_controls(message)));
}

void empty_state_with_hint(std::string_view message, std::string_view hint) {
    print(fmt::format("{}{}\x1b[0m\n  {}{}\x1b[0m\n", colors::muted(), strip_controls(message), colors::amber(),
                      strip_controls(hint)));
}

void loading(std::string_view message) {
    print(fmt::format("{}{}\x1b[0m", colors::muted(), strip_controls_one_line(message)), true);
}
void loading_clear() { print(line_clear_prefix(), true); }
std::string_view line_clear_prefix() { return stdout_is_tty() ? "\r\x1b[K" : ""; }

std::string kv_text(std::string_view key, std::string_view value) {
    return fmt::format("  {}{}\x1b[0m  {}\n", colors::muted(), pad_left(strip_controls_one_line(key), 16), value);
}
void kv(std::string_view key, std::string_view value) { print(kv_text(key, value)); }

std::string kv_desc_text(std::string_view key, std::string_view value, std::string_view description) {
    return fmt::format("  {}{}\x1b[0m  {}  \x1b[2m{}\x1b[0m\n", colors::muted(), pad_left(strip_controls_one_line(key), 16),
                       value, strip_controls(description));
}
void kv_desc(std::string_view key, std::string_view value, std::string_view description) {
    print(kv_desc_text(key, value, description));
}

std::string section_text(std::string_view title) {
    return fmt::format("\n{}\x1b[1m{}\x1b[0m\n", colors::purple(), strip_controls(title));
}
void section(std::string_view title) { print(section_text(title)); }

std::string separator_text(size_t width) {
    return fmt::format("{}{}\x1b[0m\n", colors::border(), text::repeat("─", std::min<size_t>(width, 80)));
}
void separator(size_t width) { print(separator_text(width)); }

std::string separator_labeled_text(std::string_view label_in, size_t width) {
    auto label = strip_controls_one_line(label_in);
    size_t w = std::min<size_t>(width, 80);
    size_t n = text::display_width(label);
    if (n + 6 < w)
        return fmt::format("{0}{1} {2}{3}{0} {4}\x1b[0m\n", colors::border(), "──", colors::purple(), label,
                           text::repeat("─", w - n - 6));
    return fmt::format("{0}── {1}{2}{0} ──\x1b[0m\n", colors::border(), colors::purple(), label);
}
void separator_labeled(std::string_view label, size_t width) { print(separator_labeled_text(label, width)); }

std::string info_box_text(const std::vector<std::string>& lines, size_t width) {
    // Narrower than 4 columns there is no room inside; the frame still closes.
    size_t w = std::min<size_t>(width, 60);
    auto fill = text::repeat("─", w > 2 ? w - 2 : 0);
    size_t inner = w > 4 ? w - 4 : 0;
    std::string out = fmt::format("  {}┌{}┐\x1b[0m\n", colors::border(), fill);
    for (const auto& line : lines) {
        size_t v = text::visible_width(line);
        fmt::format_to(std::back_inserter(out), "  {0}│\x1b[0m {1}{2}{0} │\x1b[0m\n", colors::border(), line,
                       std::string(inner > v ? inner - v : 0, ' '));
    }
    fmt::format_to(std::back_inserter(out), "  {}└{}┘\x1b[0m\n", colors::border(), fill);
    return out;
}
void info_box(const std::vector<std::string>& lines, size_t width) { print(info_box_text(lines, width)); }

std::string Progress::step_text(std::string_view label) {
    ++current;
    return fmt::format("\n  {}Step {}/{}{} · {}\x1b[0m\n", colors::purple(), current, total, colors::muted(),
                       strip_controls_one_line(label));
}
void Progress::step(std::string_view label) { print(step_text(label)); }

}  // namespace vesk::render
