#include "text.hpp"

#include <utf8proc.h>

namespace vesk::text {

bool is_valid_utf8(std::string_view s) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto n = static_cast<utf8proc_ssize_t>(s.size());
    while (n > 0) {
        utf8proc_int32_t cp;
        auto used = utf8proc_iterate(p, n, &cp);
        if (used < 0) return false;
        p += used;
        n -= used;
    }
    return true;
}

namespace {

// Decodes the code point ending at `end` (exclusive) or starting at `begin`.
bool is_space(utf8proc_int32_t cp) {
    if (cp == ' ' || (cp >= '\t' && cp <= '\r')) return true;
    if (cp < 0x80) return false;
    auto cat = utf8proc_category(cp);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP ||
           cp == 0x85;
}

}  // namespace

std::string_view trim(std::string_view s) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    size_t begin = 0;
    while (begin < s.size()) {
        utf8proc_int32_t cp;
        auto used = utf8proc_iterate(p + begin, static_cast<utf8proc_ssize_t>(s.size() - begin), &cp);
        if (used <= 0 || !is_space(cp)) break;
        begin += static_cast<size_t>(used);
    }
    size_t end = s.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        utf8proc_int32_t cp;
        auto used = utf8proc_iterate(p + start, static_cast<utf8proc_ssize_t>(end - start), &cp);
        if (used <= 0 || !is_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace vesk::text
