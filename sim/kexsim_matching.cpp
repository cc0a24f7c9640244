/*
 * Keeps every order and trade in vectors indexed by number and matches resting orders against the
 * market one step at a time. Each public call takes the mutex, and most first run catchUp, which
 * for each security with resting orders replays the market steps after checkedStep_, evaluating
 * every open or partial order at each step's quote and then opening pending orders whose
 * conditions now hold. evaluate takes the ask for buys and the bid for sells, executes applies the
 * type's rule, and fill books a trade for the whole remainder or one iceberg slice. An order
 * leaves books_ once it stops being active, and changes_ grows with each visible change.
 */
#include "kexsim_matching.h"

#include <algorithm>
#include <cmath>

#include "kexsim_order_texts.h"

namespace kexsim {
namespace {

// How an order type executes, by the number of its type word.
struct TypeRule {
  int32_t type;
  bool limited;     // waits for the market to reach its price
  bool stopped;     // waits for the market to cross its stop first
  bool takeStop;    // executes at its take price or at its stop, whichever comes
  bool neverFills;  // an expiry order waits for the expiry, which the session never sees
};

// ruleOf finds entries here by a linear scan, and a type number missing from this table makes
// refusalOf refuse the ticket, so executes and move, which see only accepted orders, find a rule.
constexpr TypeRule kTypeRules[] = {
    {1, false, false, false, false},  // MARKET
    {2, true, false, false, false},   // LIMIT
    {3, false, true, false, false},   // STOP
    {4, true, true, false, false},    // STOPLIMIT
    {5, true, false, false, false},   // INTELLIMIT
    {6, false, false, false, false},  // INTELMARKET
    {7, true, false, false, false},   // ICEBERG
    {8, false, false, false, true},   // EXPIRATION
    {9, true, false, false, false},   // REPO
    {10, false, false, true, false},  // TAKESTOP
};

const TypeRule* ruleOf(int32_t type) {
  for (const TypeRule& rule : kTypeRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

// Amounts count whole lots: 3 passes; 0, 2.5 and negatives fail; NaN fails the first comparison.
bool wholeLots(double amount) { return amount >= 1 && amount == std::floor(amount); }

// Actions 1 (buy) and 4 (close short) take the ask; every other action, 3 and 5 included, is
// treated as a sell.
bool buys(int32_t action) { return action == 1 || action == 4; }

// The price at which the order would execute now: the ask for a buy, the bid for a sell.
double marketFor(const SimOrder& order, const StepQuote& quote) { return buys(order.action) ? quote.ask : quote.bid; }

// Market prices are multiples of the price step computed in doubles, so
// "250.51" from the walk and from a URL may differ in the last bits.
constexpr double kPriceTolerance = 1e-7;

// Whether `price` is at least as good for the order as `limit`.
bool reaches(const SimOrder& order, double price, double limit) {
  // The tolerance lets a buy limit of 250.51 fill at an ask that rounding stored as
  // 250.5100000001; a sell needs the bid at or above its limit.
  return buys(order.action) ? price <= limit + kPriceTolerance : price >= limit - kPriceTolerance;
}

// A buy stop triggers once the price climbs to the stop, a sell stop once it falls to it: a sell
// stop at 100 triggers at a bid of 99.9 but not at 100.1.
bool crossesStop(const SimOrder& order, double price) {
  return buys(order.action) ? price >= order.stop - kPriceTolerance : price <= order.stop + kPriceTolerance;
}

// Whether the order executes at `price`; a stop order's stop is remembered
// once crossed, so a stop-limit keeps waiting for its limit afterwards.
bool executes(SimOrder& order, double price) {
  const TypeRule& rule = *ruleOf(order.type);
  if (rule.neverFills) return false;
  // A take-stop never sets triggered: it fills at the first price that either reaches its take or
  // crosses its stop.
  if (rule.takeStop) return reaches(order, price, order.take) || crossesStop(order, price);
  // triggered stays set even if the market turns back, so a triggered stop-limit then waits only
  // for its limit.
  if (rule.stopped && !order.triggered) {
    if (!crossesStop(order, price)) return false;
    order.triggered = true;
  }
  // Unlimited types fill at once, a stop once triggered. A stop-limit buy with stop 101 and limit
  // 102 triggers and fills at an ask of 101.5; at an ask of 103 it triggers but keeps waiting.
  return !rule.limited || reaches(order, price, order.price);
}

}  // namespace

// Only portfolios the scenario can name an owner for get synthetic orders; the rest are skipped.
MatchingEngine::MatchingEngine(const Scenario& scenario, Market& market) : scenario_(scenario), market_(market) {
  for (const auto& [portfolio, count] : scenario.portfolio.syntheticOrders) {
    if (const User* owner = scenario.ownerOf(portfolio)) addSyntheticOrders(owner->login, portfolio, count);
  }
}

void MatchingEngine::addSyntheticOrders(const std::string& login, const std::string& portfolio, int count) {
  // With no security there is nothing to quote, so nothing is added; otherwise every order uses
  // the first security at its listed price.
  if (scenario_.securities.empty()) return;
  const Security& security = scenario_.securities.front();
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count; ++i) {
    OrderTicket ticket;
    ticket.portfolio = portfolio;
    ticket.exchange = security.exchange;
    ticket.symbol = security.symbol;
    // Orders alternate buy and sell: cookie 1 buys, cookie 2 sells, and so on.
    ticket.action = i % 2 == 0 ? 1 : 2;
    ticket.type = 2;
    ticket.validity = 1;
    ticket.price = security.price;
    // Amounts cycle through 1 to 10 lots, so the eleventh order has 1 lot again.
    ticket.amount = 1 + i % 10;
    ticket.cookie = static_cast<uint32_t>(i + 1);
    SimOrder order = newOrder(login, ticket);
    // Stored cancelled and never rested, so matching never touches them. newOrder numbers by
    // position, so each order is pushed before the next is made.
    order.state = OrderState::kCancelled;
    orders_.push_back(std::move(order));
  }
  // The whole batch counts as a single change.
  ++changes_;
}

bool MatchingEngine::ownsPortfolio(const std::string& login, const std::string& portfolio) const {
  const User* user = scenario_.findUser(login);
  if (user == nullptr) return false;
  return std::any_of(user->portfolios.begin(), user->portfolios.end(),
                     [&](const PortfolioEntry& entry) { return entry.name == portfolio; });
}

// Prices must be positive whole multiples of the security's price step; unknown securities and NaN
// fail.
bool MatchingEngine::validPrice(const SecurityKey& key, double price) const {
  const Security* security = scenario_.findSecurity(key.first, key.second);
  if (!(price > 0) || security == nullptr) return false;
  // A step of zero or less counts as 1. With step 0.01, 250.51 gives 25051 steps and passes;
  // 250.515 gives 25051.5 and is refused.
  double steps = price / (security->priceStep > 0 ? security->priceStep : 1);
  return std::abs(steps - std::round(steps)) < 1e-6;
}

// The reason a well-addressed order is refused; "" when it is accepted.
std::string MatchingEngine::refusalOf(const OrderTicket& ticket) const {
  // The checks run in order and the first failure decides the text: parameters, security,
  // condition security, amounts, prices.
  const TypeRule* rule = ruleOf(ticket.type);
  if (!ticket.wellFormed || rule == nullptr) return order_text::kBadParameters;
  SecurityKey key{ticket.exchange, ticket.symbol};
  if (scenario_.findSecurity(key.first, key.second) == nullptr) return order_text::kUnknownSecurity;
  // Any nonzero kind needs a known condition security, even the kinds that conditionHolds treats
  // as no condition.
  if (ticket.condition.kind != 0 &&
      scenario_.findSecurity(ticket.condition.exchange, ticket.condition.symbol) == nullptr) {
    return order_text::kUnknownSecurity;
  }
  // A slice of 0 means no slicing; any other slice must be whole lots.
  if (!wholeLots(ticket.amount) || (ticket.slice != 0 && !wholeLots(ticket.slice))) return order_text::kBadAmount;
  // Each type checks only the prices it uses: limited types their price, stop types and take-stops
  // their stop, take-stops also their take; a market order checks none.
  bool pricesValid = (!rule->limited || validPrice(key, ticket.price)) &&
                     (!(rule->stopped || rule->takeStop) || validPrice(key, ticket.stop)) &&
                     (!rule->takeStop || validPrice(key, ticket.take));
  return pricesValid ? "" : order_text::kBadPrice;
}

// The number and id come from the current size of orders_, so the third order stored gets
// 1000000003 and id 7000003, and find recovers the index by subtraction.
SimOrder MatchingEngine::newOrder(const std::string& login, const OrderTicket& ticket) {
  int64_t index = static_cast<int64_t>(orders_.size());
  SimOrder order;
  order.number = kFirstOrderNumber + index;
  order.id = kFirstOrderId + index;
  order.cookie = ticket.cookie;
  order.login = login;
  order.portfolio = ticket.portfolio;
  order.exchange = ticket.exchange;
  order.symbol = ticket.symbol;
  order.action = ticket.action;
  order.type = ticket.type;
  order.validity = ticket.validity;
  order.price = ticket.price;
  order.stop = ticket.stop;
  order.amount = ticket.amount;
  order.take = ticket.take;
  order.slice = ticket.slice;
  order.condition = ticket.condition;
  order.time = market_.now();
  return order;
}

// The refused order is kept so it has a number and a note for the order-error query, but it never
// rests.
OrderOutcome MatchingEngine::reject(SimOrder order, const std::string& text) {
  order.state = OrderState::kRejected;
  order.refusals.push_back({order.number, order.time, text});
  orders_.push_back(std::move(order));
  ++changes_;
  return {orders_.back().number, text};
}

OrderOutcome MatchingEngine::place(const std::string& login, const OrderTicket& ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before anything is stored: for a portfolio the user lacks the answer has number 0 and
  // no order is kept.
  if (!ownsPortfolio(login, ticket.portfolio)) return {0, order_text::kUnknownPortfolio};
  // Older market steps are matched first, so earlier orders fill before this one exists.
  catchUp();
  SimOrder order = newOrder(login, ticket);
  order.placedAt = std::chrono::steady_clock::now();
  std::string refusal = refusalOf(ticket);
  if (!refusal.empty()) return reject(std::move(order), refusal);
  SecurityKey key{order.exchange, order.symbol};
  // quoteNow marks the steps up to now as matched for this security, so the new order starts from
  // the current quote.
  std::optional<StepQuote> quote = quoteNow(key);
  order.time = quote->time;
  order.state = conditionHolds(order) ? OrderState::kOpen : OrderState::kPending;
  orders_.push_back(std::move(order));
  SimOrder& placed = orders_.back();
  // An open order meets the current quote at once; a market order without a slice fills in full
  // here.
  if (placed.state == OrderState::kOpen) evaluate(placed, *quote);
  // Anything still active after that first look, whether pending or partly filled, is killed
  // instead of rested.
  if (ticket.fillOrKill && placed.active()) placed.state = OrderState::kKilled;
  if (placed.active()) rest(placed);
  ++changes_;
  // The reply text is empty even for a killed order; only its state shows the kill.
  return {placed.number, ""};
}

// An order of another login or portfolio is reported as absent, the same as an unknown number.
SimOrder* MatchingEngine::find(const std::string& login, const std::string& portfolio, int64_t number) {
  int64_t index = number - kFirstOrderNumber;
  if (index < 0 || index >= static_cast<int64_t>(orders_.size())) return nullptr;
  SimOrder& order = orders_[static_cast<size_t>(index)];
  return order.login == login && order.portfolio == portfolio ? &order : nullptr;
}

// Unlike reject, it leaves the order's state as it is and dates the note at the current market
// time.
OrderOutcome MatchingEngine::refuse(SimOrder& order, const std::string& text) {
  order.refusals.push_back({order.number, market_.now(), text});
  ++changes_;
  return {order.number, text};
}

OrderOutcome MatchingEngine::move(const std::string& login, const std::string& portfolio, int64_t number,
                                  double price) {
  std::lock_guard<std::mutex> lock(mutex_);
  catchUp();
  SimOrder* order = find(login, portfolio, number);
  if (order == nullptr) return {number, order_text::kUnknownOrder};
  if (!order->active()) return refuse(*order, order_text::kNotActive);
  SecurityKey key{order->exchange, order->symbol};
  if (!validPrice(key, price)) return refuse(*order, order_text::kBadPrice);
  const TypeRule& rule = *ruleOf(order->type);
  (rule.limited ? order->price : order->stop) = price;
  std::optional<StepQuote> quote = quoteNow(key);
  order->time = quote->time;
  // A pending order only takes the new price; its condition is checked at the next look.
  if (order->state != OrderState::kPending) evaluate(*order, *quote);
  // An order filled by the move leaves the book.
  if (!order->active()) dropFromBook(*order);
  ++changes_;
  return {order->number, ""};
}

OrderOutcome MatchingEngine::cancel(const std::string& login, const std::string& portfolio, int64_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  catchUp();
  SimOrder* order = find(login, portfolio, number);
  if (order == nullptr) return {number, order_text::kUnknownOrder};
  if (!order->active()) return refuse(*order, order_text::kNotActive);
  order->state = OrderState::kCancelled;
  order->time = market_.now();
  // Pending orders also rest in the book, so cancelling drops them too.
  dropFromBook(*order);
  ++changes_;
  return {order->number, order_text::kCancelAccepted};
}

// Runs no catchUp and checks only the login, not the portfolio.
std::optional<std::vector<OrderNote>> MatchingEngine::notes(const std::string& login, int64_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t index = number - kFirstOrderNumber;
  if (index < 0 || index >= static_cast<int64_t>(orders_.size())) return std::nullopt;
  const SimOrder& order = orders_[static_cast<size_t>(index)];
  if (order.login != login) return std::nullopt;
  if (order.refusals.empty()) return std::vector<OrderNote>{{order.number, order.time, ""}};
  return order.refusals;
}

std::vector<SimOrder> MatchingEngine::orders(const std::string& login, const std::string& portfolio) {
  std::lock_guard<std::mutex> lock(mutex_);
  catchUp();
  std::vector<SimOrder> matching;
  for (const SimOrder& order : orders_) {
    if (order.login == login && order.portfolio == portfolio) matching.push_back(order);
  }
  return matching;
}

std::vector<SimTrade> MatchingEngine::trades(const std::string& login, const std::string& portfolio) {
  std::lock_guard<std::mutex> lock(mutex_);
  catchUp();
  std::vector<SimTrade> matching;
  for (const SimTrade& trade : trades_) {
    if (trade.login == login && trade.portfolio == portfolio) matching.push_back(trade);
  }
  return matching;
}

// Looks up any order by number with no login check.
std::optional<SimOrder> MatchingEngine::order(int64_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  catchUp();
  int64_t index = number - kFirstOrderNumber;
  if (index < 0 || index >= static_cast<int64_t>(orders_.size())) return std::nullopt;
  return orders_[static_cast<size_t>(index)];
}

uint64_t MatchingEngine::changes() {
  std::lock_guard<std::mutex> lock(mutex_);
  // catchUp can add changes, so it runs before the count is read.
  catchUp();
  return changes_;
}

// The security's best prices now; the steps up to now count as matched, so an
// order placed now never meets an older step.
std::optional<StepQuote> MatchingEngine::quoteNow(const SecurityKey& key) {
  std::optional<MarketView> view = market_.view(key.first, key.second);
  if (!view) return std::nullopt;
  // The first look at a security starts its counter at the current step; later looks only move it
  // forward.
  int64_t& checked = checkedStep_.try_emplace(key, view->step).first->second;
  checked = std::max(checked, view->step);
  return StepQuote{view->step, view->quote.bid, view->quote.ask, view->quote.last, view->quote.time};
}

// Only securities with resting orders catch up; the others keep their old counter until quoteNow
// advances it.
void MatchingEngine::catchUp() {
  for (const auto& [key, numbers] : books_) {
    if (!numbers.empty()) catchUp(key);
  }
}

void MatchingEngine::catchUp(const SecurityKey& key) {
  int64_t& checked = checkedStep_[key];
  // Steps come oldest first, and the counter advances after each one, so the next call resumes
  // after the last step matched.
  for (const StepQuote& quote : market_.stepsAfter(key.first, key.second, checked)) {
    matchBook(key, quote);
    checked = quote.step;
  }
  // Runs after the steps, so a newly opened order meets only the market as it is now.
  activatePending(key);
}

void MatchingEngine::matchBook(const SecurityKey& key, const StepQuote& quote) {
  // The loop walks a copy because dropFromBook erases from the book while it runs.
  for (int64_t number : std::vector<int64_t>(books_[key])) {
    SimOrder& order = orders_[static_cast<size_t>(number - kFirstOrderNumber)];
    // Pending orders skip steps; their turn comes in activatePending.
    if (order.state != OrderState::kPending) evaluate(order, quote);
    if (!order.active()) dropFromBook(order);
  }
}

// Conditions look at another security's market, so they are checked at each
// look rather than at each step; an order whose condition holds meets the
// market as it is now.
void MatchingEngine::activatePending(const SecurityKey& key) {
  // Another copy, for the same reason as in matchBook.
  for (int64_t number : std::vector<int64_t>(books_[key])) {
    SimOrder& order = orders_[static_cast<size_t>(number - kFirstOrderNumber)];
    if (order.state != OrderState::kPending || !conditionHolds(order)) continue;
    order.state = OrderState::kOpen;
    evaluate(order, *quoteNow(key));
    if (!order.active()) dropFromBook(order);
    ++changes_;
  }
}

// Numbers are appended, so earlier orders are evaluated first at each step.
void MatchingEngine::rest(SimOrder& order) { books_[{order.exchange, order.symbol}].push_back(order.number); }

// Erases every copy of the number; a missing book or number changes nothing.
void MatchingEngine::dropFromBook(const SimOrder& order) {
  auto book = books_.find({order.exchange, order.symbol});
  if (book != books_.end()) std::erase(book->second, order.number);
}

// The trade is at the market price, not the limit: a buy limit of 102 at an ask of 101 trades at
// 101. Each call fills at most once, so an iceberg fills one slice per step.
void MatchingEngine::evaluate(SimOrder& order, const StepQuote& quote) {
  double price = marketFor(order, quote);
  if (executes(order, price)) fill(order, price, quote.time);
}

// A conditional order waits for the last price of its condition's security.
bool MatchingEngine::conditionHolds(const SimOrder& order) {
  const OrderCondition& condition = order.condition;
  // Kinds other than 1 and 2 count as met at once.
  if (condition.kind != 1 && condition.kind != 2) return true;
  std::optional<MarketView> view = market_.view(condition.exchange, condition.symbol);
  // With no market for the condition's security, the order keeps waiting.
  if (!view) return false;
  // With kind 1 at 50, a last price of 49.5 or 50 holds; the comparison has no tolerance.
  return condition.kind == 1 ? view->quote.last <= condition.price : view->quote.last >= condition.price;
}

void MatchingEngine::fill(SimOrder& order, double price, uint64_t time) {
  double left = order.amount - order.filled;
  // With amount 25 and slice 10, three evaluations fill 10, 10 and 5; the order stays Partial
  // until the third marks it Filled.
  double volume = order.slice > 0 ? std::min(order.slice, left) : left;
  order.filled += volume;
  order.state = order.filled >= order.amount ? OrderState::kFilled : OrderState::kPartial;
  order.time = time;
  // Trade numbers also follow position, starting at kFirstTradeNumber.
  int64_t number = kFirstTradeNumber + static_cast<int64_t>(trades_.size());
  trades_.push_back({number, order.number, order.login, order.portfolio, order.exchange, order.symbol,
                     order.action, price, volume, time});
  ++changes_;
}

}  // namespace kexsim
