// call_arguments.hpp — the arguments of a tool call waiting for the user's
// permission, shown whole before the question: nothing the call acts on may
// be cut off, pushed out of sight or hidden among blanks. A long run of
// blanks or of line feeds is shown as its count ("⋯ 400 blanks ⋯"; characters
// that draw nothing count as blanks), a control or formatting character as
// an escape ("\x1b"). What the tool acts on comes last, right above the
// question, so no other argument can push it out of sight.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::render {

// One value as shown (dim markers and escapes). `one_line`: line feeds are
// shown as escapes too, so the result never breaks a line.
std::string shown_value(std::string_view value, bool one_line = false);

// The arguments naming what a tool acts on, in the order they are shown:
// shell_exec's working directory and command, a file tool's source, path and
// destination. None for other tools.
std::span<const std::string_view> subject_arguments(std::string_view tool);

// Every argument, one "  name: value" line each; a value that spans lines
// goes on the lines below its name, indented. Values that are not text show
// as compact JSON. `rest` holds the arguments in key order, `subject` those
// of subject_arguments (empty when the call has none); each ends with a line
// feed unless empty, and at least one of them is not.
struct CallArguments {
    std::string rest;
    std::string subject;
};
CallArguments call_arguments(std::string_view tool, const nlohmann::json& params);
// Both parts, the subject last.
std::string call_arguments_text(std::string_view tool, const nlohmann::json& params);

}  // namespace vesk::render
