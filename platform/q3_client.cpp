// quarnel3::Client: the automation work a host would otherwise write itself.
// Methods are called early-bound through IKxServer's vtable, their C++
// arguments converted to the declared parameter types by one variadic helper;
// events are read from the sink's DISPPARAMS by one table of decoders.
#include "quarnel3/client.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "q3_codepage.h"
#include "q3_hresult.h"
#include "quarnel3/host.h"
#include "quarnel3/rows_done.h"

namespace quarnel3 {
namespace {

using host::Runtime;

// Milliseconds in one day (24 × 3600 × 1000), the scale between a DATE's day count and Time's
// milliseconds.
constexpr double kMsPerDay = 86400000.0;

// Reads the length from the BSTR's own prefix through the module's runtime, so the text is not cut
// at an embedded zero unit; a null BSTR becomes an empty string.
std::string utf8(BSTR text, const Runtime& runtime) {
  return text ? q3::toUtf8(std::u16string_view(text, runtime.SysStringLen(text))) : std::string();
}

// ---- arguments: C++ values as the declared parameter types -----------------------

// One argument of a call, alive until the call has returned. The general case
// is a plain conversion (numbers, enumerations).
template <typename Com, typename Cpp>
struct Converted {
  // The runtime is not used here; the value is cast straight to the parameter type, e.g. an
  // int32_t count or an enumeration passed as the COM enumeration.
  Converted(const Cpp& value, const Runtime&) : value(static_cast<Com>(value)) {}
  Com get() const { return value; }
  Com value;
};

template <>
struct Converted<BSTR, std::string> {
  // Allocates the BSTR through the module's runtime and owns it until destruction. An empty string
  // gives a zero-length BSTR, not null; a failed allocation throws before the method is called.
  Converted(const std::string& text, const Runtime& runtime) : runtime(runtime) {
    const std::u16string units = q3::fromUtf8(text);
    value = runtime.SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
    if (!value) throw Error("argument", E_OUTOFMEMORY, q3::hresultMessage(E_OUTOFMEMORY));
  }
  // The tuple in Impl::call is built by moving these temporaries in; taking the pointer from the
  // source leaves only one owner to free the string.
  Converted(Converted&& other) noexcept : runtime(other.runtime), value(std::exchange(other.value, nullptr)) {}
  // After a move this object's value is null.
  ~Converted() { runtime.SysFreeString(value); }
  BSTR get() const { return value; }
  // Refers to Impl::runtime, which outlives every argument because arguments exist only for the
  // length of one call.
  const Runtime& runtime;
  BSTR value = nullptr;
};

template <>
struct Converted<DATE, Time> {
  // Encodes with dateFromTime, so negative times follow the same day-and-fraction rule that
  // timeFromDate reads back.
  Converted(Time time, const Runtime&) : value(dateFromTime(time)) {}
  DATE get() const { return value; }
  DATE value;
};

template <>
struct Converted<INT, bool> {
  // Passes true as 1 and false as 0 where the declared parameter is INT.
  Converted(bool flag, const Runtime&) : value(flag ? 1 : 0) {}
  INT get() const { return value; }
  INT value;
};

// ---- events: the sink's arguments as the event's fields ---------------------------

// Reads the arguments of one event into fields given in declaration order
// (argument i of n is rgvarg[n - 1 - i]).
class EventArgs {
 public:
  // Keeps references only, so it must be used inside the sink call whose DISPPARAMS it reads.
  EventArgs(const DISPPARAMS& params, const Runtime& runtime) : params_(params), runtime_(runtime) {}

  // False when the event does not carry that many arguments.
  template <typename... Field>
  bool operator()(Field&... fields) {
    // The count must match exactly; a mismatch makes the decoder return nullopt and the event is
    // ignored, not partly filled.
    if (params_.cArgs != sizeof...(Field)) return false;
    // The comma fold runs left to right while the index counts down, so with three fields the
    // first gets rgvarg[2], the second rgvarg[1] and the third rgvarg[0].
    UINT i = params_.cArgs;
    (read(params_.rgvarg[--i], fields), ...);
    return true;
  }

