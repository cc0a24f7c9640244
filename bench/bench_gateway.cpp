// kexsim's firehose through kxgate into Redis, each a process of its own, a
// redis-server of its own on a free port. Figures per run: events/s the
// gateway published (from the seq of the streams' last entries), events/s
// each consumer read (XREAD BLOCK on the three quote streams, one connection
// each), and the delay from kexsim's send stamp (one quote in 65, trading
// status 77, the send time in its theoretical price) to a consumer. The peer:
// a plain hiredis writer pipelining XADDs of the same entries into the same
// Redis, the ceiling Redis sets. The order rows: place requests appended at
// a steady rate, the time from the request's XADD to its outcome read,
// beside a thread that answers each request straight through Redis.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"


namespace {

using bench::Child;
using bench::monotonicMicros;
using bench::processCpuSeconds;
using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

constexpr double kRunSeconds = 3;
const char* const kSymbols[] = {"SBER", "GAZP", "KXRA"};
const char* const kPassword = "bench-redis";

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// A blocking hiredis connection, authenticated.
class Connection {
 public:
  explicit Connection(int port) : c_(redisConnect("127.0.0.1", port)) {
    if (!c_ || c_->err) throw std::runtime_error("redis did not answer");
    freeReplyObject(command({"AUTH", kPassword}));
  }
  ~Connection() { redisFree(c_); }
  redisReply* command(const Args& args) {
    append(args);
    void* reply = nullptr;
    redisGetReply(c_, &reply);
    return static_cast<redisReply*>(reply);
  }
  void append(const Args& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& a : args) argv.push_back(a.data()), lens.push_back(a.size());
    redisAppendCommandArgv(c_, static_cast<int>(args.size()), argv.data(), lens.data());
  }
  bool drain(size_t replies) {
    for (size_t i = 0; i < replies; ++i) {
      void* reply = nullptr;
      if (redisGetReply(c_, &reply) != REDIS_OK) return false;
      freeReplyObject(reply);
    }
    return true;
  }

 private:
  redisContext* c_;
};

// A redis-server of its own in a temporary folder, nothing saved.
class RedisServer {
 public:
  RedisServer()
      : folder_(std::filesystem::temp_directory_path() / ("bench-gateway-" + std::to_string(getpid()))),
        port_(freePort()) {
    std::filesystem::create_directories(folder_);
    server_ = std::make_unique<Child>(Args{REDIS_SERVER_PATH, "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                           "--dir", folder_.string(), "--save", "", "--appendonly", "no",
                                           "--requirepass", kPassword},
                                      false, (folder_ / "redis.log").string());
    for (int i = 0; i < 500; ++i) {
      redisContext* c = redisConnect("127.0.0.1", port_);
      const bool up = c && !c->err;
      if (c) redisFree(c);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("redis-server did not start");
  }
  ~RedisServer() {
    server_.reset();
    std::filesystem::remove_all(folder_);
  }
  int port() const { return port_; }
  pid_t pid() const { return server_->pid; }
  const std::filesystem::path& folder() const { return folder_; }
  void flush() { freeReplyObject(Connection(port_).command({"FLUSHALL"})); }

 private:
  std::filesystem::path folder_;
  int port_;
  std::unique_ptr<Child> server_;
};

RedisServer& redis() {
  static RedisServer server;
  return server;
}

// kexsim with its firehose at `rate` quotes a second (-1 unpaced, 0 none).
struct Kexsim : Child {
  int port = 0;
  explicit Kexsim(int rate)
      : Child(rate ? Args{KEXSIM_PATH, "--port", "0", "--firehose", std::to_string(rate)}
                   : Args{KEXSIM_PATH, "--port", "0"},
              true) {
    readLine();  // the plain port
    std::sscanf(readLine().c_str(), "kexsim tls port %d", &port);
  }
};

// kxgate on kexsim and the benchmark's Redis, with the quotes of the three
// symbols and orders of client alpha; its profile folder in Redis's folder.
struct Gateway : Child {
  static Args arguments(int kexsimPort) {
    const std::filesystem::path conf = redis().folder() / "kxgate.conf";
    std::ofstream(conf) << "host = 127.0.0.1\nport = " << kexsimPort << "\nlogin = demo\npassword_env = BENCH_KXGATE_PASSWORD\n"
                        << "redis_url = redis://127.0.0.1:" << redis().port() << "\nredis_password_env = BENCH_REDIS_PASSWORD\n"
                        << "prefix = bench\nmaxlen = 100000\nquotes = SBER, GAZP, KXRA\n"
                        << "portfolios = D-10001\nclients = alpha\ncomponent = useOrderStreaming=yes\n";
    setenv("BENCH_KXGATE_PASSWORD", "demo", 1);
    setenv("BENCH_REDIS_PASSWORD", kPassword, 1);
    setenv("HOME", redis().folder().c_str(), 1);
    return {KXGATE_PATH, conf.string()};
  }
  explicit Gateway(int kexsimPort)
      : Child(arguments(kexsimPort), false, (redis().folder() / "kxgate.err").string()) {}
};

std::string stream(const char* symbol) { return std::string("bench:demo:quotes:") + symbol; }

// Reads the three quote streams from where they end now; counts entries and
// takes the delays of stamped quotes.
class Consumer {
 public:
  explicit Consumer(int port) : redis_(port), thread_([this] { run(); }) {}
  ~Consumer() {
    stop_ = true;
    thread_.join();
  }
  uint64_t entries() const { return entries_.load(); }
  std::vector<double> takeDelays() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(delays_, {});
  }

