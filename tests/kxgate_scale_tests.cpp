// kxgate under load: kexsim's firehose read by eight consumer processes, a
// thousand order requests from four clients with a kill -9 in the middle, and
// the requests a crash left pending resolved from the server's order list.
#include <algorithm>
#include <numeric>
#include <regex>
#include <set>

#include "kxgate_test_support.h"

namespace {

using namespace kxcli_testing;
using namespace kxgate_testing;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr auto kLongWait = std::chrono::seconds(240);  // bounds a hang, under sanitizers too

kexsim::Scenario firehose(int rate) {
  kexsim::Scenario scenario = kexsim::builtInScenario();
  scenario.firehoseRate = rate;
  return scenario;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The exit status of a child once it has ended by itself; -1 if it did not within the limit.
int exitStatus(pid_t pid) {
  int status = 0;
  if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kLongWait)) {
    reap(pid, SIGKILL);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class FirehoseTest : public GatewayTest {
 protected:
  FirehoseTest() : GatewayTest(false, firehose(10000)) {}
  long long length(const std::string& stream) {
    const redisReply* r = redis_.command({"XLEN", stream});
    return r && r->type == REDIS_REPLY_INTEGER ? r->integer : 0;
  }
  // Until every stream holds at least `n` entries.
  bool filled(const std::vector<std::string>& streams, long long n) {
    return waitFor(
        [&] {
          for (const std::string& s : streams) {
            if (length(s) < n) return false;
          }
          return true;
        },
        kLongWait);
  }
};

// Eight consumers, each a process of its own reading all three quote streams
// from their beginning: each reads every entry the gateway wrote, seq rising
// by one with no hole and no repeat.
TEST_F(FirehoseTest, EightConsumersEachReadEveryQuoteInOrder) {
  const std::vector<std::string> streams = {"gw:demo:quotes:SBER", "gw:demo:quotes:GAZP", "gw:demo:quotes:KXRA"};
  configure("quotes = SBER, GAZP, KXRA\nmaxlen = 100000000\n");
  std::vector<pid_t> consumers;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::string> argv = {SEQ_READER_PATH, std::to_string(redis_.port())};
    argv.insert(argv.end(), streams.begin(), streams.end());
    consumers.push_back(spawn(argv, {"REDIS_PASSWORD=" + RedisServer::password()},
                              home_.path() + "/consumer" + std::to_string(i) + ".out"));
  }
  start();
  // A few seconds of the firehose: some thousands of quotes in every stream.
  EXPECT_TRUE(filled(streams, 5000)) << errors();
  EXPECT_EQ(stop(SIGTERM), 0);  // everything queued is written
  std::string expected;
  for (const std::string& s : streams) {
    const std::vector<Entry> entries = redis_.range(s);
    expected += s + " entries=" + std::to_string(entries.size()) +
                " quotes=" + std::to_string(count(entries, "UpdateQuote")) + " bad=0\n";
    redis_.add(s, {{"event", "End"}});
  }
  for (size_t i = 0; i < consumers.size(); ++i) {
    SCOPED_TRACE("consumer " + std::to_string(i));
    EXPECT_EQ(exitStatus(consumers[i]), 0);
    // The reader lists the streams in name order.
    std::vector<std::string> lines;
    std::stringstream in(expected);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& l : lines) sorted += l + "\n";
    EXPECT_EQ(fileText(home_.path() + "/consumer" + std::to_string(i) + ".out"), sorted);
  }
}

// One request of the load: who sends it, with which id, and what it must get.
struct Load {
  std::string client;
  Fields request;
  std::string expected;  // OrderSucceeded, Duplicate or Refused
};

Fields place(const std::string& client, const std::string& id, const std::string& portfolio = "D-10001",
             const std::string& price = "240") {
  return {{"op", "place"},    {"client", client}, {"request_id", id}, {"portfolio", portfolio},
          {"symbol", "SBER"}, {"action", "Buy"},  {"price", price},   {"amount", "1"}};
}

