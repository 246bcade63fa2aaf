/*
 * Builds the prompt, the message box, the status panel and the tool summaries as strings; only the
 * message box also has a function that prints it. Box and panel lay out by terminal columns: text
 * is wrapped or cut first, then measured, and the blanks that bring the right border into line are
 * worked out from that measure. Colour sequences take no columns, so widths are taken from the
 * uncoloured text. Widths are unsigned, which is why subtractions are guarded against going below
 * zero on a narrow terminal. Tool summaries are chosen by tool name, with the arguments as compact
 * JSON where no better text is found.
 */
#include "cli/display.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "cli/layout.hpp"
#include "cli/time_text.hpp"
#include "colors.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::display {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";

// Decodes one code point at `at`, which must lie inside `s`. `next` is set past it whatever the
// answer, and callers rely on that to move on.
bool is_space_at(std::string_view s, size_t at, size_t& next) {
    next = at;
    text::next_code_point(s, next);
    return text::trim(s.substr(at, next - at)).empty();
}

// Greedy wrap of one line by terminal columns; see user_message_text.
void wrap_line(std::string_view line, size_t ww, std::vector<std::string>& out) {
    // A blank line holds no word, so the loop below would add nothing for it and the gap would
    // vanish from the box.
    if (line.empty() || text::trim(line).empty()) {
        out.emplace_back(line);
        return;
    }
    std::string current;
    size_t current_n = 0;
    // The empty check keeps blank rows from being added, and clear() gives the moved-from string a
    // known state before it is filled again.
    auto close = [&] {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
        current_n = 0;
    };
    size_t i = 0;
    while (i < line.size()) {
        size_t next;
        if (is_space_at(line, i, next)) {
            // Blanks are dropped here and a single one is put back between words, so indents and
            // runs of blanks do not survive wrapping.
            i = next;
            continue;
        }
        size_t start = i;
        while (i < line.size() && !is_space_at(line, i, next)) i = next;
        auto word = line.substr(start, i - start);
        size_t n = text::display_width(word);
        if (n > ww) {
            // The pending line goes out first to keep the order. With a width of 4, "ab
            // abcdefghij" gives "ab", "abcd", "efgh", "ij".
            close();
            // Cut by columns; a wide character that does not fit starts the
            // next piece (one wider than the box is let through alone).
            while (!word.empty()) {
                auto piece = text::prefix_width(word, ww);
                // Taking at least one character makes `word` shrink on each pass; an empty piece
                // would loop forever.
                if (piece.empty()) piece = text::prefix_chars(word, 1);
                out.emplace_back(piece);
                word.remove_prefix(piece.size());
            }
        } else if (current.empty()) {
            current = std::string(word);
            current_n = n;
        } else if (current_n + 1 + n <= ww) {
            // The extra 1 is the joining blank. With a width of 10, "hello" and "you" make 9 and
            // share a line; "hello" and "world" would make 11 and do not.
            current += ' ';
            current += word;
            current_n += 1 + n;
        } else {
            close();
            current = std::string(word);
            current_n = n;
        }
    }
    close();
}

// Limits are in bytes: up to 20 stay whole, longer names keep at most 19 and gain "…". The loop
// steps back from a UTF-8 continuation byte so no character is split: if a two-byte character sits
// at bytes 18 and 19, the cut falls at 18.
std::string cut_model(std::string_view model) {
    if (model.size() <= 20) return std::string(model);
    size_t n = 19;
    while (n > 0 && (static_cast<unsigned char>(model[n]) & 0xC0) == 0x80) --n;
    return std::string(model.substr(0, n)) + "…";
}

}  // namespace