 private:
  void run() {
    std::map<std::string, std::string> last;
    for (const char* s : kSymbols) last[stream(s)] = "$";
    while (!stop_) {
      Args args{"XREAD", "COUNT", "5000", "BLOCK", "200", "STREAMS"};
      for (const auto& [name, id] : last) args.push_back(name);
      for (const auto& [name, id] : last) args.push_back(id);
      redisReply* r = redis_.command(args);
      if (!r) return;
      const double now = monotonicMicros();
      if (r->type == REDIS_REPLY_ARRAY) {
        for (size_t s = 0; s < r->elements; ++s) take(r->element[s], now, last);
      }
      freeReplyObject(r);
    }
  }
  void take(const redisReply* s, double now, std::map<std::string, std::string>& last) {
    const redisReply* entries = s->element[1];
    entries_ += entries->elements;
    for (size_t i = 0; i < entries->elements; ++i) {
      const redisReply* kv = entries->element[i]->element[1];
      std::string status, sent;
      for (size_t k = 0; k + 1 < kv->elements; k += 2) {
        if (std::strcmp(kv->element[k]->str, "trading_status") == 0) status = kv->element[k + 1]->str;
        if (std::strcmp(kv->element[k]->str, "theor_price") == 0) sent = kv->element[k + 1]->str;
      }
      if (status == "77") {
        std::lock_guard<std::mutex> hold(mutex_);
        delays_.push_back(now - std::atof(sent.c_str()));
      }
    }
    if (entries->elements) last[s->element[0]->str] = entries->element[entries->elements - 1]->element[0]->str;
  }

  Connection redis_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> entries_{0};
  std::mutex mutex_;
  std::vector<double> delays_;
  std::thread thread_;
};

// The seq of the streams' last entries added up: what the gateway has published.
uint64_t published(Connection& c) {
  uint64_t total = 0;
  for (const char* s : kSymbols) {
    redisReply* r = c.command({"XREVRANGE", stream(s), "+", "-", "COUNT", "1"});
    if (r && r->type == REDIS_REPLY_ARRAY && r->elements == 1) {
      const redisReply* kv = r->element[0]->element[1];
      for (size_t k = 0; k + 1 < kv->elements; k += 2) {
        if (std::strcmp(kv->element[k]->str, "seq") == 0) total += std::strtoull(kv->element[k + 1]->str, nullptr, 10);
      }
    }
    freeReplyObject(r);
  }
  return total;
}

