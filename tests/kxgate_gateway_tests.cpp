// kxgate end to end: a real redis-server on a free port in a temporary folder,
// kexsim in-process, and the gateway as a child process hosting the real
// component. What reaches Redis is read back with hiredis.
#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kxcli_test_support.h"

namespace {

using namespace kxcli_testing;
using Entry = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Polls until `done` holds; false after `limit`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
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

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> args, envp;
  for (std::string& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends a child: `signal`, then SIGKILL if it is still there after 20 s.
int reap(pid_t pid, int signal) {
  ::kill(pid, signal);
  int status = 0;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A redis-server of its own, its data in the test's folder, stopped after.
class RedisServer {
 public:
  // With `tls`, it also listens with TLS on tlsPort(), with a certificate
  // for 127.0.0.1 made for it (folder/redis.crt, its own CA).
  explicit RedisServer(const std::string& folder, bool tls = false) : port_(freePort()) {
    std::vector<std::string> args{
        REDIS_SERVER_PATH, "--port", std::to_string(port_), "--bind", "127.0.0.1",     "--dir",   folder,
        "--save",          "",       "--appendonly",        "no",     "--requirepass", password()};
    if (tls) {
      tlsPort_ = freePort();
      const pid_t openssl = spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                   "-subj", "/CN=kxgate-test", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                   folder + "/redis.key", "-out", folder + "/redis.crt"},
                                  {}, folder + "/openssl.log");
      int status = 0;
      EXPECT_TRUE(waitFor([&] { return ::waitpid(openssl, &status, WNOHANG) == openssl; }));
      EXPECT_EQ(status, 0);
      args.insert(args.end(),
                  {"--tls-port", std::to_string(tlsPort_), "--tls-cert-file", folder + "/redis.crt", "--tls-key-file",
                   folder + "/redis.key", "--tls-ca-cert-file", folder + "/redis.crt", "--tls-auth-clients", "no"});
    }
    args_ = args;
    log_ = folder + "/redis.log";
    launch();
  }
  ~RedisServer() {
    if (last_) freeReplyObject(last_);
    if (context_) redisFree(context_);
    if (pid_ > 0) reap(pid_, SIGTERM);
  }
  // Stops it with its data saved and starts it again on the same ports.
  void restart() {
    command({"SHUTDOWN", "SAVE"});
    EXPECT_EQ(reap(pid_, 0), 0);
    redisFree(context_);
    context_ = nullptr;
    launch();
  }
  void launch() {
    pid_ = spawn(args_, {}, log_);
    const bool up = waitFor(
        [this] {
          redisContext* c = redisConnect("127.0.0.1", port_);
          const bool ok = c && !c->err;
          if (c) redisFree(c);
          return ok;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(up) << "redis-server did not start";
    context_ = redisConnect("127.0.0.1", port_);
    command({"AUTH", password()});
  }
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  static std::string password() { return "s3cret-for-tests"; }

  redisReply* command(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    if (last_) freeReplyObject(last_);
    last_ = nullptr;
    if (!context_) return nullptr;
    last_ =
        static_cast<redisReply*>(redisCommandArgv(context_, static_cast<int>(args.size()), argv.data(), lens.data()));
    return last_;
  }
  std::vector<Entry> range(const std::string& stream) {
    std::vector<Entry> out;
    const redisReply* r = command({"XRANGE", stream, "-", "+"});
    if (!r || r->type != REDIS_REPLY_ARRAY) return out;
    for (size_t i = 0; i < r->elements; ++i) {
      Entry e;
      const redisReply* kv = r->element[i]->element[1];
      for (size_t k = 0; k + 1 < kv->elements; k += 2) e[kv->element[k]->str] = kv->element[k + 1]->str;
      out.push_back(std::move(e));
    }
    return out;
  }
  void add(const std::string& stream, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<std::string> args{"XADD", stream, "*"};
    for (const auto& [k, v] : fields) args.insert(args.end(), {k, v});
    const redisReply* r = command(args);
    ASSERT_TRUE(r && r->type == REDIS_REPLY_STRING);
  }

 private:
  int port_;
  int tlsPort_ = 0;
  std::vector<std::string> args_;
  std::string log_;
  pid_t pid_ = -1;
  redisContext* context_ = nullptr;
  redisReply* last_ = nullptr;
};

// kexsim, Redis and the gateway's configuration; the gateway started and
// stopped on demand.
class GatewayTest : public ::testing::Test {
 protected:
  explicit GatewayTest(bool tls = false) : redis_(home_.path(), tls) {}
  ~GatewayTest() override {
    if (gateway_ > 0) reap(gateway_, SIGKILL);
  }

  // `redis` replaces the plain redis_url line when given.
  void configure(const std::string& extra, const std::string& redis = "") {
    std::ofstream(home_.path() + "/password") << "demo\n";
    std::ofstream(home_.path() + "/redis-password") << RedisServer::password() << "\n";
    std::ofstream(home_.path() + "/kxgate.conf")
        << "# the test's gateway\n"
        << "host = 127.0.0.1\nport = " << sim_.server().tlsPort() << "\nlogin = demo\n"
        << "password_file = " << home_.path() << "/password\n"
        << (redis.empty() ? "redis_url = redis://127.0.0.1:" + std::to_string(redis_.port()) + "\n" : redis)
        << "redis_password_file = " << home_.path() << "/redis-password\n"
        << "prefix = gw\nmaxlen = 1000\nclients = alpha, beta\n"
        << "component = autoReconnect=yes; reconnectDelayMs=100; reconnectMaxDelayMs=400\n"
        << extra;
  }
  void start() {
    gateway_ = spawn({KXGATE_PATH, home_.path() + "/kxgate.conf"}, home_.environment(), home_.path() + "/kxgate.err");
  }
  int stop(int signal) {
    const int status = reap(gateway_, signal);
    gateway_ = -1;
    return status;
  }
  std::string errors() const {
    std::ifstream in(home_.path() + "/kxgate.err");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The entries of a stream once `done` holds for them.
  std::vector<Entry> await(const std::string& stream, const std::function<bool(const std::vector<Entry>&)>& done) {
    std::vector<Entry> entries;
    EXPECT_TRUE(waitFor([&] { return done(entries = redis_.range(stream)); })) << stream << "\n" << errors();
    return entries;
  }
  size_t places() { return sim_.server().log().ofKind("order").size(); }

  Home home_;
  Simulator sim_;
  RedisServer redis_;
  pid_t gateway_ = -1;
};

size_t count(const std::vector<Entry>& entries, const std::string& event) {
  size_t n = 0;
  for (const Entry& e : entries) n += e.count("event") && e.at("event") == event;
  return n;
}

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
