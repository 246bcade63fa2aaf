/*
 * Colours a block of code by running one regular expression per language over it and turning the
 * named group that matched into a style. A language name is looked up in a table that is compiled
 * on first use and then kept for the life of the program. The code is then walked from match to
 * match: the text between matches is appended in the plain style, each match in the style of its
 * group, and the appending step splits both at line feeds. A name without a rule set goes through
 * the same appending step as one plain piece.
 */
#include "cli/tui/highlight.hpp"

#include <array>
#include <memory>
#include <optional>

#include "platform/regex.hpp"
#include "text.hpp"

namespace vesk::cli::tui::highlight {

namespace tk = platform::tui;

namespace {

// The dark theme: 24-bit colours; a terminal without true colour gets their
// nearest 256-colour entries from the toolkit.
constexpr tk::Style PLAIN = tk::fg(tk::Color::rgb(0xD4D4D4));
constexpr tk::Style COMMENT = tk::fg(tk::Color::rgb(0x6A9955)).italic();
constexpr tk::Style STRING = tk::fg(tk::Color::rgb(0xCE9178));
constexpr tk::Style NUMBER = tk::fg(tk::Color::rgb(0xB5CEA8));
constexpr tk::Style KEYWORD = tk::fg(tk::Color::rgb(0x569CD6)).bold();
constexpr tk::Style TYPE = tk::fg(tk::Color::rgb(0x4EC9B0));
// Same green as COMMENT and, for HUNK below, same blue as KEYWORD, but without italic or bold, so
// the styles compare as different and their spans are not merged.
constexpr tk::Style ADDED = tk::fg(tk::Color::rgb(0x6A9955));
constexpr tk::Style REMOVED = tk::fg(tk::Color::rgb(0xF44747));
constexpr tk::Style HUNK = tk::fg(tk::Color::rgb(0x569CD6));

// Group names of every rule set, in the order they are tested.
struct Group {
    // Must equal the name inside a (?P<name>...) of the patterns below. A group that is missing
    // from GROUPS would match and still be drawn plain.
    const char* name;
    tk::Style style;
};
// The first group with text decides the style. All names are tried on a match until one has text,
// including names the pattern does not define: a JSON keyword is asked for "c" first, though the
// JSON rules have no such group.
constexpr std::array<Group, 8> GROUPS = {{{"c", COMMENT},
                                          {"s", STRING},
                                          {"n", NUMBER},
                                          {"k", KEYWORD},
                                          {"t", TYPE},
                                          {"a", ADDED},
                                          {"r", REMOVED},
                                          {"h", HUNK}}};

// Builds a whole-word alternation: {"if", "in"} becomes \b(?:if|in)\b. The inner group makes both
// boundaries apply to all the words, so "in" does not match inside "int". Words go in unescaped
// and must not contain regex characters.
std::string words(std::initializer_list<std::string_view> list) {
    std::string out = "\\b(?:";
    bool first = true;
    for (auto w : list) {
        if (!first) out += '|';
        out += w;
        first = false;
    }
    return out + ")\\b";
}

// Carries its own "n" group, so it goes into alt() without group(). The trailing letters take
// suffixes such as 10u or 1.5f, and the leading \b keeps the digit of x1 from counting as a
// number. In 1_000.5e-3 the integer, fraction and exponent parts match in turn.
constexpr std::string_view C_NUMBER = R"((?P<n>\b(?:0[xX][0-9a-fA-F_]+|\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?)[a-zA-Z]*\b))";
// A backslash consumes the character after it, so the escaped quote in "a\"b" does not end the
// string. A bare line feed is excluded, so an unclosed quote does not colour the lines below it.
constexpr std::string_view DQ = R"("(?:[^"\\\n]|\\.)*")";
constexpr std::string_view SQ = R"('(?:[^'\\\n]|\\.)*')";

// The names are views of string literals, which outlive the table. They must be lower case,
// because find() compares them with a lower-cased word.
struct Language {
    std::vector<std::string_view> names;
    std::string pattern;
};

// Joins rules with '|'. Empty parts are dropped because an empty alternative would match at any
// position. The order is a priority: where two rules can start at the same character, the earlier
// one wins.
std::string alt(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += '|';
        out += p;
    }
    return out;
}
std::string group(std::string_view name, std::string_view body) {
    return "(?P<" + std::string(name) + ">" + std::string(body) + ")";
}

// A comment or string hides the keywords inside it because it starts before them and the search
// goes on after its end. The order of parts therefore matters just for rules that can begin at the
// same character, as noted below.
std::vector<Language> make_languages() {
    const std::string c_comment = group("c", R"(//[^\n]*|/\*[\s\S]*?\*/)");
    const std::string hash_comment = group("c", R"(#[^\n]*)");
    const std::string strings = group("s", std::string(DQ) + "|" + std::string(SQ));
    const std::string number(C_NUMBER);
    std::vector<Language> out;
    // Both braces are optional, so $HOME and ${HOME} match whole, while in ${HOME:-x} the coloured
    // part ends after HOME.
    out.push_back({{"sh", "bash", "shell", "zsh", "console", "shell-session"},
                   alt({hash_comment, strings, number,
                        group("k", words({"if", "then", "else", "elif", "fi", "for", "while", "until", "do", "done",
                                          "case", "esac", "in", "function", "return", "export", "local", "set",
                                          "unset", "echo", "cd", "exit", "source", "sudo"})),
                        group("t", R"(\$\{?[A-Za-z_][A-Za-z0-9_]*\}?)")})});
    // The key rule must come before strings, since both start at the same quote. In "a": "b" the
    // lookahead sees the colon after "a" and gives it the type colour; "b" falls through to the
    // string rule. The colon itself stays plain.
    out.push_back({{"json", "jsonc", "json5"},
                   alt({group("t", std::string(DQ) + R"((?=\s*:))"), strings, number,
                        group("k", words({"true", "false", "null"}))})});
    // The (?m) flag lets ^ match at the start of each line, which the table header and key rules
    // need. It stands in front of the whole alternation. The lookahead keeps the equals sign out
    // of the match.
    out.push_back({{"toml", "ini"},
                   "(?m)" + alt({hash_comment, group("s", std::string(DQ) + "|" + std::string(SQ)), number,
                        group("k", words({"true", "false"})),
                        group("t", R"(^\s*\[[^\]\n]*\]|^\s*[A-Za-z0-9_.-]+(?=\s*=))")})});
    // The optional dash lets the first key of a list item match: in "- name: x" the coloured part
    // is "- name". An indented key matches from the line start, blanks included.
    out.push_back({{"yaml", "yml"},
                   "(?m)" + alt({hash_comment, strings, number, group("k", words({"true", "false", "null", "yes", "no"})),
                        group("t", R"(^\s*-?\s*[A-Za-z0-9_.-]+(?=\s*:))")})});
    // Triple quotes must come before the plain string rule, which would otherwise read the opening
    // """ as an empty string followed by a new quote.
    out.push_back({{"python", "py", "python3"},
                   alt({hash_comment, group("s", R"("""[\s\S]*?"""|'''[\s\S]*?'''|)" + std::string(DQ) + "|" + std::string(SQ)), number,
                        group("k", words({"def", "class", "return", "if", "elif", "else", "for", "while", "in",
                                          "not", "and", "or", "is", "import", "from", "as", "with", "try",
                                          "except", "finally", "raise", "pass", "break", "continue", "lambda",
                                          "yield", "async", "await", "global", "nonlocal", "None", "True",
                                          "False", "self"})),
                        group("t", words({"int", "str", "float", "bool", "list", "dict", "set", "tuple", "bytes",
                                          "object", "print", "len", "range"}))})});
    // A template literal may span lines, as its body excludes just the backtick and a bare
    // backslash. Any ${...} inside it gets the string colour too.
    out.push_back({{"javascript", "js", "jsx", "typescript", "ts", "tsx", "mjs", "cjs"},
                   alt({c_comment, group("s", std::string(DQ) + "|" + std::string(SQ) + R"(|`(?:[^`\\]|\\.)*`)"),
                        number,
                        group("k", words({"function", "return", "if", "else", "for", "while", "do", "const", "let",
                                          "var", "class", "extends", "new", "this", "import", "export", "from",
                                          "default", "async", "await", "try", "catch", "finally", "throw",
                                          "typeof", "instanceof", "switch", "case", "break", "continue", "of",
                                          "in", "null", "undefined", "true", "false", "interface", "type",
                                          "enum", "implements", "public", "private", "readonly"})),
                        group("t", words({"string", "number", "boolean", "any", "void", "never", "unknown",
                                          "Promise", "Array", "Object", "Map", "Set"}))})});
    // The single-quote rule takes exactly one character or one escape, without repetition. So 'x'
    // is a literal, while the lifetime in &'a str has no closing quote in place and does not
    // swallow the code after it.
    out.push_back({{"rust", "rs"},
                   alt({c_comment, group("s", std::string(DQ) + R"(|'(?:[^'\\\n]|\\.)')"), number,
                        group("k", words({"fn", "let", "mut", "pub", "use", "mod", "struct", "enum", "impl",
                                          "trait", "for", "in", "while", "loop", "if", "else", "match", "return",
                                          "self", "Self", "crate", "super", "as", "where", "async", "await",
                                          "move", "ref", "const", "static", "unsafe", "dyn", "true", "false"})),
                        group("t", words({"i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64",
                                          "u128", "usize", "f32", "f64", "bool", "char", "str", "String", "Vec",
                                          "Option", "Result", "Box", "Some", "None", "Ok", "Err"}))})});
    // Raw strings have no escapes in Go, so a backslash before the closing backtick does not
    // prolong them, unlike in the JavaScript rule.
    out.push_back({{"go", "golang"},
                   alt({c_comment, group("s", std::string(DQ) + R"(|`[^`]*`)" + "|" + std::string(SQ)), number,
                        group("k", words({"func", "package", "import", "return", "if", "else", "for", "range",
                                          "switch", "case", "default", "break", "continue", "go", "defer",
                                          "select", "chan", "map", "struct", "interface", "type", "var", "const",
                                          "nil", "true", "false"})),
                        group("t", words({"int", "int8", "int16", "int32", "int64", "uint", "uint8", "uint16",
                                          "uint32", "uint64", "float32", "float64", "string", "bool", "byte",
                                          "rune", "error", "any"}))})});
    // A preprocessor line is coloured as a comment as a whole, from its leading blanks to the line
    // end. The rule uses [ \t] and not \s so that it cannot start on an empty line above, and a
    // macro continued with a backslash is covered on its first line alone.
    out.push_back({{"c", "h", "cpp", "c++", "cc", "cxx", "hpp", "hxx"},
                   "(?m)" + alt({group("c", R"(//[^\n]*|/\*[\s\S]*?\*/|^[ \t]*#[ \t]*\w+[^\n]*)"), strings, number,
                        group("k", words({"if", "else", "for", "while", "do", "switch", "case", "default",
                                          "break", "continue", "return", "goto", "struct", "union", "enum",
                                          "typedef", "static", "const", "constexpr", "extern", "inline",
                                          "class", "public", "private", "protected", "virtual", "override",
                                          "template", "typename", "namespace", "using", "new", "delete",
                                          "this", "try", "catch", "throw", "auto", "nullptr", "true", "false",
                                          "sizeof", "noexcept", "operator"})),
                        group("t", words({"void", "int", "char", "short", "long", "float", "double", "bool",
                                          "unsigned", "signed", "size_t", "uint8_t", "uint16_t", "uint32_t",
                                          "uint64_t", "int8_t", "int16_t", "int32_t", "int64_t", "std",
                                          "string", "vector"}))})});
    // SQL keywords have no fixed case, hence (?i) over the whole pattern. A doubled quote needs no
    // rule of its own: 'it''s' matches as two adjacent strings, which put() joins into one span.
    out.push_back({{"sql", "postgres", "postgresql", "mysql", "sqlite"},
                   "(?i)" + alt({group("c", R"(--[^\n]*|/\*[\s\S]*?\*/)"), group("s", std::string(SQ)), number,
                        group("k", words({"select", "from", "where", "insert", "into", "values",
                                                   "update", "set", "delete", "create", "table", "drop",
                                                   "alter", "index", "join", "left", "right", "inner", "outer",
                                                   "on", "group", "by", "order", "having", "limit", "offset",
                                                   "as", "and", "or", "not", "null", "is", "in", "like",
                                                   "distinct", "union", "all", "primary", "key", "foreign",
                                                   "references", "default", "returning", "with", "case",
                                                   "when", "then", "else", "end", "begin", "commit"})),
                        group("t", words({"int", "integer", "bigint", "text", "varchar", "boolean",
                                                   "timestamp", "date", "serial", "float", "real", "json",
                                                   "jsonb", "uuid"}))})});
    // One leading sign decides the colour, so the file header lines +++ and --- look like added
    // and removed lines. Lines that fit no rule, such as context lines, stay plain.
    out.push_back({{"diff", "patch"},
                   "(?m)" + alt({group("h", R"(^(?:@@[^\n]*|diff [^\n]*|index [^\n]*))"),
                        group("a", R"(^\+[^\n]*)"), group("r", R"(^-[^\n]*)")})});
    return out;
}

struct Compiled {
    std::vector<std::string_view> names;
    platform::Regex regex;
};

// The first call compiles the rules of all languages, even if it asks for just one. The vector is
// const afterwards, so pointers into it stay valid until the program ends.
const std::vector<Compiled>& languages() {
    static const std::vector<Compiled> all = [] {
        std::vector<Compiled> out;
        for (auto& l : make_languages()) out.push_back({l.names, platform::Regex(l.pattern)});
        return out;
    }();
    return all;
}

// The whole trimmed word must equal a name: " C++ " finds "c++", but "c++ main.cpp" finds nothing.
// If two languages listed the same name, the earlier would win. The result points into the static
// table and must not be freed.
const Compiled* find(std::string_view lang) {
    auto lower = text::to_lower_unicode(text::trim(lang));
    for (const auto& l : languages())
        for (auto n : l.names)
            if (lower == n) return &l;
    return nullptr;
}

// Appends styled text to the lines, starting a new line at each line feed.
void put(std::vector<tk::Line>& lines, std::string_view s, const tk::Style& style) {
    // The vector must already hold a line, since text goes to lines.back(). For "a\n\nb" the
    // pieces are "a", "" and "b"; the empty one adds no span, yet its line stays as a blank line.
    size_t start = 0;
    for (;;) {
        auto nl = s.find('\n', start);
        auto piece = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!piece.empty()) {
            // Text in the style of the last span extends that span, so a line does not break into
            // more spans than it has style changes.
            auto& spans = lines.back().spans;
            if (!spans.empty() && spans.back().style == style)
                spans.back().content += piece;
            else
                spans.emplace_back(std::string(piece), style);
        }
        if (nl == std::string_view::npos) return;
        // Opened even when nothing follows the line feed; the next call then continues on this
        // line. A token that spans lines keeps its style on all of them.
        lines.emplace_back();
        start = nl + 1;
    }
}

}  // namespace

bool known(std::string_view lang) { return find(lang) != nullptr; }

std::vector<tk::Line> code_lines(std::string_view lang, std::string_view code) {
    // One line feed goes, not all of them: "a\n\n" still gives "a" and a blank line. Empty code
    // gives one empty line.
    if (code.ends_with('\n')) code.remove_suffix(1);
    std::vector<tk::Line> lines(1);
    const Compiled* l = find(lang);
    if (!l) {
        put(lines, code, PLAIN);
        return lines;
    }
    // Everything before this offset is already in the lines. In the C rules, "x = 1;" matches the
    // number at 4: "x = " is put plain, "1" as a number, the offset becomes 5, and the last put()
    // adds ";".
    size_t at = 0;
    l->regex.for_each_match(code, [&](const platform::RegexMatch& m) {
        // An empty match has no text to draw, and leaving the offset alone keeps the pending plain
        // text whole.
        if (m.end() == m.begin()) return;
        put(lines, code.substr(at, m.begin() - at), PLAIN);
        tk::Style style = PLAIN;
        for (const auto& g : GROUPS)
            if (!m.named(g.name).empty()) {
                style = g.style;
                break;
            }
        put(lines, code.substr(m.begin(), m.end() - m.begin()), style);
        at = m.end();
    });
    // The text after the last match, or the whole code if nothing matched. When a match ends the
    // code, this is an empty view and adds nothing.
    put(lines, code.substr(at), PLAIN);
    return lines;
}

}  // namespace vesk::cli::tui::highlight
