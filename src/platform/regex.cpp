/*
 * Wraps a compiled Oniguruma pattern and runs searches and replacements over UTF-8 text with it.
 * Searches check the text's encoding once and then go through search_unchecked, which turns the
 * engine's region into a RegexMatch of byte offsets. The replacing methods walk the matches from
 * left to right, copy the text between them and append what a callback or the expanded template
 * gives. A RegexMatch only points at its subject and its Regex, so both must stay alive and in
 * place while it is used.
 */
#include "platform/regex.hpp"

#include <oniguruma.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "text.hpp"

namespace vesk::platform {

namespace {

// The engine is set up once per process; call_once makes other threads compiling their first
// pattern wait until that is done.
void init_engine() {
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encs[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encs, 1);
    });
}

const OnigUChar* uc(const char* p) { return reinterpret_cast<const OnigUChar*>(p); }

struct RegionDeleter {
    void operator()(OnigRegion* r) const { onig_region_free(r, 1); }
};

// Reads the length from the lead byte, so i must stand on a character boundary; 0xC3 gives 2. The
// min keeps the step inside s.
size_t next_char_len(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - i);
}

// The engine must not walk text that is not UTF-8; most text is ASCII, so look
// at that first and decode only what is not.
bool valid_utf8(std::string_view s) {
    // Steps eight bytes at a time while no byte has its high bit set, then finds the first such
    // byte singly. With one at offset 13, the first loop stops at 8 and the second hands the text
    // from 13 on to the full check; the ASCII before it needs none.
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ULL) break;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return text::is_valid_utf8(s.substr(i));
    return true;
}

}  // namespace

bool RegexMatch::has(size_t i) const { return i < groups_.size() && groups_[i].first != std::string_view::npos; }

std::string_view RegexMatch::group(size_t i) const {
    // An absent group holds npos, and substr would throw on that start.
    if (!has(i)) return {};
    return subject_.substr(groups_[i].first, groups_[i].second - groups_[i].first);
}

std::string_view RegexMatch::named(std::string_view name) const {
    int n = regex_ ? regex_->group_number(name) : -1;
    return n < 0 ? std::string_view{} : group(static_cast<size_t>(n));
}

