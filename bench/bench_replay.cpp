// Recordings read again: a session recorded once in setup (kexsim's quotes
// firehose into the component with recordFile, as a host records), then
//  - decoded offline by the library's own reader and quotes parser to a sink
//    that counts (BM_ReplayCounted);
//  - decoded by `kxcli replay` to JSON lines, read from its pipe and counted
//    (BM_ReplayJsonLines);
//  - served by `kexsim --replay FILE --speed X` to the component, the time
//    from its first quote to its last set beside the recorded span
//    (BM_ReplayPacing/X, X in tenths), with the stamped quotes' order checked.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "e2e_harness.h"
#include "market/wexel_feed_parser.h"
#include "record/wexel_recording.h"

namespace {

using namespace e2e;
namespace rec = wexel::recording;

// A session recorded for `seconds` with kexsim's firehose at `rate`.
class Recording {
 public:
  Recording(int rate, double seconds) : file_(dir_.file("session.kxrec")) {
    Kexsim kexsim(Kexsim::firehose(rate));
    if (kexsim.port == 0) throw std::runtime_error("kexsim did not start");
    Client client(kexsim.port, "recordFile=" + file_);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  const std::string& file() const { return file_; }
  uint64_t size() const {
    std::ifstream in(file_, std::ios::binary | std::ios::ate);
    return static_cast<uint64_t>(in.tellg());
  }

 private:
  TempDir dir_;
  std::string file_;
};

// The unpaced firehose for two seconds: about a million quotes.
const Recording& manyQuotes() {
  static const Recording recording(-1, 2);
  return recording;
}

// 20,000 quotes a second for three seconds, to replay at a pace.
const Recording& pacedQuotes() {
  static const Recording recording(20000, 3);
  return recording;
}

// The library's quotes parser with a sink that counts.
class CountedQuotes : public wexel::WQuotesFeedParser {
 public:
  CountedQuotes() : WQuotesFeedParser(nullptr) {}
  uint64_t quotes = 0;

 protected:
  void deliverQuote(int, const wexel::WQuote&) override { ++quotes; }
};

// Every quotes channel of the recording file through its own parser, as
// kxcli replay feeds them; the quotes counted and the span of their frames (µs).
struct Decoded {
  uint64_t quotes = 0;
  int64_t firstMicros = 0, lastMicros = 0;
};

Decoded decodeQuotes(const std::string& path) {
  struct Channel {
    CountedQuotes parser;
    std::string pending;
  };
  std::map<uint16_t, std::unique_ptr<Channel>> channels;
  Decoded decoded;
  rec::FileReader reader;
  if (!reader.open(path) || !reader.readHeader()) throw std::runtime_error("not a recording: " + path);
  rec::Frame frame;
  while (reader.next(frame)) {
    if (frame.kind != static_cast<uint8_t>(rec::FrameKind::quotes)) continue;
    if (decoded.firstMicros == 0) decoded.firstMicros = frame.monotonicMicros;
    decoded.lastMicros = frame.monotonicMicros;
    auto& channel = channels[frame.channel];
    if (!channel) channel = std::make_unique<Channel>();
    // Parsed where it lies unless a record began in the frame before.
    std::string_view body = frame.payload;
    if (!channel->pending.empty()) body = channel->pending.append(frame.payload);
    size_t done = 0;
    while (done < body.size()) {
      const int taken = channel->parser.parseBody(body.data() + done, static_cast<int>(body.size() - done));
      if (taken < 0) throw std::runtime_error("the recorded quotes cannot be read");
      if (taken == 0) break;
      done += static_cast<size_t>(taken);
    }
    channel->pending = std::string(body.substr(done));
  }
  for (const auto& [number, channel] : channels) decoded.quotes += channel->parser.quotes;
  return decoded;
}

void BM_ReplayCounted(benchmark::State& state) {
  const std::string& file = manyQuotes().file();
  uint64_t quotes = 0;
  const double cpu0 = threadCpuSeconds();
  for (auto _ : state) quotes += decodeQuotes(file).quotes;
  const double cpu = threadCpuSeconds() - cpu0;
  state.counters["quotes_per_second"] = benchmark::Counter(static_cast<double>(quotes), benchmark::Counter::kIsRate);
  state.counters["quotes_per_cpu_second"] = static_cast<double>(quotes) / cpu;
  state.counters["recording_mb"] = static_cast<double>(manyQuotes().size()) / 1e6;
}

void BM_ReplayJsonLines(benchmark::State& state) {
  const std::string& file = manyQuotes().file();
  uint64_t lines = 0;
  double cpu = 0;
  for (auto _ : state) {
    Child kxcli({fromEnvironment("QUARNEL3_BENCH_KXCLI", KXCLI_PATH), "replay", file});
    char buffer[1 << 16];
    for (long n; (n = read(kxcli.out, buffer, sizeof buffer)) > 0;) {
      lines += static_cast<uint64_t>(std::count(buffer, buffer + n, '\n'));
    }
    cpu += kxcli.waitCpuSeconds();
  }
  state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["lines_per_kxcli_cpu_second"] = static_cast<double>(lines) / cpu;
}

// kexsim serves the paced recording at range(0)/10 times its pace.
void BM_ReplayPacing(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0)) / 10;
  const Recording& recording = pacedQuotes();
  const Decoded recorded = decodeQuotes(recording.file());
  const double recordedSeconds = static_cast<double>(recorded.lastMicros - recorded.firstMicros) / 1e6;
  std::ostringstream speedText;
  speedText << speed;
  for (auto _ : state) {
    Kexsim kexsim({"--replay", recording.file(), "--speed", speedText.str()});
    if (kexsim.port == 0) return state.SkipWithError("kexsim did not start");
    Client client(kexsim.port, "", true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(recordedSeconds / speed * 2 + 10);
    while (client.quotes() < recorded.quotes && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double replaySeconds = (client.lastQuoteMicros() - client.firstQuoteMicros()) / 1e6;
    state.SetIterationTime(std::max(replaySeconds, 1e-6));
    state.counters["recorded_s"] = recordedSeconds;
    state.counters["replay_s"] = replaySeconds;
    state.counters["replay_x_speed_over_recorded"] = replaySeconds * speed / recordedSeconds;
    state.counters["quotes_recorded"] = static_cast<double>(recorded.quotes);
    state.counters["quotes_replayed"] = static_cast<double>(client.quotes());
    state.counters["stamps_out_of_order"] = static_cast<double>(client.stampsOutOfOrder());
  }
}

BENCHMARK(BM_ReplayCounted)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayJsonLines)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayPacing)->Arg(100)->Arg(10)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
