/*
 * Implements the connection point of _IKxClient and the firing of its events. Advise keeps each
 * sink's IDispatch in the first empty slot of sinks_, and Unadvise empties that slot again.
 * fireToSinks looks up the event's declared parameter types. It then takes each sink in turn with
 * a reference added under objectLock_, builds that sink's VARIANT arguments and invokes it with
 * the lock released. The rows-done watcher is a single separate IDispatch, swapped by watchRows
 * and called by fireRowsDone in the same way. The atomic session flag lets claimDisconnected
 * succeed for only one caller per opening.
 */
#include "kx_events.h"

#include <array>

#include "kx_logger.h"
#include "q3_codepage.h"
#include "q3_hresult.h"

namespace kx {
namespace {

// Builds the argument array in dispatch order (last argument at index 0), in
// room of its own for the events' usual counts: an event allocates only its
// texts.
class EventArguments {
 public:
  // Texts are the only values that hold anything to free.
  ~EventArguments() {
    // Only the first count_ entries were given a type, so a build that stopped early frees just
    // the texts already copied.
    for (size_t i = 0; i < count_; ++i) {
      if (data_[i].vt == VT_BSTR) VariantClear(&data_[i]);
    }
  }

  // Example: for values (a, b, c), data_[0] gets c and data_[2] gets a, each converted to the type
  // the event declares for it. More than 32 values move the storage into spilled_.
  HRESULT build(const KxMemberInfo& event, std::span<const EventValue> values) {
    if (values.size() > inline_.size()) {
      spilled_.resize(values.size());
      data_ = spilled_.data();
    }
    for (size_t at = 0; at < values.size(); ++at) {
      const size_t i = values.size() - 1 - at;  // the argument at this place
      data_[at].vt = VT_EMPTY;
      // count_ grows before put, so the destructor also visits the entry that put was filling when
      // it failed.
      count_ = at + 1;
      if (!put(&data_[at], event.params[i].type, values[i])) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  DISPPARAMS params() { return {data_, nullptr, static_cast<UINT>(count_), 0}; }

 private:
  // The parameter's declared type decides, not EventValue: only VT_BSTR reads the text, any other
  // type reads number (0 for a text value), and types not listed are stored as a double.
  static bool put(VARIANT* v, VARTYPE type, const EventValue& value) {
    v->vt = type;
    switch (type) {
      case VT_BSTR:
        v->bstrVal = q3::ansiToBstr(value.text);
        // A null text yields a null BSTR and succeeds; a non-null text whose conversion returns
        // null is reported as out of memory.
        return v->bstrVal || !value.text;
      case VT_I1: v->cVal = static_cast<CHAR>(static_cast<int32_t>(value.number)); return true;
      case VT_I4: v->lVal = static_cast<LONG>(value.number); return true;
      case VT_INT: v->intVal = static_cast<INT>(value.number); return true;
      case VT_DATE: v->date = value.number; return true;
      default: v->dblVal = value.number; return true;
    }
  }

  // Room for 32 arguments without a heap allocation; spilled_ is used only for longer lists.
  std::array<VARIANT, 32> inline_;
  std::vector<VARIANT> spilled_;
  VARIANT* data_ = inline_.data();
  size_t count_ = 0;  // the entries from data_ on that are initialised
};

void logSinkFailure(HRESULT hr, const char* failureLine) {
  if (failureLine) Utils::logError("%s", failureLine);
  // The sink leaves no error information here, so description and source stay empty.
  Utils::logError("COM: %s, %s, source %s", "", q3::hresultMessage(hr).c_str(), "");
}

}  // namespace

KxClientEvents::~KxClientEvents() {
  for (IDispatch* sink : sinks_) {
    if (sink) sink->Release();
  }
  if (rowsWatcher_) rowsWatcher_->Release();
}

HRESULT KxClientEvents::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = IID__IKxClient;
  return S_OK;
}

HRESULT KxClientEvents::GetConnectionPointContainer(IConnectionPointContainer** result) {
  if (!result) return E_POINTER;
  *result = container();
  (*result)->AddRef();
  return S_OK;
}

// The cookie is the slot index plus one, so 0 never names a connection. Emptied slots are reused
// before the vector grows: with slots [A, null, B] a new sink takes index 1 and cookie 2. The
// reference from QueryInterface belongs to the slot until Unadvise or the destructor releases it.
HRESULT KxClientEvents::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  IDispatch* dispatch = nullptr;
  if (FAILED(sink->QueryInterface(IID__IKxClient, reinterpret_cast<void**>(&dispatch))) &&
      FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  boost::lock_guard<boost::mutex> hold(objectLock_);
  size_t index = 0;
  while (index < sinks_.size() && sinks_[index]) ++index;
  if (index == sinks_.size()) sinks_.push_back(nullptr);
  sinks_[index] = dispatch;
  *cookie = static_cast<DWORD>(index + 1);
  return S_OK;
}

HRESULT KxClientEvents::Unadvise(DWORD cookie) {
  IDispatch* sink = nullptr;
  {
    boost::lock_guard<boost::mutex> hold(objectLock_);
    // An already emptied slot is refused too, so a second Unadvise with the same cookie gets
    // CONNECT_E_NOCONNECTION.
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
    std::swap(sink, sinks_[cookie - 1]);
  }
  sink->Release();  // outside the lock: the sink may call back
  return S_OK;
}

HRESULT KxClientEvents::EnumConnections(IEnumConnections** connections) {
  if (connections) *connections = nullptr;
  return E_NOTIMPL;
}

// The reference is added under the lock, so the sink stays alive through its Invoke even if
// Unadvise empties the slot meanwhile.
IDispatch* KxClientEvents::takeSink(size_t index) {
  boost::lock_guard<boost::mutex> hold(objectLock_);
  IDispatch* sink = index < sinks_.size() ? sinks_[index] : nullptr;
  if (sink) sink->AddRef();
  return sink;
}

bool KxClientEvents::hasSinks() {
  boost::lock_guard<boost::mutex> hold(objectLock_);
  for (IDispatch* sink : sinks_) {
    if (sink) return true;
  }
  return false;
}

HRESULT KxClientEvents::fireToSinks(DISPID id, std::span<const EventValue> values, const Rules& rules,
                                    const std::function<void(HRESULT)>& onSinkResult) {
  const KxMemberInfo* event = kxFindMember(kKxClientEvents, id);
  // An unknown DISPID or a value count other than the declared one fires nothing.
  if (!event || static_cast<size_t>(event->paramCount) != values.size()) return E_INVALIDARG;
  size_t count = 0;
  {
    boost::lock_guard<boost::mutex> hold(objectLock_);
    // A slot emptied after this point is skipped, because takeSink then returns null.
    count = sinks_.size();  // sinks advised during the firing are not called
  }
  if (rules.noListenersLine && !hasSinks()) Utils::logError("%s", rules.noListenersLine);
  for (size_t i = 0; i < count; ++i) {
    IDispatch* sink = takeSink(i);
    if (!sink) continue;
    // The arguments are built anew for each sink. A failure to build one stops the firing at that
    // sink, while sink failures only get logged and the result stays S_OK.
    EventArguments arguments;
    if (FAILED(arguments.build(*event, values))) {
      sink->Release();
      return E_OUTOFMEMORY;
    }
    DISPPARAMS params = arguments.params();
    const HRESULT hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                                    nullptr, nullptr);
    if (FAILED(hr)) logSinkFailure(hr, rules.failureLine);
    if (onSinkResult) onSinkResult(hr);
    sink->Release();
  }
  return S_OK;
}

HRESULT KxClientEvents::fire(DISPID id, std::initializer_list<EventValue> values) {
  return fireToSinks(id, values, Rules{});
}

void KxClientEvents::fireAddTick(const char* symbol, DATE datetime, double price, double volume,
                                 const char* tradeno, int32_t action) {
  const EventValue values[] = {symbol, datetime, price, volume, tradeno, action};
  // Any result other than S_OK gets the client-side line, including success codes such as S_FALSE.
  fireToSinks(DISPID_AddTick, values, Rules{}, [&](HRESULT hr) {
    if (hr == S_OK) return;
    Utils::logError("clientside code failed to process trade: [%s, %s , %f, %f]", symbol ? symbol : "",
                    tradeno ? tradeno : "", price, volume);
  });
}

void KxClientEvents::watchRows(IDispatch* watcher) {
  // The new watcher gets its reference before the swap; the reference held for the old one is
  // dropped after it.
  if (watcher) watcher->AddRef();
  IDispatch* old = nullptr;
  {
    boost::lock_guard<boost::mutex> hold(objectLock_);
    old = std::exchange(rowsWatcher_, watcher);
  }
  if (old) old->Release();  // outside the lock: the watcher may call back
}

void KxClientEvents::fireRowsDone(DISPID rowEvent, int32_t rows) {
  IDispatch* watcher = nullptr;
  {
    boost::lock_guard<boost::mutex> hold(objectLock_);
    watcher = rowsWatcher_;
    // The reference is added under the lock, so a watchRows during the Invoke cannot release the
    // watcher in use; the Invoke's result is ignored.
    if (watcher) watcher->AddRef();
  }
  if (!watcher) return;
  // Dispatch order: the last argument first.
  VARIANT values[2];
  for (VARIANT& v : values) {
    VariantInit(&v);
    v.vt = VT_I4;
  }
  // Index 0 holds the last declared argument, so the watcher receives (rowEvent, rows).
  values[0].lVal = rows;
  values[1].lVal = rowEvent;
  DISPPARAMS params{values, nullptr, 2, 0};
  watcher->Invoke(DISPID_RowsDone, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                  nullptr);
  watcher->Release();
}

void KxClientEvents::fireClaimedConnected() {
  fireToSinks(DISPID_Connected, {}, Rules{"Error while firing Connected event ", "No listeners for connect event"});
}

bool KxClientEvents::claimDisconnected() {
  int32_t open = 1;
  // Only the caller that finds 1 swaps it to 0 and gets true. If two threads end one session, one
  // fires Disconnected and the other gets false.
  return sessionOpen_.compare_exchange_strong(open, 0);
}

void KxClientEvents::fireClaimedDisconnected(const char* reason) {
  const EventValue values[] = {reason};
  fireToSinks(DISPID_Disconnected, values,
              Rules{"Error while firing Disconnected event ", "No listeners for disconnect event"});
}

}  // namespace kx
