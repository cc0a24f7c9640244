#include "chaos_run.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "chaos_ledger.h"
#include "chaos_log.h"
#include "kexsim_server.h"
#include "kxcli_component.h"

namespace chaos {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kexsim::Fault;
using kexsim::FaultType;

constexpr const char* kLogin = "demo";
constexpr const char* kPortfolio = "D-10001";
constexpr const char* kExchange = "MB";
constexpr double kStep = 0.01;

struct Instrument {
  const char* symbol;
  double base;
};
// Two securities of the built-in scenario, both with a price step of 0.01.
constexpr Instrument kInstruments[] = {{"SBER", 250.5}, {"GAZP", 160.2}};
constexpr size_t kInstrumentCount = std::size(kInstruments);

// The order faults kexsim draws from, each hitting one request: the fate of
// the action unknown (acted, then no reply), never reached the exchange, or an
// odd reply.
std::vector<Fault> orderFaults() {
  return {{FaultType::kActThenClose},  {FaultType::kActThenReset}, {FaultType::kResetUnread},
          {FaultType::kCloseUnanswered}, {FaultType::kReplyTwice},  {FaultType::kWrongCookie},
          {FaultType::kWrongTag},      {FaultType::kUnknownTag},   {FaultType::kEmpty500},
          {FaultType::kDelay, 0, 400}, {FaultType::kStatus, 500},  {FaultType::kStatus, 403}};
}

// The order lists a lost reply is resolved from come late now and then.
constexpr const char* kListKinds[] = {kexsim::kMyOrdersKind, kexsim::kPortfolioMassKind};
constexpr double kListDelayProbability = 0.3;
constexpr int kListDelayMs = 1500;

// The weather, one tick in N at random: the market moves, the portfolio
// stream is cut, every connection is cut (switching between one-shot and
// streaming orders for the sessions that follow).
constexpr auto kWeatherTick = 100ms;
constexpr int kMarketMoveEvery = 5;
constexpr int kPortfolioDropEvery = 25;
constexpr int kAllDropEvery = 70;
constexpr auto kProgressEvery = 5s;
// Between two actions of one host thread: four threads send about twenty
// actions a second, so that many of them meet a cut.
constexpr auto kActorPause = 50ms;
constexpr int kActorPauseSpreadMs = 300;

constexpr auto kConnectLimit = 30s;
constexpr auto kSettleLimit = 60s;
constexpr auto kTradesLimit = 15s;

kxcli::Word word(const std::string& text) { return {text, true}; }

std::string priceText(double price, bool offStep) {
  char text[32];
  std::snprintf(text, sizeof text, offStep ? "%.3f" : "%.2f", offStep ? price + kStep / 2 : price);
  return text;
}

class Run {
 public:
  Run(const RunOptions& options, kexsim::Server& server, kxcli::Component& component, Ledger& ledger)
      : options_(options), server_(server), component_(component), ledger_(ledger) {
    for (size_t i = 0; i < kInstrumentCount; ++i) mids_[i] = kInstruments[i].base;
    deadline_ = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(options.minutes * 60000));
  }

  void act() {
    std::thread cuts([this] { weather(); });
    std::vector<std::thread> actors;
    for (int i = 0; i < options_.threads; ++i) actors.emplace_back([this, i] { actor(i); });
    for (std::thread& t : actors) t.join();
    stopping_ = true;
    cuts.join();
  }

 private:
  // A slot for one more action; given back when the call is refused.
  bool reserve() {
    if (options_.minutes > 0) return Clock::now() < deadline_;
    if (reserved_.fetch_add(1) < options_.actions) return true;
    --reserved_;
    return false;
  }
  void unreserve() {
    if (options_.minutes <= 0) --reserved_;
  }

  void actor(int index) {
    std::mt19937_64 random(options_.seed * 7919 + static_cast<uint64_t>(index));
    while (reserve()) {
      if (oneAction(random)) {
        ++sent_;
      } else {
        unreserve();
        std::this_thread::sleep_for(30ms);  // most likely the session is coming back
      }
      std::this_thread::sleep_for(kActorPause + std::chrono::milliseconds(random() % kActorPauseSpreadMs));
    }
  }

