// kxgate end to end: a real redis-server on a free port in a temporary folder,
// kexsim in-process, and the gateway as a child process hosting the real
// component. What reaches Redis is read back with hiredis.
#include "kxgate_test_support.h"

namespace {

using namespace kxcli_testing;
using namespace kxgate_testing;

// Each subscribed kind in its own stream: a start gap, then the events of
// that kind for that symbol or portfolio, seq rising by one.
struct StreamCase {
  const char* stream;
  const char* event;
  const char* key;  // the field naming the symbol or portfolio
  const char* name;
};

const StreamCase kStreams[] = {
    {"gw:demo:quotes:SBER", "UpdateQuote", "symbol", "SBER"},
    {"gw:demo:books:SBER", "UpdateBidAsk", "symbol", "SBER"},
    {"gw:demo:ticks:SBER", "AddTick", "symbol", "SBER"},
    {"gw:demo:portfolio:D-10001", "SetPortfolio", "portfolio", "D-10001"},
};

// A place request of client alpha for one SBER below the market, so that it rests.
std::vector<std::pair<std::string, std::string>> placeRequest(const std::string& requestId,
                                                              const std::string& amount = "1") {
  return {{"op", "place"},    {"client", "alpha"}, {"request_id", requestId}, {"portfolio", "D-10001"},
          {"symbol", "SBER"}, {"action", "Buy"},   {"price", "240"},          {"amount", amount}};
}

TEST_F(GatewayTest, EachKindAppearsInItsStreamWithRisingSeq) {
  configure("quotes = SBER\nbooks = SBER\nticks = SBER\nportfolios = D-10001\n");
  start();
  await("gw:demo:quotes:SBER", [](const auto& e) { return count(e, "UpdateQuote") >= 1; });
  sim_.server().market().setPrice("MB", "SBER", 251);
  for (const StreamCase& c : kStreams) {
    SCOPED_TRACE(c.stream);
    const auto entries = await(c.stream, [&c](const auto& e) { return count(e, c.event) >= 1; });
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].at("event"), "Gap");
    EXPECT_EQ(entries[0].at("reason"), "start");
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].at("seq"), std::to_string(i + 1));
      if (i > 0) {
        EXPECT_EQ(entries[i].at(c.key), c.name) << entries[i].at("event");
      }
    }
  }
  const auto quotes = await("gw:demo:quotes:SBER", [](const auto& e) { return count(e, "UpdateQuote") >= 2; });
  EXPECT_TRUE(quotes.back().count("bid") && quotes.back().count("ask"));
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(errors().find("stopped"), std::string::npos) << errors();
}

// A dropped session: a Gap entry follows the data of the old session and
// comes before any data of the new one.
TEST_F(GatewayTest, ADroppedSessionLeavesAGapBeforeNewData) {
  configure("quotes = SBER\n");
  start();
  const std::string stream = "gw:demo:quotes:SBER";
  const size_t before = await(stream, [](const auto& e) { return count(e, "UpdateQuote") >= 1; }).size();
  sim_.server().dropConnections();
  const auto entries =
      await(stream, [&](const auto& e) { return e.size() > before + 1 && e.back().at("event") == "UpdateQuote"; });
  ASSERT_GT(entries.size(), before + 1);
  EXPECT_EQ(entries[before].at("event"), "Gap") << errors();
  EXPECT_EQ(entries[before].at("reason").rfind("disconnected", 0), 0u) << entries[before].at("reason");
  EXPECT_EQ(count(entries, "Gap"), 2u);  // the start's and the drop's
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].at("seq"), std::to_string(i + 1));
  EXPECT_NE(errors().find("disconnected"), std::string::npos);
  EXPECT_EQ(stop(SIGINT), 0);
}

// TLS to Redis: the gateway reaches Redis only on its TLS port, trusting
// the certificate made for the test; the test reads back over plain TCP.
class GatewayOverTlsTest : public GatewayTest {
 protected:
  GatewayOverTlsTest() : GatewayTest(true) {}
};

