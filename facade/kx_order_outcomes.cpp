/*
 * Keeps a ledger of order actions from the moment they are sent until their single outcome event
 * fires, plus a background thread that settles actions whose reply was lost by asking the server
 * for its order list. open() registers an action under a fresh context. onReply and onError settle
 * it through settle(), which removes it from open_ or resolving_, so a second result for the same
 * context finds nothing. A lost reply or an ended session moves the action into resolving_ through
 * resolve(). run() then wakes at the earliest due time, askDue() sends getMyOrders queries outside
 * the lock, and onOrders or onOrdersError either judge the list or reschedule with a doubling
 * delay until the deadline. lock_ guards every map and flag and is released before any event fires
 * or the library is called; the destructor calls stop(), which joins the thread.
 */
#include "kx_order_outcomes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kx_adapters.h"
#include "kx_logger.h"
#include "kx_session.h"
#include "wexel/wexel_errors.h"

namespace kx {

namespace {

using std::chrono::milliseconds;

// Delays between order-list queries for one action start at kFirstDelay and double after each
// inconclusive answer, up to kLongestDelay: 250, 500, 1000, 2000, 4000, 4000 ms.
constexpr auto kFirstDelay = milliseconds(250);
constexpr auto kLongestDelay = milliseconds(4000);
constexpr auto kSessionWait = milliseconds(500);  // between looks for a session to ask on

// Used for any action still undecided when its deadline passes, including a cancel whose order was
// still active.
constexpr char kTextNotFound[] =
    "Order action not found on the server after its reply was lost (orderResolveMs passed)";
// The finding is appended after this text, such as "order 105 in state N".
constexpr char kTextNoEffect[] = "Order action did not take effect on the server after its reply was lost: found ";
constexpr char kTextUnknown[] =
    "Order outcome unknown: its reply was lost and it cannot be matched on the server; check GetMyOrders";
// A place with cookie 0 cannot be told apart from other cookie-0 orders by byCookie, so resolve()
// reports it with this text at once.
constexpr char kTextUnknownCookie0[] =
    "Order outcome unknown: its reply was lost and an order with cookie 0 cannot be found again; check "
    "GetMyOrders (give every order a unique cookie)";
constexpr char kTextUnknownAtDisconnect[] =
    "Order outcome unknown: the host disconnected before it was known; check GetMyOrders";

// The server's texts of a cancellation that took place (Windows-1251 bytes):
// "Заявка будет снята" and "Операция выполнена успешно".
constexpr const char* kCancelledTexts[] = {
    "\xC7\xE0\xFF\xE2\xEA\xE0\x20\xE1\xF3\xE4\xE5\xF2\x20\xF1\xED\xFF\xF2\xE0",
    "\xCE\xEF\xE5\xF0\xE0\xF6\xE8\xFF\x20\xE2\xFB\xEF\xEE\xEB\xED\xE5\xED\xE0\x20\xF3\xF1\xEF\xE5\xF8\xED\xEE",
};

// An empty message counts as a cancellation that took place. Otherwise only an exact byte match
// with one of the listed texts counts; any other text reads as a failed cancel.
bool cancelled(const std::string& message) {
  if (message.empty()) return true;
  for (const char* text : kCancelledTexts) {
    if (message == text) return true;
  }
  return false;
}

// Indexed by the enum's value, so the order of the names must follow kPlace, kCancel, kMove.
constexpr const char* kKindNames[] = {"place", "cancel", "move"};
const char* kindName(OrderActionKind kind) { return kKindNames[static_cast<int>(kind)]; }

// Order states the host's enumeration names.
bool active(int32_t state) {
  // In these states a cancel or move may still take effect, so onOrders keeps asking while the
  // order is in one of them.
  return state == KxOrder_State_Submited || state == KxOrder_State_Pending || state == KxOrder_State_Open ||
         state == KxOrder_State_Partial;
}
// Only a place uses this: a placed order found in one of these states counts as failed.
bool rejectedState(int32_t state) {
  return state == KxOrder_State_ContragentReject || state == KxOrder_State_SystemReject;
}
bool cancelledState(int32_t state) {
  return state == KxOrder_State_Cancel || state == KxOrder_State_ContragentCancel ||
         state == KxOrder_State_SystemCancel;
}

// Linear search; the first order with the number wins.
const wexel::WMyOrder* byNumber(const std::vector<wexel::WMyOrder>& orders, int64_t number) {
  for (const wexel::WMyOrder& o : orders) {
    if (o.orderNumber == number) return &o;
  }
  return nullptr;
}

// The newest order carrying the cookie (the low 32 bits of the record's).
const wexel::WMyOrder* byCookie(const std::vector<wexel::WMyOrder>& orders, int32_t cookie) {
  const wexel::WMyOrder* found = nullptr;
  for (const wexel::WMyOrder& o : orders) {
    // The record's 64-bit cookie is cut to its low 32 bits and read as signed; a record cookie of
    // 0x100000007 matches host cookie 7.
    if (static_cast<int32_t>(static_cast<uint32_t>(o.cookie)) != cookie) continue;
    // The highest order number wins: if orders 100 and 105 both carry cookie 7, 105 is returned.
    if (!found || o.orderNumber > found->orderNumber) found = &o;
  }
  return found;
}

// Relative tolerance of 1e-9 times the larger of 1 and |b|. For b = 250 the prices may differ by
// up to 2.5e-7; for b = 0.3, by up to 1e-9.
bool samePrice(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

}  // namespace

// ---- events -------------------------------------------------------------------------

void fireActionReply(KxServer& server, OrderActionKind kind, int64_t orderNo, const std::string& message,
                     int32_t cookie) {
  const std::string orderId = numberText(orderNo);
  const long long number = orderNo;
  switch (kind) {
    case OrderActionKind::kPlace:
      // For a place, an empty message means success; any text fires OrderFailed carrying that
      // text.
      if (!message.empty()) {
        Utils::logTrace("Fire FireOrderFailed: %s [%d]", message.c_str(), cookie);
        server.fire(DISPID_OrderFailed, {cookie, orderId.c_str(), message.c_str()});
        return;
      }
      Utils::logTrace("Fire FireOrderSucceeded: %s, no: %lld [%d]", message.c_str(), number, cookie);
      server.fire(DISPID_OrderSucceeded, {cookie, orderId.c_str()});
      return;
    case OrderActionKind::kCancel:
      // Cancel events carry only the order number, so the message decides which event fires and
      // otherwise reaches only the log.
      if (cancelled(message)) {
        Utils::logTrace("Fire FireCancelSucceeded: %s [%s]", message.c_str(), orderId.c_str());
        server.fire(DISPID_OrderCancelSucceeded, {orderId.c_str()});
        return;
      }
      Utils::logTrace("Fire FireCancelFailed: %s [%s]", message.c_str(), orderId.c_str());
      server.fire(DISPID_OrderCancelFailed, {orderId.c_str()});
      return;
    case OrderActionKind::kMove:
      // For a move, an empty message means success; the text goes to the log only, because both
      // events carry just the order number.
      if (!message.empty()) {
        Utils::logTrace("Fire FireMoveFailed: %s, no: %lld [%d]", message.c_str(), number, cookie);
        server.fire(DISPID_OrderMoveFailed, {orderId.c_str()});
        return;
      }
      Utils::logTrace("Fire FireMoveSucceeded: %s, no: %lld [%d]", message.c_str(), number, cookie);
      server.fire(DISPID_OrderMoveSucceeded, {orderId.c_str()});
      return;
  }
}

// The failure event of the action's kind; cancels and moves carry no text,
// so the reason goes to the log.
void fireActionFailed(KxServer& server, const OrderAction& action, int64_t orderNo, const std::string& reason) {
  Utils::logWarn("Order %s failed (cookie %d, order %lld): %s", kindName(action.kind), action.cookie,
                 static_cast<long long>(orderNo), reason.c_str());
  // An empty reason would read as success in fireActionReply, and as a cancellation for a cancel,
  // so a default text keeps this a failure.
  const std::string text = reason.empty() ? std::string("Order action failed") : reason;
  fireActionReply(server, action.kind, orderNo, text, action.cookie);
}

// ---- the ledger ----------------------------------------------------------------------

OrderOutcomes::OrderOutcomes(KxServer& server, Hooks hooks) : server_(server), hooks_(std::move(hooks)) {
  // The thread starts from the constructor body, after every member it reads has been initialised.
  thread_ = std::thread([this] { run(); });
}

OrderOutcomes::~OrderOutcomes() { stop(); }

void OrderOutcomes::stop() {
  {
    // stopping_ is set under the lock so that run() sees it either before it waits or when it is
    // woken.
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The join waits for an askDue() in progress, which may still fire events; after it returns
  // nothing in this object fires.
  if (thread_.joinable()) thread_.join();
}

void OrderOutcomes::configure(bool resolve, int windowMs) {
  std::lock_guard<std::mutex> hold(lock_);
  resolve_ = resolve;
  // A negative window becomes 0. With 0, an action is asked once and settled by its first answer,
  // whatever that answer shows.
  window_ = milliseconds(std::max(0, windowMs));
}

wexel::WContext OrderOutcomes::open(const OrderAction& action) {
  std::lock_guard<std::mutex> hold(lock_);
  // Contexts count up from 1 and are not reused during the object's life, so 0 never names an
  // action.
  const wexel::WContext context = next_++;
  open_.emplace(context, action);
  return context;
}

std::optional<OrderAction> OrderOutcomes::settle(wexel::WContext context) {
  std::lock_guard<std::mutex> hold(lock_);
  // An action can be in either map. A reply that arrives after resolution started still settles
  // the action; the later order list then finds nothing and returns.
  if (auto it = open_.find(context); it != open_.end()) {
    OrderAction action = std::move(it->second);
    open_.erase(it);
    return action;
  }
  if (auto it = resolving_.find(context); it != resolving_.end()) {
    OrderAction action = std::move(it->second.action);
    resolving_.erase(it);
    return action;
  }
  return std::nullopt;
}

void OrderOutcomes::onReply(wexel::WContext context, int64_t orderNo, const std::string& message,
                            const std::string& tag) {
  std::optional<OrderAction> action = settle(context);
  // An empty result means the action was already settled by another reply, an error or a
  // resolution.
  if (!action) {
    Utils::logWarn("Order reply '%s' for order %lld ignored: its action has its outcome already", tag.c_str(),
                   static_cast<long long>(orderNo));
    return;
  }
  fireActionReply(server_, action->kind, orderNo, message, action->cookie);
}

void OrderOutcomes::onError(wexel::WContext context, const std::string& message, int code) {
  // A lost reply is taken from open_ only; if the action is already resolving or settled, nothing
  // happens.
  if (code == wexel::kErrorOutcomeUnknown) {
    std::optional<OrderAction> lost;
    bool resolving = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = open_.find(context);
      if (it == open_.end()) return;
      lost = std::move(it->second);
      open_.erase(it);
      // resolve_ is read under the lock because configure() may change it from another thread.
      resolving = resolve_;
    }
    if (!resolving) {  // resolveLostOrders=no: the session ends with the error
      hooks_.endSession(lost->session, message);
      return;
    }
    Utils::logInfo("Order %s reply lost (cookie %d, order %lld): %s; asking the server", kindName(lost->kind),
                   lost->cookie, static_cast<long long>(lost->orderNo), message.c_str());
    // Called after the lock is released, because resolve() takes the lock itself.
    this->resolve(context, std::move(*lost), Clock::now());
    return;
  }
  std::optional<OrderAction> action = settle(context);
  if (!action) return;
  // Any other error code fires the kind's failure event with the library's message.
  fireActionFailed(server_, *action, action->orderNo, message);
  // An HTTP refusal of the order keeps its path to Disconnected.
  if (code == wexel::kErrorMalformed) hooks_.endSession(action->session, message);
}

void OrderOutcomes::sessionGone(const Session* session) {
  std::vector<std::pair<wexel::WContext, OrderAction>> gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Once stop() has begun, actions stay where they are and no resolution starts.
    if (stopping_) return;
    // Orders lists asked on that session may never come back: ask again.
    for (auto& [context, r] : resolving_) r.asking = false;
    // Only actions sent on the ended session move into resolution; actions of other sessions keep
    // waiting for their reply.
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->second.session != session) {
        ++it;
        continue;
      }
      gone.emplace_back(it->first, std::move(it->second));
      it = open_.erase(it);
    }
  }
  // Resolution starts outside the lock, because resolve() takes the lock and may fire an event for
  // a cookie-0 place.
  for (auto& [context, action] : gone) {
    Utils::logInfo("Order %s (cookie %d, order %lld) had no outcome when its session ended; asking the server",
                   kindName(action.kind), action.cookie, static_cast<long long>(action.orderNo));
    resolve(context, std::move(action), Clock::now());
  }
}

