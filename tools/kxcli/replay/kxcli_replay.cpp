/*
 * Reads a recording file frame by frame and prints the component events those frames would have
 * fired, as JSON, text or CSV. runReplay parses the options, opens the recording and routes each
 * frame by channel. Dropped frames add to a count, subscription frames are noted by Replay, and
 * data frames go to the channel's feed parser. The parser subclasses turn decoded records into
 * event lines through Output, which names the values from the event table and stamps them with the
 * frame's receive time.
 */
#include "kxcli_replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx_book_levels.h"
#include "kx_date.h"
#include "kxcli_output.h"
#include "kxcli_script.h"
#include "market/wexel_feed_parser.h"
#include "portfolio/wexel_get_portfolio.h"
#include "q3_codepage.h"
#include "quarnel3/quarnel3.h"
#include "record/wexel_recording.h"

namespace kxcli {
namespace {

namespace rec = wexel::recording;

constexpr const char* kReplayUsage =
    "usage: kxcli replay FILE [--format json|text|csv] [--only KIND,...]\n"
    "  KIND: quotes, book, ticks, portfolio, messages, guide\n";

enum class ReplayFormat { kJson, kText, kCsv };

// "2026-12-13T05:30:00.123456Z"
std::string receiveTime(int64_t micros) {
  int64_t seconds = micros / 1000000;
  int64_t fraction = micros % 1000000;
  // Division truncates toward zero, so a negative time gives a negative fraction. Borrowing one
  // second moves it into 0..999999; for example, -1 µs becomes second -1 with fraction 999999.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // Gives empty text when the seconds cannot be turned into a calendar time.
  if (!gmtime_r(&t, &utc)) return std::string();
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(fraction));
  return text;
}

std::string numberText(int64_t number) { return std::to_string(number); }

// Text the component passes on as it came (the server's code page), as kxcli
// prints it.
Value serverText(const std::string& text) { return Value::text(q3::toUtf8(q3::fromAnsi(text))); }

template <size_t N>
std::string fieldText(const char (&field)[N]) {
  // A fixed field need not end in a zero byte. The length stops at the first zero or at N, so a
  // full field keeps all N characters.
  size_t length = 0;
  while (length < N && field[length]) ++length;
  return std::string(field, length);
}

// Where the lines go: the Printer for JSON and text, CSV here.
class Output {
 public:
  Output(ReplayFormat format, int64_t* wallMicros) : wall_(wallMicros) {
    if (format != ReplayFormat::kCsv) {
      printer_ = std::make_unique<Printer>(format == ReplayFormat::kText ? Format::kText : Format::kJson, stdout);
    }
  }

  // An event as the component fires it: the values in the declared order,
  // named by the type library. Each event's line is made once and its values
  // replaced, so a line costs no allocation.
  void event(DISPID id, std::initializer_list<Value> values) {
    // lineOf gives back the event's reused line, and the values fill slots 1..count between the
    // event name and recv.
    EventLine& slot = lineOf(id, values.size());
    Line& line = slot.line;
    size_t at = 1;
    for (const Value& value : values) line[at++].second = value;
    // A new receive-time string is made only when the wall clock changed since the last event or
    // none was made yet. recv_ starts null, so the first event always makes one, and the turn
    // counter marks it as new.
    if (*wall_ != recvMicros_ || recv_.kind() == Value::Kind::kNull) {
      recvMicros_ = *wall_;
      recv_ = Value::text(receiveTime(recvMicros_));
      ++recvTurn_;
    }
    if (slot.recvTurn != recvTurn_) {  // the receive time changes once a frame, not once a line
      line.back().second = recv_;
      slot.recvTurn = recvTurn_;
    }
    if (printer_) {
      printer_->print(line);
    } else {
      // CSV takes the event name from the line's first value.
      csv(line.front().second.asText(), line);
    }
  }

  void close() {
    if (printer_) printer_->close();
    std::fflush(stdout);
  }

 private:
  static std::string csvField(const std::string& text) {
    // A field is quoted only when it holds a comma, quote or line break, and inner quotes are
    // doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted(1, '"');
    for (char c : text) {
      if (c == '"') quoted.push_back('"');
      quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
  }

  static std::string csvValue(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNull: return std::string();
      case Value::Kind::kBool: return v.asBool() ? "true" : "false";
      case Value::Kind::kInteger: return std::to_string(v.asInteger());
      case Value::Kind::kNumber: return formatNumber(v.asNumber());
      case Value::Kind::kText: return csvField(terminalSafe(v.asText()));
      case Value::Kind::kDate: return formatDate(v.asNumber());
      case Value::Kind::kIntegers: {
        std::string out;
        for (int64_t n : v.asIntegers()) {
          if (!out.empty()) out.push_back(' ');
          out.append(std::to_string(n));
        }
        return out;
      }
    }
    return std::string();
  }

