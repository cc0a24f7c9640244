// The market-data adapters: quotes, order books, ticks and messages of the
// feeds, and the bars and tick history of GetBars and GetTrades, turned into
// events. Every error operation ends the session with Disconnected.
#include <algorithm>
#include <cmath>

#include "kx_book_levels.h"
#include "kx_date.h"
#include "kx_logger.h"
#include "kx_session.h"

namespace {

using kx::endSession;
using kx::numberText;

}  // namespace

// ---- quotes -----------------------------------------------------------------------

void KxServer::NativeQuotesListener::onQuote(const std::string& exchange, const std::string& security,
                                             const wexel::WQuote& q) {
  // With no server from enter the quote is dropped without any event.
  kx::ServerRef server = session_.enter();
  if (!server) return;
  Utils::logTrace("Fire Quotes: %s, %s", exchange.c_str(), security.c_str());
  // The values follow UpdateQuote's declared parameter order, with the packed time turned into a
  // DATE.
  server->fire(DISPID_UpdateQuote,
               {security.c_str(), kx::packedToDate(q.time), q.open, q.high, q.low, q.close, q.last, q.volume, q.size,
                q.bid, q.ask, q.bidSize, q.askSize, q.openInterest, q.buyMargin, q.sellMargin, q.baseMargin,
                q.backedBaseMargin, q.highLimit, q.lowLimit, q.tradingStatus, q.volatility, q.theoreticalPrice});
}

// Any feed error ends the session with the library's message; the numeric code is not used.
void KxServer::NativeQuotesListener::onError(const std::string& message, int) { endSession(session_, message); }

// ---- order book -------------------------------------------------------------------

// The scratch lists live in the call: two feed threads may deliver books to
// this adapter at the same time.
void KxServer::NativeBidAskListener::onBidAsks(const std::string& exchange, const std::string& security,
                                               const std::vector<wexel::WBidAskRow>& rows) {
  kx::ServerRef server = session_.enter();
  if (!server) return;
  Utils::logTrace("Fire BidAsks: %s, %s, [%d]", exchange.c_str(), security.c_str(), static_cast<int>(rows.size()));
  // Example: three bids and two asks give three UpdateBidAsk events with count 3, the third
  // carrying 0 for ask and askSize.
  kx::forEachBookLevel(rows, [&](int32_t row, int32_t count, double bid, double bidSize, double ask, double askSize) {
    server->fire(DISPID_UpdateBidAsk, {security.c_str(), row, count, bid, bidSize, ask, askSize});
  });
}

void KxServer::NativeBidAskListener::onError(const std::string& message, int) { endSession(session_, message); }

// ---- all trades -------------------------------------------------------------------

void KxServer::NativeTradesListener::onTrades(const std::string&, const std::string& security,
                                              const std::vector<wexel::WTradeTick>& ticks) {
  kx::ServerRef server = session_.enter();
  if (!server) return;
  // Each tick goes through fireAddTick, which logs a sink that does not answer S_OK. The
  // numberText temporary lives until the end of the call, so its text stays valid while firing.
  for (const wexel::WTradeTick& tick : ticks) {
    server->fireAddTick(security.c_str(), kx::packedToDate(tick.time), tick.price, tick.volume,
                        numberText(tick.tradeNumber).c_str(), tick.action);
  }
}

void KxServer::NativeTradesListener::onError(const std::string& message, int) { endSession(session_, message); }

// ---- messages ---------------------------------------------------------------------

void KxServer::NativeMessagesListener::onMessage(const std::string&, const wexel::WFeedMessage&) {}

void KxServer::NativeMessagesListener::onError(const std::string& message, int) { endSession(session_, message); }

// ---- history ----------------------------------------------------------------------

void KxServer::NativeHistoryBarsListener::onBars(const std::string& exchange, const std::string& security,
                                                 int interval, wexel::WContext,
                                                 const std::vector<wexel::WHistoryBar>& bars) {
  kx::ServerRef server = session_.enter();
  if (!server) return;
  // The row and count arguments are 32-bit, so the size is narrowed once here.
  const int32_t count = static_cast<int32_t>(bars.size());
  Utils::logTrace("Fire OnBars: %s, %s [%d]", exchange.c_str(), security.c_str(), count);
  for (int32_t row = 0; row < count; ++row) {
    const wexel::WHistoryBar& b = bars[static_cast<size_t>(row)];
    // Row and count come first, so a host can spot the last bar as row == count - 1.
    server->fire(DISPID_AddBar, {row, count, security.c_str(), static_cast<int32_t>(interval),
                                 kx::packedToDate(b.time), b.open, b.high, b.low, b.close, b.volume,
                                 b.openInterest});
  }
  // The watcher hears of the answer after its last bar, and also when there were no bars at all
  // (count 0).
  server->fireRowsDone(DISPID_AddBar, count);
}

// The request context is not used; the error ends the session like the feed errors.
void KxServer::NativeHistoryBarsListener::onError(wexel::WContext, const std::string& message, int) {
  endSession(session_, message);
}

void KxServer::NativeGetTicksListener::onTicks(const std::string&, const std::string& security,
                                               const std::vector<wexel::WTick>& ticks, wexel::WContext) {
  kx::ServerRef server = session_.enter();
  if (!server) return;
  const int32_t count = static_cast<int32_t>(ticks.size());
  for (int32_t row = 0; row < count; ++row) {
    const wexel::WTick& t = ticks[static_cast<size_t>(row)];
    // The tick's trade number is fired as text, after its time, price and volume.
    server->fire(DISPID_AddTickHistory, {row, count, security.c_str(), kx::packedToDate(t.time), t.price, t.volume,
                                         numberText(t.tradeNumber).c_str(), t.action});
  }
  // Sent after the last tick row, with the tick count, even when it is 0.
  server->fireRowsDone(DISPID_AddTickHistory, count);
}

void KxServer::NativeGetTicksListener::onError(wexel::WContext, const std::string& message, int) {
  endSession(session_, message);
}
