// The order endpoints over loopback sockets: the replies as the client reads
// them (status, order headers, tagged text in either charset), keep-alive and
// one-shot connections, the faults, the order-error query, and what the small
// exchange behind them does with the orders against a market that stands
// still until a test moves it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "kexsim_cp1251.h"
#include "kexsim_portfolio_stream.h"
#include "kexsim_record_writer.h"
#include "kexsim_test_support.h"

namespace kexsim::testing {
namespace {

// SBER of the built-in scenario: price 250.5, step 0.01.
constexpr double kBid = 250.49;
// One step of 0.01 on either side of the price gives the bid and the ask that fills and trade
// prices are checked against below.
constexpr double kAsk = 250.51;
// The still market's simulated time; orders are stamped with it and the order-error record carries
// it.
const int64_t kStart = static_cast<int64_t>(packTime(2024, 1, 5, 10, 0, 0));

// A place request's parameters, formatted the way the client formats them.
struct Place {
  // The defaults describe a BUY LIMIT of 10 SBER at 250 in D-10001 with cookie 7. Tests override
  // single fields with designated initializers, e.g. {.price = kAsk}.
  std::string action = "BUY";
  std::string type = "LIMIT";
  double price = 250.0;
  double stop = 0;
  double amount = 10;
  int fok = 0;
  // Sent as ext_order_id; the server echoes it in X-Order-NO-EXT, which the tests compare against
  // "7".
  unsigned cookie = 7;
  std::string security = "SBER";
  std::string portfolio = "D-10001";
  std::string condition = {};  // "cond=...&cond_exchange=...&cond_security=...&cond_price=..." or ""
};

// %f prints six decimals, so 250.0 goes out as "250.000000", and the amount goes out with none. A
// condition, when set, is joined with an '&' ahead of fok.
std::string placeUrl(const Place& p) {
  char url[1024];
  std::snprintf(url, sizeof url,
                "/kx2/place-order.php?portfolio=%s&exchange=MB&security=%s&action=%s&type=%s&validity=DAY"
                "&price=%f&stop_price=%f&amount=%.0f%s%s&fok=%d&ext_order_id=%u",
                p.portfolio.c_str(), p.security.c_str(), p.action.c_str(), p.type.c_str(), p.price, p.stop,
                p.amount, p.condition.empty() ? "" : "&", p.condition.c_str(), p.fok, p.cookie);
  return url;
}

// Always targets D-10001 with forced=0; the reply keeps the moved order's number.
std::string moveUrl(int64_t number, double price) {
  char url[256];
  std::snprintf(url, sizeof url, "/kx2/move-order.php?portfolio=D-10001&orderno=%lld&price=%f&forced=0",
                static_cast<long long>(number), price);
  return url;
}

// Always names MB, SBER and BASIC, so only the order number varies between cancels.
std::string cancelUrl(int64_t number) {
  return "/kx2/cancel-order.php?portfolio=D-10001&exchange=MB&security=SBER&orderno=" + std::to_string(number) +
         "&ordertype=BASIC";
}

// The header list keeps the order the headers arrive in, and `header` returns the first exact,
// case-sensitive match.
struct HttpReply {
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// Takes one whole reply off the front of `bytes`: the head, then as many body
// bytes as its Content-Length says (all of them without one).
std::optional<HttpReply> takeReply(std::string& bytes) {
  // With the head still unfinished, nothing is consumed and nullopt comes back, so a caller can
  // append more bytes and try again.
  size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  HttpReply reply;
  size_t lineEnd = bytes.find("\r\n");
  reply.statusLine = bytes.substr(0, lineEnd);
  // Each header line is split at its first ": ", which is the only separator the server's replies
  // are expected to use.
  for (size_t at = lineEnd + 2; at < headEnd;) {
    size_t end = bytes.find("\r\n", at);
    std::string line = bytes.substr(at, end - at);
    size_t colon = line.find(": ");
    reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    at = end + 2;
  }
  std::optional<std::string> length = reply.header("Content-Length");
  // Without Content-Length the whole remainder is the body: "...\r\n\r\nabc" yields "abc" and
  // empties `bytes`. std::stoul throws on a non-numeric length.
  size_t bodyLength = length ? std::stoul(*length) : bytes.size() - headEnd - 4;
  if (bytes.size() < headEnd + 4 + bodyLength) return std::nullopt;
  reply.body = bytes.substr(headEnd + 4, bodyLength);
  // Erasing exactly one reply lets the next call see a second reply on the same bytes, as the
  // reply-twice and pipelining tests need.
  bytes.erase(0, headEnd + 4 + bodyLength);
  return reply;
}

// The client's GET, with the extra header of its streaming order channel.
std::string keepAliveRequest(const std::string& pathAndQuery, uint16_t port) {
  std::string request = getRequest(pathAndQuery, port);
  // Inserting two bytes before the end places the header ahead of the final CR LF, so it stays
  // inside the head when the request ends with its blank line.
  return request.insert(request.size() - 2, "Connection: Keep-Alive\r\n");
}

// A connection that reads replies one at a time.
class ReplyReader {
 public:
  explicit ReplyReader(TestClient& client) : client_(client) {}

  // Bytes already buffered are tried first and the socket is read only when they hold no whole
  // reply. Bytes past one reply stay buffered for the next call.
  std::optional<HttpReply> next() {
    for (;;) {
      if (std::optional<HttpReply> reply = takeReply(buffer_)) return reply;
      std::string piece = client_.readSome();
      // An empty read is taken as end of stream. A partial reply left in the buffer then yields
      // nullopt rather than a truncated reply.
      if (piece.empty()) return std::nullopt;
      buffer_ += piece;
    }
  }
  // True when the server closes with nothing more to read.
  bool closed() { return buffer_.empty() && client_.readSome().empty(); }

