/*
 * Runs a client tool chosen by name and decides which filesystem path a tool text may stand for. A
 * text is first made absolute, then resolved through links, and only then compared with the
 * sandbox root and the allowed directories; that order matters because the comparison works on
 * components alone. The detail helpers read JSON arguments, build messages and answer questions
 * about the confinement roots. Failures leave as exceptions through fail, and the settings passed
 * in carry the roots and the file lock.
 */
#include "tools/system.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "config/core.hpp"
#include "files.hpp"
#include "text.hpp"
#include "tools/system_support.hpp"
#include "tools/turn_summary.hpp"

namespace vesk::tools::system {

namespace fs = std::filesystem;
using namespace detail;

namespace detail {

std::string os_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// Takes an errno value, so it must be saved before another call can overwrite it; ENOENT, for
// example, ends in "(os error 2)" on Linux.
std::string os_error_text(int err) { return os_error_text(std::error_code(err, std::generic_category())); }

// For messages only: bytes that are not UTF-8 are replaced, so the result may no longer name the
// same file.
std::string display(const fs::path& p) { return text::to_utf8_lossy(p.native()); }

// Always throws. Callers rely on that and go on without a return, as lock_files does before it
// dereferences its permit.
void fail(std::string message) { throw VeskError::tool_failed(std::move(message)); }

// Null for a missing key and for a value of another type, so an empty string stays distinct from
// both. The pointer leads into `args` and is valid only while that object lives unchanged.
const std::string* arg_text(const Json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> arg_bool(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// The JSON library stores a number built from a signed integer as signed, so both kinds are
// accepted: signed 5 gives 5, while -1 and 5.0 give none. Testing unsigned first keeps values
// above the int64_t maximum intact.
std::optional<uint64_t> arg_uint(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

// Whole seconds since the epoch; a time before 1970 becomes null.
Json mtime_json(const struct stat& st) {
    if (st.st_mtime < 0) return nullptr;
    return static_cast<int64_t>(st.st_mtime);
}

namespace {

// The components of a path text; empty and "." parts vanish, ".." stays.
std::vector<std::string> components(const std::string& p) {
    std::vector<std::string> out;
    size_t i = 0;
    // The bound includes p.size() so that the text after the last slash gets its pass, even when
    // empty. "/a//./b/" gives a, b; the leading slash leaves no trace, so callers must look at it
    // themselves.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        auto part = p.substr(i, j - i);
        if (!part.empty() && part != ".") out.push_back(std::move(part));
        i = j + 1;
    }
    return out;
}

fs::path join(const fs::path& base, const std::vector<std::string>& parts, size_t from, size_t to) {
    fs::path out = base;
    for (size_t i = from; i < to; ++i) out /= parts[i];
    return out;
}

}  // namespace

// Compares whole components, so "/work2" is not inside "/work", and a directory lies inside
// itself. Nothing is resolved here and ".." counts as an ordinary name, so both paths must already
// be resolved.
bool lies_inside(const fs::path& p, const fs::path& dir) {
    const auto& ps = p.native();
    const auto& ds = dir.native();
    if (ps.starts_with('/') != ds.starts_with('/')) return false;
    auto pc = components(ps);
    auto dc = components(ds);
    if (dc.size() > pc.size()) return false;
    return std::equal(dc.begin(), dc.end(), pc.begin());
}

// With "/a/b" present and "/a/b/new/x" asked for, k falls from 4 to 2, the canonical form of
// "/a/b" becomes the base, and "new" and "x" are appended as written. A ".." in that tail gives
// none, since what it would lead to cannot be looked up.
std::optional<fs::path> resolve_existing_prefix(const fs::path& absolute) {
    std::error_code ec;
    auto whole = fs::canonical(absolute, ec);
    if (!ec) return whole;
    auto parts = components(absolute.native());
    // The longest prefix the system can resolve; "/" always can.
    size_t k = parts.size();
    fs::path base;
    while (true) {
        // Keeps the unsigned k from wrapping below zero when there are no components left to drop.
        if (k == 0) {
            base = "/";
            break;
        }
        --k;
        base = fs::canonical(join("/", parts, 0, k), ec);
        if (!ec) break;
    }
    // parts[k] is the first component that does not resolve.
    for (size_t i = k; i < parts.size(); ++i)
        if (parts[i] == "..") return std::nullopt;
    return join(base, parts, k, parts.size());
}

bool confinement_active(const Settings& s) { return s.sandbox_root.has_value() || !s.allowed_dirs.empty(); }

namespace {

// A root that cannot be resolved, for instance because it does not exist yet, is compared as it
// was configured.
fs::path canonical_or_given(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c;
}

}  // namespace

// Expects `p` resolved already, since only the configured roots are made canonical here.
bool is_confinement_root(const fs::path& p, const Settings& s) {
    if (s.sandbox_root && canonical_or_given(*s.sandbox_root) == p) return true;
    for (const auto& d : s.allowed_dirs)
        if (canonical_or_given(fs::path(d)) == p) return true;
    return false;
}

// True only for a strict ancestor: with the root "/w/box", "/w" qualifies but "/w/box" does not;
// is_confinement_root answers for that one.
bool contains_confinement_root(const fs::path& p, const Settings& s) {
    auto below = [&](const fs::path& root) {
        auto r = canonical_or_given(root);
        return r != p && lies_inside(r, p);
    };
    if (s.sandbox_root && below(*s.sandbox_root)) return true;
    return std::any_of(s.allowed_dirs.begin(), s.allowed_dirs.end(),
                       [&](const std::string& d) { return below(fs::path(d)); });
}

std::error_code create_dir_all(const fs::path& dir) { return files::make_dirs(dir, 0777); }

std::string detached_note(const fs::path& path) {
    return fmt::format("'{}' had other hard links, which may lie outside the allowed directories: it was replaced "
                       "by a new file, and the other links keep the old contents",
                       display(path));
}

config::FileLock::Permit lock_files(const Settings& s) {
    auto permit = s.file_lock.acquire();
    if (!permit) fail("timed out waiting for the file lock");
    return std::move(*permit);
}

}  // namespace detail

bool is_client_tool(std::string_view name) {
    return std::find(CLIENT_TOOL_NAMES.begin(), CLIENT_TOOL_NAMES.end(), name) != CLIENT_TOOL_NAMES.end();
}

// The chain does not consult CLIENT_TOOL_NAMES, so a new tool needs an entry in both, or
// is_client_tool and this dispatcher disagree. The last two tools receive no settings.
ToolOutput execute_client_tool(std::string_view name, const Json& args, const Settings& settings,
                               std::string_view agent) {
    if (name == "file_read") return FileReadTool(settings).execute(args);
    if (name == "file_write") return FileWriteTool(settings).execute(args);
    if (name == "file_edit") return FileEditTool(settings).execute(args);
    if (name == "file_copy") return FileCopyTool(settings).execute(args);
    if (name == "file_move") return FileMoveTool(settings).execute(args);
    if (name == "file_delete") return FileDeleteTool(settings).execute(args);
    if (name == "dir_list") return DirListTool(settings).execute(args);
    if (name == "dir_create") return DirCreateTool(settings).execute(args);
    if (name == "shell_exec") return ShellExecTool(settings).execute(args);
    if (name == "agent_temp") return AgentTempTool(std::string(agent)).execute(args);
    if (name == "turn_summary") return TurnSummaryTool().execute(args);
    fail(fmt::format("'{}' is not a client tool (expected one of: {})", name, fmt::join(CLIENT_TOOL_NAMES, ", ")));
}

namespace {

// The absolute path a tool text names, before any link is followed. A
// relative path needs the current directory; without one it is placed under
// "tovra_exports" in the user's home.
fs::path absolute_path(std::string_view text) {
    // The system reads a path only up to a NUL: "dir/..\0x" passes every
    // test below as a name inside "dir" and opens its parent.
    if (text.find('\0') != std::string_view::npos)
        fail(fmt::format("path '{}' contains a NUL character", text::to_utf8_lossy(text.substr(0, text.find('\0')))));
    fs::path p{std::string(text)};
    if (p.is_absolute()) return p;
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    // ".." is left in place: collapsing it before links are followed could name a different
    // directory.
    if (!ec) return cwd / p;
    auto home = config::user_home_dir();
    if (!home) fail(fmt::format("cannot resolve path '{}'", text::to_utf8_lossy(text)));
    std::vector<std::string> parts;
    for (auto& c : p) {
        auto s = c.string();
        if (!s.empty() && s != ".") parts.push_back(s);
    }
    // Only the last component is kept here, so "a/b/c.txt" lands in "tovra_exports/c.txt". A text
    // that is empty or ends in ".." has no usable last name and is joined whole.
    auto base = *home / "tovra_exports";
    if (!parts.empty() && parts.back() != "..") return base / parts.back();
    return base / p;
}

// The two limits add up: with both set, a path must lie under the sandbox root and also under at
// least one allowed directory. With neither set, everything passes.
void check_confinement(std::string_view text, const fs::path& resolved, const Settings& s) {
    if (s.sandbox_root) {
        auto root = canonical_or_given(*s.sandbox_root);
        if (!lies_inside(resolved, root))
            fail(fmt::format("path '{}' escapes sandbox root '{}'", text::to_utf8_lossy(text), display(root)));
    }
    if (!s.allowed_dirs.empty()) {
        bool inside = std::any_of(s.allowed_dirs.begin(), s.allowed_dirs.end(), [&](const std::string& d) {
            return lies_inside(resolved, canonical_or_given(fs::path(d)));
        });
        if (!inside) fail(fmt::format("path '{}' is outside allowed directories", text::to_utf8_lossy(text)));
    }
}

fs::path resolve(std::string_view text, const fs::path& absolute, const Settings& s) {
    auto resolved = resolve_existing_prefix(absolute);
    if (!resolved)
        fail(fmt::format("path '{}' has '..' below a directory that does not exist", text::to_utf8_lossy(text)));
    // A symbolic link whose target is missing: writing through it would create
    // the target wherever it points, so under confinement it is refused.
    if (confinement_active(s)) {
        std::error_code ec;
        if (!fs::exists(*resolved, ec)) {
            // Climbs from the missing end to the nearest existing ancestor. The link test comes
            // before the existence test because exists follows links and reports a dangling one as
            // absent. Stopping at the root is needed, as its parent is itself.
            for (auto p = *resolved; p.has_relative_path(); p = p.parent_path()) {
                if (fs::is_symlink(p, ec))
                    fail(fmt::format("path '{}' leads through a symbolic link whose target does not exist",
                                     text::to_utf8_lossy(text)));
                if (fs::exists(p, ec)) break;
            }
        }
    }
    return *resolved;
}

}  // namespace

fs::path validate_path(std::string_view path, const Settings& settings) {
    auto resolved = resolve(path, absolute_path(path), settings);
    check_confinement(path, resolved, settings);
    return resolved;
}

fs::path validate_link_path(std::string_view path, const Settings& settings) {
    auto absolute = absolute_path(path);
    auto name = absolute.filename();
    // Without a real last name, as in "dir/" or "dir/..", there is no link to spare, so the whole
    // path is followed.
    if (name.empty() || name == "." || name == "..") return validate_path(path, settings);
    // Only the parent is resolved, so the test judges where the link sits, not where it points.
    auto resolved = resolve(path, absolute.parent_path(), settings) / name;
    check_confinement(path, resolved, settings);
    return resolved;
}

// Purely textual, so the result can differ from what the system opens when a component is a link.
// "/a/./b/../c" gives "/a/c"; a relative "a/.." gives the empty path.
fs::path normalize_path(const fs::path& path) {
    std::vector<fs::path> kept;
    for (const auto& c : path) {
        const auto& s = c.native();
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            // The root stays: an absolute path never turns relative.
            if (!kept.empty() && kept.back() != "/") kept.pop_back();
            continue;
        }
        kept.push_back(c);
    }
    fs::path out;
    for (const auto& c : kept) out /= c;
    return out;
}

bool glob_match_chars(std::u32string_view pattern, std::u32string_view text) {
    // Greedy with one back-up point: equivalent to trying every split at each
    // star, without the exponential cost.
    size_t p = 0, t = 0, star = std::u32string_view::npos, mark = 0;
    while (t < text.size()) {
        // The star is tested before the literal match, or a "*" in the text would use it up as a
        // plain character: "*a" would then miss "*ba".
        if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::u32string_view::npos) {
            // On a mismatch the latest star takes one more character and matching restarts behind
            // it. For "a*bc" on "abxbc", the first "b" fits but "x" does not, so the star grows to
            // "bx" and the rest matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    // Only stars may be left over, as they match nothing: "ab*" fits "ab", "ab?" does not.
    return p == pattern.size();
}

namespace {

std::u32string code_points(std::string_view s) {
    std::u32string out;
    // The decoder moves i forward itself. Working on code points lets "?" stand for "é", which is
    // two bytes in UTF-8.
    for (size_t i = 0; i < s.size();) out.push_back(text::next_code_point(s, i));
    return out;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    return glob_match_chars(code_points(pattern), code_points(text));
}

}  // namespace vesk::tools::system