  bool oneAction(std::mt19937_64& random) {
    const uint64_t draw = random() % 100;
    if (draw >= 60) {
      const ActKind kind = draw < 80 ? ActKind::kCancel : ActKind::kMove;
      double target = 0;
      if (std::optional<KnownOrder> order = ledger_.startAct(kind, random, &target)) {
        return actOn(*order, kind, target);
      }
    }
    return place(random, draw >= 55 && draw < 60);
  }

  bool place(std::mt19937_64& random, bool zeroCookie) {
    const size_t i = random() % kInstrumentCount;
    Place p;
    p.cookie = zeroCookie ? 0 : ledger_.nextCookie();
    p.symbol = kInstruments[i].symbol;
    p.action = 1 + static_cast<int32_t>(random() % 2);
    p.type = random() % 10 == 0 ? 1 : 2;
    // Limits around the spread: most rest, some cross it and fill at once.
    const double offset = (static_cast<double>(random() % 15) - 12) * kStep;
    p.price = p.type == 1 ? 0 : std::round((mids_[i].load() + (p.action == 1 ? offset : -offset)) / kStep) * kStep;
    p.amount = static_cast<double>(1 + random() % 5);
    const bool offStep = p.type == 2 && random() % 25 == 0;  // refused by the exchange
    p.sentPrice = priceText(p.price, offStep);
    ledger_.placing(p);
    HRESULT hr = E_FAIL;
    component_.call("PlaceOrder",
                    {word(kPortfolio), word(p.symbol), word(std::to_string(p.action)), word(std::to_string(p.type)),
                     word("1"), word(p.sentPrice), word(std::to_string(static_cast<int>(p.amount))),
                     word("0"), word(std::to_string(p.cookie))},
                    &hr);
    if (SUCCEEDED(hr)) return true;
    ledger_.placeRefused(p.cookie);
    return false;
  }

  bool actOn(const KnownOrder& order, ActKind kind, double target) {
    HRESULT hr = E_FAIL;
    const std::string number = std::to_string(order.number);
    if (kind == ActKind::kCancel) {
      component_.call("CancelOrder", {word(kPortfolio), word(order.symbol), word(number)}, &hr);
    } else {
      component_.call("MoveOrder", {word(kPortfolio), word(number), word(priceText(target, false))}, &hr);
    }
    if (SUCCEEDED(hr)) return true;
    ledger_.actRefused(order.number);
    return false;
  }

  void weather() {
    std::mt19937_64 random(options_.seed * 104729);
    bool streaming = false;
    Clock::time_point nextProgress = Clock::now() + kProgressEvery;
    while (!stopping_) {
      std::this_thread::sleep_for(kWeatherTick);
      if (random() % kMarketMoveEvery == 0) moveMarket(random);
      if (random() % kPortfolioDropEvery == 0) {
        server_.dropConnections(kexsim::kPortfolioKind);
        ++portfolioDrops_;
      }
      if (random() % kAllDropEvery == 0) {
        streaming = !streaming;
        component_.call("ConfigureClient", {word(std::string("useOrderStreaming=") + (streaming ? "yes" : "no"))});
        server_.dropConnections();
        ++allDrops_;
      }
      if (options_.progress && Clock::now() >= nextProgress) {
        nextProgress += kProgressEvery;
        std::fprintf(stderr, "chaos: %d actions sent, %d sessions, %d portfolio cuts, %d network cuts\n",
                     sent_.load(), ledger_.connectedCount(), portfolioDrops_, allDrops_);
      }
    }
  }

  void moveMarket(std::mt19937_64& random) {
    const size_t i = random() % kInstrumentCount;
    const double mid = kInstruments[i].base + (static_cast<double>(random() % 31) - 15) * kStep;
    mids_[i] = std::round(mid / kStep) * kStep;
    server_.market().setPrice(kExchange, kInstruments[i].symbol, mids_[i]);
  }

