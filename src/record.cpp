#include "record.hpp"

#include <unordered_set>

namespace vesk {

Json parse_json(std::string_view text) {
    // One key set per open object; the parser reports keys depth-first.
    std::vector<std::unordered_set<std::string>> open;
    auto cb = [&open](int /*depth*/, Json::parse_event_t ev, Json& parsed) {
        switch (ev) {
        case Json::parse_event_t::object_start: open.emplace_back(); break;
        case Json::parse_event_t::object_end: open.pop_back(); break;
        case Json::parse_event_t::key: {
            auto key = parsed.get<std::string>();
            if (!open.back().insert(key).second)
                throw JsonError(fmt::format("duplicate field `{}`", key));
            break;
        }
        default: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), cb);
    } catch (const Json::parse_error& e) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string_view msg = e.what();
        if (auto at = msg.find("] "); msg.starts_with("[json.exception") && at != msg.npos)
            msg.remove_prefix(at + 2);
        throw JsonError(std::string(msg));
    }
}

namespace rec {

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

void invalid_type(const Json& j, std::string_view expected) {
    throw JsonError(fmt::format("invalid type: {}, expected {}", describe(j), expected));
}

}  // namespace rec
}  // namespace vesk
