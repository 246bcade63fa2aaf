// cli/routes/memory.cpp — chat memory and per-customer memory. Every listed
// form comes before the usage catch-all.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes memory() {
    return {
        {"/memory", Kind::Exact, nullptr},
        {"/memory customer set ", Kind::Arg, nullptr},
        {"/memory customer get ", Kind::Arg, nullptr},
        {"/memory customer list ", Kind::Arg, nullptr},
        {"/memory customer search ", Kind::Arg, nullptr},
        {"/memory customer delete ", Kind::Arg, nullptr},
        {"/memory customer", Kind::Exact,
         print_lines({"Usage:", "  /memory customer set <agent-id> <customer-id> <key> <value...>",
                      "  /memory customer get <agent-id> <customer-id> <key>",
                      "  /memory customer list <agent-id> <customer-id>",
                      "  /memory customer search <agent-id> <customer-id> <query...>",
                      "  /memory customer delete <agent-id> <customer-id> <key>"})},
        {"/memory set ", Kind::Arg, nullptr},
        {"/memory get ", Kind::Arg, nullptr},
        {"/memory delete ", Kind::Arg, nullptr},
        {"/memory ", Kind::Prefix,
         print_lines({"Unknown /memory subcommand. Usage:", "  /memory              List all chat memories",
                      "  /memory get <key>    Get a specific chat memory", "  /memory set <k> <v>  Set a chat memory",
                      "  /memory delete <key> Delete a chat memory",
                      "  /memory customer ... Per-customer persistent memory (see /memory customer)"})},
    };
}

}  // namespace vesk::cli::repl::routes
