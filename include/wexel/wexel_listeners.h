// The listener interfaces through which the library reports results. They
// are called on the library's own threads (I/O thread, pool workers), except
// the reports an operation makes before it returns. Records are valid only
// during the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wexel/wexel_records.h"

namespace wexel {

using WContext = uint64_t;
using WCookie = uint32_t;

// Receives the outcome of logging on. A failure reaches onError with a WErrorCode or a socket
// error number; for example, kErrorTimeout (-1) comes with kTextTimeout when the synchronous logon
// runs out of time.
class WexelLogonListener {
 public:
  virtual void onLogon(const std::vector<WPortfolioEntry>& portfolios, const std::vector<std::string>& news,
                       const std::vector<std::string>& exchanges) = 0;
  virtual void onError(const std::string& message, int code) = 0;
  virtual void onUpdateInfo(const std::string& name, int64_t version, const std::string& url) = 0;
  // The virtual destructor lets the library or host delete a listener through this base pointer
  // and still run the derived destructor; every listener below has one for the same reason.
  virtual ~WexelLogonListener() = default;
};

// Streaming listeners (quotes, trades, bid/asks, feed messages) carry no WContext, so one listener
// object serves a whole subscription.
class WexelQuotesListener {
 public:
  virtual void onQuote(const std::string& exchange, const std::string& security, const WQuote& quote) = 0;
  // kErrorTimeout here means the feed stayed silent, with kTextSilentServer followed by " for N s"
  // or " for N ms". A code outside WErrorCode is a socket error number in Windows numbering, and
  // its text ends in " (ip:port)".
  virtual void onError(const std::string& message, int code) = 0;
  virtual ~WexelQuotesListener() = default;
};

class WexelTradesListener {
 public:
  // Ticks arrive in batches, one vector per call for one exchange and security, so a single call
  // may hold many trades.
  virtual void onTrades(const std::string& exchange, const std::string& security,
                        const std::vector<WTradeTick>& ticks) = 0;
  virtual void onError(const std::string& message, int code) = 0;
  virtual ~WexelTradesListener() = default;
};

class WexelOrdersListener {
 public:
  virtual void onBidAsks(const std::string& exchange, const std::string& security,
                         const std::vector<WBidAskRow>& rows) = 0;
  virtual void onError(const std::string& message, int code) = 0;
  virtual ~WexelOrdersListener() = default;
};

class WexelMessagesListener {
 public:
  virtual void onMessage(const std::string& channel, const WFeedMessage& message) = 0;
  virtual void onError(const std::string& message, int code) = 0;
  virtual ~WexelMessagesListener() = default;
};

class WexelReferenceSecuritiesListener {
 public:
  // The three WGuidePair vectors come in as separate arguments, so the order of the parameters
  // decides which section is which.
  virtual void onSecurities(const std::vector<WSecurity>& securities, const std::vector<WGuidePair>& section1,
                            const std::vector<WGuidePair>& section2, const std::vector<WGuidePair>& section3) = 0;
  virtual void onError(const std::string& message, int code) = 0;
  virtual ~WexelReferenceSecuritiesListener() = default;
};

// Each record kind of a portfolio stream has its own callback, and every call names the portfolio,
// so one listener can follow several portfolios.
class WexelPortfolioListener {
 public:
  virtual void onMoney(const std::string& portfolio, const WPortfolioMoney& money) = 0;
  virtual void onOrder(const std::string& portfolio, const WPortfolioOrder& order) = 0;
  virtual void onRecord6(const std::string& portfolio, const WPortfolioRecord6& record) = 0;
  virtual void onRecord8(const std::string& portfolio, const WPortfolioRecord8& record) = 0;
  virtual void onRecord9(const std::string& portfolio, const WPortfolioRecord9& record) = 0;
  virtual void onTrade(const std::string& portfolio, const WPortfolioTrade& trade) = 0;
  virtual void onPosition(const std::string& portfolio, const WPortfolioPosition& position) = 0;
  virtual void onRecord4(const std::string& portfolio, const WMyClosePos& closed) = 0;
  // The portfolio comes first because there is no WContext here; it is the only key this error
  // shares with the record callbacks.
  virtual void onError(const std::string& portfolio, const std::string& message, int code) = 0;
  virtual ~WexelPortfolioListener() = default;
};

class WexelOrderActionResultListener {
 public:
  // reserved is always null; action is the reply's tag ("place-order", ...);
  // message is empty on success. An action that gets no valid reply ends in
  // onError instead: kErrorNotSent when it surely never reached the server,
  // kErrorOutcomeUnknown when it left and its reply was lost, kErrorMalformed
  // for an HTTP refusal. Each action ends in exactly one of these calls.
  virtual void onActionResult(void* reserved, const std::string& portfolio, const std::string& exchange,
                              const std::string& security, int64_t orderNo, const std::string& message,
                              const std::string& action, WCookie cookie, WContext context) = 0;
  // kErrorOutcomeUnknown leaves open whether the server acted, while kErrorNotSent says it did
  // not. Only the latter tells a host that repeating the action cannot apply it twice.
  virtual void onError(WCookie cookie, WContext context, const std::string& message, int code) = 0;
  virtual ~WexelOrderActionResultListener() = default;
};

class WexelHistoryBarsListener {
 public:
  // The context passed in is the value given with the request, which lets one listener serve
  // several bar requests at once.
  virtual void onBars(const std::string& exchange, const std::string& security, int interval, WContext context,
                      const std::vector<WHistoryBar>& bars) = 0;
  // Besides the general codes, a bar request that could not be sent ends here with kErrorTransmit
  // (-1006) and kTextTransmitError.
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelHistoryBarsListener() = default;
};

class WexelPortfolioActionResultListener {
 public:
  // Success carries nothing but the context, so the host must keep whatever it needs about the
  // request under that context.
  virtual void onResult(WContext context) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelPortfolioActionResultListener() = default;
};

class WexelGetMyOrdersListener {
 public:
  // The vector may be empty, which means the portfolio has no matching orders rather than that the
  // request failed.
  virtual void onResult(const std::string& portfolio, const std::vector<WMyOrder>& orders, WContext context) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelGetMyOrdersListener() = default;
};

class WexelGetMyTradesListener {
 public:
  virtual void onResult(const std::string& portfolio, const std::vector<WMyTrade>& trades, WContext context) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelGetMyTradesListener() = default;
};

class WexelGetMyClosePosListener {
 public:
  virtual void onResult(const std::string& portfolio, const std::vector<WMyClosePos>& positions,
                        WContext context) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelGetMyClosePosListener() = default;
};

class WexelGetTicksListener {
 public:
  virtual void onTicks(const std::string& exchange, const std::string& security, const std::vector<WTick>& ticks,
                       WContext context) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelGetTicksListener() = default;
};

// Listeners of the operations hosts seldom use.

class WexelRealPositionsListener {
 public:
  // The context comes first here but last in the other query listeners' onResult, so overrides
  // must follow each signature as written.
  virtual void onResult(WContext context, const std::string& portfolio,
                        const std::vector<WRealPosition>& positions) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelRealPositionsListener() = default;
};

class WexelAlertResultListener {
 public:
  // The server's reply to an add or remove: its tag and text, as for orders.
  virtual void onResult(WContext context, const std::string& portfolio, int64_t alertNo, const std::string& message,
                        const std::string& action) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelAlertResultListener() = default;
};

class WexelAlertsListener {
 public:
  virtual void onAlerts(void* reserved, const std::vector<WAlert>& alerts, WContext context) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelAlertsListener() = default;
};

// One order-error query may give several onOrderError calls, one per record, or a single onError.
// No record follows that error, and each record's text is a zero-terminated char array.
class WexelOrderErrorListener {
 public:
  // info is valid only during the call, so its text array must be copied out to keep it.
  virtual void onOrderError(const WOrderErrorInfo& info, WContext context) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelOrderErrorListener() = default;
};

class WexelMessagesQueryListener {
 public:
  // Results are grouped by channel with the request's context, unlike WexelMessagesListener, which
  // gets messages one at a time from a feed.
  virtual void onResult(const std::string& channel, const std::vector<WChannelMessage>& messages,
                        WContext context) = 0;
  virtual void onError(WContext context, const std::string& message, int code) = 0;
  virtual ~WexelMessagesQueryListener() = default;
};

// The three mass callbacks each deliver a whole set for one portfolio, tagged with the context of
// the request that asked for them.
class WexelPortfolioMassListener {
 public:
  virtual void onMassOrders(const std::string& portfolio, const std::vector<WMyOrder>& orders, WContext context) = 0;
  virtual void onMassTrades(const std::string& portfolio, const std::vector<WMyTrade>& trades, WContext context) = 0;
  virtual void onMassClosePositions(const std::string& portfolio, const std::vector<WMyClosePos>& positions,
                                    WContext context) = 0;
  // Here the context is the last argument of onError, unlike every other listener's, so an
  // override with marks a signature copied from another listener as an error.
  virtual void onError(const std::string& message, int code, WContext context) = 0;
  virtual ~WexelPortfolioMassListener() = default;
};

}  // namespace wexel
