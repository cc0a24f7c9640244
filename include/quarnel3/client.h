// A typed C++ client of the KxServer component, for hosts that would rather
// not do the automation work themselves: it loads the module, creates a
// KxServer, advises a sink, and offers the methods of IKxServer and
// IQuarnelVersion under their type-library names with C++ types (UTF-8
// std::string for texts, Time for dates). A refused call throws
// quarnel3::Error with the component's message. Events come as structs named
// and laid out as the _IKxClient events (fields in the order and under the
// names of reference.md), either to a handler set with on<Event>() or to a
// queue that next() and waitFor() read. Link Quarnel3::host (pkg-config
// quarnel3) to use it.
//
//   quarnel3::Client client;                     // the installed module
//   client.connect("127.0.0.1", 9443, "demo", "demo");
//   auto up = client.waitFor<quarnel3::Connected, quarnel3::Disconnected>(std::chrono::seconds(30));
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "quarnel3/quarnel3.h"

// The path of the module that an installation put in place (or a build tree
// built), the client's default.
#if __has_include("quarnel3/default_module.h")
#include "quarnel3/default_module.h"
#endif
#ifndef QUARNEL3_DEFAULT_MODULE
#define QUARNEL3_DEFAULT_MODULE ""
#endif

namespace quarnel3 {

// A time as the server gives it: its own clock, with no time zone.
using Time = std::chrono::local_time<std::chrono::milliseconds>;
// DATE 0, which events carry for "no time" (a quote without one, a security
// without expiry).
inline constexpr Time kNoTime{std::chrono::local_days{std::chrono::year{1899} / 12 / 30}};
Time timeFromDate(DATE value);
DATE dateFromTime(Time value);

// A call that failed: the method, its HRESULT and the component's message
// (the system's text of the HRESULT when the call left no error information).
// what() is "method: description".
class Error : public std::runtime_error {
 public:
  Error(std::string method, HRESULT code, std::string description);
  const std::string& method() const noexcept { return method_; }
  HRESULT code() const noexcept { return code_; }
  const std::string& description() const noexcept { return description_; }

 private:
  std::string method_;
  HRESULT code_;
  std::string description_;
};

// ---- the events ------------------------------------------------------------------

struct Connected {};
struct Disconnected {
  std::string reason;
};
struct UpdateQuote {
  std::string symbol;
  Time datetime;
  double open{}, high{}, low{}, close{}, last{}, volume{}, size{}, bid{}, ask{}, bidsize{}, asksize{}, open_int{},
      go_buy{}, go_sell{}, go_base{}, go_base_backed{}, high_limit{}, low_limit{};
  int32_t trading_status{};
  double volat{}, theor_price{};
};
struct UpdateBidAsk {
  std::string symbol;
  int32_t row{}, nrows{};
  double bid{}, bidsize{}, ask{}, asksize{};
};
struct AddTick {
  std::string symbol;
  Time datetime;
  double price{}, volume{};
  std::string tradeno;
  KxOrder_Action action{};
};
struct AddTickHistory {
  int32_t row{}, nrows{};
  std::string symbol;
  Time datetime;
  double price{}, volume{};
  std::string tradeno;
  KxOrder_Action action{};
};
struct AddBar {
  int32_t row{}, nrows{};
  std::string symbol;
  KxBarInterval interval{};
  Time datetime;
  double open{}, high{}, low{}, close{}, volume{}, open_int{};
};
struct SetPortfolio {
  std::string portfolio;
  double cash{}, leverage{}, comission{}, saldo{};
};
struct AddTrade {
  std::string portfolio, symbol, orderid;
  double price{}, amount{};
  Time datetime;
  std::string tradeno;
};
struct UpdateOrder {
  std::string portfolio, symbol;
  KxOrder_State state{};
  KxOrder_Action action{};
  KxOrder_Type type{};
  KxOrder_Validity validity{};
  double price{}, amount{}, stop{}, filled{};
  Time datetime;
  std::string orderid, orderno;
  int32_t status_mask{}, cookie{};
};
struct UpdatePosition {
  std::string portfolio, symbol;
  double avprice{}, amount{}, planned{};
};
struct AddSymbol {
  int32_t row{}, nrows{};
  std::string symbol, short_name, long_name, type;
  int32_t decimals{}, lot_size{};
  double punkt{}, step{};
  std::string sec_ext_id, sec_exch_name;
  Time expiry_date;
  double days_before_expiry{}, strike{};
};
struct OrderSucceeded {
  int32_t cookie{};
  std::string orderid;
};
struct OrderFailed {
  int32_t cookie{};
  std::string orderid, reason;
};
struct AddPortfolio {
  int32_t row{}, nrows{};
  std::string portfolioName, portfolioExch;
  KxPortfolioStatus portfolioStatus{};
};
struct SetSubscribtionCheckReult {
  int32_t result{};
};
struct SetMyTrade {
  int32_t row{}, nrows{};
  std::string portfolio, symbol;
  Time datetime;
  double price{}, volume{};
  std::string tradeno;
  KxOrder_Action buysell{};
  std::string orderno;
};
struct SetMyOrder {
  int32_t row{}, nrows{};
  std::string portfolio, symbol;
  KxOrder_State state{};
  KxOrder_Action action{};
  KxOrder_Type type{};
  KxOrder_Validity validity{};
  double price{}, amount{}, stop{}, filled{};
  Time datetime;
  std::string id, no;
  int32_t cookie{};
};
struct SetMyClosePos {
  int32_t row{}, nrows{};
  std::string portfolio, symbol;
  double amount{}, price_buy{}, price_sell{};
  Time postime;
  std::string order_open, order_close;
};
struct OrderCancelSucceeded {
  std::string orderid;
};
struct OrderCancelFailed {
  std::string orderid;
};
struct OrderMoveSucceeded {
  std::string orderid;
};
struct OrderMoveFailed {
  std::string orderid;
};
// The end of a query's answer (quarnel3/rows_done.h): the name of its row
// event and its number of rows, 0 for an answer without rows.
struct RowsDone {
  std::string event;
  int32_t rows{};
};

using Event = std::variant<Connected, Disconnected, UpdateQuote, UpdateBidAsk, AddTick, AddTickHistory, AddBar,
                           SetPortfolio, AddTrade, UpdateOrder, UpdatePosition, AddSymbol, OrderSucceeded, OrderFailed,
                           AddPortfolio, SetSubscribtionCheckReult, SetMyTrade, SetMyOrder, SetMyClosePos,
                           OrderCancelSucceeded, OrderCancelFailed, OrderMoveSucceeded, OrderMoveFailed, RowsDone>;

// The event's name as the type library has it ("UpdateQuote").
const char* eventName(const Event& event);

// ---- the client ------------------------------------------------------------------

struct ClientOptions {
  // The component module. Empty: the one installed with these headers (or
  // built beside them), else the one registered for Quarnel3.KxServer.
  std::string module;
  // Events kept for next() at most; when full, the oldest goes (dropped()).
  size_t queueLimit = 100000;
  // How long the destructor waits for the module to let go of its threads.
  std::chrono::milliseconds unloadWait{std::chrono::seconds(10)};
};

class Client {
 public:
  using Clock = std::chrono::steady_clock;

