/*
 * Keeps the record of a chaos run's order actions and matches each component event to them, all
 * under one mutex. The host first registers an action (placing for places, startAct for cancels
 * and moves), then makes the call, and takes the action back with placeRefused or actRefused when
 * the call is refused. onEvent dispatches events by name to handlers that attach outcomes to
 * places by cookie and to acts by order number, or record a stray when nothing waits for them.
 * Each handled event wakes waitConnected and waitSettled; freeze hands out a copy and makes
 * onEvent ignore everything after it.
 */
#include "chaos_ledger.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

namespace chaos {
namespace {

constexpr int32_t kCookieStep = 7;
// Move targets are rounded to this grid by roundedToStep.
constexpr double kPriceStep = 0.01;  // SBER and GAZP of the built-in scenario

// Linear scan of the line's pairs; returns the first pair with that key, or nullptr when none has
// it.
const kxcli::Value* member(const kxcli::Line& line, const std::string& name) {
  for (const auto& [key, value] : line) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Empty when the member is missing or is not text.
std::string text(const kxcli::Line& line, const std::string& name) {
  const kxcli::Value* v = member(line, name);
  return v && v->kind() == kxcli::Value::Kind::kText ? v->asText() : std::string();
}

// A missing member gives 0; an integer is taken as is; anything else is parsed as base-10 text, so
// "42" gives 42 and a non-text value, which text() turns into "", gives 0.
int64_t number(const kxcli::Line& line, const std::string& name) {
  const kxcli::Value* v = member(line, name);
  if (!v) return 0;
  if (v->kind() == kxcli::Value::Kind::kInteger) return v->asInteger();
  return std::strtoll(text(line, name).c_str(), nullptr, 10);
}

// The cookie is printed as unsigned, so -1 becomes 4294967295. The trailing '&' keeps
// "orderno=12&" from matching inside "orderno=123&".
std::string cookieNeedle(int32_t cookie) { return "ext_order_id=" + std::to_string(static_cast<uint32_t>(cookie)) + "&"; }
std::string numberNeedle(int64_t number) { return "orderno=" + std::to_string(number) + "&"; }

// Example: 100.129999 / 0.01 rounds to 10013, giving about 100.13.
double roundedToStep(double price) { return std::round(price / kPriceStep) * kPriceStep; }

}  // namespace

// Indexed by the enum's value: kPlace 0, kCancel 1, kMove 2.
const char* actName(ActKind kind) {
  static constexpr const char* kNames[] = {"place", "cancel", "move"};
  return kNames[static_cast<int>(kind)];
}

// Starting from 10000, the first cookie is 10007, then 10014, 10021.
int32_t Ledger::nextCookie() {
  std::lock_guard<std::mutex> hold(mutex_);
  lastCookie_ += kCookieStep;
  return lastCookie_;
}

void Ledger::placing(const Place& place) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Cookie-0 places cannot be told apart, so they are only listed and later matched by count
  // against zeroOutcomes.
  if (place.cookie == 0) {
    view_.zeroPlaces.push_back(place);
    return;
  }
  // A place with a cookie already in the map replaces the earlier one.
  view_.places[place.cookie] = place;
}

void Ledger::placeRefused(int32_t cookie) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (cookie == 0) {
    view_.zeroPlaces.pop_back();  // any one will do: cookie-0 places are only counted
    return;
  }
  auto it = view_.places.find(cookie);
  if (it == view_.places.end()) return;
  // An outcome that arrived before the call came back refused is kept as a stray, not as a
  // duplicate.
  if (!it->second.outcomes.empty()) {
    view_.strays.push_back({false, "place cookie " + std::to_string(cookie) + ": an outcome for a call refused",
                            cookieNeedle(cookie)});
  }
  view_.places.erase(it);
}

std::optional<KnownOrder> Ledger::startAct(ActKind kind, std::mt19937_64& random, double* target) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Pointers into the map stay valid because nothing inserts or erases while the lock is held.
  std::vector<KnownOrder*> idle;
  for (auto& [number, order] : view_.orders) {
    if (!order.busy && !order.retired) idle.push_back(&order);
  }
  if (idle.empty()) return std::nullopt;
  KnownOrder& order = *idle[random() % idle.size()];
  Act act{kind, 0, {}};
  if (kind == ActKind::kMove) {
    // Every move of an order goes to a price none of its other moves named,
    // so the order's final price tells which move took effect last.
    int moves = 0;
    // Counts the earlier moves only, since the new act is pushed below. Example: placedPrice
    // 100.00 with two earlier moves goes three steps away, to 100.03 or 99.97.
    for (const Act& a : order.acts) moves += a.kind == ActKind::kMove;
    const double sign = random() % 2 ? 1.0 : -1.0;
    act.price = roundedToStep(order.placedPrice + sign * (moves + 1) * kPriceStep);
    *target = act.price;
  }
  order.acts.push_back(act);
  order.busy = true;
  // Returns a copy, so the caller's order does not change as later events arrive.
  return order;
}

void Ledger::actRefused(int64_t number) {
  std::lock_guard<std::mutex> hold(mutex_);
  // at() throws std::out_of_range for a number the ledger does not hold; the number is expected to
  // come from startAct.
  KnownOrder& order = view_.orders.at(number);
  // The last act is taken to be the one startAct just added for this call.
  if (!order.acts.back().outcomes.empty()) {
    view_.strays.push_back({false,
                            "order " + std::to_string(number) + ": an outcome for a " +
                                actName(order.acts.back().kind) + " call refused",
                            numberNeedle(number)});
  }
  // Dropping the act and clearing busy makes the order idle again for startAct.
  order.acts.pop_back();
  order.busy = false;
}

