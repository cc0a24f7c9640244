/*
 * Bridges a trading component session to Redis: market events become entries of per-symbol or
 * per-portfolio streams, and order requests read from a Redis consumer group are sent to the
 * component and answered on per-client outcome streams. Event callbacks and the orders thread only
 * append to a queue under mutex_, and a writer thread drains it in batches of up to 1000. Outcomes
 * carry the request's entry id as their acknowledgement, while market data is capped by
 * queue_limit and dropped past it, with Gap entries marking each stream where. sessionMutex_
 * guards the connection state, and ordersMutex_ guards the requests awaiting an outcome event and
 * the order-list reads used to recover after a restart. start must run before stop, and stop joins
 * the orders thread before releasing the component, then lets the writer drain the queue.
 */
#include "kxgate_gateway.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

namespace kxgate {
namespace {

using kxcli::Line;
using kxcli::Value;
using kxcli::Word;

// The events published, each to the stream of its kind and of the symbol or
// portfolio its field names.
struct MarketEvent {
  const char* event;
  const char* kind;
  const char* field;
};
// Each event goes to the stream named by its kind and the text of its field, e.g. AddTick with
// symbol "ABC" goes to key("ticks:ABC"); publish drops it unless that stream is configured. The
// four portfolio events share one stream.
constexpr MarketEvent kMarketEvents[] = {
    {"UpdateQuote", "quotes", "symbol"},
    {"UpdateBidAsk", "books", "symbol"},
    {"AddTick", "ticks", "symbol"},
    {"SetPortfolio", "portfolio", "portfolio"},
    {"UpdatePosition", "portfolio", "portfolio"},
    {"UpdateOrder", "portfolio", "portfolio"},
    {"AddTrade", "portfolio", "portfolio"},
};

// With a single consumer, the group's pending list holds only the entries this gateway read and
// has not yet acknowledged.
constexpr const char* kGroup = "kxgate";
constexpr const char* kConsumer = "gateway";
// One INCRBY reserves this many cookies; a counter reply of 3000 hands out the cookies drawn from
// 2001 to 3000.
constexpr int64_t kCookieBlock = 1000;
// How long after the pending list is read places found in it are searched
// for in the server's order list before they count as never placed: a
// server may list an order a little after it took it. The component's
// orderResolveMs default; the list is read again after 250 ms, doubling up
// to 4 s. The window is one for all the list's places, not one each.
constexpr auto kRecoverySearch = std::chrono::seconds(15);

// A null value gives "", and an integer list is joined with commas and no spaces, e.g. {1,2,3}
// gives "1,2,3".
std::string text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "";
    case Value::Kind::kBool:
      return v.asBool() ? "true" : "false";
    case Value::Kind::kInteger:
      return std::to_string(v.asInteger());
    case Value::Kind::kNumber:
      return kxcli::formatNumber(v.asNumber());
    case Value::Kind::kText:
      return v.asText();
    case Value::Kind::kDate:
      return kxcli::formatDate(v.asNumber());
    case Value::Kind::kIntegers: {
      std::string out;
      for (int64_t n : v.asIntegers()) out += (out.empty() ? "" : ",") + std::to_string(n);
      return out;
    }
  }
  return "";
}

// Returns the first pair with that name; the pointer is valid only while the line lives.
const Value* field(const Line& line, const std::string& name) {
  for (const auto& [key, value] : line) {
    if (key == name) return &value;
  }
  return nullptr;
}

// A missing field and a null field both give "".
std::string fieldText(const Line& line, const std::string& name) {
  const Value* v = field(line, name);
  return v ? text(*v) : "";
}

// The whole string must parse as a strtod number: "12.5" passes, while "12x" and "" fail; strtod
// also takes leading blanks, "inf" and "nan".
bool isNumber(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return *end == '\0';
}

// textWord and bareWord differ only in Word's flag; the bare form is used below for numbers and
// for values such as action, type and validity.
Word textWord(const std::string& s) { return Word{s, false}; }
Word bareWord(const std::string& s) { return Word{s, true}; }

// Failure is a negative HRESULT.
bool failed(HRESULT hr) { return hr < 0; }

}  // namespace

// Duplicates in the configuration collapse into one key; publish, markGaps and flushGapsLocked all
// work only on this set.
Gateway::Gateway(Config config) : config_(std::move(config)) {
  for (const auto& s : config_.quotes) streams_.insert(config_.key("quotes:" + s));
  for (const auto& s : config_.books) streams_.insert(config_.key("books:" + s));
  for (const auto& s : config_.ticks) streams_.insert(config_.key("ticks:" + s));
  for (const auto& p : config_.portfolios) streams_.insert(config_.key("portfolio:" + p));
}