 private:
  // A reference: the reader must not outlive the TestClient it was built on.
  TestClient& client_;
  std::string buffer_;
};

// Empty text gives "<tag></tag>", the body of a successful place reply.
std::string tagged(const std::string& tag, const std::string& text) { return "<" + tag + ">" + text + "</" + tag + ">"; }

// A missing header reads as -1, apart from 0, which refused orders without a number carry.
// std::stoll throws on a non-numeric value.
int64_t orderNumberOf(const HttpReply& reply) { return std::stoll(reply.header("X-Order-NO").value_or("-1")); }

class KexsimOrders : public ::testing::Test {
 protected:
  // The options are a parameter so the keep-alive fixture can start the same server with other
  // order settings.
  explicit KexsimOrders(ServerOptions options = stillMarket()) : server(std::move(options)) {}

  // Logs on once per test; a start or logon failure ends the test before any order is sent.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    session = logOn(server.plainPort());
    ASSERT_FALSE(session.empty());
  }

  // One request on its own connection, as a one-shot order request goes.
  HttpReply ask(const std::string& url, bool tls = false) {
    uint16_t port = tls ? server.tlsPort() : server.plainPort();
    std::string bytes = roundTrip(port, getRequest(url + "&" + session, port), tls);
    std::optional<HttpReply> reply = takeReply(bytes);
    EXPECT_TRUE(reply.has_value()) << url;
    return reply.value_or(HttpReply{});
  }

  // Reads the order back from the exchange by the number in X-Order-NO; a missing order yields a
  // default SimOrder, which the callers' checks then reject.
  SimOrder placed(const Place& place) {
    HttpReply reply = ask(placeUrl(place));
    EXPECT_EQ(reply.body, "<place-order></place-order>");
    return server.matching().order(orderNumberOf(reply)).value_or(SimOrder{});
  }

  std::vector<SimTrade> trades() { return server.matching().trades("demo", "D-10001"); }

