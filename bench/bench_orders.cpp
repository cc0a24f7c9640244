// Orders placed and answered per second against kexsim over loopback, one
// connection per order (one-shot requests) beside the streaming order channel
// (one keep-alive connection, pipelined), in one run. Every order is a market
// buy that kexsim's exchange fills at once. Counters: orders/s, and the p50
// and p99 of the time from the place call to its reply, in microseconds.
// A burst of one-shot orders measures what memory the process keeps after
// them: resident pages (/proc/self/statm) beside the heap in use (mallinfo2).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "bench_process.h"
#include "kexsim_server.h"
#include "wexel/wexel_instance.h"

namespace {

using bench::processCpuSeconds;
using Clock = std::chrono::steady_clock;

class QuietLogger : public wexel::WexelLogger {
 public:
  void log(const char*) override {}
};

// Times each order from its place call to its reply, by cookie.
class Stopwatch : public wexel::WexelOrderActionResultListener {
 public:
  void start(size_t orders) {
    std::lock_guard<std::mutex> hold(mutex_);
    sent_.assign(orders, Clock::time_point());
    // Room for every latency now: a vector grown by the reply threads
    // mid-burst would be an allocation of the benchmark's own left high in
    // their heaps, keeping the memory below it from going back.
    latencies_.reserve(latencies_.size() + orders);
    answered_ = 0;
    failed_ = 0;
  }
  void placed(wexel::WCookie cookie) {
    std::lock_guard<std::mutex> hold(mutex_);
    sent_[cookie] = Clock::now();
  }
  void onActionResult(void*, const std::string&, const std::string&, const std::string&, int64_t,
                      const std::string& message, const std::string&, wexel::WCookie cookie,
                      wexel::WContext) override {
    finish(cookie, !message.empty());
  }
  void onError(wexel::WCookie cookie, wexel::WContext, const std::string&, int) override { finish(cookie, true); }
  void waitAll(size_t orders) {
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait_for(hold, std::chrono::seconds(60), [&] { return answered_ == orders; });
  }
  // Waits until fewer than `window` of the first `placed` orders are unanswered.
  void waitForRoom(size_t placed, size_t window) {
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait_for(hold, std::chrono::seconds(60), [&] { return placed - answered_ < window; });
  }
  std::vector<double> latenciesUs() {
    std::lock_guard<std::mutex> hold(mutex_);
    return latencies_;
  }
  size_t failed() {
    std::lock_guard<std::mutex> hold(mutex_);
    return failed_;
  }