  using Options = ClientOptions;

  // Loads the module, creates KxServer and advises the sink. Throws Error
  // (method "Client") when the module does not load or gives no object.
  explicit Client(Options options = {}) : Client(std::move(options), QUARNEL3_DEFAULT_MODULE) {}
  // Unadvises the sink, releases the object and waits, up to unloadWait,
  // until the module reports that nothing of it is in use.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The path of the module in use.
  const std::string& modulePath() const;

  // Events of type E go to `handler` from now on, on the component's thread
  // that fires them (threads.md); they no longer reach the queue. A handler
  // may call the client's methods; an exception it throws is dropped, as none
  // may reach the component. An empty handler sends them to the queue again.
  template <typename E>
  void on(std::function<void(const E&)> handler) {
    if (!handler) return setHandler(indexOf<E>(), nullptr);
    setHandler(indexOf<E>(), [handler = std::move(handler)](const Event& e) { handler(std::get<E>(e)); });
  }

  // The next queued event; nullopt when none has come in time.
  std::optional<Event> next(Clock::duration timeout);
  std::optional<Event> next(Clock::time_point deadline);
  // The next queued event of one of the types E; the events of other types
  // before it are passed over and dropped.
  template <typename... E>
  std::optional<Event> waitFor(Clock::duration timeout) {
    return waitFor<E...>(Clock::now() + timeout);
  }
  template <typename... E>
  std::optional<Event> waitFor(Clock::time_point deadline) {
    while (std::optional<Event> event = next(deadline)) {
      if ((std::holds_alternative<E>(*event) || ...)) return event;
    }
    return std::nullopt;
  }
  // Events the queue let go of because it was full.
  size_t dropped() const;

  // IKxServer
  void ListenQuotes(const std::string& symbol);
  void CancelQuotes(const std::string& symbol);
  void ListenBidAsks(const std::string& symbol);
  void CancelBidAsks(const std::string& symbol);
  void ListenTicks(const std::string& symbol);
  void CancelTicks(const std::string& symbol);
  void GetBars(const std::string& symbol, KxBarInterval interval, Time since, int32_t count);
  void ListenPortfolio(const std::string& portfolio);
  void CancelPortfolio(const std::string& portfolio);
  void PlaceOrder(const std::string& portfolio, const std::string& symbol, KxOrder_Action action, KxOrder_Type type,
                  KxOrder_Validity validity, double price, double amount, double stop, int32_t cookie);
  void CancelOrder(const std::string& portfolio, const std::string& symbol, const std::string& orderid);
  void MoveOrder(const std::string& portfolio, const std::string& orderid, double targetPrice);
  void GetSymbols();
  bool IsConnected();
  void connect(const std::string& ip, uint16_t port, const std::string& login, const std::string& password);
  void disconnect();
  void GetPrortfolioList();
  void GetMyOrders(bool onlyActive, const std::string& portfolio);
  void GetMyTrades(const std::string& portfolio);
  void GetMyClosePos(const std::string& portfolio);
  void GetTrades(const std::string& symbol, Time from, int32_t count);
  void ConfigureClient(const std::string& paramsSet);
  void ConfigureServer(const std::string& paramsSet);
  std::string GetMoneyAccount(const std::string& portfolioID);

  // IQuarnelVersion: the four numbers are major, minor, build, revision.
  std::string GetServerVersionString();
  std::array<int, 4> GetServerVersion();
  std::string GetKxClientVersionString();
  std::array<int, 4> GetKxClientVersion();

 private:
  struct Impl;

  Client(Options options, const char* installedModule);

  template <typename E, size_t I = 0>
  static constexpr size_t indexOf() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Event>, E>) {
      return I;
    } else {
      return indexOf<E, I + 1>();
    }
  }
  void setHandler(size_t index, std::function<void(const Event&)> handler);

  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel3
