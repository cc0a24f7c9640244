/*
 * Validates the arguments of an order action before anything is sent, returning the first problem
 * as text, or an empty string when all pass. Each public check gives table indices to indexProblem
 * and prices and amounts to numbersProblem, with a NumberRule for each number. firstProblem then
 * returns the earliest non-empty text, so an index fault is named ahead of a number fault. Move
 * and cancel checks refuse order number 0 before anything else.
 */
#include "orders/wexel_order_checks.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "wexel/wexel_errors.h"

namespace wexel {

namespace {

// An index argument and the last index of its table (the first, 0, is the
// word INVALID, which no order may carry).
struct IndexArgument {
  const char* name;
  int value;
  // Both bounds are inclusive: a value passes when first <= value <= last.
  int first;
  int last;
};

// What a number argument must be. A stop price may be absent (NaN).
enum class NumberRule { kFinite, kFiniteOrAbsent, kWholeAmount };

struct NumberArgument {
  const char* name;
  double value;
  NumberRule rule;
};

// %g keeps six significant digits, so 1234567 is shown as 1.23457e+06.
std::string shown(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string indexProblem(std::initializer_list<IndexArgument> arguments) {
  for (const IndexArgument& a : arguments) {
    // Arguments are checked in list order and only the first out-of-range one is named, e.g. type
    // 11 with last 10 gives "type 11 is not one of 1 to 10".
    if (a.value < a.first || a.value > a.last) {
      return std::string(a.name) + " " + std::to_string(a.value) + " is not one of " + std::to_string(a.first) +
             " to " + std::to_string(a.last);
    }
  }
  return std::string();
}

std::string numberProblem(const NumberArgument& a) {
  // The order of tests matters. A NaN passes only under kFiniteOrAbsent, and any other NaN or an
  // infinity fails as not finite. Only kWholeAmount goes further: 0 or -3 fails as not above 0,
  // and 1.6 fails because its floor is 1.
  const bool absent = std::isnan(a.value);
  if (absent && a.rule == NumberRule::kFiniteOrAbsent) return std::string();
  if (!std::isfinite(a.value)) return std::string(a.name) + " " + shown(a.value) + " is not a finite number";
  if (a.rule != NumberRule::kWholeAmount) return std::string();
  if (!(a.value > 0)) return std::string(a.name) + " " + shown(a.value) + " is not above 0";
  if (a.value != std::floor(a.value)) return std::string(a.name) + " " + shown(a.value) + " is not a whole number";
  return std::string();
}

std::string numbersProblem(std::initializer_list<NumberArgument> arguments) {
  for (const NumberArgument& a : arguments) {
    std::string problem = numberProblem(a);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

// Every text in the list is built before this runs; only the choice of which one to return follows
// list order.
std::string firstProblem(std::initializer_list<std::string> problems) {
  for (const std::string& problem : problems) {
    if (!problem.empty()) return problem;
  }
  return std::string();
}

constexpr int kLastAction = 5;
constexpr int kLastType = 10;
constexpr int kLastValidity = 2;
constexpr int kLastCondition = 8;
constexpr int kLastCancelKind = kCancelIceberg;

}  // namespace

// Of the indices only condition admits 0; stop and condition prices may be NaN, while price and
// amount may not.
std::string placeOrderProblem(const WPlaceOrderFields& o) {
  return firstProblem(
      {indexProblem({{"action", o.action, 1, kLastAction},
                     {"type", o.type, 1, kLastType},
                     {"validity", o.validity, 1, kLastValidity},
                     {"condition", o.condition, 0, kLastCondition}}),
       numbersProblem({{"price", o.price, NumberRule::kFinite},
                       {"stop price", o.stopPrice, NumberRule::kFiniteOrAbsent},
                       {"amount", o.amount, NumberRule::kWholeAmount},
                       {"condition price", o.conditionPrice, NumberRule::kFiniteOrAbsent}})});
}

// Take and stop prices must be finite; only the limit price may be absent.
std::string takestopOrderProblem(const WTakestopOrderFields& o) {
  return firstProblem({indexProblem({{"action", o.action, 1, kLastAction}, {"validity", o.validity, 1, kLastValidity}}),
                       numbersProblem({{"take price", o.priceTake, NumberRule::kFinite},
                                       {"limit price", o.priceLimit, NumberRule::kFiniteOrAbsent},
                                       {"stop price", o.stopPrice, NumberRule::kFinite},
                                       {"amount", o.amount, NumberRule::kWholeAmount}})});
}

std::string icebergOrderProblem(const WIcebergOrderFields& o) {
  return firstProblem({indexProblem({{"action", o.action, 1, kLastAction}, {"validity", o.validity, 1, kLastValidity}}),
                       numbersProblem({{"price", o.price, NumberRule::kFinite},
                                       {"amount", o.amount, NumberRule::kWholeAmount},
                                       {"amount step", o.amountStep, NumberRule::kWholeAmount}})});
}

// Only the amount is checked; it must be a whole number above 0.
std::string expireOrderProblem(const WExpireOrderFields& o) {
  return numbersProblem({{"amount", o.amount, NumberRule::kWholeAmount}});
}

std::string moveOrderProblem(int64_t orderNo, double price) {
  // Only 0 is refused here; any other number, negative included, goes on to the price check.
  if (orderNo == 0) return "order number 0 names no order";
  return numbersProblem({{"price", price, NumberRule::kFinite}});
}

std::string cancelOrderProblem(int orderKind, int64_t orderNo) {
  if (orderNo == 0) return "order number 0 names no order";
  // Kinds run from 0 through kCancelIceberg inclusive.
  return indexProblem({{"order kind", orderKind, 0, kLastCancelKind}});
}

std::string badOrderText(const std::string& problem) {
  return std::string(kTextNotSent) + ": " + kTextBadOrderParameters + ": " + problem;
}

}  // namespace wexel