 private:
  void finish(wexel::WCookie cookie, bool failed) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> hold(mutex_);
    if (cookie < sent_.size()) {
      latencies_.push_back(std::chrono::duration<double, std::micro>(now - sent_[cookie]).count());
    }
    failed_ += failed;
    ++answered_;
    done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Clock::time_point> sent_;
  std::vector<double> latencies_;
  size_t answered_ = 0;
  size_t failed_ = 0;
};

// kexsim and a logged-on instance, shared by the benchmarks.
struct Session {
  Session() {
    static QuietLogger logger;
    wexel::libraryStartup(&logger, 1, "Quarnel3/3,0,137,4293");
    kexsim::ServerOptions options;
    server = std::make_unique<kexsim::Server>(options);
    server->start();
    wexel::WInstanceConfig config;
    config.useOmsSsl = 0;  // plain TCP both ways: the comparison is of connections, not of TLS
    instance = wexel::createInstance(config);
    instance->logonAndWait("127.0.0.1", server->plainPort(), "demo", "demo", 10000, false, nullptr);
  }
  std::unique_ptr<kexsim::Server> server;
  wexel::WexelInstance* instance = nullptr;
};

Session& session() {
  static Session* s = new Session();
  return *s;
}

void placeMarketBuy(wexel::WexelInstance* instance, wexel::WCookie cookie, wexel::WexelOrderActionResultListener* l) {
  instance->placeOrder("D-10001", "MB", "SBER", 1, 1, 1, 0, 0, std::nan(""), 1, "", "", 0, 1, cookie, 0, true, l);
}

void report(benchmark::State& state, Stopwatch& watch, size_t orders) {
  std::vector<double> us = watch.latenciesUs();
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us.empty() ? 0.0 : us[static_cast<size_t>(q * (us.size() - 1))]; };
  state.counters["orders/s"] = benchmark::Counter(static_cast<double>(orders), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["failed"] = static_cast<double>(watch.failed());
}

// Each iteration places `batch` market orders at once and waits for all their
// replies; the orders placed. `listener` hears one-shot replies (nullptr on
// the streaming channel, whose listener is set on the instance).
size_t placeBatches(benchmark::State& state, wexel::WexelInstance* instance, Stopwatch& watch, size_t batch,
                    wexel::WexelOrderActionResultListener* listener) {
  size_t orders = 0;
  for (auto _ : state) {
    watch.start(batch);
    for (wexel::WCookie cookie = 0; cookie < batch; ++cookie) {
      watch.placed(cookie);
      placeMarketBuy(instance, cookie, listener);
    }
    watch.waitAll(batch);
    orders += batch;
  }
  return orders;
}

// `batch` orders in flight at once, each on a connection of its own.
void BM_OrdersOneShot(benchmark::State& state) {
  const size_t batch = static_cast<size_t>(state.range(0));
  wexel::WexelInstance* instance = session().instance;
  instance->setOrderStreamingListener(nullptr);
  Stopwatch watch;
  const size_t orders = placeBatches(state, instance, watch, batch, &watch);
  report(state, watch, orders);
}

// `batch` orders queued at once on the streaming channel.
void BM_OrdersStreaming(benchmark::State& state) {
  const size_t batch = static_cast<size_t>(state.range(0));
  wexel::WexelInstance* instance = session().instance;
  Stopwatch watch;
  instance->setOrderStreamingListener(&watch);
  const size_t orders = placeBatches(state, instance, watch, batch, nullptr);
  instance->setOrderStreamingListener(nullptr);
  instance->logout();  // the channel keeps its listener until logout
  instance->logonAndWait("127.0.0.1", session().server->plainPort(), "demo", "demo", 10000, false, nullptr);
  report(state, watch, orders);
}

// ---- memory kept after a burst -----------------------------------------------------

// Resident bytes of a process (self: this one) from /proc/PID/statm.
double residentBytes(const std::string& pid = "self") {
  std::ifstream statm("/proc/" + pid + "/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// In use from the arenas and in mmapped chunks; and what the arenas hold.
double heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}
double heapHeld() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.arena + info.hblkhd);
}

// kexsim as a process of its own, so that this process's memory is the
// library's alone; its ports read from its first two lines.
struct KexsimProcess : bench::Child {
  unsigned plainPort = 0;

  KexsimProcess() : Child({KEXSIM_PATH, "--port", "0"}) {
    if (std::sscanf(readLine().c_str(), "kexsim plain port %u", &plainPort) != 1) plainPort = 0;
    close(out);  // nothing more is read from it
    out = -1;
  }
};