void Ledger::onEvent(const std::string& name, const kxcli::Line& line) {
  using Handler = std::function<void(Ledger&, const kxcli::Line&)>;
  // Built once; names with no handler return before the lock is taken.
  static const std::map<std::string, Handler> kHandlers = {
      {"OrderSucceeded", [](Ledger& l, const kxcli::Line& e) { l.onPlaceOutcome(e, true); }},
      {"OrderFailed", [](Ledger& l, const kxcli::Line& e) { l.onPlaceOutcome(e, false); }},
      {"OrderCancelSucceeded", [](Ledger& l, const kxcli::Line& e) { l.onActOutcome(e, ActKind::kCancel, true); }},
      {"OrderCancelFailed", [](Ledger& l, const kxcli::Line& e) { l.onActOutcome(e, ActKind::kCancel, false); }},
      {"OrderMoveSucceeded", [](Ledger& l, const kxcli::Line& e) { l.onActOutcome(e, ActKind::kMove, true); }},
      {"OrderMoveFailed", [](Ledger& l, const kxcli::Line& e) { l.onActOutcome(e, ActKind::kMove, false); }},
      {"AddTrade", [](Ledger& l, const kxcli::Line& e) { l.onTrade(e); }},
      {"Connected", [](Ledger& l, const kxcli::Line&) { ++l.view_.connected; }},
      {"Disconnected", [](Ledger& l, const kxcli::Line&) { ++l.view_.disconnected; }},
  };
  auto handler = kHandlers.find(name);
  if (handler == kHandlers.end()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  // After freeze() events change nothing and no waiter is woken.
  if (frozen_) return;
  handler->second(*this, line);
  // Wakes every waiter so each one re-checks its own condition.
  changed_.notify_all();
}

void Ledger::onPlaceOutcome(const kxcli::Line& line, bool succeeded) {
  // The event's cookie is narrowed to int32_t to match the keys used by placing().
  const auto cookie = static_cast<int32_t>(number(line, "cookie"));
  Outcome outcome{succeeded, number(line, "orderid"), text(line, "reason")};
  if (cookie == 0) {
    view_.zeroOutcomes.push_back(outcome);
    return;
  }
  auto it = view_.places.find(cookie);
  if (it == view_.places.end()) {
    view_.strays.push_back({false,
                            "place outcome for cookie " + std::to_string(cookie) +
                                ", which no place of the run carried (order " + std::to_string(outcome.orderNo) +
                                ", reason \"" + outcome.reason + "\")",
                            cookieNeedle(cookie)});
    return;
  }
  Place& place = it->second;
  place.outcomes.push_back(outcome);
  // Only a first, successful outcome of a limit place (type 2) yields a KnownOrder; later outcomes
  // are only appended to place.outcomes.
  if (place.outcomes.size() > 1 || !succeeded || place.type != 2) return;
  // A resting limit order becomes a target for cancels and moves.
  view_.orders[outcome.orderNo] = {outcome.orderNo, place.symbol, place.price, {}, false, false};
}

void Ledger::onActOutcome(const kxcli::Line& line, ActKind kind, bool succeeded) {
  const int64_t orderNo = number(line, "orderid");
  auto it = view_.orders.find(orderNo);
  const std::string what = std::string(actName(kind)) + " outcome for order " + std::to_string(orderNo);
  if (it == view_.orders.end()) {
    view_.strays.push_back({false, what + ", an order the run never acted on", numberNeedle(orderNo)});
    return;
  }
  KnownOrder& order = it->second;
  // An outcome matches only while the order is busy with an act of the same kind. Otherwise it is
  // a duplicate if some earlier act of this kind already got an outcome, and wrong if none did.
  if (!order.busy || order.acts.back().kind != kind) {
    bool hadOne = false;
    for (const Act& act : order.acts) hadOne |= act.kind == kind && !act.outcomes.empty();
    view_.strays.push_back({hadOne, what + (hadOne ? ", which had its outcome already" : ", which waits for no such act"),
                            numberNeedle(orderNo)});
    return;
  }
  // The act's outcome carries the order number and an empty reason.
  order.acts.back().outcomes.push_back({succeeded, orderNo, ""});
  order.busy = false;
  // Only a successful cancel retires the order; a failed cancel or any move leaves it available
  // for further acts.
  order.retired = kind == ActKind::kCancel && succeeded;
}

void Ledger::onTrade(const kxcli::Line& line) {
  view_.trades.push_back({text(line, "portfolio"), number(line, "tradeno"), number(line, "orderid")});
}

// Must be called with mutex_ held. Pending while fewer cookie-0 outcomes than cookie-0 places have
// come, any keyed place has no outcome, or any order is busy.
bool Ledger::pendingLocked() const {
  if (view_.zeroOutcomes.size() < view_.zeroPlaces.size()) return true;
  for (const auto& [cookie, place] : view_.places) {
    if (place.outcomes.empty()) return true;
  }
  for (const auto& [number, order] : view_.orders) {
    if (order.busy) return true;
  }
  return false;
}

int Ledger::connectedCount() {
  std::lock_guard<std::mutex> hold(mutex_);
  return view_.connected;
}

bool Ledger::waitConnected(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  // wait_for with a predicate returns false only when the limit passes with the count still not
  // reached.
  return changed_.wait_for(hold, limit, [&] { return view_.connected >= count; });
}

bool Ledger::waitSettled(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, limit, [&] { return !pendingLocked(); });
}

size_t Ledger::tradeCount() {
  std::lock_guard<std::mutex> hold(mutex_);
  return view_.trades.size();
}

// Only onEvent checks frozen_; placing and the act calls still change view_, but not the copy
// returned here.
LedgerView Ledger::freeze() {
  std::lock_guard<std::mutex> hold(mutex_);
  frozen_ = true;
  return view_;
}

}  // namespace chaos