// Calling stop again does nothing after the first time, so an explicit stop followed by the
// destructor is harmless.
Gateway::~Gateway() { stop(); }

// The line is flushed at once so that it appears even if the process dies just after it.
void Gateway::state(const std::string& what) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::fprintf(stderr, "%s kxgate: %s\n", stamp, what.c_str());
  std::fflush(stderr);
}

bool Gateway::start(std::string* error) {
  {
    // The probe lives only in this block, so its connection is closed before the component is
    // loaded.
    Redis probe(config_);
    if (!probe.ensure()) {
      *error = "Redis " + config_.redisHost + ":" + std::to_string(config_.redisPort) + ": " + probe.error();
      return false;
    }
  }
  state("redis " + config_.redisHost + ":" + std::to_string(config_.redisPort) + " reachable");
  component_ = kxcli::Component::open(
      config_.modulePath, [this](const std::string& e, const Line& l) { onEvent(e, l); }, error,
      [this](const std::string& e, int32_t rows) { onRowsDone(e, rows); });
  if (!component_) return false;
  HRESULT hr = 0;
  if (!config_.component.empty()) {
    const Line r = component_->call("ConfigureClient", {textWord(config_.component)}, &hr);
    if (failed(hr)) {
      *error = "ConfigureClient: " + fieldText(r, "error");
      return false;
    }
  }
  // Every configured stream owes a "start" Gap, which is written before its first entry.
  markGaps("start");
  // The writer runs before connect, so events arriving while connecting are drained; on any later
  // false return stop, which the destructor calls, joins it.
  writer_ = std::thread([this] { writerLoop(); });

  const Line r = component_->call("connect",
                                  {textWord(config_.host), bareWord(std::to_string(config_.port)),
                                   textWord(config_.login), textWord(config_.password)},
                                  &hr);
  if (failed(hr)) {
    *error = "connect: " + fieldText(r, "error");
    return false;
  }
  {
    std::unique_lock lock(sessionMutex_);
    // A Disconnected event without an earlier Connected ends the wait with its reason; no answer
    // within 60 s ends it too.
    if (!sessionChanged_.wait_for(lock, std::chrono::seconds(60),
                                  [this] { return connected_ || !lastDisconnect_.empty(); }) ||
        !connected_) {
      *error = "no session: " + (lastDisconnect_.empty() ? std::string("no answer within 60 s") : lastDisconnect_);
      return false;
    }
  }
  const std::pair<const char*, const std::vector<std::string>*> listens[] = {{"ListenQuotes", &config_.quotes},
                                                                             {"ListenBidAsks", &config_.books},
                                                                             {"ListenTicks", &config_.ticks},
                                                                             {"ListenPortfolio", &config_.portfolios}};
  // A refused subscription is logged and the others go on; it does not fail start.
  for (const auto& [method, names] : listens) {
    for (const std::string& name : *names) {
      const Line l = component_->call(method, {textWord(name)}, &hr);
      if (failed(hr)) state(std::string(method) + " " + name + " refused: " + fieldText(l, "error"));
    }
  }
  // The orders thread starts last, once the session is up and every subscription has been asked
  // for.
  orders_ = std::thread([this] { ordersLoop(); });
  state("running");
  return true;
}

void Gateway::stop() {
  // The exchange also tells ordersLoop and searchOrders to end. The orders thread is joined first
  // so no handle() call reaches the released component, and the writer stops last so that it still
  // writes every record queued so far.
  if (stopping_.exchange(true)) return;
  if (orders_.joinable()) orders_.join();
  if (component_) {
    component_->call("disconnect", {});
    component_->release();
    component_.reset();
  }
  {
    std::lock_guard lock(mutex_);
    writerStop_ = true;
  }
  queued_.notify_all();
  if (writer_.joinable()) writer_.join();
  state("stopped");
}

// ---- events ----------------------------------------------------------------------