// Consumers read while something publishes for kRunSeconds: their rate and delays.
// CPU per published event of the writer (the gateway, or none for the peer)
// and of redis-server.
void measure(benchmark::State& state, std::vector<std::unique_ptr<Consumer>>& consumers,
             const std::function<uint64_t()>& publishedSoFar, pid_t writer = -1) {
  for (auto _ : state) {
    for (auto& c : consumers) c->takeDelays();
    std::vector<uint64_t> read0;
    for (auto& c : consumers) read0.push_back(c->entries());
    const uint64_t published0 = publishedSoFar();
    const double writer0 = writer > 0 ? processCpuSeconds(writer) : 0, redis0 = processCpuSeconds(redis().pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kRunSeconds));
    const uint64_t published1 = publishedSoFar();
    const double writerCpu = writer > 0 ? processCpuSeconds(writer) - writer0 : 0;
    const double redisCpu = processCpuSeconds(redis().pid()) - redis0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double read = 0;
    std::vector<double> delays;
    for (size_t i = 0; i < consumers.size(); ++i) {
      read += static_cast<double>(consumers[i]->entries() - read0[i]);
      const std::vector<double> d = consumers[i]->takeDelays();
      delays.insert(delays.end(), d.begin(), d.end());
    }
    state.SetIterationTime(seconds);
    const double events = static_cast<double>(published1 - published0);
    state.counters["published_per_s"] = events / seconds;
    if (writer > 0) state.counters["gateway_us_per_event"] = events > 0 ? writerCpu * 1e6 / events : 0;
    state.counters["redis_us_per_event"] = events > 0 ? redisCpu * 1e6 / events : 0;
    state.counters["read_per_s_per_consumer"] = read / seconds / static_cast<double>(consumers.size());
    if (!delays.empty()) {
      state.counters["delay_p50_us"] = percentile(delays, 0.5);
      state.counters["delay_p99_us"] = percentile(delays, 0.99);
    }
  }
}

std::vector<std::unique_ptr<Consumer>> consumers(int n) {
  std::vector<std::unique_ptr<Consumer>> out;
  for (int i = 0; i < n; ++i) out.push_back(std::make_unique<Consumer>(redis().port()));
  return out;
}

