// call_arguments.hpp — the arguments of a tool call waiting for the user's
// permission, shown whole before the question: nothing the call acts on may
// be cut off, pushed out of sight or hidden among blanks. A long run of
// blanks or of line feeds is shown as its count ("⋯ 400 blanks ⋯"), a
// control or invisible formatting character as an escape ("\x1b").
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::render {

// One value as shown (dim markers and escapes). `one_line`: line feeds are
// shown as escapes too, so the result never breaks a line.
std::string shown_value(std::string_view value, bool one_line = false);

// Every argument, one "  name: value" line each (names in key order); a value
// that spans lines goes on the lines below its name, indented. Values that
// are not text show as compact JSON. Ends with a line feed.
std::string call_arguments_text(const nlohmann::json& params);

}  // namespace vesk::render
