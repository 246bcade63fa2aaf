#include "cli/tui/grammar.hpp"

#include "text.hpp"

namespace vesk::cli::tui::commands {

const std::array<std::string_view, 56> PALETTE = {
    "/help",        "/clear",          "/new",            "/status",        "/usage",      "/think",
    "/memory",      "/tools",          "/goals",          "/tasks",         "/collections", "/templates",
    "/permissions", "/compact",        "/debug",          "/last",          "/expand",     "/log",
    "/keys",        "/metrics",        "/backups",        "/disks",         "/inactivity", "/schedules",
    "/schedules new", "/triggers",     "/triggers new",   "/webhooks",      "/webhooks new", "/receivers",
    "/receivers new", "/outbound",     "/outbound new",   "/nodeconfigs",   "/audit",      "/evals",
    "/config",      "/sessions",       "/customers",      "/lessons",       "/orchestrations", "/backends",
    "/retry",       "/quit",           "/model",          "/provider",      "/agents",     "/agents new",
    "/chats",       "/chat",           "/branch",         "/merge",         "/undo",       "/run",
    "/deployments", "/deploy",
};

namespace {

// Byte offset of the first white-space character, or npos.
size_t find_space(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t at = i;
        if (text::is_white_space(text::next_code_point(s, i))) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::pair<std::string, std::string> sub2(std::string_view t) {
    auto at = find_space(t);
    if (at == std::string_view::npos) return {std::string(t), {}};
    return {std::string(t.substr(0, at)), std::string(text::trim(t.substr(at)))};
}

Command parse(std::string_view input) {
    auto t = text::trim(input);
    if (t.empty()) return Command::of(CommandKind::Empty);
    if (t.front() != '/') return Command::of(CommandKind::Message, std::string(t));
    auto [word_raw, arg] = sub2(t.substr(1));
    const auto word = text::to_lower_unicode(word_raw);
    if (word == "quit" || word == "exit" || word == "q") return Command::of(CommandKind::Exit);
    if (word == "clear") return Command::of(CommandKind::ClearScreen);
    if (word == "help" || word == "h" || word == "?") return Command::of(CommandKind::ShowHelp);
    if (word == "new") return Command::of(CommandKind::NewChat);
    if (word == "retry") return Command::of(CommandKind::RetryTurn);
    return Command::of(CommandKind::Unknown, word);
}

std::optional<std::string> confirm_prompt(const Command&) { return std::nullopt; }

std::optional<std::string> hint(std::string_view input) {
    if (input.size() < 2 || input.front() != '/' || find_space(input) != std::string_view::npos) return std::nullopt;
    for (auto entry : PALETTE)
        if (entry.size() > input.size() && entry.starts_with(input)) return std::string(entry.substr(input.size()));
    return std::nullopt;
}

Completion complete(std::string_view input) {
    if (input.empty() || input.front() != '/' || find_space(input) != std::string_view::npos) return {};
    std::vector<std::string> candidates;
    for (auto entry : PALETTE)
        if (entry.starts_with(input)) candidates.emplace_back(entry);
    if (candidates.empty()) return {};
    if (candidates.size() == 1) return {candidates.front() + " "};
    // Longest common prefix; the palette is ASCII, so bytes are characters.
    std::string_view common = candidates.front();
    for (const auto& c : candidates) {
        size_t n = 0;
        while (n < common.size() && n < c.size() && common[n] == c[n]) ++n;
        common = common.substr(0, n);
    }
    if (common.size() > input.size()) return {std::string(common)};
    return {std::move(candidates)};
}

}  // namespace vesk::cli::tui::commands
