// record.hpp — declarative JSON records.
//
// A record type declares its members once, as a table, next to its definition:
//
//     struct ChatInfo { std::string id; std::optional<std::string> title; uint64_t count = 0; };
//     inline auto record_fields(rec::Tag<ChatInfo>) {
//         return std::tuple{rec::field("id", &ChatInfo::id),
//                           rec::field("title", &ChatInfo::title, rec::SkipNone),
//                           rec::field("count", &ChatInfo::count, rec::Default)};
//     }
//
// and that table drives both directions:
//  - reading (`rec::read<T>`): members by exact key, unknown members skipped,
//    "duplicate field `x`", "missing field `x`", optional members read null and
//    absence alike as none, and the array form that lists the values in
//    declaration order;
//  - writing (`rec::write`): members in declaration order (an ordered object).
//
// Plain enumerations declare their names with `enum_names` (see below). Other
// types specialise `rec::Codec<T>` with `static T read(const Json&)` and
// `static OrderedJson write(const T&)`; internally tagged unions do so through
// `rec::Tagged`.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vesk {

// Dynamic JSON values; objects keep their keys in ascending byte order.
using Json = nlohmann::json;
// Record output; objects keep their members in insertion (declaration) order.
using OrderedJson = nlohmann::ordered_json;

// A JSON text or value that does not fit what the reader expects. `what()` is
// the reader's message, e.g. "missing field `name`".
struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Values nested deeper are refused when read: copying or writing a value
// recurses once per level, and outside text must not be able to exhaust the stack.
inline constexpr int MAX_JSON_DEPTH = 512;

enum class DuplicateKeys { Refuse, KeepLast };

// Parses JSON text; every reader of outside JSON goes through here. Any
// failure is a JsonError: bad syntax, a number too large for a double, a value
// nested deeper than MAX_JSON_DEPTH, and with `Refuse` an object that repeats
// a key ("duplicate field `k`") instead of silently keeping the last value.
Json parse_json(std::string_view text, DuplicateKeys keys = DuplicateKeys::Refuse);
// As parse_json with `KeepLast`, none instead of the error.
std::optional<Json> try_parse_json(std::string_view text);

