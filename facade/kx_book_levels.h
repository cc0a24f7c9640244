// An order-book snapshot as the UpdateBidAsk rows it is fired as: the bids and
// the asks each in price order, row r pairing the r-th bid with the r-th ask
// (0 for price and volume where one side has fewer). Header-only, so that
// kxcli's offline replay prints books exactly as the component fires them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "wexel/wexel_records.h"

namespace kx {

// Price order for the book. An entry without a price (the empty value, a NaN)
// goes last: comparing a NaN with < would break the strict order a sort needs.
inline bool cheaper(const wexel::WBidAskRow& a, const wexel::WBidAskRow& b) {
  if (std::isnan(a.price)) return false;
  if (std::isnan(b.price)) return true;
  return a.price < b.price;
}

// Calls emit(row, rowCount, bid, bidVolume, ask, askVolume) for each row.
template <typename Emit>
void forEachBookLevel(const std::vector<wexel::WBidAskRow>& rows, Emit&& emit) {
  std::vector<wexel::WBidAskRow> sorted(rows);
  std::sort(sorted.begin(), sorted.end(), cheaper);
  std::vector<const wexel::WBidAskRow*> bids;
  std::vector<const wexel::WBidAskRow*> asks;
  for (const wexel::WBidAskRow& row : sorted) (row.side == 'B' ? bids : asks).push_back(&row);
  const size_t count = std::max(bids.size(), asks.size());
  const auto price = [](const std::vector<const wexel::WBidAskRow*>& side, size_t r) {
    return r < side.size() ? side[r]->price : 0.0;
  };
  const auto volume = [](const std::vector<const wexel::WBidAskRow*>& side, size_t r) {
    return r < side.size() ? side[r]->volume : 0.0;
  };
  for (size_t r = 0; r < count; ++r) {
    emit(static_cast<int32_t>(r), static_cast<int32_t>(count), price(bids, r), volume(bids, r), price(asks, r),
         volume(asks, r));
  }
}

}  // namespace kx
