// grapheme_edits.hpp — one table of edits next to characters made of several
// code points (a letter with a mark, a flag, an emoji with a presentation
// selector, joined emoji, wide CJK), run through every text editor of both
// views. An editor that moves or deletes by code point splits them: X lands
// inside a flag, Backspace leaves half of a joined emoji.
#pragma once
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::test {

enum class EditKey : uint8_t { Left, Right, Home, Backspace, Delete, WordBack /* Ctrl-W */ };

// Text typed one character after the other, or one key.
using EditStep = std::variant<std::string_view, EditKey>;

struct GraphemeEdit {
    std::string_view name;
    std::vector<EditStep> steps;
    std::string_view want;

    // Fields typed only at their end take just typing and Backspace.
    bool moves() const {
        for (const auto& s : steps)
            if (const auto* k = std::get_if<EditKey>(&s); k && *k != EditKey::Backspace) return true;
        return false;
    }
};

inline const std::vector<GraphemeEdit>& grapheme_edits() {
    using enum EditKey;
    static const std::vector<GraphemeEdit> cases = {
        {"a mark stays on its letter", {"ce\u0301", Left, "X"}, "cXe\u0301"},
        {"Backspace takes a letter with its mark", {"ce\u0301", Backspace}, "c"},
        {"a flag is passed whole", {"A🇩🇪B", Left, Left, "X"}, "AX🇩🇪B"},
        {"Backspace takes a whole flag", {"A🇩🇪", Backspace}, "A"},
        {"Delete takes a whole flag", {"A🇩🇪B", Home, Right, Delete}, "AB"},
        {"an emoji with its selector is passed whole", {"a❤️b", Left, Left, "X"}, "aX❤️b"},
        {"Backspace takes an emoji with its selector", {"a❤️", Backspace}, "a"},
        {"Backspace takes joined emoji whole", {"x👩‍💻", Backspace}, "x"},
        {"joined emoji are passed whole", {"👩‍💻b", Home, Right, "X"}, "👩‍💻Xb"},
        {"wide CJK", {"日本", Left, "X"}, "日X本"},
        {"Backspace takes one CJK character", {"日本", Backspace}, "日"},
        {"Ctrl-W takes a word that ends in joined emoji", {"foo bar👩‍💻", WordBack}, "foo "},
    };
    return cases;
}

}  // namespace vesk::test
