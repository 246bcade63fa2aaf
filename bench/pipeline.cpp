// A streamed answer end to end: the loopback server, the stream reader, the
// translator and the one-shot printer into a pipe (throughput and write
// count); one chunk's way from the server to the output pipe while the
// stream is idle (latency); the line-mode stream buffer into a
// pseudo-terminal at two answer lengths (cost per delta).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/oneshot.hpp"
#include "cli_agent.hpp"
#include "stream_buffer.hpp"
#include "support/agent_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vesk::test::Answer;

constexpr size_t DELTA = 20;

std::string chunk_event(std::string_view text) {
    return fmt::format("event: chunk\ndata: {}\n\n", nlohmann::json{{"content", text}}.dump());
}
const std::string DONE_EVENT = "event: done\ndata: {}\n\n";

// `bytes` of answer text in 20-byte deltas, lines and paragraphs included.
std::vector<std::string> answer_deltas(size_t bytes) {
    std::vector<std::string> deltas;
    for (size_t at = 0; at < bytes; at += DELTA) {
        auto n = deltas.size();
        std::string d = fmt::format("{:019d}", n);
        d += n % 20 == 19 ? '\n' : ' ';  // a paragraph every 400 bytes
        if (n % 20 == 19) d[0] = '\n';
        deltas.push_back(std::move(d));
    }
    return deltas;
}

// A standard stream on a pipe whose every write is counted; a thread empties
// the pipe and counts the bytes, or watches for a marker.
struct CountedPipe {
    int fds[2] = {-1, -1};
    std::FILE* file = nullptr;
    std::atomic<size_t> writes{0};

    CountedPipe() {
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        cookie_io_functions_t io{};
        io.write = [](void* self, const char* buf, size_t size) -> ssize_t {
            auto* p = static_cast<CountedPipe*>(self);
            ++p->writes;
            size_t done = 0;
            while (done < size) {
                ssize_t n = ::write(p->fds[1], buf + done, size - done);
                if (n <= 0) return done ? ssize_t(done) : -1;
                done += size_t(n);
            }
            return ssize_t(size);
        };
        file = fopencookie(this, "w", io);
    }
    ~CountedPipe() {
        if (file) std::fclose(file);
        ::close(fds[1]);
        ::close(fds[0]);
    }
};

// CPU time of the whole process, every thread, user and system: unlike the
// real time it hardly depends on how busy the machine is.
double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

struct Session : vesk::test::AgentSession {
    Session() { server.on("POST", "/chats", Answer::json(200, R"({"chat_id":"bench"})")); }
};

// 1 MiB in 52,429 deltas through the whole pipeline, printed into a pipe.
// The CPU counters cover every thread of the process, the in-process server
// that sends the body included.
void BM_OneShotMiB(benchmark::State& state) {
    Session s;
    auto deltas = answer_deltas(1 << 20);
    std::string body;
    for (const auto& d : deltas) body += chunk_event(d);
    body += DONE_EVENT;
    s.server.on("POST", "/chat/stream", Answer{200, {}, body, "text/event-stream", {}});

    CountedPipe out, err;
    std::atomic<bool> stop{false};
    std::atomic<size_t> read_bytes{0};
    std::jthread drain([&] {
        char buf[1 << 16];
        while (!stop) {
            ssize_t n = ::read(out.fds[0], buf, sizeof buf);
            if (n > 0) read_bytes += size_t(n);
        }
    });
    size_t writes = 0, runs = 0;
    double cpu = 0;
    for (auto _ : state) {
        size_t before = out.writes;
        double cpu_before = process_cpu_seconds();
        if (vesk::cli::oneshot::run(*s.agent, "go", out.file, err.file) != 0) state.SkipWithError("turn failed");
        cpu += process_cpu_seconds() - cpu_before;
        writes += out.writes - before;
        ++runs;
    }
    stop = true;
    std::fputs("\n", out.file);  // wakes the drain thread's last read
    std::fflush(out.file);
    drain.join();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(deltas.size()));
    runs = std::max<size_t>(runs, 1);
    state.counters["writes_per_run"] = double(writes) / double(runs);
    state.counters["cpu_ms_per_run"] = cpu * 1e3 / double(runs);
    state.counters["cpu_ns_per_event"] = cpu * 1e9 / double(runs) / double(deltas.size());
}
BENCHMARK(BM_OneShotMiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// One chunk sent while the stream is idle: time until its text is readable
// on the output pipe. The turn stays open across iterations.
void BM_ChunkToOutputLatency(benchmark::State& state) {
    Session s;
    auto feed = s.server.stream("POST", "/chat/stream");
    CountedPipe out, err;
    std::jthread turn([&] { vesk::cli::oneshot::run(*s.agent, "go", out.file, err.file); });

    std::vector<double> micros;
    std::string seen;
    char buf[4096];
    size_t n = 0;
    for (auto _ : state) {
        auto marker = fmt::format("<{:08d}>", n++);
        auto t0 = Clock::now();
        feed->send(chunk_event(marker));
        while (seen.find(marker) == std::string::npos) {
            ssize_t got = ::read(out.fds[0], buf, sizeof buf);
            if (got <= 0) {
                state.SkipWithError("output closed");
                break;
            }
            seen.append(buf, size_t(got));
        }
        auto took = std::chrono::duration<double>(Clock::now() - t0);
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
        seen.clear();
    }
    feed->send(DONE_EVENT);
    feed->finish();
    turn.join();
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
}
BENCHMARK(BM_ChunkToOutputLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// The line-mode stream buffer rendering an answer of state.range(0) bytes in
// 20-byte deltas onto a pseudo-terminal; items are deltas, so the rate must
// not fall as the answer grows.
void BM_StreamBufferPty(benchmark::State& state) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::atomic<bool> stop{false};
    std::jthread drain([&] {
        char buf[1 << 16];
        while (!stop)
            if (::read(master, buf, sizeof buf) <= 0) break;
    });
    std::string pending;
    vesk::render::StreamBuffer::Output o;
    o.write = [&](std::string_view s) { pending += s; };
    o.flush = [&] {
        size_t done = 0;
        while (done < pending.size()) {
            ssize_t n = ::write(slave, pending.data() + done, pending.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        pending.clear();
    };
    o.tty = true;
    o.columns = [] { return std::optional<size_t>(100); };

    auto deltas = answer_deltas(size_t(state.range(0)));
    for (auto _ : state) {
        vesk::render::StreamBuffer buffer(o);
        for (const auto& d : deltas) buffer.push_filtered(d);
        buffer.render_final();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(deltas.size()));
    stop = true;
    ::close(slave);  // ends the drain thread's read
    drain.join();
    ::close(master);
}
BENCHMARK(BM_StreamBufferPty)->Arg(100'000)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