  Server server;
  std::string session;
};

// The exact served bytes. 27 is the length of "<place-order></place-order>" (13 + 14), and the
// first order number is 1000000001.
TEST_F(KexsimOrders, OneShotReplyAsServed) {
  EXPECT_EQ(roundTrip(server.plainPort(), getRequest(placeUrl({}) + "&" + session, server.plainPort())),
            "HTTP/1.0 200 OK\r\nServer: kexsim\r\nContent-Type: text/html; charset=CP1251\r\n"
            "Content-Length: 27\r\nX-Order-NO: 1000000001\r\nX-Order-NO-EXT: 7\r\nConnection: close\r\n\r\n"
            "<place-order></place-order>");
  // Waits until the log marks the connection closed, because the client can read the reply before
  // the server has finished its log entry.
  ASSERT_TRUE(server.log().waitUntil([](const RequestLog::Entries& e) { return e.back().closed; }));
  LoggedRequest logged = server.log().ofKind(kOrderKind).at(0);
  EXPECT_EQ(logged.url(), placeUrl({}) + "&" + session);
  // `sequence` counts requests per connection. The cancel on its own new connection is again
  // number 1, and the kind now counts two connections.
  EXPECT_EQ(logged.sequence, 1);
  EXPECT_FALSE(logged.tls);
  ask(cancelUrl(1000000001));
  EXPECT_EQ(server.log().ofKind(kOrderKind).back().sequence, 1);
  EXPECT_EQ(server.log().connectionsOf(kOrderKind), 2u);
}

// The cases run in order on one server against the unmoving scenario prices, so each expected fill
// price is the bid or ask itself.
TEST_F(KexsimOrders, PlacedOrdersFillAtOnceOrRest) {
  struct Case {
    const char* name;
    Place place;
    OrderState state;
    double filled;
    // A buy above the ask fills at the ask, not at its own limit. A sell stop at 250.6 triggers at
    // once because the bid already sits below it. The same 150 level on GAZP holds the FALL order
    // and lets the RAISE order act, so the still market's GAZP meets RAISE there.
    double tradePrice;  // 0: no trade
  };
  const Case cases[] = {
      {"buy limit at the ask", {.price = kAsk}, OrderState::kFilled, 10, kAsk},
      {"buy limit above the ask fills at the ask", {.price = 251}, OrderState::kFilled, 10, kAsk},
      {"buy limit below the ask rests", {.price = 250}, OrderState::kOpen, 0, 0},
      {"sell limit at the bid", {.action = "SELL", .price = kBid}, OrderState::kFilled, 10, kBid},
      {"sell limit above the bid rests", {.action = "SELL", .price = 251}, OrderState::kOpen, 0, 0},
      {"market buy", {.type = "MARKET", .price = 0, .amount = 3}, OrderState::kFilled, 3, kAsk},
      {"market sell short", {.action = "SELLSHORT", .type = "MARKET", .price = 0}, OrderState::kFilled, 10, kBid},
      {"buy stop above the market waits", {.type = "STOP", .stop = 251}, OrderState::kOpen, 0, 0},
      {"sell stop above the bid triggers", {.action = "SELL", .type = "STOP", .stop = 250.6}, OrderState::kFilled, 10, kBid},
      {"fill-or-kill that cannot fill", {.price = 250, .fok = 1}, OrderState::kKilled, 0, 0},
      {"fill-or-kill that fills", {.price = kAsk, .fok = 1}, OrderState::kFilled, 10, kAsk},
      {"condition not met waits",
       {.price = kAsk, .condition = "cond=FALL&cond_exchange=MB&cond_security=GAZP&cond_price=150.000000"},
       OrderState::kPending, 0, 0},
      {"condition met acts at once",
       {.price = kAsk, .condition = "cond=RAISE&cond_exchange=MB&cond_security=GAZP&cond_price=150.000000"},
       OrderState::kFilled, 10, kAsk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t tradesBefore = trades().size();
    SimOrder order = placed(c.place);
    EXPECT_EQ(order.state, c.state);
    EXPECT_EQ(order.filled, c.filled);
    EXPECT_EQ(order.cookie, 7u);
    EXPECT_EQ(order.time, static_cast<uint64_t>(kStart));
    std::vector<SimTrade> now = trades();
    // Each filled case adds exactly one trade for its whole volume at one price. Resting, pending
    // and killed cases add none.
    ASSERT_EQ(now.size(), tradesBefore + (c.tradePrice != 0 ? 1 : 0));
    if (c.tradePrice == 0) continue;
    EXPECT_DOUBLE_EQ(now.back().price, c.tradePrice);
    EXPECT_EQ(now.back().volume, c.filled);
    EXPECT_EQ(now.back().orderNumber, order.number);
  }
  std::vector<SimTrade> all = trades();
  // Trade numbers run on from kFirstTradeNumber with no gaps across all cases, including those
  // that added no trade.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].number, MatchingEngine::kFirstTradeNumber + static_cast<int64_t>(i));
  std::vector<SimOrder> orders = server.matching().orders("demo", "D-10001");
  ASSERT_EQ(orders.size(), std::size(cases));
  for (const SimOrder& order : orders) {
    // The order's id is kept apart from its exchange number.
    EXPECT_NE(order.id, order.number);
    EXPECT_EQ(order.symbol, "SBER");
  }
}

TEST_F(KexsimOrders, OtherPlaceKindsAnswerAsPlaceOrder) {
  struct Case {
    const char* url;
    int32_t type;
    OrderState state;
    double filled;
    uint32_t cookie;
  };
  // A take-stop's mark_order_id comes back as its cookie, and the other kinds answer with 0. The
  // take-stop with take 250 sells 5 at once under the 250.49 bid, and the one at 252 rests. The
  // iceberg buying at the ask fills only its first slice of 4.
  const Case cases[] = {
      {"/kx2/place-takestop-order.php?portfolio=D-10001&exchange=MB&security=SBER&action=SELL&validity=DAY"
       "&stop_price=249.000000&price_take=252.000000&price_limit=0.000000&amount=5&mark_order_id=11",
       10, OrderState::kOpen, 0, 11},
      {"/kx2/place-takestop-order.php?portfolio=D-10001&exchange=MB&security=SBER&action=SELL&validity=GTC"
       "&stop_price=249.000000&price_take=250.000000&price_limit=0.000000&amount=5&mark_order_id=12",
       10, OrderState::kFilled, 5, 12},
      {"/kx2/place-iceberg.php?portfolio=D-10001&exchange=MB&security=SBER&action=BUY&validity=DAY"
       "&price=250.510000&amount=10&amount_step=4",
       7, OrderState::kPartial, 4, 0},
      {"/kx2/place-expiry-order.php?portfolio=D-10001F&exchange=FO&security=RIH5&amount=2", 8, OrderState::kOpen, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpReply reply = ask(c.url);
    EXPECT_EQ(reply.body, "<place-order></place-order>");
    EXPECT_EQ(reply.header("X-Order-NO-EXT"), std::to_string(c.cookie));
    std::optional<SimOrder> order = server.matching().order(orderNumberOf(reply));
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(order->type, c.type);
    EXPECT_EQ(order->state, c.state);
    EXPECT_EQ(order->filled, c.filled);
  }
}

TEST_F(KexsimOrders, RestingOrdersFillWhenTheMarketCrossesThem) {
  // A buy resting below the ask, a stop-limit buy at stop 250.6, limit 250.7, an iceberg selling
  // 10 at 250.6 in slices of 4, and a buy that waits for GAZP to fall below 150.
  SimOrder limit = placed({.price = 250});
  SimOrder stopLimit = placed({.type = "STOPLIMIT", .price = 250.7, .stop = 250.6});
  SimOrder iceberg = server.matching().order(orderNumberOf(ask(
      "/kx2/place-iceberg.php?portfolio=D-10001&exchange=MB&security=SBER&action=SELL&validity=DAY"
      "&price=250.600000&amount=10&amount_step=4"))).value();
  SimOrder waiting = placed({.price = 252, .condition = "cond=FALL&cond_exchange=MB&cond_security=GAZP&cond_price=150.000000"});
  // SBER moves up, GAZP falls: the stop-limit triggers and fills, the
  // iceberg fills a slice per step, the condition lets its order meet the ask.
  for (double price : {250.65, 250.66, 250.65}) ASSERT_TRUE(server.market().setPrice("MB", "SBER", price));
  ASSERT_TRUE(server.market().setPrice("MB", "GAZP", 140));
  EXPECT_EQ(server.matching().order(limit.number)->state, OrderState::kOpen);
  EXPECT_EQ(server.matching().order(stopLimit.number)->state, OrderState::kFilled);
  EXPECT_EQ(server.matching().order(iceberg.number)->state, OrderState::kFilled);
  EXPECT_EQ(server.matching().order(waiting.number)->state, OrderState::kFilled);
  // Then it falls through the resting buy.
  ASSERT_TRUE(server.market().setPrice("MB", "SBER", 249.9));
  EXPECT_EQ(server.matching().order(limit.number)->state, OrderState::kFilled);

  // Order numbers and volumes in trade order; the stop-limit's trade comes ahead of the iceberg
  // slice on the same first step.
  std::vector<std::pair<int64_t, double>> fills;
  for (const SimTrade& trade : trades()) fills.emplace_back(trade.orderNumber, trade.volume);
  EXPECT_EQ(fills, (std::vector<std::pair<int64_t, double>>{{stopLimit.number, 10},
                                                            {iceberg.number, 4},
                                                            {iceberg.number, 4},
                                                            {iceberg.number, 2},
                                                            {waiting.number, 10},
                                                            {limit.number, 10}}));
  EXPECT_DOUBLE_EQ(trades().front().price, 250.66);  // the ask of the step that crossed the stop
  // 249.9 + 0.01: the resting buy at 250 fills at the new ask, not at its limit.
  EXPECT_DOUBLE_EQ(trades().back().price, 249.91);
}

TEST_F(KexsimOrders, MovesAndCancels) {
  // Two resting buys: `resting` is moved and then filled, and `other` is cancelled, so each
  // refusal below has one inactive order of each fate.
  SimOrder resting = placed({.price = 250});
  SimOrder other = placed({.price = 249});
  HttpReply moved = ask(moveUrl(resting.number, 249.5));
  EXPECT_EQ(moved.body, "<move-order></move-order>");
  EXPECT_EQ(orderNumberOf(moved), resting.number);
  // A move echoes the order's number but sends 0 as its cookie.
  EXPECT_EQ(moved.header("X-Order-NO-EXT"), "0");
  EXPECT_EQ(server.matching().order(resting.number)->price, 249.5);
  EXPECT_EQ(ask(moveUrl(resting.number, kAsk)).body, "<move-order></move-order>");  // moved into the market
  EXPECT_EQ(server.matching().order(resting.number)->state, OrderState::kFilled);

  // The default charset is CP1251, so the expected text is converted before comparing bytes.
  const std::string cancelled = "<cancel-order>" + toCp1251("Заявка будет снята") + "</cancel-order>";
  EXPECT_EQ(ask(cancelUrl(other.number)).body, cancelled);
  EXPECT_EQ(server.matching().order(other.number)->state, OrderState::kCancelled);
  SimOrder iceberg = server.matching().order(orderNumberOf(ask(
      "/kx2/place-iceberg.php?portfolio=D-10001&exchange=MB&security=SBER&action=BUY&validity=DAY"
      "&price=249.000000&amount=10&amount_step=4"))).value();
  EXPECT_EQ(ask("/kx2/cancel-iceberg.php?portfolio=D-10001&orderno=" + std::to_string(iceberg.number)).body, cancelled);

  struct Refusal {
    std::string url;
    const char* tag;
    const char* text;
    int64_t number;
  };
  // A cancelled and a filled order are both "not active", and unknown numbers are "not found". A
  // real order asked for under D-10001F is also "not found". Every refusal is a 200 OK that echoes
  // the asked number, even 999.
  const Refusal refusals[] = {
      {cancelUrl(other.number), "cancel-order", "Заявка не активна", other.number},
      {cancelUrl(resting.number), "cancel-order", "Заявка не активна", resting.number},
      {cancelUrl(999), "cancel-order", "Заявка не найдена", 999},
      {moveUrl(resting.number, 250), "move-order", "Заявка не активна", resting.number},
      {moveUrl(1000000999, 250), "move-order", "Заявка не найдена", 1000000999},
      {"/kx2/cancel-order.php?portfolio=D-10001F&exchange=MB&security=SBER&orderno=" + std::to_string(other.number) +
           "&ordertype=BASIC",
       "cancel-order", "Заявка не найдена", other.number},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.url);
    HttpReply reply = ask(r.url);
    EXPECT_EQ(reply.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.body, tagged(r.tag, toCp1251(r.text)));
    EXPECT_EQ(orderNumberOf(reply), r.number);
  }
}

// Refusals in Russian, in CP1251 unless a fault asks for UTF-8; a refused
// order keeps its number unless its portfolio is not the user's.
TEST_F(KexsimOrders, RefusalsInEitherCharset) {
  struct Case {
    Place place;
    const char* text;
    bool numbered;
  };
  // `numbered` false only for the unknown portfolio, which gets order number 0. 250.005 is off the
  // 0.01 step, and a STOP with stop 0 is refused under the same text.
  const Case cases[] = {
      {{.portfolio = "T-20002"}, "Неизвестный портфель", false},
      {{.security = "NONE"}, "Неизвестный инструмент", true},
      {{.price = 250.005}, "Неверная цена", true},
      {{.type = "STOP", .stop = 0}, "Неверная цена", true},
      {{.amount = 0}, "Неверное количество", true},
      {{.action = "INVALID"}, "Неверные параметры заявки", true},
  };
  for (const char* charset : {"CP1251", "UTF-8"}) {
    // Set once before the second pass with times 0, and all six UTF-8 cases then expect UTF-8, so
    // this fault holds for every following request.
    if (std::string(charset) == "UTF-8") server.faults().set(kOrderKind, {FaultType::kCharset, 0, 0, 0, "UTF-8"});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(charset) + " " + c.text);
      HttpReply reply = ask(placeUrl(c.place));
      EXPECT_EQ(reply.header("Content-Type"), std::string("text/html; charset=") + charset);
      std::string text = std::string(charset) == "UTF-8" ? c.text : toCp1251(c.text);
      EXPECT_EQ(reply.body, tagged("place-order", text));
      EXPECT_EQ(reply.header("X-Order-NO-EXT"), "7");
      int64_t number = orderNumberOf(reply);
      // Each numbered refusal exists at the exchange in the rejected state.
      EXPECT_EQ(number != 0, c.numbered);
      if (c.numbered) {
        EXPECT_EQ(server.matching().order(number)->state, OrderState::kRejected);
      }
    }
  }
}

// The order-error query's record, read with the client's decoder and readers.
TEST_F(KexsimOrders, OrderErrorQueryReplies) {
  // The refused order is stored with its error text and the accepted one with none; 12345 below
  // matches no order.
  int64_t refused = orderNumberOf(ask(placeUrl({.price = 250.005})));
  int64_t accepted = orderNumberOf(ask(placeUrl({})));
  struct Case {
    int64_t number;
    const char* charset;
    const char* text;
  };
  const Case cases[] = {
      {refused, "CP1251", "Неверная цена"},
      {accepted, "CP1251", ""},
      {12345, "CP1251", "Заявка не найдена"},
      {refused, "UTF-8", "Неверная цена"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + c.charset);
    // Set just before the one UTF-8 case with times 1, so it covers that single query.
    if (std::string(c.charset) == "UTF-8") server.faults().set(kOrderErrorKind, {FaultType::kCharset, 0, 0, 1, "UTF-8"});
    std::string bytes = roundTrip(server.plainPort(),
                                  getRequest("/kx2/get-order-error.php?orderno=" + std::to_string(c.number) + "&" + session,
                                             server.plainPort()));
    // A fixed layout of one record whose three values are read below as integer, integer and text.
    LayoutParser parser([](const LayoutParser&) { return fixedLayouts({"ltS*"}); });
    // The whole served bytes, head included, go to the parser, which must decode them without
    // error.
    ASSERT_EQ(deliver(parser, bytes, 1), 0);
    // The charset is named in the octet-stream Content-Type as well as applied to the text.
    EXPECT_NE(bytes.find("Content-Type: application/octet-stream; charset=" + std::string(c.charset)), std::string::npos);
    ASSERT_EQ(parser.records.size(), 1u);
    const std::vector<Value>& values = parser.records[0].values;
    EXPECT_EQ(integer(values[0]), c.number);
    EXPECT_EQ(integer(values[1]), kStart);
    EXPECT_EQ(text(values[2]), std::string(c.charset) == "UTF-8" ? c.text : toCp1251(c.text));
  }
}

TEST_F(KexsimOrders, FaultsOnDemand) {
  struct Case {
    const char* name;
    Fault fault;
    const char* statusLine;  // "" when the server closes without a reply
    const char* text;
    bool hasOrderNumber;
    bool placed;
  };
  const Case cases[] = {
      {"500 carries a refusal", {FaultType::kStatus, 500, 0, 1}, "HTTP/1.0 500 Internal Server Error",
       "Внутренняя ошибка сервера", true, false},
      {"403", {FaultType::kStatus, 403, 0, 1}, "HTTP/1.0 403 Forbidden", "Доступ запрещён", true, false},
      {"closed unanswered", {FaultType::kCloseUnanswered, 0, 0, 1}, "", "", false, false},
      {"no order number", {FaultType::kOmitOrderNo, 0, 0, 1}, "HTTP/1.0 200 OK", "", false, true},
      {"delayed", {FaultType::kDelay, 0, 200, 1}, "HTTP/1.0 200 OK", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every fault is set with times 1, so it applies to this case's single request only.
    server.faults().set(kOrderKind, c.fault);
    size_t ordersBefore = server.matching().orders("demo", "D-10001").size();
    auto sent = std::chrono::steady_clock::now();
    std::string bytes = roundTrip(server.plainPort(), getRequest(placeUrl({}) + "&" + session, server.plainPort()));
    // The delay fault must hold the reply for at least its delayMs of 200.
    if (c.fault.type == FaultType::kDelay) {
      EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(c.fault.delayMs));
    }
    std::optional<HttpReply> reply = takeReply(bytes);
    // Status faults and close-unanswered place nothing. Omit-order-no and delay still place the
    // order.
    EXPECT_EQ(server.matching().orders("demo", "D-10001").size(), ordersBefore + (c.placed ? 1 : 0));
    // An empty status line means no whole reply may parse from what came back.
    if (*c.statusLine == '\0') {
      EXPECT_FALSE(reply.has_value());
      continue;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->statusLine, c.statusLine);
    EXPECT_EQ(reply->body, tagged("place-order", toCp1251(c.text)));
    EXPECT_EQ(reply->header("X-Order-NO").has_value(), c.hasOrderNumber);
    EXPECT_EQ(reply->header("X-Order-NO-EXT"), "7");
  }
  // Every case, including the one closed unanswered, leaves exactly one log entry.
  EXPECT_EQ(server.log().ofKind(kOrderKind).size(), std::size(cases));
}

// Faults that leave an action's fate unknown, and odd replies to actions the
// exchange performed: what the client reads, and what the book then shows.
TEST_F(KexsimOrders, UnansweredAndOddReplies) {
  struct Case {
    const char* name;
    FaultType type;
    // Per case: whether the exchange performed the action, the error of the read that ended the
    // stream, and up to two replies.
    bool cancel;            // cancels a resting order, else places one
    int readError;          // of the read that ends it: 0 a clean close, or ECONNRESET
    const char* statusLine;  // "" when no reply comes
    const char* tag;         // "" for an empty body
    const char* texts[2];    // the message of each reply; a second reply only with reply-twice
    const char* cookie;
    bool performed;
  };
  const char* accepted = "Заявка будет снята";
  const char* refused = "Внутренняя ошибка сервера";
  const Case cases[] = {
      {"act then close", FaultType::kActThenClose, false, 0, "", "", {}, "", true},
      {"act then close, cancel", FaultType::kActThenClose, true, 0, "", "", {}, "", true},
      {"act then reset", FaultType::kActThenReset, false, ECONNRESET, "", "", {}, "", true},
      {"act then reset, cancel", FaultType::kActThenReset, true, ECONNRESET, "", "", {}, "", true},
      {"reset unread", FaultType::kResetUnread, false, ECONNRESET, "", "", {}, "", false},
      {"reset unread, cancel", FaultType::kResetUnread, true, ECONNRESET, "", "", {}, "", false},
      {"twice", FaultType::kReplyTwice, false, 0, "HTTP/1.0 200 OK", "place-order", {"", refused}, "7", true},
      {"twice, cancel", FaultType::kReplyTwice, true, 0, "HTTP/1.0 200 OK", "cancel-order", {accepted, ""}, "0",
       true},
      {"wrong cookie", FaultType::kWrongCookie, false, 0, "HTTP/1.0 200 OK", "place-order", {""}, "1007", true},
      {"wrong tag", FaultType::kWrongTag, false, 0, "HTTP/1.0 200 OK", "cancel-order", {""}, "7", true},
      {"wrong tag, cancel", FaultType::kWrongTag, true, 0, "HTTP/1.0 200 OK", "place-order", {accepted}, "0", true},
      {"unknown tag", FaultType::kUnknownTag, false, 0, "HTTP/1.0 200 OK", "frobnicate-order", {""}, "7", true},
      {"empty 500", FaultType::kEmpty500, false, 0, "HTTP/1.0 500 Internal Server Error", "", {""}, "7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cancel case first places a resting order while no fault is set, so only the cancel meets
    // the fault.
    int64_t resting = c.cancel ? placed({}).number : 0;
    size_t ordersBefore = server.matching().orders("demo", "D-10001").size();
    size_t logged = server.log().ofKind(kOrderKind).size();
    server.faults().set(kOrderKind, {c.type, 0, 0, 1});
    TestClient client(server.plainPort());
    client.send(getRequest((c.cancel ? cancelUrl(resting) : placeUrl({})) + "&" + session, server.plainPort()));
    // Reads to the end of the stream, so readError reports whether it ended in a clean close or a
    // reset.
    std::string bytes = client.readAll();
    EXPECT_EQ(client.readError(), c.readError);
    EXPECT_EQ(server.log().ofKind(kOrderKind).size(), logged + 1);
    if (c.cancel) {
      OrderState state = server.matching().order(resting).value_or(SimOrder{}).state;
      // Act-then-close and act-then-reset cancel the order although no reply comes, while
      // reset-unread leaves it open.
      EXPECT_EQ(state, c.performed ? OrderState::kCancelled : OrderState::kOpen);
    } else {
      EXPECT_EQ(server.matching().orders("demo", "D-10001").size(), ordersBefore + (c.performed ? 1 : 0));
    }
    // The unused second slot is null and stops the loop. With `{}` both slots are null, so no
    // reply is parsed and `bytes` must already be empty.
    for (const char* text : c.texts) {
      if (text == nullptr) break;
      std::optional<HttpReply> reply = takeReply(bytes);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->statusLine, c.statusLine);
      EXPECT_EQ(reply->body, *c.tag == '\0' ? "" : tagged(c.tag, toCp1251(text)));
      EXPECT_EQ(reply->header("X-Order-NO-EXT"), c.cookie);
      // Every reply carries a number: the resting order's for a cancel, and the newest order's for
      // a place.
      int64_t number = c.cancel ? resting : server.matching().orders("demo", "D-10001").back().number;
      EXPECT_EQ(orderNumberOf(*reply), number);
    }
    // Whatever the replies were, no bytes may follow them.
    EXPECT_EQ(bytes, "");
  }
}

// A random mix: every request draws with probability 1, none with 0; a fault
// set for the kind goes first while it lasts, and the draws follow the seed.
TEST_F(KexsimOrders, RandomFaultMix) {
  // Each call places one order and returns its cookie. With probability 1 every request draws the
  // wrong-cookie fault, and with 0 none does.
  auto cookieOfNext = [&] { return ask(placeUrl({})).header("X-Order-NO-EXT").value_or(""); };
  server.faults().setRandom(kOrderKind, {{FaultType::kWrongCookie}}, 1.0, 5);
  EXPECT_EQ(cookieOfNext(), "1007");
  EXPECT_EQ(cookieOfNext(), "1007");
  // The fixed fault takes the next request, and the random mix resumes once that fault is used up.
  server.faults().set(kOrderKind, {FaultType::kOmitOrderNo, 0, 0, 1});
  EXPECT_FALSE(ask(placeUrl({})).header("X-Order-NO").has_value());
  EXPECT_EQ(cookieOfNext(), "1007");
  server.faults().setRandom(kOrderKind, {{FaultType::kWrongCookie}}, 0.0, 5);
  EXPECT_EQ(cookieOfNext(), "7");
  EXPECT_EQ(cookieOfNext(), "7");
  server.faults().setRandom(kOrderKind, {{FaultType::kWrongCookie}}, 1.0, 5);
  // Clearing the kind also removes the random mix set just before it.
  server.faults().clear(kOrderKind);
  EXPECT_EQ(cookieOfNext(), "7");

  std::vector<Fault> choices{{FaultType::kWrongTag}, {FaultType::kUnknownTag}, {FaultType::kEmpty500}};
  FaultTable first;
  FaultTable second;
  // Two tables with the same choices, probability and seed must draw the same sequence.
  first.setRandom(kOrderKind, choices, 0.5, 42);
  second.setRandom(kOrderKind, choices, 0.5, 42);
  std::set<FaultType> drawn;
  for (int i = 0; i < 200; ++i) {
    FaultType type = first.take(kOrderKind).type;
    EXPECT_EQ(type, second.take(kOrderKind).type);
    drawn.insert(type);
  }
  // At probability 0.5 over 200 draws, all three choices and the no-fault result must each appear.
  EXPECT_EQ(drawn.size(), choices.size() + 1);  // each choice, and no fault
}

TEST_F(KexsimOrders, UnknownSessionRefusedOnBothListeners) {
  for (bool tls : {false, true}) {
    uint16_t port = tls ? server.tlsPort() : server.plainPort();
    // An all-zero session is refused with 401 on both listeners.
    std::string bytes = roundTrip(port, getRequest(placeUrl({}) + "&sid=0000000000000000", port), tls);
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), "HTTP/1.0 401 Unauthorized") << tls;
  }
  EXPECT_EQ(ask(placeUrl({}), true).body, "<place-order></place-order>");
  EXPECT_TRUE(server.log().ofKind(kOrderKind).back().tls);
  // Only the TLS request with the real session placed an order; the two 401 replies placed none.
  EXPECT_TRUE(server.matching().orders("demo", "D-10001").size() == 1);
}