// A thousand requests of alpha, beta, gamma and delta: mostly new places;
// every tenth the same request id as the client's last place; some refused
// (malformed, an unknown portfolio, and mallory, who is not allowed).
std::vector<Load> loadOf(size_t n) {
  const char* const clients[] = {"alpha", "beta", "gamma", "delta"};
  std::map<std::string, std::string> lastPlace;
  std::vector<Load> load;
  for (size_t i = 0; i < n; ++i) {
    const std::string client = clients[i % 4];
    const std::string id = client + "-" + std::to_string(i);
    if (i % 10 == 9 && lastPlace.count(client)) {
      load.push_back({client, place(client, lastPlace[client]), "Duplicate"});
    } else if (i % 25 == 7) {
      load.push_back({client, place(client, id, "D-10001", "lots"), "Refused"});
    } else if (i % 25 == 12) {
      load.push_back({client, place(client, id, "X-1"), "Refused"});
    } else if (i % 25 == 17) {
      load.push_back({client, place("mallory", id), "Refused"});
    } else {
      load.push_back({client, place(client, id), "OrderSucceeded"});
      lastPlace[client] = id;
    }
  }
  return load;
}

std::string valueOf(const Fields& fields, const std::string& name) {
  for (const auto& [k, v] : fields) {
    if (k == name) return v;
  }
  return "";
}

// Each client's requests appended by a thread of its own, on its own connection.
void sendAll(int port, const std::vector<Load>& load, const std::string& client) {
  redisContext* c = redisConnect("127.0.0.1", port);
  ASSERT_TRUE(c && !c->err);
  freeReplyObject(redisCommand(c, "AUTH %s", RedisServer::password().c_str()));
  for (const Load& l : load) {
    if (l.client != client) continue;
    std::vector<std::string> args{"XADD", "gw:demo:orders:in", "*"};
    for (const auto& [k, v] : l.request) args.insert(args.end(), {k, v});
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& a : args) argv.push_back(a.data()), lens.push_back(a.size());
    auto* r = static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data()));
    EXPECT_TRUE(r && r->type == REDIS_REPLY_STRING);
    if (r) freeReplyObject(r);
  }
  redisFree(c);
}

// A thousand requests, the gateway killed with SIGKILL when about a third are
// answered and started again: every request gets exactly one outcome,
// duplicates are answered Duplicate, refused requests never reach kexsim,
// and kexsim holds exactly the orders answered OrderSucceeded.
TEST_F(GatewayTest, AThousandRequestsThroughAKillAreEachAnsweredOnce) {
  const std::vector<std::string> outcomeStreams = {"alpha", "beta", "gamma", "delta", "mallory"};
  configure("portfolios = D-10001\nclients = alpha, beta, gamma, delta\nmaxlen = 100000\n");
  const std::vector<Load> load = loadOf(1000);
  start();
  std::vector<std::thread> senders;
  for (const char* client : {"alpha", "beta", "gamma", "delta"}) {
    senders.emplace_back([&, client] { sendAll(redis_.port(), load, client); });
  }
  auto answered = [&] {
    size_t n = 0;
    for (const std::string& c : outcomeStreams) {
      const redisReply* r = redis_.command({"XLEN", "gw:demo:outcomes:" + c});
      n += r && r->type == REDIS_REPLY_INTEGER ? static_cast<size_t>(r->integer) : 0;
    }
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return answered() >= 300; }, kLongWait)) << errors();
  EXPECT_EQ(stop(SIGKILL), 128 + SIGKILL);
  start();
  for (std::thread& t : senders) t.join();
  EXPECT_TRUE(waitFor([&] { return answered() >= load.size(); }, kLongWait)) << answered() << "\n" << errors();
  EXPECT_EQ(stop(SIGTERM), 0);  // whatever it still had to write is written

  // The outcomes of each request id, in order.
  std::map<std::string, std::vector<Entry>> outcomes;  // client/request_id
  for (const std::string& c : outcomeStreams) {
    for (Entry& e : redis_.range("gw:demo:outcomes:" + c)) outcomes[c + "/" + e["request_id"]].push_back(e);
  }
  std::map<std::string, std::vector<std::string>> expected;
  for (const Load& l : load) {
    expected[valueOf(l.request, "client") + "/" + valueOf(l.request, "request_id")].push_back(l.expected);
  }
  ASSERT_EQ(outcomes.size(), expected.size());
  std::set<std::string> succeeded;
  size_t placed = 0;
  for (const auto& [key, events] : expected) {
    SCOPED_TRACE(key);
    // A duplicate may be answered before the place it repeats: compared in any order.
    std::vector<std::string> got, want = events;
    for (Entry& o : outcomes[key]) {
      got.push_back(o["event"]);
      if (o["event"] == "OrderSucceeded") succeeded.insert(o["orderid"]);
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    placed += events.front() == "OrderSucceeded";
  }
  EXPECT_EQ(succeeded.size(), placed);
  EXPECT_EQ(places(), placed);  // no request placed twice, none refused placed
  std::set<std::string> held;
  for (const auto& o : sim_.server().matching().orders("demo", "D-10001")) held.insert(std::to_string(o.number));
  EXPECT_EQ(held, succeeded);
  const redisReply* pending = redis_.command({"XPENDING", "gw:demo:orders:in", "kxgate"});
  ASSERT_TRUE(pending && pending->type == REDIS_REPLY_ARRAY);
  EXPECT_EQ(pending->element[0]->integer, 0);
}

