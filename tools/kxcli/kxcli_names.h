// The names people may write for the enumerations of the type library (Buy,
// Limit, Day, 5Min...), in commands and in scripts alike.
#pragma once

#include <optional>
#include <string>

namespace kxcli {

struct EnumName {
  const char* name;
  int value;
};

struct Enumeration {
  const char* word;  // how the usage calls it: ACTION, TYPE, VALIDITY, INTERVAL
  const EnumName* names;
  size_t count;
};

extern const Enumeration kIntervals;
extern const Enumeration kActions;
extern const Enumeration kTypes;
extern const Enumeration kValidities;

// A member's name (case does not matter) or a number between the lowest and
// the highest member's value.
std::optional<int> enumValue(const Enumeration& e, const std::string& word);
// A member's name only (case does not matter).
std::optional<int> enumNameValue(const Enumeration& e, const std::string& word);
// "Buy, Sell, Short or Cover (or 1 to 4)", for messages.
std::string enumChoices(const Enumeration& e);

// The enumeration of a method's parameter (GetBars interval, PlaceOrder
// action, type and validity); null for the others.
const Enumeration* enumerationOf(const std::string& method, const std::string& param);

}  // namespace kxcli
