/*
 * Maps each kxcli command to the component calls it makes and the events that end it, checks its
 * words, and runs it over one connection. checkCommand finds the command's usage, matches the word
 * count, and checks each word by the kind its usage names, rewriting enumeration names as numbers.
 * runCommand then builds a Run, whose watcher on the EventBoard turns events into Progress;
 * execute connects, waits for Connected, confirms an order number by a quiet GetMyOrders where the
 * command takes one, makes the command's calls, and waits as its Shape says. Progress is shared
 * with the firing threads and touched only under the board's lock.
 */
#include "kxcli_commands.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "kxcli_arguments.h"
#include "kxcli_names.h"
#include "kxcli_script.h"

namespace kxcli {
namespace {

// Generous bounds for answers that should come at once; they only keep a
// silent server from holding kxcli forever.
constexpr double kConnectLimitSeconds = 60;
constexpr double kOneShotLimitSeconds = 60;

// One component call: the method name and the words passed to it, already checked and with
// enumerations as numbers.
struct Call {
  const char* method;
  std::vector<std::string> words;
};

enum class Shape {
  kSync,    // the events arrive during the call
  kStream,  // events until interrupted, --for, or the session's end
  kRows,    // rows of one event until the last (row == nrows - 1) or the answer's end
  kReply,   // one of two reply events
};

using CallBuilder = std::vector<Call> (*)(const std::vector<std::string>& words);

// done names up to two ending events, unset entries null: for kRows done[0] is the row event whose
// last row ends the answer; for kReply done[1] is the failure event, which makes the exit
// kExitActionFailed.
struct Command {
  const char* name;
  const char* words;  // the words after the name, as the usage writes them; "X..." is one or more
  Shape shape;
  CallBuilder calls;
  const char* done[2];
  const char* rowEvent;  // the rows a row or table command prints
  const char* none;      // what the text format says when no row came
  // -1 means no check; cancel's 2 and move's 1 index the words after the command name.
  int orderNumber = -1;  // the word that is an order number (cancel, move), checked against the orders' ids
};

// One call per symbol, so "quotes A B" makes two ListenQuotes calls with one word each.
std::vector<Call> perSymbol(const char* method, const std::vector<std::string>& symbols) {
  std::vector<Call> calls;
  for (const std::string& symbol : symbols) calls.push_back({method, {symbol}});
  return calls;
}

// The enumerations' words reach the builders as numbers (see checkedWords).
const Command kCommands[] = {
    {"quotes", "SYMBOL...", Shape::kStream, [](const auto& w) { return perSymbol("ListenQuotes", w); }, {}, {}, {}},
    {"book", "SYMBOL...", Shape::kStream, [](const auto& w) { return perSymbol("ListenBidAsks", w); }, {}, {}, {}},
    {"ticks", "SYMBOL...", Shape::kStream, [](const auto& w) { return perSymbol("ListenTicks", w); }, {}, {}, {}},
    {"symbols", "", Shape::kSync, [](const auto&) { return std::vector<Call>{{"GetSymbols", {}}}; }, {}, "AddSymbol",
     "no symbols"},
    {"portfolios", "", Shape::kSync, [](const auto&) { return std::vector<Call>{{"GetPrortfolioList", {}}}; }, {},
     "AddPortfolio", "no portfolios"},
    {"bars", "SYMBOL INTERVAL SINCE COUNT", Shape::kRows,
     [](const auto& w) { return std::vector<Call>{{"GetBars", w}}; }, {"AddBar"}, "AddBar", "no bars"},
    {"trades", "SYMBOL FROM COUNT", Shape::kRows, [](const auto& w) { return std::vector<Call>{{"GetTrades", w}}; },
     {"AddTickHistory"}, "AddTickHistory", "no trades"},
    {"portfolio", "NAME", Shape::kStream, [](const auto& w) { return std::vector<Call>{{"ListenPortfolio", w}}; }, {},
     {}, {}},
    {"place", "PORTFOLIO SYMBOL ACTION TYPE VALIDITY PRICE AMOUNT STOP COOKIE", Shape::kReply,
     [](const auto& w) { return std::vector<Call>{{"PlaceOrder", w}}; }, {"OrderSucceeded", "OrderFailed"}, {}, {}},
    {"cancel", "PORTFOLIO SYMBOL ORDERID", Shape::kReply,
     [](const auto& w) { return std::vector<Call>{{"CancelOrder", w}}; },
     {"OrderCancelSucceeded", "OrderCancelFailed"}, {}, {}, 2},
    {"move", "PORTFOLIO ORDERID PRICE", Shape::kReply,
     [](const auto& w) { return std::vector<Call>{{"MoveOrder", w}}; },
     {"OrderMoveSucceeded", "OrderMoveFailed"}, {}, {}, 1},
    {"orders", "NAME", Shape::kRows, [](const auto& w) { return std::vector<Call>{{"GetMyOrders", {"0", w[0]}}}; },
     {"SetMyOrder"}, "SetMyOrder", "no orders"},
    {"my-trades", "NAME", Shape::kRows, [](const auto& w) { return std::vector<Call>{{"GetMyTrades", w}}; },
     {"SetMyTrade"}, "SetMyTrade", "no trades"},
    {"closed", "NAME", Shape::kRows, [](const auto& w) { return std::vector<Call>{{"GetMyClosePos", w}}; },
     {"SetMyClosePos"}, "SetMyClosePos", "no closed positions"},
    {"version", "", Shape::kSync,
     [](const auto&) {
       // Four calls in turn, each printed as it is made; the kSync shape means no wait follows
       // them.
       return std::vector<Call>{{"GetServerVersionString", {}},
                                {"GetServerVersion", {}},
                                {"GetKxClientVersionString", {}},
                                {"GetKxClientVersion", {}}};
     },
     {}, {}, {}},
};

// Commands that runCommand does not run but whose usage kxcli knows.
struct OtherCommand {
  const char* name;
  const char* words;
};
// The brackets make help's word optional; the dots let watch take one or more symbols.
const OtherCommand kOtherCommands[] = {{"watch", "SYMBOL..."}, {"help", "[COMMAND]"}};

const Command* findCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Null for a name in neither table, which checkCommand reports as an unknown command.
const char* wordsOf(const std::string& name) {
  if (const Command* c = findCommand(name)) return c->words;
  for (const OtherCommand& c : kOtherCommands) {
    if (name == c.name) return c.words;
  }
  return nullptr;
}

// Splits on single spaces and drops empty pieces, so "A  B" gives two words and "" gives none.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// What one word of a command takes, by its name in the usage.
struct WordKind {
  const char* name;
  const Enumeration* enumeration;
  enum Check { kText, kDate, kWhole, kNumber, kEnum } check;
  const char* help;
};

const WordKind kWordKinds[] = {
    {"SYMBOL", nullptr, WordKind::kText, "a symbol of the server (kxcli symbols lists them)"},
    {"NAME", nullptr, WordKind::kText, "a portfolio (kxcli portfolios lists them)"},
    {"PORTFOLIO", nullptr, WordKind::kText, "a portfolio (kxcli portfolios lists them)"},
    {"INTERVAL", &kIntervals, WordKind::kEnum, nullptr},
    {"ACTION", &kActions, WordKind::kEnum, nullptr},
    {"TYPE", &kTypes, WordKind::kEnum, nullptr},
    {"VALIDITY", &kValidities, WordKind::kEnum, nullptr},
    {"SINCE", nullptr, WordKind::kDate, "a time, YYYY-MM-DDTHH:MM:SS, as \"$(date +%FT%T)\" writes it"},
    {"FROM", nullptr, WordKind::kDate, "a time, YYYY-MM-DDTHH:MM:SS, as \"$(date +%FT%T)\" writes it"},
    {"COUNT", nullptr, WordKind::kWhole, "how many rows, a whole number (negative: those after the time)"},
    {"COOKIE", nullptr, WordKind::kWhole, "a whole number of yours that the outcome event brings back"},
    {"PRICE", nullptr, WordKind::kNumber, "a number"},
    {"AMOUNT", nullptr, WordKind::kNumber, "a number of lots"},
    {"STOP", nullptr, WordKind::kNumber, "the stop price, a number (0: none)"},
    {"ORDERID", nullptr, WordKind::kText, "the order number: the \"no\" of the order in kxcli orders PORTFOLIO"},
    {"COMMAND", nullptr, WordKind::kText, "a command"},
};

// Strips a trailing "..." and then the brackets, so "SYMBOL..." finds SYMBOL and "[COMMAND]" finds
// COMMAND; a name with no row here gets no check.
const WordKind* kindOf(std::string name) {
  if (name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0) name.resize(name.size() - 3);
  if (!name.empty() && name.front() == '[') name = name.substr(1, name.size() - 2);
  for (const WordKind& k : kWordKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

std::string helpOf(const WordKind& k) {
  return k.enumeration ? enumChoices(*k.enumeration) : std::string(k.help);
}

// Bounded to int32, so COUNT or COOKIE beyond the 32-bit range is refused; "+" alone leaves first
// == last and is refused.
bool wholeNumber(const std::string& text) {
  int32_t value = 0;
  const char* first = text.data() + (!text.empty() && text.front() == '+');
  const char* last = text.data() + text.size();
  const auto r = std::from_chars(first, last, value);
  return first != last && r.ec == std::errc() && r.ptr == last;
}

// Checks one word by its kind; enumeration names become their numbers.
bool checkWord(const WordKind& kind, std::string* word, std::string* error) {
  // kText passes any word; the server answers for symbols, portfolios and ids it does not know.
  switch (kind.check) {
    case WordKind::kText: return true;
    case WordKind::kEnum:
      if (const auto value = enumValue(*kind.enumeration, *word)) {
        *word = std::to_string(*value);
        return true;
      }
      *error = std::string("bad ") + kind.name + " \"" + *word + "\": " + kind.name + " is " + helpOf(kind);
      return false;
    case WordKind::kDate:
      if (parseDate(*word)) return true;
      *error = std::string("bad ") + kind.name + " \"" + *word +
               "\": write the time as YYYY-MM-DDTHH:MM:SS, for example 2024-05-17T18:30:00";
      return false;
    case WordKind::kWhole:
      if (wholeNumber(*word)) return true;
      *error = std::string("bad ") + kind.name + " \"" + *word + "\": " + kind.name + " is " + helpOf(kind);
      return false;
    case WordKind::kNumber:
      if (parseDouble(*word)) return true;
      *error = std::string("bad ") + kind.name + " \"" + *word + "\": " + kind.name + " is " + helpOf(kind);
      return false;
  }
  // Reached for no kind of the enumeration above.
  return true;
}

// The edits (insert, delete, replace, swap of neighbours) from a to b.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      // Letters match case-insensitively, but the swap test below compares exact bytes; "qoutes"
      // against "quotes" costs 1 through the swap.
      const size_t cost = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                                  std::tolower(static_cast<unsigned char>(b[j - 1]))
                              ? 0
                              : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

const Value* field(const Line& line, const char* name) {
  for (const auto& [key, value] : line) {
    if (key == name) return &value;
  }
  return nullptr;
}

// row counts from zero: with nrows 3 the row numbered 2 is the last. A line missing either field
// is never the last row.
bool lastRow(const Line& line) {
  const Value* row = field(line, "row");
  const Value* rows = field(line, "nrows");
  return row && rows && row->asInteger() == rows->asInteger() - 1;
}

// What the watcher has seen; read and written under the board's lock.
struct Progress {
  bool connected = false;
  bool disconnected = false;
  bool complete = false;
  bool failed = false;  // a reply command's outcome was its failure event
  size_t rows = 0;      // rows of the command's row event
  bool collecting = false;                // a quiet look-up (GetSymbols, GetMyOrders) is running
  std::vector<std::string> symbols;       // what it found
  std::vector<std::pair<std::string, std::string>> orders;  // the "id" and "no" of each order found
  bool ordersDone = false;
};

// The end of an answer with the awaited row event; the only end an empty
// answer has, as it fires no row.
bool answerDone(const Command& command, const Line& line) {
  // A kRowsDone line names the finished answer's row event in its own field; it ends only a kRows
  // command whose done[0] is that event.
  const Value* rowEvent = field(line, kRowsDone);
  return command.shape == Shape::kRows && rowEvent && rowEvent->asText() == command.done[0];
}

// For kRows a done event completes only on its last row; for the other shapes any named done event
// completes at once.
bool completes(const Command& command, const std::string& event, const Line& line) {
  if (event == kRowsDone) return answerDone(command, line);
  for (const char* done : command.done) {
    if (!done || event != done) continue;
    return command.shape != Shape::kRows || lastRow(line);
  }
  return false;
}

std::vector<Word> words(const std::vector<std::string>& texts) {
  std::vector<Word> out;
  for (const std::string& t : texts) out.push_back(Word{t, false});
  return out;
}

std::chrono::duration<double> seconds(double value) { return std::chrono::duration<double>(value); }

class Run {
 public:
  // The watcher runs on the firing thread under the board's lock; while a quiet look-up is
  // collecting, its events feed Progress and return early, so they neither count as rows nor
  // complete the command.
  Run(const Command& command, Component& component, EventBoard& board, Printer& printer)
      : command_(command), component_(component), board_(board), printer_(printer) {
    board_.setWatcher([this](const std::string& event, const Line& line) {
      if (event == "Connected") progress_.connected = true;
      if (event == "Disconnected") progress_.disconnected = true;
      if (progress_.collecting) {
        if (event == kSymbolRow) {
          const Value* symbol = field(line, "symbol");
          if (symbol) progress_.symbols.push_back(symbol->asText());
        } else if (event == kOrderRow) {
          const Value* id = field(line, "id");
          const Value* no = field(line, "no");
          if (id && no) progress_.orders.emplace_back(id->asText(), no->asText());
          progress_.ordersDone |= lastRow(line);
        } else if (event == kRowsDone) {
          const Value* rowEvent = field(line, kRowsDone);
          progress_.ordersDone |= rowEvent && rowEvent->asText() == kOrderRow;
        }
        return;
      }
      if (command_.rowEvent && event == command_.rowEvent) ++progress_.rows;
      if (completes(command_, event, line)) {
        progress_.complete = true;
        // failed marks a reply command that ended on done[1], such as OrderFailed for place.
        progress_.failed = command_.shape == Shape::kReply && command_.done[1] && event == command_.done[1];
      }
    });
  }
  // The watcher refers to this run: events after it must not reach it.
  ~Run() { board_.setWatcher(nullptr); }

  int execute(const std::vector<std::string>& arguments, const Connection& connection,
              std::optional<double> forSeconds) {
    // A connect call that fails ends the run before any wait.
    if (!call("connect", {connection.host, std::to_string(connection.port), connection.login, connection.password})) {
      return kExitFailure;
    }
    const auto connected = board_.waitUntil([this] { return progress_.connected || progress_.disconnected; },
                                            seconds(kConnectLimitSeconds));
    if (connected != EventBoard::Outcome::kDone) return ended(connected, "Connected");
    // Disconnected before Connected also ends the wait as kDone, so the connected flag is tested
    // apart.
    if (!seen().connected) return kExitFailure;
    if (command_.orderNumber >= 0) {
      // checkCommand has already fixed the word count, so this index is in range; arguments[0] is
      // the portfolio for both cancel and move.
      const std::string& given = arguments[static_cast<size_t>(command_.orderNumber)];
      if (!isOrderNumber(arguments[0], given)) return kExitUsage;
    }
    for (const Call& c : command_.calls(arguments)) {
      if (!call(c.method, c.words)) return kExitFailure;
    }
    const int status = finish(forSeconds);
    // The "none" text is printed only on success when no row of the command's row event came.
    if (status == kExitOk && command_.none && seen().rows == 0) printer_.note(command_.none);
    return status;
  }

 private:
  static constexpr const char* kSymbolRow = "AddSymbol";
  static constexpr const char* kOrderRow = "SetMyOrder";

  // Cancel and move take the order number (the "no" of an order); the
  // portfolio's orders are looked up quietly, and an order's "id" given
  // instead is refused, with the number to give. Anything else passes: the
  // server answers for numbers it does not know.
  bool isOrderNumber(const std::string& portfolio, const std::string& given) {
    // Reset before the look-up so orders from an earlier one do not mix in; collecting routes the
    // SetMyOrder rows into progress_.orders.
    board_.withLock([&] {
      progress_.collecting = true;
      progress_.orders.clear();
      progress_.ordersDone = false;
    });
    // The order rows are muted in the output during the look-up and unmuted with the empty name
    // afterwards.
    printer_.mute(kOrderRow);
    HRESULT hr = S_OK;
    component_.call("GetMyOrders", words({"0", portfolio}), &hr);
    // The wait's outcome is ignored: after a timeout or stop the check goes on with whatever
    // orders arrived.
    if (SUCCEEDED(hr)) {
      board_.waitUntil([this] { return progress_.ordersDone || progress_.disconnected; },
                       seconds(kOneShotLimitSeconds));
    }
    printer_.mute("");
    std::string number;
    bool known = false;
    board_.withLock([&] {
      progress_.collecting = false;
      for (const auto& [id, no] : progress_.orders) {
        known |= no == given;
        if (id == given) number = no;
      }
    });
    // If order id 17 has no 4 and the word is 17, number becomes "4" and the run ends with
    // kExitUsage; a word that is some order's number passes even when another order has it as id,
    // and a word matching nothing passes.
    if (known || number.empty()) return true;
    std::fprintf(stderr,
                 "kxcli: %s is the id of an order of %s, not its number: %s takes the order number, the \"no\" "
                 "of the order in kxcli orders %s (here %s)\n",
                 terminalSafe(given).c_str(), terminalSafe(portfolio).c_str(), command_.name,
                 terminalSafe(portfolio).c_str(), terminalSafe(number).c_str());
    return false;
  }
  static constexpr const char* kSymbolNotFound = "Symbol not found ";

  bool call(const char* method, const std::vector<std::string>& texts) {
    HRESULT hr = S_OK;
    Line result;
    // printCall is handed the call itself, so the printing surrounds it; result and hr are
    // captured for the failure path.
    printer_.printCall([&] {
      result = component_.call(method, words(texts), &hr);
      return result;
    });
    if (FAILED(hr)) suggestSymbol(result);
    return SUCCEEDED(hr);
  }

  // A symbol the server does not have: the symbols it has are looked up
  // quietly, and the one that differs only in case is suggested.
  void suggestSymbol(const Line& result) {
    const Value* error = field(result, "error");
    // Only an error text that starts with kSymbolNotFound leads to a suggestion; the symbol is
    // whatever follows that prefix.
    if (!error || error->kind() != Value::Kind::kText || error->asText().rfind(kSymbolNotFound, 0) != 0) return;
    const std::string symbol = error->asText().substr(std::strlen(kSymbolNotFound));
    board_.withLock([&] { progress_.collecting = true; });
    printer_.mute(kSymbolRow);
    HRESULT ignored = S_OK;
    // No wait follows: as for the symbols command (kSync), the AddSymbol rows arrive during the
    // call.
    component_.call("GetSymbols", {}, &ignored);
    printer_.mute("");
    std::vector<std::string> matches;
    board_.withLock([&] {
      progress_.collecting = false;
      for (const std::string& s : progress_.symbols) {
        if (::strcasecmp(s.c_str(), symbol.c_str()) == 0) matches.push_back(s);
      }
    });
    const std::string shown = terminalSafe(symbol);
    // A suggestion is made only for exactly one case-insensitive match; none or several give the
    // plain message.
    if (matches.size() == 1) {
      std::fprintf(stderr, "kxcli: no symbol %s on the server; did you mean %s? (kxcli symbols lists them)\n",
                   shown.c_str(), terminalSafe(matches.front()).c_str());
    } else {
      std::fprintf(stderr, "kxcli: no symbol %s on the server (kxcli symbols lists them)\n", shown.c_str());
    }
  }

  int finish(std::optional<double> forSeconds) {
    switch (command_.shape) {
      case Shape::kSync: return kExitOk;
      case Shape::kStream: {
        std::optional<std::chrono::duration<double>> limit;
        if (forSeconds) limit = seconds(*forSeconds);
        // A stream waits only for Disconnected, so without --for only a disconnect or a stop ends
        // it.
        const auto outcome = board_.waitUntil([this] { return progress_.disconnected; }, limit);
        if (outcome == EventBoard::Outcome::kStopped) return board_.interruptStatus();
        // A disconnect ends a stream as a failure, while running out the --for time is success.
        return outcome == EventBoard::Outcome::kDone ? kExitFailure : kExitOk;
      }
      case Shape::kRows:
      case Shape::kReply: {
        const auto outcome = board_.waitUntil([this] { return progress_.complete || progress_.disconnected; },
                                              seconds(forSeconds.value_or(kOneShotLimitSeconds)));
        if (outcome != EventBoard::Outcome::kDone) return ended(outcome, command_.done[0]);
        const Progress now = seen();
        // A wait ended by Disconnected without the awaited event is a failure.
        if (!now.complete) return kExitFailure;
        return now.failed ? kExitActionFailed : kExitOk;
      }
    }
    return kExitFailure;
  }

  Progress seen() const {
    Progress copy;
    // The copy is taken under the lock so callers read its fields without holding it.
    board_.withLock([&] { copy = progress_; });
    return copy;
  }

  int ended(EventBoard::Outcome outcome, const char* awaited) {
    if (outcome == EventBoard::Outcome::kStopped) return board_.interruptStatus();
    // The timeout line names the event that was awaited.
    printer_.print({{"wait", Value::text(awaited)}, {"timeout", Value::boolean(true)}});
    return kExitTimeout;
  }

  const Command& command_;
  Component& component_;
  EventBoard& board_;
  Printer& printer_;
  Progress progress_;
};

}  // namespace

bool isCommand(const std::string& name) { return findCommand(name) != nullptr; }

std::string commandUsage(const std::string& name) {
  const char* words = wordsOf(name);
  if (!words) return "";
  std::string out = "usage: kxcli [connection] " + name + (*words ? " " : "") + words + "\n";
  for (const std::string& word : split(words)) {
    if (const WordKind* kind = kindOf(word)) out += "  " + std::string(kind->name) + ": " + helpOf(*kind) + "\n";
  }
  return out;
}

// Picks the first candidate at the least distance over both tables; "qoutes" gives "quotes" at
// distance 1.
std::string nearestCommand(const std::string& name) {
  std::vector<const char*> names;
  for (const Command& c : kCommands) names.push_back(c.name);
  for (const OtherCommand& c : kOtherCommands) names.push_back(c.name);
  const char* best = nullptr;
  size_t bestDistance = 0;
  for (const char* candidate : names) {
    const size_t d = distance(name, candidate);
    if (!best || d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  // Close enough to be a slip: at most two edits, and fewer than the name has letters.
  const bool prefix = name.size() >= 3 && std::string(best ? best : "").rfind(name, 0) == 0;
  return best && (prefix || (bestDistance <= 2 && bestDistance < name.size())) ? best : "";
}

bool checkCommand(std::vector<std::string>* command, std::string* error) {
  const std::string& name = command->front();
  const char* words = wordsOf(name);
  if (!words) {
    *error = "unknown command " + name;
    const std::string nearest = nearestCommand(name);
    *error += nearest.empty() ? "; kxcli --help lists the commands\n" : "; did you mean " + nearest + "?\n";
    return false;
  }
  const std::vector<std::string> names = split(words);
  // A last name with "..." needs at least as many words as names; one in brackets allows fewer, so
  // help takes zero or one word.
  const bool variadic = !names.empty() && names.back().find("...") != std::string::npos;
  const bool optional = !names.empty() && names.back().front() == '[';
  const size_t given = command->size() - 1;
  const bool countOk = variadic ? given >= names.size() : optional ? given <= names.size() : given == names.size();
  if (!countOk) {
    *error = "wrong number of words for " + name + "\n" + commandUsage(name);
    return false;
  }
  for (size_t i = 0; i < given; ++i) {
    // Words beyond the usage take the last name's kind, so every symbol of "quotes A B C" is
    // checked as SYMBOL.
    const WordKind* kind = kindOf(names[std::min(i, names.size() - 1)]);
    // checkWord rewrites the word in place, so enumeration names reach the call builders as
    // numbers.
    if (kind && !checkWord(*kind, &(*command)[i + 1], error)) {
      *error += "\n";
      return false;
    }
  }
  return true;
}

int runCommand(const std::vector<std::string>& command, const Connection& connection,
               std::optional<double> forSeconds, Component& component, EventBoard& board, Printer& printer) {
  std::vector<std::string> checked = command;
  std::string error;
  const Command* rule = findCommand(command.front());
  // watch and help have usages but no Command, so here they end with kExitUsage and the "unknown
  // command" text, as error stays empty.
  if (!rule || !checkCommand(&checked, &error)) {
    std::fprintf(stderr, "kxcli: %s", error.empty() ? "unknown command\n" : error.c_str());
    return kExitUsage;
  }
  const std::vector<std::string> arguments(checked.begin() + 1, checked.end());
  // Run's destructor removes its watcher once execute returns, so later events no longer reach its
  // Progress.
  Run run(*rule, component, board, printer);
  return run.execute(arguments, connection, forSeconds);
}

}  // namespace kxcli
