/*
 * Splits an answer arriving in arbitrary pieces into tool rows and markdown blocks. Each delta
 * enters push_filtered, which collects event objects for handle_event and hands the remaining text
 * to push. There it joins pending_, and finished blocks are cut from the front and go through
 * print_rendered and padded_text to out_. The scan offsets are positions in pending_, so they go
 * back to zero whenever its front is removed. render_final must come last, because only it lets
 * out text that the filter still holds.
 */
#include "stream_buffer.hpp"

#include <cstdio>

#include "colors.hpp"
#include "record.hpp"
#include "platform/term/terminal.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::render {

namespace {

// The match is byte for byte, closing quote included, so an object with a space after its brace or
// with another first key stays ordinary text.
constexpr std::string_view kMarkers[] = {"{\"__tool_event\"", "{\"__progress\"", "{\"__thinking\""};

enum class MarkerMatch { None, Partial, Full };

// Whether `rest` (starting at an opening brace) begins an inline event object,
// or might once the next delta arrives.
MarkerMatch match_marker(std::string_view rest) {
    // The markers share their first bytes, so Partial is settled only after all were tried: {"__t
    // could still become two of them, while {"a fits none.
    bool partial = false;
    for (auto m : kMarkers) {
        if (rest.starts_with(m)) return MarkerMatch::Full;
        if (rest.size() < m.size() && m.starts_with(rest)) partial = true;
    }
    return partial ? MarkerMatch::Partial : MarkerMatch::None;
}

// The first `n` bytes, backed off to a character boundary.
std::string cut_bytes(std::string_view s, size_t n) {
    // Also keeps the loop below from reading s[n] past the end. With n = 2, "aé" (three bytes)
    // backs off from the second byte of é and gives "a".
    if (s.size() <= n) return std::string(s);
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

// A missing key and a value that is not a string both read as empty, so a numeric id counts as no
// id.
std::string arg(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

// Known tools show the one argument that identifies their target; other names fall through to the
// compact JSON at the end.
std::string stream_call_summary(std::string_view name, const nlohmann::json& args) {
    if (!args.is_object()) return {};
    if (one_of(name, {"kv_get", "kv_set", "kv_delete", "chat_memory_get", "chat_memory_set", "chat_memory_delete"}))
        return arg(args, "key");
    if (one_of(name, {"get_goal", "update_goal", "delete_goal", "complete_goal"})) return cut_bytes(arg(args, "id"), 12);
    if (name == "create_goal") return arg(args, "title");
    if (one_of(name, {"get_schema", "text_search", "query_collection", "count_records", "distinct_values",
                      "vector_search", "hybrid_search", "insert_record", "update_record", "delete_record",
                      "batch_insert", "batch_update", "batch_delete", "create_collection", "delete_collection"}))
        return arg(args, "collection");
    // An id means little without its collection, so it is dropped when that is missing. "notes"
    // with id "0123456789abcdef" gives "notes/0123456789ab".
    if (name == "get_record") {
        auto collection = arg(args, "collection");
        auto id = cut_bytes(arg(args, "id"), 12);
        if (collection.empty()) return {};
        return id.empty() ? collection : collection + "/" + id;
    }
    if (name == "web_search") {
        auto q = arg(args, "query");
        return q.empty() ? std::string() : "\"" + cut_bytes(q, 50) + "\"";
    }
    if (name == "http_fetch") return cut_bytes(arg(args, "url"), 60);
    if (one_of(name, {"get_function", "call_function", "delete_function"})) {
        auto label = arg(args, "label");
        return label.empty() ? arg(args, "name") : label;
    }
    if (one_of(name, {"create_function", "update_function"})) return arg(args, "label");
    // The replace handler matters: by default dump throws on invalid UTF-8, and a summary must not
    // end the stream.
    auto json = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (json == "{}") return {};
    if (text::char_count(json) <= 60) return json;
    return std::string(text::prefix_chars(json, 60)) + "...";
}

StreamBuffer::Output StreamBuffer::standard_output() {
    Output o;
    // The view need not end in a null byte, so its length is passed along.
    o.write = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
    o.flush = [] { std::fflush(stdout); };
    o.tty = stdout_is_tty();
    o.columns = []() -> std::optional<size_t> {
        auto size = platform::term::terminal_size();
        if (!size) return std::nullopt;
        return static_cast<size_t>(size->cols);
    };
    return o;
}

StreamBuffer::StreamBuffer() : StreamBuffer(standard_output()) {}

StreamBuffer::StreamBuffer(Output out) : out_(std::move(out)), skin_(brand_skin()) {}

// Asked anew for every block, so a resized terminal takes effect with the next one. 80 columns
// give 76, 200 are capped to 100 and give 96, and 5 or fewer give 1 because the unsigned
// subtraction could otherwise wrap.
size_t StreamBuffer::block_width() const {
    auto cols = out_.columns ? out_.columns() : std::nullopt;
    if (!cols) return 76;
    size_t w = std::min<size_t>(*cols, 100);
    return w > 5 ? w - 4 : 1;
}

void StreamBuffer::push_filtered(std::string_view delta) {
    if (delta.empty()) return;
    std::string joined;
    // The carried start of a marker is put back in front, so matching sees it whole. delta then
    // points into joined, which has to live as long as the loop.
    if (!carry_.empty()) {
        joined = std::exchange(carry_, {});
        joined += delta;
        delta = joined;
    }
    std::string passed;
    size_t i = 0;
    while (i < delta.size()) {
        // The scan state lives in members, so an object may be cut anywhere, even between a
        // backslash and the character it escapes.
        if (in_event_json_) {
            size_t start = i;
            bool closed = false;
            for (; i < delta.size(); ++i) {
                char c = delta[i];
                // Braces inside strings do not count: in {"__thinking":"a}"} only the last one
                // closes the object.
                if (in_string_) {
                    if (escaped_)
                        escaped_ = false;
                    else if (c == '\\')
                        escaped_ = true;
                    else if (c == '"')
                        in_string_ = false;
                } else if (c == '"') {
                    in_string_ = true;
                } else if (c == '{') {
                    ++depth_;
                } else if (c == '}' && --depth_ == 0) {
                    closed = true;
                    ++i;
                    break;
                }
            }
            // The closing brace was stepped over before the break, so it is part of the appended
            // piece.
            event_json_.append(delta.substr(start, i - start));
            if (closed) {
                auto object = std::exchange(event_json_, {});
                in_event_json_ = false;
                // Text before the object goes first, so rows keep their place
                // in the answer however the deltas were cut.
                if (!passed.empty()) push(std::exchange(passed, {}));
                handle_event(object);
            } else if (event_json_.size() > kMaxHeldEvent) {
                // Here the delta is used up, so the released text leaves with the push after the
                // loop. It is not searched for markers again.
                release_held(passed);
            }
            continue;
        }
        auto brace = delta.find('{', i);
        if (brace == std::string_view::npos) {
            passed.append(delta.substr(i));
            break;
        }
        passed.append(delta.substr(i, brace - i));
        auto rest = delta.substr(brace);
        switch (match_marker(rest)) {
            case MarkerMatch::Full:
                in_event_json_ = true;
                // Only the brace is taken here. The marker's own quotes must still run through the
                // scan above, or in_string_ would be wrong from the start.
                event_json_ = "{";
                depth_ = 1;
                in_string_ = escaped_ = false;
                i = brace + 1;
                break;
            case MarkerMatch::Partial:
                // What is held back is shorter than a marker and reaches the delta's end, so
                // nothing after it is lost.
                carry_ = std::string(rest);
                i = delta.size();
                break;
            case MarkerMatch::None:
                // Passing just this brace lets the search resume at the next byte, so in
                // {{"__thinking" the second brace is still recognised.
                passed += '{';
                i = brace + 1;
                break;
        }
    }
    if (!passed.empty()) push(passed);
}

// Appends after what the delta has already passed, which keeps the answer in order, and leaves the
// filter ready for a new object.
void StreamBuffer::release_held(std::string& passed) {
    passed += event_json_;
    event_json_.clear();
    in_event_json_ = false;
    depth_ = 0;
    in_string_ = escaped_ = false;
}

// Prints a row for calls and results; objects of any other kind, and text that does not parse as
// an object, are dropped without output.
void StreamBuffer::handle_event(const std::string& json) {
    auto parsed = try_parse_json(json);
    if (!parsed || !parsed->is_object()) return;
    auto& obj = *parsed;
    auto str = [&](const char* key) { return arg(obj, key); };
    auto kind = str("__tool_event");
    auto name = str("name");
    // Only a missing or non-string name becomes "unknown"; a name sent as an empty string stays
    // empty.
    if (name.empty() && !(obj.contains("name") && obj["name"].is_string())) name = "unknown";
    auto label = "tovra:" + name;
    // The row goes where the indicator is; take it away first.
    if (kind == "result" || kind == "call") erase_indicator();
    if (kind == "result") {
        auto it = obj.find("success");
        // A result counts as successful only with a boolean true; a missing or differently typed
        // value shows as failed.
        bool ok = it != obj.end() && it->is_boolean() && it->get<bool>();
        out_.write(tool_call_result_text(label, ok, str("error")));
    } else if (kind == "call") {
        nlohmann::json args;
        // Arguments may come as an object or as a string holding JSON. Whatever does not end up as
        // an object leaves the summary empty.
        if (auto it = obj.find("arguments"); it != obj.end()) {
            if (it->is_object())
                args = *it;
            else if (it->is_string())
                args = try_parse_json(it->get<std::string>()).value_or(nlohmann::json());
        }
        std::string summary = args.is_object() ? stream_call_summary(name, args) : std::string();
        out_.write(tool_call_start_text(label, summary));
    }
}

void StreamBuffer::push(std::string_view t) {
    // Recorded before the reopened fence line is added, so text() holds only what was received.
    text_ += t;
    // After "```py\nx = 1" was printed early, a delta "\ny" makes pending_ "```py\ny": the fence
    // line returns, and the line feed goes because the printed row already ended. in_code_fence_
    // is still set, so the search for the closing fence goes on.
    if (!reopen_.empty()) {
        pending_ = std::exchange(reopen_, {});
        if (std::exchange(reopen_cut_, false) && t.starts_with('\n')) t.remove_prefix(1);
    }
    pending_ += t;
    // Each turn cuts at most one block and starts over on what is left; it ends when the front of
    // pending_ is not yet complete.
    while (true) {
        if (in_code_fence_) {
            // The leading line feed in the pattern keeps the opening fence from matching as its
            // own end.
            auto at = pending_.find("\n```", fence_scan_);
            if (at == std::string::npos) {
                // The pattern has four bytes, and up to three may already be here. With 10 bytes
                // pending the next search starts at 7.
                fence_scan_ = pending_.size() > 3 ? pending_.size() - 3 : 0;
                break;
            }
            size_t end = at + 4;
            // Whether the fence's own line feed follows is known one byte on.
            if (end == pending_.size()) {
                fence_scan_ = at;
                break;
            }
            if (pending_[end] == '\n') ++end;
            in_code_fence_ = false;
            print_block(end);
            continue;
        }
        if (pending_.starts_with("```")) {
            // Look for the closing fence right away: a block that arrived
            // whole is printed whole, as it would be had it come in pieces.
            in_code_fence_ = true;
            fence_scan_ = 0;
            continue;
        }
        if (auto at = pending_.find("\n\n", blank_scan_); at != std::string::npos) {
            print_block(at + 2);
            continue;
        }
        // The last byte may be the first of two line feeds, so it is searched again.
        blank_scan_ = pending_.empty() ? 0 : pending_.size() - 1;
        // A heading is complete at its line feed and need not wait for a blank line.
        if (pending_.starts_with('#')) {
            if (auto nl = first_line_feed(); nl != std::string::npos) {
                print_block(nl + 1);
                continue;
            }
        }
        // A small copy keeps this test cheap however long the block grows. The views below point
        // into it.
        auto rest = pending_.substr(0, std::min<size_t>(pending_.size(), 64));
        auto trimmed = std::string_view(rest);
        auto lead = text::trim(trimmed);
        trimmed = lead.empty() ? std::string_view{} : trimmed.substr(static_cast<size_t>(lead.data() - trimmed.data()));
        if (trimmed.size() < 3) break;
        // The test looks at the whole pending text's length, not the window.
        size_t rest_len = pending_.size() - static_cast<size_t>(trimmed.data() - rest.data());
        // A bare "---" has length 3 and waits; "---\n" has 4 and is cut. For "\n---\n" the first
        // cut takes only the leading line feed, and the next turn takes the rule.
        if ((trimmed.starts_with("---") || trimmed.starts_with("***") || trimmed.starts_with("___")) && rest_len > 3) {
            if (auto nl = first_line_feed(); nl != std::string::npos) {
                print_block(nl + 1);
                continue;
            }
        }
        break;
    }
    // Written without a line feed, so the cursor stays on this row and the next output can replace
    // it.
    if (!pending_.empty() && out_.tty) {
        out_.write(fmt::format("\r\x1b[K{}│\x1b[0m \x1b[2m▍\x1b[22m", colors::border()));
        live_line_ = 1;
    }
    if (out_.flush) out_.flush();
}

// A miss moves the offset to the very end, since a single byte cannot be split between deltas; a
// hit keeps its position until print_block resets it.
size_t StreamBuffer::first_line_feed() {
    auto at = pending_.find('\n', line_scan_);
    line_scan_ = at == std::string::npos ? pending_.size() : at;
    return at;
}

void StreamBuffer::erase_indicator() {
    if (live_line_ == 0) return;
    out_.write("\r\x1b[2K");
    live_line_ = 0;
}

// The indicator goes even when the block is blank. Such a block leaves block_printed_ alone, so it
// causes no extra gutter line.
void StreamBuffer::print_rendered(std::string_view block) {
    erase_indicator();
    if (text::trim(block).empty()) return;
    auto rendered = render_markdown_to_string(skin_, block, block_width());
    if (block_printed_) out_.write(padded_text("", out_.tty));
    out_.write(padded_text(rendered, out_.tty));
    block_printed_ = true;
}

void StreamBuffer::print_block(size_t end) {
    std::string block = pending_.substr(0, end);
    pending_.erase(0, end);
    blank_scan_ = fence_scan_ = line_scan_ = 0;
    print_rendered(block);
}

void StreamBuffer::print_pending() {
    erase_indicator();
    std::string reopen;
    if (in_code_fence_) {
        // Until the fence's own line and some code are in, there is nothing to show.
        auto nl = pending_.find('\n');
        // Returning here leaves pending_ and the fence state untouched, so the block simply
        // continues with the next delta.
        if (nl == std::string::npos || text::trim(std::string_view(pending_).substr(nl + 1)).empty()) return;
        reopen = pending_.substr(0, nl + 1);
    }
    if (pending_.empty()) return;
    print_rendered(pending_);
    // Has to be read before pending_ is cleared.
    reopen_cut_ = !reopen.empty() && !pending_.ends_with('\n');
    pending_.clear();
    reopen_ = std::move(reopen);
    blank_scan_ = fence_scan_ = line_scan_ = 0;
    if (out_.flush) out_.flush();
}

void StreamBuffer::render_final() {
    // Text held back for an object that never closed, or for a marker that
    // never completed, is answer text after all.
    std::string held = std::exchange(carry_, {});
    if (in_event_json_) release_held(held);
    if (!held.empty()) {
        // Added directly instead of through push: no more text will come, so everything left is
        // one block.
        text_ += held;
        pending_ += held;
    }
    // The indicator is drawn only while text is pending, and printing that text erases it, so no
    // row is left to clear here.
    if (pending_.empty()) return;
    print_rendered(pending_);
    pending_.clear();
    blank_scan_ = fence_scan_ = line_scan_ = 0;
    if (out_.flush) out_.flush();
}

// Empty input still gives one row with the bare border, which print_rendered uses as the
// separator. "a\n\nb\n" gives three rows, the middle one bare.
std::string StreamBuffer::padded_text(std::string_view rendered, bool tty) {
    while (!rendered.empty() && rendered.back() == '\n') rendered.remove_suffix(1);
    std::string out;
    std::string_view clear = tty ? "\r\x1b[K" : "";
    auto border = colors::border();
    size_t start = 0;
    while (true) {
        auto nl = rendered.find('\n', start);
        auto line = rendered.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out += clear;
        out += border;
        out += "│\x1b[0m";
        if (!line.empty()) {
            out += ' ';
            // Rendered lines carry our own escapes; only the typography pass applies.
            out += replace_typography(line);
        }
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

void StreamBuffer::print_padded(std::string_view rendered) {
    auto out = padded_text(rendered, stdout_is_tty());
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace vesk::render
