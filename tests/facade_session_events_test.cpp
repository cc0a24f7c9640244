// Connected and Disconnected through the real module: every session end is
// told by one Disconnected before the next Connected, while autoReconnect
// brings back sessions that kexsim keeps cutting at every stage; and a host
// that connects again from its Disconnected handler never has its handler
// run inside itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "facade_test_support.h"
#include "kexsim_server.h"

namespace {

#ifdef QUARNEL3_SANITIZED
constexpr bool kSanitized = true;  // ten times slower: fewer rounds
#else
constexpr bool kSanitized = false;
#endif

using namespace facade_testing;
using kexsim::Fault;
using kexsim::FaultType;

// The Connected and Disconnected the sink got, in order, as "C" and "D".
std::string lifecycleOf(TestSink& sink) {
  std::string out;
  for (const Event& e : sink.events()) {
    if (e.id == DISPID_Connected) out += 'C';
    if (e.id == DISPID_Disconnected) out += 'D';
  }
  return out;
}

// A loopback port that refuses every connection: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(socket_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

// Ways a session that is up gets lost, each at another stage of the session
// that autoReconnect makes next.
struct Loss {
  const char* name;
  std::function<void(kexsim::Server&, int round)> cut;
};

const Loss kLosses[] = {
    {"the connections cut", [](kexsim::Server& sim, int) { sim.dropConnections(); }},
    {"cut again while the attempt logs on or loads its securities",
     [](kexsim::Server& sim, int round) {
       sim.dropConnections();
       std::this_thread::sleep_for(std::chrono::microseconds(round * 397 % 4000));
       sim.dropConnections();
     }},
    {"the next session's guide cut mid-way",
     [](kexsim::Server& sim, int) {
       sim.faults().set("guide", Fault{FaultType::kCloseMidBody, 0, 0, 1});
       sim.dropConnections();
     }},
    {"the next session's securities list slow, and cut again while it is on its way",
     [](kexsim::Server& sim, int round) {
       sim.faults().set("guide", Fault{FaultType::kDelay, 0, 20, 1});
       sim.dropConnections();
       std::this_thread::sleep_for(std::chrono::microseconds(4000 + round * 211 % 12000));
       sim.dropConnections();
     }},
};

// autoReconnect with the shortest waits, kexsim cutting the session in every
// round at another stage: however the ends and the comebacks interleave, the
// host sees Connected and Disconnected strictly take turns.
TEST(SessionEvents, EveryLossIsToldOnceBeforeTheNextConnected) {
  kexsim::ServerOptions options;
  options.scenario.tickMs = 5;  // quotes show soon that a new session's feed is up
  kexsim::Server sim(options);
  ASSERT_TRUE(sim.start());
  Client client;
  ASSERT_EQ(client.configure("autoReconnect=yes; reconnectDelayMs=1; reconnectMaxDelayMs=2; maxWorkerThreads=2"), S_OK);
  ASSERT_EQ(client.connect("127.0.0.1", sim.tlsPort(), "demo", "demo"), S_OK);
  ASSERT_TRUE(client.sink->waitFor(DISPID_Connected));
  // A feed to lose, made again by every reconnect before its Connected.
  ASSERT_EQ(call(client.server.get(), "ListenQuotes", args(Arg::text(u"SBER"))), S_OK);
  constexpr int kRounds = kSanitized ? 100 : 500;
  for (int round = 0; round < kRounds; ++round) {
    const Loss& loss = kLosses[round % std::size(kLosses)];
    SCOPED_TRACE(std::to_string(round) + ": " + loss.name);
    // A feed cut just as the reconnect subscribes on it can be lost without a
    // report; asking again (refused if the session has gone meanwhile) gives
    // every round a connection to cut.
    call(client.server.get(), "ListenQuotes", args(Arg::text(u"SBER")));
    const size_t quotes = client.sink->count(DISPID_UpdateQuote);
    ASSERT_TRUE(client.sink->waitFor(DISPID_UpdateQuote, quotes + 1));  // the session's feed is up
    const size_t connected = client.sink->count(DISPID_Connected);
    loss.cut(sim, round);
    ASSERT_TRUE(client.sink->waitFor(DISPID_Connected, connected + 1));
  }
  EXPECT_EQ(client.disconnect(), S_OK);  // its Disconnected has been fired when it returns
  const std::string lifecycle = lifecycleOf(*client.sink);
  ASSERT_GE(lifecycle.size(), 2u * (kRounds + 1));
  for (size_t i = 0; i < lifecycle.size(); ++i) ASSERT_EQ(lifecycle[i], "CD"[i % 2]) << "event " << i;
  EXPECT_EQ(lifecycle.size() % 2, 0u);
}

// A host that answers every Disconnected with a new connect, against a port
// that refuses: each connect returns before the Disconnected it leads to is
// fired, so the handler never runs inside itself however often it connects.
TEST(SessionEvents, ConnectingFromTheDisconnectedHandlerDoesNotNest) {
  RefusingPort refusing;
  Client client;
  ASSERT_EQ(client.configure("maxWorkerThreads=1"), S_OK);
  constexpr int kConnects = kSanitized ? 1000 : 10000;
  IKxServer* server = client.server.get();
  std::atomic<int> depth{0};
  std::atomic<int> deepest{0};
  std::atomic<int> connects{1};
  std::atomic<int> failedConnects{0};
  client.sink->onEvent([&](const Event& e) {
    if (e.id != DISPID_Disconnected) return S_OK;
    const int now = ++depth;
    deepest = std::max(deepest.load(), now);
    if (connects < kConnects) {
      ++connects;
      const HRESULT hr = call(server, "connect",
                              args(Arg::text(u"127.0.0.1"), Arg::i4(refusing.port()), Arg::text(u"demo"),
                                   Arg::text(u"demo")));
      failedConnects += hr != S_OK;
    }
    --depth;
    return S_OK;
  });
  ASSERT_EQ(client.connect("127.0.0.1", refusing.port(), "demo", "demo"), S_OK);
  ASSERT_TRUE(client.sink->waitFor(DISPID_Disconnected, kConnects));
  EXPECT_EQ(deepest.load(), 1);
  EXPECT_EQ(failedConnects.load(), 0);
  const std::vector<Event> events = client.sink->events();
  ASSERT_EQ(events.size(), static_cast<size_t>(kConnects));  // one Disconnected each, nothing else
  const std::u16string reason = events.front().args.at(0).text;
  EXPECT_FALSE(reason.empty());
  for (const Event& e : events) ASSERT_EQ(e.args.at(0).text, reason);
}

}  // namespace
