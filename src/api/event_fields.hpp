// api/event_fields.hpp — lenient readers of the members of an event's data
// object, shared by every event stream. A member of the wrong type counts as
// missing, and nothing here ever fails.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace vesk::api::fields {

inline const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

inline std::optional<std::string> text_of(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get_ref<const std::string&>();
}

// Only non-negative integers count; negative numbers, fractions and numbers
// written as text are missing.
inline std::optional<uint64_t> uint_of(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) {
        auto n = v->get<int64_t>();
        if (n >= 0) return static_cast<uint64_t>(n);
    }
    return std::nullopt;
}

// The member itself, or null when it is missing.
inline Json any_of(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v ? *v : Json();
}

}  // namespace vesk::api::fields
