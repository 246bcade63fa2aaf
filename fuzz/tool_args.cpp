// What the model sends the client tools: a path is confined to the sandbox
// whatever it holds (".." parts, links, NUL bytes), the line edit of
// file_edit keeps its counts, glob matching agrees with a plain reference,
// and the permission question of a write or an edit (its header, arguments
// and preview) is safe to print, a tool's name on one line.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "call_arguments.hpp"
#include "cli/display.hpp"
#include "diff_preview.hpp"
#include "error.hpp"
#include "fuzz_check.hpp"
#include "text.hpp"
#include "tool_rows.hpp"
#include "tools/system.hpp"

namespace fs = std::filesystem;

namespace vesk::fuzz {

namespace {

namespace sys = tools::system;

// One sandbox per process: a directory, a file, a link inside it, a link out
// of it and a link to nothing.
const fs::path& sandbox() {
    static const fs::path root = [] {
        auto d = fs::temp_directory_path() / ("vesk-fuzz-sandbox-" + std::to_string(::getpid()));
        fs::create_directories(d / "d");
        std::ofstream(d / "d" / "f.txt") << "one\ntwo\n";
        std::error_code ec;
        fs::create_directory_symlink(d / "d", d / "in", ec);
        fs::create_directory_symlink("/", d / "out", ec);
        fs::create_symlink(d / "missing" / "x", d / "dangling", ec);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("vesk-fuzz-sandbox-" + std::to_string(::getpid())), ec);
        });
        return fs::canonical(d);
    }();
    return root;
}

sys::Settings settings() {
    sys::Settings s;
    s.sandbox_root = sandbox();
    return s;
}

// What the system sees of a path: its text up to a NUL byte.
fs::path as_opened(const fs::path& p) { return fs::path(p.native().substr(0, p.native().find('\0'))); }

// With links followed as far as they exist.
bool inside(const fs::path& p, const fs::path& root) {
    std::error_code ec;
    auto real = fs::weakly_canonical(p, ec);
    // A part longer than a name may be makes every open of the path fail.
    if (ec) return ec == std::errc::filename_too_long;
    auto r = real.native(), base = root.native();
    return r == base || r.starts_with(base + "/");
}

void paths(Input& in) {
    bool absolute = in.byte() & 1;
    std::string text = absolute ? sandbox().string() + "/" : "";
    text += in.rest();
    auto s = settings();
    for (bool link : {false, true}) {
        fs::path got;
        try {
            got = link ? sys::validate_link_path(text, s) : sys::validate_path(text, s);
        } catch (const VeskError&) {
            continue;  // refused: the tools report it as the call's failure
        }
        auto opened = as_opened(got);
        // A path naming the root itself ("<root>/", ".") is resolved whole;
        // the tools then refuse to delete or move it.
        if (link && opened != sandbox()) {
            // The last part stays unresolved (a delete or a rename touches the
            // link itself): it must be a name, and what holds it inside.
            check(opened.filename() != ".." && opened.filename() != ".", "a link path ends in a dot part", text);
            opened = opened.parent_path();
        }
        check(inside(opened, sandbox()), "a tool path leads outside the sandbox", text);
    }
}

void line_edit(Input& in) {
    static constexpr std::string_view kActions[] = {"replace", "insert", "delete", "append"};
    auto action = kActions[in.byte() % 4];
    uint64_t start = in.byte() % 12;
    std::optional<uint64_t> end;
    if (auto e = in.byte(); e < 200) end = e % 12;
    auto content = in.take(in.byte());
    auto text = in.rest();
    auto r = sys::apply_file_edit_text(text, action, start, end, content);
    if (!r.text) {
        check(!r.error.empty(), "a failed edit gave no reason", text);
        return;
    }
    check(r.lines_after + r.lines_removed == r.lines_before + r.lines_inserted, "the edit's line counts disagree",
          text);
    if (action == "insert" && text.find('\r') == std::string_view::npos && content.find('\r') == std::string_view::npos)
        check(r.text->size() >= text.size(), "an insert made the text shorter", text);
}

// Every split at every star, tried in turn: slow but plainly right.
bool reference_match(std::u32string_view p, std::u32string_view t) {
    std::vector<std::vector<char>> memo(p.size() + 1, std::vector<char>(t.size() + 1, -1));
    auto go = [&](auto& self, size_t i, size_t j) -> bool {
        auto& m = memo[i][j];
        if (m >= 0) return m;
        bool ok;
        if (i == p.size()) ok = j == t.size();
        else if (p[i] == U'*') ok = self(self, i + 1, j) || (j < t.size() && self(self, i, j + 1));
        else ok = j < t.size() && (p[i] == U'?' || p[i] == t[j]) && self(self, i + 1, j + 1);
        m = ok;
        return ok;
    };
    return go(go, 0, 0);
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) out.push_back(text::next_code_point(s, i));
    return out;
}

void globs(Input& in) {
    auto pattern = in.take(in.byte() % 64);
    auto name = in.rest().substr(0, 256);
    check(sys::glob_match(pattern, name) == reference_match(code_points(pattern), code_points(name)),
          "glob matching disagrees with trying every split", std::string(pattern) + " | " + std::string(name));
}

void preview(Input& in) {
    auto pick = in.byte();
    std::string tool = pick & 1 ? "file_edit" : "file_write";
    static constexpr std::string_view kActions[] = {"replace", "insert", "delete", "append"};
    nlohmann::json args = {{"action", kActions[(pick >> 1) % 4]}, {"start_line", in.byte() % 12},
                           {"end_line", in.byte() % 12}, {"append", (pick & 8) != 0}};
    auto old_text = in.take(in.byte() * 4);
    auto content = in.take(in.byte() * 4);
    std::string path = (pick & 16) ? std::string(in.rest()) : sandbox().string() + "/d/edited.txt";
    {
        std::ofstream f(sandbox() / "d" / "edited.txt", std::ios::binary | std::ios::trunc);
        f << old_text;
    }
    // Arguments arrive as JSON: its strings are valid UTF-8.
    args["path"] = text::to_utf8_lossy(path);
    args["content"] = text::to_utf8_lossy(content);
    auto out = render::file_write_diff_preview(tool, args, settings());
    check(out.has_value(), "no preview for a write or an edit with a path", path);
    check_terminal_safe(*out, old_text);
    auto summarised = render::confirm_header_text(tool, cli::display::tool_call_summary(tool, args));
    check_terminal_safe(summarised, path);
    check_terminal_safe(render::json_preview(args, 300), path);
    check_terminal_safe(render::call_arguments_text(tool, args), path);
    // A name or a path from the model stays on its row, whatever it holds.
    auto header = render::confirm_header_text(args["path"].get<std::string>(), "");
    check(std::count(header.begin(), header.end(), '\n') == 2, "a tool name started a row of its own", path);
    check(std::count(summarised.begin(), summarised.end(), '\n') == 2, "a path started a row of its own", path);
}

}  // namespace

// The first byte picks the check: a path, a line edit, a glob, a preview.
void tool_args(std::string_view data) {
    Input in(data);
    switch (in.byte() % 4) {
        case 0: return paths(in);
        case 1: return line_edit(in);
        case 2: return globs(in);
        default: return preview(in);
    }
}

}  // namespace vesk::fuzz
