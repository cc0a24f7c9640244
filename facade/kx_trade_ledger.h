// The trades one KxServer has reported with AddTrade, by portfolio and trade
// number. A portfolio stream opens with every trade of the portfolio, so a
// stream made again (after a reconnect, or a second ListenPortfolio) repeats
// the trades already reported; those are let through once only, and the
// trades made while the host was away come with them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kx {

class TradeLedger {
 public:
  // True the first time a trade is seen; false for every repeat.
  bool firstReport(const std::string& portfolio, int64_t tradeNumber) {
    std::lock_guard<std::mutex> hold(lock_);
    return reported_[portfolio].insert(tradeNumber).second;
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::set<int64_t>> reported_;
};

}  // namespace kx