std::string build_prompt(const PromptInfo& in) {
    // Each name stands inside the prompt's lines: none may start one of its own.
    auto title = render::strip_controls_one_line(in.chat_title.value_or(""));
    auto agent = in.agent_label.empty() ? std::string("tovra-vesk") : render::strip_controls_one_line(in.agent_label);
    auto host = render::strip_controls_one_line(in.host.value_or(""));
    auto model = render::strip_controls_one_line(in.model);
    auto provider = render::strip_controls_one_line(in.provider);

    std::string conn, mark;
    if (!in.connected) {
        conn = fmt::format("  {}not connected{}", kDim, kReset);
        mark = "\x1b[31m✗\x1b[0m";
    } else {
        mark = "\x1b[32m✓\x1b[0m";
        // truncate_str returns a view into the temporary string, so the copy has to be made within
        // this same expression.
        std::string chat = in.chat_id ? std::string(truncate_str(render::strip_controls_one_line(*in.chat_id), 8)) : "new";
        if (!title.empty())
            conn = fmt::format("  {0}{1}{2}{3}:{2}{4}{5}{2}", colors::purple(), title, kReset, kDim, colors::blue(), chat);
        else
            conn = fmt::format("  {}{}{}", colors::blue(), chat, kReset);
    }
    std::string model_part;
    if (model.empty())
        model_part = fmt::format("  {}", mark);
    else if (!provider.empty())
        model_part = fmt::format("  {} {}{}/{}{}", mark, kDim, provider, cut_model(model), kReset);
    else
        model_part = fmt::format("  {} {}{}{}", mark, kDim, cut_model(model), kReset);
    std::string identity = host.empty() ? fmt::format("{}{}{}", colors::purple(), agent, kReset)
                                        : fmt::format("{}{}{}@{}{}", colors::purple(), agent, kDim, host, kReset);
    std::string mode;
    if (in.debug && in.show_thinking)
        mode = fmt::format(" {}[D][T]{}", kDim, kReset);
    else if (in.debug)
        mode = fmt::format(" {}[D]{}", kDim, kReset);
    else if (in.show_thinking)
        mode = fmt::format(" {}[T]{}", kDim, kReset);
    // The last line has no line feed, so typing starts right after the "> ". The reset before the
    // final blank keeps the dim colour off what is typed.
    return fmt::format("   {0}●{1}\n {2}▂{3}▄▀▄{2}▂{1}{4}{5}\n {6}{7} {8}>{1} ", colors::magenta(), kReset,
                       colors::blue(), colors::purple(), conn, model_part, identity, mode, kDim);
}

std::string user_message_text(std::string_view message, size_t w, std::string_view time) {
    // Seven tenths of the terminal, at least 30 columns, but never more than w - 6. A width of 80
    // gives 56, 40 gives 30 and 20 gives 14.
    size_t ww = std::min<size_t>(std::max<size_t>(7 * w / 10, 30), w >= 6 ? w - 6 : 0);
    ww = std::max<size_t>(ww, 1);  // a terminal this narrow still gets a box
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        auto nl = message.find('\n', start);
        auto line = message.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Only a carriage return that belongs to a CRLF pair is removed; one at the end of the
        // whole message stays.
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        wrap_line(line, ww, lines);
        // The check comes after wrapping, so an empty message or one ending in a line feed still
        // gets its blank row.
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    // The box shrinks to its widest line, but not below 12 columns. For "hi" at width 80 the
    // margin is 62 and the box 16, which leaves two columns free on the right.
    size_t cw = 12;
    for (const auto& l : lines) cw = std::max(cw, text::display_width(l));
    std::string margin(w > 6 + cw ? w - 6 - cw : 0, ' ');
    auto border = colors::border();
    std::string out = fmt::format("{}{}╭{}╮{}\n", margin, border, text::repeat("─", cw + 2), kReset);
    // `cw` is the maximum over these same lines, so the padding count cannot go below zero.
    for (const auto& l : lines)
        fmt::format_to(std::back_inserter(out), "{0}{1}│{2} {3}{4}{2}{5} {1}│{2}\n", margin, border, kReset,
                       colors::cyan_user(), l, std::string(cw - text::display_width(l), ' '));
    auto label = fmt::format("◇ you  {}", time);
    size_t ln = text::display_width(label);
    // The rule fills what the label leaves of cw + 2 columns; with a label wider than that there
    // is no rule at all.
    fmt::format_to(std::back_inserter(out), "{0}{1}╰{2}{3}{1}{4}╯{5}\n", margin, border, kDim, label,
                   text::repeat("─", cw + 2 > ln ? cw + 2 - ln : 0), kReset);
    return out;
}

void print_user_message(std::string_view message) {
    auto s = user_message_text(message, layout::term_width(), local_time_now());
    std::fwrite(s.data(), 1, s.size(), stdout);
}