namespace rec {

template <class T>
struct Tag {};

// Member flags.
inline constexpr unsigned Required = 0;
inline constexpr unsigned Default = 1;     // missing → value of a default-constructed record
inline constexpr unsigned SkipNone = 2;    // optional member left out when none
inline constexpr unsigned SkipEmpty = 4;   // list member left out when empty
inline constexpr unsigned WriteOnly = 8;   // written but never read back

template <class R, class M>
struct Field {
    std::string_view key;
    M R::*member;
    unsigned flags = Required;
    std::string_view alias = {};  // a second key accepted when reading
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, unsigned flags = Required,
                            std::string_view alias = {}) {
    return {key, member, flags, alias};
}

// Short description of a value for "invalid type" messages.
std::string describe(const Json& j);
[[noreturn]] void invalid_type(const Json& j, std::string_view expected);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
concept HasFields = requires { record_fields(Tag<T>{}); };

// A record may name itself for "invalid type" messages, e.g.
//     inline std::string_view record_name(rec::Tag<Goal>) { return "struct Goal"; }
template <class T>
concept HasName = requires {
    { record_name(Tag<T>{}) } -> std::convertible_to<std::string_view>;
};

template <class T>
std::string_view expected_name() {
    if constexpr (HasName<T>)
        return record_name(Tag<T>{});
    else
        return "a map";
}

// Plain enumerations declare their names once; the first name of a value is
// the one written, every listed name is accepted when read:
//     inline auto enum_names(rec::Tag<Status>) {
//         return rec::names<Status>({{"pending", Status::Pending}, {"Pending", Status::Pending}});
//     }
template <class E>
struct EnumName {
    std::string_view name;
    E value;
};

// Enumeration flag: also read `{"name": null}`, the one-key object form of a value.
inline constexpr unsigned UnitObject = 1;

template <class E, size_t N>
struct EnumNames {
    std::array<EnumName<E>, N> names;
    unsigned flags = 0;
};

template <class E, size_t N>
constexpr EnumNames<E, N> names(const EnumName<E> (&list)[N], unsigned flags = 0) {
    EnumNames<E, N> out{};
    for (size_t i = 0; i < N; ++i) out.names[i] = list[i];
    out.flags = flags;
    return out;
}

template <class T>
concept HasEnumNames = std::is_enum_v<T> && requires { enum_names(Tag<T>{}); };

// The written name of an enumeration value.
template <HasEnumNames E>
std::string_view name_of(E v) {
    for (const auto& n : enum_names(Tag<E>{}).names)
        if (n.value == v) return n.name;
    return {};
}

template <class T>
struct Codec;

template <class T>
T read(const Json& j) {
    return Codec<T>::read(j);
}

template <class T>
OrderedJson write(const T& v) {
    return Codec<T>::write(v);
}

// Reads `text` as JSON and then as a T; JsonError on either failure.
template <class T>
T parse(std::string_view text) {
    return read<T>(parse_json(text));
}

template <>
struct Codec<std::string> {
    static std::string read(const Json& j) {
        if (!j.is_string()) invalid_type(j, "a string");
        return j.get<std::string>();
    }
    static OrderedJson write(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
    static bool read(const Json& j) {
        if (!j.is_boolean()) invalid_type(j, "a boolean");
        return j.get<bool>();
    }
    static OrderedJson write(bool v) { return v; }
};

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
    static T read(const Json& j) {
        if (j.is_number_unsigned()) {
            auto v = j.get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                throw JsonError(fmt::format("invalid value: integer `{}`, expected {}", v, name()));
            return static_cast<T>(v);
        }
        if (j.is_number_integer()) {
            auto v = j.get<int64_t>();
            if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
                throw JsonError(fmt::format("invalid value: integer `{}`, expected {}", v, name()));
            return static_cast<T>(v);
        }
        invalid_type(j, name());
    }
    static OrderedJson write(T v) { return v; }
    static std::string name() {
        return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
    }
};

template <class T>
    requires std::is_floating_point_v<T>
struct Codec<T> {
    static T read(const Json& j) {
        if (!j.is_number()) invalid_type(j, "f64");
        return j.get<T>();
    }
    // Not-finite numbers have no JSON form; they are written as null.
    static OrderedJson write(T v) { return std::isfinite(v) ? OrderedJson(v) : OrderedJson(nullptr); }
};

template <>
struct Codec<Json> {
    static Json read(const Json& j) { return j; }
    static OrderedJson write(const Json& v) { return OrderedJson(v); }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(const Json& j) {
        if (j.is_null()) return std::nullopt;
        return Codec<T>::read(j);
    }
    static OrderedJson write(const std::optional<T>& v) {
        return v ? Codec<T>::write(*v) : OrderedJson(nullptr);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(const Json& j) {
        if (!j.is_array()) invalid_type(j, "a sequence");
        std::vector<T> out;
        out.reserve(j.size());
        for (const auto& e : j) out.push_back(Codec<T>::read(e));
        return out;
    }
    static OrderedJson write(const std::vector<T>& v) {
        auto out = OrderedJson::array();
        for (const auto& e : v) out.push_back(Codec<T>::write(e));
        return out;
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static std::map<std::string, T> read(const Json& j) {
        if (!j.is_object()) invalid_type(j, "a map");
        std::map<std::string, T> out;
        for (const auto& [k, v] : j.items()) out.emplace(k, Codec<T>::read(v));
        return out;
    }
    static OrderedJson write(const std::map<std::string, T>& v) {
        auto out = OrderedJson::object();
        for (const auto& [k, e] : v) out[k] = Codec<T>::write(e);
        return out;
    }
};

template <HasEnumNames E>
struct Codec<E> {
    static E read(const Json& j) {
        const auto table = enum_names(Tag<E>{});
        std::string text;
        if (j.is_string())
            text = j.get<std::string>();
        else if (j.is_object() && (table.flags & UnitObject) && j.size() == 1 && j.begin()->is_null())
            text = j.begin().key();
        else
            invalid_type(j, "variant identifier");
        for (const auto& n : table.names)
            if (n.name == text) return n.value;
        std::string accepted;
        for (const auto& n : table.names) accepted += fmt::format("{}`{}`", accepted.empty() ? "" : ", ", n.name);
        throw JsonError(fmt::format("unknown variant `{}`, expected one of {}", text, accepted));
    }
    static OrderedJson write(E v) { return std::string(name_of(v)); }
};

namespace detail {

template <class M>
bool may_be_absent(unsigned flags) {
    return (flags & Default) || is_optional<M>::value;
}

template <class R, class M>
void read_member(R& out, const Field<R, M>& f, const Json* value) {
    if (f.flags & WriteOnly) return;
    if (value) {
        out.*f.member = Codec<M>::read(*value);
    } else if (!may_be_absent<M>(f.flags)) {
        throw JsonError(fmt::format("missing field `{}`", f.key));
    }
}

}  // namespace detail

template <HasFields R>
struct Codec<R> {
    static R read(const Json& j) {
        auto fields = record_fields(Tag<R>{});
        constexpr size_t n = std::tuple_size_v<decltype(fields)>;
        R out{};
        if (j.is_array()) {
            read_array(out, fields, j, std::make_index_sequence<n>{});
            return out;
        }
        if (!j.is_object()) invalid_type(j, expected_name<R>());
        std::array<const Json*, n> found{};
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string& key = it.key();
            match(fields, key, &*it, found, std::make_index_sequence<n>{});
        }
        read_found(out, fields, found, std::make_index_sequence<n>{});
        return out;
    }

    static OrderedJson write(const R& v) {
        auto out = OrderedJson::object();
        std::apply([&](const auto&... f) { (write_member(out, v, f), ...); }, record_fields(Tag<R>{}));
        return out;
    }

private:
    template <class Fs, size_t... I>
    static void match(const Fs& fields, const std::string& key, const Json* value,
                      std::array<const Json*, sizeof...(I)>& found, std::index_sequence<I...>) {
        auto one = [&](const auto& f, const Json*& slot) {
            if (f.flags & WriteOnly) return false;
            if (f.key != key && (f.alias.empty() || f.alias != key)) return false;
            if (slot) throw JsonError(fmt::format("duplicate field `{}`", f.key));
            slot = value;
            return true;
        };
        (one(std::get<I>(fields), found[I]) || ...);
    }

    template <class Fs, size_t... I>
    static void read_found(R& out, const Fs& fields, const std::array<const Json*, sizeof...(I)>& found,
                           std::index_sequence<I...>) {
        (detail::read_member(out, std::get<I>(fields), found[I]), ...);
    }

    template <class Fs, size_t... I>
    static void read_array(R& out, const Fs& fields, const Json& j, std::index_sequence<I...>) {
        constexpr size_t n = sizeof...(I);
        if (j.size() > n)
            throw JsonError(fmt::format("invalid length {}, expected fewer elements in array", j.size()));
        auto one = [&](const auto& f, size_t i) {
            using M = std::remove_cvref_t<decltype(out.*f.member)>;
            if (i < j.size()) {
                out.*f.member = Codec<M>::read(j[i]);
            } else if (!(f.flags & Default)) {
                throw JsonError(fmt::format("invalid length {}, expected {} elements", j.size(), n));
            }
        };
        (one(std::get<I>(fields), I), ...);
    }

    template <class M>
    static void write_member(OrderedJson& out, const R& v, const Field<R, M>& f) {
        const M& m = v.*f.member;
        if constexpr (is_optional<M>::value) {
            if ((f.flags & SkipNone) && !m) return;
        }
        if constexpr (is_vector<M>::value) {
            if ((f.flags & SkipEmpty) && m.empty()) return;
        }
        out[std::string(f.key)] = Codec<M>::write(m);
    }
};

// Internally tagged unions: a std::variant of records whose JSON object holds a
// tag member naming the alternative beside the alternative's own members (the
// tag may stand anywhere). The array form puts the tag first, then the members
// in declaration order. The tag is written first.
template <class... A>
struct Tagged {
    using Variant = std::variant<A...>;
    std::string_view key;        // the tag member, e.g. "type"
    std::string_view enum_name;  // for messages, e.g. "TaskAction"
    std::array<std::string_view, sizeof...(A)> tags;

