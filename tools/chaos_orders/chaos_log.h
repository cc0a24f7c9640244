// The texts of failed cancels and moves, read back from the component's log:
// their events carry only the order number, and whether a failure is an
// "Order outcome unknown" one is written only in the log's Fire lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace chaos {

struct FailureTexts {
  std::map<int64_t, std::vector<std::string>> cancels;  // per order, in the order fired
  std::map<int64_t, std::vector<std::string>> moves;
};

// Reads the TRACE lines "Fire FireCancelFailed: TEXT [NUMBER]" and
// "Fire FireMoveFailed: TEXT, no: NUMBER [COOKIE]".
FailureTexts readFailureTexts(const std::string& logFile);

}  // namespace chaos