void OrderOutcomes::abandonAll() {
  std::vector<OrderAction> left;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Both maps are emptied under the lock; the events fire only after it is released.
    for (auto& [context, action] : open_) left.push_back(std::move(action));
    for (auto& [context, resolution] : resolving_) left.push_back(std::move(resolution.action));
    open_.clear();
    resolving_.clear();
  }
  for (const OrderAction& action : left) fireActionFailed(server_, action, action.orderNo, kTextUnknownAtDisconnect);
}

// ---- resolution ----------------------------------------------------------------------

void OrderOutcomes::resolve(wexel::WContext context, OrderAction action, Clock::time_point now) {
  // Checked before the lock is taken, because this branch fires its event at once.
  if (action.kind == OrderActionKind::kPlace && action.cookie == 0) {
    Utils::logInfo("Order resolution: cookie 0 cannot be matched on the server; reported unknown");
    fireActionFailed(server_, action, 0, kTextUnknownCookie0);
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // A context already resolving is replaced with a fresh window. nextAt is now, so the first query
  // is due immediately.
  resolving_[context] = Resolution{std::move(action), now, now + window_, kFirstDelay, false};
  wake_.notify_all();
}

void OrderOutcomes::run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    // Sleeps until the earliest due time of an action that has no query outstanding, and for at
    // most one second.
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    for (const auto& [context, r] : resolving_) {
      if (!r.asking) next = std::min(next, r.nextAt);
    }
    wake_.wait_until(hold, next);
    if (stopping_) return;
    // The lock is released for askDue(), which takes it itself and calls the hooks and the
    // library.
    hold.unlock();
    askDue();
    hold.lock();
  }
}

