// ansi.hpp — writing expected terminal output readably in tests: "\e" in a
// raw string stands for the escape character.
#pragma once
#include <string>
#include <string_view>

namespace vesk::test {

inline std::string esc(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'e') {
            out += '\x1b';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The reverse, for readable failure messages.
inline std::string show(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\x1b')
            out += "\\e";
        else
            out += c;
    }
    return out;
}

}  // namespace vesk::test