  // A header row before the first row of each event.
  void csv(const std::string& name, const Line& line) {
    std::string out;
    // The header row is written the first time each event name appears. Different events have
    // different columns, so the CSV output interleaves several tables.
    if (headed_.insert(name).second) {
      for (const auto& [field, value] : line) {
        if (!out.empty()) out.push_back(',');
        out.append(field);
      }
      out.push_back('\n');
    }
    bool first = true;
    for (const auto& [field, value] : line) {
      if (!first) out.push_back(',');
      first = false;
      out.append(csvValue(value));
    }
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
  }

  // The event's line with its names: "event", the parameters, "recv".
  // An event's line, and the receive time it holds (by the turn it was set in).
  struct EventLine {
    Line line;
    uint64_t recvTurn = 0;
  };

  EventLine& lineOf(DISPID id, size_t count) {
    EventLine& slot = lines_[id];
    Line& line = slot.line;
    // A cached line of the right size (the values plus event and recv) is reused as is. Otherwise
    // it is rebuilt and its turn is reset to 0, so the next event writes the receive time into it.
    if (line.size() == count + 2) return slot;
    slot.recvTurn = 0;
    const KxMemberInfo* member = kxFindMember(kKxClientEvents, id);
    // Parameter names come from the event table only when its parameter count matches the values
    // given. Otherwise they are arg0, arg1 and so on, and an event missing from the table is named
    // by its DISPID number.
    const bool named = member && static_cast<size_t>(member->paramCount) == count;
    line.clear();
    line.reserve(count + 2);
    line.emplace_back("event", Value::text(member ? member->name : "DISPID " + std::to_string(id)));
    for (size_t i = 0; i < count; ++i) {
      line.emplace_back(named ? member->params[i].name : "arg" + std::to_string(i), Value::null());
    }
    line.emplace_back("recv", Value::null());
    return slot;
  }

  // Points at the caller's wall clock, which runReplay sets from each frame before handing the
  // frame on.
  int64_t* wall_;
  std::unique_ptr<Printer> printer_;
  std::set<std::string> headed_;
  std::map<DISPID, EventLine> lines_;
  int64_t recvMicros_ = 0;
  Value recv_ = Value::null();
  uint64_t recvTurn_ = 0;  // counts the receive times made
};

// One subscription of a feed channel, from its ADD line.
struct Subscription {
  std::string exchange;
  std::string security;
  Value name = Value::null();  // the security as printed
};
using Subscriptions = std::map<int, Subscription>;

const Subscription* find(const Subscriptions& subscriptions, int number) {
  const auto at = subscriptions.find(number);
  return at == subscriptions.end() ? nullptr : &at->second;
}

class QuotesReplay : public wexel::WQuotesFeedParser {
 public:
  QuotesReplay(Output& out, const Subscriptions& subs) : WQuotesFeedParser(nullptr), out_(out), subs_(subs) {}

 protected:
  void deliverQuote(int subscription, const wexel::WQuote& q) override {
    const Subscription* s = find(subs_, subscription);
    // Records of a subscription number never announced by an ADD line are skipped.
    if (!s) return;
    out_.event(DISPID_UpdateQuote,
               {s->name, Value::date(kx::packedToDate(q.time)), Value::number(q.open),
                Value::number(q.high), Value::number(q.low), Value::number(q.close), Value::number(q.last),
                Value::number(q.volume), Value::number(q.size), Value::number(q.bid), Value::number(q.ask),
                Value::number(q.bidSize), Value::number(q.askSize), Value::number(q.openInterest),
                Value::number(q.buyMargin), Value::number(q.sellMargin), Value::number(q.baseMargin),
                Value::number(q.backedBaseMargin), Value::number(q.highLimit), Value::number(q.lowLimit),
                Value::integer(q.tradingStatus), Value::number(q.volatility), Value::number(q.theoreticalPrice)});
  }

 private:
  Output& out_;
  const Subscriptions& subs_;
};

class BookReplay : public wexel::WOrdersFeedParser {
 public:
  BookReplay(Output& out, const Subscriptions& subs) : WOrdersFeedParser(nullptr), out_(out), subs_(subs) {}