void OrderOutcomes::askDue() {
  const Clock::time_point now = Clock::now();
  std::vector<std::pair<wexel::WContext, OrderAction>> due;
  std::vector<OrderAction> unknown;
  // The hooks are called before the lock is taken, since lock_ is never held while calling out.
  std::shared_ptr<Session> session = hooks_.usableSession();
  const bool waitForSession = !session && hooks_.reconnectPending();
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = resolving_.begin(); it != resolving_.end();) {
      Resolution& r = it->second;
      // Skips actions that have a query outstanding or are not yet due.
      if (r.asking || r.nextAt > now) {
        ++it;
        continue;
      }
      // With no session and no reconnect to come, the action cannot be asked about, so it is
      // reported as unknown.
      if (!session && !waitForSession) {
        unknown.push_back(std::move(r.action));
        it = resolving_.erase(it);
        continue;
      }
      if (!session) {  // autoReconnect brings a session: the window starts again there
        r.nextAt = now + kSessionWait;
        // Each look without a session pushes the deadline to at least one window from now, so the
        // full window remains once a session returns.
        r.deadline = std::max(r.deadline, now + window_);
        ++it;
        continue;
      }
      // asking marks a query as outstanding. run() does not wait on this action and askDue() does
      // not ask again until onOrders, onOrdersError or sessionGone clears the flag.
      r.asking = true;
      // The action is copied, not moved, because its entry stays in resolving_ until the answer
      // comes.
      due.emplace_back(it->first, r.action);
      ++it;
    }
  }
  for (const OrderAction& action : unknown) {
    Utils::logInfo("Order resolution: no session to ask for the %s (cookie %d, order %lld); reported unknown",
                   kindName(action.kind), action.cookie, static_cast<long long>(action.orderNo));
    fireActionFailed(server_, action, action.orderNo, kTextUnknown);
  }
  for (const auto& [context, action] : due) {
    Utils::logInfo("Order resolution: asking the orders of %s for the %s (cookie %d, order %lld)",
                   action.portfolio.c_str(), kindName(action.kind), action.cookie,
                   static_cast<long long>(action.orderNo));
    // The answer comes back to the session's resolveOrdersListener under this context. A query
    // that was not sent takes the same retry path as a failed one.
    if (!session->instance().getMyOrders(action.portfolio, &session->resolveOrdersListener, context)) {
      onOrdersError(context, "the orders query was not sent");
    }
  }
}

