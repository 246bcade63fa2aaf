// dir_list: one directory or a whole tree, filtered, sorted and bounded.
#include <cerrno>
#include <fcntl.h>
#include <vector>

#include <fmt/format.h>

#include "text.hpp"
#include "tools/system.hpp"
#include "tools/system_support.hpp"

namespace vesk::tools::system {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr uint64_t default_max_entries = 200;
// A filter that matches little must not turn a listing into a walk of the
// whole disk while the file lock is held: the walk looks at no more entries
// than this many per entry asked for, and never fewer than the floor.
constexpr uint64_t visits_per_entry = 100;
constexpr uint64_t min_visits = 10'000;

uint64_t visit_bound(uint64_t max_entries) {
    uint64_t scaled = max_entries > UINT64_MAX / visits_per_entry ? UINT64_MAX : max_entries * visits_per_entry;
    return std::max(scaled, min_visits);
}

// What an entry is, as the listing names it. A link is not followed, so it
// is a "file" whatever it points to; a FIFO, a device or a socket is "other",
// since none of them can be read or written as a file.
enum class Kind { File, Directory, Other };

std::string_view kind_name(Kind k) {
    switch (k) {
    case Kind::Directory: return "directory";
    case Kind::Other: return "other";
    case Kind::File: break;
    }
    return "file";
}

Kind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return Kind::Directory;
    if (S_ISREG(mode) || S_ISLNK(mode)) return Kind::File;
    return Kind::Other;
}

// From the entry's type in the directory, when its metadata cannot be read;
// an unknown type is a "file".
Kind kind_of_entry(unsigned char type) {
    switch (type) {
    case DT_DIR: return Kind::Directory;
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK: return Kind::Other;
    default: return Kind::File;
    }
}

struct Record {
    std::string name;  // relative to the listed directory, "/"-joined
    Kind kind = Kind::File;
    std::optional<uint64_t> size;
    Json modified_at;
};

std::string_view base_name(std::string_view name) {
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

struct Walk {
    const fs::path& root;
    std::optional<std::string> pattern;  // lower-cased
    bool show_hidden;
    uint64_t max_entries;
    bool recursive;
    uint64_t max_visits;
    std::vector<Record> records;
    uint64_t matched = 0;
    uint64_t visited = 0;
    bool cut_short = false;  // entries were left unvisited

    // Collecting stops at the first match beyond the bound: that one match is
    // enough to know that entries were left out.
    bool full() const { return matched > max_entries || cut_short; }

    bool keep(std::string_view name) const {
        auto base = base_name(name);
        if (pattern && !glob_match(*pattern, text::to_lower_unicode(base))) return false;
        if (!show_hidden && !base.empty() && base.front() == '.') return false;
        return true;
    }

    // Reads the open directory `d`, shown as `dir`; subdirectories are
    // opened from it without following a link.
    void read(DirStream& d, const fs::path& dir, const std::string& prefix) {
        while (!full()) {
            int err = 0;
            const auto* e = d.next(err);
            if (!e) {
                if (err) fail(fmt::format("read entry: {}", os_error_text(err)));
                break;
            }
            const char* entry = e->d_name;
            std::string_view raw = entry;
            if (visited == max_visits) {
                cut_short = true;
                break;
            }
            ++visited;
            Record r;
            r.name = prefix + text::to_utf8_lossy(raw);
            struct stat st {};
            if (::fstatat(d.fd(), entry, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                r.kind = kind_of_mode(st.st_mode);
                if (r.kind != Kind::Directory) r.size = static_cast<uint64_t>(st.st_size);
                r.modified_at = mtime_json(st);
            } else {
                r.kind = kind_of_entry(e->d_type);
            }
            bool descend = recursive && r.kind == Kind::Directory;
            if (keep(r.name)) {
                ++matched;
                if (!full()) records.push_back(r);
            }
            // Hidden directories are walked too: only base names are filtered.
            if (descend && !full()) {
                auto path = dir / entry;
                DirStream sub(d.fd(), entry, O_NOFOLLOW);
                if (!sub) fail(fmt::format("failed to read '{}': {}", display(path), os_error_text(errno)));
                read(sub, path, r.name + "/");
            }
        }
    }
};

}  // namespace

ToolOutput DirListTool::execute(const Json& args) {
    auto guard = lock_files(settings_);
    const auto* path_arg = arg_text(args, "path");
    const bool recursive = arg_bool(args, "recursive").value_or(false);
    const uint64_t max_entries = arg_uint(args, "max_entries").value_or(default_max_entries);
    const auto* pattern = arg_text(args, "pattern");
    const auto* sort_by_arg = arg_text(args, "sort_by");
    const std::string sort_by = sort_by_arg ? *sort_by_arg : "name";
    const bool show_hidden = arg_bool(args, "show_hidden").value_or(false);

    auto path = validate_path(path_arg ? std::string_view(*path_arg) : ".", settings_);
    auto place = anchor(path, settings_);
    struct stat st {};
    if (int err = place ? place->stat(st) : place.error())
        fail(fmt::format("'{}': {}", display(path), os_error_text(err)));
    if (!S_ISDIR(st.st_mode)) fail(fmt::format("'{}' is not a directory", display(path)));
    DirStream top(place->dir.get(), place->name.c_str(), place->follow_last ? 0 : O_NOFOLLOW);
    if (!top) fail(fmt::format("failed to read '{}': {}", display(path), os_error_text(errno)));

    Walk walk{.root = path,
              .pattern = pattern ? std::optional(text::to_lower_unicode(*pattern)) : std::nullopt,
              .show_hidden = show_hidden,
              .max_entries = max_entries,
              .recursive = recursive,
              .max_visits = visit_bound(max_entries),
              .records = {},
              .matched = 0,
              .visited = 0,
              .cut_short = false};
    walk.read(top, path, "");
    auto& recs = walk.records;
    if (sort_by == "size") {
        std::stable_sort(recs.begin(), recs.end(),
                         [](const Record& a, const Record& b) { return a.size.value_or(0) > b.size.value_or(0); });
    } else if (sort_by == "modified") {
        auto t = [](const Record& r) { return r.modified_at.is_number() ? r.modified_at.get<int64_t>() : 0; };
        std::stable_sort(recs.begin(), recs.end(), [&](const Record& a, const Record& b) { return t(a) > t(b); });
    } else {
        std::stable_sort(recs.begin(), recs.end(), [](const Record& a, const Record& b) { return a.name < b.name; });
    }
    auto entries = Json::array();
    for (const auto& r : recs) {
        entries.push_back(Json{{"name", r.name},
                               {"type", kind_name(r.kind)},
                               {"size", r.size ? Json(*r.size) : Json(nullptr)},
                               {"modified_at", r.modified_at}});
    }
    return ToolOutput::ok(Json{{"path", display(path)},
                               {"count", entries.size()},
                               {"entries", std::move(entries)},
                               {"total_matched", walk.matched},
                               {"truncated", walk.matched > max_entries || walk.cut_short},
                               {"pattern", pattern ? Json(*pattern) : Json(nullptr)},
                               {"sort_by", sort_by}});
}

}  // namespace vesk::tools::system
