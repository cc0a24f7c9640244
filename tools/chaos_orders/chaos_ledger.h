// The host's side of a chaos run: every order action whose call returned
// S_OK, and every event the component fired about it, matched as they come.
// Places are known by their cookie; cancels and moves by the order's number,
// and the run never has two of them in flight on one order, so each outcome
// belongs to the one action that order is waiting for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kxcli_output.h"

namespace chaos {

enum class ActKind { kPlace, kCancel, kMove };
const char* actName(ActKind kind);

// One outcome event. A cancel's or move's failure carries no text; the
// verdict fills `reason` in from the component's log.
struct Outcome {
  bool succeeded = false;
  int64_t orderNo = 0;
  std::string reason;
};

struct Place {
  int32_t cookie = 0;
  std::string symbol;
  int32_t action = 0;  // 1 buy, 2 sell
  int32_t type = 0;    // 1 market, 2 limit
  double price = 0;      // as the host means it
  std::string sentPrice;  // as sent (a price off the step is refused by the exchange)
  double amount = 0;
  std::vector<Outcome> outcomes;
};

// A cancel or a move of an order the host knows.
struct Act {
  ActKind kind = ActKind::kCancel;
  double price = 0;  // a move's target
  std::vector<Outcome> outcomes;
};

// An order the host learnt of from OrderSucceeded; the target of cancels and moves.
struct KnownOrder {
  int64_t number = 0;
  std::string symbol;
  double placedPrice = 0;
  std::vector<Act> acts;  // in the order they were sent
  bool busy = false;      // its last act has no outcome yet
  bool retired = false;   // cancelled: no more acts
};

struct Trade {
  std::string portfolio;
  int64_t number = 0;
  int64_t orderNo = 0;
};

// An outcome that belongs to no action the host is waiting for.
struct Stray {
  bool duplicate = false;  // a second outcome for an action that had one; else wrong
  std::string text;
  std::string needle;  // what its requests carry in their query ("orderno=N&", "ext_order_id=C&")
};

struct LedgerView {
  std::map<int32_t, Place> places;  // cookie != 0
  std::vector<Place> zeroPlaces;    // cookie 0, in the order sent
  std::vector<Outcome> zeroOutcomes;
  std::map<int64_t, KnownOrder> orders;
  std::vector<Trade> trades;
  std::vector<Stray> strays;
  int connected = 0;
  int disconnected = 0;
};

class Ledger {
 public:
  // Cookies step by 7, so that a reply carrying a cookie off by 1000 (a
  // misbehaving server) never names another action of the run.
  int32_t nextCookie();

  // Called before the call, since the outcome may come before it returns;
  // refused() takes the action back when the call answered E_FAIL.
  void placing(const Place& place);
  void placeRefused(int32_t cookie);
  // Picks an idle order at random and marks it busy with the act; nullopt
  // when every known order is busy or retired.
  std::optional<KnownOrder> startAct(ActKind kind, std::mt19937_64& random, double* target);
  void actRefused(int64_t number);

  void onEvent(const std::string& name, const kxcli::Line& line);

  int connectedCount();
  bool waitConnected(int count, std::chrono::milliseconds limit);
  // Blocks until no action waits for its outcome, or the limit passes.
  bool waitSettled(std::chrono::milliseconds limit);
  size_t tradeCount();
  // The record so far; later events are ignored.
  LedgerView freeze();

 private:
  void onPlaceOutcome(const kxcli::Line& line, bool succeeded);
  void onActOutcome(const kxcli::Line& line, ActKind kind, bool succeeded);
  void onTrade(const kxcli::Line& line);
  bool pendingLocked() const;

  std::mutex mutex_;
  std::condition_variable changed_;
  LedgerView view_;
  int32_t lastCookie_ = 10000;
  bool frozen_ = false;
};

}  // namespace chaos
