#include "platform/term/keys.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "platform/term/line_editor.hpp"
#include "platform/term/prompts.hpp"
#include "platform/term/terminal.hpp"
#include "support/pty.hpp"

namespace vesk::platform::term {
namespace {

std::vector<std::string> keys_of(std::string_view bytes, bool final = true) {
    std::vector<std::string> out;
    for (auto& e : decode(bytes, final).events) {
        switch (e.type) {
            case Event::Type::Key:
                out.push_back(describe(e.key) + (e.key.kind == KeyKind::Release  ? " up"
                                                 : e.key.kind == KeyKind::Repeat ? " repeat"
                                                                                 : ""));
                break;
            case Event::Type::Paste: out.push_back("paste:" + e.text); break;
            case Event::Type::KeyboardFlags: out.push_back("flags:" + std::to_string(e.flags)); break;
            case Event::Type::DeviceAttributes: out.push_back("attributes"); break;
            case Event::Type::Unknown: out.push_back("?"); break;
        }
    }
    return out;
}

using Keys = std::vector<std::string>;

TEST(KeyDecoder, LegacyForms) {
    struct Case { std::string_view bytes; Keys want; };
    const Case cases[] = {
        {"aZ é", {"a", "Z", "Space", "é"}},
        {"漢", {"漢"}},
        {"\r\n\t", {"Enter", "Enter", "Tab"}},
        {"\x7f\x08", {"Backspace", "Backspace"}},
        {"\x01\x03\x04\x1a", {"Ctrl+a", "Ctrl+c", "Ctrl+d", "Ctrl+z"}},
        {std::string_view("\0", 1), {"Ctrl+Space"}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {"Up", "Down", "Right", "Left"}},
        {"\x1bOA\x1bOH\x1bOF", {"Up", "Home", "End"}},          // application cursor mode
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {"Home", "End", "Home", "End"}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {"Insert", "Delete", "PageUp", "PageDown"}},
        {"\x1bOP\x1b[15~\x1b[24~", {"F1", "F5", "F12"}},
        {"\x1b[Z", {"Shift+BackTab"}},
        {"\x1b[1;5C\x1b[1;3D\x1b[3;2~", {"Ctrl+Right", "Alt+Left", "Shift+Delete"}},
        {"\x1b[1;5P", {"Ctrl+F1"}},
        {"\x1b" "b\x1b\x7f\x1b\r", {"Alt+b", "Alt+Backspace", "Alt+Enter"}},
        {"\x1b\x1b", {"Esc", "Esc"}},
        {"\x1b[<0;10;5M\x1b[I", {"?", "?"}},                     // mouse and focus: not keys
        {"\x1b[?1u\x1b[?62;22c", {"flags:1", "attributes"}},     // answers to the query
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(keys_of(c.bytes), c.want);
    }
}

TEST(KeyDecoder, EnhancedKeyboardForms) {
    struct Case { std::string_view bytes; Keys want; };
    const Case cases[] = {
        {"\x1b[99;5u", {"Ctrl+c"}},
        {"\x1b[27u", {"Esc"}},                                  // Esc no longer a bare byte
        {"\x1b[13;2u\x1b[13;3u", {"Shift+Enter", "Alt+Enter"}},
        {"\x1b[9;2u", {"Shift+BackTab"}},
        {"\x1b[127u\x1b[127;5u", {"Backspace", "Ctrl+Backspace"}},
        {"\x1b[97;2u\x1b[97:65;2u", {"A", "A"}},                // Shift gives the upper case
        {"\x1b[97;5:2u\x1b[97;5:3u", {"Ctrl+a repeat", "Ctrl+a up"}},
        {"\x1b[97;69u", {"Ctrl+a"}},                           // Caps Lock changes nothing
        {"\x1b[57414u\x1b[57399u", {"Enter", "0"}},             // keypad
        {"\x1b[57441u", {"?"}},                                // a lone modifier key
        {"\x1b[1;5A", {"Ctrl+Up"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(keys_of(c.bytes), c.want);
    }
}

TEST(KeyDecoder, IncompleteInputWaitsUnlessFinal) {
    struct Case { std::string_view bytes; size_t consumed; Keys now; Keys at_timeout; };
    const Case cases[] = {
        {"\x1b", 0, {}, {"Esc"}},                               // lone Esc only after the time-out
        {"a\x1b[", 1, {"a"}, {"a", "Alt+["}},
        {"\x1b[1;5", 0, {}, {}},                                // a cut-off sequence means nothing
        {"\x1bO", 0, {}, {"Alt+O"}},
        {"\xc3", 0, {}, {"\xef\xbf\xbd"}},                      // half a UTF-8 character
        {"x\x1b[200~half a paste", 1, {"x"}, {"x"}},            // a paste waits for its end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(decode(c.bytes, false).consumed, c.consumed);
        EXPECT_EQ(keys_of(c.bytes, false), c.now);
        EXPECT_EQ(keys_of(c.bytes, true), c.at_timeout);
    }
}

TEST(KeyDecoder, SplitSequencesGiveTheSameKeys) {
    const std::string stream = "a\x1b[1;5Cé\x1b[200~x\ny\x1b[201~\x1b[99;5u\x1bOB";
    const Keys want = {"a", "Ctrl+Right", "é", "paste:x\ny", "Ctrl+c", "Down"};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string buf = stream.substr(0, cut);
        auto first = decode(buf, false);
        buf.erase(0, first.consumed);
        buf += stream.substr(cut);
        auto second = decode(buf, false);
        EXPECT_EQ(second.consumed, buf.size());
        Keys got = keys_of(stream.substr(0, cut).substr(0, first.consumed), false);
        auto rest = keys_of(buf, false);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, want);
    }
}

TEST(KeyDecoder, PasteIsOneEventWithEscapesInside) {
    auto d = decode("\x1b[200~line 1\r\n\x1b[Aline 2\x1b[201~q", false);
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].type, Event::Type::Paste);
    EXPECT_EQ(d.events[0].text, "line 1\n[Aline 2");  // its escape is no key, and no escape either
    EXPECT_EQ(d.events[1].key, char_key('q'));
}

