/*
 * Turns an input line into a `Command` and helps the user type one. `parse` trims the line,
 * separates messages from slash commands, lowercases the command word and hands the remaining text
 * to a helper for that command. Helpers fall back to a harmless listing when an argument is
 * missing, and set `unread` when words were not understood, so the caller can tell a plain listing
 * from a misread line. `confirm_prompt` takes a parsed command and gives the question to ask
 * before it runs. `hint` and `complete` work on the raw line and know only the entries of
 * `PALETTE`.
 */
#include "cli/tui/grammar.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace vesk::cli::tui::commands {

// The order matters: `hint` offers the first match, so "/s" suggests "/status". The declared size
// must follow the entries: too many do not compile, too few leave empty entries at the end.
// Entries must stay ASCII, because `complete` compares them byte by byte.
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
    // `next_code_point` moves `i` on, so the start of the character is saved first. Returning that
    // start keeps a cut there from splitting a space of several bytes.
    for (size_t i = 0; i < s.size();) {
        size_t at = i;
        if (text::is_white_space(text::next_code_point(s, i))) return at;
    }
    return std::string_view::npos;
}

}  // namespace

// Splits off the first word; the rest is trimmed at its ends but keeps its inner spacing, so "set
// a  b " gives "set" and "a  b". Without white space the rest is empty. Text that begins with
// white space gives an empty first word, so callers pass trimmed text.
std::pair<std::string, std::string> sub2(std::string_view t) {
    auto at = find_space(t);
    if (at == std::string_view::npos) return {std::string(t), {}};
    return {std::string(t.substr(0, at)), std::string(text::trim(t.substr(at)))};
}

// Writes a key so that `memory` reads the same key back through `quoted_key`. A plain word stays
// as it is; a key that begins with a quote must be quoted even without blanks, or its first
// character would be taken as the opening quote. Inside quotes, `"` and `\` get a backslash: say
// "hi" becomes "say \"hi\"".
std::string quote_memory_key(std::string_view key) {
    if (find_space(key) == std::string_view::npos && !key.starts_with('"')) return std::string(key);
    std::string out = "\"";
    for (char ch : key) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + '"';
}

