// The terminal key decoder: bytes decode to the same events whether they
// arrive at once or in pieces, as terminal reads cut them anywhere.
#include "fuzz_check.hpp"
#include "platform/term/keys.hpp"

namespace vesk::fuzz {

namespace {

using platform::term::Event;

// Feeds the decoder as the key reader does: pieces appended to a buffer,
// complete events taken off its front, and a last final pass.
std::vector<Event> decode_in_pieces(std::string_view bytes, std::string_view sizes) {
    std::vector<Event> events;
    std::string buffer;
    size_t k = 0;
    auto take = [&](bool final) {
        auto d = platform::term::decode(buffer, final);
        check(d.consumed <= buffer.size(), "the decoder consumed more than it was given", buffer);
        events.insert(events.end(), d.events.begin(), d.events.end());
        buffer.erase(0, d.consumed);
    };
    while (!bytes.empty()) {
        size_t n = sizes.empty() ? bytes.size() : 1 + static_cast<unsigned char>(sizes[k++ % sizes.size()]) % 8;
        n = std::min(n, bytes.size());
        buffer.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        take(false);
    }
    take(true);
    return events;
}

}  // namespace

// The first byte says how many piece sizes follow (0 to 7), each size byte n
// cuts a piece of n % 8 + 1 bytes; the rest is what the terminal sent.
void keys(std::string_view data) {
    Input in(data);
    size_t count = in.byte() % 8;
    std::string sizes;
    for (size_t i = 0; i < count; ++i) sizes += static_cast<char>(in.byte());
    auto bytes = in.rest();
    auto whole = decode_in_pieces(bytes, {});
    auto pieces = decode_in_pieces(bytes, sizes.empty() ? std::string_view("\0", 1) : std::string_view(sizes));
    check(whole == pieces, "the key events depend on how the bytes were cut", bytes);
}

}  // namespace vesk::fuzz