void Gateway::onEvent(const std::string& event, const Line& line) {
  // Market events are matched first, e.g. UpdateQuote with symbol "X" is published to
  // key("quotes:X").
  for (const MarketEvent& m : kMarketEvents) {
    if (event == m.event) return publish(config_.key(std::string(m.kind) + ":" + fieldText(line, m.field)), line);
  }
  if (event == "SetMyOrder") return onMyOrder(line);
  // The session state changes under sessionMutex_, and then start and ordersLoop are woken.
  if (event == "Connected" || event == "Disconnected") {
    {
      std::lock_guard lock(sessionMutex_);
      connected_ = event == "Connected";
      if (connected_)
        everConnected_ = true;
      else
        lastDisconnect_ = fieldText(line, "reason");
    }
    sessionChanged_.notify_all();
    if (event == "Connected") {
      state("connected");
      std::lock_guard lock(mutex_);
      // On reconnect each stream's due gaps are queued at once, as far as the queue has room, not
      // only before its next entry.
      flushGapsLocked();
    } else {
      state("disconnected: " + fieldText(line, "reason"));
      // A disconnect caused by stop owes no gap.
      if (!stopping_) markGaps("disconnected: " + fieldText(line, "reason"));
    }
    return;
  }
  Fields fields;
  // The fields are copied from the second pair on; "event" is put first only when a waiting
  // request is found.
  for (size_t i = 1; i < line.size(); ++i) fields.emplace_back(line[i].first, text(line[i].second));
  Request r;
  bool found = false;
  {
    std::lock_guard lock(ordersMutex_);
    if (event == "OrderSucceeded" || event == "OrderFailed") {
      const Value* cookie = field(line, "cookie");
      // The cookie is cast to int32 to match the keys of places_, which handle fills with the
      // cookies it sends.
      auto it = cookie ? places_.find(static_cast<int32_t>(cookie->asInteger())) : places_.end();
      if (it != places_.end()) {
        r = it->second;
        places_.erase(it);
        found = true;
      }
    } else if (event.rfind("OrderCancel", 0) == 0 || event.rfind("OrderMove", 0) == 0) {
      auto& waiting = event.rfind("OrderCancel", 0) == 0 ? cancels_ : moves_;
      auto it = waiting.find(fieldText(line, "orderid"));
      if (it != waiting.end() && !it->second.empty()) {
        r = it->second.front();
        it->second.pop_front();
        if (it->second.empty()) waiting.erase(it);
        found = true;
      }
    }
  }
  // An outcome that no request waits for is not published anywhere.
  if (!found) return;
  fields.insert(fields.begin(), {"event", event});
  answer(r, std::move(fields));
}

void Gateway::onMyOrder(const Line& line) {
  std::lock_guard lock(ordersMutex_);
  // Rows are kept only while readOrders collects, and a value of the wrong kind reads as 0.
  if (!collecting_) return;
  auto integer = [&](const char* name) {
    const Value* v = field(line, name);
    return v && v->kind() == Value::Kind::kInteger ? v->asInteger() : 0;
  };
  auto number = [&](const char* name) {
    const Value* v = field(line, name);
    return v && v->kind() == Value::Kind::kNumber ? v->asNumber() : 0.0;
  };
  rows_.push_back({integer("cookie"), fieldText(line, "no"), integer("state"), number("price"), number("stop")});
}

void Gateway::onRowsDone(const std::string& rowEvent, int32_t) {
  // Only the end of the SetMyOrder rows wakes readOrders; the row count is not used.
  if (rowEvent != "SetMyOrder") return;
  {
    std::lock_guard lock(ordersMutex_);
    rowsFinished_ = true;
  }
  rowsDone_.notify_all();
}

// ---- market data -------------------------------------------------------------------

void Gateway::queueLocked(Record record) {
  // A record with an empty ack is market data (gaps included); outcomes carry an ack and never
  // count toward queue_limit or get dropped.
  if (record.ack.empty()) ++marketQueued_;
  queue_.push_back(std::move(record));
  // The writer waits only on an empty queue.
  if (queue_.size() == 1) queued_.notify_one();
}

// A Gap takes its own seq number, so a stream's seq stays one count across gaps. A counting gap
// reads e.g. "dropped 3 entries: the queue toward Redis was full".
void Gateway::queueGapLocked(const std::string& stream, const DueGap& gap) {
  const std::string reason =
      gap.dropped ? "dropped " + std::to_string(gap.dropped) + " entries: the queue toward Redis was full" : gap.reason;
  queueLocked({stream, {{"event", "Gap"}, {"reason", reason}, {"seq", std::to_string(++seq_[stream])}}, {}});
}