// Nothing typed or pasted can carry a control to a field: a C1 control or a
// bidirectional override is no key, and a paste keeps only its line breaks
// (each "\r\n" or "\r" one "\n") and tabs.
TEST(KeyDecoder, NoKeyOrPasteCarriesAControl) {
    struct Case { const char* name; std::string_view bytes; Keys want; };
    const Case cases[] = {
        {"8-bit CSI typed", "a\xc2\x9b" "31mb", {"a", "?", "3", "1", "m", "b"}},
        {"8-bit CSI in the enhanced form", "\x1b[155u\x1b[155;5u", {"?", "?"}},
        {"8-bit CSI with Alt", "\x1b\xc2\x9b", {"?"}},
        {"bidirectional overrides", "\u202E\u2066", {"?", "?"}},
        {"a hostile paste", "\x1b[200~<\x1b]0;owned\x07|\x1b[2J|\xc2\x9b" "31m|\u202E\x7f>\x1b[201~",
         {"paste:<]0;owned|[2J|31m|>"}},
        {"line breaks and tabs", "\x1b[200~a\r\nb\rc\nd\te\x1b[201~", {"paste:a\nb\nc\nd\te"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys_of(c.bytes), c.want);
    }
}

TEST(KeyReader, LoneEscAfterTimeoutAndSequencesWhole) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    KeyReader reader(fds[0]);
    using namespace std::chrono_literals;
    EXPECT_FALSE(reader.next(10ms).has_value());
    ASSERT_EQ(::write(fds[1], "\x1b", 1), 1);
    auto e = reader.next(2000ms);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->key, key(KeyCode::Esc));
    ASSERT_EQ(::write(fds[1], "\x1b[200~ab\x1b[201~\x1b[B", 17), 17);
    auto k1 = reader.next_key(2000ms);
    auto k2 = reader.next_key(2000ms);
    auto k3 = reader.next_key(2000ms);
    ASSERT_TRUE(k1 && k2 && k3);
    EXPECT_EQ(*k1, char_key('a'));
    EXPECT_EQ(*k2, char_key('b'));
    EXPECT_EQ(*k3, key(KeyCode::Down));
    ::close(fds[1]);
    try {
        reader.next(2000ms);
        ADD_FAILURE() << "no end of input";
    } catch (const TermError& err) {
        EXPECT_EQ(err.kind(), TermError::Kind::Closed);
    }
    ::close(fds[0]);
}

std::string drained(KeyReader& reader) {
    std::string out;
    while (auto e = reader.next(std::chrono::milliseconds(20))) {
        if (e->type == Event::Type::Key) out += e->key.code == KeyCode::Char ? to_utf8(e->key.ch) : "<" + describe(e->key) + ">";
        if (e->type == Event::Type::Paste) out += "[" + e->text + "]";
    }
    return out;
}

