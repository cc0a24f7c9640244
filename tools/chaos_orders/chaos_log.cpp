/*
 * Collects the texts of failed cancels and failed moves from the component's log, grouped by order
 * number in the order the lines appear. Each line is checked for the cancel marker first, and for
 * the move marker only if that is absent. The tail after the marker is split by readCancel or
 * readMove, and a tail without its separator is skipped.
 */
#include "chaos_log.h"

#include <cstdlib>
#include <fstream>

namespace chaos {
namespace {

constexpr const char* kCancelFailed = "Fire FireCancelFailed: ";
constexpr const char* kMoveFailed = "Fire FireMoveFailed: ";

// "TEXT [NUMBER]": the number inside the last brackets.
bool readCancel(const std::string& rest, std::string* text, int64_t* number) {
  // Takes the last " [", so a text that holds brackets itself stays whole: "bad [x] [42]" gives
  // the text "bad [x]" and the number 42, and strtoll stops at the closing bracket.
  const size_t open = rest.rfind(" [");
  if (open == std::string::npos) return false;
  *text = rest.substr(0, open);
  *number = std::strtoll(rest.c_str() + open + 2, nullptr, 10);
  return true;
}

// "TEXT, no: NUMBER [COOKIE]".
bool readMove(const std::string& rest, std::string* text, int64_t* number) {
  // From "bad price, no: 17 [5]", strtoll reads 17 and stops at the space before the cookie.
  const size_t no = rest.rfind(", no: ");
  if (no == std::string::npos) return false;
  *text = rest.substr(0, no);
  *number = std::strtoll(rest.c_str() + no + 6, nullptr, 10);
  return true;
}

}  // namespace

FailureTexts readFailureTexts(const std::string& logFile) {
  FailureTexts texts;
  // If the file cannot be opened, getline fails at once and the result is empty.
  std::ifstream in(logFile);
  std::string line;
  while (std::getline(in, line)) {
    std::string text;
    int64_t number = 0;
    if (size_t at = line.find(kCancelFailed); at != std::string::npos) {
      if (readCancel(line.substr(at + std::char_traits<char>::length(kCancelFailed)), &text, &number)) {
        texts.cancels[number].push_back(text);
      }
    } else if (size_t at = line.find(kMoveFailed); at != std::string::npos) {
      if (readMove(line.substr(at + std::char_traits<char>::length(kMoveFailed)), &text, &number)) {
        texts.moves[number].push_back(text);
      }
    }
  }
  return texts;
}

}  // namespace chaos