namespace {

using K = CommandKind;

Command text_cmd(K k, std::string text) { return Command::of(k, std::move(text)); }
// The first text becomes the command's main text, the second goes into `rest`; either may be
// empty.
Command two(K k, std::string a, std::string b) {
    auto c = Command::of(k, std::move(a));
    c.rest = std::move(b);
    return c;
}
// Keeps "no argument" apart from an empty text by passing the optional on as it is.
Command opt_cmd(K k, const std::optional<std::string>& arg) {
    auto c = Command::of(k);
    c.opt = arg;
    return c;
}
Command picker(SelectKind s) {
    auto c = Command::of(K::Picker);
    c.select = std::move(s);
    return c;
}

std::vector<std::string> words_of(std::string_view t) {
    std::vector<std::string> out;
    for (;;) {
        t = text::trim(t);
        if (t.empty()) return out;
        auto [w, rest] = sub2(t);
        out.push_back(std::move(w));
        if (rest.empty()) return out;
        // `rest` is a copy that dies with this pass, so `t` is moved on within the original text
        // instead of being pointed at it. As `t` is trimmed, `rest` equals its tail: for "a b c"
        // the rest has 3 of 5 characters, and `substr(2)` starts before "b".
        t = t.substr(t.size() - rest.size());
    }
}

// The command keeps its fallback kind; the flag only records that some of the words had no meaning
// here.
Command unread(Command c) {
    c.unread = true;
    return c;
}

// A command that takes no argument: anything after it is left unread.
Command bare(K k, const std::optional<std::string>& arg) { return arg ? unread(Command::of(k)) : Command::of(k); }

// A family with sub-commands: `subs` maps a sub-command word to the variant
// taking the rest as its text; a missing rest gives the family's default, as
// does "list" alone; any other word gives the default with the words unread.
Command family(const std::optional<std::string>& arg, K fallback,
               std::initializer_list<std::pair<std::string_view, K>> subs) {
    // With the disks table, "delete d1" gives `DiskDelete` with the text "d1", "delete" alone
    // gives the list, and "foo" gives the list marked unread. Sub-command words must match
    // exactly, in lower case, since `parse` lowercases only the command word.
    if (!arg) return Command::of(fallback);
    auto [sub, rest] = sub2(*arg);
    for (const auto& [word, kind] : subs)
        if (sub == word) return rest.empty() ? Command::of(fallback) : text_cmd(kind, rest);
    // "list" followed by more words is not accepted here and ends up unread below.
    if (sub == "list" && rest.empty()) return Command::of(fallback);
    return unread(Command::of(fallback));
}

// An optional argument of one word (an id); more words are left unread.
Command one_word(K k, const std::optional<std::string>& arg) {
    // The whole argument stays in `opt` even when it is more than one word; only the flag tells
    // the two cases apart.
    auto c = opt_cmd(k, arg);
    if (arg && !sub2(*arg).second.empty()) c.unread = true;
    return c;
}

bool is_flag(std::string_view w) { return w.size() > 1 && w.starts_with("--"); }

// "new" ignores whatever follows it, while "edit" passes on all of the remaining text. A missing
// name always leads to the list, never to a change.
Command agents(const std::optional<std::string>& arg) {
    if (!arg) return Command::of(K::ListAgents);
    auto [sub, rest] = sub2(*arg);
    if (sub == "new") return Command::of(K::AgentNew);
    if (sub == "list" && rest.empty()) return Command::of(K::ListAgents);
    if (sub == "edit") return rest.empty() ? Command::of(K::ListAgents) : text_cmd(K::EditAgent, rest);
    if (sub == "delete") {
        std::optional<std::string> name;
        bool with_chats = false;
        // The flag may stand before or after the name: "bot --with-chats" and "--with-chats bot"
        // give the same command. Words beginning with "--" are never taken as the name, so a
        // delete with flags alone falls back to the list.
        for (auto& w : words_of(rest)) {
            if (w == "--with-chats") with_chats = true;
            if (!name && !is_flag(w)) name = w;
        }
        if (!name) return Command::of(K::ListAgents);
        return text_cmd(with_chats ? K::DeleteAgentWithChats : K::DeleteAgent, *name);
    }
    return unread(Command::of(K::ListAgents));
}

// Words that are no complete sub-command are taken as the chat to switch to, so nothing is marked
// unread here. A rename needs both an id and a title; the title is all the text after the id.
Command chat(const std::optional<std::string>& arg) {
    if (!arg) return Command::of(K::ListChats);
    auto [sub, rest] = sub2(*arg);
    if (sub == "rename") {
        auto [id, title] = sub2(rest);
        if (id.empty() || title.empty()) return Command::of(K::ListChats);
        return two(K::ChatRename, id, title);
    }
    if (sub == "delete" && !rest.empty()) return text_cmd(K::ChatDelete, rest);
    if (sub == "export" && !rest.empty()) return text_cmd(K::ChatExport, rest);
    return text_cmd(K::SwitchChat, *arg);
}

Command keys(const std::optional<std::string>& arg) {
    if (!arg) return Command::of(K::ListKeys);
    auto [sub, rest] = sub2(*arg);
    if (sub == "create" && !rest.empty()) {
        // "create ci --admin --desc build box" gives the text "ci", `flag` set and `rest` "build
        // box". Without a positional word there is nothing to create, and the list is shown.
        auto f = parse_flag_args(rest);
        if (f.positional.empty()) return Command::of(K::ListKeys);
        auto c = two(K::KeyCreate, f.positional.front(), f.description);
        c.flag = f.admin;
        return c;
    }
    if (sub == "revoke" && !rest.empty()) return text_cmd(K::KeyRevoke, rest);
    // A known sub-command that lacks its argument gives the plain list; only unknown words are
    // marked unread.
    if (sub == "create" || sub == "revoke" || (sub == "list" && rest.empty())) return Command::of(K::ListKeys);
    return unread(Command::of(K::ListKeys));
}

Command backups(const std::optional<std::string>& arg) {
    if (!arg) return Command::of(K::ListBackups);
    auto [sub, rest] = sub2(*arg);
    if (sub == "create") {
        // The first word counts only if it is one of the two kinds, else "manual" is used. So
        // "create --desc before upgrade" makes a manual backup with the description "before
        // upgrade", and "create" alone a manual one without description.
        auto first = sub2(rest).first;
        return two(K::BackupCreate, first == "scheduled" || first == "manual" ? first : "manual",
                   parse_flag_args(rest).description);
    }
    return family(arg, K::ListBackups, {{"restore", K::BackupRestore}, {"delete", K::BackupDelete}});
}

Command with_new(const std::optional<std::string>& arg, K list, K make,
                 std::initializer_list<std::pair<std::string_view, K>> subs) {
    // Tested before `family`, which turns a sub-command without text into the list and so could
    // not express "new". Words after "new" are ignored.
    if (arg && sub2(*arg).first == "new") return Command::of(make);
    return family(arg, list, subs);
}

// A key in double quotes and the trimmed text after it; none when the text
// does not begin with a closed quoted word.
std::optional<std::pair<std::string, std::string>> quoted_key(std::string_view t) {
    // The counterpart of `quote_memory_key`. None tells the caller to split at the first white
    // space instead, so an odd quote does not make the line fail.
    if (!t.starts_with('"')) return std::nullopt;
    std::string key;
    for (size_t i = 1; i < t.size(); ++i) {
        // The character after a backslash is taken as it is, so an escaped quote does not close
        // the key.
        if (t[i] == '\\' && i + 1 < t.size()) {
            key += t[++i];
        } else if (t[i] == '"') {
            auto rest = t.substr(i + 1);
            // The closing quote must end the text or be followed by white space. For "a"b the
            // result is none, and the caller then takes the whole word, quotes included, as the
            // key.
            if (!rest.empty() && find_space(rest) != 0) return std::nullopt;
            return std::pair{std::move(key), std::string(text::trim(rest))};
        } else {
            key += t[i];
        }
    }
    return std::nullopt;
}

Command memory(const std::optional<std::string>& arg) {
    if (!arg) return Command::of(K::ListMemory);
    auto [sub, rest] = sub2(*arg);
    if (sub == "set" && !rest.empty()) {
        // A key with blanks comes quoted (the edit action writes it so).
        auto [key, value] = quoted_key(rest).value_or(sub2(rest));
        // An empty pair of quotes gives an empty key, which is not stored; the list is shown
        // instead.
        if (key.empty()) return Command::of(K::ListMemory);
        return two(K::MemorySet, key, value);
    }
    // "set" gets this far only without any text. Its entry in the table makes that the plain list
    // rather than an unread line.
    return family(arg, K::ListMemory,
                  {{"get", K::MemoryGet}, {"set", K::MemorySet}, {"delete", K::MemoryDelete}, {"del", K::MemoryDelete}});
}

// A reset is accepted only when it stands alone. With more words it merely shows the permissions,
// marked unread, so a line that was only half understood resets nothing.
Command permissions(const std::optional<std::string>& arg) {
    if (arg && *arg == "reset") return Command::of(K::PermissionsReset);
    if (arg && sub2(*arg).first == "reset") return unread(Command::of(K::ShowPermissions));
    return family(arg, K::ShowPermissions, {{"set", K::PermissionsSet}});
}

Command goals(const std::optional<std::string>& arg) {
    if (!arg) return Command::of(K::ListGoals);
    auto [sub, rest] = sub2(*arg);
    if (sub == "new") return Command::of(K::GoalNew);
    if (sub == "steps") return Command::of(K::GoalStepsNew);
    // The reason is optional: "reject g1 too broad" gives the text "g1" and `rest` "too broad",
    // while "reject g1" leaves `rest` empty. Without an id the table below leads to the list.
    if (sub == "reject" && !rest.empty()) {
        auto [id, reason] = sub2(rest);
        return two(K::GoalReject, id, reason);
    }
    return family(arg, K::ListGoals,
                  {{"approve", K::GoalApprove}, {"create", K::GoalCreate}, {"delete", K::GoalDelete},
                   {"update", K::GoalUpdate}, {"plan", K::GoalPlan}, {"run", K::GoalRun}, {"reject", K::GoalReject}});
}

Command evals(const std::optional<std::string>& arg) {
    // "runs" is valid without an id and then carries an empty text; `family` would have turned
    // that into the list of evals.
    if (arg && sub2(*arg).first == "runs") return text_cmd(K::EvalRuns, sub2(*arg).second);
    return family(arg, K::ListEvals, {{"create", K::EvalCreate}, {"run", K::EvalRun}, {"delete", K::EvalDelete}});
}

Command lessons(const std::optional<std::string>& arg) {
    // Like "runs" of the evals, "dismiss" is passed on even without text. Any other single word
    // becomes the optional argument of the lessons view.
    if (arg && sub2(*arg).first == "dismiss") return text_cmd(K::LessonDismiss, sub2(*arg).second);
    return one_word(K::ShowLessons, arg);
}

}  // namespace