// Requests a crash left pending after their id was taken: the restarted
// gateway reads the server's order list and answers from it what was done,
// sends what was not, and answers a pending duplicate Duplicate.
struct PendingCase {
  const char* name;
  const char* op;
  char order;         // which order: 'A', 'B' active, 'C' cancelled, 'D' moved to 239
  const char* price;  // a move's
  const char* event;
  bool resolved;  // answered from the order list, nothing sent
};

const PendingCase kPending[] = {
    {"a cancel of an order already cancelled", "cancel", 'C', "", "OrderCancelSucceeded", true},
    {"a move of an order already at its price", "move", 'D', "239", "OrderMoveSucceeded", true},
    {"a move of an order no longer active", "move", 'C', "238", "OrderMoveFailed", true},
    {"a cancel of an active order", "cancel", 'A', "", "OrderCancelSucceeded", false},
    {"a move of an active order", "move", 'B', "237", "OrderMoveSucceeded", false},
};

TEST_F(GatewayTest, PendingCancelsAndMovesAreLookedUpBeforeTheyAreSent) {
  configure("portfolios = D-10001\n");
  start();
  const std::string in = "gw:demo:orders:in";
  std::map<char, std::string> orders;
  size_t answers = 0;
  auto request = [&](const Fields& fields) {
    redis_.add(in, fields);
    const size_t n = ++answers;
    return await("gw:demo:outcomes:alpha", [n](const auto& e) { return e.size() >= n; }).back();
  };
  for (char o : {'A', 'B', 'C', 'D'}) orders[o] = request(place("alpha", std::string("p") + o))["orderid"];
  auto action = [&](const std::string& op, const std::string& id, char order, const std::string& price) {
    Fields f = {{"op", op},         {"client", "alpha"},      {"request_id", id},
                {"portfolio", "D-10001"}, {"orderid", orders[order]}};
    f.emplace_back(op == "cancel" ? "symbol" : "price", op == "cancel" ? "SBER" : price);
    return f;
  };
  ASSERT_EQ(request(action("cancel", "cC", 'C', ""))["event"], "OrderCancelSucceeded");
  ASSERT_EQ(request(action("move", "mD", 'D', "239"))["event"], "OrderMoveSucceeded");
  EXPECT_EQ(stop(SIGTERM), 0);

  // What a crash leaves: each request read by the gateway's consumer, its id
  // taken with the cookie and the entry, no outcome; and a second entry of
  // the last one's id, read too.
  const size_t sentBefore = places();
  for (const PendingCase& c : kPending) {
    redis_.add(in, action(c.op, std::string("x-") + c.name, c.order, c.price));
  }
  redis_.add(in, action("move", std::string("x-") + kPending[4].name, 'B', "237"));
  const redisReply* read = redis_.command({"XREADGROUP", "GROUP", "kxgate", "gateway", "STREAMS", in, ">"});
  ASSERT_TRUE(read && read->type == REDIS_REPLY_ARRAY);
  std::vector<std::string> ids;
  for (size_t i = 0; i < read->element[0]->element[1]->elements; ++i) {
    ids.push_back(read->element[0]->element[1]->element[i]->element[0]->str);
  }
  ASSERT_EQ(ids.size(), std::size(kPending) + 1);
  for (size_t i = 0; i < std::size(kPending); ++i) {
    redis_.command({"SET", std::string("gw:demo:seen:alpha:x-") + kPending[i].name, "0 " + ids[i]});
  }
  start();
  const auto all =
      await("gw:demo:outcomes:alpha", [&](const auto& e) { return e.size() >= answers + std::size(kPending) + 1; });
  std::map<std::string, std::vector<Entry>> got;  // by request id
  for (size_t i = answers; i < all.size(); ++i) got[all[i].at("request_id")].push_back(all[i]);
  size_t sent = 0;
  for (const PendingCase& c : kPending) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> answered = got[std::string("x-") + c.name];
    // The last case's id came twice: one answer is Duplicate, in either order.
    const bool twice = &c == &kPending[std::size(kPending) - 1];
    ASSERT_EQ(answered.size(), twice ? 2u : 1u);
    if (twice) {
      EXPECT_EQ(count(answered, "Duplicate"), 1u);
      if (answered[0].at("event") == "Duplicate") std::swap(answered[0], answered[1]);
    }
    const Entry& o = answered[0];
    EXPECT_EQ(o.at("event"), c.event) << (o.count("reason") ? o.at("reason") : "");
    EXPECT_EQ(o.count("resolved") > 0, c.resolved);
    sent += !c.resolved;
  }
  EXPECT_EQ(places(), sentBefore + sent);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// What standard error says of full queues: a "full" line and a "caught up"
