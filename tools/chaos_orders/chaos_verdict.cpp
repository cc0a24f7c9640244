/*
 * Holds what the host was told, the frozen ledger, against kexsim's book and fills a Report.
 * Judge::run walks the places by cookie, the cookie-0 places as one group, each known order's
 * cancels and moves, the stray events, and last the trades. ServerIndex finds server orders by
 * number or cookie and lists the logged order requests that match a query needle, for the detail
 * lines. Failed cancels and moves get their reasons from the log texts before they are judged,
 * because a failure starting with "Order outcome unknown" is accepted whichever way the server
 * went. Each finding raises one Report counter through note and adds a detail line.
 */
#include "chaos_verdict.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace chaos {
namespace {

using kexsim::OrderState;
using kexsim::SimOrder;

constexpr const char* kUnknownPrefix = "Order outcome unknown";

// Fault names for the detail lines, in kexsim's own words.
const char* faultName(kexsim::FaultType type) {
  // Each name is matched back to its type through faultTypeFromName, so a type with no name in
  // this table prints as "none".
  static const char* const kNames[] = {"close-mid-body", "close-before-end", "corrupt-record", "status", "drip",
                                       "delay", "refuse-handshake", "close-unanswered", "omit-order-no", "charset",
                                       "endless-header", "stall", "reset-unread", "list-delay", "act-then-close",
                                       "act-then-reset", "reply-twice", "wrong-cookie", "wrong-tag", "unknown-tag",
                                       "empty-500"};
  for (const char* name : kNames) {
    if (kexsim::faultTypeFromName(name) == type) return name;
  }
  return "none";
}

std::string price(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The server's orders of the portfolio by number and by cookie.
class ServerIndex {
 public:
  explicit ServerIndex(const ServerBook& book) : book_(book) {
    for (const SimOrder& o : book.orders) {
      // A repeated number keeps the last order seen. Cookies may repeat across orders, which is
      // why they go into a multimap.
      byNumber_[o.number] = &o;
      byCookie_.emplace(o.cookie, &o);
    }
  }

  const SimOrder* order(int64_t number) const {
    auto it = byNumber_.find(number);
    return it == byNumber_.end() ? nullptr : it->second;
  }
  // The orders the exchange took (not refused) with this cookie.
  std::vector<const SimOrder*> acted(uint32_t cookie) const {
    std::vector<const SimOrder*> out;
    for (auto [it, end] = byCookie_.equal_range(cookie); it != end; ++it) {
      // A rejected order, such as one refused for an off-step price, does not count as taken.
      if (it->second->state != OrderState::kRejected) out.push_back(it->second);
    }
    return out;
  }
  // The requests that carried a needle in their query, with the fault each drew.
  std::string requests(const std::string& needle) const {
    std::string out;
    for (const kexsim::LoggedRequest& r : book_.orderRequests) {
      // The appended "&" lets a needle ending in "&" match the last query parameter too.
      // "orderno=12&" matches a query ending "orderno=12" but not one with "orderno=123".
      if ((r.query + "&").find(needle) == std::string::npos) continue;
      // Keeps only the last path segment. Without a '/', rfind gives npos, and npos + 1 wraps to
      // 0, which keeps the whole path.
      out += " [" + r.path.substr(r.path.rfind('/') + 1) + " conn " + std::to_string(r.connection) + " seq " +
             std::to_string(r.sequence) + " fault " + faultName(r.fault) + "]";
    }
    // " none" keeps the "requests:" suffix of a detail line readable when nothing matched.
    return out.empty() ? " none" : out;
  }

 private:
  const ServerBook& book_;
  std::map<int64_t, const SimOrder*> byNumber_;
  std::multimap<uint32_t, const SimOrder*> byCookie_;
};

// The state is printed as its numeric enum value.
std::string describe(const SimOrder* o) {
  if (!o) return "no such order";
  return "order " + std::to_string(o->number) + " cookie " + std::to_string(o->cookie) + " state " +
         std::to_string(static_cast<int>(o->state)) + " price " + price(o->price) + " filled " +
         std::to_string(static_cast<int>(o->filled));
}

std::string describe(const std::vector<const SimOrder*>& orders) {
  if (orders.empty()) return "no order taken";
  std::string out;
  for (const SimOrder* o : orders) out += (out.empty() ? "" : "; ") + describe(o);
  return out;
}

std::string describe(const Outcome& o, const char* kind) {
  return std::string(o.succeeded ? "succeeded" : "failed") + " (" + kind + ", order " + std::to_string(o.orderNo) +
         (o.reason.empty() ? "" : ", \"" + o.reason + "\"") + ")";
}

class Judge {
 public:
  Judge(const LedgerView& ledger, const FailureTexts& texts, const ServerBook& book)
      : ledger_(ledger), texts_(texts), book_(book), index_(book) {}

  Report run() {
    report_.mix = mix();
    // Places must be judged before orders: judgePlace fills misattributed_, and judgeOrder reads
    // it.
    for (const auto& [cookie, place] : ledger_.places) judgePlace(place);
    judgeZeroPlaces();
    for (const auto& [number, order] : ledger_.orders) judgeOrder(order);
    // Stray events are recorded by the ledger itself; a duplicate counts as duplicated, anything
    // else as wrong.
    for (const Stray& s : ledger_.strays) {
      note(s.duplicate ? report_.duplicated : report_.wrong, s.duplicate ? "duplicated" : "wrong",
           s.text + "; requests:" + index_.requests(s.needle));
    }
    judgeTrades();
    return report_;
  }

 private:
  std::string mix() const {
    size_t cancels = 0;
    size_t moves = 0;
    for (const auto& [number, order] : ledger_.orders) {
      for (const Act& act : order.acts) (act.kind == ActKind::kCancel ? cancels : moves) += 1;
    }
    return "sent: " + std::to_string(ledger_.places.size()) + " places, " +
           std::to_string(ledger_.zeroPlaces.size()) + " cookie-0 places, " + std::to_string(cancels) +
           " cancels, " + std::to_string(moves) + " moves; sessions: " + std::to_string(ledger_.connected) +
           " Connected, " + std::to_string(ledger_.disconnected) + " Disconnected";
  }

  void note(size_t& counter, const char* what, const std::string& text) {
    ++counter;
    report_.details.push_back(std::string(what) + ": " + text);
  }

  // One action's outcome count: none is missing, more than one duplicated.
  bool counted(size_t outcomes, const std::string& what, const std::string& requests) {
    // Every action adds one to actions and at most one to outcomes. Callers judge only the first
    // outcome.
    ++report_.actions;
    if (outcomes == 0) {
      note(report_.missing, "missing", what + ": no outcome; requests:" + requests);
      return false;
    }
    ++report_.outcomes;
    if (outcomes > 1) {
      // Adds outcomes - 2 here, and note adds one more, so an action with 3 outcomes counts 2
      // duplicates.
      report_.duplicated += outcomes - 2;
      note(report_.duplicated, "duplicated", what + ": " + std::to_string(outcomes) + " outcomes; requests:" + requests);
    }
    return true;
  }

  void judgePlace(const Place& p) {
    // The cookie is cast to the server's uint32_t cookie type. The trailing "&" keeps cookie 12
    // from matching 123.
    const std::string needle = "ext_order_id=" + std::to_string(static_cast<uint32_t>(p.cookie)) + "&";
    const std::string what = "place cookie " + std::to_string(p.cookie) + " (" + (p.action == 1 ? "buy " : "sell ") +
                             (p.type == 1 ? "market " : "limit ") + p.symbol + " " + p.sentPrice + ")";
    if (!counted(p.outcomes.size(), what, index_.requests(needle))) return;
    const Outcome& first = p.outcomes.front();
    const std::vector<const SimOrder*> acted = index_.acted(static_cast<uint32_t>(p.cookie));
    std::string problem;
    // A success must name a non-rejected server order with this cookie, and no second taken order
    // may share the cookie. An unknown failure is accepted either way. Any other failure requires
    // that the exchange took nothing.
    if (first.succeeded) {
      const SimOrder* o = index_.order(first.orderNo);
      if (!o || o->cookie != static_cast<uint32_t>(p.cookie) || o->state == OrderState::kRejected) {
        problem = "succeeded but the server has " + describe(o);
      } else if (acted.size() > 1) {
        problem = "the server took it more than once: " + describe(acted);
      }
    } else if (isUnknown(first.reason)) {
      ++report_.unknownPlaces;
    } else if (!acted.empty()) {
      problem = "failed but the server took it: " + describe(acted);
    }
    if (problem.empty()) return;
    // The host took someone else's order for this one: its own checks of
    // that order would only repeat this.
    if (first.succeeded) misattributed_.insert(first.orderNo);
    note(report_.wrong, "wrong", what + ": " + describe(first, "place") + "; " + problem + "; requests:" +
                                     index_.requests(needle));
  }

  void judgeZeroPlaces() {
    const size_t places = ledger_.zeroPlaces.size();
    const size_t outcomes = ledger_.zeroOutcomes.size();
    report_.actions += places;
    // Cookie-0 places cannot be told apart, so only the counts are compared. With 10 places and 8
    // outcomes, 8 outcomes and 2 missing are counted; with 12 outcomes, 10 outcomes and 2
    // duplicated.
    report_.outcomes += std::min(places, outcomes);
    if (outcomes < places) {
      report_.missing += places - outcomes;
      report_.details.push_back("missing: " + std::to_string(places - outcomes) + " of " + std::to_string(places) +
                                " cookie-0 places have no outcome");
    }
    if (outcomes > places) {
      report_.duplicated += outcomes - places;
      report_.details.push_back("duplicated: " + std::to_string(outcomes) + " outcomes for " + std::to_string(places) +
                                " cookie-0 places");
    }
    for (const Outcome& o : ledger_.zeroOutcomes) {
      if (!o.succeeded) {
        // Only unknown failures are tallied; other failures of cookie-0 places are not checked
        // against the server.
        report_.unknownZero += isUnknown(o.reason);
        continue;
      }
      const SimOrder* order = index_.order(o.orderNo);
      // A success passes when it names a non-rejected server order that has cookie 0.
      if (order && order->cookie == 0 && order->state != OrderState::kRejected) continue;
      note(report_.wrong, "wrong", "cookie-0 place " + describe(o, "place") + " but the server has " + describe(order));
    }
  }

  // Fills in the logged texts of the order's failed cancels and moves, in order.
  void readTexts(KnownOrder& order) {
    // Log texts are matched by position within the order. For acts cancel (failed), move (failed),
    // cancel (failed), the cancels take cancel texts 0 and 1 and the move takes move text 0. Acts
    // without an outcome, or whose first outcome succeeded, use up no text.
    size_t cancels = 0;
    size_t moves = 0;
    for (Act& act : order.acts) {
      if (act.outcomes.empty() || act.outcomes.front().succeeded) continue;
      const bool cancel = act.kind == ActKind::kCancel;
      const auto& all = cancel ? texts_.cancels : texts_.moves;
      size_t& next = cancel ? cancels : moves;
      auto it = all.find(order.number);
      // If the log holds fewer texts, the reason stays unchanged, but the position still advances.
      if (it != all.end() && next < it->second.size()) act.outcomes.front().reason = it->second[next];
      ++next;
    }
  }

  std::string history(const KnownOrder& order) {
    std::string out = "placed at " + price(order.placedPrice);
    for (const Act& act : order.acts) {
      out += ", " + std::string(actName(act.kind)) + (act.kind == ActKind::kMove ? " to " + price(act.price) : "");
      out += act.outcomes.empty() ? " -> none" : " -> " + describe(act.outcomes.front(), actName(act.kind));
    }
    return out;
  }

  void judgeOrder(KnownOrder order) {
    readTexts(order);
    const std::string needle = "orderno=" + std::to_string(order.number) + "&";
    const std::string what = "order " + std::to_string(order.number);
    int cancelled = 0;
    int unknownCancels = 0;
    // Prices are compared in hundredths through llround, so 250.49 becomes 25049. The set holds
    // every final price the host's outcomes allow, starting with the placed price.
    std::set<long long> prices = {std::llround(order.placedPrice * 100)};
    for (const Act& act : order.acts) {
      if (!counted(act.outcomes.size(), what + " " + actName(act.kind), index_.requests(needle))) continue;
      const Outcome& o = act.outcomes.front();
      const bool unknown = !o.succeeded && isUnknown(o.reason);
      if (act.kind == ActKind::kCancel) {
        cancelled += o.succeeded;
        unknownCancels += unknown;
        report_.unknownCancels += unknown;
        continue;
      }
      report_.unknownMoves += unknown;
      // A successful move pins the price and drops the earlier candidates; an unknown move only
      // adds its target. For an order placed at 250.50, an unknown move to 250.40 gives {25050,
      // 25040}, and a successful move to 250.30 then leaves {25030}. A failed move with a known
      // cause changes nothing.
      if (o.succeeded) prices = {std::llround(act.price * 100)};
      if (unknown) prices.insert(std::llround(act.price * 100));
    }
    const SimOrder* server = index_.order(order.number);
    std::string problem;
    // Such an order has already been reported as a wrong place.
    if (misattributed_.count(order.number)) {
      return;
    } else if (!server) {
      problem = "the server has no such order";
    } else if (cancelled > 1) {
      problem = "cancelled twice";
    } else if (cancelled == 1 && server->state != OrderState::kCancelled) {
      problem = "cancel succeeded but the order is not cancelled";
    } else if (cancelled == 0 && unknownCancels == 0 && server->state == OrderState::kCancelled) {
      problem = "cancelled on the server, but every cancel failed";
    } else if (!prices.count(std::llround(server->price * 100))) {
      problem = "the final price is not the one the moves reported";
    }
    if (problem.empty()) return;
    note(report_.wrong, "wrong", what + ": " + problem + "; server: " + describe(server) + "; host: " + history(order) +
                                     "; requests:" + index_.requests(needle));
  }

  void judgeTrades() {
    std::map<int64_t, int> seen;
    for (const Trade& t : ledger_.trades) {
      // Counts how many times the host reported each trade number.
      ++seen[t.number];
      ++report_.tradesReported;
    }
    report_.tradesOnServer = book_.trades.size();
    std::set<int64_t> onServer;
    for (const kexsim::SimTrade& t : book_.trades) {
      onServer.insert(t.number);
      // Looks up the count without operator[], so trades the host never reported read as 0 without
      // being added to seen.
      const int times = seen.count(t.number) ? seen[t.number] : 0;
      // A trade reported exactly once is right; 0 or 2 and more reports are trade faults.
      if (times == 1) continue;
      note(report_.tradeFaults, "trade",
           std::to_string(t.number) + " (order " + std::to_string(t.orderNumber) + ") reported " +
               std::to_string(times) + " times");
    }
    // Trade numbers the host reported that the server never made.
    for (const auto& [number, times] : seen) {
      if (!onServer.count(number)) note(report_.tradeFaults, "trade", std::to_string(number) + " reported " +
                                                                           std::to_string(times) +
                                                                           " times but not on the server");
    }
  }

  const LedgerView& ledger_;
  const FailureTexts& texts_;
  const ServerBook& book_;
  ServerIndex index_;
  Report report_;
  std::set<int64_t> misattributed_;  // order numbers a place was wrongly told
};

}  // namespace

// rfind starting at position 0 tests only whether the reason begins with the prefix.
bool isUnknown(const std::string& reason) { return reason.rfind(kUnknownPrefix, 0) == 0; }

Report judge(const LedgerView& ledger, const FailureTexts& texts, const ServerBook& book) {
  return Judge(ledger, texts, book).run();
}

// Seven counts of at most 20 digits each, plus the fixed words, stay under 256 characters.
std::string summaryLine(const Report& r) {
  char line[256];
  std::snprintf(line, sizeof line, "actions %zu outcomes %zu wrong %zu duplicated %zu missing %zu trades %zu/%zu",
                r.actions, r.outcomes, r.wrong, r.duplicated, r.missing, r.tradesReported, r.tradesOnServer);
  return line;
}

}  // namespace chaos
