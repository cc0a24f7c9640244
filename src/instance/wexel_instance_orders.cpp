// The instance's order actions. Place, move and cancel go on the streaming
// order channel when a streaming listener is set or the caller gives none;
// otherwise, and always for take-stop, iceberg and expiry orders, each action
// is a one-shot request to the order endpoint. An order that cannot be
// expressed as a URL, or whose arguments are out of their tables or not
// finite numbers, is refused before anything is sent (kErrorNotSent).
#include <string>
#include <utility>

#include "instance/wexel_instance_reports.h"
#include "instance/wexel_winstance.h"
#include "orders/wexel_cancel_order_request.h"
#include "orders/wexel_move_order_request.h"
#include "orders/wexel_order_checks.h"
#include "orders/wexel_place_order_request.h"

namespace wexel {

namespace {

// Shared by both paths: the streaming path uses it when a URL builder returns an empty string, the
// one-shot path when the factory reports itself not valid.
constexpr char kProblemNoUrl[] = "the order cannot be written as a URL (a text with characters a URL cannot carry, "
                                 "a required price missing, or too long)";

// An action refused before anything was sent. Always false.
template <typename Report>
bool refuseBadOrder(Report report, const std::string& problem) {
  // The problem reaches the report with kErrorNotSent, so a caller can tell a refusal apart from a
  // failure after sending; the false return mirrors that report.
  report(badOrderText(problem), kErrorNotSent);
  return false;
}

}  // namespace

// The listener is handed to the streaming channel before the flag is raised; passing null clears
// both and sends later actions down the one-shot path. Returns whether a listener is now set.
bool WInstance::setOrderStreamingListener(WexelOrderActionResultListener* listener) {
  ordersStreaming_.setListener(listener);
  orderStreaming_.store(listener != nullptr);
  return listener != nullptr;
}

// The route's endpoint and TLS setting are applied again on each streaming action, so the channel
// goes where orderRoute() currently points before channelFor() hands it out for this manager.
WStreamingOrdersRequest* WInstance::streamingChannel(WConnectionManager& manager) {
  const OrderRoute route = orderRoute();
  ordersStreaming_.setEndpoint(route.endpoint);
  ordersStreaming_.setTls(route.tls);
  return ordersStreaming_.channelFor(&manager);
}

// The one-shot path for every action. With no connection manager it returns false without calling
// the report; an invalid factory is refused with kProblemNoUrl; otherwise the result is whatever
// createAndSend returns.
template <typename Factory, typename Report>
bool WInstance::sendOrderAction(Factory& factory, Report report, bool asyncConnect) {
  // Read once into a local so the null check and the send use the same pointer.
  WConnectionManager* manager = manager_;
  if (!manager) return false;
  if (!factory.valid()) return refuseBadOrder(report, kProblemNoUrl);
  return manager->createAndSend(factory, nullptr, asyncConnect);
}

bool WInstance::placeOrder(const std::string& portfolio, const std::string& exchange, const std::string& security,
                           int action, int type, int validity, int condition, double price, double stopPrice,
                           double amount, const std::string& conditionExchange, const std::string& conditionSecurity,
                           double conditionPrice, int fokMode, WCookie cookie, WContext context, bool asyncConnect,
                           WexelOrderActionResultListener* listener) {
  // Built first so that every refusal below reaches the same listener with the caller's cookie and
  // context.
  const auto report = orderReport(listener, cookie, context);
  if (!loggedOn_) return refuseNotLoggedOn(report);
  const WPlaceOrderFields order{portfolio, exchange,         security,          action,         type,
                                validity,  condition,        price,             stopPrice,      amount,
                                conditionExchange, conditionSecurity, conditionPrice, fokMode, cookie};
  // The checks run before the route is chosen, so streaming and one-shot orders are held to the
  // same rules.
  if (const std::string problem = placeOrderProblem(order); !problem.empty()) return refuseBadOrder(report, problem);
  WConnectionManager* manager = manager_;
  // Without a manager the order falls through to sendOrderAction, which then returns false.
  if (manager && streams(listener)) {
    std::string url = placeOrderUrl(order);
    if (url.empty()) return refuseBadOrder(report, kProblemNoUrl);
    // On this path asyncConnect and the per-call listener go unused; only the URL, cookie and
    // context reach the channel.
    return streamingChannel(*manager)->placeUrl(std::move(url), cookie, context);
  }
  const OrderRoute route = orderRoute();
  // The cookie travels inside the order fields here, unlike the iceberg and expiry factories,
  // which take it as a separate argument.
  WPlaceOrderFactory factory(order, context, listener, route.endpoint, route.tls);
  return sendOrderAction(factory, report, asyncConnect);
}

bool WInstance::placeTakestopOrder(const std::string& portfolio, const std::string& exchange,
                                   const std::string& security, int action, int validity, double priceTake,
                                   double priceLimit, double stopPrice, double amount, WCookie cookie,
                                   WContext context, bool asyncConnect, WexelOrderActionResultListener* listener) {
  const auto report = orderReport(listener, cookie, context);
  if (!loggedOn_) return refuseNotLoggedOn(report);
  const WTakestopOrderFields order{portfolio, exchange,  security, action, validity, priceTake,
                                   priceLimit, stopPrice, amount,   cookie};
  // Take-stop orders have no streaming form, so after the checks they always go one-shot.
  if (const std::string problem = takestopOrderProblem(order); !problem.empty()) {
    return refuseBadOrder(report, problem);
  }
  const OrderRoute route = orderRoute();
  WPlaceTakestopOrderFactory factory(order, context, listener, route.endpoint, route.tls);
  return sendOrderAction(factory, report, asyncConnect);
}

bool WInstance::placeIcebergOrder(const std::string& portfolio, const std::string& exchange,
                                  const std::string& security, int action, int validity, double price, double amount,
                                  double amountStep, WCookie cookie, WContext context, bool asyncConnect,
                                  WexelOrderActionResultListener* listener) {
  const auto report = orderReport(listener, cookie, context);
  if (!loggedOn_) return refuseNotLoggedOn(report);
  const WIcebergOrderFields order{portfolio, exchange, security, action, validity, price, amount, amountStep};
  if (const std::string problem = icebergOrderProblem(order); !problem.empty()) return refuseBadOrder(report, problem);
  const OrderRoute route = orderRoute();
  // The cookie is passed to the factory on its own because WIcebergOrderFields does not hold it.
  WPlaceIcebergOrderFactory factory(order, cookie, context, listener, route.endpoint, route.tls);
  return sendOrderAction(factory, report, asyncConnect);
}

bool WInstance::placeExpireOrder(const std::string& portfolio, const std::string& exchange,
                                 const std::string& security, double amount, WCookie cookie, WContext context,
                                 bool asyncConnect, WexelOrderActionResultListener* listener) {
  const auto report = orderReport(listener, cookie, context);
  if (!loggedOn_) return refuseNotLoggedOn(report);
  const WExpireOrderFields order{portfolio, exchange, security, amount};
  if (const std::string problem = expireOrderProblem(order); !problem.empty()) return refuseBadOrder(report, problem);
  const OrderRoute route = orderRoute();
  // Like iceberg orders, expiry orders carry the cookie beside their fields and never use the
  // streaming channel.
  WPlaceExpireOrderFactory factory(order, cookie, context, listener, route.endpoint, route.tls);
  return sendOrderAction(factory, report, asyncConnect);
}

// Moves and cancels carry no cookie: their reports pass 0.
bool WInstance::moveOrder(const std::string& portfolio, int64_t orderNo, double price, int forced, WContext context,
                          bool asyncConnect, WexelOrderActionResultListener* listener) {
  const auto report = orderReport(listener, 0, context);
  if (!loggedOn_) return refuseNotLoggedOn(report);
  // Only the order number and price are checked; the portfolio and the forced flag go through
  // unchecked.
  if (const std::string problem = moveOrderProblem(orderNo, price); !problem.empty()) {
    return refuseBadOrder(report, problem);
  }
  WConnectionManager* manager = manager_;
  if (manager && streams(listener)) {
    std::string url = moveOrderUrl(portfolio, orderNo, price, 0);
    if (url.empty()) return refuseBadOrder(report, kProblemNoUrl);
    // The streaming move is handed the order number along with the URL, where a place is handed
    // the cookie.
    return streamingChannel(*manager)->moveUrl(std::move(url), orderNo, context);
  }
  const OrderRoute route = orderRoute();
  WMoveOrderFactory factory(portfolio, orderNo, price, forced, context, listener, route.endpoint, route.tls);
  return sendOrderAction(factory, report, asyncConnect);
}

bool WInstance::cancelOrder(const std::string& portfolio, const std::string& exchange, const std::string& security,
                            int orderKind, int64_t orderNo, WContext context, bool asyncConnect,
                            WexelOrderActionResultListener* listener) {
  const auto report = orderReport(listener, 0, context);
  if (!loggedOn_) return refuseNotLoggedOn(report);
  if (const std::string problem = cancelOrderProblem(orderKind, orderNo); !problem.empty()) {
    return refuseBadOrder(report, problem);
  }
  WConnectionManager* manager = manager_;
  // The same routing rule as place and move: the streaming channel when a manager exists and
  // streams(listener) allows it, otherwise a one-shot request.
  if (manager && streams(listener)) {
    std::string url = cancelOrderUrl(portfolio, exchange, security, orderKind, orderNo);
    if (url.empty()) return refuseBadOrder(report, kProblemNoUrl);
    // As with moves, the order number goes to the channel along with the cancel URL.
    return streamingChannel(*manager)->cancelUrl(std::move(url), orderNo, context);
  }
  const OrderRoute route = orderRoute();
  WCancelOrderFactory factory(portfolio, exchange, security, orderKind, orderNo, context, listener, route.endpoint,
                              route.tls);
  return sendOrderAction(factory, report, asyncConnect);
}

// Not an order action: it asks the data endpoint rather than the order route, reports through
// contextReport, and applies no checks to orderNo.
bool WInstance::getOrderError(int64_t orderNo, WexelOrderErrorListener* listener, WContext context) {
  // A missing login is reported through the listener; a missing manager after that returns false
  // with no report.
  if (!loggedOn_) return refuseNotLoggedOn(contextReport(listener, context));
  WConnectionManager* manager = manager_;
  if (!manager) return false;
  WGetCancelOrderDescrFactory factory(orderNo, listener, context, dataEndpoint());
  // This request always connects asynchronously; the caller has no way to choose otherwise.
  return manager->createAndSend(factory, nullptr, true);
}

}  // namespace wexel