// Sorts words into the admin flag, the description and positional words. A word that is no known
// flag is positional, even if it begins with "--".
FlagArgs parse_flag_args(std::string_view t) {
    FlagArgs out;
    auto words = words_of(t);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--admin") {
            out.admin = true;
        } else if (words[i] == "--description" || words[i] == "--desc") {
            // The description runs to the end of the line, its words joined by single blanks.
            // Flags must therefore come first: "ci --desc nightly --admin" gives the description
            // "nightly --admin" and leaves `admin` false.
            for (size_t j = i + 1; j < words.size(); ++j) {
                if (!out.description.empty()) out.description += ' ';
                out.description += words[j];
            }
            break;
        } else {
            out.positional.push_back(words[i]);
        }
    }
    return out;
}

// Each line gives some command: blank text is `Empty`, text without a slash is a `Message`, and an
// unmatched word is `Unknown`.
Command parse(std::string_view input) {
    auto t = text::trim(input);
    if (t.empty()) return Command::of(K::Empty);
    if (t.front() != '/') return Command::of(K::Message, std::string(t));
    auto [word_raw, rest] = sub2(t.substr(1));
    // Only the command word is lowercased; names, ids and values in the argument keep their
    // letters.
    const auto w = text::to_lower_unicode(word_raw);
    // `sub2` reports a missing argument as an empty string; as none, it can be tested directly by
    // the helpers.
    const std::optional<std::string> arg = rest.empty() ? std::nullopt : std::optional<std::string>(rest);
    const std::string text_arg = arg.value_or("");

    if (w == "quit" || w == "exit" || w == "q") return bare(K::Exit, arg);
    if (w == "clear") return bare(K::ClearScreen, arg);
    if (w == "help" || w == "h" || w == "?") return bare(K::ShowHelp, arg);
    if (w == "new") return bare(K::NewChat, arg);
    if (w == "retry") return bare(K::RetryTurn, arg);
    // Without an argument the user picks from a list; with one, the whole text is the model.
    if (w == "model" || w == "models") return arg ? text_cmd(K::SetModel, *arg) : picker(SelectKind::model());
    if (w == "provider") return arg ? text_cmd(K::SetProvider, *arg) : picker(SelectKind::provider());
    if (w == "think") return bare(K::ToggleThinking, arg);
    if (w == "status" || w == "s") return bare(K::ShowStatus, arg);
    if (w == "usage") return bare(K::ShowUsage, arg);
    if (w == "tools") return bare(K::ListTools, arg);
    if (w == "log" || w == "logs") return text_cmd(K::ShowLog, text_arg);
    if (w == "debug") return bare(K::ToggleDebug, arg);
    if (w == "chat") return chat(arg);
    if (w == "chats") return bare(K::ListChats, arg);
    if (w == "branch") return text_cmd(K::BranchChat, text_arg);
    // Merging has no listing to fall back on, so a missing argument is reported as `Unknown` with
    // the command word.
    if (w == "merge") return arg ? text_cmd(K::MergeChat, *arg) : text_cmd(K::Unknown, w);
    if (w == "undo") return bare(K::UndoTurn, arg);
    if (w == "expand") return opt_cmd(K::ExpandToolCalls, arg);
    if (w == "last") return bare(K::ShowLastTurn, arg);
    if (w == "compact") return bare(K::CompactChat, arg);
    if (w == "agent" || w == "agents") return agents(arg);
    if (w == "deployments") return bare(K::ListDeployments, arg);
    // Only the singular takes sub-commands. The plural is a bare listing, so "/deployments restart
    // d1" is marked unread and restarts nothing.
    if (w == "deployment")
        return family(arg, K::ListDeployments,
                      {{"connect", K::DeploymentConnect}, {"restart", K::DeploymentRestart},
                       {"delete", K::DeploymentDelete}, {"usage", K::DeploymentUsage},
                       {"scale", K::DeploymentScale}, {"autoscale", K::DeploymentAutoscale},
                       {"upgrade", K::DeploymentUpgrade}});
    if (w == "deploy") return bare(K::NewDeployment, arg);
    if (w == "metrics") return bare(K::ShowMetrics, arg);
    if (w == "inactivity") return bare(K::ShowInactivity, arg);
    if (w == "keys") return keys(arg);
    if (w == "backups") return backups(arg);
    if (w == "disks") return family(arg, K::ListDisks, {{"delete", K::DiskDelete}});
    if (w == "backends" || w == "backend") return family(arg, K::ListBackends, {{"apply", K::BackendApply}});
    if (w == "nodeconfigs" || w == "nodeconfig")
        return family(arg, K::ListNodeConfigs,
                      {{"create", K::NodeConfigCreate}, {"apply", K::NodeConfigApply}, {"view", K::NodeConfigView},
                       {"delete", K::NodeConfigDelete}});
    if (w == "memory") return memory(arg);
    if (w == "collections" || w == "collection")
        return family(arg, K::ShowCollections,
                      {{"create", K::CollectionCreate}, {"add", K::CollectionCreate}, {"drop", K::CollectionDelete},
                       {"delete", K::CollectionDelete}, {"remove", K::CollectionDelete},
                       {"schema", K::CollectionSchema}, {"browse", K::CollectionBrowse}});
    if (w == "config") return family(arg, K::ShowConfig, {{"set", K::ConfigSet}});
    if (w == "permissions" || w == "perms") return permissions(arg);
    if (w == "goals") return goals(arg);
    // A short form of "/goals run", giving the same kind.
    if (w == "run") return arg ? text_cmd(K::GoalRun, *arg) : text_cmd(K::Unknown, w);
    if (w == "tasks" || w == "task") {
        // "new" is accepted here in any letter case, but only alone; "new x" gives the list marked
        // unread.
        if (arg && text::to_lower_unicode(*arg) == "new") return Command::of(K::TaskNew);
        return arg && *arg != "list" ? unread(Command::of(K::ListTasks)) : Command::of(K::ListTasks);
    }
    if (w == "templates" || w == "template") return family(arg, K::ListTemplates, {{"delete", K::TemplateDelete}});
    if (w == "schedules" || w == "schedule")
        return with_new(arg, K::ListSchedules, K::ScheduleNew, {{"delete", K::ScheduleDelete}});
    if (w == "triggers" || w == "trigger")
        return with_new(arg, K::ListTriggers, K::TriggerNew, {{"delete", K::TriggerDelete}});
    if (w == "webhooks" || w == "webhook")
        return with_new(arg, K::ListWebhooks, K::WebhookNew, {{"delete", K::WebhookDelete}, {"test", K::WebhookTest}});
    if (w == "receivers" || w == "receiver")
        return with_new(arg, K::ListReceivers, K::ReceiverNew, {{"delete", K::ReceiverDelete}});
    if (w == "outbound") return with_new(arg, K::ListOutbound, K::OutboundNew, {{"delete", K::OutboundDelete}});
    if (w == "evals" || w == "eval") return evals(arg);
    if (w == "sessions" || w == "session") return one_word(K::ShowSessions, arg);
    if (w == "lessons" || w == "lesson") return lessons(arg);
    if (w == "orchestrations" || w == "orchestration") return one_word(K::ShowOrchestrations, arg);
    if (w == "audit") return bare(K::ShowAudit, arg);
    if (w == "customers" || w == "customer") return text_cmd(K::ShowCustomers, text_arg);
    // Carries the lowercased word without its slash and drops the argument: "/Foo bar" gives
    // "foo".
    return text_cmd(K::Unknown, w);
}

