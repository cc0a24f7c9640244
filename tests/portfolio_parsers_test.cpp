// The portfolio stream's record types and the portfolio queries' lists,
// written with kexsim's record writer: every type with its optional and
// tolerant fields, the side rule, the flag rule, lists in batches, the mass
// reply's carried name and kind, and replies cut at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kexsim_record_writer.h"
#include "record_test_support.h"
#include "portfolio/wexel_get_portfolio.h"
#include "portfolio/wexel_get_portfolio_mass_request.h"
#include "portfolio/wexel_get_real_pos.h"

namespace wexel {
namespace {

using kexsim::packTime;
using kexsim::RecordWriter;
using testing::compressed;
using testing::deliverResponse;
using testing::okResponse;

// kTime fills every order, trade and position time; kLater differs from it so a trade's second
// time can be told apart from its first.
const uint64_t kTime = packTime(2026, 12, 10, 14, 30, 5);
const uint64_t kLater = packTime(2026, 12, 10, 15, 0, 0);

// Logs each callback as "<portfolio> <kind> …" and keeps the last record of each kind, so a test
// can compare the event order and then check fields of the final record of each type.
struct StreamRecorder : WexelPortfolioListener {
  std::vector<std::string> events;
  WPortfolioOrder lastOrder{};
  WPortfolioTrade lastTrade{};
  WPortfolioPosition lastPosition{};
  WPortfolioMoney lastMoney{};
  WPortfolioRecord6 lastRecord6{};
  void onMoney(const std::string& p, const WPortfolioMoney& m) override {
    lastMoney = m;
    events.push_back(p + " money");
  }
  void onOrder(const std::string& p, const WPortfolioOrder& o) override {
    lastOrder = o;
    events.push_back(p + " order " + std::to_string(o.orderNumber));
  }
  void onRecord6(const std::string& p, const WPortfolioRecord6& r) override {
    lastRecord6 = r;
    events.push_back(p + " record6");
  }
  // Records 8 and 9 are only logged; no field of theirs is kept or checked.
  void onRecord8(const std::string& p, const WPortfolioRecord8&) override { events.push_back(p + " record8"); }
  void onRecord9(const std::string& p, const WPortfolioRecord9&) override { events.push_back(p + " record9"); }
  void onTrade(const std::string& p, const WPortfolioTrade& t) override {
    lastTrade = t;
    events.push_back(p + " trade " + std::to_string(t.tradeNumber));
  }
  void onPosition(const std::string& p, const WPortfolioPosition& pos) override {
    lastPosition = pos;
    events.push_back(p + " position");
  }
  void onRecord4(const std::string& p, const WMyClosePos&) override { events.push_back(p + " closed"); }
  // The code goes before the message, so tests match a prefix such as "D-10001 error -1001 Parse
  // error: ".
  void onError(const std::string& p, const std::string& message, int code) override {
    events.push_back(p + " error " + std::to_string(code) + " " + message);
  }
};

// batches holds one size per onResult call, which is how the batching tests see how a list was
// split; last keeps only the newest batch.
struct OrdersRecorder : WexelGetMyOrdersListener {
  std::vector<size_t> batches;
  std::vector<WMyOrder> last;
  std::vector<std::string> errors;
  void onResult(const std::string&, const std::vector<WMyOrder>& orders, WContext) override {
    batches.push_back(orders.size());
    last = orders;
  }
  void onError(WContext, const std::string& message, int code) override {
    errors.push_back(std::to_string(code) + " " + message);
  }
};

// The reader of my orders' records, as the query's factory gives it.
WLayoutRead readMyOrder(WLZ77Parser& parser, WNibbleCursor& cursor, WMyOrder& order, const char* source) {
  // The query form is the one under which the cookie is required; the stream form leaves it
  // optional, as the tests below show.
  return readOrderRecord(parser, cursor, order, WPortfolioForm::kQuery, source);
}

// The fields of an order up to its validity, as the stream's type 1 carries them.
RecordWriter& orderHead(RecordWriter& w, int64_t number) {
  // Sixteen fields; `number` is read back as orderNumber and the closing int32(1) is the validity.
  // The writer is returned so callers can chain the optional cookie, flag value and text.
  return w.string("F1").string("SBER").int64(7000001).int32(1).int32(2).int32(2).decimal("250.48").decimal("0")
      .decimal("10").decimal("0").int32(0).string("X12").decimal("0").dateTime(kTime).int64(number).int32(1);
}
// The second int64 is the trade number the events report, so every trade built here reports
// 3000000001. The two texts and the second time are left to the caller.
RecordWriter& tradeHead(RecordWriter& w, int32_t action) {
  return w.string("F1").string("SBER").int32(action).decimal("250.5").decimal("10").dateTime(kTime)
      .int64(1000000001).int64(3000000001);
}

// The records are compressed and wrapped as an OK reply, then fed in pieces of `piece` bytes; a
// nonzero return means the parser rejected the reply.
std::vector<std::string> stream(const std::string& records, int mode, StreamRecorder& listener, size_t piece) {
  WPortfolioParser parser(&listener, "D-10001", mode);
  const std::string body = compressed(records);
  EXPECT_EQ(deliverResponse(parser, okResponse(body), piece), 0);
  return listener.events;
}

TEST(PortfolioStream, EveryRecordTypeWholeAndByteByByte) {
  RecordWriter w;
  w.small(0).int32(1).dateTime(kTime).recordEnd();                                   // keep-alive reply: nothing
  w.small(0).decimal("2").decimal("100000").decimal("15.5").decimal("99984.5").recordEnd();  // money
  orderHead(w.small(1), 1000000001).int64(7).int32(3).string("T19").recordEnd();      // cookie, flag value, text
  orderHead(w.small(1), 1000000002).recordEnd();                                      // none of the three
  // Type 5 carries int32(42) where type 1 has the text "X12" and stops after the validity, so it
  // arrives as extra12 = 42 with cookie and flag both 0.
  w.small(5).string("F1").string("SBER").int64(7000002).int32(2).int32(1).int32(5).decimal("250").decimal("0")
      .decimal("1").decimal("1").int32(0).int32(42).decimal("0").dateTime(kTime).int64(1000000003).int32(2)
      .recordEnd();                                                                   // type 5
  tradeHead(w.small(2), 2).recordEnd();                                               // no trailing fields
  tradeHead(w.small(2), 1).string("T9").string("T10").dateTime(kLater).recordEnd();
  // Negative amounts: -5 and -7 come back as side 2 with amount 5 and planned amount 7.
  w.small(3).string("F1").string("SBER").decimal("-5").decimal("-7").decimal("250.5").recordEnd();
  w.small(4).string("F1").string("SBER").decimal("10").decimal("250").decimal("251").dateTime(kTime).int64(1)
      .int64(2).recordEnd();
  w.small(7).int64(1).decimal("2").dateTime(kTime).recordEnd();                       // consumed silently
  w.small(8).string("a").string("b").string("c").int64(1).int32(1).int32(2).int32(3).int32(4).decimal("1")
      .decimal("2").decimal("3").dateTime(kTime).recordEnd();
  w.small(9).string("a").string("b").int64(1).int32(1).decimal("2").dateTime(kTime).int64(2).recordEnd();
  const std::string records = w.take();
  // The keep-alive reply and type 7 raise no event, and both trades report the same number because
  // tradeHead fixes it.
  const std::vector<std::string> expected = {
      "D-10001 money",          "D-10001 order 1000000001", "D-10001 order 1000000002",
      "D-10001 order 1000000003", "D-10001 trade 3000000001", "D-10001 trade 3000000001",
      "D-10001 position",       "D-10001 closed",           "D-10001 record8",
      "D-10001 record9",
  };
  // The whole reply at once and one byte per call must give the same events, so the parser has to
  // resume cleanly in the middle of any field.
  for (size_t piece : {size_t{8191}, size_t{1}}) {
    StreamRecorder listener;
    EXPECT_EQ(stream(records, 0, listener, piece), expected) << piece;
    // saldo is the fourth decimal of the second type 0 record; in mode 0 the money record has no
    // fifth field, so extra5 stays 0.
    EXPECT_EQ(listener.lastMoney.saldo, 99984.5);
    EXPECT_EQ(listener.lastMoney.extra5, 0);
    EXPECT_EQ(listener.lastOrder.extra12, 42);  // type 5
    EXPECT_EQ(listener.lastOrder.cookie, 0);
    EXPECT_EQ(listener.lastOrder.flag, 0);
    // The last trade is the one with the trailing fields, so its second text and second time are
    // set.
    EXPECT_EQ(std::string(listener.lastTrade.extraText10), "T10");
    EXPECT_EQ(listener.lastTrade.secondTime, kLater);
    EXPECT_EQ(listener.lastPosition.side, 2);  // a negative amount is a short of its magnitude
    EXPECT_EQ(listener.lastPosition.amount, 5);
    EXPECT_EQ(listener.lastPosition.plannedAmount, 7);
  }
}

// An order with and without each field after its validity, on the stream
// (cookie and flag value optional) and in my orders (cookie required). The
// flag is 2 when the value after the cookie is there and not 0, else 1; the
// trailing text is read where it stands, whichever optional field before it
// is missing, and a missing text leaves a parse-error text but no failure.
TEST(PortfolioRecords, OrdersWithAndWithoutEachOptionalField) {
  struct Case {
    bool query;  // my orders rather than the stream
    bool cookie;
    int value;         // -1: absent
    const char* text;  // nullptr: absent
    int64_t expectedCookie;
    int32_t expectedFlag;
  } cases[] = {
      {false, true, 0, nullptr, 7, 1},   {false, true, 3, nullptr, 7, 2},  {false, true, -1, nullptr, 7, 1},
      {false, false, -1, nullptr, 0, 1}, {false, true, 3, "T19", 7, 2},    {false, true, -1, "T19", 7, 1},
      {false, false, -1, "T19", 0, 1},   {true, true, 3, "T19", 7, 2},     {true, true, -1, "T19", 7, 1},
      {true, true, 0, nullptr, 7, 1},    {true, true, -1, nullptr, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query ? "query" : "stream") + " cookie=" + std::to_string(c.cookie) +
                 " value=" + std::to_string(c.value) + " text=" + (c.text ? c.text : "-"));
    RecordWriter w;
    // Type 3 is the my-orders record and type 1 the stream's; both use order number 5.
    orderHead(w.small(c.query ? 3 : 1), 5);
    if (c.cookie) w.int64(7);
    if (c.value >= 0) w.int32(c.value);
    if (c.text) w.string(c.text);
    w.recordEnd();
    // The query needs a type 14 record before it hands over its list.
    if (c.query) w.small(14).recordEnd();
    StreamRecorder stream;
    OrdersRecorder query;
    WPortfolioParser streamParser(&stream, "D-10001", 0);
    // 10000 is the batch size, as the batching test shows.
    WMyOrdersParser queryParser(&query, "D-10001", 5, 3, readMyOrder, 10000);
    // Both parsers share the WLZ77Parser base, so a single reference serves both for delivery and
    // for the error text.
    WLZ77Parser& parser = c.query ? static_cast<WLZ77Parser&>(queryParser) : streamParser;
    ASSERT_EQ(deliverResponse(parser, okResponse(compressed(w.take())), 8191), 0);
    ASSERT_EQ(c.query ? query.last.size() : stream.events.size(), 1u);
    const WPortfolioOrder& order = c.query ? query.last[0] : stream.lastOrder;
    EXPECT_EQ(order.orderNumber, 5);
    EXPECT_EQ(order.cookie, c.expectedCookie);
    EXPECT_EQ(order.flag, c.expectedFlag);
    EXPECT_EQ(std::string(order.extraText19), c.text ? c.text : "");
    // An empty error text means the trailing text was there; a missing text leaves a parse-error
    // text even though the record was delivered.
    EXPECT_EQ(parser.lastErrorText().empty(), c.text != nullptr) << parser.lastErrorText();
  }
}

// My orders without the cookie: the record fails the query.
TEST(PortfolioRecords, AMyOrdersRecordWithoutItsCookieFailsTheQuery) {
  RecordWriter w;
  // Without the cookie, the text "T19" stands in the place of the required int64.
  orderHead(w.small(3), 5).string("T19").recordEnd();
  w.small(14).recordEnd();
  OrdersRecorder listener;
  WMyOrdersParser parser(&listener, "D-10001", 5, 3, readMyOrder, 10000);
  // A negative return, no batch and exactly one -1001 error: the failed record stops the whole
  // list.
  EXPECT_LT(deliverResponse(parser, okResponse(compressed(w.take())), 8191), 0);
  EXPECT_TRUE(listener.batches.empty());
  ASSERT_EQ(listener.errors.size(), 1u);
  EXPECT_EQ(listener.errors[0].rfind("-1001 Parse error: ", 0), 0u) << listener.errors[0];
}

TEST(PortfolioStream, ModeOneFillsTheTimesAndKindElevenCopiesIntTwelve) {
  RecordWriter w;
  // Mode 1 reads eleven decimals and a time here; extra11 is the eleventh decimal and the time is
  // kTime.
  w.small(0).decimal("1").decimal("2").decimal("3").decimal("4").decimal("5").decimal("6").decimal("7")
      .decimal("8").decimal("9").decimal("10").decimal("11").dateTime(kTime).recordEnd();
  // A zero amount gives side 1.
  w.small(3).string("F1").string("GAZP").decimal("0").decimal("0").decimal("0").dateTime(kTime).recordEnd();
  // The int32(11) after the 5 is the kind. With kind 11, b takes the earlier int32(12), not the 99
  // written in its own place, while a = 1, c = 3, d = 4 and int15 = 15 are read where they stand.
  w.small(6).string("a").string("b").int64(3).dateTime(kTime).int32(5).int32(11).int32(7).int32(8).decimal("9")
      .int32(10).int32(11).int32(12).decimal("13").dateTime(kTime).int32(1).int32(99).int32(3).int32(4)
      .int32(15).decimal("16").recordEnd();
  StreamRecorder listener;
  stream(w.take(), 1, listener, 8191);
  EXPECT_EQ(listener.lastMoney.time, kTime);
  EXPECT_EQ(listener.lastMoney.extra11, 11);
  EXPECT_EQ(listener.lastPosition.time, kTime);
  EXPECT_EQ(listener.lastPosition.side, 1);
  EXPECT_EQ(listener.lastRecord6.kind, 11);
  EXPECT_EQ(listener.lastRecord6.a, 1);
  EXPECT_EQ(listener.lastRecord6.b, 12);  // int 12 again
  EXPECT_EQ(listener.lastRecord6.c.asInt, 3);
  EXPECT_EQ(listener.lastRecord6.d, 4);
  EXPECT_EQ(listener.lastRecord6.int15, 15);
}

// Type 10 is unknown, so delivery fails and exactly one error event is raised, whose message names
// the parser's source.
TEST(PortfolioStream, AnUnknownTypeEndsTheStreamWithOneError) {
  RecordWriter w;
  w.small(10).int32(1).recordEnd();
  StreamRecorder listener;
  WPortfolioParser parser(&listener, "D-10001", 0);
  EXPECT_LT(deliverResponse(parser, okResponse(compressed(w.take())), 8191), 0);
  ASSERT_EQ(listener.events.size(), 1u);
  EXPECT_EQ(listener.events[0].rfind("D-10001 error -1001 Parse error: src/wexel_get_portfolio", 0), 0u);
}

// ---- queries ---------------------------------------------------------------------


// 25,000 orders arrive as 10,000 + 10,000 + 5,000; an empty list as one empty call.
TEST(PortfolioQueries, MyOrdersInBatchesOfTenThousand) {
  for (int count : {25000, 0}) {
    RecordWriter w;
    // Each order carries cookie i and a flag value of 0, so every order's flag reads 1.
    for (int i = 1; i <= count; ++i) orderHead(w.small(3), i).int64(i).int32(0).recordEnd();  // cookie required
    w.small(14).recordEnd();
    OrdersRecorder listener;
    WMyOrdersParser parser(&listener, "D-10001", 5, 3, readMyOrder, 10000);
    EXPECT_EQ(deliverResponse(parser, okResponse(compressed(w.take())), 8191), 0);
    // 25,000 orders split as 10,000 + 10,000 + 5,000. For zero orders the end record still
    // produces one call, with an empty list.
    EXPECT_EQ(listener.batches, count ? std::vector<size_t>({10000, 10000, 5000}) : std::vector<size_t>({0}));
    EXPECT_TRUE(listener.errors.empty());
    if (count) {
      EXPECT_EQ(listener.last.back().orderNumber, count);
      EXPECT_EQ(listener.last.back().flag, 1);
    }
  }
}

struct MassRecorder : WexelPortfolioMassListener {
  std::vector<std::string> events;
  void onMassOrders(const std::string& p, const std::vector<WMyOrder>& o, WContext) override {
    // Each event holds the list size and the last order's extra12, so both the carried-over
    // entries and the last record are checked.
    events.push_back(p + " orders " + std::to_string(o.size()) + " extra12=" + std::to_string(o.back().extra12));
  }
  void onMassTrades(const std::string& p, const std::vector<WMyTrade>& t, WContext) override {
    events.push_back(p + " trades " + std::to_string(t.size()));
  }
  void onMassClosePositions(const std::string& p, const std::vector<WMyClosePos>& c, WContext) override {
    events.push_back(p + " closed " + std::to_string(c.size()));
  }
  void onError(const std::string& message, int code, WContext) override {
    events.push_back("error " + std::to_string(code) + " " + message);
  }
};

// The name and the kind open a list and carry over to its further entries;
// real positions are read and dropped; the reply holds up cut anywhere.
TEST(PortfolioQueries, TheMassReplyCarriesNameAndKindAcrossRecords) {
  RecordWriter w;
  // The name and kind (1 = orders) come only before the first record of the list.
  orderHead(w.string("D-10001").small(1), 1).int64(1).int32(0).string("T").recordEnd();
  // No name or kind here: the second order belongs to the same list.
  orderHead(w, 2).int64(2).int32(5).string("T").recordEnd();
  // An empty record closes the list and hands it over.
  w.recordEnd();
  tradeHead(w.string("D-10001").small(2), 1).string("a").string("b").dateTime(kLater).recordEnd();
  w.recordEnd();
  // Kind 4 for D-10002 is read and produces no event.
  w.string("D-10002").small(4).string("SBER").string("x").decimal("3").recordEnd();
  w.recordEnd();
  w.string("D-10002").small(3).recordEnd();  // an empty list: nothing delivered
  const std::string records = w.take();
  const std::vector<std::string> expected = {"D-10001 orders 2 extra12=2", "D-10001 trades 1"};
  // Pieces of 1 and 7 bytes cut the reply inside names, kinds and fields in turn.
  for (size_t piece : {size_t{8191}, size_t{1}, size_t{7}}) {
    MassRecorder listener;
    WGetPortfolioMassRequestParser parser(&listener, 9);
    EXPECT_EQ(deliverResponse(parser, okResponse(compressed(records)), piece), 0);
    EXPECT_EQ(listener.events, expected) << piece;
    // claimOutcome returns false for this reply, which ended between lists.
    EXPECT_FALSE(parser.claimOutcome()) << "a reply that stopped between lists is complete";
  }
}

// A mass list is handed over once it holds more than 10,000 entries: the
// 10,001st order delivers all of them, and the end record then has none left.
TEST(PortfolioQueries, TheMassReplysTenThousandAndFirstOrder) {
  RecordWriter w;
  orderHead(w.string("D-10001").small(1), 1).int64(1).int32(0).string("T").recordEnd();
  for (int i = 2; i <= 10001; ++i) orderHead(w, i).int64(i).int32(0).string("T").recordEnd();
  w.recordEnd();
  MassRecorder listener;
  WGetPortfolioMassRequestParser parser(&listener, 9);
  EXPECT_EQ(deliverResponse(parser, okResponse(compressed(w.take())), 8191), 0);
  // A single event for all 10,001 orders; the empty end record adds nothing.
  EXPECT_EQ(listener.events, std::vector<std::string>{"D-10001 orders 10001 extra12=2"});
}

TEST(PortfolioQueries, UrlsRefuseNamesThatWouldBreakTheRequest) {
  EXPECT_EQ(myPortfolioDataUrl("/kx2/get-portfolio-mo-zbin.php?portfolio=%s", "D-10001"),
            "/kx2/get-portfolio-mo-zbin.php?portfolio=D-10001");
  // The second argument becomes o_mode, and each name becomes its own portfolio[] parameter.
  EXPECT_EQ(portfolioMassUrl({"A", "B"}, 1), "/kx2/get-portfolio-all-zbin.php?o_mode=1&portfolio[]=A&portfolio[]=B");
  // A space, an ampersand, a newline and a 300-character name each make the result empty.
  for (const std::string& bad : std::vector<std::string>{"D 1", "D&x=1", "D\n", std::string(300, 'P')}) {
    EXPECT_EQ(myPortfolioDataUrl("/kx2/get-portfolio-mo-zbin.php?portfolio=%s", bad), "") << bad;
  }
  // One bad name in the list empties the whole mass URL.
  EXPECT_EQ(portfolioMassUrl({"A", "B#"}, 0), "");
}

}  // namespace
}  // namespace wexel
