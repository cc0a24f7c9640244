// The component as a Python object: KxServer created through the host code
// kxcli uses, methods called by their type-library names, events queued by
// the component's threads into channels (q3py_channels.h) that Python takes a
// batch at a time. Calls into the component run without the GIL; the
// component's threads never take it.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "kxcli_component.h"
#include "q3py_channels.h"
#include "q3py_convert.h"

namespace q3py {

// Where a failed load or creation of the component is reported.
class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Client;

// A channel as Python sees it: batches made into Python objects of its form.
class ChannelHandle {
 public:
  ChannelHandle(std::shared_ptr<Router> router, std::shared_ptr<Converter> converter, std::shared_ptr<Channel> channel,
                Form form, std::atomic<std::thread::id>* deliveryThread);

  // What waits, as a list (empty: nothing); None once the channel has ended
  // and nothing is left.
  pybind11::object take();
  // take() after waiting without the GIL up to `timeout` seconds (None: without end).
  pybind11::object waitTake(std::optional<double> timeout);
  void want(const std::string& event, bool wanted);
  // Callbacks only: which forms to make of an event (dict, dataclass).
  void setForms(const std::string& event, bool dict, bool typed);
  void dispatched() { channel_->dispatched(); }
  int fd() const { return channel_->fd(); }
  void clearWakeup() { channel_->clearWakeup(); }
  pybind11::dict stats() const;
  void close() { channel_->close(true); }
  Channel* channel() const { return channel_.get(); }

 private:
  pybind11::object batch(const Entries& entries, bool closed);

  std::shared_ptr<Router> router_;
  std::shared_ptr<Converter> converter_;
  std::shared_ptr<Channel> channel_;
  Form form_;
  std::vector<uint8_t> forms_;
  std::atomic<std::thread::id>* deliveryThread_;  // callbacks only: set by waitTake
};

pybind11::dict statsDict(const ChannelStats& stats);
// The index of an event by its type-library name; ValueError if none.
uint16_t eventIndex(const std::string& name);
// Its parameters' names, in declaration order.
const std::vector<std::string>& parameterNames(uint16_t event);

class Client {
 public:
  // Throws OpenError.
  Client(const std::string& modulePath, size_t callbacksCapacity);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One argument per declared in-parameter, in order: None for a null text,
  // else the value's text, read by the declared type. Answers the result line
  // as a dict ({"call", "hresult", then "error" and "source" or "result"}).
  // Events the component fired on this thread during the call have reached
  // the callbacks when it returns (unless it runs on their thread).
  pybind11::dict call(const std::string& method, const std::vector<std::optional<std::string>>& arguments);

  // The channel of the callbacks (every event but quotes, books and trades,
  // which it takes when asked to; the ends of query answers).
  std::shared_ptr<ChannelHandle> callbacks() const { return callbacks_; }
  // A stream's channel: the events named (all when empty) as dicts or dataclasses.
  std::shared_ptr<ChannelHandle> openChannel(const std::vector<std::string>& events, size_t capacity, bool typed);
  void setPolicy(const std::string& event, const std::string& symbol, int policy);
  pybind11::dict stats() const { return statsDict(router_->stats()); }

  // Ends every channel and releases the object; no event arrives after it. Idempotent.
  void close();

 private:
  std::shared_ptr<Router> router_;
  std::shared_ptr<Converter> converter_;
  std::shared_ptr<ChannelHandle> callbacks_;
  std::atomic<std::thread::id> deliveryThread_{};
  // The module's functions (texts' lengths), for the sink.
  std::shared_ptr<std::atomic<const quarnel3::host::Runtime*>> runtime_ =
      std::make_shared<std::atomic<const quarnel3::host::Runtime*>>(nullptr);
  std::unique_ptr<kxcli::Component> component_;
  // Calls hold it shared, close() exclusively: the object is never released
  // under a call that another thread is making.
  std::shared_mutex inUse_;
};

// The component module registered for Quarnel3.KxServer, if any.
std::optional<std::string> registeredModule();

}  // namespace q3py
