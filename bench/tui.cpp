// Full-screen drawing costs: a frame of a long conversation once its
// messages are cached (drawn and flushed), and a frame while the last answer
// grows, which must not depend on how long the conversation is.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/tui/ui.hpp"
#include "platform/tui/terminal.hpp"

namespace {

namespace tk = vesk::platform::tui;
using vesk::cli::tui::App;
using vesk::cli::tui::Role;

// About 100 KB over 200 messages: prose, lists and fenced code.
App long_conversation(size_t messages) {
    App app("agent");
    for (size_t i = 0; i < messages; ++i) {
        if (i % 2 == 0) {
            app.push_message(Role::User, "Show me how to read the file number " + std::to_string(i));
        } else {
            std::string md = "## Step " + std::to_string(i) + "\n\nRead it with **care** and `open()`:\n\n"
                             "- first open it\n- then read it\n\n```python\nwith open('data.txt') as f:\n"
                             "    for line in f:\n        print(line.strip())  # one line\n```\n\n"
                             "That prints every line of the file, one after the other, without the trailing "
                             "line feed. Numbers like 42 and 3.14 stay as they are.\n";
            while (md.size() < 900) md += "More detail on the same topic, kept short and plain. ";
            app.push_message(Role::Assistant, md);
        }
    }
    return app;
}

void BM_FrameOf200MessagesCached(benchmark::State& state) {
    auto app = long_conversation(200);
    tk::Terminal term(std::make_unique<tk::StringBackend>(tk::Size{120, 40}), {.truecolor = true});
    auto frame = [&] { term.draw([&](tk::Frame& f) { vesk::cli::tui::ui::draw(f, app); }); };
    frame();  // fills the cache
    for (auto _ : state) {
        ++app.tick;
        frame();
    }
}
BENCHMARK(BM_FrameOf200MessagesCached)->Unit(benchmark::kMicrosecond);

// One delta of a streamed answer: the cost must stay flat as the
// conversation before it grows.
void BM_StreamDelta(benchmark::State& state) {
    auto app = long_conversation(static_cast<size_t>(state.range(0)));
    app.begin_turn();
    tk::Terminal term(std::make_unique<tk::StringBackend>(tk::Size{120, 40}), {.truecolor = true});
    auto frame = [&] { term.draw([&](tk::Frame& f) { vesk::cli::tui::ui::draw(f, app); }); };
    frame();
    for (auto _ : state) {
        app.stream += "word ";
        if (app.stream.size() > 4000) app.stream.clear();
        frame();
    }
}
BENCHMARK(BM_StreamDelta)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_UnchangedFrameWritesNothing(benchmark::State& state) {
    auto app = long_conversation(200);
    auto backend = std::make_unique<tk::StringBackend>(tk::Size{120, 40});
    auto* out = backend.get();
    tk::Terminal term(std::move(backend), {.truecolor = true});
    auto frame = [&] { term.draw([&](tk::Frame& f) { vesk::cli::tui::ui::draw(f, app); }); };
    frame();
    size_t bytes = 0;
    for (auto _ : state) {
        out->out.clear();
        frame();
        bytes += out->out.size();
    }
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnchangedFrameWritesNothing)->Unit(benchmark::kMicrosecond);

}  // namespace