TEST_F(GatewayOverTlsTest, EntriesAndOrdersGoOverTls) {
  configure("quotes = SBER\n", "redis_url = rediss://127.0.0.1:" + std::to_string(redis_.tlsPort()) +
                                   "\nredis_tls_ca_file = " + home_.path() + "/redis.crt\n");
  start();
  const auto quotes = await("gw:demo:quotes:SBER", [](const auto& e) { return count(e, "UpdateQuote") >= 1; });
  EXPECT_EQ(quotes[0].at("event"), "Gap");
  redis_.add("gw:demo:orders:in", placeRequest("t1"));
  const auto outcomes = await("gw:demo:outcomes:alpha", [](const auto& e) { return !e.empty(); });
  EXPECT_EQ(outcomes[0].at("event"), "OrderSucceeded");
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A certificate the gateway does not trust: it does not start, and says why.
TEST_F(GatewayOverTlsTest, AnUntrustedCertificateIsRefused) {
  configure("", "redis_url = rediss://127.0.0.1:" + std::to_string(redis_.tlsPort()) +
                    "\nredis_tls_ca_file = /etc/ssl/certs/ca-certificates.crt\n");
  start();
  EXPECT_EQ(stop(0), 1);
  EXPECT_NE(errors().find("TLS handshake with 127.0.0.1:" + std::to_string(redis_.tlsPort()) + " failed"),
            std::string::npos)
      << errors();
}

// Requests and their outcomes, each in its client's stream; every request is
// acknowledged, the refused ones never reach the server.
struct OrderCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> request;
  const char* outcomes;  // the client's outcome stream
  const char* event;
  const char* reason;  // the start of the reason, if any
  size_t placesAfter;  // kexsim's order requests after this case
};

TEST_F(GatewayTest, RequestsAreAnsweredOnceAndRefusedWhenNotAllowed) {
  configure("portfolios = D-10001\n");
  start();
  const std::string in = "gw:demo:orders:in";
  const std::vector<std::pair<std::string, std::string>> place = placeRequest("r1");
  auto with = [&](std::vector<std::pair<std::string, std::string>> r, const std::string& key,
                  const std::string& value) {
    for (auto& kv : r) {
      if (kv.first == key) kv.second = value;
    }
    return r;
  };
  const OrderCase cases[] = {
      {"a place", place, "alpha", "OrderSucceeded", "", 1},
      {"the same request id again", place, "alpha", "Duplicate", "request_id already seen", 1},
      {"another client's same id", with(place, "client", "beta"), "beta", "OrderSucceeded", "", 2},
      {"a client outside the allow-list", with(with(place, "client", "mallory"), "request_id", "m1"), "mallory",
       "Refused", "client not allowed", 2},
      {"an unknown op", with(with(place, "op", "buy"), "request_id", "r2"), "alpha", "Refused", "malformed", 2},
      {"a price that is no number", with(with(place, "price", "lots"), "request_id", "r3"), "alpha", "Refused",
       "malformed", 2},
      {"no request id", with(place, "request_id", ""), "alpha", "Refused", "malformed", 2},
      {"an unknown portfolio", with(with(place, "portfolio", "X-1"), "request_id", "r4"), "alpha", "Refused",
       "unknown portfolio", 2},
      {"a cancel of nothing",
       {{"op", "cancel"},
        {"client", "beta"},
        {"request_id", "c1"},
        {"portfolio", "D-10001"},
        {"symbol", "SBER"},
        {"orderid", "abc"}},
       "beta",
       "OrderCancelFailed",
       "Cancel failed",
       2},
  };
  std::map<std::string, size_t> seen;
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = std::string("gw:demo:outcomes:") + c.outcomes;
    const size_t n = ++seen[stream];
    redis_.add(in, c.request);
    const auto outcomes = await(stream, [n](const auto& e) { return e.size() >= n; });
    ASSERT_EQ(outcomes.size(), n);
    const Entry& o = outcomes.back();
    EXPECT_EQ(o.at("event"), c.event);
    EXPECT_EQ(o.at("client"), c.outcomes);
    if (*c.reason) {
      EXPECT_EQ(o.count("reason") ? o.at("reason").rfind(c.reason, 0) : 1u, 0u) << o.at("event");
    }
    if (std::string(c.event) == "OrderSucceeded") {
      EXPECT_FALSE(o.at("orderid").empty());
    }
    EXPECT_EQ(places(), c.placesAfter);
  }
  // The order placed first, moved and then cancelled by its number.
  const std::string order = redis_.range("gw:demo:outcomes:alpha").front().at("orderid");
  const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> actions[] = {
      {"OrderMoveSucceeded",
       {{"op", "move"},
        {"client", "alpha"},
        {"request_id", "m-1"},
        {"portfolio", "D-10001"},
        {"orderid", order},
        {"price", "241"}}},
      {"OrderCancelSucceeded",
       {{"op", "cancel"},
        {"client", "alpha"},
        {"request_id", "c-1"},
        {"portfolio", "D-10001"},
        {"symbol", "SBER"},
        {"orderid", order}}},
  };
  for (const auto& [event, request] : actions) {
    const size_t n = ++seen["gw:demo:outcomes:alpha"];
    redis_.add(in, request);
    const auto outcomes = await("gw:demo:outcomes:alpha", [n](const auto& e) { return e.size() >= n; });
    ASSERT_EQ(outcomes.size(), n);
    EXPECT_EQ(outcomes.back().at("event"), event);
    EXPECT_EQ(outcomes.back().at("orderid"), order);
    EXPECT_EQ(outcomes.back().at("request_id"), request[2].second);
  }
  const redisReply* pending = redis_.command({"XPENDING", in, "kxgate"});
  ASSERT_TRUE(pending && pending->type == REDIS_REPLY_ARRAY);
  EXPECT_EQ(pending->element[0]->integer, 0);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Killed after its place left and before the answer: the restarted gateway