class KexsimOrdersKeepAlive : public KexsimOrders {
 protected:
  // Builds still-market options with a per-connection request limit and the order charset.
  static ServerOptions withMax(int max, const char* charset = "CP1251") {
    ServerOptions options = stillMarket();
    options.scenario.orders.keepAliveMax = max;
    options.scenario.orders.charset = charset;
    return options;
  }
  KexsimOrdersKeepAlive() : KexsimOrders(withMax(3)) {}

  // Appends the session and adds the Connection: Keep-Alive header.
  std::string keepAlive(const std::string& url) { return keepAliveRequest(url + "&" + session, server.plainPort()); }
};

TEST_F(KexsimOrdersKeepAlive, ThreeRequestsOnOneConnectionThenClose) {
  std::vector<HttpReply> got;
  {
    TestClient client(server.plainPort());
    ReplyReader replies(client);
    for (int i = 0; i < 3; ++i) {
      client.send(keepAlive(placeUrl({.cookie = 20u + i})));
      std::optional<HttpReply> reply = replies.next();
      ASSERT_TRUE(reply.has_value()) << i;
      got.push_back(*reply);
    }
    EXPECT_TRUE(replies.closed());
  }
  // Only the first reply carries Keep-Alive, with a timeout of 15 and the limit of 3.
  EXPECT_EQ(got[0].header("Keep-Alive"), "timeout=15, max=3");
  EXPECT_FALSE(got[1].header("Keep-Alive").has_value());
  std::vector<std::string> connection, cookies, numbers;
  for (const HttpReply& reply : got) {
    connection.push_back(reply.header("Connection").value_or(""));
    cookies.push_back(reply.header("X-Order-NO-EXT").value_or(""));
    numbers.push_back(reply.header("X-Order-NO").value_or(""));
  }
  // The third reply reaches the limit, says close, and the server then closes, which `closed()`
  // confirms.
  EXPECT_EQ(connection, (std::vector<std::string>{"Keep-Alive", "Keep-Alive", "close"}));
  EXPECT_EQ(cookies, (std::vector<std::string>{"20", "21", "22"}));
  EXPECT_EQ(numbers, (std::vector<std::string>{"1000000001", "1000000002", "1000000003"}));

  ASSERT_TRUE(server.log().waitUntil([](const RequestLog::Entries& e) { return e.back().closed; }));
  RequestLog::Entries logged = server.log().ofKind(kOrderKind);
  ASSERT_EQ(logged.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(logged[i].sequence, i + 1);
    // All three requests share one connection, with sequences 1 to 3.
    EXPECT_EQ(logged[i].url(), placeUrl({.cookie = 20u + i}) + "&" + session);
  }
  EXPECT_EQ(server.log().connectionsOf(kOrderKind), 1u);
}

