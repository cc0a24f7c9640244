// quarnel3::Client, the typed client of the host helper, against kexsim
// through the real module: the session's events as structs on the queue and
// on handlers, refused calls as quarnel3::Error with the component's message,
// an order placed and cancelled, and a destructor that leaves the module
// free to unload.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kexsim_server.h"
#include "quarnel3/client.h"
#include "quarnel3/host.h"

namespace {

using namespace std::chrono_literals;
using quarnel3::Client;

// Far beyond what any step takes; only keeps a broken build from hanging.
constexpr auto kLimit = 30s;

Client::Options options() {
  Client::Options o;
  o.module = QUARNEL3_MODULE_PATH;
  return o;
}

// A client connected to `kexsim` as demo, having seen Connected.
void connect(Client& client, const kexsim::Server& kexsim) {
  client.connect("127.0.0.1", kexsim.tlsPort(), "demo", "demo");
  const auto up = client.waitFor<quarnel3::Connected, quarnel3::Disconnected>(kLimit);
  ASSERT_TRUE(up.has_value());
  ASSERT_TRUE(std::holds_alternative<quarnel3::Connected>(*up)) << std::get<quarnel3::Disconnected>(*up).reason;
}

// A market that stands still from 2024-01-05 10:00, so that the quote's time is known.
kexsim::ServerOptions stillMarket() {
  kexsim::ServerOptions o;
  o.scenario.tickMs = 3600 * 1000;
  o.scenario.marketStart = "20240105100000";
  return o;
}

TEST(TypedClient, ConnectsAndQueuesTypedQuotes) {
  kexsim::Server kexsim(stillMarket());
  ASSERT_TRUE(kexsim.start());
  Client client(options());
  EXPECT_EQ(client.modulePath(), QUARNEL3_MODULE_PATH);
  EXPECT_FALSE(client.IsConnected());
  connect(client, kexsim);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_FALSE(client.GetKxClientVersionString().empty());

  client.ListenQuotes("SBER");
  const auto event = client.waitFor<quarnel3::UpdateQuote>(kLimit);
  ASSERT_TRUE(event.has_value());
  EXPECT_STREQ(quarnel3::eventName(*event), "UpdateQuote");
  const auto& quote = std::get<quarnel3::UpdateQuote>(*event);
  EXPECT_EQ(quote.symbol, "SBER");
  EXPECT_GT(quote.last, 0);
  using namespace std::chrono;
  EXPECT_EQ(quote.datetime, local_days{2024y / January / 5} + 10h);
  client.CancelQuotes("SBER");
  client.disconnect();
  const auto down = client.waitFor<quarnel3::Disconnected>(kLimit);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(std::get<quarnel3::Disconnected>(*down).reason, "Disconnected by user");
}

TEST(TypedClient, ARefusedCallThrowsErrorWithTheComponentsMessage) {
  kexsim::Server kexsim;
  ASSERT_TRUE(kexsim.start());
  Client client(options());
  struct Case {
    bool connected;
    const char* method;
    std::function<void(Client&)> call;
    const char* description;
  };
  const Case cases[] = {
      {false, "ListenQuotes", [](Client& c) { c.ListenQuotes("SBER"); },
       "Connection not established.. try to connect first!"},
      {true, "ListenQuotes", [](Client& c) { c.ListenQuotes("SBERR"); }, "Symbol not found SBERR"},
      {true, "CancelOrder", [](Client& c) { c.CancelOrder("D-10001", "SBER", "abc"); },
       "Cancel failed, bad orderId abc"},
      {true, "GetMoneyAccount", [](Client& c) { c.GetMoneyAccount("nosuch"); }, "Portfolio nosuch not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    if (c.connected && !client.IsConnected()) connect(client, kexsim);
    try {
      c.call(client);
      ADD_FAILURE() << "no exception";
    } catch (const quarnel3::Error& error) {
      EXPECT_EQ(error.method(), c.method);
      EXPECT_EQ(error.code(), E_FAIL);
      EXPECT_EQ(error.description(), c.description);
      EXPECT_EQ(std::string(error.what()), std::string(c.method) + ": " + c.description);
    }
  }
}

// The outcomes come to handlers on the component's threads; the rest of the
// events still go to the queue.
TEST(TypedClient, PlaceAndCancelEndInTheirOutcomeEventsOnHandlers) {
  kexsim::Server kexsim;
  ASSERT_TRUE(kexsim.start());
  Client client(options());
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> outcomes;
  const auto record = [&](std::string what) {
    std::lock_guard<std::mutex> hold(lock);
    outcomes.push_back(std::move(what));
    changed.notify_all();
  };
  client.on<quarnel3::OrderSucceeded>([&](const quarnel3::OrderSucceeded& e) {
    record("placed " + std::to_string(e.cookie) + " " + e.orderid);
  });
  client.on<quarnel3::OrderCancelSucceeded>([&](const quarnel3::OrderCancelSucceeded& e) {
    record("cancelled " + e.orderid);
  });
  const auto seen = [&](size_t n) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, kLimit, [&] { return outcomes.size() >= n; });
  };
  connect(client, kexsim);

