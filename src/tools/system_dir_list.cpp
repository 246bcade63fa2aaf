// dir_list: one directory or a whole tree, filtered, sorted and bounded.
#include <cerrno>
#include <dirent.h>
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

struct Record {
    std::string name;  // relative to the listed directory, "/"-joined
    bool is_dir = false;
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
    std::vector<Record> records;
    uint64_t matched = 0;

    // Collecting stops at the first match beyond the bound: that one match is
    // enough to know that entries were left out.
    bool full() const { return matched > max_entries; }

    bool keep(std::string_view name) const {
        auto base = base_name(name);
        if (pattern && !glob_match(*pattern, text::to_lower_unicode(base))) return false;
        if (!show_hidden && !base.empty() && base.front() == '.') return false;
        return true;
    }

    void read(const fs::path& dir, const std::string& prefix) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) fail(fmt::format("failed to read '{}': {}", display(dir), os_error_text(errno)));
        std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
        while (!full()) {
            errno = 0;
            const struct dirent* e = ::readdir(d);
            if (!e) {
                if (errno) fail(fmt::format("read entry: {}", os_error_text(errno)));
                break;
            }
            std::string_view raw = e->d_name;
            if (raw == "." || raw == "..") continue;
            auto path = dir / e->d_name;
            Record r;
            r.name = prefix + text::to_utf8_lossy(raw);
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) {
                r.is_dir = S_ISDIR(st.st_mode);
                if (!r.is_dir) r.size = static_cast<uint64_t>(st.st_size);
                r.modified_at = mtime_json(st);
            } else {
                r.is_dir = e->d_type == DT_DIR;
            }
            bool descend = recursive && r.is_dir;
            if (keep(r.name)) {
                ++matched;
                if (!full()) records.push_back(r);
            }
            // Hidden directories are walked too: only base names are filtered.
            if (descend && !full()) read(path, r.name + "/");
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
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(fmt::format("'{}': {}", display(path), os_error_text(errno)));
    if (!S_ISDIR(st.st_mode)) fail(fmt::format("'{}' is not a directory", display(path)));

    Walk walk{path, pattern ? std::optional(text::to_lower_unicode(*pattern)) : std::nullopt, show_hidden, max_entries, recursive,
              {}, 0};
    walk.read(path, "");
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
                               {"type", r.is_dir ? "directory" : "file"},
                               {"size", r.size ? Json(*r.size) : Json(nullptr)},
                               {"modified_at", r.modified_at}});
    }
    return ToolOutput::ok(Json{{"path", display(path)},
                               {"count", entries.size()},
                               {"entries", std::move(entries)},
                               {"total_matched", walk.matched},
                               {"truncated", walk.matched > max_entries},
                               {"pattern", pattern ? Json(*pattern) : Json(nullptr)},
                               {"sort_by", sort_by}});
}

}  // namespace vesk::tools::system