// Requests sent before their replies arrive are answered in order; those past
// the limit are never read.
TEST_F(KexsimOrdersKeepAlive, PipelinedRequestsPastTheLimitAreDropped) {
  std::vector<std::string> bodies;
  {
    TestClient client(server.plainPort());
    // Four requests in one write. The move targets an order the cancel just removed, so it is "not
    // active". The fourth is past the limit of 3.
    client.send(keepAlive(placeUrl({})) + keepAlive(cancelUrl(1000000001)) + keepAlive(moveUrl(1000000001, 250)) +
                keepAlive(placeUrl({})));
    ReplyReader replies(client);
    while (std::optional<HttpReply> reply = replies.next()) bodies.push_back(reply->body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"<place-order></place-order>",
                                              tagged("cancel-order", toCp1251("Заявка будет снята")),
                                              tagged("move-order", toCp1251("Заявка не активна"))}));
  ASSERT_TRUE(server.log().waitUntil([](const RequestLog::Entries& e) { return e.back().closed; }));
  // Only three requests are logged, so the fourth was never read.
  EXPECT_EQ(server.log().ofKind(kOrderKind).size(), 3u);
}

// A 500 reads as a normal reply, so the connection goes on; a 403 ends it.
TEST_F(KexsimOrdersKeepAlive, StatusFaultsOnAKeepAliveConnection) {
  // Both status faults use times 1, so each covers one request on the same connection.
  server.faults().set(kOrderKind, {FaultType::kStatus, 500, 0, 1});
  TestClient client(server.plainPort());
  ReplyReader replies(client);
  client.send(keepAlive(placeUrl({})));
  std::optional<HttpReply> first = replies.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->statusLine, "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(first->header("Connection"), "Keep-Alive");
  server.faults().set(kOrderKind, {FaultType::kStatus, 403, 0, 1});
  client.send(keepAlive(placeUrl({})));
  std::optional<HttpReply> second = replies.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->statusLine, "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(second->header("Connection"), "close");
  EXPECT_TRUE(replies.closed());
}