// line for each time the queue filled, in turn; the second with the count of
// entries dropped meanwhile.
struct Episodes {
  size_t full = 0;
  std::vector<uint64_t> dropped;  // of each "caught up" line
  bool alternate = true;          // the lines came in turn, "full" first
};

Episodes episodesOf(const std::string& errors) {
  const std::string kFull = "queue toward Redis full", kCaughtUp = "queue toward Redis caught up: ";
  Episodes e;
  std::stringstream in(errors);
  for (std::string line; std::getline(in, line);) {
    if (line.find(kFull) != std::string::npos) {
      e.alternate &= e.full++ == e.dropped.size();
    } else if (const size_t at = line.find(kCaughtUp); at != std::string::npos) {
      e.alternate &= e.full == e.dropped.size() + 1;
      e.dropped.push_back(std::stoull(line.substr(at + kCaughtUp.size())));
    }
  }
  return e;
}

// The count a Gap for dropped entries carries; 0 for any other entry.
uint64_t droppedBy(const Entry& e) {
  static const std::regex kReason("dropped ([0-9]+) entries: the queue toward Redis was full");
  std::smatch m;
  if (e.at("event") != "Gap" || !std::regex_match(e.at("reason"), m, kReason)) return 0;
  return std::stoull(m[1]);
}

