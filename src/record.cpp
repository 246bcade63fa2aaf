/*
 * Parses JSON under a nesting limit, with optional refusal of repeated keys, and words the type
 * errors of the record layer. Limits and key checks run in a callback during parsing, so bad input
 * stops the parse early, and the library's own errors are rethrown as JsonError.
 */
#include "record.hpp"

#include <unordered_set>

namespace vesk {

Json parse_json(std::string_view text, DuplicateKeys keys) {
    // One key set per open object; the parser reports keys depth-first.
    std::vector<std::unordered_set<std::string>> open;
    const bool refuse = keys == DuplicateKeys::Refuse;
    auto cb = [&open, refuse](int depth, Json::parse_event_t ev, Json& parsed) {
        switch (ev) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            // `depth` counts the containers around this one.
            if (depth >= MAX_JSON_DEPTH)
                throw JsonError(fmt::format("JSON nested deeper than {} levels", MAX_JSON_DEPTH));
            // Pushed and popped under the same condition, so the last set belongs to the innermost
            // open object. The outermost container has depth 0, so exactly MAX_JSON_DEPTH levels
            // pass.
            if (refuse && ev == Json::parse_event_t::object_start) open.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (refuse) open.pop_back();
            break;
        case Json::parse_event_t::key:
            if (refuse) {
                auto key = parsed.get<std::string>();
                // Keys are compared within one object only: {"a":{"a":1}} passes, {"a":1,"a":2} is
                // refused.
                if (!open.back().insert(key).second) throw JsonError(fmt::format("duplicate field `{}`", key));
            }
            break;
        default: break;
        }
        // Returning false would make the library discard the value.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), cb);
    } catch (const Json::exception& e) {
        // Parse errors and numbers out of range alike; the library's
        // "[json.exception.parse_error.101] " prefix is dropped.
        std::string_view msg = e.what();
        if (auto at = msg.find("] "); msg.starts_with("[json.exception") && at != msg.npos)
            msg.remove_prefix(at + 2);
        throw JsonError(std::string(msg));
    }
}

// Text that is malformed or nested too deep gives nullopt, while the valid text `null` gives a
// Json holding null. Repeated keys are accepted.
std::optional<Json> try_parse_json(std::string_view text) {
    try {
        return parse_json(text, DuplicateKeys::KeepLast);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

namespace rec {

// Scalars are shown with their value, containers only by kind, which keeps messages short. Strings
// go through dump(), so they appear quoted and escaped.
std::string describe(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
    case Json::value_t::string: return fmt::format("string {}", j.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", j.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", j.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

// Always throws. The number 5 where "a string" is expected reads "invalid type: integer `5`,
// expected a string".
void invalid_type(const Json& j, std::string_view expected) {
    throw JsonError(fmt::format("invalid type: {}, expected {}", describe(j), expected));
}

}  // namespace rec
}  // namespace vesk
