/*
 * Runs a line-based script against the component. LineReader pulls lines from a descriptor and
 * polls in short slices, so a stop on the EventBoard ends even a read that is waiting for input.
 * runScript feeds each line to runLine, which splits it into words. A bare quit, wait or sleep
 * goes to its directive, and anything else goes to the component as a call whose result the
 * Printer prints. A shared Context carries the line number for error messages and the exit status
 * that a directive sets when it quits the script.
 */
#include "kxcli_script.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "kxcli_arguments.h"

namespace kxcli {
namespace {

constexpr double kDefaultWaitSeconds = 10;
constexpr int kStopCheckMs = 50;  // how often a read waiting for input looks for a stop

// Lines of a file descriptor; a read that waits for input (a pipe, a
// terminal) gives up once the board is stopped, so Ctrl-C ends the script.
class LineReader {
 public:
  LineReader(int fd, const EventBoard& board) : fd_(fd), board_(board) {}

  bool next(std::string* line) {
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        *line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      // Once input has ended or the board has stopped, only the unterminated remainder may come
      // out. takeRest refuses it after a stop, because ended_ is still false then.
      if (ended_ || board_.stopped()) return takeRest(line);
      pollfd in{fd_, POLLIN, 0};
      const int ready = ::poll(&in, 1, kStopCheckMs);
      // A poll error other than an interrupted call counts as end of input, so the loop does not
      // spin on a broken descriptor. A timeout or an error then loops back to the ended_ and stop
      // check.
      if (ready < 0 && errno != EINTR) ended_ = true;
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes means end of file, and a read error other than EINTR is treated the same way.
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  // A last line without its newline still counts, unless the read was stopped.
  bool takeRest(std::string* line) {
    if (!ended_ || pending_.empty()) return false;
    *line = std::move(pending_);
    pending_.clear();
    return true;
  }

  int fd_;
  const EventBoard& board_;
  std::string pending_;
  bool ended_ = false;
};

enum class Step { kNext, kQuit };

struct Context {
  Component& component;
  EventBoard& board;
  Printer& printer;
  int lineNumber = 0;
  int status = kExitOk;
};

Step scriptError(Context& c, const std::string& reason) {
  std::fprintf(stderr, "kxcli: script line %d: %s\n", c.lineNumber, reason.c_str());
  c.status = kExitUsage;
  return Step::kQuit;
}

std::optional<double> nonNegative(const std::string& text) {
  const auto value = parseDouble(text);
  // The negated comparison also rejects NaN, which fails every comparison.
  if (!value || !(*value >= 0)) return std::nullopt;
  return value;
}

Step waitDirective(Context& c, const std::vector<Word>& words) {
  if (words.size() < 2 || words.size() > 4) return scriptError(c, "usage: wait EVENT [COUNT] [TIMEOUT_S]");
  const std::string& event = words[1].text;
  const auto count = words.size() > 2 ? nonNegative(words[2].text) : 1.0;
  const auto seconds = words.size() > 3 ? nonNegative(words[3].text) : kDefaultWaitSeconds;
  // COUNT must survive a round trip through size_t. For example, 2.5 becomes 2, compares unequal
  // and is refused, while 3 stays 3.
  if (!count || *count != static_cast<double>(static_cast<size_t>(*count))) {
    return scriptError(c, "wait: COUNT must be a whole number");
  }
  if (!seconds) return scriptError(c, "wait: TIMEOUT_S must be a number of seconds");
  const size_t wanted = static_cast<size_t>(*count);
  const auto outcome = c.board.waitUntil([&] { return c.board.countLocked(event) >= wanted; },
                                         std::chrono::duration<double>(*seconds));
  if (outcome == EventBoard::Outcome::kDone) return Step::kNext;
  if (outcome == EventBoard::Outcome::kStopped) {
    c.status = c.board.interruptStatus();
    return Step::kQuit;
  }
  c.printer.print({{"wait", Value::text(event)}, {"timeout", Value::boolean(true)}});
  c.status = kExitTimeout;
  return Step::kQuit;
}

Step sleepDirective(Context& c, const std::vector<Word>& words) {
  const auto ms = words.size() == 2 ? nonNegative(words[1].text) : std::nullopt;
  if (!ms) return scriptError(c, "usage: sleep MS");
  // A sleep is a wait whose condition never holds, so `sleep 250` ends after its 0.25 s timeout
  // unless the board is stopped first.
  const auto outcome = c.board.waitUntil([] { return false; }, std::chrono::duration<double>(*ms / 1000));
  if (outcome != EventBoard::Outcome::kStopped) return Step::kNext;
  c.status = c.board.interruptStatus();
  return Step::kQuit;
}

Step callDirective(Context& c, const std::vector<Word>& words) {
  const std::vector<Word> arguments(words.begin() + 1, words.end());
  c.printer.printCall([&] { return c.component.call(words.front().text, arguments); });
  return Step::kNext;
}

Step runLine(Context& c, const std::string& line) {
  std::vector<Word> words;
  std::string error;
  if (!splitWords(line, &words, &error)) return scriptError(c, error);
  if (words.empty()) return Step::kNext;
  const std::string& directive = words.front().text;
  // Only a first word marked bare is taken as a directive; otherwise even `quit` goes to the
  // component as a method call.
  if (words.front().bare) {
    if (directive == "quit") return Step::kQuit;
    if (directive == "wait") return waitDirective(c, words);
    if (directive == "sleep") return sleepDirective(c, words);
  }
  return callDirective(c, words);
}

}  // namespace

int runScript(int fd, Component& component, EventBoard& board, Printer& printer) {
  Context c{component, board, printer};
  LineReader in(fd, board);
  for (std::string line; in.next(&line);) {
    ++c.lineNumber;
    // A stop noticed between lines ends the script before the new line runs, although that line
    // has already been counted.
    if (board.stopped()) break;
    if (runLine(c, line) == Step::kQuit) break;
  }
  // A stop gives the interrupt status only if no directive set a status first, so an earlier usage
  // or timeout status wins.
  if (board.stopped() && c.status == kExitOk) c.status = board.interruptStatus();
  return c.status;
}

}  // namespace kxcli