// A counting gap already due does not stop a reason gap from being added after it, e.g. due
// [{"",5}] becomes [{"",5}, {"start",0}].
void Gateway::markGaps(const std::string& reason) {
  std::lock_guard lock(mutex_);
  for (const std::string& s : streams_) {
    std::vector<DueGap>& due = gapsDue_[s];
    // An earlier reason still due stays: its gap covers this one.
    if (std::none_of(due.begin(), due.end(), [](const DueGap& g) { return g.dropped == 0; })) {
      due.push_back({reason, 0});
    }
  }
}

void Gateway::flushGapsLocked() {
  // A stream the queue has no room for keeps its gaps due, before its next entry.
  for (const std::string& s : streams_) queueMarketLocked(s, nullptr);
}

// Queuing is all or nothing: with queue_limit 100, 98 queued, 2 gaps due and a record, 98+2+1 =
// 101 > 100, so nothing is queued and the gaps stay due.
bool Gateway::queueMarketLocked(const std::string& stream, Record* record) {
  auto due = gapsDue_.find(stream);
  const size_t gaps = due == gapsDue_.end() ? 0 : due->second.size();
  if (marketQueued_ + gaps + (record ? 1 : 0) > static_cast<size_t>(config_.queueLimit)) return false;
  if (due != gapsDue_.end()) {
    for (const DueGap& gap : due->second) queueGapLocked(stream, gap);
    gapsDue_.erase(due);
  }
  if (record) {
    // seq grows only for entries queued; dropped ones are counted by a Gap instead.
    record->fields.emplace_back("seq", std::to_string(++seq_[stream]));
    queueLocked(std::move(*record));
  }
  return true;
}

// The lines of an episode are written under the lock, so that its end never
// comes before its beginning; there are two per episode, not one per entry.
void Gateway::dropLocked(const std::string& stream) {
  // Drops in a row on a stream add to the last counting gap; after a reason gap a new one begins,
  // e.g. [start] then two drops gives [start, {"",2}].
  std::vector<DueGap>& due = gapsDue_[stream];
  if (due.empty() || due.back().dropped == 0) due.push_back({"", 0});
  ++due.back().dropped;
  ++droppedSinceFull_;
  // Only the first drop of an episode is logged; takeLocked ends the episode.
  if (std::exchange(full_, true)) return;
  state("queue toward Redis full (queue_limit " + std::to_string(config_.queueLimit) +
        "): market data is dropped until it catches up; a Gap marks each stream where");
}

void Gateway::publish(const std::string& stream, const Line& line) {
  if (!streams_.count(stream)) return;  // a subscription not configured here
  // The record is built before taking mutex_, so converting the values is kept outside the lock;
  // its empty ack marks it as market data.
  Record record{stream, {}, {}};
  record.fields.reserve(line.size() + 1);
  for (const auto& [name, value] : line) record.fields.emplace_back(name, text(value));
  std::lock_guard lock(mutex_);
  if (!queueMarketLocked(stream, &record)) dropLocked(stream);
}

void Gateway::takeLocked(std::vector<Record>* batch) {
  // marketQueued_ falls as market records leave, which frees room for queueMarketLocked at once,
  // before they are written.
  while (!queue_.empty() && batch->size() < 1000) {
    if (queue_.front().ack.empty()) --marketQueued_;
    batch->push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  // The episode ends only when the queue is drained, with the count since it began, which is then
  // reset.
  if (!full_ || !queue_.empty()) return;
  full_ = false;
  state("queue toward Redis caught up: " + std::to_string(std::exchange(droppedSinceFull_, 0)) +
        " entries of market data were dropped");
}

// A failed batch is retried whole every 500 ms while the gateway runs; once stop is asked for it
// is tried five times (about 2.5 s) and then given up.
void Gateway::writerLoop() {
  const std::unique_ptr<Publisher> publisher = makePublisher(config_);
  bool up = true;
  for (;;) {
    std::vector<Record> batch;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return !queue_.empty() || writerStop_; });
      // Returns only when stop is requested and the queue is empty, so every record queued before
      // stop is taken.
      if (queue_.empty()) return;
      takeLocked(&batch);
      // writing_ lets waitWritten see that a batch has left the queue but is not yet written.
      writing_ = true;
    }
    int attempts = 0;
    while (!publisher->write(batch)) {
      if (up) state("redis lost: " + publisher->error());
      up = false;
      bool stopping;
      {
        std::lock_guard lock(mutex_);
        stopping = writerStop_;
      }
      if (stopping && ++attempts >= 5) {
        state("redis unreachable at stop: " + std::to_string(batch.size()) + " entries not written");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!up) state("redis back");
    up = true;
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
    }
    written_.notify_all();
  }
}

// ---- orders ------------------------------------------------------------------------