// finds the order by its cookie and answers, without a second place.
TEST_F(GatewayTest, AKilledGatewayAnswersAfterRestartWithoutPlacingAgain) {
  configure("portfolios = D-10001\n");
  sim_.server().faults().set("order", {kexsim::FaultType::kDelay, 0, 1500, 1});
  start();
  redis_.add("gw:demo:orders:in", placeRequest("k1", "2"));
  ASSERT_TRUE(waitFor([&] { return places() == 1; })) << errors();
  EXPECT_EQ(stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(waitFor([&] { return sim_.server().matching().orders("demo", "D-10001").size() == 1; }));
  EXPECT_TRUE(redis_.range("gw:demo:outcomes:alpha").empty());
  start();
  const auto outcomes = await("gw:demo:outcomes:alpha", [](const auto& e) { return !e.empty(); });
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].at("event"), "OrderSucceeded");
  EXPECT_EQ(outcomes[0].at("request_id"), "k1");
  EXPECT_EQ(outcomes[0].at("resolved"), "after restart");
  EXPECT_EQ(places(), 1u);
  EXPECT_EQ(sim_.server().matching().orders("demo", "D-10001").size(), 1u);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Redis restarted under a running gateway: the data written after it goes
// on with the same seq, and a request sent then is answered once.
TEST_F(GatewayTest, ARestartedRedisIsWrittenToAgain) {
  configure("quotes = SBER\nportfolios = D-10001\n");
  start();
  const std::string quotes = "gw:demo:quotes:SBER";
  const size_t before = await(quotes, [](const auto& e) { return count(e, "UpdateQuote") >= 1; }).size();
  redis_.restart();
  sim_.server().market().setPrice("MB", "SBER", 252);
  const auto entries = await(quotes, [&](const auto& e) { return e.size() > before; });
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].at("seq"), std::to_string(i + 1));
  redis_.add("gw:demo:orders:in", placeRequest("after-restart"));
  const auto outcomes = await("gw:demo:outcomes:alpha", [](const auto& e) { return !e.empty(); });
  EXPECT_EQ(outcomes[0].at("event"), "OrderSucceeded");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a wrong second answer
  EXPECT_EQ(redis_.range("gw:demo:outcomes:alpha").size(), 1u);
  EXPECT_EQ(places(), 1u);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The Python order client of the examples: a place answered, the same