 protected:
  void deliverBidAsks(int subscription, const std::vector<wexel::WBidAskRow>& rows) override {
    const Subscription* s = find(subs_, subscription);
    if (!s) return;
    // Each level becomes one UpdateBidAsk event that carries its row number and the count of rows.
    kx::forEachBookLevel(rows, [&](int32_t row, int32_t count, double bid, double bidSize, double ask,
                                   double askSize) {
      out_.event(DISPID_UpdateBidAsk, {s->name, Value::integer(row), Value::integer(count),
                                       Value::number(bid), Value::number(bidSize), Value::number(ask),
                                       Value::number(askSize)});
    });
  }

 private:
  Output& out_;
  const Subscriptions& subs_;
};

class TicksReplay : public wexel::WTradesFeedParser {
 public:
  TicksReplay(Output& out, const Subscriptions& subs) : WTradesFeedParser(nullptr), out_(out), subs_(subs) {}

 protected:
  void deliverTrades(int subscription, const std::vector<wexel::WTradeTick>& ticks) override {
    const Subscription* s = find(subs_, subscription);
    if (!s) return;
    for (const wexel::WTradeTick& t : ticks) {
      // Trade numbers go out as text through the same code-page conversion as other server text.
      out_.event(DISPID_AddTick, {s->name, Value::date(kx::packedToDate(t.time)),
                                  Value::number(t.price), Value::number(t.volume),
                                  serverText(numberText(t.tradeNumber)), Value::integer(t.action)});
    }
  }

 private:
  Output& out_;
  const Subscriptions& subs_;
};

// The messages feed fires no event; its records are decoded all the same, so
// that a damaged stream is found.
class MessagesReplay : public wexel::WMessagesFeedParser {
 public:
  MessagesReplay() : WMessagesFeedParser(nullptr) {}

 protected:
  void deliverMessage(int, const wexel::WFeedMessage&) override {}
};

// The portfolio stream's events, as the component fires them (a trade that
// was reported already is not reported again).
class PortfolioEvents : public wexel::WexelPortfolioListener {
 public:
  explicit PortfolioEvents(Output& out) : out_(out) {}

  void onMoney(const std::string& portfolio, const wexel::WPortfolioMoney& m) override {
    out_.event(DISPID_SetPortfolio, {serverText(portfolio), Value::number(m.cash), Value::number(m.leverage),
                                     Value::number(m.commission), Value::number(m.saldo)});
  }
  void onOrder(const std::string& portfolio, const wexel::WPortfolioOrder& o) override {
    out_.event(DISPID_UpdateOrder,
               {serverText(portfolio), serverText(fieldText(o.symbol)), Value::integer(o.state),
                Value::integer(o.action), Value::integer(o.type), Value::integer(o.validity), Value::number(o.price),
                Value::number(o.amount), Value::number(o.stop), Value::number(o.filled),
                Value::date(kx::packedToDate(o.time)), serverText(numberText(o.orderId)),
                serverText(numberText(o.orderNumber)), Value::integer(o.statusMask),
                Value::integer(static_cast<int32_t>(static_cast<uint32_t>(o.cookie)))});
  }
  void onTrade(const std::string& portfolio, const wexel::WPortfolioTrade& t) override {
    // A trade already reported under the same portfolio and trade number is skipped, so a stream
    // that repeats trades gives one AddTrade each.
    if (!reported_.insert({portfolio, t.tradeNumber}).second) return;
    // Sell and short volumes are printed negative; for example, a sale of 5 becomes -5.
    const bool sells = t.action == KxOrder_Action_Sell || t.action == KxOrder_Action_Short;
    out_.event(DISPID_AddTrade,
               {serverText(portfolio), serverText(fieldText(t.symbol)), serverText(numberText(t.orderNumber)),
                Value::number(t.price), Value::number(sells ? -t.volume : t.volume),
                Value::date(kx::packedToDate(t.time)), serverText(numberText(t.tradeNumber))});
  }
  void onPosition(const std::string& portfolio, const wexel::WPortfolioPosition& p) override {
    // Side 2 negates both the amount and the planned amount, and any other side keeps them as they
    // are.
    const double sign = p.side == 2 ? -1 : 1;
    out_.event(DISPID_UpdatePosition, {serverText(portfolio), serverText(fieldText(p.symbol)),
                                       Value::number(p.averagePrice), Value::number(sign * p.amount),
                                       Value::number(sign * p.plannedAmount)});
  }
  // The remaining portfolio records and errors are decoded but fire no event here.
  void onRecord6(const std::string&, const wexel::WPortfolioRecord6&) override {}
  void onRecord8(const std::string&, const wexel::WPortfolioRecord8&) override {}
  void onRecord9(const std::string&, const wexel::WPortfolioRecord9&) override {}
  void onRecord4(const std::string&, const wexel::WMyClosePos&) override {}
  void onError(const std::string&, const std::string&, int) override {}