 private:
  // Any numeric variant becomes a double. VT_BOOL gives 1 or 0, and every other type (strings,
  // empty, by-reference values) gives 0. The one-byte case goes through signed char so a negative
  // value stays negative.
  static double number(const VARIANT& v) {
    switch (v.vt) {
      case VT_R8: return v.dblVal;
      case VT_DATE: return v.date;
      case VT_R4: return v.fltVal;
      case VT_I1: return static_cast<signed char>(v.cVal);
      case VT_I2: return v.iVal;
      case VT_I4: return v.lVal;
      case VT_INT: return v.intVal;
      case VT_BOOL: return v.boolVal != VARIANT_FALSE;
      default: return 0;
    }
  }
  // Only a VT_BSTR gives text; any other variant type leaves the field empty.
  void read(const VARIANT& v, std::string& out) const { out = v.vt == VT_BSTR ? utf8(v.bstrVal, runtime_) : ""; }
  void read(const VARIANT& v, double& out) const { out = number(v); }
  // Going through number() accepts a time sent as VT_DATE or as a plain VT_R8.
  void read(const VARIANT& v, Time& out) const { out = timeFromDate(number(v)); }
  template <typename Integral>
  void read(const VARIANT& v, Integral& out) const {
    // Truncates toward zero through int32_t, so 2.9 gives 2 and -2.9 gives -2.
    out = static_cast<Integral>(static_cast<int32_t>(number(v)));
  }

