// The watch board without a terminal: event lines go into the model, the
// rendered screen is read back row by row; the repaint throttle and the key
// decoder on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kxcli_watch_model.h"
#include "kxcli_watch_screen.h"

namespace {

using namespace kxcli;
using Tokens = std::vector<std::string>;

struct Event {
  std::string name;
  Line line;
};

Event quote(const std::string& symbol, double bid, double ask, double last, double close, double volume) {
  return {"UpdateQuote",
          {{"event", Value::text("UpdateQuote")}, {"symbol", Value::text(symbol)}, {"open", Value::number(close)},
           {"close", Value::number(close)}, {"last", Value::number(last)}, {"volume", Value::number(volume)},
           {"size", Value::number(7)}, {"bid", Value::number(bid)}, {"ask", Value::number(ask)},
           {"bidsize", Value::number(11)}, {"asksize", Value::number(12)}}};
}

// Rows come as the server sends them: each side by rising price, the shorter one padded with zeros.
Event bookRow(const std::string& symbol, int row, int rows, BookLevel bid, BookLevel ask) {
  return {"UpdateBidAsk",
          {{"event", Value::text("UpdateBidAsk")}, {"symbol", Value::text(symbol)}, {"row", Value::integer(row)},
           {"nrows", Value::integer(rows)}, {"bid", Value::number(bid.price)},
           {"bidsize", Value::number(bid.volume)}, {"ask", Value::number(ask.price)},
           {"asksize", Value::number(ask.volume)}}};
}

Event named(const std::string& name, Line fields = {}) {
  fields.insert(fields.begin(), {"event", Value::text(name)});
  return {name, fields};
}

Tokens split(const std::string& line) {
  std::istringstream in(line);
  Tokens out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

constexpr ScreenSize kScreen{100, 30};

std::vector<std::string> render(const std::vector<Event>& events, int select = 0, ScreenSize size = kScreen) {
  // Each call builds a fresh model for the SBER and GAZP rows, so no case sees another's events;
  // select is applied before any event arrives, and the final true asks for the key hint in the
  // bottom line.
  WatchModel model({"SBER", "GAZP"}, "127.0.0.1:4000");
  model.select(select);
  for (const Event& e : events) model.apply(e.name, e.line);
  return renderBoard(model, size, true);
}

// The words of the row of that symbol, '>' of the selection dropped.
Tokens rowOf(const std::vector<std::string>& screen, const std::string& symbol) {
  // Gives back the first line whose leading word, after a selection '>' is dropped, is the symbol;
  // an empty result makes a missing row fail the comparison visibly.
  for (const std::string& line : screen) {
    Tokens words = split(line);
    if (!words.empty() && words[0] == ">") words.erase(words.begin());
    if (!words.empty() && words[0] == symbol) return words;
  }
  return {};
}

// The ladder's lines, below its column titles.
std::vector<Tokens> ladderOf(const std::vector<std::string>& screen) {
  // Only lines after the one holding the column titles count, because inLadder is set after the
  // push; the ladder ends at a blank line or at the hint line that starts with "q".
  std::vector<Tokens> out;
  bool inLadder = false;
  for (const std::string& line : screen) {
    const Tokens words = split(line);
    if (inLadder && (words.empty() || words[0] == "q")) break;
    if (inLadder) out.push_back(words);
    inLadder = inLadder || line.find("BID  |  ") != std::string::npos;
  }
  return out;
}

struct RowCase {
  const char* what;
  std::vector<Event> events;
  Tokens sber;
};

TEST(KxcliWatchBoard, QuoteEventsFillTheirSymbolsRow) {
  // Change is last minus close and percent is change over close: 250.5 - 250 = +0.50 and 0.50 /
  // 250 = +0.20%; 1.2345 - 1.15 = +0.0845 and 0.0845 / 1.15 gives +7.35%; with a close of 0 the
  // change stays +10.50 but the percent shows "-".
  const RowCase cases[] = {
      {"no quote yet", {}, {"SBER", "-", "-", "-", "-", "-", "-"}},
      {"a quote", {quote("SBER", 250.49, 250.51, 250.5, 250, 1200)},
       {"SBER", "250.49", "250.51", "250.50", "+0.50", "+0.20%", "1200"}},
      {"the latest quote wins",
       {quote("SBER", 250.49, 250.51, 250.5, 250, 1200), quote("SBER", 249.7, 249.8, 249.75, 250, 1310)},
       {"SBER", "249.70", "249.80", "249.75", "-0.25", "-0.10%", "1310"}},
      {"another symbol's quote", {quote("GAZP", 160.1, 160.2, 160.15, 160, 5)}, {"SBER", "-", "-", "-", "-", "-", "-"}},
      {"all the digits a price has", {quote("SBER", 1.2344, 1.2346, 1.2345, 1.15, 3.5)},
       {"SBER", "1.2344", "1.2346", "1.2345", "+0.0845", "+7.35%", "3.5"}},
      {"no close to compare with", {quote("SBER", 10, 11, 10.5, 0, 1)},
       {"SBER", "10.00", "11.00", "10.50", "+10.50", "-", "1"}},
  };
  for (const RowCase& c : cases) EXPECT_EQ(rowOf(render(c.events), "SBER"), c.sber) << c.what;
}

struct LadderCase {
  const char* what;
  int select;
  std::vector<Event> events;
  std::vector<Tokens> ladder;
};

TEST(KxcliWatchBoard, TheSelectedSymbolsBookShowsBestPricesFirst) {
  // Bids rise from 250.1 to 250.3 and only row 0 carries an ask, so the ladder must turn the bids
  // around to show 250.30 first, with the lone ask 250.60 beside it and nothing after '|' on the
  // padded rows.
  const std::vector<Event> sberBook = {bookRow("SBER", 0, 3, {250.1, 30}, {250.6, 5}),
                                       bookRow("SBER", 1, 3, {250.2, 20}, {0, 0}),
                                       bookRow("SBER", 2, 3, {250.3, 10}, {0, 0})};
  const std::vector<Tokens> sberLadder = {
      {"10", "250.30", "|", "250.60", "5"}, {"20", "250.20", "|"}, {"30", "250.10", "|"}};
  // Row 0 of a two-row snapshot arrives with no row 1, so the snapshot never completes and the
  // earlier three-row ladder must stay.
  std::vector<Event> thenPartial = sberBook;
  thenPartial.push_back(bookRow("SBER", 0, 2, {1, 1}, {2, 2}));
  // A one-row snapshot whose bid is zero replaces the book completely and leaves only an ask side
  // after '|'.
  std::vector<Event> thenAnother = sberBook;
  thenAnother.push_back(bookRow("SBER", 0, 1, {0, 0}, {251, 7}));
  const LadderCase cases[] = {
      {"nothing yet", 0, {}, {{"waiting", "for", "the", "order", "book"}}},
      {"a whole snapshot", 0, sberBook, sberLadder},
      {"a snapshot still arriving leaves the last whole one", 0, thenPartial, sberLadder},
      {"a new snapshot replaces the old one", 0, thenAnother, {{"|", "251.00", "7"}}},
      {"another symbol's book is not shown", 1, sberBook, {{"waiting", "for", "the", "order", "book"}}},
  };
  for (const LadderCase& c : cases) EXPECT_EQ(ladderOf(render(c.events, c.select)), c.ladder) << c.what;
}

struct StatusCase {
  const char* what;
  std::vector<Event> events;
  std::string refusedSymbol;  // empty: none
  std::string header;
  std::string errorLine;
};

TEST(KxcliWatchBoard, TheHeaderShowsTheSessionAndTheErrors) {
  const StatusCase cases[] = {
      {"before Connected", {}, "", "kxcli watch  127.0.0.1:4000  connecting", ""},
      {"connected", {named("Connected")}, "", "kxcli watch  127.0.0.1:4000  connected", ""},
      {"a refused symbol", {named("Connected")}, "GAZP", "kxcli watch  127.0.0.1:4000  connected",
       "error: GAZP: Symbol not found"},
      {"the session ended",
       {named("Connected"), named("Disconnected", {{"reason", Value::text("Connection refused")}})}, "",
       "kxcli watch  127.0.0.1:4000  disconnected: Connection refused", "error: disconnected: Connection refused"},
  };
  for (const StatusCase& c : cases) {
    WatchModel model({"SBER", "GAZP"}, "127.0.0.1:4000");
    for (const Event& e : c.events) model.apply(e.name, e.line);
    // The same refusal is reported twice, yet the error line must hold it once, and the refused
    // symbol's row shows the message instead of prices.
    for (int twice = 0; twice < 2 && !c.refusedSymbol.empty(); ++twice) {
      model.fail(c.refusedSymbol, "Symbol not found");  // shown once
    }
    const auto screen = renderBoard(model, kScreen, true);
    EXPECT_EQ(screen[0], c.header) << c.what;
    EXPECT_EQ(screen[1], c.errorLine) << c.what;
    const Tokens gazp = c.refusedSymbol.empty() ? split("GAZP - - - - - -") : split("GAZP Symbol not found");
    EXPECT_EQ(rowOf(screen, "GAZP"), gazp) << c.what;
  }
}

// Texts from the server (a reason, a call's error) reach the board and the
// errors printed at its end with their control characters shown, not obeyed.
TEST(KxcliWatchBoard, ServerTextsAreShownWithTheirControlCharactersEscaped) {
  const struct {
    const char* what;
    std::vector<Event> events;
    const char* refusal;  // a failed call's error for GAZP; null: none
    const char* shown;
  } cases[] = {
      {"a reason", {named("Disconnected", {{"reason", Value::text("gone\x1b]0;title\x07")}})}, nullptr,
       "disconnected: gone\\x1B]0;title\\x07"},
      {"a call's error", {named("Connected")}, "bad\x1b[2J\x7f", "GAZP: bad\\x1B[2J\\x7F"},
      {"an 8-bit CSI", {named("Connected")}, "csi\xc2\x9b" "31m", "GAZP: csi\\u009B31m"},
  };
  for (const auto& c : cases) {
    WatchModel model({"SBER", "GAZP"}, "127.0.0.1:4000");
    for (const Event& e : c.events) model.apply(e.name, e.line);
    if (c.refusal) model.fail("GAZP", c.refusal);
    std::string all;
    // Both the rendered board and the model's error list are gathered, since escaping must hold
    // for both.
    for (const std::string& line : renderBoard(model, kScreen, true)) all += line + "\n";
    for (const std::string& error : model.errors()) all += error + "\n";
    EXPECT_NE(all.find(c.shown), std::string::npos) << c.what << "\n" << all;
    const bool controls = std::any_of(all.begin(), all.end(), [](char ch) {
      const auto byte = static_cast<unsigned char>(ch);
      return (byte < 0x20 && ch != '\n') || byte == 0x7F;
    });
    EXPECT_FALSE(controls) << c.what;
  }
}

TEST(KxcliWatchBoard, TheScreenIsFilledToItsSizeWithTheHintAtTheBottom) {
  std::vector<Event> deepBook;
  // Bids run from 100 to 149 and asks from 200 to 249 over fifty rows, far more than fit, so the
  // ladder has to start from the highest bid and the lowest ask.
  for (int row = 0; row < 50; ++row) deepBook.push_back(bookRow("SBER", row, 50, {100.0 + row, 1}, {200.0 + row, 1}));
  WatchModel model({"SBER"}, "127.0.0.1:4000");
  for (const Event& e : deepBook) model.apply(e.name, e.line);
  // The Cyrillic part takes two bytes per letter, so counting bytes would overstate the width.
  model.fail("SBER", "Символ не найден " + std::string(200, 'x'));  // wider than the screen, in UTF-8
  for (const ScreenSize size : {ScreenSize{100, 30}, ScreenSize{40, 12}, ScreenSize{80, 3}}) {
    for (const bool withKeys : {true, false}) {
      const auto screen = renderBoard(model, size, withKeys);
      // Every size must yield exactly its row count, including a height of 3, with the hint cut to
      // the width; the hint is ASCII, so substr counts characters.
      ASSERT_EQ(screen.size(), size.rows);
      const std::string hint = withKeys ? "q or Ctrl-C to quit, up/down to choose the book's symbol" : "Ctrl-C to quit";
      EXPECT_EQ(screen.back(), hint.substr(0, size.columns));
      for (const std::string& line : screen) {
        size_t characters = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts
        // characters rather than bytes.
        for (const char c : line) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LE(characters, size.columns) << line;
      }
    }
  }
  const auto ladder = ladderOf(renderBoard(model, {100, 30}, true));
  ASSERT_FALSE(ladder.empty());
  EXPECT_EQ(ladder.front(), (Tokens{"1", "149.00", "|", "200.00", "1"}));  // the best prices stay in sight
}

TEST(KxcliWatchBoard, SelectionMovesWithinTheSymbols) {
  // The second SBER adds no row, leaving three.
  WatchModel model({"SBER", "GAZP", "KXRA", "SBER"}, "127.0.0.1:4000");  // a symbol given twice is one row
  ASSERT_EQ(model.rows().size(), 3u);
  // Steps are relative and clamped at both ends: -1 from SBER stays on SBER, 5 from GAZP stops at
  // KXRA, and -2 from KXRA gets back to SBER.
  const std::pair<int, std::string> steps[] = {{-1, "SBER"}, {1, "GAZP"}, {5, "KXRA"}, {1, "KXRA"}, {-2, "SBER"}};
  for (const auto& [step, selected] : steps) {
    model.select(step);
    EXPECT_EQ(model.selected(), selected) << step;
  }
  const auto screen = renderBoard(model, kScreen, true);
  // Screen rows 4 and 5 hold the first two symbol rows; only the selected one is marked with '>'.
  EXPECT_EQ(split(screen[4])[0], ">");
  EXPECT_EQ(split(screen[5])[0], "GAZP");
}

TEST(KxcliWatchBoard, TheThrottleAllowsADrawAtMostEvery50Milliseconds) {
  DrawThrottle throttle(std::chrono::milliseconds(50));
  const DrawThrottle::Clock::time_point start{};
  // The window is counted from the last allowed draw rather than on a fixed grid: after 50 is
  // allowed, 60 and 99 are refused and 100 is allowed; after the long gap 400 is allowed, so 449
  // is refused.
  const std::pair<int, bool> asked[] = {{0, true},    {1, false},   {49, false}, {50, true},
                                        {60, false},  {99, false},  {100, true}, {400, true}, {449, false}};
  for (const auto& [ms, allowed] : asked) {
    EXPECT_EQ(throttle.allow(start + std::chrono::milliseconds(ms)), allowed) << ms << " ms";
  }
}

TEST(KxcliWatchBoard, KeysAreReadFromWhatWasTyped) {
  // CSI and SS3 arrow forms both decode, k and j also move, q in either case quits and x is
  // ignored; a right arrow and a cut-off escape at the end yield no key.
  const std::pair<std::string, std::vector<Key>> typed[] = {
      {"q", {Key::kQuit}},
      {"\x1b[A\x1b[B", {Key::kUp, Key::kDown}},
      {"\x1bOA\x1bOB", {Key::kUp, Key::kDown}},
      {"xkjQ", {Key::kUp, Key::kDown, Key::kQuit}},
      {"\x1b[C\x1b[", {}},
  };
  for (const auto& [bytes, keys] : typed) EXPECT_EQ(decodeKeys(bytes), keys) << bytes;
}

}  // namespace