void OrderOutcomes::onOrders(wexel::WContext context, const std::vector<wexel::WMyOrder>& orders) {
  Finding finding = Finding::kNotYet;
  int64_t orderNo = 0;
  std::string found = "nothing";
  std::optional<OrderAction> done;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = resolving_.find(context);
    if (it == resolving_.end()) return;
    Resolution& r = it->second;
    r.asking = false;
    const OrderAction& a = r.action;
    orderNo = a.orderNo;
    if (a.kind == OrderActionKind::kPlace) {
      // A place has no order number yet, so it is found by its cookie, and the found order's
      // number is the one reported.
      if (const wexel::WMyOrder* o = byCookie(orders, a.cookie)) {
        // The server keeps the orders it refused, in a rejected state.
        finding = rejectedState(o->state) ? Finding::kFailed : Finding::kSucceeded;
        orderNo = o->orderNumber;
        found = "order " + numberText(o->orderNumber) + " with its cookie in state " + std::to_string(o->state);
      }
    } else if (const wexel::WMyOrder* o = byNumber(orders, a.orderNo)) {
      found = "order " + numberText(o->orderNumber) + " in state " + std::to_string(o->state);
      if (a.kind == OrderActionKind::kCancel) {
        // Worked case: a cancelled state means success; an active state means ask again; any other
        // state, such as a filled or rejected order, means failure.
        finding = cancelledState(o->state) ? Finding::kSucceeded : active(o->state) ? Finding::kNotYet : Finding::kFailed;
      } else if (samePrice(o->price, a.price) || samePrice(o->stop, a.price)) {
        finding = Finding::kSucceeded;
      } else if (!active(o->state)) {
        finding = Finding::kFailed;
      }
    }
    const Clock::time_point now = Clock::now();
    // Undecided before the deadline: the next query comes after the current delay, which then
    // doubles, up to kLongestDelay.
    if (finding == Finding::kNotYet && now < r.deadline) {
      r.nextAt = now + r.delay;
      r.delay = std::min<Clock::duration>(r.delay * 2, kLongestDelay);
      wake_.notify_all();
    } else {
      // In every other case the action leaves the ledger; an action still undecided at its
      // deadline fires kTextNotFound.
      done = std::move(r.action);
      resolving_.erase(it);
    }
  }
  if (!done) return;
  Utils::logInfo("Order resolution: %s (cookie %d, order %lld): found %s", kindName(done->kind), done->cookie,
                 static_cast<long long>(done->orderNo), found.c_str());
  // Fired outside the lock.
  fireResolved(*done, finding, orderNo, found);
}