  const DISPPARAMS& params_;
  const Runtime& runtime_;
};

// One row per event: how its arguments fill its struct.
struct Decoder {
  // The DISPID the sink call must carry for this row to apply.
  DISPID id;
  // Returns nullopt when the argument count does not fit the event's fields.
  std::function<std::optional<Event>(EventArgs&)> decode;
};

// E is named explicitly at each use, so the capture-free lambdas in the table convert to this
// function pointer.
template <typename E>
Decoder row(DISPID id, bool (*fill)(EventArgs&, E&)) {
  return {id, [fill](EventArgs& args) -> std::optional<Event> {
            // The struct is value-initialized before its fields are read.
            E event{};
            if (!fill(args, event)) return std::nullopt;
            return event;
          }};
}

const std::vector<Decoder>& decoders() {
  // Built once on first use; C++ makes that initialization thread-safe for a function-local
  // static. Each lambda lists its fields in the order the component sends the arguments, and the
  // count must match exactly.
  static const std::vector<Decoder> table = {
      row<Connected>(DISPID_Connected, [](EventArgs& a, Connected&) { return a(); }),
      row<Disconnected>(DISPID_Disconnected, [](EventArgs& a, Disconnected& e) { return a(e.reason); }),
      row<UpdateQuote>(DISPID_UpdateQuote,
                       [](EventArgs& a, UpdateQuote& e) {
                         // Twenty-three fields, so a quote event is decoded only when it carries
                         // exactly 23 arguments.
                         return a(e.symbol, e.datetime, e.open, e.high, e.low, e.close, e.last, e.volume, e.size,
                                  e.bid, e.ask, e.bidsize, e.asksize, e.open_int, e.go_buy, e.go_sell, e.go_base,
                                  e.go_base_backed, e.high_limit, e.low_limit, e.trading_status, e.volat,
                                  e.theor_price);
                       }),
      row<UpdateBidAsk>(DISPID_UpdateBidAsk,
                        [](EventArgs& a, UpdateBidAsk& e) {
                          return a(e.symbol, e.row, e.nrows, e.bid, e.bidsize, e.ask, e.asksize);
                        }),
      row<AddTick>(DISPID_AddTick,
                   [](EventArgs& a, AddTick& e) {
                     return a(e.symbol, e.datetime, e.price, e.volume, e.tradeno, e.action);
                   }),
      row<AddTickHistory>(DISPID_AddTickHistory,
                          [](EventArgs& a, AddTickHistory& e) {
                            // Unlike AddTick, this event's arguments begin with row and nrows, so
                            // the field order differs.
                            return a(e.row, e.nrows, e.symbol, e.datetime, e.price, e.volume, e.tradeno, e.action);
                          }),
      row<AddBar>(DISPID_AddBar,
                  [](EventArgs& a, AddBar& e) {
                    return a(e.row, e.nrows, e.symbol, e.interval, e.datetime, e.open, e.high, e.low, e.close,
                             e.volume, e.open_int);
                  }),
      row<SetPortfolio>(DISPID_SetPortfolio,
                        [](EventArgs& a, SetPortfolio& e) {
                          return a(e.portfolio, e.cash, e.leverage, e.comission, e.saldo);
                        }),
      row<AddTrade>(DISPID_AddTrade,
                    [](EventArgs& a, AddTrade& e) {
                      return a(e.portfolio, e.symbol, e.orderid, e.price, e.amount, e.datetime, e.tradeno);
                    }),
      row<UpdateOrder>(DISPID_UpdateOrder,
                       [](EventArgs& a, UpdateOrder& e) {
                         return a(e.portfolio, e.symbol, e.state, e.action, e.type, e.validity, e.price, e.amount,
                                  e.stop, e.filled, e.datetime, e.orderid, e.orderno, e.status_mask, e.cookie);
                       }),
      row<UpdatePosition>(DISPID_UpdatePosition,
                          [](EventArgs& a, UpdatePosition& e) {
                            return a(e.portfolio, e.symbol, e.avprice, e.amount, e.planned);
                          }),
      row<AddSymbol>(DISPID_AddSymbol,
                     [](EventArgs& a, AddSymbol& e) {
                       // Fifteen fields; an AddSymbol call with any other argument count yields no
                       // event.
                       return a(e.row, e.nrows, e.symbol, e.short_name, e.long_name, e.type, e.decimals, e.lot_size,
                                e.punkt, e.step, e.sec_ext_id, e.sec_exch_name, e.expiry_date, e.days_before_expiry,
                                e.strike);
                     }),
      row<OrderSucceeded>(DISPID_OrderSucceeded, [](EventArgs& a, OrderSucceeded& e) { return a(e.cookie, e.orderid); }),
      row<OrderFailed>(DISPID_OrderFailed,
                       [](EventArgs& a, OrderFailed& e) { return a(e.cookie, e.orderid, e.reason); }),
      row<AddPortfolio>(DISPID_AddPortfolio,
                        [](EventArgs& a, AddPortfolio& e) {
                          return a(e.row, e.nrows, e.portfolioName, e.portfolioExch, e.portfolioStatus);
                        }),
      row<SetSubscribtionCheckReult>(DISPID_SetSubscribtionCheckReult,
                                     [](EventArgs& a, SetSubscribtionCheckReult& e) { return a(e.result); }),
      row<SetMyTrade>(DISPID_SetMyTrade,
                      [](EventArgs& a, SetMyTrade& e) {
                        return a(e.row, e.nrows, e.portfolio, e.symbol, e.datetime, e.price, e.volume, e.tradeno,
                                 e.buysell, e.orderno);
                      }),
      row<SetMyOrder>(DISPID_SetMyOrder,
                      [](EventArgs& a, SetMyOrder& e) {
                        return a(e.row, e.nrows, e.portfolio, e.symbol, e.state, e.action, e.type, e.validity,
                                 e.price, e.amount, e.stop, e.filled, e.datetime, e.id, e.no, e.cookie);
                      }),
      row<SetMyClosePos>(DISPID_SetMyClosePos,
                         [](EventArgs& a, SetMyClosePos& e) {
                           return a(e.row, e.nrows, e.portfolio, e.symbol, e.amount, e.price_buy, e.price_sell,
                                    e.postime, e.order_open, e.order_close);
                         }),
      row<OrderCancelSucceeded>(DISPID_OrderCancelSucceeded,
                                [](EventArgs& a, OrderCancelSucceeded& e) { return a(e.orderid); }),
      row<OrderCancelFailed>(DISPID_OrderCancelFailed, [](EventArgs& a, OrderCancelFailed& e) { return a(e.orderid); }),
      row<OrderMoveSucceeded>(DISPID_OrderMoveSucceeded,
                              [](EventArgs& a, OrderMoveSucceeded& e) { return a(e.orderid); }),
      row<OrderMoveFailed>(DISPID_OrderMoveFailed, [](EventArgs& a, OrderMoveFailed& e) { return a(e.orderid); }),
  };
  // Returned by reference; the table lives until the program ends.
  return table;
}

// The rows-done notice names its row event by DISPID.
std::optional<Event> rowsDone(EventArgs& args) {
  // The two arguments are the DISPID of the row event and a count. An unknown DISPID is named by
  // its decimal digits, e.g. 42 gives "42".
  int32_t rowEvent = 0, rows = 0;
  if (!args(rowEvent, rows)) return std::nullopt;
  const KxMemberInfo* member = kxFindMember(kKxClientEvents, rowEvent);
  return RowsDone{member ? member->name : std::to_string(rowEvent), rows};
}

// RowsDone is checked first because it has no row in the table. The table is then searched in
// order; a DISPID with no row gives nullopt and the sink drops the call.
std::optional<Event> decode(const host::SinkCall& call, const Runtime& runtime) {
  EventArgs args(call.params, runtime);
  if (call.id == DISPID_RowsDone) return rowsDone(args);
  for (const Decoder& d : decoders()) {
    if (d.id == call.id) return d.decode(args);
  }
  return std::nullopt;
}

// ---- delivery: handlers and the queue ---------------------------------------------

// Shared by the client and its sink, which the component may still call
// while the client goes away.
class Delivery {
 public:
  // A limit of zero means every event without a handler is counted as dropped and never queued.
  explicit Delivery(size_t queueLimit) : queueLimit_(queueLimit) {}