  // A limit buy far below the market rests in the book.
  client.PlaceOrder("D-10001", "SBER", KxOrder_Action_Buy, KxOrder_Type_Limit, KxOrder_Validity_Day, 100, 3, 0, 7);
  ASSERT_TRUE(seen(1));
  client.CancelOrder("D-10001", "SBER", "1000000001");
  ASSERT_TRUE(seen(2));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"placed 7 1000000001", "cancelled 1000000001"}));

  // The query's rows, and its end, through the queue.
  client.GetMyOrders(false, "D-10001");
  const auto order = client.waitFor<quarnel3::SetMyOrder>(kLimit);
  ASSERT_TRUE(order.has_value());
  const auto& mine = std::get<quarnel3::SetMyOrder>(*order);
  EXPECT_EQ(mine.no, "1000000001");
  EXPECT_EQ(mine.state, KxOrder_State_Cancel);
  EXPECT_EQ(mine.action, KxOrder_Action_Buy);
  EXPECT_EQ(mine.price, 100);
  EXPECT_EQ(mine.cookie, 7);
  const auto done = client.waitFor<quarnel3::RowsDone>(kLimit);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(std::get<quarnel3::RowsDone>(*done).event, "SetMyOrder");
}

TEST(TypedClient, AWrongPasswordEndsInDisconnectedWithTheServersReason) {
  kexsim::Server kexsim;
  ASSERT_TRUE(kexsim.start());
  Client client(options());
  client.connect("127.0.0.1", kexsim.tlsPort(), "demo", "wrong");
  const auto answer = client.waitFor<quarnel3::Connected, quarnel3::Disconnected>(kLimit);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<quarnel3::Disconnected>(*answer));
  EXPECT_EQ(std::get<quarnel3::Disconnected>(*answer).reason, "Invalid login or password..");
}

// Once the client is gone, nothing of the module is in use, whatever it did:
// the module loaded beside it sees that at once.
TEST(TypedClient, TheDestructorLeavesTheModuleFreeToUnload) {
  kexsim::Server kexsim;
  ASSERT_TRUE(kexsim.start());
  std::shared_ptr<quarnel3::host::Module> module = quarnel3::host::Module::load(QUARNEL3_MODULE_PATH);
  ASSERT_TRUE(module);
  for (bool refused : {false, true}) {
    {
      Client client(options());
      connect(client, kexsim);
      client.ListenQuotes("SBER");
      if (refused) {
        EXPECT_THROW(client.ListenQuotes("SBERR"), quarnel3::Error);
      }
      ASSERT_TRUE(client.waitFor<quarnel3::UpdateQuote>(kLimit).has_value());
    }
    EXPECT_EQ(module->canUnloadNow(), S_OK) << refused;
  }
}

TEST(TypedClient, ARequestOfAModuleThatIsNotThereThrows) {
  Client::Options o;
  o.module = "/nonexistent/libquarnel3.so";
  try {
    Client client(o);
    ADD_FAILURE() << "no exception";
  } catch (const quarnel3::Error& error) {
    EXPECT_EQ(error.method(), "Client");
    EXPECT_NE(error.description().find("/nonexistent/libquarnel3.so"), std::string::npos) << error.what();
  }
}

TEST(TypedClient, DatesAndTimesConvertBothWays) {
  using namespace std::chrono;
  const struct {
    DATE date;
    quarnel3::Time time;
  } cases[] = {
      {0, local_days{1899y / December / 30}},
      {40968.0 + 37815.0 / 86400.0, local_days{2012y / February / 29} + 10h + 30min + 15s},
      {45296.0 + 10.0 / 24.0, local_days{2024y / January / 5} + 10h},
      {-1.25, local_days{1899y / December / 29} + 6h},  // day -1, then a quarter day
      {1.5, local_days{1899y / December / 31} + 12h},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarnel3::timeFromDate(c.date), c.time) << c.date;
    EXPECT_NEAR(quarnel3::dateFromTime(c.time), c.date, 1e-9) << c.date;
  }
  EXPECT_EQ(quarnel3::timeFromDate(0), quarnel3::kNoTime);
}

}  // namespace
