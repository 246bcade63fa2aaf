// cli/routes/permissions.cpp — the permission view, editor, set and reset.
#include "cli/permissions.hpp"
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes permissions() {
    // The last row repeats the text of the first, but as a Prefix. It has to stay last: higher up
    // it would also match "/permissions reset" and "/permissions set ...", and print the usage
    // instead of running them. At the end it catches what is left, such as "/permissions show".
    return {
        {"/permissions", Kind::Exact,
         [](Shell& s, std::string_view) {
             permissions::cmd_permissions(*s.agent);
             return Outcome::Done;
         }},
        {"/permissions reset", Kind::Exact,
         [](Shell& s, std::string_view) {
             permissions::cmd_permissions_reset(*s.agent);
             return Outcome::Done;
         }},
        {"/permissions set ", Kind::Arg,
         [](Shell& s, std::string_view arg) {
             // This row has no usage text, so "/permissions set " without words also comes here,
             // with an empty argument, and the command has to answer it.
             permissions::cmd_permissions_set(*s.agent, arg);
             return Outcome::Done;
         }},
        {"/permissions", Kind::Prefix,
         print_lines({"Unknown /permissions subcommand. Usage:", "  /permissions              View all permissions",
                      "  /permissions set <args>   Set a permission (see below)",
                      "  /permissions reset        Reset all to defaults", "",
                      "  Set tool:       /permissions set <tool> <allow|confirm|deny>",
                      "  Set default:    /permissions set default <allow|confirm|deny>",
                      "  Set collection: /permissions set <collection> <read|write|delete> <level>",
                      "  Remove tool:    /permissions set <tool> default",
                      "  Remove collection: /permissions set <collection> clear"})},
    };
}

}  // namespace vesk::cli::repl::routes