std::string render_status_panel(const StatusInfo& in) {
    size_t w = in.width;
    size_t inner = w >= 4 ? w - 4 : 0;
    // The frame takes 4 columns, the label 9 and the gap after it 2, so at width 80 a value has
    // 65.
    size_t vmax = w >= 15 ? w - 15 : 0;
    auto border = colors::border();
    // One column is kept for the "…": at width 80 a value 70 columns wide is cut to 64 and the
    // mark added.
    auto shorten = [&](std::string s) {
        if (text::display_width(s) <= vmax) return s;
        return std::string(text::prefix_width(s, vmax > 0 ? vmax - 1 : 0)) + "…";
    };
    // Corners, their dashes and " status " take 12 columns, so the rule supplies the other w - 12.
    std::string out = fmt::format("{0}┌─{1}{2}{3}{0}{4}─┐{3}\n", border, colors::muted(), " status ", kReset,
                                  text::repeat("─", w >= 12 ? w - 12 : 0));
    // `shown` may hold colour sequences, so its visible width comes separately in `shown_chars`;
    // passing the string's size would pull the right border inwards. Labels have to fit in 9
    // columns, which "streaming" fills exactly.
    auto row = [&](std::string_view label, const std::string& shown, size_t shown_chars) {
        size_t pad = inner > shown_chars + 11 ? inner - (shown_chars + 11) : 0;
        fmt::format_to(std::back_inserter(out), "{}│{} {}{:<9}{}  {}{} {}│{}\n", border, kReset, colors::muted(), label,
                       kReset, shown, std::string(pad, ' '), border, kReset);
    };
    auto plain = [&](std::string_view label, std::string value) {
        // Control characters go before the value is measured, so that the width matches what is
        // printed.
        auto v = shorten(render::strip_controls(value));
        row(label, v, text::display_width(v));
    };
    // Does not shorten its value, so it suits short fixed texts such as "not connected".
    auto dim = [&](std::string_view label, std::string_view value) {
        row(label, fmt::format("{}{}{}", kDim, value, kReset), text::display_width(value));
    };

    if (!in.connected) {
        dim("server", "not connected");
    } else if (in.config.tovra_url.empty()) {
        dim("server", "connected");
    } else {
        // The password is masked before shortening, since a cut could remove the "@" that closes
        // the user part of a URL.
        auto url = shorten(
            render::strip_controls(text::mask_url_password(text::trim_trailing_slashes(in.config.tovra_url))));
        row("server", fmt::format("{}{}{}", colors::blue(), url, kReset), text::display_width(url));
    }
    if (!in.chat_id) {
        dim("chat", "-");
    } else {
        auto id = std::string(truncate_str(render::strip_controls(*in.chat_id), 8));
        auto title = render::strip_controls(in.chat_title.value_or(""));
        std::string shown = fmt::format("{}{}{}", colors::blue(), id, kReset);
        size_t n = text::display_width(id);
        if (!title.empty()) {
            // At width 80 with an 8-character id this is 76 - 8 - 13 = 55 columns; a longer title
            // keeps 54 and gains "…".
            auto room = inner > n + 13 ? inner - n - 13 : 0;  // label, gaps and the id before it
            if (text::display_width(title) > room) title = std::string(text::prefix_width(title, room > 0 ? room - 1 : 0)) + "…";
            shown += fmt::format("  {}{}{}", kDim, title, kReset);
            n += 2 + text::display_width(title);
        }
        row("chat", shown, n);
    }
    if (in.connected) {
        plain("streaming", in.transport);
        plain("tools", "native function calling");
    }
    // These rows come from the configuration, so they appear without a connection too.
    if (!in.config.profile.empty() && in.config.profile != "default") plain("profile", in.config.profile);
    if (!in.config.collections.empty()) plain("context", fmt::format("{}", fmt::join(in.config.collections, ", ")));
    if (in.config.daemon_enabled) plain("daemon", fmt::format("on  tick={}s", in.config.daemon_tick_secs));
    fmt::format_to(std::back_inserter(out), "{}└{}┘{}\n", border, text::repeat("─", w >= 2 ? w - 2 : 0), kReset);
    return out;
}

// The result points into `s` and must not outlive it. It counts characters, not columns, so wide
// text may take more room than `n`.
std::string_view truncate_str(std::string_view s, size_t n) { return text::prefix_chars(s, n); }

