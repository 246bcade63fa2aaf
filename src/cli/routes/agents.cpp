// cli/routes/agents.cpp — the agent list, the new-agent wizard and tags.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes agents() {
    return {
        {"/agent", Kind::Exact, nullptr},
        {"/agents", Kind::Exact, nullptr},
        {"/agent --", Kind::Prefix, nullptr},
        {"/agents --", Kind::Prefix, nullptr},
        {"/agent new", Kind::Exact, nullptr},
        {"/agents new", Kind::Prefix, nullptr},
        {"/agent tag add ", Kind::Arg, nullptr},
        {"/agents tag add ", Kind::Arg, nullptr},
        {"/agent tag remove ", Kind::Arg, nullptr},
        {"/agents tag remove ", Kind::Arg, nullptr},
        {"/agent tag list", Kind::Exact, nullptr},
        {"/agents tag list", Kind::Exact, nullptr},
        {"/agent tag list ", Kind::Arg, nullptr},
        {"/agents tag list ", Kind::Arg, nullptr},
    };
}

}  // namespace vesk::cli::repl::routes