    Variant read(const Json& j) const {
        if (j.is_array()) {
            if (j.empty())
                throw JsonError(fmt::format("invalid length 0, expected internally tagged enum {}", enum_name));
            auto rest = Json::array();
            for (auto it = j.begin() + 1; it != j.end(); ++it) rest.push_back(*it);
            return make(tag_index(j[0]), rest, std::index_sequence_for<A...>{});
        }
        if (!j.is_object()) invalid_type(j, fmt::format("internally tagged enum {}", enum_name));
        auto tag = j.find(std::string(key));
        if (tag == j.end()) throw JsonError(fmt::format("missing field `{}`", key));
        return make(tag_index(*tag), j, std::index_sequence_for<A...>{});
    }

    OrderedJson write(const Variant& v) const {
        auto out = OrderedJson::object();
        out[std::string(key)] = std::string(tags[v.index()]);
        std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                auto members = Codec<Alt>::write(alt);
                for (auto& [k, val] : members.items()) out[k] = std::move(val);
            },
            v);
        return out;
    }

private:
    size_t tag_index(const Json& tag) const {
        if (!tag.is_string()) invalid_type(tag, "variant identifier");
        const auto& text = tag.get_ref<const std::string&>();
        for (size_t i = 0; i < tags.size(); ++i)
            if (tags[i] == text) return i;
        std::string accepted;
        for (auto t : tags) accepted += fmt::format("{}`{}`", accepted.empty() ? "" : ", ", t);
        throw JsonError(fmt::format("unknown variant `{}`, expected one of {}", text, accepted));
    }

    template <size_t... I>
    static Variant make(size_t index, const Json& j, std::index_sequence<I...>) {
        std::optional<Variant> out;
        (void)((index == I ? (out.emplace(std::in_place_index<I>, Codec<A>::read(j)), true) : false) || ...);
        return std::move(*out);
    }
};

}  // namespace rec
}  // namespace vesk
