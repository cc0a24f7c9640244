// What the end-to-end benchmarks share: kexsim and kxcli as processes of
// their own, and the component loaded with dlopen (as a host loads it) with
// a sink that counts UpdateQuote events and measures kexsim's send stamps.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_process.h"
#include "quarnel3/host.h"
#include "quarnel3/quarnel3.h"


namespace e2e {

using bench::Child;
using bench::monotonicMicros;
using bench::processCpuSeconds;

constexpr int kStampStatus = 77;  // the trading status of a stamped quote
inline const char* const kSymbols[] = {"SBER", "GAZP", "KXRA"};

// The component and kxcli built here, or others named in the environment
// (QUARNEL3_BENCH_MODULE, QUARNEL3_BENCH_KXCLI), to compare two builds with
// the same server.
inline std::string fromEnvironment(const char* name, const char* builtHere) {
  const char* value = std::getenv(name);
  return value && *value ? value : builtHere;
}

inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double selfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// kexsim with these options (e.g. --firehose RATE, --replay FILE); its port.
struct Kexsim : Child {
  int port = 0;
  explicit Kexsim(std::vector<std::string> options) : Child(withPath(std::move(options))) {
    std::sscanf(readLine().c_str(), "kexsim plain port %d", &port);
    readLine();
  }
  // Its quotes firehose at `rate` quotes a second (-1: unpaced).
  static std::vector<std::string> firehose(int rate) { return {"--firehose", std::to_string(rate)}; }

 private:
  static std::vector<std::string> withPath(std::vector<std::string> options) {
    options.insert(options.begin(), {KEXSIM_PATH, "--port", "0"});
    return options;
  }
};

inline BSTR text(const quarnel3::host::Runtime& runtime, const std::string& ascii) {
  std::u16string wide(ascii.begin(), ascii.end());
  return runtime.SysAllocString(wide.c_str());
}

// The component with a counting sink, configured with `config` (ConfigureClient,
// when not empty), connected and listening to the quotes. With `timeEveryQuote`
// the sink notes when the first and the last quote came.
class Client {
 public:
  explicit Client(int port, const std::string& config = "", bool timeEveryQuote = false) : timed_(timeEveryQuote) {
    std::string error;
    module_ = quarnel3::host::Module::load(fromEnvironment("QUARNEL3_BENCH_MODULE", MODULE_PATH), &error);
    if (!module_ || FAILED(module_->createInstance(CLSID_KxServer, IID_IKxServer, reinterpret_cast<void**>(&server_)))) {
      throw std::runtime_error("the component did not load: " + error);
    }
    sink_ = quarnel3::host::newEventSink([this](const quarnel3::host::SinkCall& call) { return onEvent(call); });
    quarnel3::host::adviseEvents(server_, sink_, &cookie_);
    const auto& rt = module_->runtime();
    if (!config.empty()) {
      BSTR settings = text(rt, config);
      const HRESULT hr = server_->ConfigureClient(settings);
      rt.SysFreeString(settings);
      if (FAILED(hr)) throw std::runtime_error("ConfigureClient refused " + config);
    }
    BSTR host = text(rt, "127.0.0.1"), login = text(rt, "demo"), password = text(rt, "demo");
    server_->connect(host, static_cast<USHORT>(port), login, password);
    rt.SysFreeString(host), rt.SysFreeString(login), rt.SysFreeString(password);
    for (int i = 0; i < 1000 && !connected_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!connected_.load()) throw std::runtime_error("no Connected from kexsim");
    for (const char* symbol : kSymbols) {
      BSTR s = text(rt, symbol);
      server_->ListenQuotes(s);
      rt.SysFreeString(s);
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    server_->disconnect();
    quarnel3::host::unadviseEvents(server_, cookie_);
    sink_->Release();
    server_->Release();
  }

  uint64_t quotes() const { return quotes_.load(); }
  // The delays measured since the last call, in microseconds.
  std::vector<double> takeDelays() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(delays_, {});
  }
  // When the first and the last quote came (monotonic µs), and how many
  // stamped quotes came with an earlier stamp than one before them.
  double firstQuoteMicros() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return first_;
  }
  double lastQuoteMicros() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_;
  }
  uint64_t stampsOutOfOrder() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return outOfOrder_;
  }

 private:
  HRESULT onEvent(const quarnel3::host::SinkCall& call) {
    if (call.id == DISPID_Connected) connected_.store(true);
    if (call.id != DISPID_UpdateQuote || call.params.cArgs != 23) return S_OK;
    quotes_.fetch_add(1, std::memory_order_relaxed);
    // Arguments come last first: trading_status is the third from the end.
    const bool stamped = call.params.rgvarg[2].lVal == kStampStatus;
    if (!stamped && !timed_) return S_OK;
    const double now = monotonicMicros();
    std::lock_guard<std::mutex> hold(mutex_);
    if (timed_) {
      if (first_ == 0) first_ = now;
      last_ = now;
    }
    if (stamped) {
      const double stamp = call.params.rgvarg[0].dblVal;
      delays_.push_back(now - stamp);
      if (stamp < lastStamp_) ++outOfOrder_;
      lastStamp_ = stamp;
    }
    return S_OK;
  }

  const bool timed_;
  std::shared_ptr<quarnel3::host::Module> module_;
  IKxServer* server_ = nullptr;
  IDispatch* sink_ = nullptr;
  DWORD cookie_ = 0;
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> quotes_{0};
  mutable std::mutex mutex_;
  std::vector<double> delays_;
  double first_ = 0, last_ = 0, lastStamp_ = 0;
  uint64_t outOfOrder_ = 0;
};

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// A fresh directory under $TMPDIR (or /tmp), removed with what it holds.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quarnel3-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary directory");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(path_.c_str());
  }
  // A path in the directory, removed with it.
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace e2e