// `burst` one-shot orders, at most `window` in flight, over plain TCP or TLS
// (the configuration's default), to a kexsim process of its own; then a
// second for the closed channels to be collected, and the figures are taken.
// Run alone (--benchmark_filter=Burst), so that nothing before it shaped the
// heap. rss_* and heap_* are this process (the library and the benchmark),
// kexsim_* the server process.
void BM_OrdersOneShotBurst(benchmark::State& state) {
  const size_t burst = static_cast<size_t>(state.range(0));
  const size_t window = static_cast<size_t>(state.range(1));
  static QuietLogger logger;
  wexel::libraryStartup(&logger, 1, "Quarnel3/3,0,137,4293");
  KexsimProcess kexsim;
  if (kexsim.plainPort == 0) return state.SkipWithError("kexsim did not start");
  wexel::WInstanceConfig config;
  config.useOmsSsl = state.range(2) != 0 ? 1 : 0;
  wexel::WexelInstance* instance = wexel::createInstance(config);
  instance->logonAndWait("127.0.0.1", static_cast<int>(kexsim.plainPort), "demo", "demo", 10000, false, nullptr);
  Stopwatch watch;
  const double residentBefore = residentBytes();
  const double heapBefore = heapInUse();
  const double kexsimCpuBefore = processCpuSeconds(kexsim.pid);
  double residentPeak = 0;
  size_t orders = 0;
  for (auto _ : state) {
    watch.start(burst);
    for (wexel::WCookie cookie = 0; cookie < burst; ++cookie) {
      watch.waitForRoom(cookie, window);
      watch.placed(cookie);
      placeMarketBuy(instance, cookie, &watch);
    }
    residentPeak = residentBytes();
    watch.waitAll(burst);
    orders += burst;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  report(state, watch, orders);
  state.counters["rss_before_MB"] = residentBefore / 1e6;
  state.counters["rss_all_placed_MB"] = residentPeak / 1e6;
  state.counters["rss_after_MB"] = residentBytes() / 1e6;
  state.counters["heap_before_MB"] = heapBefore / 1e6;
  state.counters["heap_in_use_MB"] = heapInUse() / 1e6;
  state.counters["heap_held_MB"] = heapHeld() / 1e6;
  state.counters["kexsim_rss_MB"] = residentBytes(std::to_string(kexsim.pid)) / 1e6;
  state.counters["kexsim_cpu_us_per_order"] =
      (processCpuSeconds(kexsim.pid) - kexsimCpuBefore) * 1e6 / static_cast<double>(std::max<size_t>(orders, 1));
  instance->logout();
  wexel::releaseInstance(instance);
}

double selfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The streaming channel against a kexsim process of its own, `batch` orders
// queued at once: the CPU each side spends per order (this process: the
// library and the benchmark's placing and timing; kexsim: its one thread per
// connection serves the whole channel).
void BM_OrdersStreamingApart(benchmark::State& state) {
  const size_t batch = static_cast<size_t>(state.range(0));
  static QuietLogger logger;
  wexel::libraryStartup(&logger, 1, "Quarnel3/3,0,137,4293");
  KexsimProcess kexsim;
  if (kexsim.plainPort == 0) return state.SkipWithError("kexsim did not start");
  wexel::WInstanceConfig config;
  config.useOmsSsl = 0;
  wexel::WexelInstance* instance = wexel::createInstance(config);
  instance->logonAndWait("127.0.0.1", static_cast<int>(kexsim.plainPort), "demo", "demo", 10000, false, nullptr);
  Stopwatch watch;
  instance->setOrderStreamingListener(&watch);
  const double selfBefore = selfCpuSeconds();
  const double kexsimBefore = processCpuSeconds(kexsim.pid);
  const size_t orders = placeBatches(state, instance, watch, batch, nullptr);
  const double perOrder = 1e6 / static_cast<double>(std::max<size_t>(orders, 1));
  state.counters["client_cpu_us_per_order"] = (selfCpuSeconds() - selfBefore) * perOrder;
  state.counters["kexsim_cpu_us_per_order"] = (processCpuSeconds(kexsim.pid) - kexsimBefore) * perOrder;
  instance->setOrderStreamingListener(nullptr);
  instance->logout();
  wexel::releaseInstance(instance);
  report(state, watch, orders);
}

BENCHMARK(BM_OrdersStreamingApart)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdersOneShotBurst)
    ->ArgNames({"orders", "window", "tls"})
    ->Args({10000, 1000, 0})
    ->Args({10000, 1000, 1})
    ->Args({10000, 10000, 0})
    ->Args({10000, 10000, 1})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdersOneShot)->Arg(1)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdersStreaming)->Arg(1)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
