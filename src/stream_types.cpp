/*
 * Reads loosely shaped server data into strict values: token counts from JSON and collection names
 * from the wording of an error. Input that does not fit gives an empty result instead of an
 * exception. It also decides by exact name which tools count as destructive.
 */
#include "stream_types.hpp"

#include <limits>

#include "text.hpp"

namespace vesk {

namespace {

// nullopt: unreadable; an inner nullopt: absent.
std::optional<std::optional<uint64_t>> read_count(const Json& v) {
    if (v.is_null()) return std::optional<uint64_t>{};
    // Tested before the signed case, because is_number_integer is true for unsigned values too.
    // Floating-point numbers match neither test, so 12.0 is unreadable.
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n <= std::numeric_limits<uint32_t>::max()) return std::optional<uint64_t>{n};
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        if (n >= 0 && n <= std::numeric_limits<uint32_t>::max()) return std::optional<uint64_t>{static_cast<uint64_t>(n)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<TokenUsage> TokenUsage::from_json(const Json& value) {
    // Static, so the pointers kept in parts stay valid; a missing key is then read just like an
    // explicit null.
    static const Json null_value = nullptr;
    const Json* parts[3] = {};
    if (value.is_object()) {
        const char* keys[3] = {"prompt_tokens", "completion_tokens", "total_tokens"};
        for (int i = 0; i < 3; ++i) {
            auto it = value.find(keys[i]);
            parts[i] = it == value.end() ? &null_value : &*it;
        }
    } else if (value.is_array() && value.size() == 3) {
        for (size_t i = 0; i < 3; ++i) parts[i] = &value[i];
    } else {
        return std::nullopt;
    }
    TokenUsage usage;
    std::optional<uint64_t>* fields[3] = {&usage.prompt_tokens, &usage.completion_tokens, &usage.total_tokens};
    for (int i = 0; i < 3; ++i) {
        auto count = read_count(*parts[i]);
        // One unreadable count rejects the whole record, while an absent one only leaves its field
        // empty.
        if (!count) return std::nullopt;
        *fields[i] = *count;
    }
    return usage;
}

namespace stream_types {

std::vector<std::string> parse_denied_collections(std::string_view text) {
    // Both wordings below must also contain this hint; without it the text is not taken as a
    // denial.
    if (text.find("Use list_collections") == std::string_view::npos) return {};

    constexpr std::string_view single = "Access to collection '";
    if (text.starts_with(single)) {
        auto rest = text.substr(single.size());
        auto quote = rest.find('\'');
        // An empty name between the quotes is refused, and the refusal must follow the name.
        if (quote != std::string_view::npos && quote > 0 &&
            rest.substr(quote + 1).find("is not allowed") != std::string_view::npos)
            return {std::string(rest.substr(0, quote))};
    }

    constexpr std::string_view listed = "references collections you don't have access to: ";
    auto at = text.find(listed);
    if (at == std::string_view::npos) return {};
    auto names = text.substr(at + listed.size());
    // Cuts off the list of permitted collections: "a, b. Allowed (c)" leaves "a, b", which gives a
    // and b.
    if (auto allowed = names.find(". Allowed ("); allowed != std::string_view::npos) names = names.substr(0, allowed);
    while (!names.empty() && names.back() == '.') names.remove_suffix(1);
    std::vector<std::string> out;
    while (true) {
        // Without a further comma, substr takes the whole remainder, so the last name is added
        // before the loop ends.
        auto comma = names.find(',');
        auto piece = text::trim(names.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        names = names.substr(comma + 1);
    }
    return out;
}

bool is_destructive(std::string_view tool) {
    return tool == "file_move" || tool == "file_copy" || tool == "shell_exec" || tool == "file_delete";
}

}  // namespace stream_types

}  // namespace vesk
