// RFC 3339 time stamps: any text parses or is refused, and a parsed time
// writes a text that parses back to the same time in the same zone.
#include "fuzz_check.hpp"
#include "rfc3339.hpp"

namespace vesk::fuzz {

void rfc3339(std::string_view data) {
    auto t = parse_rfc3339(data);
    if (!t) return;
    check(t->nanos < 1'000'000'000, "fraction out of range", data);
    auto text = format_rfc3339(*t);
    check(text.has_value(), "a parsed time cannot be written", data);
    auto again = parse_rfc3339(*text);
    check(again.has_value(), "a written time does not parse", *text);
    check(*again == *t, "a written time parses to another time", *text + " | " + std::string(data));
}

}  // namespace vesk::fuzz