void OrderOutcomes::fireResolved(const OrderAction& action, Finding finding, int64_t orderNo,
                                 const std::string& found) {
  if (finding == Finding::kSucceeded) {
    // An empty message reads as success in fireActionReply for every kind, including a cancel
    // through cancelled().
    fireActionReply(server_, action.kind, orderNo, std::string(), action.cookie);
    return;
  }
  if (finding == Finding::kFailed) {
    fireActionFailed(server_, action, orderNo, std::string(kTextNoEffect) + found);
    return;
  }
  fireActionFailed(server_, action, orderNo, kTextNotFound);
}

void OrderOutcomes::onOrdersError(wexel::WContext context, const std::string& message) {
  std::optional<OrderAction> done;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = resolving_.find(context);
    if (it == resolving_.end()) return;
    Resolution& r = it->second;
    r.asking = false;
    const Clock::time_point now = Clock::now();
    Utils::logInfo("Order resolution: the orders query failed (%s)", message.c_str());
    // Same backoff as onOrders; at the deadline a failed query leaves the outcome unknown, not
    // failed.
    if (now < r.deadline) {
      r.nextAt = now + r.delay;
      r.delay = std::min<Clock::duration>(r.delay * 2, kLongestDelay);
      wake_.notify_all();
      return;
    }
    done = std::move(r.action);
    resolving_.erase(it);
  }
  fireActionFailed(server_, *done, done->orderNo, kTextUnknown);
}

}  // namespace kx
