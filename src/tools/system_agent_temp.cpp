// agent_temp: the agent's private scratch directory under the client home.
#include <cerrno>
#include <dirent.h>

#include <fmt/format.h>

#include "config/core.hpp"
#include "text.hpp"
#include "tools/system.hpp"
#include "tools/system_support.hpp"

namespace vesk::tools::system {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Resolved the way confinement resolves paths; a ".." below a missing part
// (refused earlier anyway) gives the path unchanged.
fs::path resolved(const fs::path& p) { return resolve_existing_prefix(p).value_or(p); }

// Lists one level only, in the order readdir gives, without sorting. An entry whose metadata
// cannot be read stays in the list as a "file" with a null size.
Json list_entries(const fs::path& target) {
    auto entries = Json::array();
    DIR* d = ::opendir(target.c_str());
    if (!d) fail(fmt::format("failed to read temp dir: {}", os_error_text(errno)));
    // Closes the stream even when building the JSON throws.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
    while (const struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // lstat looks at the link itself, so a link to a directory is listed as a "file" with the
        // link's own size.
        bool known = ::lstat((target / e->d_name).c_str(), &st) == 0;
        entries.push_back(Json{{"name", text::to_utf8_lossy(name)},
                               {"type", known && S_ISDIR(st.st_mode) ? "directory" : "file"},
                               {"size", known ? Json(static_cast<uint64_t>(st.st_size)) : Json(nullptr)}});
    }
    return entries;
}

}  // namespace

// The target is settled and checked before the action is looked at, so create, list and clean all
// work under the same path rules.
ToolOutput AgentTempTool::execute(const Json& args) {
    const auto* action = arg_text(args, "action");
    if (!action) fail("missing 'action' param");
    auto home = config::vesk_home_dir();
    if (!home) fail("cannot determine home directory");
    // The agent name is one plain component, so every scratch directory stays
    // directly below <home>/agents.
    if (agent_.empty() || agent_ == "." || agent_.find('/') != std::string::npos ||
        agent_.find("..") != std::string::npos)
        fail(fmt::format("invalid agent name '{}'", text::to_utf8_lossy(agent_)));
    const auto agents = *home / "agents";
    const auto scratch = agents / agent_;
    auto target = scratch;
    if (const auto* subdir = arg_text(args, "subdir")) {
        // A leading '/' would make the join below drop the scratch path: scratch / "/etc" is just
        // "/etc". The ".." test is on the raw text, so "a..b" is refused too, while "a/b" passes.
        if (subdir->find("..") != std::string::npos || subdir->starts_with('/') || subdir->starts_with('\\'))
            fail(fmt::format("subdir '{}' contains path traversal - only simple subdirectory names allowed",
                             text::to_utf8_lossy(*subdir)));
        target = scratch / *subdir;
        // Compared as resolved paths: a link inside the scratch directory must
        // not lead out of it.
        auto real_target = resolved(target);
        // The test against agents matters when the scratch directory is itself a link. If it
        // points to /tmp, the subdir "x" resolves to /tmp/x, which is inside the resolved scratch
        // but outside agents.
        if (!lies_inside(target, scratch) || !lies_inside(real_target, resolved(scratch)) ||
            !lies_inside(real_target, resolved(agents)) || real_target == resolved(agents))
            fail("subdir escapes temp directory sandbox");
    } else {
        auto real = resolved(scratch);
        // Equality is refused separately, since a scratch link to agents itself would expose the
        // other agents' directories.
        if (!lies_inside(real, resolved(agents)) || real == resolved(agents))
            fail("subdir escapes temp directory sandbox");
    }
    const auto shown = display(target);
    std::error_code ec;
    if (*action == "create") {
        // A home made here is as private as the client makes it elsewhere.
        if (auto err = config::make_home_dir(agents))
            fail(fmt::format("failed to create temp dir: {}", os_error_text(err)));
        if (auto err = create_dir_all(target)) fail(fmt::format("failed to create temp dir: {}", os_error_text(err)));
        return ToolOutput::ok(Json{{"path", shown}, {"exists", true}});
    }
    if (*action == "list") {
        // A missing directory is an ordinary empty result, and listing does not create it.
        if (!fs::exists(fs::symlink_status(target, ec)))
            return ToolOutput::ok(Json{{"path", shown}, {"entries", Json::array()}, {"count", 0}});
        auto entries = list_entries(target);
        // Taken before the move below, which empties entries.
        auto count = entries.size();
        return ToolOutput::ok(Json{{"path", shown}, {"entries", std::move(entries)}, {"count", count}});
    }
    if (*action == "clean") {
        if (!fs::exists(fs::symlink_status(target, ec)))
            return ToolOutput::ok(
                Json{{"cleaned", false}, {"path", shown}, {"reason", "temp directory does not exist"}});
        // Counted first, as nothing is left to count after the removal.
        auto items = count_dir_items(target);
        // Removes the target itself as well as its contents; links are deleted, not followed.
        fs::remove_all(target, ec);
        if (ec) fail(fmt::format("failed to clean temp dir: {}", os_error_text(ec)));
        return ToolOutput::ok(Json{{"cleaned", true}, {"path", shown}, {"items_removed", items}});
    }
    // Reached only when no action matched; fail must not return, as no result follows.
    fail(fmt::format("unknown action '{}' - use 'create', 'list', or 'clean'", *action));
}

}  // namespace vesk::tools::system
