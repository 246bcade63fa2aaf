/*
 * Carries out the shell's chat commands on the agent's current chat. A command first settles what
 * it works on, then makes its request through the agent or the agent's client, and prints either
 * the outcome or the message of the VeskError it caught. A failed request returns early, before
 * anything is saved, so the stored chat state changes only after the server has agreed. Once the
 * current chat has changed, its id and title go to save_chat_state; remember is the short form for
 * a chat that has no title yet. Merging and deleting put a question to the user before the request
 * is sent.
 */
#include "cli/chats.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "api/event_fields.hpp"
#include "cli/colored.hpp"
#include "cli/completion.hpp"
#include "cli/ids.hpp"
#include "cli/state.hpp"
#include "cli_agent.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::chats {

namespace {

namespace term = platform::term;
using namespace colored;

void out(std::string_view text) { render::print(text, true); }

// Server text on our lines: no control characters.
std::string clean(std::string_view s) { return render::strip_controls(s); }

void remember(const std::string& id) { save_chat_state({id, std::nullopt}); }

// A yes/no question whose default is no; a prompt that cannot ask is a no.
bool agreed(std::string title) {
    try {
        auto answer = term::confirm({.title = std::move(title), .default_yes = false, .theme = &term::colorful_theme()});
        // A prompt that ends without an answer counts as no too, so merging and deleting go ahead
        // only on an explicit yes.
        return answer.value_or(false);
    } catch (const term::TermError&) {
        return false;
    }
}

// The names are matched exactly, upper and lower case included. cmd_merge repeats them by hand in
// its usage and error texts, so a change here has to be made there as well, and
// DEFAULT_MERGE_STRATEGY has to stay one of them.
constexpr std::string_view STRATEGIES[] = {"Chronological", "Summarized", "LatestOnly", "Interleaved"};

}  // namespace

std::string short_id(std::string_view chat_id) { return ids::short_id(chat_id); }

// --- /new, /new from, /branch ---------------------------------------------------

namespace {

// A blank chat made current and untitled; none (the failure printed) when
// the server refused.
std::optional<std::string> start_blank_chat(CliAgent& agent) {
    try {
        auto id = agent.create_chat();
        // The title is cleared only once the creation has succeeded; when create_chat throws, the
        // previous chat keeps its title.
        agent.set_chat_title(std::nullopt);
        return id;
    } catch (const VeskError& e) {
        line(red, fmt::format("Failed to create chat: {}", e.what()));
        return std::nullopt;
    }
}

}  // namespace

void cmd_new_chat(CliAgent& agent) {
    auto id = start_blank_chat(agent);
    if (!id) return;
    auto cfg = agent.config();
    // The id and the names are cleaned one by one, because cleaning the finished line would strip
    // the colour codes along with the unwanted control characters.
    out(fmt::format("New chat created: {}{}{} (model: {}, provider: {})\n", yellow, clean(short_id(*id)), reset,
                    clean(cfg.llm_model), clean(cfg.llm_provider)));
    remember(*id);
}

void cmd_new_from(CliAgent& agent, std::string_view source_id) {
    ChatInfoResponse info;
    try {
        // The source is looked up before anything changes, so an unknown id leaves both the
        // settings and the current chat as they were.
        info = agent.get_chat_info(source_id);
    } catch (const VeskError& e) {
        line(red, fmt::format("Source chat not found: {}", e.what()));
        return;
    }
    agent.apply_chat_config(info);
    auto id = start_blank_chat(agent);
    if (!id) return;
    // Read after apply_chat_config, so the line below reports the settings taken over from the
    // source and not those of the previous chat.
    auto cfg = agent.config();
    out(fmt::format("New chat {}{}{} (from {}) - model: {}, provider: {}\n", yellow, clean(short_id(*id)), reset,
                    clean(text::prefix_chars(source_id, 8)), clean(cfg.llm_model), clean(cfg.llm_provider)));
    if (!cfg.collections.empty()) line(dim, clean(fmt::format("  collections: {}", fmt::join(cfg.collections, ", "))));
    remember(*id);
}