TEST_F(KexsimOrdersKeepAlive, OneShotWithoutTheHeader) {
  TestClient client(server.plainPort());
  // A request without the Keep-Alive header gets a one-shot reply even when the fixture sets a
  // limit.
  client.send(getRequest(placeUrl({}) + "&" + session, server.plainPort()));
  ReplyReader replies(client);
  std::optional<HttpReply> reply = replies.next();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_FALSE(reply->header("Keep-Alive").has_value());
  EXPECT_TRUE(replies.closed());
}

// Dropping one kind's connections ends the portfolio stream but leaves a
// keep-alive order connection open for its next request.
TEST_F(KexsimOrdersKeepAlive, DropsOnlyTheConnectionsOfOneKind) {
  TestClient orders(server.plainPort());
  ReplyReader replies(orders);
  orders.send(keepAlive(placeUrl({})));
  ASSERT_TRUE(replies.next().has_value());
  TestClient stream(server.plainPort());
  stream.send(getRequest(std::string(kPortfolioPath) + "?portfolio=D-10001&" + session, server.plainPort()));
  ASSERT_FALSE(stream.readSome().empty());
  // Drops only the portfolio stream's connections; the order connection opened before stays
  // usable.
  server.dropConnections(kPortfolioKind);
  stream.readAll();
  EXPECT_EQ(stream.readError(), 0);  // closed by the server, not given up after the read limit
  orders.send(keepAlive(placeUrl({})));
  std::optional<HttpReply> next = replies.next();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body, "<place-order></place-order>");
  // Both orders, before and after the drop, reached the exchange.
  EXPECT_EQ(server.matching().orders("demo", "D-10001").size(), 2u);
}