 private:
  Output& out_;
  std::set<std::pair<std::string, int64_t>> reported_;
};

// One recorded channel: its parser, its subscriptions, the bytes its parser
// has not taken yet.
struct Channel {
  // The frame kind of the channel's first data frame, or 0 until one arrives.
  uint8_t kind = 0;
  Subscriptions subscriptions;
  std::unique_ptr<wexel::WexelParser> parser;
  // The bytes of an incomplete record, which are put in front of the next frame's payload.
  std::string pending;
  // Once set, the channel's later frames are ignored.
  bool failed = false;
};

struct Replay {
  explicit Replay(Output& out) : out(out), portfolioEvents(out) {}

  Output& out;
  // One listener shared by every portfolio parser this replay creates.
  PortfolioEvents portfolioEvents;
  std::map<uint16_t, Channel> channels;
  int status = kExitOk;

  void note(Channel& channel, const std::string& text) {
    std::istringstream words(text);
    std::string verb;
    words >> verb;
    // ADD and REMOVE both read `number exchange security`, but only ADD stores it, overwriting an
    // earlier ADD with the same number.
    if (verb == "ADD" || verb == "REMOVE") {
      int number = 0;
      Subscription s;
      words >> number >> s.exchange >> s.security;
      s.name = serverText(s.security);
      if (verb == "ADD") channel.subscriptions[number] = s;
      // A removed subscription's records may still be on their way: its
      // names are kept.
    } else if (verb == "PORTFOLIO" && !channel.parser) {
      std::string portfolio;
      int mode = 0;
      words >> portfolio >> mode;
      channel.parser = std::make_unique<wexel::WPortfolioParser>(&portfolioEvents, portfolio, mode);
    }
  }

  void makeParser(Channel& channel) {
    switch (static_cast<rec::FrameKind>(channel.kind)) {
      case rec::FrameKind::quotes: channel.parser = std::make_unique<QuotesReplay>(out, channel.subscriptions); break;
      case rec::FrameKind::book: channel.parser = std::make_unique<BookReplay>(out, channel.subscriptions); break;
      // Ticks and all-trades channels share one parser type, matching --only ticks, which selects
      // both kinds.
      case rec::FrameKind::ticks:
      case rec::FrameKind::allTrades:
        channel.parser = std::make_unique<TicksReplay>(out, channel.subscriptions);
        break;
      case rec::FrameKind::messages: channel.parser = std::make_unique<MessagesReplay>(); break;
      default: break;
    }
  }

  void body(Channel& channel, const rec::Frame& frame) {
    if (channel.failed) return;
    if (!channel.parser) makeParser(channel);
    if (!channel.parser) return;  // the guide: its table fires no event of its own
    std::string_view bytes = frame.payload;
    // When bytes are left over, the new payload is appended and parsing starts from the leftover;
    // otherwise the frame's bytes are parsed in place without a copy.
    if (!channel.pending.empty()) {
      channel.pending.append(frame.payload);
      bytes = channel.pending;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      // The parser takes an int length, so each call is given at most 2^30 bytes.
      const int count = static_cast<int>(std::min<size_t>(bytes.size() - done, 1u << 30));
      const int taken = channel.parser->parseBody(bytes.data() + done, count);
      if (taken < 0) {
        std::fprintf(stderr, "kxcli: frame at offset %llu: the %s records of channel %u cannot be read\n",
                     static_cast<unsigned long long>(frame.offset), rec::kindName(channel.kind), frame.channel);
        channel.failed = true;
        status = kExitFailure;
        return;
      }
      // Zero bytes taken means the rest is an incomplete record, which keepRest saves for the
      // channel's next frame.
      if (taken == 0) break;
      done += static_cast<size_t>(taken);
    }
    keepRest(channel, bytes, done);
  }

  // What the parser has not taken waits for the next frame of the channel.
  static void keepRest(Channel& channel, std::string_view bytes, size_t done) {
    // The data pointer shows which buffer was parsed. If it was pending, the taken prefix is
    // erased in place; otherwise the untaken tail of the payload is copied in.
    if (bytes.data() == channel.pending.data()) {
      channel.pending.erase(0, done);
    } else {
      channel.pending.assign(bytes.substr(done));
    }
  }
};

bool kindByName(const std::string& name, std::set<uint8_t>* kinds) {
  // Kinds 1 to 15 are matched by their recording names. Dropped and subscription cannot be chosen,
  // since those frames are handled before the filter.
  for (uint8_t k = 1; k < 16; ++k) {
    if (name == rec::kindName(k) && name != "dropped" && name != "subscription") {
      kinds->insert(k);
      if (k == static_cast<uint8_t>(rec::FrameKind::ticks)) kinds->insert(static_cast<uint8_t>(rec::FrameKind::allTrades));
      return true;
    }
  }
  return false;
}

}  // namespace

