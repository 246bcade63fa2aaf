// record_cases.hpp — small helpers for tables of record-reader cases.
#pragma once
#include <string>
#include <string_view>

#include "record.hpp"

namespace vesk::test {

// The reader's message for `json` read as T, or "" when it reads.
template <class T>
std::string read_error(std::string_view json) {
    try {
        rec::parse<T>(json);
        return "";
    } catch (const JsonError& e) {
        return e.what();
    }
}

// The JSON object `json` with member `key` set to the JSON text `value`, or
// left out when `value` is empty.
inline std::string with_member(std::string_view json, std::string_view key, std::string_view value) {
    auto j = Json::parse(json);
    if (value.empty())
        j.erase(std::string(key));
    else
        j[std::string(key)] = Json::parse(value);
    return j.dump();
}

}  // namespace vesk::test