  const RunOptions& options_;
  kexsim::Server& server_;
  kxcli::Component& component_;
  Ledger& ledger_;
  std::atomic<double> mids_[kInstrumentCount];
  Clock::time_point deadline_;
  std::atomic<int> reserved_{0};
  std::atomic<int> sent_{0};
  std::atomic<bool> stopping_{false};
  int portfolioDrops_ = 0;  // the weather thread's own
  int allDrops_ = 0;
};

// A fresh profile and registry for the component, so its log holds this run only.
std::string prepareHome(const std::string& workDir) {
  namespace fs = std::filesystem;
  const fs::path home = fs::path(workDir) / "home";
  std::error_code ignored;
  fs::remove_all(home, ignored);
  fs::create_directories(home);
  fs::create_directories(fs::path(workDir) / "registry");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  ::setenv("QUARNEL3_REGISTRY_ROOT", (fs::path(workDir) / "registry").c_str(), 1);
  return (home / "Pellum" / "quarnel3-cli.log").string();
}

kexsim::ServerOptions serverOptions(uint64_t seed) {
  kexsim::ServerOptions options;
  options.seed = seed;
  // The market stands still but for the run's own moves, so that once the
  // run stops moving it, the book and its trades stay as they are.
  options.scenario.tickMs = 3600 * 1000;
  return options;
}

void injectFaults(kexsim::Server& server, const RunOptions& options) {
  server.faults().setRandom(kexsim::kOrderKind, orderFaults(), options.faultProbability, options.seed);
  for (const char* kind : kListKinds) {
    server.faults().setRandom(kind, {{FaultType::kListDelay, 0, kListDelayMs}}, kListDelayProbability, options.seed + 1);
  }
}

bool startSession(kxcli::Component& component, kexsim::Server& server, Ledger& ledger, std::string* error) {
  component.call("ConfigureClient", {word("autoReconnect=yes; reconnectDelayMs=100; reconnectMaxDelayMs=400; "
                                          "logLevel=5; useOrderStreaming=no")});
  component.call("connect", {word("127.0.0.1"), word(std::to_string(server.tlsPort())), word(kLogin), word(kLogin)});
  if (!ledger.waitConnected(1, kConnectLimit)) {
    *error = "no Connected from the component";
    return false;
  }
  HRESULT hr = E_FAIL;
  component.call("ListenPortfolio", {word(kPortfolio)}, &hr);
  if (FAILED(hr)) *error = "ListenPortfolio failed";
  return SUCCEEDED(hr);
}

// Trades are made when places and moves cross the market and when the market
// reaches resting orders; waits until the host has heard of as many.
void waitForTrades(kexsim::Server& server, Ledger& ledger) {
  const auto until = Clock::now() + kTradesLimit;
  while (Clock::now() < until && ledger.tradeCount() < server.matching().trades(kLogin, kPortfolio).size()) {
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(500ms);  // room for a trade reported twice
}

}  // namespace

bool runChaos(const RunOptions& options, Report* report, std::string* error) {
  const std::string logFile = prepareHome(options.workDir);
  kexsim::Server server(serverOptions(options.seed));
  if (!server.start(error)) return false;
  injectFaults(server, options);
  Ledger ledger;
  auto component = kxcli::Component::open(
      "", [&](const std::string& name, const kxcli::Line& line) { ledger.onEvent(name, line); }, error);
  if (!component) return false;
  if (!startSession(*component, server, ledger, error)) return false;

  Run(options, server, *component, ledger).act();
  if (options.progress) std::fprintf(stderr, "chaos: actions done; waiting for their outcomes\n");
  if (!ledger.waitSettled(kSettleLimit) && options.progress) {
    std::fprintf(stderr, "chaos: outcomes still missing after %lld s\n", static_cast<long long>(kSettleLimit.count()));
  }
  waitForTrades(server, ledger);

  ServerBook book{server.matching().orders(kLogin, kPortfolio), server.matching().trades(kLogin, kPortfolio),
                  server.log().ofKind(kexsim::kOrderKind)};
  const LedgerView view = ledger.freeze();
  component->release();
  component.reset();
  server.stop();
  *report = judge(view, readFailureTexts(logFile), book);
  return true;
}

}  // namespace chaos
