// event_of.hpp — the one wrapper shape of every event stream's event: a
// variant of plain structs, built straight from any of them, asked with
// `is<T>()` / `get_if<T>()`, compared by value.
//
// An event type derives from it and names its alternatives inside itself
// (`using Chunk = sse_event::Chunk;`), so callers write `SseEvent::Chunk{…}`
// and visit `ev.value` as before.
#pragma once
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk {

template <class... Alts>
struct EventOf {
    using Value = std::variant<Alts...>;
    Value value;

    template <class T>
        requires std::is_constructible_v<Value, T&&>
    EventOf(T&& v) : value(std::forward<T>(v)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const EventOf&) const = default;
};

}  // namespace vesk