  // Handlers are held through shared_ptr so deliver can copy one under the lock and run it
  // unlocked. Replacing or clearing a slot while its handler runs does not destroy that running
  // handler. An empty function clears the slot, sending that event type to the queue.
  void setHandler(size_t index, std::function<void(const Event&)> handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    handlers_[index] = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  }

  // The handler runs outside the mutex, so it can call setHandler, dropped or next without
  // deadlocking. running_ counts handlers in flight for close() to wait on.
  void deliver(Event event) {
    std::shared_ptr<const Handler> handler;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // After close(), events are discarded without being counted in dropped_.
      if (closed_) return;
      handler = handlers_[event.index()];
      if (!handler) return enqueue(std::move(event));
      ++running_;
    }
    // The thread-local flag lets close() called from inside a handler avoid waiting for itself.
    // Saving outer restores the flag correctly when handlers nest on one thread: the inner exit
    // leaves it true and the outermost exit sets it false.
    const bool outer = !insideHandler;
    insideHandler = true;
    try {
      (*handler)(event);
    } catch (...) {
      // A handler's exception must not unwind into the component.
    }
    insideHandler = !outer;
    std::lock_guard<std::mutex> hold(mutex_);
    // notify_all because queue readers in next() also wait on this same condition variable.
    if (--running_ == 0) changed_.notify_all();
  }

  // Only events without a handler reach the queue. Returns nullopt if the queue is still empty at
  // the deadline; closing the Delivery does not wake this wait.
  std::optional<Event> next(Client::Clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!changed_.wait_until(hold, deadline, [&] { return !queue_.empty(); })) return std::nullopt;
    Event event = std::move(queue_.front());
    queue_.pop_front();
    return event;
  }

