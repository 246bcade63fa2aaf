/*
 * Decodes, measures, cuts and cleans UTF-8 text for a character-cell terminal, on top of utf8proc.
 * Code points come from next_code_point, clusters from next_grapheme, and grapheme_width gives a
 * cluster its columns; the width, prefix and tab functions are loops over these. Text arriving in
 * pieces goes through Utf8LossyDecoder or Utf8Checker, which keep a cut sequence's state between
 * calls and share one table of lead bytes. Many results are views into the argument, so the
 * caller's bytes must outlive them. Cleaning for the terminal is one pass, transform, which the
 * public functions call with different switches.
 */
#include "text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

namespace vesk::text {

// Walks the text one code point at a time and stops at the first sequence utf8proc rejects. An
// empty text is valid.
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
    // The rest of ASCII is settled here, which spares the category look-up for the usual
    // characters.
    if (cp < 0x80) return false;
    auto cat = utf8proc_category(cp);
    // Zs, Zl and Zp are Unicode's space, line and paragraph separators. U+0085 (next line) has the
    // category of a control, so it needs its own test.
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP ||
           cp == 0x85;
}

}  // namespace

bool is_white_space(char32_t cp) { return is_space(static_cast<utf8proc_int32_t>(cp)); }

// `start` is npos between words and the offset of the open word otherwise, so runs of blanks and
// blanks at either end yield no empty words. The words are views into `s`.
std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> words;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        // Taken before next_code_point moves `i`: a word ends where the blank begins, and a blank
        // may be several bytes long.
        size_t at = i;
        bool space = is_white_space(next_code_point(s, i));
        if (space && start != std::string_view::npos) {
            words.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    // A word that runs to the end of the text has no blank after it to close it.
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

std::vector<std::string> split_comma_list(std::string_view s) {
    std::vector<std::string> out;
    // `<=` lets the empty piece after a final comma be looked at and dropped; the next start is
    // then size + 1, which ends the loop. " a, ,b," gives "a" and "b".
    for (size_t start = 0; start <= s.size();) {
        size_t comma = s.find(',', start);
        if (comma == std::string_view::npos) comma = s.size();
        auto piece = trim(s.substr(start, comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
    }
    return out;
}

// Accepts one leading "+" and then digits only. from_chars takes neither blanks nor a minus for an
// unsigned type, and the end check refuses leftovers: "+12" is 12, while "+", "12x", "-1" and
// 18446744073709551616 are none.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Writes the shortest digits that read back as the same double, without an exponent: 1e21 becomes
// a 1 with 21 zeros. The largest double has 309 digits before the point, so the buffer holds it.
std::string plain_number(double value) {
    std::array<char, 512> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", value);
    return std::string(buf.data(), end);
}

std::vector<std::pair<size_t, size_t>> url_password_ranges(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    auto scheme_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
               c == '-';
    };
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t at = s.find("://"); at != std::string_view::npos; at = s.find("://", at + 3)) {
        // A URL that opens a quoted text ends where the quote closes.
        size_t scheme = at;
        while (scheme > 0 && scheme_char(s[scheme - 1])) --scheme;
        // `limit` is the furthest this URL may reach: the closing quote or the line's end. A
        // failed find gives npos, the largest value, so std::min then leaves the limit alone.
        size_t limit = s.size();
        if (scheme > 0 && (s[scheme - 1] == '"' || s[scheme - 1] == '\'')) limit = std::min(limit, s.find(s[scheme - 1], at));
        limit = std::min(limit, s.find('\n', at));
        size_t colon = at + 3;
        while (colon < limit && s[colon] != ':' && s.substr(colon, 1).find_first_of("/?#@\"'") == std::string_view::npos &&
               !blank(s[colon]))
            ++colon;
        // The user name ended at a slash, quote, blank or the limit before a colon came, so there
        // is no password to report.
        if (colon >= limit || s[colon] != ':') continue;
        // The authority as a URL reader sees it; an "@" in it ends the login.
        size_t end = colon + 1;
        while (end < limit && s.substr(end, 1).find_first_of("/?#") == std::string_view::npos && !blank(s[end])) ++end;
        // The last "@" is the one before the host, so an "@" typed inside the password stays
        // within the range.
        auto last_at = s.substr(colon + 1, end - colon - 1).rfind('@');
        if (last_at != std::string_view::npos) {
            out.emplace_back(colon + 1, colon + 1 + last_at);
            continue;
        }
        // Without one, a port ("host:8080/x") is no password; anything else
        // is a password typed with "/", "?", "#" or a blank in it, up to the
        // "@" before the host.
        auto piece = s.substr(colon + 1, end - colon - 1);
        while (!piece.empty() && std::string_view(".,;:!?)]}>").find(piece.back()) != std::string_view::npos)
            piece.remove_suffix(1);
        // Also true for an empty piece, so a colon with nothing after it is passed over too.
        if (std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        auto host_at = s.substr(0, limit).find('@', colon + 1);
        if (host_at == std::string_view::npos) continue;
        auto next_url = s.find("://", colon + 1);
        // An "@" beyond another "://" belongs to that later URL, which gets its own turn in the
        // loop.
        if (next_url != std::string_view::npos && next_url < host_at) continue;
        // As in the usual form, the login ends at the last "@" before the path.
        for (size_t k = host_at + 1; k < limit && s.substr(k, 1).find_first_of("/?#") == std::string_view::npos && !blank(s[k]);
             ++k)
            if (s[k] == '@') host_at = k;
        out.emplace_back(colon + 1, host_at);
    }
    return out;
}

std::string mask_url_password(std::string_view u) {
    std::string out;
    size_t from = 0;
    for (auto [b, e] : url_password_ranges(u)) {
        out.append(u.substr(from, b - from));
        out += "****";
        from = e;
    }
    out.append(u.substr(from));
    return out;
}

// Removes Unicode white space at both ends and returns a view into `s`; a text of blanks only
// gives an empty view.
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
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, because utf8proc can
        // decode only forwards.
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

// Lowers each code point by itself, without regard to its neighbours. Malformed bytes are copied
// unchanged, and the result can differ in length from the input.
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

// Removes every slash at the end, so "a//" gives "a" and "/" gives an empty text.
std::string trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// Returns the code point at `i` and moves `i` past it. A malformed byte gives U+FFFD and a step of
// one byte, so a loop always advances and can pick up again at the next good character. Callers
// must test `i < s.size()` first: at the end it also gives U+FFFD and moves `i` beyond the size.
char32_t next_code_point(std::string_view s, size_t& i) {
    if (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) return static_cast<unsigned char>(s[i++]);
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

// Returns the offset just past the cluster that starts at `i`, which must itself be a cluster
// boundary for the answer to be right.
size_t next_grapheme(std::string_view s, size_t i) {
    if (i >= s.size()) return s.size();
    size_t at = i;
    auto first = next_code_point(s, at);
    // ASCII followed by ASCII (or the end) never joins: the common case.
    if (first < 0x80 && first != '\r' && (at == s.size() || static_cast<unsigned char>(s[at]) < 0x80)) return at;
    // The state must live through the whole loop: it is how utf8proc pairs regional indicators, so
    // that four in a row become two flags and not one cluster.
    utf8proc_int32_t state = 0;
    auto prev = static_cast<utf8proc_int32_t>(first);
    while (at < s.size()) {
        size_t next = at;
        auto cp = static_cast<utf8proc_int32_t>(next_code_point(s, next));
        if (utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
        prev = cp;
        at = next;
    }
    return at;
}

// Returns the start of the cluster that ends at `i`, or that contains it; an `i` past the end
// counts as the end.
size_t prev_grapheme(std::string_view s, size_t i) {
    i = std::min(i, s.size());
    if (i == 0) return 0;
    // Walk forward from the nearest earlier point known to be a boundary:
    // between two ASCII bytes (a CR before LF excepted) clusters never join.
    size_t from = 0;
    // For "ab" and i = 2, j = 1 has ASCII on both sides, so the walk starts at 1 and returns 1.
    // Text without such a pair is walked from its beginning.
    for (size_t j = i - 1; j > 0; --j) {
        auto before = static_cast<unsigned char>(s[j - 1]);
        auto at = static_cast<unsigned char>(s[j]);
        if (before < 0x80 && before != '\r' && at < 0x80) {
            from = j;
            break;
        }
    }
    size_t start = from;
    while (from < i) {
        start = from;
        from = next_grapheme(s, from);
    }
    return start;
}

namespace {

bool is_regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// A lone printable ASCII byte, or a control: the clusters of plain text.
bool single_ascii(std::string_view g) { return g.size() == 1 && static_cast<unsigned char>(g[0]) < 0x80; }

}  // namespace

// A cluster takes the width of its first code point, since combining marks and joined parts are
// drawn in the same cells: "e" with an accent is 1. Flags and emoji presentation are the
// exceptions.
int grapheme_width(std::string_view g) {
    if (g.empty()) return 0;
    if (single_ascii(g)) return char_width(static_cast<unsigned char>(g[0]));
    size_t i = 0;
    const char32_t first = next_code_point(g, i);
    const int w = char_width(first);
    // Two regional indicators make a flag of two columns; one alone counts as a single column.
    if (is_regional_indicator(first)) return i < g.size() ? 2 : 1;
    // U+FE0F asks for the emoji form of a character that is otherwise narrow, and that form is two
    // columns wide.
    if (w == 1 && g.find("\xEF\xB8\x8F") != std::string_view::npos) return 2;
    return w;
}

// Tells whether terminals may disagree with grapheme_width about this cluster, so that its
// computed width should not be relied on for the cursor's place.
bool grapheme_width_uncertain(std::string_view g) {
    if (g.size() <= 1) return false;
    size_t i = 0;
    if (is_regional_indicator(next_code_point(g, i))) return true;
    if (i == g.size()) return false;  // one code point: its width is the table's
    while (i < g.size()) {
        char32_t cp = next_code_point(g, i);
        // Presentation selectors, the joiner and tag characters (subdivision
        // flags) change a cluster's width only on terminals that know them.
        if (cp == 0xFE0E || cp == 0xFE0F || cp == 0x200D || (cp >= 0xE0020 && cp <= 0xE007F)) return true;
        // A further character with a width of its own may be drawn in the same cells or beside the
        // first one.
        if (char_width(cp) > 0) return true;
    }
    return false;
}

// Drops joiners at the end, which have nothing left in the cluster to join; those between two
// characters stay.
std::string_view grapheme_to_draw(std::string_view g) {
    constexpr std::string_view JOINER = "\xE2\x80\x8D";
    while (g.ends_with(JOINER)) g.remove_suffix(JOINER.size());
    return g;
}

int char_width(char32_t cp) {
    // Controls take no column, tab and line feed included, so text with tabs has to go through
    // expand_tabs before its width means anything.
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
    if (cp < 0x7f) return 1;  // the common case, without the table look-up
    return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

namespace {

// Whether s[i] is plain ASCII that no following character joins.
bool lone_ascii_at(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]) < 0x80 && (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) < 0x80);
}

}  // namespace

// Counts an escape sequence's printable bytes as text; styled text needs visible_width.
// "\x1b[1mhi\x1b[0m" is 8 here and 2 there.
size_t display_width(std::string_view s) {
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        if (lone_ascii_at(s, i)) {  // fast path for ASCII
            w += s[i] >= 0x20 && s[i] != 0x7f;
            ++i;
            continue;
        }
        size_t end = next_grapheme(s, i);
        // utf8proc can report a negative width, which would turn into a huge number once unsigned;
        // hence the floor of 0.
        w += static_cast<size_t>(std::max(grapheme_width(s.substr(i, end - i)), 0));
        i = end;
    }
    return w;
}

size_t visible_width(std::string_view s) {
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\x1b' && i + 1 < s.size()) {
            if (s[i + 1] == '[') {  // CSI: up to the final byte
                // The "[" must be skipped before the search, because it lies within 0x40 to 0x7E
                // itself and would pass for the final byte.
                i += 2;
                while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
                ++i;
                continue;
            }
            if (s[i + 1] == ']') {  // OSC: up to BEL or ST
                i += 2;
                while (i < s.size() && s[i] != '\x07' && !(s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\')) ++i;
                // ST is two bytes (ESC and a backslash), BEL one. An unterminated sequence
                // swallows the rest of the text; `i` then passes the size, which the loop
                // condition allows for.
                i += (i < s.size() && s[i] == '\x1b') ? 2 : 1;
                continue;
            }
        }
        size_t end = next_grapheme(s, i);
        w += static_cast<size_t>(std::max(grapheme_width(s.substr(i, end - i)), 0));
        i = end;
    }
    return w;
}

namespace {

// The well-formed sequences: for a lead byte, how many continuation bytes
// follow and the allowed range of the first one (the others are 80..BF).
// Returns false for a byte that cannot start a sequence.
bool lead_info(unsigned char b, int& need, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    // The narrowed ranges shut out what UTF-8 forbids: E0 and F0 overlong forms, ED the
    // surrogates, F4 values above U+10FFFF. C0, C1 and F5 to FF fall through to false.
    if (b < 0x80) need = 0;
    else if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else return false;
    return true;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

// Appends the decoded text to `out` and keeps a sequence cut by the end of `bytes` in pending_ for
// the next call. E2 82 followed by AC in a second call appends nothing at first and then the whole
// euro sign.
void Utf8LossyDecoder::feed(std::string_view bytes, std::string& out) {
    // Declared outside the `if` because `bytes` may view it until the function returns.
    std::string joined;
    if (!pending_.empty()) {
        joined = pending_ + std::string(bytes);
        bytes = joined;
        pending_.clear();
    }
    size_t i = 0;
    size_t run = 0;  // start of the current run of valid bytes
    while (i < bytes.size()) {
        // Plain ASCII, by far the most common, is passed over eight bytes at a time.
        for (uint64_t word; i + 8 <= bytes.size(); i += 8) {
            // memcpy reads the word at any alignment; the mask tests the top bit of all eight
            // bytes at once.
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
        }
        if (i == bytes.size()) break;
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int need;
        unsigned char lo, hi;
        if (!lead_info(b, need, lo, hi)) {
            out.append(bytes.substr(run, i - run));
            out.append(replacement);
            // The valid bytes before it are already written, so the next run starts after the
            // rejected byte.
            run = ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < bytes.size()) {
            auto c = static_cast<unsigned char>(bytes[j]);
            if (c < lo || c > hi) break;
            // Only the first continuation byte has a narrowed range; the later ones may be
            // anything from 80 to BF.
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        if (got == need) {
            i = j;
            continue;
        }
        out.append(bytes.substr(run, i - run));
        // Nothing was wrong with the bytes so far, there were just too few of them, so no
        // replacement is written yet.
        if (j == bytes.size()) {  // cut by the end of this piece
            pending_.assign(bytes.substr(i));
            return;
        }
        out.append(replacement);  // the maximal prefix that fitted
        // Goes on at the byte that did not fit, not after it, since it may begin a character: E2
        // 82 41 gives one U+FFFD and then "A".
        run = i = j;
    }
    out.append(bytes.substr(run));
}

// Call once after the last piece. A sequence still open becomes one U+FFFD, whatever its length,
// and the decoder can then start on another text.
void Utf8LossyDecoder::finish(std::string& out) {
    if (!pending_.empty()) out.append(replacement);
    pending_.clear();
}

std::string to_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    Utf8LossyDecoder d;
    d.feed(bytes, out);
    d.finish(out);
    return out;
}

// Returns whether everything fed so far can be the beginning of valid UTF-8. A sequence open at
// the end of a piece still gives true, with need_ counting the bytes it lacks; after a failure
// every later call returns false.
bool Utf8Checker::feed(std::string_view bytes) {
    for (size_t i = 0; ok_ && i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (need_ > 0) {
            if (b < lo_ || b > hi_) ok_ = false;
            lo_ = 0x80;
            hi_ = 0xBF;
            --need_;
        } else if (b >= 0x80 && !lead_info(b, need_, lo_, hi_)) {
            ok_ = false;
        }
    }
    return ok_;
}

// Counts the bytes that are not continuation bytes, which for valid UTF-8 is the number of code
// points, not of clusters or columns.
size_t char_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Keeps the first `n` code points without splitting one. A combining mark can be cut from its
// base, which prefix_width avoids by taking whole clusters.
std::string_view prefix_chars(std::string_view s, size_t n) {
    size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return s.substr(0, i);
}

std::string_view prefix_width(std::string_view s, size_t cols) {
    size_t i = 0, used = 0;
    while (i < s.size()) {
        size_t next = next_grapheme(s, i);
        auto w = static_cast<size_t>(std::max(grapheme_width(s.substr(i, next - i)), 0));
        // A wide cluster that would cross the limit is left out whole, so the result may be a
        // column short: two wide characters in 3 columns give one, 2 columns wide. Clusters of
        // width 0 still fit when the columns are used up.
        if (used + w > cols) break;
        used += w;
        i = next;
    }
    return s.substr(0, i);
}

std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// A line feed ends a line and does not begin another: "a\r\nb\n" gives "a" and "b", "\n" gives one
// empty line, and an empty text none.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        auto end = nl == std::string_view::npos ? text.size() : nl;
        auto line = text.substr(start, end - start);
        // Only a carriage return directly before a line feed belongs to the line end; one at the
        // end of the text stays.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// `col` is the column at which `s` begins on the screen, so that text printed after a prefix still
// lands on the right stops.
std::string expand_tabs(std::string_view s, size_t stop, size_t col) {
    if (s.find('\t') == std::string_view::npos) return std::string(s);
    // A stop of 0 would divide by zero below.
    stop = std::max<size_t>(stop, 1);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const size_t end = next_grapheme(s, i);
        const auto g = s.substr(i, end - i);
        i = end;
        if (g == "\t") {
            // With stops of 8, column 3 needs 5 blanks and column 8 a full 8; a tab is always at
            // least one.
            const size_t n = stop - col % stop;
            out.append(n, ' ');
            col += n;
            continue;
        }
        out += g;
        // A search instead of a comparison, because the line feed may come as the cluster CR LF.
        col = g.find('\n') != std::string_view::npos ? 0 : col + static_cast<size_t>(std::max(grapheme_width(g), 0));
    }
    return out;
}

// ---- terminal safety ----------------------------------------------------------

// C0 and C1 controls other than line feed and tab, and the bidirectional
// embedding, override and isolate controls, which make a terminal show text
// in another order than it stands (a name that reads as something else).
bool is_stripped(char32_t cp) {
    // Judges decoded code points, not bytes: a byte from 80 to 9F inside a longer character is no
    // control.
    return (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

namespace {

std::string_view typography(char32_t cp) {
    switch (cp) {
        case 0x2012: case 0x2013: return "-";
        case 0x2014: case 0x2015: return "--";
        case 0x2018: case 0x2019: case 0x2032: return "'";
        case 0x201C: case 0x201D: case 0x2033: return "\"";
        case 0x2022: case 0x00B7: return "*";
        case 0x2026: return "...";
        case 0x00A0: return " ";
        default: return {};
    }
}

// One pass for both jobs; plain ASCII is copied in runs. `mark` stands where
// a character was removed.
std::string transform(std::string_view s, bool strip, bool typo, std::string_view mark = {}) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t run = i;
        while (run < s.size()) {
            auto c = static_cast<unsigned char>(s[run]);
            // Ends the plain run at anything that needs a decision. Without `strip`, controls are
            // part of the run and are copied.
            if (c >= 0x80 || (strip && (c < 0x20 || c == 0x7F) && c != '\n' && c != '\t')) break;
            ++run;
        }
        out.append(s, i, run - i);
        i = run;
        if (i >= s.size()) break;
        size_t at = i;
        char32_t cp = next_code_point(s, i);
        // next_code_point gives U+FFFD both for a malformed byte and for a real one in the text;
        // only the real one is these three bytes long.
        bool invalid = cp == 0xFFFD && !(i - at == 3 && s.compare(at, 3, "\xEF\xBF\xBD") == 0);
        if (strip && invalid) {
            // One replacement for each malformed byte, where Utf8LossyDecoder writes one for a
            // whole broken prefix: E2 82 gives two here. `mark` is not used for these.
            out += "\xEF\xBF\xBD";
            continue;
        }
        if (strip && is_stripped(cp)) {
            out += mark;
            continue;
        }
        if (typo) {
            if (auto r = typography(cp); !r.empty()) {
                out += r;
                continue;
            }
        }
        // Copies the original bytes instead of encoding `cp` again, so without `strip` malformed
        // bytes pass through unchanged.
        out.append(s, at, i - at);
    }
    return out;
}

}  // namespace

// Removes the control characters alone, not the sequences they open: "\x1b[1m" leaves "[1m", or
// "?[1m" when marked.
std::string strip_controls(std::string_view s, Removed removed) {
    return transform(s, true, false, removed == Removed::Marked ? "?" : "");
}
// Line feed and tab are the only C0 controls left after stripping, so the loop needs to look for
// just these two. CR LF becomes one blank, as its carriage return is already gone.
std::string strip_controls_one_line(std::string_view s) {
    auto out = strip_controls(s);
    for (auto& c : out)
        if (c == '\n' || c == '\t') c = ' ';
    return out;
}
std::string sanitize_for_terminal(std::string_view s) { return transform(s, true, true); }
std::string replace_typography(std::string_view s) { return transform(s, false, true); }

}  // namespace vesk::text
