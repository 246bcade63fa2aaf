// cli/inspect.hpp — /expand and /last: the tool calls and the chat turn this
// run captured, read back from the process-wide capture rings. No server call.
// Bodies came from the server or the model: they lose their control
// characters before they are shown.
#pragma once
#include <string>
#include <string_view>

namespace vesk::cli::inspect {

// "/expand" (empty argument): the last ten tool calls; "/expand t#N": one
// call with its arguments and result.
std::string expand_text(std::string_view arg);
// "/last": the newest captured turn as it went over the wire.
std::string last_text();

void cmd_expand(std::string_view arg);
void cmd_last();

}  // namespace vesk::cli::inspect
