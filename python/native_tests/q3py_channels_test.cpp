// The channels toward Python without Python: what each policy keeps, that
// the counts add up, that a waiting producer is let go, and that streams
// come after the callbacks.
#include "q3py_channels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace q3py {
namespace {

// kOrder is not one of the router's quote, book or trades indices, so its events carry no
// subscription key and always go through as kBlock.
constexpr uint16_t kQuote = 0, kBook = 1, kTick = 2, kOrder = 3;
// This wanted mask has a 1 for indices 0 to 7, so each channel opened with it takes all four
// events.
const std::vector<uint8_t> kAll(8, 1);

// A quote "A1" is symbol A, number 1; a book row "A1:0/2" is row 0 of 2.
struct Pushed {
  uint16_t event;
  std::string symbol;
  int number;
  int row = 0, nrows = 0;
};

void push(Router& router, const Pushed& p) {
  EventData* data = router.fresh();
  data->event = p.event;
  // Router::push reads a book row's row and row count at values 1 and 2. Every other event keeps
  // only the symbol and the number, so in both shapes the number is last, where label() reads it.
  data->values = {kxcli::Value::text(p.symbol), kxcli::Value::integer(p.row), kxcli::Value::integer(p.nrows),
                  kxcli::Value::integer(p.number)};
  if (p.event != kBook) data->values = {kxcli::Value::text(p.symbol), kxcli::Value::integer(p.number)};
  router.push(data, {});
}

// A null entry is the end of an answer, queued by rowsDone.
std::string label(const Entry& entry) {
  if (!entry.data) return "end";
  const auto& v = entry.data->values;
  return v[0].asText() + std::to_string(v.back().asInteger());
}

std::vector<std::string> takeAll(Channel& channel) {
  bool closed = false;
  std::vector<std::string> out;
  for (const Entry& entry : channel.take(&closed)) out.push_back(label(entry));
  return out;
}

// A channel counts each event offered to it as produced, whether it is queued, conflated or
// dropped, so the four outcomes must add up to it.
bool addsUp(const ChannelStats& s) { return s.produced == s.delivered + s.conflated + s.dropped + s.queued; }

struct PolicyCase {
  const char* name;
  Policy policy;
  size_t capacity;
  std::vector<Pushed> pushed;
  std::vector<std::string> taken;
  uint64_t conflated, dropped;
};

class Policies : public testing::TestWithParam<PolicyCase> {};

TEST_P(Policies, KeepWhatTheirPolicySays) {
  const PolicyCase& c = GetParam();
  Router router(kQuote, kBook, kTick);
  const auto channel = router.open(c.capacity, kAll, false);
  // Policies are keyed by event and symbol. Orders are never keyed, so they stay kBlock whatever
  // is set here.
  for (const char* symbol : {"A", "B"}) {
    for (uint16_t event : {kQuote, kBook}) router.setPolicy(event, symbol, c.policy);
  }
  for (const Pushed& p : c.pushed) push(router, p);
  EXPECT_EQ(takeAll(*channel), c.taken);
  const ChannelStats stats = channel->stats();
  EXPECT_EQ(stats.produced, c.pushed.size());
  EXPECT_EQ(stats.conflated, c.conflated);
  EXPECT_EQ(stats.dropped, c.dropped);
  EXPECT_TRUE(addsUp(stats));
}

// In the first case, A1 and B1 are queued. A2 finds A's group non-empty and moves A1's node to the
// end of the queue, leaving B1, A2. A3 does the same, so B1, A3 are taken, with 2 conflated. In
// the drop-book case only row 0 decides the dropping, so row 1 gets in over the capacity of 1.
INSTANTIATE_TEST_SUITE_P(
    Channel, Policies,
    testing::Values(
        PolicyCase{"ConflateKeepsTheLatestPerSymbolInArrivalOrder", Policy::kConflate, 8,
                   {{kQuote, "A", 1}, {kQuote, "B", 1}, {kQuote, "A", 2}, {kQuote, "A", 3}}, {"B1", "A3"}, 2, 0},
        PolicyCase{"ConflateNeverTouchesOtherEvents", Policy::kConflate, 8,
                   {{kQuote, "A", 1}, {kOrder, "O", 1}, {kQuote, "A", 2}, {kOrder, "O", 2}}, {"O1", "A2", "O2"}, 1,
                   0},
        PolicyCase{"ConflateReplacesAWholeBookSnapshot", Policy::kConflate, 8,
                   {{kBook, "A", 1, 0, 2}, {kBook, "A", 2, 1, 2}, {kBook, "A", 3, 0, 2}, {kBook, "A", 4, 1, 2}},
                   {"A3", "A4"}, 2, 0},
        PolicyCase{"DropDropsNewEventsWhenFull", Policy::kDrop, 2,
                   {{kQuote, "A", 1}, {kQuote, "B", 1}, {kQuote, "A", 2}, {kQuote, "B", 2}}, {"A1", "B1"}, 0, 2},
        PolicyCase{"DropDropsABookSnapshotWhole", Policy::kDrop, 1,
                   {{kBook, "A", 1, 0, 2}, {kBook, "A", 2, 1, 2}, {kBook, "A", 3, 0, 2}, {kBook, "A", 4, 1, 2}},
                   {"A1", "A2"}, 0, 2},
        PolicyCase{"BlockKeepsAllWithRoom", Policy::kBlock, 8,
                   {{kQuote, "A", 1}, {kQuote, "A", 2}, {kOrder, "O", 1}}, {"A1", "A2", "O1"}, 0, 0}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

// The consumer takes only every 5 ms, so the producer meets a full channel and waits on the
// router's room. No call is in progress, so nothing is queued over the bound of 2.
TEST(Channel, ABlockedProducerWaitsForRoomAndLosesNothing) {
  Router router(kQuote, kBook, kTick);
  const auto channel = router.open(2, kAll, false);
  auto producer = std::async(std::launch::async, [&] {
    for (int i = 1; i <= 6; ++i) push(router, {kOrder, "O", i});
  });
  std::vector<std::string> taken;
  while (taken.size() < 6) {
    for (const std::string& s : takeAll(*channel)) taken.push_back(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  producer.get();
  EXPECT_EQ(taken, (std::vector<std::string>{"O1", "O2", "O3", "O4", "O5", "O6"}));
  EXPECT_GT(channel->stats().waits, 0u);
  EXPECT_LE(channel->stats().maxQueued, 2u);
}

TEST(Channel, CloseLetsAWaitingProducerGo) {
  Router router(kQuote, kBook, kTick);
  const auto channel = router.open(1, kAll, false);
  push(router, {kOrder, "O", 1});
  auto producer = std::async(std::launch::async, [&] { push(router, {kOrder, "O", 2}); });
  EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // close() ends every channel and wakes the waiting producer. Its loop then stops at the closed
  // channel, and its event is never queued.
  router.close();
  EXPECT_EQ(producer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(Channel, AnEventFiredInsideACallNeverWaits) {
  Router router(kQuote, kBook, kTick);
  const auto callbacks = router.open(1, kAll, true);
  // With this thread's call depth raised, push appends even to a full channel, so all three
  // entries go in.
  router.beginCall();
  for (int i = 1; i <= 3; ++i) push(router, {kOrder, "O", i});  // over the bound: the caller is the consumer
  EXPECT_EQ(takeAll(*callbacks), (std::vector<std::string>{"O1", "O2", "O3"}));
  // This marks sequence 3 as handled. Without it, endCall would wait its whole ten-second bound.
  callbacks->dispatched();
  router.endCall(callbacks.get(), false);
}

TEST(Channel, AStreamGetsAnEventOnlyAfterTheCallbacksHandledIt) {
  Router router(kQuote, kBook, kTick);
  const auto callbacks = router.open(8, kAll, true);
  const auto stream = router.open(8, kAll, false);
  push(router, {kOrder, "O", 1});
  // The stream's gate is the first sequence the callbacks have not handled yet. O1 still waits in
  // their queue, so nothing passes.
  EXPECT_TRUE(takeAll(*stream).empty());
  EXPECT_EQ(takeAll(*callbacks), std::vector<std::string>{"O1"});
  EXPECT_TRUE(takeAll(*stream).empty());  // taken, not yet handled
  callbacks->dispatched();
  EXPECT_EQ(takeAll(*stream), std::vector<std::string>{"O1"});
}

TEST(Channel, TheEndOfAnAnswerFollowsItsRows) {
  Router router(kQuote, kBook, kTick);
  const auto callbacks = router.open(8, kAll, true);
  push(router, {kOrder, "R", 1});
  push(router, {kOrder, "R", 2});
  // The end entry goes only to channels opened with rowsDone. Its higher sequence puts it after
  // both rows.
  router.rowsDone(kOrder, 2);
  EXPECT_EQ(takeAll(*callbacks), (std::vector<std::string>{"R1", "R2", "end"}));
}

}  // namespace
}  // namespace q3py
