// cli/routes/permissions.cpp — the permission view, editor, set and reset.
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

Routes permissions() {
    return {
        {"/permissions", Kind::Exact, nullptr},
        {"/permissions reset", Kind::Exact, nullptr},
        {"/permissions set ", Kind::Arg, nullptr},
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
