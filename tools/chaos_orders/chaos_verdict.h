// The end of a chaos run: what the host was told, held against what kexsim's
// exchange did. A place's success must name a live or filled order of the
// server with its cookie, a failure that claims to know (anything but "Order
// outcome unknown") must leave no such order; cancels and moves must agree
// with the order's final state and price; every trade of the portfolio must
// reach the host by AddTrade exactly once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "chaos_ledger.h"
#include "chaos_log.h"
#include "kexsim_matching.h"
#include "kexsim_request_log.h"

namespace chaos {

struct ServerBook {
  std::vector<kexsim::SimOrder> orders;  // the portfolio's
  std::vector<kexsim::SimTrade> trades;
  kexsim::RequestLog::Entries orderRequests;  // place, move and cancel requests, with their faults
};

struct Report {
  size_t actions = 0;
  size_t outcomes = 0;  // actions with at least one outcome
  size_t wrong = 0;
  size_t duplicated = 0;
  size_t missing = 0;
  size_t tradesReported = 0;  // AddTrade events of the portfolio
  size_t tradesOnServer = 0;
  size_t tradeFaults = 0;     // trades not reported, reported twice, or unknown to the server
  size_t unknownPlaces = 0;   // "Order outcome unknown", cookie != 0
  size_t unknownZero = 0;     // the same for cookie-0 places
  size_t unknownCancels = 0;
  size_t unknownMoves = 0;
  std::string mix;  // what was sent, and how many sessions it took
  std::vector<std::string> details;  // one line per wrong, duplicated or missing item, and per trade fault

  bool ordersPassed() const { return wrong == 0 && duplicated == 0 && missing == 0; }
  bool tradesPassed() const { return tradeFaults == 0 && tradesReported == tradesOnServer; }
};

Report judge(const LedgerView& ledger, const FailureTexts& texts, const ServerBook& book);

// "actions N outcomes N wrong N duplicated N missing N trades N/N"
std::string summaryLine(const Report& report);

bool isUnknown(const std::string& reason);

}  // namespace chaos