  size_t dropped() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return dropped_;
  }

  // No handler runs after this returns, except the one this thread is in.
  void close() {
    std::unique_lock<std::mutex> hold(mutex_);
    closed_ = true;
    const size_t mine = insideHandler ? 1 : 0;
    changed_.wait(hold, [&] { return running_ <= mine; });
  }

 private:
  using Handler = std::function<void(const Event&)>;

  // Runs with mutex_ held by deliver. When the queue is full, the oldest event gives way to the
  // new one: with limit 2 and [a, b] queued, c arrives, a is discarded, the queue holds [b, c] and
  // dropped_ rises by one.
  void enqueue(Event event) {
    if (queueLimit_ == 0) return void(++dropped_);
    if (queue_.size() >= queueLimit_) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back(std::move(event));
    changed_.notify_all();
  }

  // True while this thread is inside a handler called by deliver.
  static thread_local bool insideHandler;

  const size_t queueLimit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // One slot per Event alternative, indexed by event.index(); RowsDone has a slot too.
  std::shared_ptr<const Handler> handlers_[std::variant_size_v<Event>];
  std::deque<Event> queue_;
  size_t dropped_ = 0;
  size_t running_ = 0;
  bool closed_ = false;
};

thread_local bool Delivery::insideHandler = false;

// The module: the one given, else the installed one, else the registered one.
std::string choosePath(const std::string& given, const char* installed) {
  // The given path is used as it stands, without checking that it exists.
  if (!given.empty()) return given;
  std::error_code error;
  // The error_code overload makes an unreadable location count as absent instead of throwing.
  if (installed && *installed && std::filesystem::exists(installed, error)) return installed;
  // The module registered for CLSID_KxServer, as the host looks it up.
  if (std::optional<std::string> registered = host::inprocServerPath(CLSID_KxServer)) return *registered;
  // Reached only when all three sources give nothing.
  throw Error("Client", REGDB_E_CLASSNOTREG,
              "no module given, none beside these headers and none registered for " + std::string(kKxServerProgId));
}

}  // namespace

// ---- dates -------------------------------------------------------------------------

// A DATE's whole part is the day and its fraction the time of day, also
// before 1899-12-30 where the value is negative (-1.25 is 06:00 of day -1).
Time timeFromDate(DATE value) {
  // A NaN or infinite DATE maps to kNoTime, the same Time as DATE 0.
  if (!std::isfinite(value)) return kNoTime;
  // Worked example: -1.25 has day -1 and fraction 0.25, so (-1 + 0.25) × kMsPerDay gives kNoTime
  // minus 18 hours, which is 06:00 of day -1. A positive 1.5 gives 1.5 days, noon of day 1. The
  // result is rounded to a whole millisecond.
  const double day = std::trunc(value);
  const double ms = std::round((day + std::fabs(value - day)) * kMsPerDay);
  return kNoTime + std::chrono::milliseconds(static_cast<int64_t>(ms));
}

// The inverse of timeFromDate: floor splits off the day so the fraction is always in [0, 1).
// Before day 0 the fraction is subtracted, so -0.75 days (floor -1, fraction 0.25) becomes -1.25,
// and -0.25 days becomes -1.75.
DATE dateFromTime(Time value) {
  const double days = static_cast<double>((value - kNoTime).count()) / kMsPerDay;
  const double day = std::floor(days);
  const double fraction = days - day;
  return day < 0 && fraction > 0 ? day - fraction : day + fraction;
}

// The exception text is "method: description", while the method, code and description also stay
// available separately.
Error::Error(std::string method, HRESULT code, std::string description)
    : std::runtime_error(method + ": " + description),
      method_(std::move(method)),
      code_(code),
      description_(std::move(description)) {}

// The event types stand in the order of kKxClientEvents, RowsDone last.
static_assert(std::variant_size_v<Event> == std::size(kKxClientEvents) + 1);

// Relies on the static_assert above: alternative i is kKxClientEvents[i], and the one index past
// the table is RowsDone.
const char* eventName(const Event& event) {
  return event.index() < std::size(kKxClientEvents) ? kKxClientEvents[event.index()].name : "RowsDone";
}

// ---- the client --------------------------------------------------------------------

