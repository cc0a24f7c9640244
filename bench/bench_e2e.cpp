// End to end: kexsim's quotes firehose (a process of its own) through
// loopback into the component loaded with dlopen, each quote delivered as an
// UpdateQuote through IDispatch::Invoke to a sink that counts. Figures per
// run: events per second, CPU per event of the client process and of the
// server process, and the delay from kexsim's send to the sink (kexsim stamps
// one quote in 65 with its send time). The recording rows are the same runs
// with the component recording the session (recordFile) into a temporary
// file. A last row runs kxcli itself with its JSON lines read (and only
// counted) by this process.
#include <benchmark/benchmark.h>

#include "e2e_harness.h"
#include "record/wexel_recording.h"

namespace {

using namespace e2e;

constexpr double kRunSeconds = 3;

// What a recording holds: its size and the frames the writer left out.
void countRecording(benchmark::State& state, const std::string& path, double seconds) {
  wexel::recording::FileReader reader;
  uint64_t dropped = 0, frames = 0;
  wexel::recording::Frame frame;
  if (reader.open(path) && reader.readHeader()) {
    while (reader.next(frame)) {
      ++frames;
      if (frame.kind != static_cast<uint8_t>(wexel::recording::FrameKind::dropped)) continue;
      for (size_t i = 0; i < 8 && i < frame.payload.size(); ++i) {
        dropped |= static_cast<uint64_t>(static_cast<unsigned char>(frame.payload[i])) << (8 * i);
      }
    }
  }
  state.counters["recorded_mb_per_second"] = static_cast<double>(reader.offset()) / 1e6 / seconds;
  state.counters["frames_dropped"] = static_cast<double>(dropped);
  state.counters["frames"] = static_cast<double>(frames);
}

// One run of kRunSeconds after a second of warm-up; recording the session
// when `record`.
void runFirehose(benchmark::State& state, int rate, bool record) {
  TempDir dir;
  const std::string file = dir.file("session.kxrec");
  Kexsim kexsim(Kexsim::firehose(rate));
  if (kexsim.port == 0) return state.SkipWithError("kexsim did not start");
  double recordedSeconds = 0;
  {
    Client client(kexsim.port, record ? "recordFile=" + file : "");
    const auto opened = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto _ : state) {
      client.takeDelays();
      const uint64_t quotes0 = client.quotes();
      const double self0 = selfCpuSeconds(), server0 = processCpuSeconds(kexsim.pid);
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(kRunSeconds));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double events = static_cast<double>(client.quotes() - quotes0);
      const double self = selfCpuSeconds() - self0, server = processCpuSeconds(kexsim.pid) - server0;
      const std::vector<double> delays = client.takeDelays();
      state.SetIterationTime(seconds);
      state.counters["events_per_second"] = events / seconds;
      state.counters["client_us_per_event"] = events > 0 ? self * 1e6 / events : 0;
      state.counters["server_us_per_event"] = events > 0 ? server * 1e6 / events : 0;
      state.counters["delay_p50_us"] = percentile(delays, 0.5);
      state.counters["delay_p99_us"] = percentile(delays, 0.99);
    }
    recordedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
  }
  if (record) countRecording(state, file, recordedSeconds);
}

void BM_E2EUnpaced(benchmark::State& state) { runFirehose(state, -1, false); }
void BM_E2EUnpacedRecording(benchmark::State& state) { runFirehose(state, -1, true); }
void BM_E2EPaced(benchmark::State& state) { runFirehose(state, static_cast<int>(state.range(0)), false); }
void BM_E2EPacedRecording(benchmark::State& state) { runFirehose(state, static_cast<int>(state.range(0)), true); }

// kxcli's own rate: its JSON lines read from a pipe and counted.
void BM_KxcliJsonLines(benchmark::State& state) {
  Kexsim kexsim(Kexsim::firehose(-1));
  if (kexsim.port == 0) return state.SkipWithError("kexsim did not start");
  for (auto _ : state) {
    std::vector<std::string> arguments{fromEnvironment("QUARNEL3_BENCH_KXCLI", KXCLI_PATH), "--host", "127.0.0.1", "--port", std::to_string(kexsim.port),
                                       "--login", "demo", "--password", "demo", "--for",
                                       std::to_string(static_cast<int>(kRunSeconds)), "quotes"};
    for (const char* symbol : kSymbols) arguments.push_back(symbol);
    Child kxcli(arguments);
    uint64_t lines = 0;
    double first = 0, last = 0;
    char buffer[1 << 16];
    for (long n; (n = read(kxcli.out, buffer, sizeof buffer)) > 0;) {
      const double now = monotonicMicros();
      if (first == 0) first = now;
      last = now;
      lines += static_cast<uint64_t>(std::count(buffer, buffer + n, '\n'));
    }
    const double seconds = std::max(last - first, 1.0) / 1e6;
    state.SetIterationTime(seconds);
    state.counters["lines_per_second"] = static_cast<double>(lines) / seconds;
  }
}

// Each run with recording right after its peer without.
BENCHMARK(BM_E2EUnpaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_E2EUnpacedRecording)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_E2EPaced)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_E2EPacedRecording)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_KxcliJsonLines)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
