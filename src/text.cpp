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

std::string to_lower_unicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            ++i;
            continue;
        }
        utf8proc_int32_t cp;
        auto used = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (used <= 0) {
            out += s[i++];
            continue;
        }
        i += static_cast<size_t>(used);
        if (cp == 0x130) {
            out += "i\u0307";
            continue;
        }
        utf8proc_uint8_t buf[4];
        auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

std::string trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

char32_t next_code_point(std::string_view s, size_t& i) {
    utf8proc_int32_t cp;
    auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()) + i,
                                 static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (used <= 0) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(used);
    return static_cast<char32_t>(cp);
}

int char_width(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
    return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

size_t display_width(std::string_view s) {
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {  // fast path for ASCII
            w += s[i] >= 0x20 && s[i] != 0x7f;
            ++i;
            continue;
        }
        w += static_cast<size_t>(char_width(next_code_point(s, i)));
    }
    return w;
}

size_t visible_width(std::string_view s) {
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\x1b' && i + 1 < s.size()) {
            if (s[i + 1] == '[') {  // CSI: up to the final byte
                i += 2;
                while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
                ++i;
                continue;
            }
            if (s[i + 1] == ']') {  // OSC: up to BEL or ST
                i += 2;
                while (i < s.size() && s[i] != '\x07' && !(s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\')) ++i;
                i += (i < s.size() && s[i] == '\x1b') ? 2 : 1;
                continue;
            }
        }
        w += static_cast<size_t>(char_width(next_code_point(s, i)));
    }
    return w;
}

}  // namespace vesk::text
