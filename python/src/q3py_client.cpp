/*
 * Binds a loaded component to Python. The constructor opens it with two sinks: the event sink
 * turns each fired event's DISPPARAMS into an EventData pushed into the shared Router, and the row
 * sink reports the ends of query answers. ChannelHandle wraps a Router channel and turns the
 * entries it takes into Python objects through the shared Converter, letting go of the GIL only
 * while it waits. Client::call releases the GIL, holds inUse_ shared and brackets the component
 * call with beginCall and endCall. close() closes the router first, then takes inUse_ exclusively
 * before it releases the component.
 */
#include "q3py_client.h"

#include <cmath>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "q3py_values.h"
#include "quarnel3/host.h"
#include "quarnel3/quarnel3.h"

namespace py = pybind11;

namespace q3py {

namespace {

// Event indices run from 0 to this count minus one, in the order of the type-library event table.
constexpr size_t kEventCount = std::size(kKxClientEvents);

const std::unordered_map<std::string, uint16_t>& eventIndices() {
  // Built once, on first use, from the static event table, and mapped from each name to its
  // position; C++ makes the initialization of this local static thread-safe, and with duplicate
  // names emplace keeps the first index.
  static const std::unordered_map<std::string, uint16_t> indices = [] {
    std::unordered_map<std::string, uint16_t> out;
    for (size_t i = 0; i < kEventCount; ++i) out.emplace(kKxClientEvents[i].name, static_cast<uint16_t>(i));
    return out;
  }();
  return indices;
}

// An event's arguments (last first in `params`) as values in declaration
// order, straight from the sink: no line of named values in between.
void pushEvent(Router& router, const KxMemberInfo& event, const DISPPARAMS& params,
               const quarnel3::host::Runtime& runtime) {
  // The index is the event's offset in kKxClientEvents, so `event` must point into that table; the
  // third entry, for example, gives index 2.
  const auto index = static_cast<uint16_t>(&event - kKxClientEvents);
  EventData* data = router.fresh();
  data->event = index;
  const UINT count = params.cArgs;
  // Pre-sized with nulls so that each slot can be assigned by position.
  data->values.resize(count, kxcli::Value::null());
  // Reverses the argument order: with three arguments, rgvarg[2] becomes values[0] and rgvarg[0]
  // becomes values[2].
  for (UINT i = 0; i < count; ++i) data->values[i] = kxcli::readVariant(params.rgvarg[count - 1 - i], runtime);
  const std::vector<std::string>& names = parameterNames(index);
  // The declared names label the values only when their count matches the arguments received; any
  // other count falls back to positional names.
  if (names.size() == count) return router.push(data, names);
  std::vector<std::string> numbered;  // not as declared: arg0, arg1, ...
  for (UINT i = 0; i < count; ++i) numbered.push_back("arg" + std::to_string(i));
  router.push(data, numbered);
}

}  // namespace

// The parameters' names of each event, as the dicts name the fields.
const std::vector<std::string>& parameterNames(uint16_t event) {
  // Built once from the static table, holding one list per event with the names of its paramCount
  // parameters.
  static const std::vector<std::vector<std::string>> names = [] {
    std::vector<std::vector<std::string>> out(kEventCount);
    for (size_t i = 0; i < kEventCount; ++i) {
      for (int p = 0; p < kKxClientEvents[i].paramCount; ++p) out[i].push_back(kKxClientEvents[i].params[p].name);
    }
    return out;
  }();
  // at() throws std::out_of_range for an index past the table instead of reading beyond it.
  return names.at(event);
}

uint16_t eventIndex(const std::string& name) {
  const auto found = eventIndices().find(name);
  // This reaches Python as ValueError. An unknown name given to want, setForms, openChannel or
  // setPolicy therefore fails before any channel or the router is touched.
  if (found == eventIndices().end()) throw py::value_error("no event '" + name + "'");
  return found->second;
}

py::dict statsDict(const ChannelStats& stats) {
  py::dict out;
  out["produced"] = stats.produced;
  out["delivered"] = stats.delivered;
  out["conflated"] = stats.conflated;
  out["dropped"] = stats.dropped;
  out["queued"] = stats.queued;
  out["max_queued"] = stats.maxQueued;
  out["waits"] = stats.waits;
  return out;
}

// ---- ChannelHandle --------------------------------------------------------------

ChannelHandle::ChannelHandle(std::shared_ptr<Router> router, std::shared_ptr<Converter> converter,
                             std::shared_ptr<Channel> channel, Form form,
                             std::atomic<std::thread::id>* deliveryThread)
    : router_(std::move(router)),
      converter_(std::move(converter)),
      channel_(std::move(channel)),
      form_(form),
      forms_(kEventCount, 1),
      deliveryThread_(deliveryThread) {}

py::object ChannelHandle::batch(const Entries& entries, bool closed) {
  // An empty batch from a channel that is still open becomes an empty list; None comes back only
  // when the batch is empty and the channel is closed.
  if (entries.empty() && closed) return py::none();
  return convertBatch(*converter_, entries, form_, forms_);
}

py::object ChannelHandle::take() {
  // The channel's lock is held only for moments, and never by anyone who
  // waits for the GIL: no need to let go of it.
  bool closed = false;
  const Entries entries = channel_->take(&closed);
  return batch(entries, closed);
}

py::object ChannelHandle::waitTake(std::optional<double> timeout) {
  // Records the thread that waits on the callbacks so that Client::call can tell whether it is
  // running on it; stream handles have no pointer.
  if (deliveryThread_) deliveryThread_->store(std::this_thread::get_id());
  bool closed = false;
  Entries entries;
  {
    py::gil_scoped_release released;
    // Seconds become whole milliseconds rounded up, negatives clamp to 0 and None becomes -1. For
    // example, 0.0015 gives 2 ms and -3 gives 0.
    const int ms = timeout ? static_cast<int>(std::ceil(std::max(*timeout, 0.0) * 1000)) : -1;
    entries = channel_->waitTake(ms, &closed);
  }
  return batch(entries, closed);
}

void ChannelHandle::want(const std::string& event, bool wanted) { channel_->want(eventIndex(event), wanted); }

void ChannelHandle::setForms(const std::string& event, bool dict, bool typed) {
  // Packs the flags into the mask convertBatch reads: dict only is 1, dataclass only 2, both 3,
  // neither 0. Every event starts at 1.
  forms_[eventIndex(event)] = static_cast<uint8_t>((dict ? 1 : 0) | (typed ? 2 : 0));
}

py::dict ChannelHandle::stats() const { return statsDict(channel_->stats()); }

// ---- Client ---------------------------------------------------------------------------

Client::Client(const std::string& modulePath, size_t callbacksCapacity)
    : router_(std::make_shared<Router>(eventIndex("UpdateQuote"), eventIndex("UpdateBidAsk"), eventIndex("AddTick"))),
      converter_(std::make_shared<Converter>(router_)) {
  // The callbacks take every event but the market's until asked.
  std::vector<uint8_t> wanted(kEventCount, 1);
  // The three market events start unwanted on the callbacks; the Router above was given the same
  // three indices.
  for (const char* market : {"UpdateQuote", "UpdateBidAsk", "AddTick"}) wanted[eventIndex(market)] = 0;
  // Form::kCallbacks together with the deliveryThread_ pointer makes this the one handle that
  // records its waiting thread.
  callbacks_ = std::make_shared<ChannelHandle>(router_, converter_,
                                               router_->open(callbacksCapacity, std::move(wanted), true),
                                               Form::kCallbacks, &deliveryThread_);
  std::string error;
  const auto& indices = eventIndices();
  {
    py::gil_scoped_release released;
    // Opened without the GIL. The event sink holds its own copies of the router and runtime
    // pointers, and the row sink reads the static name map.
    component_ = kxcli::Component::openRaw(
        modulePath,
        [router = router_, runtime = runtime_](const KxMemberInfo* event, const DISPPARAMS& params) {
          // Events are dropped while the runtime pointer is still null, which is before the
          // constructor stores it, as well as events with no table entry.
          const quarnel3::host::Runtime* functions = runtime->load();
          if (event && functions) pushEvent(*router, *event, params, *functions);
        },
        &error,
        [router = router_, &indices](const std::string& rowEvent, int32_t rows) {
          // Ends of answers for event names missing from the table are ignored.
          const auto found = indices.find(rowEvent);
          if (found != indices.end()) router->rowsDone(found->second, rows);
        });
  }
  // On failure the router is closed so its channels end, and the text that openRaw wrote into
  // `error` becomes the OpenError.
  if (!component_) {
    router_->close();
    throw OpenError(error);
  }
  // Set before any call: no event comes before the first.
  runtime_->store(&component_->runtime());
}

// Destruction releases the component even when Python never called close().
Client::~Client() { close(); }

py::dict Client::call(const std::string& method, const std::vector<std::optional<std::string>>& arguments) {
  std::vector<kxcli::Word> words;
  words.reserve(arguments.size());
  for (const auto& argument : arguments) {
    // A None argument becomes a Word with the null flag set; any other value passes its text with
    // the flag clear.
    words.push_back(argument ? kxcli::Word{*argument, false} : kxcli::Word{"null", true});
  }
  kxcli::Line line;
  {
    py::gil_scoped_release released;
    // With a shared hold, calls on several threads can run at once, while close() waits for them
    // to finish.
    std::shared_lock<std::shared_mutex> hold(inUse_);
    if (!component_) {
      // After close(), the component is not called; a result line of the usual shape comes back,
      // carrying E_UNEXPECTED.
      line = {{"call", kxcli::Value::text(method)}, {"hresult", kxcli::Value::integer(E_UNEXPECTED)},
              {"error", kxcli::Value::text("the client is closed")}, {"source", kxcli::Value::text("quarnel3")}};
    } else {
      router_->beginCall();
      line = component_->call(method, words);
      // endCall is told whether the caller is the thread last recorded by waitTake on the
      // callbacks, which is the case the header excludes from delivery before return.
      router_->endCall(callbacks_->channel(), deliveryThread_.load() == std::this_thread::get_id());
    }
  }
  return toDict(line);
}

std::shared_ptr<ChannelHandle> Client::openChannel(const std::vector<std::string>& events, size_t capacity,
                                                   bool typed) {
  // An empty list wants every event. Otherwise only the named events are set, and an unknown name
  // throws before any channel is opened.
  std::vector<uint8_t> wanted(kEventCount, events.empty() ? 1 : 0);
  for (const std::string& event : events) wanted[eventIndex(event)] = 1;
  return std::make_shared<ChannelHandle>(router_, converter_, router_->open(capacity, std::move(wanted), false),
                                         typed ? Form::kTyped : Form::kDicts, nullptr);
}

void Client::setPolicy(const std::string& event, const std::string& symbol, int policy) {
  // Accepts the integers from 0 up to the value of Policy::kDrop; anything else raises ValueError.
  if (policy < 0 || policy > static_cast<int>(Policy::kDrop)) throw py::value_error("no such policy");
  router_->setPolicy(eventIndex(event), symbol, static_cast<Policy>(policy));
}

void Client::close() {
  {
    py::gil_scoped_release released;
    // The router closes first, ending every channel. The exclusive lock then waits out calls in
    // flight before the component is released; a second close() finds component_ already null.
    router_->close();
    std::unique_lock<std::shared_mutex> hold(inUse_);
    if (component_) component_->release();
    component_.reset();
  }
}

std::optional<std::string> registeredModule() {
  // Looks up the CLSID registered for the ProgID, then its in-process server path; with no CLSID
  // the answer is nullopt.
  const auto clsid = quarnel3::host::clsidFromProgId(kKxServerProgId);
  if (!clsid) return std::nullopt;
  return quarnel3::host::inprocServerPath(*clsid);
}

}  // namespace q3py