std::optional<uint64_t> parse_branch_index(std::string_view arg) {
    // std::from_chars accepts no leading plus, so one is taken off by hand: "+5" gives 5, while
    // "++5" still starts with a plus afterwards and gives none.
    if (arg.starts_with('+')) arg.remove_prefix(1);
    if (arg.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
    // Three kinds of input end here: text that is no number or exceeds 64 bits (an error code),
    // digits with something after them such as "5x" (the end pointer stops early), and zero,
    // because messages are counted from 1.
    if (ec != std::errc() || end != arg.data() + arg.size() || value == 0) return std::nullopt;
    return value;
}

void cmd_branch(CliAgent& agent, std::string_view arg) {
    // Taken before branch_chat is called, so the closing message can still name the chat the
    // branch came from.
    auto parent = agent.chat_id();
    if (!parent) {
        line(red, "No active chat to branch from.");
        return;
    }
    uint64_t index = 0;
    if (!arg.empty()) {
        auto parsed = parse_branch_index(arg);
        if (!parsed) {
            out(fmt::format("{}Usage: /branch [message_index]{}\n{}  /branch      Branch at last message\n"
                            "  /branch 5    Branch after message 5{}\n",
                            red, reset, dim, reset));
            return;
        }
        index = *parsed;
    } else {
        std::vector<Json> messages;
        try {
            // The history is fetched without a practical limit just to count it: with 7 messages
            // the branch point becomes 7, the last one. An empty history is refused below, since
            // it would give the index 0 that parse_branch_index also rejects.
            messages = agent.get_history(*parent, std::numeric_limits<uint64_t>::max());
        } catch (const VeskError& e) {
            line(red, fmt::format("Failed to get history: {}", e.what()));
            return;
        }
        if (messages.empty()) {
            line(red, "Chat has no messages to branch from.");
            return;
        }
        index = messages.size();
    }
    std::string id;
    try {
        id = agent.branch_chat(index);
    } catch (const VeskError& e) {
        line(red, fmt::format("Branch failed: {}", e.what()));
        return;
    }
    out(fmt::format("Branched at message {}: {}{}{} (from {}{}{})\n", index, yellow, clean(short_id(id)), reset, dim,
                    clean(short_id(*parent)), reset));
    remember(id);
}

// --- The picker and the switch by id --------------------------------------------

std::string chat_row(const api::ChatInfo& chat, bool active) {
    // Fields the server left out show as "(untitled)", "?" and 0, so an incomplete entry still
    // gives a full row.
    return fmt::format("{}  {}  ({}, {} msgs){}", clean(short_id(chat.chat_id)), clean(chat.title.value_or("(untitled)")),
                       clean(chat.llm_model.value_or("?")), chat.message_count.value_or(0), active ? "  ← active" : "");
}

void cmd_chats_interactive(CliAgent& agent, completion::SharedCache* cache) {
    // Runs on every way out of the command, also after a failed listing, an empty list or a
    // cancelled choice. A null cache turns it off.
    auto refresh = [&] {
        if (cache) completion::refresh_chats_cache(agent, *cache);
    };
    std::vector<api::ChatInfo> chats;
    try {
        chats = agent.client().list_chats().chats;
    } catch (const VeskError& e) {
        line(red, fmt::format("Error listing chats: {}", e.what()));
        refresh();
        return;
    }
    if (chats.empty()) {
        out(fmt::format("No chats found. Use {}/new{} to create one.\n", yellow, reset));
        refresh();
        return;
    }
    auto current = agent.chat_id();
    std::optional<size_t> preselected;
    std::vector<std::string> rows;
    for (size_t i = 0; i < chats.size(); ++i) {
        bool active = current && chats[i].chat_id == *current;
        if (active && !preselected) preselected = i;
        rows.push_back(chat_row(chats[i], active));
    }
    // The two extra rows follow the chats, and the tests on the choice rely on that order: with 3
    // chats, 0 to 2 are chats, 3 starts a new one and 4 (Cancel) matches neither test.
    rows.emplace_back("+ New chat");
    rows.emplace_back("Cancel");

    std::optional<size_t> choice;
    try {
        // When the current chat is not in the list the cursor starts on the first row. A TermError
        // leaves the choice empty, which then acts like Cancel.
        choice = term::fuzzy_select({.title = "Select a chat (type to search)", .items = rows, .initial = preselected.value_or(0),
                                     .max_rows = 15});
    } catch (const term::TermError&) {
    }
    if (choice && *choice < chats.size()) {
        // Works from the list entry alone: unlike cmd_switch_chat, this path asks for no chat
        // info, calls no apply_chat_config and shows no preview.
        const auto& chosen = chats[*choice];
        agent.set_chat(chosen.chat_id);
        agent.set_chat_title(chosen.title);
        out(fmt::format("Switched to chat {}{}{} - {}\n", yellow, clean(short_id(chosen.chat_id)), reset,
                        clean(chosen.title.value_or("(untitled)"))));
        save_chat_state({chosen.chat_id, chosen.title});
    } else if (choice && *choice == chats.size()) {
        cmd_new_chat(agent);
    }
    refresh();
}

std::string preview_text(const std::vector<Json>& messages) {
    if (messages.empty()) return {};
    std::string text = fmt::format("{}--- recent messages ---{}\n", dim, reset);
    for (const auto& m : messages) {
        auto role = api::fields::text_of(m, "role").value_or("?");
        // Roles other than assistant and user, a missing one included, are drawn dim.
        std::string_view colour = role == "assistant" ? green : role == "user" ? cyan : dim;
        std::string tokens;
        if (const Json* usage = api::fields::member(m, "token_usage"))
            if (auto total = api::fields::uint_of(*usage, "total_tokens"))
                tokens = fmt::format(" {}[{} tok]{}", dim, *total, reset);
        auto content = api::fields::text_of(m, "content").value_or("");
        // The limit counts characters, not bytes: 200 stay as they are, 201 become the first 200
        // and "...". The local string called text does not get in the way of the namespace, since
        // a name before "::" is looked up among namespaces and types only.
        if (text::char_count(content) > 200) content = std::string(text::prefix_chars(content, 200)) + "...";
        text += fmt::format("{}{}:{}{} {}\n", colour, clean(role), reset, tokens, clean(content));
    }
    text += fmt::format("{}--- end ---{}\n\n", dim, reset);
    return text;
}

void cmd_switch_chat(CliAgent& agent, std::string_view chat_id) {
    ChatInfoResponse info;
    try {
        // Asking for the chat's info first also proves that the id exists; on failure the session
        // stays in its present chat.
        info = agent.get_chat_info(chat_id);
    } catch (const VeskError& e) {
        line(red, fmt::format("Chat not found: {}", e.what()));
        return;
    }
    std::string id(chat_id);
    agent.set_chat(id);
    agent.set_chat_title(info.title);
    agent.apply_chat_config(info);
    out(fmt::format("Switched to chat {}{}{} - {}\n", yellow, clean(short_id(id)), reset,
                    clean(info.title.value_or("(untitled)"))));
    line(dim, clean(fmt::format("  model: {} | provider: {}", info.llm_model, info.llm_provider)));
    // Saved before the preview is fetched, so a failing history request cannot keep the switch
    // from being remembered.
    save_chat_state({id, info.title});
    try {
        out(preview_text(agent.get_history(id, 5)));
    } catch (const VeskError&) {
        // The switch itself has happened; the preview is only a courtesy.
    }
}

// --- /merge, /delete -------------------------------------------------------------

bool is_merge_strategy(std::string_view name) {
    for (auto s : STRATEGIES)
        if (s == name) return true;
    return false;
}

MergeArgs parse_merge_args(std::string_view args) {
    MergeArgs parsed;
    // Without a blank, find gives npos and the substr below takes the whole text as the source. A
    // leading blank makes the source empty, which cmd_merge answers with its usage text.
    auto blank = args.find(' ');
    parsed.source = std::string(args.substr(0, blank));
    if (blank == std::string_view::npos) {
        parsed.strategy = std::string(DEFAULT_MERGE_STRATEGY);
    } else {
        auto rest = args.substr(blank + 1);
        // Words after the strategy are dropped: "abc Summarized now" gives "abc" and "Summarized".
        // A trailing blank, as in "abc ", gives an empty strategy, not the default, and cmd_merge
        // then refuses it.
        parsed.strategy = std::string(rest.substr(0, rest.find(' ')));
    }
    return parsed;
}

void cmd_merge(CliAgent& agent, std::string_view args, std::string_view subject) {
    auto target = agent.chat_id();
    if (!target) {
        line(red, "No active chat. The active chat is the merge target.");
        return;
    }
    auto parsed = parse_merge_args(args);
    if (parsed.source.empty()) {
        line(red, "Usage: /merge <source_chat_id> [strategy]");
        line(dim, "Strategies: Chronological (default), Summarized, LatestOnly, Interleaved");
        return;
    }
    if (!is_merge_strategy(parsed.strategy)) {
        line(red, fmt::format("Invalid strategy '{}'. Use: Chronological, Summarized, LatestOnly, Interleaved",
                              parsed.strategy));
        return;
    }
    // Asked only after the target, the source and the strategy have passed their checks, so the
    // user never confirms a merge that would be turned down here.
    if (!agreed(fmt::format("Merge chat {} into {} ({})?", subject.empty() ? clean(short_id(parsed.source)) : std::string(subject),
                            clean(short_id(*target)),
                            parsed.strategy))) {
        line(dim, "Cancelled.");
        return;
    }
    Json reply;
    try {
        reply = agent.merge_chats({parsed.source}, *target, parsed.strategy);
    } catch (const VeskError& e) {
        line(red, fmt::format("Merge failed: {}", e.what()));
        return;
    }
    // A reply without a usable count still reports the merge as done, with 0 messages.
    auto count = api::fields::uint_of(reply, "message_count").value_or(0);
    // The arguments are numbered because the reset code is used twice, and fmt does not allow
    // numbered and automatic fields in one format string.
    out(fmt::format("Merged {0}{1}{2} into {3}{4}{2} ({5}, {6} messages)\n", dim, short_id(parsed.source), reset, yellow,
                    clean(short_id(*target)), parsed.strategy, count));
}

void cmd_delete_chat(CliAgent& agent) {
    auto id = agent.chat_id();
    if (!id) {
        line(red, "No active chat to delete.");
        return;
    }
    auto title = agent.chat_title();
    auto label = title ? *title : std::string(text::prefix_chars(*id, 8));
    if (!agreed(fmt::format("Delete chat \"{}\"?", clean(label)))) {
        line(dim, "Cancelled.");
        return;
    }
    try {
        // The deletion goes through the client and not the agent, so the agent's own idea of the
        // current chat has to be cleared separately afterwards. On failure nothing has changed
        // yet.
        agent.client().delete_chat(*id);
    } catch (const VeskError& e) {
        line(red, fmt::format("Error deleting chat: {}", e.what()));
        return;
    }
    line(green, "Chat deleted.");
    // The deleted chat must not stay current: a turn sent into it would fail,
    // and a failed replacement below would leave it named everywhere.
    agent.clear_chat();
    agent.set_chat_title(std::nullopt);
    save_chat_state({});
    try {
        // start_blank_chat is not needed here, as the title is already cleared; a failure gets its
        // own message and the saved state then names no chat.
        auto fresh = agent.create_chat();
        line(dim, fmt::format("New chat: {}", clean(text::prefix_chars(fresh, 8))));
        remember(fresh);
    } catch (const VeskError& e) {
        line(red, fmt::format("Error creating new chat: {}", e.what()));
    }
}

// --- /compact ---------------------------------------------------------------------

std::string compact_outcome_text(const api::CompactChatResponse& answer) {
    if (answer.already_compact)
        return fmt::format("{}Already compact{} — {} message(s) fit within the keep-recent window; nothing to fold.\n",
                           green, reset, answer.kept_recent);
    return fmt::format(
        "{}\nCompacted.{} Folded {}{}{} older message(s) into a {} char summary; kept {}{}{} recent verbatim.\n{}Older "
        "turns are now summarized in-context; future turns replay less history.{}\n",
        green, reset, yellow, answer.folded, reset, answer.summary_chars, yellow, answer.kept_recent, reset, dim, reset);
}

void cmd_compact(CliAgent& agent) {
    auto usage = agent.session_usage();
    // A total above 0 also proves that the optional holds a value, which is why it can be
    // dereferenced below without a further check.
    if (usage.total_tokens.value_or(0) != 0)
        out(fmt::format("{}Session tokens:{} {} in / {} out / {} total\n", dim, reset, usage.prompt_tokens.value_or(0),
                        usage.completion_tokens.value_or(0), *usage.total_tokens));
    if (auto id = agent.chat_id()) {
        line(dim, "Compacting history…");
        try {
            out(compact_outcome_text(agent.client().compact_chat(*id)));
        } catch (const VeskError& e) {
            out(fmt::format("{}Compaction failed:{} {}\n", red, reset, clean(e.what())));
        }
    } else {
        // Each reset ends the dim style too, so dim is switched on again after the highlighted
        // command.
        out(fmt::format("{0}No active chat session to compact — send a message first, or use {1}{2}/new{1}{0}.{1}\n", dim,
                        reset, yellow));
    }
    // Printed in every case, also after a failed request or without a current chat.
    out(fmt::format("\n{0}Tip: {1}{2}/new{1}{0} starts a fresh session with empty context.{1}\n", dim, reset, yellow));
}

}  // namespace vesk::cli::chats
