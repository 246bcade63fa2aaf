// The `.env` reader: any text is read or refused whole, never half-applied,
// and the same text always gives the same variables.
#include "fuzz_check.hpp"
#include "platform/dotenv.hpp"

namespace vesk::fuzz {

void dotenv(std::string_view data) {
    auto vars = platform::dotenv::parse(data);
    check(vars == platform::dotenv::parse(data), "the same text gave two different results", data);
    if (!vars) return;
    for (const auto& [k, v] : *vars) {
        check(!k.empty(), "an empty variable name was read", data);
        // setenv cannot take these; a reader that lets them through would
        // apply a different value than it read.
        check(k.find('=') == std::string::npos && k.find('\0') == std::string::npos, "a variable name holds '=' or NUL", k);
    }
}

}  // namespace vesk::fuzz
