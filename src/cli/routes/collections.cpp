// cli/routes/collections.cpp — collections and file attachments.
#include "cli/chat.hpp"
#include "cli/collections.hpp"
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

namespace {

namespace col = cli::collections;

// A collection command, then completion learns the current names.
Handler collection_command(void (*fn)(CliAgent&, std::string_view)) {
    // The refresh comes after the command so that completion sees its effect. The command returns
    // nothing, so the refresh also runs when nothing changed. A shell without a cache skips it.
    return [fn](Shell& s, std::string_view arg) {
        fn(*s.agent, arg);
        if (s.cache) completion::refresh_collections_cache(*s.agent, *s.cache);
        return Outcome::Done;
    };
}

// Refreshes the cache as collection_command does, but has its own body because cmd_collections
// takes no argument.
Outcome menu(Shell& s, std::string_view) {
    col::cmd_collections(*s.agent);
    if (s.cache) completion::refresh_collections_cache(*s.agent, *s.cache);
    return Outcome::Done;
}

}  // namespace

Routes collections() {
    // "/attach list" and "/attach clear" must stay above "/attach ", which would otherwise match
    // first and take "list" or "clear" as a path.
    return {
        {"/collection", Kind::Exact, menu},
        {"/collections", Kind::Exact, menu},
        {"/collection add ", Kind::Arg, collection_command(col::cmd_collection_add)},
        {"/collection remove ", Kind::Arg, collection_command(col::cmd_collection_remove)},
        {"/attach list", Kind::Exact,
         [](Shell& s, std::string_view) {
             col::cmd_attach_list(*s.agent);
             return Outcome::Done;
         }},
        {"/attach clear", Kind::Exact,
         [](Shell& s, std::string_view) {
             col::cmd_attach_clear(*s.agent);
             return Outcome::Done;
         }},
        {"/attach ", Kind::Arg,
         [](Shell& s, std::string_view arg) {
             // An inline text file is a chat turn like a typed line.
             col::cmd_attach(*s.agent, arg, [&s](CliAgent& agent, std::string_view message) {
                 // Falls back to the plain chat turn when the shell supplies none. The callback
                 // holds the shell by reference, so it must not be kept beyond the shell's
                 // lifetime.
                 if (s.parts && s.parts->chat_turn)
                     s.parts->chat_turn(agent, message);
                 else
                     chat::cmd_chat(agent, message);
             });
             return Outcome::Done;
         },
         "/attach <path>  (or /attach list, /attach clear)"},
    };
}

}  // namespace vesk::cli::repl::routes
