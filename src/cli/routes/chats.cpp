// cli/routes/chats.cpp — chat management: switching, branching, merging,
// editing, history, export and compaction.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes chats_ungated() {
    return {
        {"/compact", Kind::Exact, nullptr},
    };
}

Routes chats() {
    return {
        {"/chat", Kind::Exact, nullptr},
        {"/chats", Kind::Exact, nullptr},
        {"/chat ", Kind::Arg, nullptr},
        {"/new", Kind::Exact, nullptr},
        {"/new from ", Kind::Arg, nullptr},
        {"/branch", Kind::Exact, nullptr},
        {"/branch ", Kind::Arg, nullptr},
        {"/merge ", Kind::Arg, nullptr},
        {"/delete", Kind::Exact, nullptr},
        {"/title ", Kind::Arg, nullptr},
        {"/edit", Kind::Exact, nullptr},
        {"/undo", Kind::Exact, nullptr},
        {"/retry", Kind::Exact, nullptr},
        {"/history", Kind::Exact, nullptr},
        {"/messages", Kind::Exact, nullptr},
        {"/history ", Kind::Arg, nullptr},
        {"/messages ", Kind::Arg, nullptr},
        {"/message ", Kind::Arg, nullptr},
        {"/export", Kind::Exact, nullptr},
    };
}

}  // namespace vesk::cli::repl::routes
