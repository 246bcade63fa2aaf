// Rendering costs on a long answer: the whole text at once, and the same text
// streamed through the answer buffer in small deltas; and a long line that
// starts like a heading or a rule and never ends, which must cost each delta
// its own size only.
#include <benchmark/benchmark.h>

#include <string>

#include "render.hpp"
#include "stream_buffer.hpp"

namespace {

// About 100 KB of what answers look like: headings, prose with emphasis and
// inline code, lists, tool-result fields, tables and fenced code.
std::string long_answer() {
    std::string out;
    int i = 0;
    while (out.size() < 100 * 1024) {
        out += "## Section " + std::to_string(i) + "\n\n";
        out += "The agent looked at **collection** `users_" + std::to_string(i) +
               "` and found *several* records worth a closer look. It compared them with the previous run and "
               "noted the differences below, with 'record_id' values where they matter.\n\n";
        out += "- first point about the data\n- second point, with `inline code`\n  - a nested detail\n"
               "- third point [read, write]\n\n";
        out += "status: ok\ncount: 42\nsuccess: true\n\n";
        out += "| name | value | note |\n|---|---:|:---|\n";
        for (int r = 0; r < 6; ++r) out += "| row" + std::to_string(r) + " | " + std::to_string(r * 17) + " | fine |\n";
        out += "\n```python\nfor row in rows:\n    if row.value > 10:\n        print(row.name, row.value)\n```\n\n";
        out += "1. Open the file\n2. Change the value\n3. Save it\n\n";
        ++i;
    }
    return out;
}

void BM_RenderMarkdown100KB(benchmark::State& state) {
    const auto text = long_answer();
    const auto skin = vesk::render::brand_skin(true);
    for (auto _ : state) {
        auto out = vesk::render::render_markdown_to_string(skin, text, 96);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RenderMarkdown100KB)->Unit(benchmark::kMillisecond);

void BM_StreamBuffer100KBIn20ByteDeltas(benchmark::State& state) {
    const auto text = long_answer();
    size_t written = 0;
    for (auto _ : state) {
        vesk::render::StreamBuffer::Output out;
        out.write = [&](std::string_view s) { written += s.size(); };
        out.flush = [] {};
        out.tty = true;  // the live line and clear prefixes are drawn too
        out.columns = [] { return std::optional<size_t>(100); };
        vesk::render::StreamBuffer sb(out);
        for (size_t i = 0; i < text.size(); i += 20) sb.push_filtered(std::string_view(text).substr(i, 20));
        sb.render_final();
    }
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StreamBuffer100KBIn20ByteDeltas)->Unit(benchmark::kMillisecond);

// A heading (or a rule) and then words without a line feed, state.range(0)
// deltas of 8 bytes: the time per delta should not grow with the count.
void BM_StreamBufferUnendedLine(benchmark::State& state, std::string_view start) {
    const auto deltas = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        vesk::render::StreamBuffer::Output out;
        out.write = [](std::string_view) {};
        out.flush = [] {};
        out.tty = true;
        out.columns = [] { return std::optional<size_t>(100); };
        vesk::render::StreamBuffer sb(out);
        sb.push_filtered(start);
        for (size_t i = 0; i < deltas; ++i) sb.push_filtered("word at ");
        sb.render_final();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_StreamBufferUnendedLine, heading, "# A heading")->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StreamBufferUnendedLine, rule, "--- ")->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

}  // namespace