// None means the command needs no question. `subject` is a name to show in place of the command's
// text; when it is empty the text itself, often an id, is shown.
std::optional<std::string> confirm_prompt(const Command& c, std::string_view subject) {
    const char* q = nullptr;
    switch (c.kind) {
    case K::ShowCustomers: {
        // Only its memory delete deletes anything.
        auto w = words_of(c.text);
        // The command must have exactly four words, the third being the customer and the fourth
        // the key. The question is built from these words, so `subject` plays no part.
        if (w.size() != 4 || w[0] != "memory-delete") return std::nullopt;
        return fmt::format("Delete customer memory '{}' of customer {}?", w[3], w[2]);
    }
    case K::DeleteAgent: q = "Delete agent {}? Chat sessions are preserved. This is permanent."; break;
    case K::DeleteAgentWithChats: q = "Delete agent {} AND all its chat sessions? This is permanent."; break;
    case K::DeploymentRestart: q = "Restart deployment {}?"; break;
    case K::DeploymentDelete: q = "Delete deployment {}? This is permanent."; break;
    case K::ChatDelete: q = "Delete chat {}? This is permanent."; break;
    case K::MemoryDelete: q = "Delete memory entry '{}'?"; break;
    case K::GoalDelete: q = "Delete goal {}?"; break;
    case K::KeyRevoke: q = "Revoke API key {}? Every client using it 401s immediately."; break;
    case K::BackupRestore: q = "Restore backup {}? This OVERWRITES the deployment's current data."; break;
    case K::BackupDelete: q = "Delete backup {}? This permanently destroys it."; break;
    case K::DiskDelete: q = "Delete managed disk {}? This is permanent."; break;
    case K::CollectionDelete: q = "Delete collection '{}'? This drops its data."; break;
    case K::TemplateDelete: q = "Delete template {}?"; break;
    case K::ScheduleDelete: q = "Delete schedule {}?"; break;
    case K::TriggerDelete: q = "Delete trigger {}?"; break;
    case K::WebhookDelete: q = "Delete webhook {}?"; break;
    case K::ReceiverDelete: q = "Delete webhook receiver {}?"; break;
    case K::EvalDelete: q = "Delete eval {}?"; break;
    case K::TaskDelete: q = "Delete scheduled task {}?"; break;
    // Deletes that would otherwise go ahead without a word.
    case K::NodeConfigDelete: q = "Delete node config {}? This is permanent."; break;
    case K::OutboundDelete: q = "Delete outbound webhook {}?"; break;
    // A kind not listed above goes ahead unasked, so a new destructive command needs its own case.
    default: return std::nullopt;
    }
    // The format is chosen at run time, so the compiler cannot check it: each question must hold
    // exactly one `{}`. Braces inside the subject are harmless, as it is only inserted.
    return fmt::format(fmt::runtime(q), subject.empty() ? std::string_view(c.text) : subject);
}

// Gives just the missing tail: "/he" yields "lp". A lone slash yields none, and so does a line
// with white space. Entries must be longer than the input, so a finished word is skipped and
// "/schedules" still yields " new".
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
    // A single match ends with a blank, ready for an argument; the white space also stops further
    // completion.
    if (candidates.size() == 1) return {candidates.front() + " "};
    // Longest common prefix; the palette is ASCII, so bytes are characters.
    std::string_view common = candidates.front();
    for (const auto& c : candidates) {
        size_t n = 0;
        while (n < common.size() && n < c.size() && common[n] == c[n]) ++n;
        common = common.substr(0, n);
    }
    // The prefix is returned only if it adds something: "/dep" becomes "/deploy". Completing
    // "/deploy" again gains nothing, so the matches, "/deployments" and "/deploy", are returned to
    // choose from.
    if (common.size() > input.size()) return {std::string(common)};
    return {std::move(candidates)};
}

}  // namespace vesk::cli::tui::commands