int runReplay(int argc, char** argv) {
  std::string file;
  ReplayFormat format = ReplayFormat::kJson;
  std::set<uint8_t> only;
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // Only the first `replay` word is skipped as the command itself.
    if (!named && word == "replay") {
      named = true;
      continue;
    }
    std::string value;
    // Only words that start with -- are split at '='; for example, --format=csv gives word
    // --format and value csv.
    const bool hasValue = word.rfind("--", 0) == 0 && word.find('=') != std::string::npos;
    if (hasValue) {
      value = word.substr(word.find('=') + 1);
      word = word.substr(0, word.find('='));
    }
    if (word == "--format" || word == "--only") {
      if (!hasValue) {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "kxcli: %s needs a value\n%s", word.c_str(), kReplayUsage);
          return kExitUsage;
        }
        value = argv[++i];
      }
      if (word == "--format") {
        if (value == "json") format = ReplayFormat::kJson;
        else if (value == "text") format = ReplayFormat::kText;
        else if (value == "csv") format = ReplayFormat::kCsv;
        else {
          std::fprintf(stderr, "kxcli: --format is json, text or csv, not %s\n", value.c_str());
          return kExitUsage;
        }
      } else {
        std::istringstream names(value);
        std::string name;
        while (std::getline(names, name, ',')) {
          if (!kindByName(name, &only)) {
            std::fprintf(stderr, "kxcli: --only: unknown kind %s\n%s", name.c_str(), kReplayUsage);
            return kExitUsage;
          }
        }
      }
    } else if (word == "--help") {
      std::fputs(kReplayUsage, stdout);
      return kExitOk;
    } else if (file.empty() && (word.rfind("--", 0) != 0 || word == "-")) {
      file = word;
    } else {
      std::fprintf(stderr, "kxcli: replay: unexpected %s\n%s", argv[i], kReplayUsage);
      return kExitUsage;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "kxcli: replay needs a recording file\n%s", kReplayUsage);
    return kExitUsage;
  }
  rec::FileReader reader;
  // A header that fails without an I/O error falls through to the state check below, which prints
  // the reader's own error text.
  if (!reader.open(file) || (!reader.readHeader() && reader.readError() != 0)) {
    std::fprintf(stderr, "kxcli: cannot read %s\n", file.c_str());
    return kExitFailure;
  }
  if (reader.state() != rec::Reader::State::reading) {
    std::fprintf(stderr, "kxcli: %s: %s\n", file.c_str(), reader.error().c_str());
    return kExitFailure;
  }
  int64_t wall = 0;
  Output out(format, &wall);
  Replay replay(out);
  rec::Frame frame;
  uint64_t dropped = 0;
  while (reader.next(frame)) {
    // Set before the frame is parsed, so the events it produces are stamped with this frame's
    // receive time.
    wall = frame.wallMicros;
    // operator[] creates the channel on its first frame of any kind.
    Channel& channel = replay.channels[frame.channel];
    if (frame.kind == static_cast<uint8_t>(rec::FrameKind::dropped)) {
      uint64_t count = 0;
      // The dropped count is read as a little-endian integer from up to 8 payload bytes.
      for (size_t i = 0; i < 8 && i < frame.payload.size(); ++i) {
        count |= static_cast<uint64_t>(static_cast<unsigned char>(frame.payload[i])) << (8 * i);
      }
      dropped += count;
      continue;
    }
    if (frame.kind == static_cast<uint8_t>(rec::FrameKind::subscription)) {
      replay.note(channel, std::string(frame.payload));
      continue;
    }
    // The channel keeps its first data kind even when the filter then skips that frame.
    if (channel.kind == 0) channel.kind = frame.kind;
    // Filtered-out frames never reach a parser, so their bytes are not decoded at all.
    if (!only.empty() && !only.count(frame.kind)) continue;
    replay.body(channel, frame);
  }
  out.close();
  if (dropped > 0) {
    std::fprintf(stderr, "kxcli: %s: %llu frames were left out while recording (the disk did not keep up)\n",
                 file.c_str(), static_cast<unsigned long long>(dropped));
  }
  // Anything other than a clean end fails, but only after everything read before it has been
  // printed.
  if (reader.state() != rec::Reader::State::end) {
    std::fprintf(stderr, "kxcli: %s: %s\n", file.c_str(), reader.error().c_str());
    return kExitFailure;
  }
  return replay.status;
}

}  // namespace kxcli