struct Client::Impl {
  // Held by the client; release() uses it to wait until the module reports it can unload.
  std::shared_ptr<host::Module> module;
  // The allocation and error-information functions of the loaded module, used for every BSTR and
  // error record that crosses into it.
  Runtime runtime;
  IKxServer* server = nullptr;
  IQuarnelVersion* version = nullptr;
  IKxRowsDone* rowsDone = nullptr;  // null from a module without it
  IDispatch* sink = nullptr;
  // Zero until adviseEvents succeeds, which tells release() whether there is anything to unadvise.
  DWORD cookie = 0;
  // Shared with the sink's lambda, so a call arriving during or after teardown still finds a live,
  // closed Delivery.
  std::shared_ptr<Delivery> delivery;
  std::chrono::milliseconds unloadWait;

  // Clears the thread's error information before a call, so that a failure
  // is explained by its own record or by none.
  void clearError() const { runtime.SetErrorInfo(0, nullptr); }

  // Throws the failure of a call with the component's message.
  void check(const char* method, HRESULT hr) const {
    // When the thread has no error record, or its description is empty, the message comes from the
    // HRESULT itself.
    if (SUCCEEDED(hr)) return;
    std::string description;
    IErrorInfo* info = nullptr;
    if (runtime.GetErrorInfo(0, &info) == S_OK && info) {
      BSTR text = nullptr;
      if (SUCCEEDED(info->GetDescription(&text))) description = utf8(text, runtime);
      runtime.SysFreeString(text);
      info->Release();
    }
    throw Error(method, hr, description.empty() ? q3::hresultMessage(hr) : description);
  }

  // A call of `method` with the C++ arguments converted to its parameter
  // types, which the argument list must match one for one.
  template <typename Object, typename... Com, typename... Cpp>
  void call(const char* name, Object* object, HRESULT (Object::*method)(Com...), const Cpp&... args) {
    // Checks at compile time that each declared parameter has exactly one argument.
    static_assert(sizeof...(Com) == sizeof...(Cpp));
    // The converted arguments live in the inner scope, so each BSTR stays valid for the whole call
    // and is freed before check runs. If one conversion throws, the ones already made are freed
    // and the method is never called.
    clearError();
    HRESULT hr = S_OK;
    {
      const std::tuple<Converted<Com, Cpp>...> converted{Converted<Com, Cpp>(args, runtime)...};
      // std::apply unpacks the tuple, and the member pointer calls the method with each argument's
      // COM value in order.
      hr = std::apply([&](const auto&... c) { return (object->*method)(c.get()...); }, converted);
    }
    check(name, hr);
  }

  // The returned text is read and freed before check, so the BSTR is not leaked when check throws.
  std::string text(const char* name, HRESULT (IQuarnelVersion::*method)(BSTR*)) {
    clearError();
    BSTR value = nullptr;
    const HRESULT hr = (version->*method)(&value);
    std::string out = utf8(value, runtime);
    runtime.SysFreeString(value);
    check(name, hr);
    return out;
  }

  // The four outputs start at zero, so a field the component leaves unset reads 0.
  std::array<int, 4> numbers(const char* name, HRESULT (IQuarnelVersion::*method)(INT*, INT*, INT*, INT*)) {
    clearError();
    INT v[4] = {};
    check(name, (version->*method)(&v[0], &v[1], &v[2], &v[3]));
    return {v[0], v[1], v[2], v[3]};
  }

  void release();
};

