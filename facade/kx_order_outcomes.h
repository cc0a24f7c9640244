// Every order action the host's PlaceOrder, CancelOrder and MoveOrder handed
// over, until its one outcome event has fired. An action is opened before it
// is sent and settled exactly once: by its reply, by a failure that shows the
// server did not act, or, when its reply was lost, by what the server's own
// order list shows (asked again after growing delays within orderResolveMs).
#pragma once

#include <boost/thread/mutex.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wexel/wexel_instance.h"

class KxServer;

namespace kx {
class Session;

enum class OrderActionKind { kPlace, kCancel, kMove };

struct OrderAction {
  OrderActionKind kind;
  const Session* session;  // the session it was sent on (compared, never used)
  std::string portfolio;
  int32_t cookie = 0;
  int64_t orderNo = 0;  // the order moved or cancelled
  double price = 0;     // a move's new price
};

class OrderOutcomes {
 public:
  struct Hooks {
    // The current session once its securities list has come, else empty.
    std::function<std::shared_ptr<Session>()> usableSession;
    // Whether autoReconnect will bring a session back.
    std::function<bool()> reconnectPending;
    // The design's path for an error: the session ends with the text.
    std::function<void(const Session*, const std::string&)> endSession;
  };

  OrderOutcomes(KxServer& server, Hooks hooks);
  ~OrderOutcomes();
  OrderOutcomes(const OrderOutcomes&) = delete;
  OrderOutcomes& operator=(const OrderOutcomes&) = delete;

  // Ends the resolving thread; from then on nothing fires (the object is
  // being destroyed). Idempotent.
  void stop();
  // resolveLostOrders and orderResolveMs, read at connect.
  void configure(bool resolve, int windowMs);
  // The context the library gives back with the action's results.
  wexel::WContext open(const OrderAction& action);
  // A reply the library accepted as the action's own.
  void onReply(wexel::WContext context, int64_t orderNo, const std::string& message, const std::string& tag);
  void onError(wexel::WContext context, const std::string& message, int code);
  // The actions of a session that is no longer current and have no outcome
  // yet: resolved on the next session.
  void sessionGone(const Session* session);
  // The host disconnected: every action without an outcome fires as unknown.
  void abandonAll();
  // The order list asked for an action being resolved, or its failure.
  void onOrders(wexel::WContext context, const std::vector<wexel::WMyOrder>& orders);
  void onOrdersError(wexel::WContext context, const std::string& message);

 private:
  using Clock = std::chrono::steady_clock;
  struct Resolution {
    OrderAction action;
    Clock::time_point nextAt;
    Clock::time_point deadline;
    Clock::duration delay;
    bool asking = false;
  };
  // What the server's list says of an action.
  enum class Finding { kNotYet, kSucceeded, kFailed };

  std::optional<OrderAction> settle(wexel::WContext context);
  void resolve(wexel::WContext context, OrderAction action, Clock::time_point now);
  void run();
  void askDue();
  void ask(wexel::WContext context, const OrderAction& action);
  void fireFailed(const OrderAction& action, const std::string& reason);
  void fireResolved(const OrderAction& action, Finding finding, int64_t orderNo, const std::string& found);

  KxServer& server_;
  Hooks hooks_;
  std::mutex lock_;  // everything below; a leaf, never held while firing or calling the library
  std::condition_variable wake_;
  bool resolve_ = true;
  Clock::duration window_ = std::chrono::milliseconds(15000);
  wexel::WContext next_ = 1;
  std::map<wexel::WContext, OrderAction> open_;          // sent, waiting for their reply
  std::map<wexel::WContext, Resolution> resolving_;      // reply lost, asking the server
  bool stopping_ = false;
  std::thread thread_;
};

// The order outcome events, shared by replies and resolutions.
void fireActionReply(KxServer& server, OrderActionKind kind, int64_t orderNo, const std::string& message,
                     int32_t cookie);
void fireActionFailed(KxServer& server, const OrderAction& action, int64_t orderNo, const std::string& reason);

}  // namespace kx
