// cli/routes/routes.hpp — the rows of the shell's slash-command table. Each
// command family keeps its rows in its own file here; the shell's dispatcher
// (cli/repl) strings them together: the ungated rows run without a
// deployment, the gated ones only behind the connection gate.
#pragma once
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "cli/ids.hpp"
#include "cli/repl.hpp"

namespace vesk::cli::repl {

enum class Kind {
    Exact,   // the input is the form
    Arg,     // the form (ending in a blank), then an argument: the rest, trimmed
    Prefix,  // the input begins with the form
};

using Handler = std::function<Outcome(Shell&, std::string_view arg)>;

struct Route {
    std::string_view form;
    Kind kind;
    Handler handler;  // none: a known form whose command this build lacks (answered as unknown)
    // An Arg form typed without its words prints "Usage: {usage}"; without
    // one the handler runs with an empty argument and says it itself.
    std::string_view usage = {};
};

using Routes = std::vector<Route>;

// A handler that prints fixed lines (a usage text) and ends as Done.
Handler print_lines(std::initializer_list<std::string_view> lines);
// A session command, without or with the argument, ending as Done.
Handler session_command(void (*command)(CliAgent&));
Handler session_command(void (*command)(CliAgent&, std::string_view));

// A command whose argument begins with the id of one kind of item: that
// word is resolved first (cli/ids), so a short form or a name on screen
// works. An id that begins no item or several prints the resolver's refusal
// and the command does not run: nothing is asked or sent. A list that
// cannot be read refuses nothing; the command sends the id as typed.
struct IdWord {
    ids::Noun noun;
    ids::Asks asks = ids::Asks::No;  // Yes: the command asks first (a whole UUID is checked too)
};
Handler with_id(IdWord id, Handler command);
// The same for a command whose question names the item: `subject` is what
// the id resolved to ("nightly (task-17)"; empty when no id was typed).
using NamedHandler = std::function<Outcome(Shell&, std::string_view arg, std::string_view subject)>;
Handler with_named_id(IdWord id, NamedHandler command);

// Family rows, in the order the table tests them. Within a family the more
// specific forms come before the catch-alls; families do not overlap.
namespace routes {
Routes settings_ungated();     // /s /status /expand /last
Routes deployments_ungated();  // /keys /usage /disks /metrics /inactivity /backups /cluster /deploy /deployments
Routes chats_ungated();        // /compact

Routes settings();       // /c /config /model(s) /provider(s) /log /tools
Routes chats();          // /chat(s) /new /branch /merge /delete /title /edit /undo /retry /history /message /export
Routes goals();          // /goals /plan /plan-edit /run /goal
Routes templates();      // /templates /template ...
Routes tasks();          // /tasks /task ...
Routes memory();         // /memory ... (customer memory included)
Routes permissions();    // /permissions ...
Routes collections();    // /collection(s) /attach
Routes agents();         // /agent(s), tags, the new-agent wizard
Routes agent_ops();      // /agent <op> ..., /stats /audit /sessions /schedule /trigger /webhook /eval /lessons
                         // /strengths /call-agent /export-session
Routes data_ops();       // /migrate /exec /backend
}  // namespace routes

}  // namespace vesk::cli::repl