// The firehose at range(1) quotes a second through kxgate, range(0) consumers.
void BM_Gateway(benchmark::State& state) {
  redis().flush();
  Kexsim kexsim(static_cast<int>(state.range(1)));
  if (kexsim.port == 0) return state.SkipWithError("kexsim did not start");
  Gateway gateway(kexsim.port);
  Connection probe(redis().port());
  for (int i = 0; i < 1000 && published(probe) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (published(probe) == 0) return state.SkipWithError("kxgate published nothing");
  auto readers = consumers(static_cast<int>(state.range(0)));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
  measure(state, readers, [&] { return published(probe); }, gateway.pid);
}

// An UpdateQuote entry as the gateway writes it.
Args quoteEntry(const std::string& key, uint64_t seq) {
  return {"XADD",     key,        "MAXLEN",  "~",         "100000",      "*",          "event",    "UpdateQuote",
          "symbol",   "SBER",     "datetime", "2026-12-13T10:00:00", "open", "250.1", "high", "252.4", "low",
          "249.7",    "close",    "250",      "last",     "251.37",    "volume",     "1234567",  "size",
          "3",        "bid",      "251.36",   "ask",      "251.38",    "bidsize",    "120",      "asksize",
          "85",       "open_int", "0",        "go_buy",   "0",         "go_sell",    "0",        "go_base",
          "0",        "go_base_backed", "0",  "high_limit", "0",       "low_limit",  "0",        "trading_status",
          "0",        "volat",    "0",        "theor_price", "",       "seq",        std::to_string(seq)};
}

// The peer: the same entries written by one hiredis connection, 1000 to a pipeline.
void BM_PlainPipelinedXadd(benchmark::State& state) {
  redis().flush();
  std::atomic<uint64_t> written{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    Connection c(redis().port());
    for (uint64_t seq = 1; !stop;) {
      for (int i = 0; i < 1000; ++i, ++seq) c.append(quoteEntry(stream(kSymbols[seq % 3]), seq));
      if (!c.drain(1000)) return;
      written += 1000;
    }
  });
  auto readers = consumers(static_cast<int>(state.range(0)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  measure(state, readers, [&] { return written.load(); });
  stop = true;
  writer.join();
}

constexpr const char* kOrdersIn = "bench:demo:orders:in";
constexpr const char* kOutcomes = "bench:demo:outcomes:alpha";

// Place requests of alpha at range(0) a second for kRunSeconds, each timed
// from its XADD to the read of the entry carrying its request_id on kOutcomes.
void roundTrips(benchmark::State& state) {
  const double period = 1e6 / static_cast<double>(state.range(0));
  for (auto _ : state) {
    std::mutex mutex;
    std::map<std::string, double> sentAt;
    std::vector<double> trips;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      Connection c(redis().port());
      std::string last = "$";
      while (!stop) {
        redisReply* r = c.command({"XREAD", "BLOCK", "200", "STREAMS", kOutcomes, last});
        const double now = monotonicMicros();
        if (r && r->type == REDIS_REPLY_ARRAY) {
          const redisReply* entries = r->element[0]->element[1];
          for (size_t i = 0; i < entries->elements; ++i) {
            last = entries->element[i]->element[0]->str;
            const redisReply* kv = entries->element[i]->element[1];
            for (size_t k = 0; k + 1 < kv->elements; k += 2) {
              if (std::strcmp(kv->element[k]->str, "request_id") != 0) continue;
              std::lock_guard<std::mutex> hold(mutex);
              trips.push_back(now - sentAt[kv->element[k + 1]->str]);
            }
          }
        }
        freeReplyObject(r);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader's XREAD is waiting
    Connection writer(redis().port());
    const double start = monotonicMicros();
    int sent = 0;
    for (; monotonicMicros() - start < kRunSeconds * 1e6; ++sent) {
      const double due = start + sent * period;
      while (monotonicMicros() < due) std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::string id = "b";
      id += std::to_string(sent);
      {
        std::lock_guard<std::mutex> hold(mutex);
        sentAt[id] = monotonicMicros();
      }
      freeReplyObject(writer.command({"XADD", kOrdersIn, "*", "op", "place", "client", "alpha", "request_id", id,
                                      "portfolio", "D-10001", "symbol", "SBER", "action", "Buy", "price", "240",
                                      "amount", "1"}));
    }
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (trips.size() >= static_cast<size_t>(sent)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    reader.join();
    state.SetIterationTime((monotonicMicros() - start) / 1e6);
    state.counters["orders_per_s"] = sent / kRunSeconds;
    state.counters["answered"] = static_cast<double>(trips.size());
    state.counters["round_trip_p50_us"] = percentile(trips, 0.5);
    state.counters["round_trip_p99_us"] = percentile(trips, 0.99);
  }
}

// Through kxgate and kexsim (one session, order streaming on).
void BM_GatewayOrderRoundTrip(benchmark::State& state) {
  redis().flush();
  Kexsim kexsim(0);
  if (kexsim.port == 0) return state.SkipWithError("kexsim did not start");
  Gateway gateway(kexsim.port);
  Connection probe(redis().port());
  // Ready once the request group is there.
  for (int i = 0; i < 1000; ++i) {
    redisReply* r = probe.command({"XINFO", "GROUPS", kOrdersIn});
    const bool ready = r && r->type == REDIS_REPLY_ARRAY && r->elements > 0;
    freeReplyObject(r);
    if (ready) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  roundTrips(state);
}

// The peer: the same requests answered by a thread that reads each one
// (XREAD BLOCK) and appends an entry with its request_id: the part of the
// round trip Redis itself takes, with no gateway and no server.
void BM_RedisEchoRoundTrip(benchmark::State& state) {
  redis().flush();
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    Connection c(redis().port());
    std::string last = "$";
    while (!stop) {
      redisReply* r = c.command({"XREAD", "BLOCK", "200", "STREAMS", kOrdersIn, last});
      if (r && r->type == REDIS_REPLY_ARRAY) {
        const redisReply* entries = r->element[0]->element[1];
        for (size_t i = 0; i < entries->elements; ++i) {
          last = entries->element[i]->element[0]->str;
          const redisReply* kv = entries->element[i]->element[1];
          for (size_t k = 0; k + 1 < kv->elements; k += 2) {
            if (std::strcmp(kv->element[k]->str, "request_id") != 0) continue;
            freeReplyObject(c.command({"XADD", kOutcomes, "*", "event", "Echo", "request_id", kv->element[k + 1]->str}));
          }
        }
      }
      freeReplyObject(r);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the echo's XREAD is waiting
  roundTrips(state);
  stop = true;
  echo.join();
}

BENCHMARK(BM_Gateway)
    ->ArgNames({"consumers", "rate"})
    ->Args({1, 300000})
    ->Args({8, 300000})
    ->Args({1, 50000})
    ->Args({8, 50000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainPipelinedXadd)
    ->ArgNames({"consumers"})
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_GatewayOrderRoundTrip)
    ->ArgNames({"orders_per_s"})
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_RedisEchoRoundTrip)
    ->ArgNames({"orders_per_s"})
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