void Gateway::answer(const Request& r, Fields fields) {
  // Every outcome is tagged with the request's id, client and op so the client can match it.
  fields.insert(fields.end(), {{"request_id", r.requestId}, {"client", r.client}, {"op", r.op}});
  {
    std::lock_guard lock(ordersMutex_);
    // The entry leaves inFlight_ here, so ordersLoop would handle it again if the pending list
    // were read before the acknowledgement is written; handle's seen key then catches it.
    inFlight_.erase(r.id);
  }
  // The outcome and the acknowledgement are written together: a crash leaves
  // either both or neither, so a request is never answered twice.
  std::lock_guard lock(mutex_);
  // Each client has its own outcome stream, key("outcomes:<client>").
  queueLocked({config_.key("outcomes:" + r.client), std::move(fields), r.id});
}

// Also returns true once the writer is stopping, even if records remain.
bool Gateway::waitWritten(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return written_.wait_for(lock, limit, [this] { return (queue_.empty() && !writing_) || writerStop_; });
}

// Delays run 250, 500, 1000, 2000, then 4000 ms. The search returns the last rows once the next
// sleep would pass recoverBy_, e.g. with 1 s left and a 2 s delay, even if `settled` does not
// hold.
bool Gateway::searchOrders(const std::string& portfolio,
                           const std::function<bool(const std::vector<OrderRow>&)>& settled,
                           std::vector<OrderRow>* rows) {
  const auto end = recoverBy_;
  for (auto delay = std::chrono::milliseconds(250);; delay = std::min(delay * 2, std::chrono::milliseconds(4000))) {
    if (!readOrders(portfolio, rows)) return false;
    if (settled(*rows) || std::chrono::steady_clock::now() + delay > end) return true;
    std::this_thread::sleep_for(delay);
    if (stopping_) return false;
  }
}

bool Gateway::readOrders(const std::string& portfolio, std::vector<OrderRow>* rows) {
  {
    std::lock_guard lock(ordersMutex_);
    // The flags are reset before the call, so rows of an earlier read never mix in.
    collecting_ = true;
    rowsFinished_ = false;
    rows_.clear();
  }
  HRESULT hr = 0;
  component_->call("GetMyOrders", {bareWord("0"), textWord(portfolio)}, &hr);
  std::unique_lock lock(ordersMutex_);
  // A failed call skips the wait; the rows are handed over only when their end arrived within 20
  // s.
  const bool done = !failed(hr) && rowsDone_.wait_for(lock, std::chrono::seconds(20), [this] { return rowsFinished_; });
  collecting_ = false;
  if (done) rows->swap(rows_);
  return done;
}

