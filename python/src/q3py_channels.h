// The events on their way from the component's threads to Python: one bounded
// channel per consumer (the callbacks' thread, each stream), filled by the
// component's threads and emptied a batch at a time. What a channel does when
// it fills is the subscription's policy: block (the producer waits), conflate
// (the latest per symbol is kept) or drop (new events are dropped). Every
// conflated or dropped event is counted. No Python here: the producers never
// need the GIL.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kxcli_output.h"

namespace q3py {

enum class Policy : uint8_t { kBlock = 0, kConflate = 1, kDrop = 2 };

class EventPool;

// An event's values without its name, shared by the channels that take it.
struct EventData {
  uint16_t event = 0;  // index into the component's event table
  std::vector<kxcli::Value> values;
  std::atomic<uint32_t> refs{0};
  EventPool* pool = nullptr;
};

// A counted reference to an EventData; the last one gives it back to its pool.
class EventRef {
 public:
  EventRef() = default;
  explicit EventRef(EventData* data) : data_(data) {
    if (data_) data_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  EventRef(const EventRef& other) : EventRef(other.data_) {}
  EventRef(EventRef&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  EventRef& operator=(EventRef other) noexcept {
    std::swap(data_, other.data_);
    return *this;
  }
  ~EventRef() { release(); }
  const EventData& operator*() const { return *data_; }
  const EventData* operator->() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void release();
  EventData* data_ = nullptr;
};

// Spent events' storage kept for the next ones (with their vectors' and
// texts' capacity), so that a busy stream does not make the allocator grow
// and give back its heap at every batch.
class EventPool {
 public:
  EventPool() = default;
  ~EventPool();
  EventPool(const EventPool&) = delete;
  EventPool& operator=(const EventPool&) = delete;
  EventData* get();
  void put(EventData* data);

 private:
  static constexpr size_t kMaxSpare = 65536;
  std::mutex mutex_;
  std::vector<EventData*> spare_;
};

struct Entry {
  EventRef data;  // null: the end of a query answer
  uint16_t rowEvent = 0;                  // for an end of answer: its row event and row count
  int32_t rows = 0;
  uint64_t sequence = 0;
};
using Entries = std::list<Entry>;

struct ChannelStats {
  uint64_t produced = 0;   // events offered to the channel
  uint64_t delivered = 0;  // handed over to Python
  uint64_t conflated = 0;  // replaced by a later one of the same subscription
  uint64_t dropped = 0;    // not queued: the channel was full
  uint64_t queued = 0;     // waiting now
  uint64_t maxQueued = 0;  // the most that waited at once
  uint64_t waits = 0;      // times a producer waited for room
  void add(const ChannelStats& other);
};

class Router;

class Channel {
 public:
  Channel(Router& router, size_t capacity, std::vector<uint8_t> wanted, bool rowsDone);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // What is queued, in arrival order; empty when nothing is. `closed` tells
  // whether the channel has ended (it answers what was left first).
  Entries take(bool* closed);
  // take() after waiting up to `timeoutMs` (negative: without end) for an
  // entry or the end.
  Entries waitTake(int timeoutMs, bool* closed);
  // Whether the channel takes events of this index from now on.
  void want(uint16_t event, bool wanted);
  // The batch taken last has been handled: calls waiting for it go on.
  void dispatched();
  // Readable while entries wait or the channel has ended (for an event loop).
  int fd() const { return wakeFd_; }
  void clearWakeup();
  ChannelStats stats() const;
  // Ends the channel: producers no longer wait for it; `discard` drops what
  // is queued.
  void close(bool discard);

 private:
  void closeLocked(bool discard);
  friend class Router;
  // A subscription's entries in the queue (a book snapshot's rows, or one
  // quote) since the last take.
  struct Group {
    std::vector<Entries::iterator> entries;
    bool whole = false;     // began after the last take (its first row is queued)
    bool complete = false;  // its last row has come
    bool dropping = false;  // the snapshot is being dropped
  };
  enum class Offer { kDone, kFull };

  bool wants(uint16_t event) const { return event < wanted_.size() && wanted_[event]; }
  bool full() const { return queue_.size() >= capacity_; }
  // Under the router's lock.
  Offer offer(const EventRef& data, Policy policy, const std::string* key, int row, int nrows,
              uint64_t sequence);
  void append(Entry entry);
  void conflate(Group& group, const EventRef& data, uint64_t sequence);
  void offerRowsDone(uint16_t rowEvent, int32_t rows, uint64_t sequence);
  void signal();
  Entries takeLocked(bool* closed);

  Router& router_;
  const size_t capacity_;
  std::vector<uint8_t> wanted_;
  const bool rowsDone_;
  Entries queue_;
  std::unordered_map<std::string, Group> groups_;
  ChannelStats stats_;
  std::condition_variable ready_;
  std::condition_variable handled_;
  bool ready() const;
  size_t lastBatch_ = 0;  // of waitTake
  uint64_t firstTaken_ = 0;
  uint64_t takenSequence_ = 0;
  uint64_t dispatchedSequence_ = 0;
  bool closed_ = false;
  std::thread::id consumer_;  // the thread that took last
  int wakeFd_ = -1;
  bool signalled_ = false;
};

// The component's events spread to the channels, with the policy of each
// subscription. Producers call push and rowsDone; Client::call brackets each
// call into the component with beginCall/endCall.
class Router {
 public:
  // The indices of the quotes, book and trades events, whose first value is
  // the symbol (and, for the book, the next two its row and rows).
  Router(uint16_t quoteEvent, uint16_t bookEvent, uint16_t tickEvent);

  std::shared_ptr<Channel> open(size_t capacity, std::vector<uint8_t> wanted, bool rowsDone);
  void remove(Channel* channel);

  void setPolicy(uint16_t event, const std::string& symbol, Policy policy);
  Policy defaultPolicy(uint16_t event) const;

  // Storage for an event's values, to fill and push.
  EventData* fresh() { return pool_.get(); }
  // Queues an event (filled from fresh()) to the channels that take it;
  // `names` are its fields' names.
  void push(EventData* event, const std::vector<std::string>& names);
  void rowsDone(uint16_t rowEvent, int32_t rows);

  // While a channel's consumer is inside a call into the component,
  // producers do not wait for that channel's room: the call may need the
  // component's thread that would wait.
  void beginCall();
  // Waits (bounded) until the events the calling thread fired during the call
  // have been handed to the callbacks, unless it is the thread that hands
  // them over (it would wait for itself).
  void endCall(Channel* callbacks, bool onDeliveryThread);

  ChannelStats stats() const;
  // Every channel ends; producers go on without waiting.
  void close();
  // Field names of an event as its first line gave them (empty before).
  std::vector<std::string> names(uint16_t event) const;

 private:
  friend class Channel;
  bool market(uint16_t event) const { return event == quote_ || event == book_ || event == tick_; }
  Policy policyFor(uint16_t event, const std::string& symbol) const;
  bool calling(std::thread::id thread) const;
  // The first sequence number the callbacks have not handled yet (none: the most).
  uint64_t gateLocked() const;

  EventPool pool_;  // first: outlives every entry
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::vector<Channel*> channels_;
  std::unordered_map<std::string, Policy> policies_;  // event index as a char, then the symbol
  std::vector<std::vector<std::string>> names_;
  ChannelStats closedStats_;  // of the channels that are gone
  uint64_t sequence_ = 0;
  std::vector<std::thread::id> callers_;  // threads inside a call into the component
  bool closed_ = false;
  const uint16_t quote_, book_, tick_;
};

}  // namespace q3py