// Without a limit every reply keeps the connection, and no Keep-Alive header
// is sent; the scenario's charset applies to every reply.
TEST(KexsimOrdersUnlimited, KeepsGoingInTheScenariosCharset) {
  ServerOptions options = stillMarket();
  // keepAliveMax keeps its built-in 0, the unlimited case.
  options.scenario.orders.charset = "UTF-8";
  Server server(options);
  ASSERT_TRUE(server.start());
  std::string session = logOn(server.plainPort());
  TestClient client(server.plainPort());
  ReplyReader replies(client);
  for (int i = 0; i < 5; ++i) {
    // Numbers from 1000000001 upward match no order, since none was placed, so each reply is "not
    // found".
    client.send(keepAliveRequest(cancelUrl(1000000001 + i) + "&" + session, server.plainPort()));
    std::optional<HttpReply> reply = replies.next();
    ASSERT_TRUE(reply.has_value()) << i;
    EXPECT_EQ(reply->header("Connection"), "Keep-Alive");
    EXPECT_FALSE(reply->header("Keep-Alive").has_value());
    EXPECT_EQ(reply->header("Content-Type"), "text/html; charset=UTF-8");
    // With the scenario's charset set to UTF-8, the text goes out unconverted.
    EXPECT_EQ(reply->body, tagged("cancel-order", "Заявка не найдена"));
  }
  EXPECT_EQ(server.log().connectionsOf(kOrderKind), 1u);
}