// request id again answered Duplicate (its exit status 1), nothing placed twice.
TEST_F(GatewayTest, ThePythonOrderClientPlacesOnce) {
#ifndef KXGATE_PYTHON
  GTEST_SKIP() << "no Python with the redis package";
#else
  configure("portfolios = D-10001\n");
  start();
  const std::vector<std::string> env = {"REDIS_PASSWORD=" + RedisServer::password()};
  const std::vector<std::string> place = {KXGATE_PYTHON,  KXGATE_EXAMPLES "/order_client.py",
                                          "--port",       std::to_string(redis_.port()),
                                          "--prefix",     "gw",
                                          "--client",     "beta",
                                          "--request-id", "py-1",
                                          "--timeout",    "20",
                                          "place",        "D-10001",
                                          "SBER",         "Buy",
                                          "240",          "5"};
  const std::pair<int, const char*> runs[] = {{0, "'event': 'OrderSucceeded'"}, {1, "'event': 'Duplicate'"}};
  for (const auto& [status, line] : runs) {
    const std::string out = home_.path() + "/client.out";
    std::filesystem::remove(out);
    const pid_t pid = spawn(place, env, out);
    int waited = 0;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &waited, WNOHANG) == pid; })) << errors();
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(WEXITSTATUS(waited), status) << text.str();
    EXPECT_NE(text.str().find(line), std::string::npos) << text.str();
  }
  EXPECT_EQ(places(), 1u);
  EXPECT_EQ(stop(SIGTERM), 0);
#endif
}

// Configurations kxgate refuses at start, with exit status 2 and the reason,
// before it connects to anything.
struct RefusedConfig {
  const char* name;
  const char* lines;
  const char* reason;
};

const RefusedConfig kRefusedConfigs[] = {
    {"a password in the file", "password = demo\n", "the password is never written in the file"},
    {"a client certificate without its key",
     "password_env = KXGATE_TEST_PASSWORD\nredis_url = rediss://127.0.0.1:6380\nredis_tls_cert_file = /c.pem\n",
     "redis_tls_cert_file and redis_tls_key_file go together"},
    {"another URL scheme", "password_env = KXGATE_TEST_PASSWORD\nredis_url = http://127.0.0.1:6380\n",
     "bad redis_url 'http://127.0.0.1:6380'"},
    {"a password in the Redis URL", "password_env = KXGATE_TEST_PASSWORD\nredis_url = redis://u:p@127.0.0.1:1\n",
     "redis_url must not carry a password"},
    {"an unset password variable", "password_env = KXGATE_NO_SUCH_VARIABLE\n",
     "the password variable KXGATE_NO_SUCH_VARIABLE is not set"},
    {"an unreadable password file", "password_file = /nonexistent/password\n",
     "cannot read the password file /nonexistent/password"},
    {"an unknown key", "password_env = KXGATE_TEST_PASSWORD\nmaxlenn = 5\n", "unknown key 'maxlenn'"},
    {"a bad number", "password_env = KXGATE_TEST_PASSWORD\nmaxlen = many\n", "bad maxlen 'many'"},
    {"a queue too small", "password_env = KXGATE_TEST_PASSWORD\nqueue_limit = 99\n",
     "bad queue_limit '99': a whole number from 100 to"},
    {"a prefix with a colon", "password_env = KXGATE_TEST_PASSWORD\nprefix = a:b\n", "prefix must be"},
};

TEST(KxgateConfig, BadConfigurationsAreRefusedWithTheirReason) {
  Home home;
  home.setVariable("KXGATE_TEST_PASSWORD", "demo");
  for (const RefusedConfig& c : kRefusedConfigs) {
    SCOPED_TRACE(c.name);
    const std::string path = home.path() + "/bad.conf";
    std::ofstream(path) << "host = 127.0.0.1\nport = 1\nlogin = demo\n" << c.lines;
    const std::string log = home.path() + "/bad.err";
    std::filesystem::remove(log);
    const pid_t pid = spawn({KXGATE_PATH, path}, home.environment(), log);
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20)));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(c.reason), std::string::npos) << text.str();
  }
}

}  // namespace