// Each step undoes one of the constructor's, so that a half-made client can
// be released too.
void Client::Impl::release() {
  // The component stops calling the sink first. Then the rows-done watcher is detached, and
  // close() waits for running handlers, before the interfaces those handlers might use are
  // released. Each step is guarded, so a half-built client releases only what exists.
  if (server && cookie) host::unadviseEvents(server, cookie);
  if (rowsDone) {
    rowsDone->WatchRows(nullptr);
    rowsDone->Release();
  }
  if (delivery) delivery->close();
  if (version) version->Release();
  if (server) server->Release();
  if (sink) sink->Release();
  if (!module) return;
  // Polls every 5 ms until the module reports it can unload or unloadWait runs out; with 100 ms
  // that is about twenty polls.
  const auto end = Clock::now() + unloadWait;
  while (module->canUnloadNow() != S_OK && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A failed module load throws before the try block, so nothing needs releasing at that point.
// Every later failure releases what was built and rethrows.
Client::Client(Options options, const char* installedModule) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.unloadWait = options.unloadWait;
  const std::string path = choosePath(options.module, installedModule);
  std::string reason;
  impl.module = host::Module::load(path, &reason);
  if (!impl.module) throw Error("Client", E_FAIL, "cannot load " + path + ": " + reason);
  impl.runtime = impl.module->runtime();
  // The delivery is created before the sink so the sink's lambda can capture its own reference to
  // it.
  impl.delivery = std::make_shared<Delivery>(options.queueLimit);
  try {
    impl.check("Client", impl.module->createInstance(CLSID_KxServer, IID_IKxServer, reinterpret_cast<void**>(&impl.server)));
    impl.check("Client", impl.server->QueryInterface(IID_IQuarnelVersion, reinterpret_cast<void**>(&impl.version)));
    impl.sink = host::newEventSink([delivery = impl.delivery, runtime = impl.runtime](const host::SinkCall& call) {
      // The sink returns S_OK even for calls it cannot decode.
      if (std::optional<Event> event = decode(call, runtime)) delivery->deliver(std::move(*event));
      return S_OK;
    });
    impl.check("Client", host::adviseEvents(impl.server, impl.sink, &impl.cookie));
    // A module without IKxRowsDone is accepted; rowsDone stays null and no RowsDone events arrive.
    if (SUCCEEDED(impl.server->QueryInterface(IID_IKxRowsDone, reinterpret_cast<void**>(&impl.rowsDone)))) {
      impl.rowsDone->WatchRows(impl.sink);
    }
  } catch (...) {
    impl.release();
    throw;
  }
}

// The same release() runs for a half-built client and for a complete one.
Client::~Client() { impl_->release(); }

const std::string& Client::modulePath() const { return impl_->module->path(); }

void Client::setHandler(size_t index, std::function<void(const Event&)> handler) {
  impl_->delivery->setHandler(index, std::move(handler));
}

// A timeout becomes a deadline measured from now.
std::optional<Event> Client::next(Clock::duration timeout) { return next(Clock::now() + timeout); }
std::optional<Event> Client::next(Clock::time_point deadline) { return impl_->delivery->next(deadline); }
size_t Client::dropped() const { return impl_->delivery->dropped(); }

// ---- the methods: each converts its arguments and checks the result --------------

using S = const std::string&;

// Every method below passes its C++ arguments through Impl::call: strings become BSTRs, and a
// failure throws Error with the method's name.
void Client::ListenQuotes(S symbol) { impl_->call("ListenQuotes", impl_->server, &IKxServer::ListenQuotes, symbol); }
void Client::CancelQuotes(S symbol) { impl_->call("CancelQuotes", impl_->server, &IKxServer::CancelQuotes, symbol); }
void Client::ListenBidAsks(S symbol) { impl_->call("ListenBidAsks", impl_->server, &IKxServer::ListenBidAsks, symbol); }
void Client::CancelBidAsks(S symbol) { impl_->call("CancelBidAsks", impl_->server, &IKxServer::CancelBidAsks, symbol); }
void Client::ListenTicks(S symbol) { impl_->call("ListenTicks", impl_->server, &IKxServer::ListenTicks, symbol); }
void Client::CancelTicks(S symbol) { impl_->call("CancelTicks", impl_->server, &IKxServer::CancelTicks, symbol); }
// The interval is cast to the declared type, and since is encoded as a DATE by dateFromTime.
void Client::GetBars(S symbol, KxBarInterval interval, Time since, int32_t count) {
  impl_->call("GetBars", impl_->server, &IKxServer::GetBars, symbol, interval, since, count);
}
void Client::ListenPortfolio(S portfolio) {
  impl_->call("ListenPortfolio", impl_->server, &IKxServer::ListenPortfolio, portfolio);
}
void Client::CancelPortfolio(S portfolio) {
  impl_->call("CancelPortfolio", impl_->server, &IKxServer::CancelPortfolio, portfolio);
}
void Client::PlaceOrder(S portfolio, S symbol, KxOrder_Action action, KxOrder_Type type, KxOrder_Validity validity,
                        double price, double amount, double stop, int32_t cookie) {
  impl_->call("PlaceOrder", impl_->server, &IKxServer::PlaceOrder, portfolio, symbol, action, type, validity, price,
              amount, stop, cookie);
}
void Client::CancelOrder(S portfolio, S symbol, S orderid) {
  impl_->call("CancelOrder", impl_->server, &IKxServer::CancelOrder, portfolio, symbol, orderid);
}
void Client::MoveOrder(S portfolio, S orderid, double targetPrice) {
  impl_->call("MoveOrder", impl_->server, &IKxServer::MoveOrder, portfolio, orderid, targetPrice);
}
void Client::GetSymbols() { impl_->call("GetSymbols", impl_->server, &IKxServer::GetSymbols); }
// Written by hand because the result comes back through an output parameter; any value other than
// VARIANT_FALSE counts as connected.
bool Client::IsConnected() {
  impl_->clearError();
  VARIANT_BOOL connected = VARIANT_FALSE;
  impl_->check("IsConnected", impl_->server->IsConnected(&connected));
  return connected != VARIANT_FALSE;
}
// The port goes through the general conversion, cast to whatever type the method declares.
void Client::connect(S ip, uint16_t port, S login, S password) {
  impl_->call("connect", impl_->server, &IKxServer::connect, ip, port, login, password);
}
void Client::disconnect() { impl_->call("disconnect", impl_->server, &IKxServer::disconnect); }
void Client::GetPrortfolioList() { impl_->call("GetPrortfolioList", impl_->server, &IKxServer::GetPrortfolioList); }
void Client::GetMyOrders(bool onlyActive, S portfolio) {
  impl_->call("GetMyOrders", impl_->server, &IKxServer::GetMyOrders, onlyActive, portfolio);
}
void Client::GetMyTrades(S portfolio) { impl_->call("GetMyTrades", impl_->server, &IKxServer::GetMyTrades, portfolio); }
void Client::GetMyClosePos(S portfolio) {
  impl_->call("GetMyClosePos", impl_->server, &IKxServer::GetMyClosePos, portfolio);
}
void Client::GetTrades(S symbol, Time from, int32_t count) {
  impl_->call("GetTrades", impl_->server, &IKxServer::GetTrades, symbol, from, count);
}
void Client::ConfigureClient(S paramsSet) {
  impl_->call("ConfigureClient", impl_->server, &IKxServer::ConfigureClient, paramsSet);
}
void Client::ConfigureServer(S paramsSet) {
  impl_->call("ConfigureServer", impl_->server, &IKxServer::ConfigureServer, paramsSet);
}
// The account BSTR is read and freed before check, so the string is not leaked when the call
// fails; the portfolio argument lives until the end of the function.
std::string Client::GetMoneyAccount(S portfolioID) {
  impl_->clearError();
  const Converted<BSTR, std::string> portfolio(portfolioID, impl_->runtime);
  BSTR account = nullptr;
  const HRESULT hr = impl_->server->GetMoneyAccount(portfolio.get(), &account);
  std::string out = utf8(account, impl_->runtime);
  impl_->runtime.SysFreeString(account);
  impl_->check("GetMoneyAccount", hr);
  return out;
}

// The version methods go through IQuarnelVersion, obtained in the constructor, rather than
// IKxServer.
std::string Client::GetServerVersionString() {
  return impl_->text("GetServerVersionString", &IQuarnelVersion::GetServerVersionString);
}
std::array<int, 4> Client::GetServerVersion() {
  return impl_->numbers("GetServerVersion", &IQuarnelVersion::GetServerVersion);
}
std::string Client::GetKxClientVersionString() {
  return impl_->text("GetKxClientVersionString", &IQuarnelVersion::GetKxClientVersionString);
}
std::array<int, 4> Client::GetKxClientVersion() {
  return impl_->numbers("GetKxClientVersion", &IQuarnelVersion::GetKxClientVersion);
}

}  // namespace quarnel3