// Reads arguments that may be of any JSON type, so a missing or mistyped one leads to a substitute
// text and not an exception.
std::string tool_call_summary(std::string_view name_in, const nlohmann::json& args) {
    std::string_view name = name_in;
    if (name.starts_with("tovra:")) name.remove_prefix(6);
    // A value that is not a string counts as missing: for get_goal, {"id": 5} gives the fallback
    // text {"id":5}.
    auto str = [&](const char* key) -> std::optional<std::string> {
        if (!args.is_object()) return std::nullopt;
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto in = [&](std::initializer_list<std::string_view> names) {
        for (auto n : names)
            if (n == name) return true;
        return false;
    };
    auto fallback = [&]() -> std::string {
        if (!args.is_object() || args.empty()) return {};
        // The replace handler matters because dump() throws on invalid UTF-8 by default.
        auto json = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (text::char_count(json) <= 80) return json;
        return std::string(truncate_str(json, 80)) + "…";
    };
    // An argument that is present but empty gives an empty summary, not the fallback; the fallback
    // is for a missing one.
    auto whole = [&](const char* key) { return str(key) ? *str(key) : fallback(); };
    auto cut = [&](const char* key, size_t n) { return str(key) ? std::string(truncate_str(*str(key), n)) : fallback(); };
    auto quoted = [&](const char* key, size_t n) {
        return str(key) ? "\"" + std::string(truncate_str(*str(key), n)) + "\"" : fallback();
    };
    // Called on the spot, so that each early return below still passes through the
    // control-character strip at the end.
    std::string out = [&]() -> std::string {
        if (in({"store", "recall", "chat_memory_set", "chat_memory_get", "chat_memory_delete"})) return whole("key");
        if (name == "chat_memory_list") return whole("namespace");
        if (in({"create_collection", "get_schema"})) return whole("collection");
        if (name == "call_function") return whole("name");
        if (in({"file_read", "file_write", "file_delete", "dir_list", "dir_create"})) return cut("path", 60);
        if (name == "shell_exec") return cut("command", 60);
        if (in({"create_goal", "update_goal"})) return cut("title", 60);
        if (in({"get_goal", "complete_goal"})) return cut("id", 20);
        if (name == "http_fetch") return cut("url", 80);
        if (in({"web_search", "chat_memory_search"})) return quoted("query", 60);
        // A missing side shows as "?" in place of the fallback, so a lone source "a.txt" gives
        // "a.txt -> ?".
        if (in({"file_copy", "file_move"}))
            return fmt::format("{} -> {}", str("source") ? std::string(truncate_str(*str("source"), 30)) : "?",
                               str("destination") ? std::string(truncate_str(*str("destination"), 30)) : "?");
        // Empty strings count as missing here, so no summary starts or ends with a bare slash.
        // Collection "users" with id "42" gives "users/42".
        if (name == "get_record") {
            auto c = str("collection"), id = str("id");
            if (c && !c->empty() && id && !id->empty()) return fmt::format("{}/{}", *c, truncate_str(*id, 20));
            if (c && !c->empty()) return *c;
            return fallback();
        }
        if (in({"find_record", "find_records", "update_record"}))
            return str("collection") ? "in " + *str("collection") : fallback();
        if (name == "insert_record") return str("collection") ? "-> " + *str("collection") : fallback();
        if (name == "delete_record") return str("collection") ? "from " + *str("collection") : fallback();
        if (in({"text_search", "vector_search"})) {
            auto c = str("collection").value_or("?");
            auto q = str("query");
            // "text" is read only when "query" is missing: collection "notes" with text "tax"
            // gives notes "tax".
            if (!q) q = str("text");
            if (!q) return c;
            return fmt::format("{} \"{}\"", c, truncate_str(*q, 40));
        }
        if (name == "query_collection") {
            auto c = str("collection").value_or("?");
            // Both checks are needed before args["filter"]: on a const value, nlohmann's
            // operator[] throws for a non-object and is undefined for an absent key.
            if (args.is_object() && args.contains("filter")) {
                auto f = args["filter"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                if (text::char_count(f) <= 60) return fmt::format("{} {}", c, f);
                return fmt::format("{} {}…", c, truncate_str(f, 60));
            }
            return c;
        }
        // These give nothing even when arguments were passed; tools with no case of their own go
        // on to the JSON fallback.
        if (in({"list_goals", "list_functions", "list_collections"})) return {};
        return fallback();
    }();
    // Summaries end up on tool rows; arguments come from the model.
    return render::strip_controls(out);
}

}  // namespace vesk::cli::display