namespace {

// Order states of the server's list (KxOrder_State).
bool activeState(int64_t state) { return state == 0 || state == 1 || state == 2 || state == 6; }
bool cancelledState(int64_t state) { return state == 4 || state == 7 || state == 9; }
// The tolerance is 1e-9 of |b|, but at least 1e-9: for b = 100 it is 1e-7.
bool samePrice(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

}  // namespace

// Of the rows matching a place's cookie the last one is taken; a cancel or move is matched by its
// order number.
bool Gateway::resolveTaken(const Request& r, const std::string& portfolio, const std::string& orderNo,
                           int32_t cookie) {
  using Rows = std::vector<OrderRow>;
  // The row a request is about: a place's by its cookie (the newest carrying
  // it comes last), a cancel's or move's by its order number.
  const long long number = std::strtoll(orderNo.c_str(), nullptr, 10);  // read as the component reads it
  auto rowOf = [&](const Rows& rows) -> const OrderRow* {
    const OrderRow* found = nullptr;
    for (const OrderRow& row : rows) {
      if (r.op == "place" ? row.cookie == cookie : std::strtoll(row.no.c_str(), nullptr, 10) == number) found = &row;
    }
    return found;
  };
  // A place is searched for until listed (a server may list an order a
  // little after it took it); for a cancel or move the list is read once.
  const bool place = r.op == "place";
  Rows rows;
  // A place is searched for until listed or the window ends; for a cancel or move the list is read
  // once.
  const bool read = place ? searchOrders(
                                portfolio, [&](const Rows& listed) { return rowOf(listed) != nullptr; }, &rows)
                          : readOrders(portfolio, &rows);
  if (!read) {
    if (!place) return false;  // sent again: the server's answer is its outcome
    answer(r, {{"event", "OrderFailed"},
               {"cookie", std::to_string(cookie)},
               {"reason",
                "Order outcome unknown after a gateway restart: the server's order list could "
                "not be read; check GetMyOrders"}});
    return true;
  }
  const OrderRow* row = rowOf(rows);
  const double price = std::strtod(r.price.c_str(), nullptr);
  // A move counts as done when the row's price or stop equals the requested price.
  const bool atPrice = row && r.op == "move" && (samePrice(row->price, price) || samePrice(row->stop, price));
  const std::string who = "request " + r.client + "/" + r.requestId;
  // Not listed, or (a cancel, a move not at its price) still active: the
  // action is sent, and the server's answer is the outcome.
  if (!row || (!place && !atPrice && activeState(row->state))) {
    state(who + " was not done before the restart: sending it");
    return false;
  }
  state(who + " was handled before the restart: order " + row->no + " in state " + std::to_string(row->state));
  Fields fields;
  if (r.op == "place") {
    // A listed place succeeded whatever its state.
    fields = {{"event", "OrderSucceeded"}, {"cookie", std::to_string(cookie)}, {"orderid", row->no}};
  } else if (r.op == "cancel") {
    // A cancel met here is no longer active (active ones were sent above), so it succeeded only if
    // the state is a cancelled one.
    const bool done = cancelledState(row->state);
    fields = {{"event", done ? "OrderCancelSucceeded" : "OrderCancelFailed"}, {"orderid", row->no}};
    if (!done) fields.emplace_back("reason", "the order is no longer active: state " + std::to_string(row->state));
  } else {
    fields = {{"event", atPrice ? "OrderMoveSucceeded" : "OrderMoveFailed"}, {"orderid", row->no}};
    if (!atPrice) fields.emplace_back("reason", "the order is no longer active: state " + std::to_string(row->state));
  }
  fields.emplace_back("resolved", "after restart");
  answer(r, std::move(fields));
  return true;
}

// The checks run in order, and the first that fails refuses; a refusal is answered like an outcome
// and acknowledges the entry.
void Gateway::handle(const std::string& entryId, const std::map<std::string, std::string>& f, bool recovering) {
  auto get = [&](const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
  };
  Request r{entryId, get("client"), get("request_id"), get("op"), get("price")};
  auto refuse = [&](const std::string& reason) { answer(r, {{"event", "Refused"}, {"reason", reason}}); };
  if (r.client.empty() || r.client.find(':') != std::string::npos) {
    // A bad client gets the fixed name "_invalid", so its refusal goes to key("outcomes:_invalid")
    // and not to a stream named by the bad value.
    r.client = "_invalid";
    return refuse("malformed request: client missing or holding ':'");
  }
  bool allowed = false;
  // An empty client list refuses every client.
  for (const std::string& c : config_.clients) allowed |= c == r.client;
  if (!allowed) return refuse("client not allowed: " + r.client);
  if (r.requestId.empty()) return refuse("malformed request: request_id missing");
  const std::string portfolio = get("portfolio");
  if (portfolio.empty()) return refuse("malformed request: portfolio missing");
  // An empty portfolio list allows any portfolio.
  if (!config_.portfolios.empty()) {
    bool known = false;
    for (const std::string& p : config_.portfolios) known |= p == portfolio;
    if (!known) return refuse("unknown portfolio: " + portfolio);
  }
  std::vector<Word> words;
  std::string method;
  if (r.op == "place") {
    for (const char* needed : {"symbol", "action", "price", "amount"}) {
      if (get(needed).empty()) return refuse(std::string("malformed request: ") + needed + " missing");
    }
    const std::string stop = get("stop").empty() ? "0" : get("stop");
    if (!isNumber(get("price")) || !isNumber(get("amount")) || !isNumber(stop)) {
      return refuse("malformed request: price, amount and stop must be numbers");
    }
    method = "PlaceOrder";
    // Type defaults to Limit, validity to Day and stop to 0.
    words = {textWord(portfolio),
             textWord(get("symbol")),
             bareWord(get("action")),
             bareWord(get("type").empty() ? "Limit" : get("type")),
             bareWord(get("validity").empty() ? "Day" : get("validity")),
             bareWord(get("price")),
             bareWord(get("amount")),
             bareWord(stop)};
  } else if (r.op == "cancel") {
    if (get("symbol").empty() || get("orderid").empty()) return refuse("malformed request: symbol or orderid missing");
    method = "CancelOrder";
    words = {textWord(portfolio), textWord(get("symbol")), textWord(get("orderid"))};
  } else if (r.op == "move") {
    if (get("orderid").empty() || !isNumber(get("price"))) {
      return refuse("malformed request: orderid or a numeric price missing");
    }
    method = "MoveOrder";
    words = {textWord(portfolio), textWord(get("orderid")), bareWord(get("price"))};
  } else {
    return refuse("malformed request: op must be place, cancel or move");
  }

  // The request id is taken once: the key holds the cookie its place carries,
  // which finds the order on the server again after a crash, and the entry
  // that took it, which tells a request left pending by a crash from a
  // duplicate of it.
  Redis& redis = *ordersRedis_;
  const std::string seenKey = config_.key("seen:" + r.client + ":" + r.requestId);
  // Cookies are drawn from the counter a block at a time, a round trip saved per request.
  if (cookieNext_ == cookieEnd_) {
    Reply counter = redis.command({"INCRBY", config_.key("cookie"), std::to_string(kCookieBlock)});
    // On a failed INCRBY the entry stays unacknowledged in the pending list and is read again.
    if (!counter || counter->type != REDIS_REPLY_INTEGER) {
      redisFailed_ = true;  // left pending, to be read again
      return;
    }
    // A reply of 3000 sets the end to 3000 and the next cookie to 2000.
    cookieEnd_ = counter->integer;
    cookieNext_ = cookieEnd_ - kCookieBlock;
  }
  // Cookies stay within 1..2147483646, so they fit a positive int32: 2000 becomes 2001 and then
  // 2002, and 2147483646 becomes 1.
  int32_t cookie = static_cast<int32_t>(++cookieNext_ % 2147483646 + 1);
  // The value is "<cookie> <entry id>"; NX gives a nil reply when the key already exists, and EX
  // lets it expire after seenTtlSeconds.
  Reply taken = redis.command(
      {"SET", seenKey, std::to_string(cookie) + " " + r.id, "NX", "EX", std::to_string(config_.seenTtlSeconds)});
  if (!taken || taken->type == REDIS_REPLY_ERROR) {
    redisFailed_ = true;
    return;
  }
  if (taken->type == REDIS_REPLY_NIL) {
    auto duplicate = [&] {
      answer(r, {{"event", "Duplicate"}, {"reason", "request_id already seen; not placed again"}});
    };
    if (!recovering) return duplicate();
    Reply before = redis.command({"GET", seenKey});
    if (!before || before->type != REDIS_REPLY_STRING) {
      redisFailed_ = true;
      return;
    }
    const std::string value(before->str, before->len);
    const size_t space = value.find(' ');
    // Another entry id means another request with the same id: a duplicate. The same id means this
    // very entry was taken before a crash, so its stored cookie is used again.
    if (space != std::string::npos && value.substr(space + 1) != r.id) return duplicate();
    cookie = static_cast<int32_t>(std::atoi(value.c_str()));
    if (resolveTaken(r, portfolio, get("orderid"), cookie)) return;
  }
  if (r.op == "place") words.push_back(bareWord(std::to_string(cookie)));
  {
    std::lock_guard lock(ordersMutex_);
    inFlight_.insert(r.id);
    if (r.op == "place")
      places_[cookie] = r;
    else
      (r.op == "cancel" ? cancels_ : moves_)[get("orderid")].push_back(r);
  }
  HRESULT hr = 0;
  const Line result = component_->call(method, words, &hr);
  // The registration is undone, the cancel or move by removing the one just appended; answer also
  // removes the entry from inFlight_.
  if (failed(hr)) {
    {
      std::lock_guard lock(ordersMutex_);
      if (r.op == "place") {
        places_.erase(cookie);
      } else {
        auto& waiting = (r.op == "cancel" ? cancels_ : moves_)[get("orderid")];
        if (!waiting.empty()) waiting.pop_back();
        if (waiting.empty()) (r.op == "cancel" ? cancels_ : moves_).erase(get("orderid"));
      }
    }
    const char* event = r.op == "place" ? "OrderFailed" : r.op == "cancel" ? "OrderCancelFailed" : "OrderMoveFailed";
    answer(r, {{"event", event}, {"reason", fieldText(result, "error")}, {"refused", "yes"}});
  }
}

// Holds its own connection for the life of the thread, published through ordersRedis_ for handle
// and cleared before it closes.
void Gateway::ordersLoop() {
  Redis redis(config_);
  ordersRedis_ = &redis;
  const std::string in = config_.key("orders:in");
  // Parses an XREADGROUP reply, [stream, [[id, [k, v, ...]], ...]]. An entry whose field list is
  // not an array gets an empty map.
  auto entries = [](const redisReply* reply,
                    std::vector<std::pair<std::string, std::map<std::string, std::string>>>* out) {
    if (!reply || reply->type != REDIS_REPLY_ARRAY) return;
    for (size_t s = 0; s < reply->elements; ++s) {
      const redisReply* stream = reply->element[s];
      if (stream->type != REDIS_REPLY_ARRAY || stream->elements < 2) continue;
      const redisReply* list = stream->element[1];
      for (size_t i = 0; i < list->elements; ++i) {
        const redisReply* e = list->element[i];
        if (e->type != REDIS_REPLY_ARRAY || e->elements < 2) continue;
        std::map<std::string, std::string> fields;
        const redisReply* kv = e->element[1];
        if (kv->type == REDIS_REPLY_ARRAY) {
          for (size_t k = 0; k + 1 < kv->elements; k += 2) {
            fields[std::string(kv->element[k]->str, kv->element[k]->len)] =
                std::string(kv->element[k + 1]->str, kv->element[k + 1]->len);
          }
        }
        out->emplace_back(std::string(e->element[0]->str, e->element[0]->len), std::move(fields));
      }
    }
  };
  // Recovery reads the pending list past `after` without blocking until a read comes back empty,
  // and then new entries (">") are read with a 500 ms block.
  bool grouped = false;
  bool recovering = true;
  std::string after = "0";  // the pending list is read past what was handled
  while (!stopping_) {
    {
      std::unique_lock lock(sessionMutex_);
      if (!connected_) {
        // The short wait keeps stopping_ checked while disconnected.
        sessionChanged_.wait_for(lock, std::chrono::milliseconds(200));
        continue;
      }
    }
    if (!grouped) {
      Reply r = redis.command({"XGROUP", "CREATE", in, kGroup, "0", "MKSTREAM"});
      if (!r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        continue;
      }
      // A BUSYGROUP error means the group already exists, which counts as created.
      grouped = r->type != REDIS_REPLY_ERROR || std::string(r->str).find("BUSYGROUP") != std::string::npos;
      if (!grouped) {
        state(std::string("XGROUP CREATE refused: ") + r->str);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        continue;
      }
    }
    // Every request the pending list holds was sent, if at all, before this
    // read: the search for them in the server's list ends one window after it.
    if (recovering && after == "0") recoverBy_ = std::chrono::steady_clock::now() + kRecoverySearch;
    Reply reply = recovering
                      ? redis.command({"XREADGROUP", "GROUP", kGroup, kConsumer, "COUNT", "50", "STREAMS", in, after})
                      : redis.command({"XREADGROUP", "GROUP", kGroup, kConsumer, "COUNT", "50", "BLOCK", "500",
                                       "STREAMS", in, ">"});
    if (!reply || reply->type == REDIS_REPLY_ERROR) {
      // Entries may have been delivered with a reply that was lost, or the
      // group may be gone (Redis restarted without its data): the pending
      // list is read again once the group is there.
      state("redis (orders): " + (reply ? std::string(reply->str) : "lost: " + redis.error()));
      // A lost connection keeps the group as it is, while an error reply has the group created
      // again.
      grouped = grouped && !reply;
      recovering = true;
      after = "0";
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> got;
    entries(reply.get(), &got);
    if (recovering && got.empty()) {
      recovering = false;
      continue;
    }
    for (const auto& [id, fields] : got) {
      // `after` moves past each entry read, so the next pending read goes on from there.
      if (recovering) after = id;
      bool waiting;
      {
        std::lock_guard lock(ordersMutex_);
        waiting = inFlight_.count(id) > 0;
      }
      if (waiting) continue;  // sent; its outcome event answers it
      if (fields.empty()) {   // deleted from the stream meanwhile
        // A deleted entry is only acknowledged.
        if (redis.command({"XACK", in, kGroup, id})) continue;
        redisFailed_ = true;
        break;
      }
      handle(id, fields, recovering);
      // Leaves the rest of the batch in the pending list, to be read again.
      if (redisFailed_) break;
    }
    if (redisFailed_) {
      // Read the pending list again once the answers queued so far are
      // written, so that none of them is taken for a request left unanswered.
      redisFailed_ = false;
      recovering = true;
      after = "0";
      // Waits up to 10 s for the queued answers to be written before the pending list is read
      // again.
      waitWritten(std::chrono::seconds(10));
    }
  }
  ordersRedis_ = nullptr;
}

}  // namespace kxgate
