// The session's adapters: logon and securities (the logon outcome that turns
// connect into Connected or Disconnected) and the results of the order actions.
#include "kx_adapters.h"

#include <utility>

#include "kx_logger.h"
#include "wexel/wexel_errors.h"
#include "kx_session.h"

// ---- logon ------------------------------------------------------------------

void KxServer::NativeLogonListener::onLogon(const std::vector<wexel::WPortfolioEntry>& portfolios,
                                            const std::vector<std::string>&,
                                            const std::vector<std::string>& exchanges) {
  // Each callback first enters the session; an empty reference means the session is no longer
  // current, and the result is dropped.
  kx::ServerRef server = session_.enter();
  if (!server) return;
  server->tables().storeLogon(portfolios, exchanges);
  Utils::logInfo("Login OK, loading securities..");
  // Securities are asked for only after the logon tables are stored; their listener's onSecurities
  // then calls sessionLoaded, which ends the chain from connect.
  session_.instance().requestSecurities(&session_.securitiesListener);
}

void KxServer::NativeLogonListener::onError(const std::string& message, int code) {
  if (code == wexel::kErrorTls) {  // connect may retry in plain mode; this is no outcome yet
    // A later TLS error replaces the earlier message; only the last one is kept for
    // reportTlsFailure.
    boost::lock_guard<boost::mutex> hold(tlsFailureLock_);
    tlsFailure_ = message;
    return;
  }
  fail(message, code);
}

void KxServer::NativeLogonListener::fail(const std::string& message, int code) {
  // The session is marked ended before entering, so it ends even when no server is reached to hear
  // of it.
  session_.markEnded();
  kx::ServerRef server = session_.enter();
  if (!server) return;
  Utils::logError("Login failed: %s:%d", message.c_str(), code);
  server->sessionEnded(session_, message.c_str());
}

void KxServer::NativeLogonListener::reportTlsFailure() {
  std::string message;
  {
    boost::lock_guard<boost::mutex> hold(tlsFailureLock_);
    // The exchange empties the held message under the lock, so a second call finds nothing and
    // reports nothing; fail runs after the lock is released, keeping the lock a leaf.
    message = std::exchange(tlsFailure_, std::string());
  }
  if (!message.empty()) fail(message, wexel::kErrorTls);
}

void KxServer::NativeLogonListener::onUpdateInfo(const std::string&, int64_t, const std::string&) {}

// ---- securities -------------------------------------------------------------

void KxServer::NativeReferenceSecuritiesListener::onSecurities(const std::vector<wexel::WSecurity>& securities,
                                                               const std::vector<wexel::WGuidePair>&,
                                                               const std::vector<wexel::WGuidePair>&,
                                                               const std::vector<wexel::WGuidePair>&) {
  kx::ServerRef server = session_.enter();
  if (!server) return;
  server->tables().addSecurities(securities);
  Utils::logInfo("Securities table loaded OK");
  // The securities are stored before sessionLoaded is called.
  server->sessionLoaded(session_);
}

void KxServer::NativeReferenceSecuritiesListener::onError(const std::string& message, int) {
  // A securities error ends the session through kx::endSession with the library's message; the
  // code is dropped.
  kx::endSession(session_, message);
}

// ---- order actions ------------------------------------------------------------

void KxServer::NativeOrderActionResultListener::onActionResult(void*, const std::string&, const std::string&,
                                                               const std::string&, int64_t orderNo,
                                                               const std::string& message, const std::string& action,
                                                               wexel::WCookie, wexel::WContext context) {
  kx::ServerRef server = session_.enter();
  if (!server) return;
  // The context names the action's entry in the server's order outcomes, so the reply settles that
  // entry.
  server->orderOutcomes().onReply(context, orderNo, message, action);
}

void KxServer::NativeOrderActionResultListener::onError(wexel::WCookie, wexel::WContext context,
                                                        const std::string& message, int code) {
  kx::ServerRef server = session_.enter();
  if (!server) return;
  server->orderOutcomes().onError(context, message, code);
}

void KxServer::NativeResolveOrdersListener::onResult(const std::string&, const std::vector<wexel::WMyOrder>& orders,
                                                     wexel::WContext context) {
  kx::ServerRef server = session_.enter();
  // The orders listed for actions whose replies were lost go to the outcomes under the same
  // context.
  if (server) server->orderOutcomes().onOrders(context, orders);
}

void KxServer::NativeResolveOrdersListener::onError(wexel::WContext context, const std::string& message, int) {
  kx::ServerRef server = session_.enter();
  if (server) server->orderOutcomes().onOrdersError(context, message);
}
