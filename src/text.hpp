// text.hpp — small text helpers shared by every module (UTF-8 checks, trimming,
// widths) and the one cleaning of outside text before a terminal or the log.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::text {

bool is_valid_utf8(std::string_view s);
// Trims ASCII and Unicode white space at both ends.
std::string_view trim(std::string_view s);
// Unicode white space (the characters `trim` removes).
bool is_white_space(char32_t cp);
// The words of a text, split at runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view s);
// A comma-separated list: split at every comma, each piece trimmed, empty
// pieces dropped.
std::vector<std::string> split_comma_list(std::string_view s);
// A whole text read as an unsigned decimal number, one leading "+" allowed.
std::optional<uint64_t> parse_unsigned(std::string_view s);
std::string to_lower_ascii(std::string_view s);
// Full Unicode lower-casing: each code point's lower-case mapping, and U+0130
// (capital I with dot above) becomes "i" plus a combining dot, so it never
// passes for a plain "i". Invalid bytes are kept as they are.
std::string to_lower_unicode(std::string_view s);
std::string trim_trailing_slashes(std::string_view s);
// The shortest plain decimal that reads back as the same number: 1.0 is "1",
// 0.70 is "0.7", 1e-7 is "0.0000001" (never an exponent).
std::string plain_number(double value);
// Where the passwords of "scheme://user:password@host" URLs stand in a text
// (byte ranges, in order). A password is read as it was meant: besides the
// usual form it may hold "/", "?", "#" or blanks, up to the "@" before the
// host ("https://admin:p/w X@db"), unless what follows the colon is a port
// ("http://host:8080/a@b"). A URL right after a quote ends where the quote
// closes; none spans a line break.
std::vector<std::pair<size_t, size_t>> url_password_ranges(std::string_view text);
// A URL as it may be shown: each such password becomes "****"; anything else
// is returned as it is.
std::string mask_url_password(std::string_view url);

// Terminal columns of one code point (0 for combining marks and controls,
// 2 for wide East Asian characters and most emoji). Text is measured by
// grapheme cluster (`grapheme_width`); this is for a lone code point.
int char_width(char32_t cp);
// Terminal columns of a UTF-8 text: the sum of its grapheme clusters'
// widths; invalid bytes count as one column each.
size_t display_width(std::string_view s);
// As display_width, but ANSI escape sequences (CSI such as SGR colours, OSC)
// take no columns.
size_t visible_width(std::string_view s);
// Decodes one code point at s[i], advancing i; invalid bytes give U+FFFD and
// advance by one.
char32_t next_code_point(std::string_view s, size_t& i);
// Where the grapheme cluster (what a reader sees as one character: a base
// with its combining marks, an emoji sequence) that starts at s[i] ends.
size_t next_grapheme(std::string_view s, size_t i);
// Where the grapheme cluster that ends at s[i] starts (0 at the start): the
// step back of a cursor or a Backspace, which never splits a character.
size_t prev_grapheme(std::string_view s, size_t i);
// Terminal columns of one grapheme cluster: those of its first code point;
// 2 when an emoji presentation selector (U+FE0F) widens a narrow base, and 2
// for a flag (a pair of regional indicators). The one width rule for
// measuring, wrapping, placing the cursor and drawing.
int grapheme_width(std::string_view g);
// Whether terminals may draw the cluster at another width than
// `grapheme_width` says: emoji made narrow or wide by a selector, flags,
// joined emoji, a base with a skin tone or any second printing code point.
bool grapheme_width_uncertain(std::string_view g);
// The bytes of a cluster as they go to a terminal: without a trailing zero
// width joiner, which terminals hold and join to the next character they are
// sent, wherever the cursor has moved meanwhile.
std::string_view grapheme_to_draw(std::string_view g);

// Characters (Unicode scalar values) of a UTF-8 text.
size_t char_count(std::string_view s);
// The first `n` characters of a text (all of it when shorter).
std::string_view prefix_chars(std::string_view s, size_t n);
// The leading grapheme clusters of a text that fit in `cols` terminal
// columns (all of it when it fits); a wide cluster never sticks out half.
std::string_view prefix_width(std::string_view s, size_t cols);
// `piece` written `n` times.
std::string repeat(std::string_view piece, size_t n);
// The lines of a text without their line ends ("\n" or "\r\n"); a final
// line end opens no empty line.
std::vector<std::string_view> lines_of(std::string_view text);
// The text with each tab replaced by the blanks up to the next multiple of
// `stop` columns, as a terminal draws it; columns are counted by
// `grapheme_width` from `col` (where the text starts on its row), and a line
// feed starts the count again at 0.
std::string expand_tabs(std::string_view s, size_t stop, size_t col = 0);

// ---- terminal safety ----------------------------------------------------------
// Every text this program did not write itself (server, identity provider,
// model, files it reads) passes one of these before a terminal or the log sees
// it, so that it cannot move the cursor, retitle the terminal, write the
// clipboard or make the terminal answer into the user's input.

// What becomes of a character the cleaning removes: nothing, or a "?" where
// it stood, for a preview that must show that something was there.
enum class Removed { Dropped, Marked };
// Removes C0 and C1 control characters except line feed and tab, and the
// bidirectional embedding, override and isolate controls (U+202A to U+202E,
// U+2066 to U+2069), which would make the terminal show text in another
// order than it stands; turns bytes that are not UTF-8 into U+FFFD.
std::string strip_controls(std::string_view s, Removed removed = Removed::Dropped);
// Whether strip_controls removes the character.
bool is_stripped(char32_t cp);
// The same for text shown on one line (a name, a list row): line feeds and
// tabs become blanks too.
std::string strip_controls_one_line(std::string_view s);
// strip_controls, and typographic characters that terminals draw badly
// (dashes, curly quotes, bullets, ellipsis, no-break space) become ASCII.
std::string sanitize_for_terminal(std::string_view s);
// The typographic replacements alone, for text that already carries our own
// escapes (rendered lines).
std::string replace_typography(std::string_view s);

// Valid UTF-8 from arbitrary bytes: each maximal ill-formed subsequence becomes
// one U+FFFD (the usual lossy decoding), so "\xF0\x9F\x98" gives one mark.
std::string to_utf8_lossy(std::string_view bytes);

// The same decoding over bytes that arrive in pieces (pipe reads): a sequence
// cut at the end of one piece is completed by the next.
class Utf8LossyDecoder {
public:
    void feed(std::string_view bytes, std::string& out);
    void finish(std::string& out);  // a pending incomplete sequence becomes U+FFFD

private:
    std::string pending_;
};

// Checks UTF-8 validity of bytes that arrive in pieces.
class Utf8Checker {
public:
    // False once an ill-formed sequence was seen; a sequence cut at the end of
    // a piece waits for the next.
    bool feed(std::string_view bytes);
    // False when the bytes so far are not complete, valid UTF-8.
    bool finish() const { return ok_ && need_ == 0; }
    bool ok() const { return ok_; }

private:
    bool ok_ = true;
    int need_ = 0;                          // continuation bytes still expected
    unsigned char lo_ = 0x80, hi_ = 0xBF;  // range of the next continuation byte
};

}  // namespace vesk::text
