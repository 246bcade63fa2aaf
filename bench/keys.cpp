// Key reading costs: a bracketed paste arriving in terminal-sized reads. Its
// end marker is looked for in the new bytes only, so the cost grows with the
// paste's size, not with its square.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/term/keys.hpp"

namespace {

using vesk::platform::term::KeyReader;

void BM_PasteInReads(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::string body;
    while (body.size() < size) body += "line of pasted text, with\ttabs and words\n";
    const std::string paste = "\x1b[200~" + body + "\x1b[201~";
    constexpr size_t READ = 4096;  // what one read of a terminal brings
    for (auto _ : state) {
        int fds[2];  // a terminal with nothing more to say
        if (::pipe(fds) != 0) return state.SkipWithError("no pipe");
        KeyReader reader(fds[0]);
        size_t events = 0;
        for (size_t at = 0; at < paste.size(); at += READ) {
            reader.feed(std::string_view(paste).substr(at, READ));
            if (reader.next(std::chrono::milliseconds(0))) ++events;
        }
        while (reader.next(std::chrono::milliseconds(0))) ++events;
        benchmark::DoNotOptimize(events);
        ::close(fds[1]);
        ::close(fds[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(paste.size()));
}
BENCHMARK(BM_PasteInReads)->Arg(450'000)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
