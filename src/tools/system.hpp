// tools/system.hpp — the client tools that touch the user's machine (files,
// directories, shell, scratch directory), their dispatcher, and the path
// confinement every one of them goes through.
//
// Confinement: a path is resolved to what the operating system would actually
// touch (links followed in every part that exists) before it is tested against
// the sandbox root and the allowed directories, so neither "..", nor a link,
// nor a link in the middle of a not-yet-existing path can lead outside them.
// The tools then reach the resolved path through directory handles, walked
// from "/" without following any link, so a link swapped into the path after
// the test ends the call instead of redirecting it.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/system_tools.hpp"
#include "tools/registry.hpp"

namespace vesk::tools::system {

using Settings = config::SystemToolsConfig;

// The client tools in their fixed order (the unknown-name message lists them so).
inline constexpr std::array<std::string_view, 11> CLIENT_TOOL_NAMES = {
    "file_read", "file_write", "file_edit",  "file_copy",  "file_move",    "file_delete",
    "dir_list",  "dir_create", "shell_exec", "agent_temp", "turn_summary",
};

bool is_client_tool(std::string_view name);

// Builds the named tool with the session's settings (or the agent name, for
// "agent_temp") and runs it once. Unknown names throw VeskError::ToolFailed.
ToolOutput execute_client_tool(std::string_view name, const Json& args, const Settings& settings,
                               std::string_view agent);

// The path a tool may touch for `path`, or VeskError::ToolFailed when it lies
// outside the sandbox root or the allowed directories. Links are followed;
// a missing tail is appended lexically ("..", there, is refused).
std::filesystem::path validate_path(std::string_view path, const Settings& settings);

// As validate_path, but a final component that is a symbolic link is not
// followed: the link itself is what gets deleted or renamed.
std::filesystem::path validate_link_path(std::string_view path, const Settings& settings);

// Lexical normalisation: "." dropped, ".." removes the previous component
// (never the root: "/../x" is "/x"), repeated and trailing separators vanish.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Anchored wildcard match: "*" any run (also empty), "?" one character; every
// other character matches itself exactly.
bool glob_match(std::string_view pattern, std::string_view text);
bool glob_match_chars(std::u32string_view pattern, std::u32string_view text);

// The line edit of "file_edit" on a text, without touching any file, so the
// preview of an edit shows exactly what the tool will write. Returns the new
// text, or the message of the failure.
struct FileEditResult {
    std::optional<std::string> text;
    std::string error;  // when text is none
    uint64_t lines_before = 0;
    uint64_t lines_after = 0;
    uint64_t lines_removed = 0;
    uint64_t lines_inserted = 0;
};
FileEditResult apply_file_edit_text(std::string_view text, std::string_view action, uint64_t start_line,
                                    std::optional<uint64_t> end_line, std::string_view content);

// Number of entries below `dir` at every depth (links not followed); an
// unreadable directory counts 0. Never fails.
uint64_t count_dir_items(const std::filesystem::path& dir);

// Copies the tree `src` into `dst` (created when missing). With confinement
// active, a link whose target lies outside it is refused, and a destination
// file with other hard links is replaced by a new file rather than written
// through (true when that happened).
bool copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst,
                        const Settings& settings);

// The tools that hold the session's settings; copies share its one file lock.
class SettingsTool : public Tool {
public:
    explicit SettingsTool(Settings settings) : settings_(std::move(settings)) {}

protected:
    Settings settings_;
};

class FileReadTool final : public SettingsTool {
public:
    using SettingsTool::SettingsTool;
    ToolOutput execute(const Json& args) override;
};
class FileWriteTool final : public SettingsTool {
public:
    using SettingsTool::SettingsTool;
    ToolOutput execute(const Json& args) override;
};
class FileEditTool final : public SettingsTool {
public:
    using SettingsTool::SettingsTool;
    ToolOutput execute(const Json& args) override;
};
class FileCopyTool final : public SettingsTool {
public:
    using SettingsTool::SettingsTool;
    ToolOutput execute(const Json& args) override;
};
class FileMoveTool final : public SettingsTool {
public:
    using SettingsTool::SettingsTool;
    ToolOutput execute(const Json& args) override;
};
class FileDeleteTool final : public SettingsTool {
public:
    using SettingsTool::SettingsTool;
    ToolOutput execute(const Json& args) override;
};
class DirListTool final : public SettingsTool {
public:
    using SettingsTool::SettingsTool;
    ToolOutput execute(const Json& args) override;
};
class DirCreateTool final : public SettingsTool {
public:
    using SettingsTool::SettingsTool;
    ToolOutput execute(const Json& args) override;
};
class ShellExecTool final : public SettingsTool {
public:
    using SettingsTool::SettingsTool;
    ToolOutput execute(const Json& args) override;
};

// The agent's private scratch directory under <client home>/agents/<agent>.
class AgentTempTool final : public Tool {
public:
    explicit AgentTempTool(std::string agent) : agent_(std::move(agent)) {}
    ToolOutput execute(const Json& args) override;

private:
    std::string agent_;
};

}  // namespace vesk::tools::system
