// The order actions: PlaceOrder, CancelOrder and MoveOrder. Each writes its
// INFO line, checks its arguments, the session, the portfolio (and the
// symbol) in that order, waits for its turn under maxOrdersPerSecond, and
// hands one action to the instance with the session's order-action adapter;
// the outcome comes back as an event.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>

#include "kx_logger.h"
#include "kx_session.h"
#include "q3_codepage.h"

namespace {

// Place as a plain order: no condition, not fill-or-kill.
constexpr int kNoCondition = 0;
constexpr int kNotFillOrKill = 1;
// Cancel the order as a basic one; move without forcing.
constexpr int kBasicOrder = 0;
constexpr int kNotForced = 0;

// An order number as the host writes it: leading blanks allowed, trailing
// text ignored; no number at all reads as 0, which no order has.
int64_t orderNumber(const std::string& text) {
  long long number = 0;
  return std::sscanf(text.c_str(), "%lld", &number) == 1 ? number : 0;
}

struct EnumArgument {
  const char* name;
  int value;
  int last;  // the first is 1
};

std::string shown(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

constexpr char kBadOrder[] = "Bad order parameters: ";

}  // namespace

// The host's enumerations (Buy to Cover, Market to StopLimit, Day and Gtc),
// prices as finite numbers (no stop price: NaN), amounts whole and above 0.
std::string KxServer::placeProblem(KxOrder_Action action, KxOrder_Type type, KxOrder_Validity validity, double price,
                                   double amount, double stop) {
  const EnumArgument enums[] = {{"Action", action, KxOrder_Action_Cover},
                                {"Type", type, KxOrder_Type_StopLimit},
                                {"Validity", validity, KxOrder_Validity_Gtc}};
  for (const EnumArgument& e : enums) {
    if (e.value < 1 || e.value > e.last) {
      return std::string(kBadOrder) + e.name + " " + std::to_string(e.value) + " is not one of 1 to " +
             std::to_string(e.last);
    }
  }
  if (!std::isfinite(price)) return std::string(kBadOrder) + "Price " + shown(price) + " is not a finite number";
  if (!std::isnan(stop) && !std::isfinite(stop)) {
    return std::string(kBadOrder) + "Stop " + shown(stop) + " is not a finite number";
  }
  if (!std::isfinite(amount) || !(amount > 0) || amount != std::floor(amount)) {
    return std::string(kBadOrder) + "Amount " + shown(amount) + " is not a whole number above 0";
  }
  return std::string();
}

HRESULT KxServer::awaitOrderTurn() {
  kx::OrderThrottle::Clock::duration waited;
  if (!orderThrottle_.acquire(&waited)) {
    return refuse("Order action not sent: the connection was closed while it waited for its turn "
                  "(maxOrdersPerSecond)");
  }
  if (waited > kx::OrderThrottle::Clock::duration::zero()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    Utils::logTrace("Order action waited %lld ms for its turn (maxOrdersPerSecond=%d)", static_cast<long long>(ms),
                    orderThrottle_.rate());
  }
  return S_OK;
}

HRESULT KxServer::knownPortfolio(const std::string& portfolio) {
  if (!tables_.hasPortfolio(portfolio)) return refuse("Portfolio %s not found", kx::echoed(portfolio).c_str());
  return S_OK;
}

// The library may refuse an action on this thread (not logged on, an order it
// cannot write as a URL), which fires Disconnected here: hence the reference.
HRESULT KxServer::PlaceOrder(BSTR portfolio, BSTR symbol, KxOrder_Action action, KxOrder_Type type,
                             KxOrder_Validity validity, DOUBLE price, DOUBLE amount, DOUBLE stop, LONG cookie) {
  try {
    kx::ServerRef self = kx::ServerRef::hold(this);
    const std::string code = q3::toAnsi(portfolio);
    const std::string name = q3::toAnsi(symbol);
    Utils::logInfo(
        "KxServer::PlaceOrder method (Portfolio: %s, Symbol %s, Action %d, Type %d, Validity %d, Price %f, "
        "Amount %f, Stop %f, cookie %d)",
        code.c_str(), name.c_str(), static_cast<int>(action), static_cast<int>(type), static_cast<int>(validity),
        price, amount, stop, static_cast<int>(cookie));
    if (!portfolio || !symbol) return refuse("Bad portfolio/symbol parameters!");
    std::shared_ptr<kx::Session> session;
    std::string exchange;
    if (const HRESULT hr = usableSession(&session); FAILED(hr)) return hr;
    if (const HRESULT hr = knownPortfolio(code); FAILED(hr)) return hr;
    if (const HRESULT hr = exchangeOf(name, &exchange); FAILED(hr)) return hr;
    if (const std::string problem = placeProblem(action, type, validity, price, amount, stop); !problem.empty()) {
      return refuse("%s", problem.c_str());
    }
    if (const HRESULT hr = awaitOrderTurn(); FAILED(hr)) return hr;
    const wexel::WContext context =
        orderOutcomes_.open({kx::OrderActionKind::kPlace, session.get(), code, static_cast<int32_t>(cookie), 0, price});
    // The library takes the stop price before the amount.
    session->instance().placeOrder(code, exchange, name, action, type, validity, kNoCondition, price, stop, amount,
                                   std::string(), std::string(), 0.0, kNotFillOrKill,
                                   static_cast<wexel::WCookie>(cookie), context, asyncOrders_,
                                   &session->orderActionListener);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT KxServer::CancelOrder(BSTR portfolio, BSTR symbol, BSTR orderid) {
  try {
    kx::ServerRef self = kx::ServerRef::hold(this);
    const std::string code = q3::toAnsi(portfolio);
    const std::string name = q3::toAnsi(symbol);
    const std::string order = q3::toAnsi(orderid);
    Utils::logInfo("KxServer::CancelOrder method (Portfolio: %s, Symbol %s, OrderId %s", code.c_str(), name.c_str(),
                   order.c_str());
    if (!portfolio || !symbol || !orderid) return refuse("Bad portfolio/symbol parameters!");
    std::shared_ptr<kx::Session> session;
    std::string exchange;
    if (const HRESULT hr = usableSession(&session); FAILED(hr)) return hr;
    if (const HRESULT hr = knownPortfolio(code); FAILED(hr)) return hr;
    if (const HRESULT hr = exchangeOf(name, &exchange); FAILED(hr)) return hr;
    const int64_t number = orderNumber(order);
    if (number == 0) return refuse("Cancel failed, bad orderId %s", kx::echoed(order).c_str());
    if (const HRESULT hr = awaitOrderTurn(); FAILED(hr)) return hr;
    const wexel::WContext context =
        orderOutcomes_.open({kx::OrderActionKind::kCancel, session.get(), code, 0, number, 0.0});
    session->instance().cancelOrder(code, exchange, name, kBasicOrder, number, context, asyncOrders_,
                                    &session->orderActionListener);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT KxServer::MoveOrder(BSTR portfolio, BSTR orderid, DOUBLE targetPrice) {
  try {
    kx::ServerRef self = kx::ServerRef::hold(this);
    const std::string code = q3::toAnsi(portfolio);
    const std::string order = q3::toAnsi(orderid);
    Utils::logInfo("KxServer::MoveOrder method (Portfolio: %s, OrderId %s, TargetPrice %f", code.c_str(),
                   order.c_str(), targetPrice);
    if (!portfolio || !orderid) return refuse("Bad portfolio/orderId parameters!");
    std::shared_ptr<kx::Session> session;
    if (const HRESULT hr = loggedOnSession(&session); FAILED(hr)) return hr;
    if (const HRESULT hr = knownPortfolio(code); FAILED(hr)) return hr;
    const int64_t number = orderNumber(order);
    if (number == 0) return refuse("Move failed, bad orderId %s", kx::echoed(order).c_str());
    if (!std::isfinite(targetPrice)) {
      return refuse("Bad order parameters: TargetPrice %s is not a finite number", shown(targetPrice).c_str());
    }
    if (const HRESULT hr = awaitOrderTurn(); FAILED(hr)) return hr;
    const wexel::WContext context =
        orderOutcomes_.open({kx::OrderActionKind::kMove, session.get(), code, 0, number, targetPrice});
    session->instance().moveOrder(code, number, targetPrice, kNotForced, context, asyncOrders_,
                                  &session->orderActionListener);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
