// The fixtures of the kxgate tests: a real redis-server on a free port in a
// temporary folder, kexsim in-process, and the gateway as a child process
// hosting the real component. What reaches Redis is read back with hiredis.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kxcli_test_support.h"

namespace kxgate_testing {

using namespace kxcli_testing;
using Entry = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Polls until `done` holds; false after `limit`.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

inline int freePort() {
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

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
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
inline int reap(pid_t pid, int signal) {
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
  // SIGSTOP holds it in place (connections open, nothing answered), SIGCONT lets it go on.
  void signal(int signal) { ::kill(pid_, signal); }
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
  // The stream's entries from the id `from` on (a time in ms is the first id of that ms).
  std::vector<Entry> range(const std::string& stream, const std::string& from = "-") {
    std::vector<Entry> out;
    const redisReply* r = command({"XRANGE", stream, from, "+"});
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
  explicit GatewayTest(bool tls = false, kexsim::Scenario scenario = kexsim::builtInScenario())
      : sim_(std::move(scenario)), redis_(home_.path(), tls) {}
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

inline size_t count(const std::vector<Entry>& entries, const std::string& event) {
  size_t n = 0;
  for (const Entry& e : entries) n += e.count("event") && e.at("event") == event;
  return n;
}

}  // namespace kxgate_testing
