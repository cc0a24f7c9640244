/*
 * Maps the words a user writes for enumerated parameters to their integer values, and lists those
 * words for messages. Each Enumeration points at a static name table. enumValue tries a
 * case-insensitive name through enumNameValue, then a plain decimal between the table's lowest and
 * highest value. enumChoices lists the names and that span. enumerationOf looks a method and
 * parameter up in kParameters, matching the method in any case but the parameter exactly.
 */
#include "kxcli_names.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <iterator>

namespace kxcli {
namespace {

constexpr EnumName kIntervalNames[] = {{"Tick", 0},  {"1Min", 1},   {"5Min", 2},     {"10Min", 3}, {"15Min", 4},
                                       {"30Min", 5}, {"60Min", 6},  {"2Hour", 7},    {"4Hour", 8}, {"Day", 9},
                                       {"Week", 10}, {"Month", 11}, {"Quarter", 12}, {"Year", 13}};
constexpr EnumName kActionNames[] = {{"Buy", 1}, {"Sell", 2}, {"Short", 3}, {"Cover", 4}};
constexpr EnumName kTypeNames[] = {{"Market", 1}, {"Limit", 2}, {"Stop", 3}, {"StopLimit", 4}};
constexpr EnumName kValidityNames[] = {{"Day", 1}, {"Gtc", 2}};

struct Parameter {
  const char* method;
  const char* param;
  const Enumeration* enumeration;
};

const Parameter kParameters[] = {
    {"GetBars", "interval", &kIntervals},
    {"PlaceOrder", "action", &kActions},
    {"PlaceOrder", "type", &kTypes},
    {"PlaceOrder", "validity", &kValidities},
};

// Lowest and highest by value, not by table position; kActions gives {1, 4}. The table must not be
// empty, since both iterators would then be its end.
std::pair<int, int> range(const Enumeration& e) {
  const auto [low, high] = std::minmax_element(e.names, e.names + e.count,
                                               [](const EnumName& a, const EnumName& b) { return a.value < b.value; });
  return {low->value, high->value};
}

}  // namespace

const Enumeration kIntervals{"INTERVAL", kIntervalNames, std::size(kIntervalNames)};
const Enumeration kActions{"ACTION", kActionNames, std::size(kActionNames)};
const Enumeration kTypes{"TYPE", kTypeNames, std::size(kTypeNames)};
const Enumeration kValidities{"VALIDITY", kValidityNames, std::size(kValidityNames)};

std::optional<int> enumNameValue(const Enumeration& e, const std::string& word) {
  for (size_t i = 0; i < e.count; ++i) {
    if (::strcasecmp(word.c_str(), e.names[i].name) == 0) return e.names[i].value;
  }
  return std::nullopt;
}

std::optional<int> enumValue(const Enumeration& e, const std::string& word) {
  if (auto named = enumNameValue(e, word)) return named;
  int value = 0;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  // A partial parse is refused: "3x" stops at 'x', and overflow sets ec. A leading '+' or space
  // also fails, since from_chars takes neither.
  if (result.ec != std::errc() || result.ptr != word.data() + word.size()) return std::nullopt;
  const auto [low, high] = range(e);
  // Only the bounds are checked, so kIntervals takes "0" to "13".
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::string enumChoices(const Enumeration& e) {
  std::string out;
  for (size_t i = 0; i < e.count; ++i) {
    // kValidities gives "Day or Gtc", then " (or 1 or 2)", because high is low + 1.
    if (i) out += i + 1 == e.count ? " or " : ", ";
    out += e.names[i].name;
  }
  const auto [low, high] = range(e);
  return out + " (or " + std::to_string(low) + (high == low + 1 ? " or " : " to ") + std::to_string(high) + ")";
}

const Enumeration* enumerationOf(const std::string& method, const std::string& param) {
  for (const Parameter& p : kParameters) {
    if (::strcasecmp(method.c_str(), p.method) == 0 && param == p.param) return p.enumeration;
  }
  return nullptr;
}

}  // namespace kxcli