// A question reads only what comes after it showed; what was typed ahead
// (Esc and Ctrl-C apart: those leave it) and what it sets aside come back,
// whole and in order, once it is gone: an Enter as a line break, which
// sends nothing by itself (it may have been typed for the question).
TEST(KeyReader, AQuestionSetsTypedAheadKeysAsideAndGivesThemBack) {
    using namespace std::chrono_literals;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    KeyReader reader(fds[0]);
    ASSERT_EQ(::write(fds[1], "ab\r\x03" "cd", 6), 6);
    {
        KeyReader::QuestionKeys keys(reader);
        auto early = reader.next(2000ms);
        ASSERT_TRUE(early);
        EXPECT_EQ(early->key, char_key('c', mods::CONTROL));
        EXPECT_FALSE(reader.next(20ms));
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        auto x = reader.next(2000ms);
        ASSERT_TRUE(x);
        keys.keep_last(*x);
        EXPECT_TRUE(keys.line_typed_ahead());  // "cdx" has no Enter yet
    }
    EXPECT_EQ(drained(reader), "ab[\n]cdx");
    ASSERT_EQ(::write(fds[1], "ok\r", 3), 3);
    {
        KeyReader::QuestionKeys keys(reader);
        EXPECT_FALSE(keys.line_typed_ahead());  // the line is ended
    }
    EXPECT_EQ(drained(reader), "ok[\n]");
    ::close(fds[0]);
    ::close(fds[1]);
}

// A paste start that never ends (typed, or pasted on its own) ends after a
// pause: what followed it is the paste, and the keys after it are keys again,
// for a reader that waits as long as it takes and for one that looks now
// and then.
TEST(KeyReader, APasteWithoutItsEndEndsAtAPause) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    KeyReader reader(fds[0]);
    using namespace std::chrono_literals;
    auto event_within = [&](std::optional<std::chrono::milliseconds> each) {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;)
            if (auto e = reader.next(each)) return e;
        return std::optional<Event>();
    };
    for (std::optional<std::chrono::milliseconds> each : {std::optional<std::chrono::milliseconds>(), std::optional(50ms)}) {
        SCOPED_TRACE(each ? "looking now and then" : "waiting");
        ASSERT_EQ(::write(fds[1], "\x1b[200~hi\x1b", 9), 9);
        auto started = std::chrono::steady_clock::now();
        auto paste = event_within(each);
        ASSERT_TRUE(paste);
        EXPECT_EQ(paste->type, Event::Type::Paste);
        EXPECT_EQ(paste->text, "hi");
        EXPECT_GE(std::chrono::steady_clock::now() - started, KeyReader::PASTE_PAUSE);
        ASSERT_EQ(::write(fds[1], "\x1b", 1), 1);
        auto esc = event_within(each);
        ASSERT_TRUE(esc);
        EXPECT_EQ(esc->key, key(KeyCode::Esc));
    }
    ::close(fds[1]);
    ::close(fds[0]);
}

// While a command runs, its keys are watched: nothing is echoed, Esc calls
// the cancel, and the other keys wait for the next reader. A prompt in the
// middle gets its own keys, Esc included.
TEST(KeyWatch, EscCancelsAndTheRestWaitsForTheNextReader) {
    auto pty = test::Pty::spawn([] {
        auto& reader = reader_for(STDIN_FD);
        std::atomic<bool> cancelled{false};
        {
            KeyWatch watch(reader, [&] { cancelled = true; });
            std::printf("<<WATCHING>>\n");
            std::fflush(stdout);
            auto name = input({.title = "Name", .allow_empty = true});
            std::printf("<<NAME:%s>>\n", name.value_or("(left)").c_str());
            std::fflush(stdout);
            for (int i = 0; i < 1000 && !cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::printf("<<CANCELLED:%d>>\n", cancelled.load() ? 1 : 0);
            std::fflush(stdout);
        }
        RawMode raw;
        std::string kept;
        while (auto k = reader.next_key(std::chrono::milliseconds(500))) kept += to_utf8(k->ch);
        std::printf("<<KEPT:%s>>\n", kept.c_str());
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(pty->wait_for("Name"));
    pty->type("x\x1b");  // the prompt's Esc leaves the prompt, not the command
    ASSERT_TRUE(pty->wait_for("<<NAME:(left)>>"));
    pty->drain();
    pty->type("ab");
    pty->drain();
    pty->type("\x1b");
    ASSERT_TRUE(pty->wait_for("<<CANCELLED:1>>"));
    ASSERT_TRUE(pty->wait_for("<<KEPT:ab>>"));
    auto before = pty->output().substr(0, pty->output().find("<<CANCELLED"));
    EXPECT_EQ(before.find("ab"), std::string::npos) << "echoed: " << before;
    EXPECT_EQ(pty->wait_exit(), 0);
    EXPECT_TRUE(pty->is_cooked());
}

}  // namespace
}  // namespace vesk::platform::term
