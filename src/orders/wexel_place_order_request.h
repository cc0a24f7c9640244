// Placing orders, one connection each: a plain order (with or without a
// condition), a take-stop, an iceberg and an expiry order. All four report
// against the order's cookie and carry order number 0 until the reply names it.
#pragma once

#include "orders/wexel_order_request.h"
#include "orders/wexel_order_urls.h"

namespace wexel {

// Defines the place-order request classes and the factories that build them. Each factory turns
// its order fields into a URL with the matching builder (placeOrderUrl, takestopOrderUrl,
// icebergOrderUrl, expireOrderUrl) and into report fields with placeReport. It then hands both,
// with the listener, endpoint and TLS flag, to WOrderActionFactory, which is templated on the
// request class it creates. Plain and take-stop requests keep kPlaceOrderSource; iceberg and
// expiry requests pass kPlaceWithoutCookieSource, which differs from it only in its second flag.
inline constexpr WOrderSource kPlaceOrderSource = {"src/wexel_place_order_request", 28, {"place-order", true, false}};
// Iceberg and expiry URLs carry no cookie, so the server cannot echo it.
inline constexpr WOrderSource kPlaceWithoutCookieSource = {"src/wexel_place_order_request", 28,
                                                           {"place-order", false, false}};

// Shared constructor for all four request templates; its defaulted source means any subclass that
// does not pass one reports with kPlaceOrderSource.
template <typename Tag>
class WPlaceOrderRequestBase : public WOrderActionRequest<Tag> {
 public:
  WPlaceOrderRequestBase(WConnectionManager* manager, const sockaddr_in& server,
                         WexelOrderActionResultListener* listener, const WOrderReportFields& order,
                         WOrderSource source = kPlaceOrderSource)
      : WOrderActionRequest<Tag>(manager, server, listener, order, source) {}
};

// The inherited constructor keeps the default source, so plain orders use kPlaceOrderSource unless
// a caller passes another.
template <typename Tag>
class WPlaceOrderRequest : public WPlaceOrderRequestBase<Tag> {
  using WPlaceOrderRequestBase<Tag>::WPlaceOrderRequestBase;
};
// Same as the plain request: it inherits the base constructor and its default source.
template <typename Tag>
class WPlaceTakestopOrderRequest : public WPlaceOrderRequestBase<Tag> {
  using WPlaceOrderRequestBase<Tag>::WPlaceOrderRequestBase;
};
template <typename Tag>
class WPlaceIcebergOrderRequest : public WPlaceOrderRequestBase<Tag> {
 public:
  // No source parameter here, so an iceberg request always uses kPlaceWithoutCookieSource and a
  // caller cannot override it.
  WPlaceIcebergOrderRequest(WConnectionManager* manager, const sockaddr_in& server, WexelOrderActionResultListener* listener,
     const WOrderReportFields& order)
      : WPlaceOrderRequestBase<Tag>(manager, server, listener, order, kPlaceWithoutCookieSource) {}
};
template <typename Tag>
class WPlaceExpireOrderRequest : public WPlaceOrderRequestBase<Tag> {
 public:
  // Fixed to the no-cookie source just like the iceberg request.
  WPlaceExpireOrderRequest(WConnectionManager* manager, const sockaddr_in& server, WexelOrderActionResultListener* listener,
     const WOrderReportFields& order)
      : WPlaceOrderRequestBase<Tag>(manager, server, listener, order, kPlaceWithoutCookieSource) {}
};

// What a place reply is reported against: the order's texts and cookie.
inline WOrderReportFields placeReport(const std::string& portfolio, const std::string& exchange,
                                      const std::string& security, WCookie cookie, WContext context) {
  // Fields in order: portfolio, exchange, security, order number, cookie, context.
  return WOrderReportFields{portfolio, exchange, security, 0, cookie, context};
}

class WPlaceOrderFactory : public WOrderActionFactory<WPlaceOrderRequest> {
 public:
  // The cookie for the report comes from order.cookie, the same fields the URL is built from.
  WPlaceOrderFactory(const WPlaceOrderFields& order, WContext context, WexelOrderActionResultListener* listener,
                     const sockaddr_in& endpoint, bool tls)
      : WOrderActionFactory(placeOrderUrl(order), listener,
                            placeReport(order.portfolio, order.exchange, order.security, order.cookie, context),
                            endpoint, tls) {}
};

class WPlaceTakestopOrderFactory : public WOrderActionFactory<WPlaceTakestopOrderRequest> {
 public:
  // Same shape as the plain factory, with the take-stop URL and the take-stop fields' own cookie.
  WPlaceTakestopOrderFactory(const WTakestopOrderFields& order, WContext context,
                             WexelOrderActionResultListener* listener, const sockaddr_in& endpoint, bool tls)
      : WOrderActionFactory(takestopOrderUrl(order), listener,
                            placeReport(order.portfolio, order.exchange, order.security, order.cookie, context),
                            endpoint, tls) {}
};

// The iceberg URL carries no cookie; its reply is still reported against it.
class WPlaceIcebergOrderFactory : public WOrderActionFactory<WPlaceIcebergOrderRequest> {
 public:
  // Unlike the plain and take-stop factories, this one takes the cookie as a separate argument and
  // puts it only into the report fields.
  WPlaceIcebergOrderFactory(const WIcebergOrderFields& order, WCookie cookie, WContext context,
                            WexelOrderActionResultListener* listener, const sockaddr_in& endpoint, bool tls)
      : WOrderActionFactory(icebergOrderUrl(order), listener,
                            placeReport(order.portfolio, order.exchange, order.security, cookie, context), endpoint,
                            tls) {}
};

class WPlaceExpireOrderFactory : public WOrderActionFactory<WPlaceExpireOrderRequest> {
 public:
  // The cookie is again a separate argument that reaches only the report, as for icebergs.
  WPlaceExpireOrderFactory(const WExpireOrderFields& order, WCookie cookie, WContext context,
                           WexelOrderActionResultListener* listener, const sockaddr_in& endpoint, bool tls)
      : WOrderActionFactory(expireOrderUrl(order), listener,
                            placeReport(order.portfolio, order.exchange, order.security, cookie, context), endpoint,
                            tls) {}
};

}  // namespace wexel