TEST(KexsimOrdersScenario, OrderSettingsAndFaultsAreRead) {
  // A JSON scenario with order settings and one fault per kind, each kind keyed by its
  // request-kind name.
  Scenario s = parseScenario(R"({
    "orders": {"charset": "UTF-8", "keepAliveMax": 3, "keepAliveTimeout": 5},
    "faults": {"order": {"type": "charset", "charset": "windows-1251", "times": 1},
               "order-error": {"type": "omit-order-no"},
               "my-orders": {"type": "list-delay", "delayMs": 500}}
  })");
  EXPECT_EQ(s.orders.charset, "UTF-8");
  EXPECT_EQ(s.orders.keepAliveMax, 3);
  EXPECT_EQ(s.orders.keepAliveTimeout, 5);
  EXPECT_EQ(s.faults.at("order").type, FaultType::kCharset);
  EXPECT_EQ(s.faults.at("order").charset, "windows-1251");
  EXPECT_EQ(s.faults.at("order-error").type, FaultType::kOmitOrderNo);
  // The built-in scenario has no keep-alive limit and answers in CP1251.
  EXPECT_EQ(builtInScenario().orders.keepAliveMax, 0);
  EXPECT_EQ(builtInScenario().orders.charset, "CP1251");
  EXPECT_EQ(s.faults.at("my-orders").type, FaultType::kListDelay);
  EXPECT_EQ(s.faults.at("my-orders").delayMs, 500);
  const std::pair<const char*, FaultType> names[] = {
      {"close-unanswered", FaultType::kCloseUnanswered}, {"reset-unread", FaultType::kResetUnread},
      {"list-delay", FaultType::kListDelay},             {"act-then-close", FaultType::kActThenClose},
      {"act-then-reset", FaultType::kActThenReset},      {"reply-twice", FaultType::kReplyTwice},
      {"wrong-cookie", FaultType::kWrongCookie},         {"wrong-tag", FaultType::kWrongTag},
      {"unknown-tag", FaultType::kUnknownTag},           {"empty-500", FaultType::kEmpty500},
  };
  // Each hyphenated fault name maps to its FaultType.
  for (const auto& [name, type] : names) EXPECT_EQ(faultTypeFromName(name), type) << name;
}

}  // namespace
}  // namespace kexsim::testing
