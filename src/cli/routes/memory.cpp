// cli/routes/memory.cpp — chat memory and per-customer memory. Every listed
// form comes before the usage catch-all.
#include "cli/agent_ops.hpp"
#include "cli/memory.hpp"
#include "cli/routes/routes.hpp"
#include "cli_agent.hpp"

namespace vesk::cli::repl::routes {

namespace {

// The browser, set and delete change the keys the line editor completes;
// the cache follows whatever the outcome.
Handler refreshing(void (*command)(const api::VeskClient&, std::string_view)) {
    return [command](Shell& s, std::string_view arg) {
        command(s.agent->client(), arg);
        if (s.cache) completion::refresh_memory_cache(*s.agent, *s.cache);
        return Outcome::Done;
    };
}

namespace ops = cli::agent_ops;

// The delete asks first: its agent id is resolved before the question.
constexpr IdWord AGENT_ID{ids::AGENT, ids::Asks::Yes};

// A customer's memory lives on the server, through its tools.
Handler customer(const ops::Command& command) {
    return [&command](Shell& s, std::string_view arg) {
        ops::run(*s.agent, command, arg);
        return Outcome::Done;
    };
}

}  // namespace

Routes memory() {
    return {
        {"/memory", Kind::Exact,
         refreshing([](const api::VeskClient& c, std::string_view) { memory::cmd_memory_list(c); })},
        {"/memory customer set ", Kind::Arg, customer(ops::customer_memory_set)},
        {"/memory customer get ", Kind::Arg, customer(ops::customer_memory_get)},
        {"/memory customer list ", Kind::Arg, customer(ops::customer_memory_list)},
        {"/memory customer search ", Kind::Arg, customer(ops::customer_memory_search)},
        {"/memory customer delete ", Kind::Arg,
         with_id(AGENT_ID,
                 [](Shell& s, std::string_view arg) {
                     ops::cmd_customer_memory_delete(*s.agent, arg);
                     return Outcome::Done;
                 })},
        {"/memory customer", Kind::Exact,
         print_lines({"Usage:", "  /memory customer set <agent-id> <customer-id> <key> <value...>",
                      "  /memory customer get <agent-id> <customer-id> <key>",
                      "  /memory customer list <agent-id> <customer-id>",
                      "  /memory customer search <agent-id> <customer-id> <query...>",
                      "  /memory customer delete <agent-id> <customer-id> <key>"})},
        {"/memory set ", Kind::Arg, refreshing(memory::cmd_memory_set_args)},
        {"/memory get ", Kind::Arg,
         [](Shell& s, std::string_view key) {
             memory::cmd_memory_get(s.agent->client(), key);
             return Outcome::Done;
         }},
        {"/memory delete ", Kind::Arg, refreshing(memory::cmd_memory_delete)},
        {"/memory ", Kind::Prefix,
         print_lines({"Unknown /memory subcommand. Usage:", "  /memory              List all chat memories",
                      "  /memory get <key>    Get a specific chat memory", "  /memory set <k> <v>  Set a chat memory",
                      "  /memory delete <key> Delete a chat memory",
                      "  /memory customer ... Per-customer persistent memory (see /memory customer)"})},
    };
}

}  // namespace vesk::cli::repl::routes