Regex::Regex(std::string_view pattern) {
    init_engine();
    OnigRegex re = nullptr;
    OnigErrorInfo einfo{};
    // CAPTURE_GROUP lets plain parentheses capture beside named groups, so a template can mix $1
    // and ${name}.
    int r = onig_new(&re, uc(pattern.data()), uc(pattern.data() + pattern.size()), ONIG_OPTION_CAPTURE_GROUP,
                     ONIG_ENCODING_UTF8, ONIG_SYNTAX_PYTHON, &einfo);
    if (r != ONIG_NORMAL) {
        OnigUChar msg[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(msg, r, &einfo);
        throw std::invalid_argument("invalid regular expression: " + std::string(reinterpret_cast<char*>(msg)));
    }
    re_ = re;
}

Regex::~Regex() {
    if (re_) onig_free(static_cast<OnigRegex>(re_));
}

Regex::Regex(Regex&& o) noexcept : re_(std::exchange(o.re_, nullptr)) {}

Regex& Regex::operator=(Regex&& o) noexcept {
    if (this != &o) {
        if (re_) onig_free(static_cast<OnigRegex>(re_));
        re_ = std::exchange(o.re_, nullptr);
    }
    return *this;
}

int Regex::group_number(std::string_view name) const {
    auto re = static_cast<OnigRegex>(re_);
    if (!re || name.empty()) return -1;
    bool numeric = name.find_first_not_of("0123456789") == std::string_view::npos;
    // Digits are taken as a group number, 0 being the whole match: with three groups "2" gives 2
    // and "4" gives -1.
    if (numeric) {
        int n = std::stoi(std::string(name));
        return n <= onig_number_of_captures(re) ? n : -1;
    }
    int n = onig_name_to_backref_number(re, uc(name.data()), uc(name.data() + name.size()), nullptr);
    return n > 0 ? n : -1;
}

std::optional<RegexMatch> Regex::search(std::string_view text, size_t from) const {
    if (!valid_utf8(text)) return std::nullopt;
    return search_unchecked(text, from);
}

// Expects text already checked as UTF-8, so loops over many matches don't scan it again for each
// one.
std::optional<RegexMatch> Regex::search_unchecked(std::string_view text, size_t from) const {
    auto re = static_cast<OnigRegex>(re_);
    if (!re || from > text.size()) return std::nullopt;
    std::unique_ptr<OnigRegion, RegionDeleter> region(onig_region_new());
    const char* base = text.data() ? text.data() : "";
    auto start = uc(base), end = uc(base + text.size());
    // The subject still begins at start, so look-behind and \b see the text before from: \bcat on
    // "xcat" from 1 finds nothing. A mismatch and an engine error both come back negative.
    int r = onig_search(re, start, end, start + from, end, region.get(), ONIG_OPTION_NONE);
    if (r < 0) return std::nullopt;
    RegexMatch m;
    m.subject_ = text;
    m.regex_ = this;
    m.groups_.reserve(static_cast<size_t>(region->num_regs));
    for (int i = 0; i < region->num_regs; ++i) {
        // (a)|(b) on "b" leaves group 1 at -1, stored as npos, and group 2 at 0 to 1.
        if (region->beg[i] < 0)
            m.groups_.emplace_back(std::string_view::npos, std::string_view::npos);
        else
            m.groups_.emplace_back(static_cast<size_t>(region->beg[i]), static_cast<size_t>(region->end[i]));
    }
    return m;
}

bool Regex::full_match(std::string_view text) const {
    auto re = static_cast<OnigRegex>(re_);
    if (!re || !valid_utf8(text)) return false;
    const char* base = text.data() ? text.data() : "";
    auto start = uc(base), end = uc(base + text.size());
    int r = onig_match(re, start, end, start, nullptr, ONIG_OPTION_NONE);
    return r >= 0 && static_cast<size_t>(r) == text.size();
}

void Regex::for_each_match(std::string_view text, const std::function<void(const RegexMatch&)>& fn) const {
    if (!valid_utf8(text)) return;
    size_t pos = 0;
    // pos may equal the size because an empty match can sit at the end: x* on "ab" calls fn at 0,
    // 1 and 2, then pos becomes 3 and the loop ends.
    while (pos <= text.size()) {
        auto m = search_unchecked(text, pos);
        if (!m) break;
        fn(*m);
        // An empty match would find itself again: step over one character.
        pos = m->end() > m->begin() ? m->end() : (m->end() < text.size() ? m->end() + next_char_len(text, m->end())
                                                                         : text.size() + 1);
    }
}

std::string Regex::replace_all(std::string_view text,
                               const std::function<std::string(const RegexMatch&)>& fn) const {
    std::string out;
    size_t copied = 0;
    for_each_match(text, [&](const RegexMatch& m) {
        out.append(text.substr(copied, m.begin() - copied));
        out += fn(m);
        copied = m.end();
    });
    if (copied == 0 && out.empty()) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    return replace_all(text, [&](const RegexMatch& m) { return expand(m, replacement); });
}

std::string Regex::replace_all_within(std::string_view text, const Ranges& ranges,
                                      std::string_view replacement) const {
    // One check covers every search below, since a head cut at a character boundary is still valid
    // UTF-8.
    if (!valid_utf8(text)) return std::string(text);
    std::string out;
    size_t copied = 0;
    size_t pos = 0;  // no match may start before the end of the last one
    for (auto [begin, end] : ranges) {
        // Cut at the range's end, the text before it left in place for the engine.
        auto head = text.substr(0, std::min(end, text.size()));
        for (size_t at = std::max(begin, pos); at <= head.size();) {
            auto m = search_unchecked(head, at);
            if (!m) break;
            // copied carries over from range to range, so text between ranges is kept as it
            // stands.
            out.append(text.substr(copied, m->begin() - copied));
            out += expand(*m, replacement);
            copied = m->end();
            // As for_each_match: an empty match steps over one character.
            pos = m->end() > m->begin()      ? m->end()
                  : m->end() < head.size() ? m->end() + next_char_len(head, m->end())
                                           : text.size() + 1;
            at = pos;
        }
    }
    if (copied == 0 && out.empty()) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::string Regex::expand(const RegexMatch& m, std::string_view replacement) const {
    std::string r;
    for (size_t i = 0; i < replacement.size(); ++i) {
        char c = replacement[i];
        if (c != '$' || i + 1 >= replacement.size()) {
            r += c;
            continue;
        }
        char n = replacement[i + 1];
        if (n == '$') {
            r += '$';
            ++i;
        } else if (n >= '0' && n <= '9') {
            // Just one digit is read: $12 is group 1 followed by a 2, while ${12} reaches group
            // 12.
            r += m.group(static_cast<size_t>(n - '0'));
            ++i;
        } else if (n == '{') {
            auto close = replacement.find('}', i + 2);
            if (close == std::string_view::npos) {
                r += c;
                continue;
            }
            int g = group_number(replacement.substr(i + 2, close - i - 2));
            // An unknown name inserts nothing, yet its ${...} is still consumed.
            if (g >= 0) r += m.group(static_cast<size_t>(g));
            i = close;
        } else {
            r += c;
        }
    }
    return r;
}

}  // namespace vesk::platform
