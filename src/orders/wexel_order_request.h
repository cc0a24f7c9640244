// What every one-shot order action shares: a GET over plain TCP or TLS to an
// order endpoint, one reply read by a WActionParser, and the report of a
// request that fails before its reply. Each kind names its source and line
// for the socket-error log line.
#pragma once

#include <atomic>
#include <cinttypes>
#include <string>

#include "core/wexel_log.h"
#include "net/wexel_get_request.h"
#include "orders/wexel_action_parser.h"
#include "wexel/wexel_errors.h"

namespace wexel {

// The order an action is about, as its reports name it.
struct WOrderReportFields {
  std::string portfolio;
  std::string exchange;
  std::string security;
  int64_t orderNo = 0;
  WCookie cookie = 0;
  WContext context = 0;
};

// Where the socket-error log line says it comes from (fixed texts and numbers
// that log readers match), and what the one reply must be.
struct WOrderSource {
  const char* name;
  int line;
  WReplyExpectation reply;
};

template <typename Tag>
class WOrderActionRequest : public WGetRequest<Tag> {
 public:
  WOrderActionRequest(WConnectionManager* manager, const sockaddr_in& server, WexelOrderActionResultListener* listener,
                      const WOrderReportFields& order, WOrderSource source)
      : WGetRequest<Tag>(manager, newParser(listener, order, source), server),
        listener_(listener),
        order_(order),
        source_(source) {}

  // From the first byte handed to the socket the server may act on the order.
  bool sendBuffer() override {
    if (this->isConnected()) written_.store(true);
    return WGetRequest<Tag>::sendBuffer();
  }

  // No valid reply: an action that never left (refused, reset or failed TLS
  // before the request was written) surely did nothing; one that left may
  // have been carried out, and its outcome is unknown. After a reply the
  // close is the normal end and says nothing.
  void onError(int code, const std::string& text) override {
    if (code != kErrorClosed) this->logSocketError(text, code, source_.name, source_.line);
    if (!actionParser()->claimOutcome() || !listener_) return;
    const std::string reason = (code == kErrorClosed ? std::string(kTextClosedBeforeReply) : text) + this->addressSuffix();
    if (!written_.load()) {
      listener_->onError(order_.cookie, order_.context, std::string(kTextNotSent) + ": " + reason, kErrorNotSent);
      return;
    }
    listener_->onError(order_.cookie, order_.context, std::string(kTextReplyLost) + ": " + reason,
                       kErrorOutcomeUnknown);
  }

 private:
  static WActionParser* newParser(WexelOrderActionResultListener* listener, const WOrderReportFields& o,
                                  const WOrderSource& source) {
    auto* parser = new WActionParser(listener, o.portfolio, o.exchange, o.security, o.orderNo, o.cookie, o.context);
    parser->expect(source.reply);
    return parser;
  }
  WActionParser* actionParser() const { return static_cast<WActionParser*>(this->parser()); }

  WexelOrderActionResultListener* listener_;
  WOrderReportFields order_;
  WOrderSource source_;
  std::atomic<bool> written_{false};
};

// Builds a one-shot action request of kind Request<Http> or Request<Https>
// with its URL; a factory whose URL is empty must not be used (the instance
// refuses the order before anything is sent).
template <template <typename> class Request>
class WOrderActionFactory : public WHttpRequestFactory {
 public:
  WOrderActionFactory(std::string url, WexelOrderActionResultListener* listener, const WOrderReportFields& order,
                      const sockaddr_in& endpoint, bool tls)
      : url_(std::move(url)), listener_(listener), order_(order), endpoint_(endpoint), tls_(tls) {}

  bool valid() const { return !url_.empty(); }
  const std::string& url() const { return url_; }

  WHttpRequest* create(WConnectionManager* manager) override {
    WHttpRequest* request = tls_ ? static_cast<WHttpRequest*>(new Request<Https>(manager, endpoint_, listener_, order_))
                                 : static_cast<WHttpRequest*>(new Request<Http>(manager, endpoint_, listener_, order_));
    request->setUrl(url_);
    return request;
  }

 private:
  std::string url_;
  WexelOrderActionResultListener* listener_;
  WOrderReportFields order_;
  sockaddr_in endpoint_;
  bool tls_;
};

}  // namespace wexel