// Redis held in place (SIGSTOP) under the firehose while an order's answer
// comes in. Past queue_limit, quotes are dropped and counted instead of
// queued. Once Redis goes on: each stream has a Gap with the count before
// its next quotes, seq has no hole, no more than the limit waited in the
// queue, the outcome was kept, and standard error said so once for the
// episode, not once per quote.
TEST_F(FirehoseTest, AFullQueueDropsQuotesBehindAGapAndKeepsOutcomes) {
  const std::vector<std::string> streams = {"gw:demo:quotes:SBER", "gw:demo:quotes:GAZP", "gw:demo:quotes:KXRA"};
  constexpr size_t kLimit = 1000;
  constexpr size_t kBatch = 1000;  // the most the writer takes at once: on its way to Redis, out of the queue
  configure("quotes = SBER, GAZP, KXRA\nmaxlen = 100000000\nqueue_limit = 1000\n");
  sim_.server().faults().set("order", {kexsim::FaultType::kDelay, 0, 1500, 1});
  start();
  ASSERT_TRUE(filled(streams, 1000)) << errors();
  redis_.add("gw:demo:orders:in", place("alpha", "while-held"));
  ASSERT_TRUE(waitFor([&] { return places() == 1; })) << errors();
  // Held with no episode open, so that the one the hold begins is counted from here.
  ASSERT_TRUE(waitFor(
      [&] {
        const Episodes e = episodesOf(errors());
        return e.full == e.dropped.size();
      },
      kLongWait));
  const size_t before = episodesOf(errors()).full;
  redis_.signal(SIGSTOP);
  EXPECT_TRUE(waitFor([&] { return episodesOf(errors()).full > before; }, kLongWait)) << errors();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the order's answer, held 1.5 s by kexsim, comes meanwhile
  using namespace std::chrono;
  const std::string resumed = std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  redis_.signal(SIGCONT);

  const auto outcomes = await("gw:demo:outcomes:alpha", [](const auto& e) { return !e.empty(); });
  EXPECT_EQ(outcomes[0].at("event"), "OrderSucceeded");
  // Written from the resume on, in each stream: what waited in the queue,
  // then the Gap for what was dropped, then new quotes.
  size_t waited = 0;
  for (const std::string& s : streams) {
    SCOPED_TRACE(s);
    std::vector<Entry> after;
    auto gap = after.end();
    EXPECT_TRUE(waitFor(
        [&] {
          after = redis_.range(s, resumed);
          gap = std::find_if(after.begin(), after.end(), [](const Entry& e) { return droppedBy(e) > 0; });
          return gap != after.end() && gap + 1 != after.end();
        },
        kLongWait))
        << errors();
    waited += static_cast<size_t>(gap - after.begin());
  }
  EXPECT_LE(waited, kLimit + kBatch);
  EXPECT_EQ(stop(SIGTERM), 0);

  uint64_t droppedInGaps = 0;
  for (const std::string& s : streams) {
    SCOPED_TRACE(s);
    const std::vector<Entry> entries = redis_.range(s);
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].at("seq"), std::to_string(i + 1));
      droppedInGaps += droppedBy(entries[i]);
      if (entries[i].at("event") == "Gap") {
        EXPECT_TRUE(entries[i].at("reason") == "start" || droppedBy(entries[i]) > 0) << entries[i].at("reason");
      }
    }
  }
  const Episodes episodes = episodesOf(errors());
  EXPECT_TRUE(episodes.alternate) << errors();
  ASSERT_EQ(episodes.dropped.size(), episodes.full) << errors();  // written out at the stop
  ASSERT_GT(episodes.full, before);
  EXPECT_GT(episodes.dropped[before], 100u);  // the hold's episode, in one pair of lines
  // A stream's gap still due at the stop is not written.
  EXPECT_GE(std::accumulate(episodes.dropped.begin(), episodes.dropped.end(), uint64_t{0}), droppedInGaps);
  const redisReply* pending = redis_.command({"XPENDING", "gw:demo:orders:in", "kxgate"});
  ASSERT_TRUE(pending && pending->type == REDIS_REPLY_ARRAY);
  EXPECT_EQ(pending->element[0]->integer, 0);
}

}  // namespace
