#include "q3py_channels.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace q3py {

namespace {

// The latest entry the calling thread fired into the callbacks' channel
// during its current call into the component (0: none).
thread_local uint64_t firedDuringCall = 0;
thread_local int callDepth = 0;

// A call waits at most this long for its own events to reach the callbacks.
constexpr auto kCallEventsWait = std::chrono::seconds(10);
// A consumer that took a batch of at least kBusyBatch lingers this long
// before it takes fewer again.
constexpr size_t kBusyBatch = 16;
constexpr auto kLinger = std::chrono::microseconds(200);
// How long a producer waits at a time for room while the consumer is in a call.
constexpr auto kConsumerInCallPause = std::chrono::milliseconds(2);

}  // namespace

void ChannelStats::add(const ChannelStats& other) {
  produced += other.produced;
  delivered += other.delivered;
  conflated += other.conflated;
  dropped += other.dropped;
  queued += other.queued;
  maxQueued = std::max(maxQueued, other.maxQueued);
  waits += other.waits;
}

// ---- EventRef, EventPool ----------------------------------------------------------

void EventRef::release() {
  if (data_ && data_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) data_->pool->put(data_);
  data_ = nullptr;
}

EventPool::~EventPool() {
  for (EventData* data : spare_) delete data;
}

EventData* EventPool::get() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!spare_.empty()) {
      EventData* data = spare_.back();
      spare_.pop_back();
      return data;
    }
  }
  auto* data = new EventData;
  data->pool = this;
  return data;
}

void EventPool::put(EventData* data) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (spare_.size() < kMaxSpare) {
      spare_.push_back(data);
      return;
    }
  }
  delete data;
}

// ---- Channel -------------------------------------------------------------------

Channel::Channel(Router& router, size_t capacity, std::vector<uint8_t> wanted, bool rowsDone)
    : router_(router), capacity_(std::max<size_t>(capacity, 1)), wanted_(std::move(wanted)), rowsDone_(rowsDone) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Channel::~Channel() {
  router_.remove(this);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Channel::signal() {
  ready_.notify_all();
  if (signalled_ || wakeFd_ < 0) return;
  const uint64_t one = 1;
  signalled_ = ::write(wakeFd_, &one, sizeof one) == sizeof one;
}

void Channel::clearWakeup() {
  std::lock_guard<std::mutex> hold(router_.mutex_);
  uint64_t count = 0;
  if (wakeFd_ >= 0 && ::read(wakeFd_, &count, sizeof count) < 0) count = 0;
  signalled_ = false;
  // Still something to take (or the end): stay readable.
  if (!queue_.empty() || closed_) signal();
}

void Channel::append(Entry entry) {
  const bool wasEmpty = queue_.empty();
  queue_.push_back(std::move(entry));
  stats_.maxQueued = std::max<uint64_t>(stats_.maxQueued, queue_.size());
  if (wasEmpty) signal();
}

void Channel::conflate(Group& group, const EventRef& data, uint64_t sequence) {
  // One quote per subscription waits at most: the newer takes the older's
  // node to the end of the queue, so that the order stays that of arrival.
  const Entries::iterator node = group.entries.front();
  queue_.splice(queue_.end(), queue_, node);
  node->data = data;
  node->sequence = sequence;
  ++stats_.conflated;
}

Channel::Offer Channel::offer(const EventRef& data, Policy policy, const std::string* key,
                              int row, int nrows, uint64_t sequence) {
  const bool bookRow = row >= 0;
  if (policy == Policy::kBlock || key == nullptr) {
    if (full()) return Offer::kFull;
    append(Entry{data, 0, 0, sequence});
    return Offer::kDone;
  }
  Group& group = groups_[*key];
  if (policy == Policy::kDrop) {
    // A book is dropped a whole snapshot at a time, never torn.
    if (!bookRow || row == 0) group.dropping = full();
    if (group.dropping) {
      ++stats_.dropped;
      return Offer::kDone;
    }
    append(Entry{data, 0, 0, sequence});
    return Offer::kDone;
  }
  if (!bookRow && !group.entries.empty()) {
    conflate(group, data, sequence);
    return Offer::kDone;
  }
  if (bookRow && row == 0) {
    // A new snapshot replaces a whole one that still waits.
    if (group.whole && group.complete) {
      for (const Entries::iterator& node : group.entries) queue_.erase(node);
      stats_.conflated += group.entries.size();
    }
    group = Group{};
    group.whole = true;
  }
  append(Entry{data, 0, 0, sequence});
  group.entries.push_back(std::prev(queue_.end()));
  group.complete = !bookRow || row + 1 >= nrows;
  return Offer::kDone;
}

void Channel::offerRowsDone(uint16_t rowEvent, int32_t rows, uint64_t sequence) {
  append(Entry{EventRef(), rowEvent, rows, sequence});
}

Entries Channel::takeLocked(bool* closed) {
  consumer_ = std::this_thread::get_id();
  Entries batch;
  // A stream gets an event only after the callbacks have run for it (the
  // state they keep is then up to date).
  const uint64_t gate = rowsDone_ ? UINT64_MAX : router_.gateLocked();
  auto end = queue_.begin();
  while (end != queue_.end() && end->sequence < gate) ++end;
  batch.splice(batch.end(), queue_, queue_.begin(), end);
  if (queue_.empty()) {
    groups_.clear();
  } else {
    // What stays keeps its place in its subscription's group.
    for (auto& [key, group] : groups_) {
      const size_t before = group.entries.size();
      std::erase_if(group.entries, [&](const Entries::iterator& node) { return node->sequence < gate; });
      if (group.entries.size() != before) group.whole = false;  // part of it was handed over
    }
  }
  // A producer that waited for room queues its event after later ones of
  // other threads: the batch's first and last by number, not by place.
  uint64_t first = UINT64_MAX, last = 0;
  for (const Entry& entry : batch) {
    if (entry.data) ++stats_.delivered;
    first = std::min(first, entry.sequence);
    last = std::max(last, entry.sequence);
  }
  if (!batch.empty()) {
    firstTaken_ = first;
    takenSequence_ = last;
    router_.room_.notify_all();
  }
  *closed = closed_ && queue_.empty();
  return batch;
}

bool Channel::ready() const {
  if (closed_) return true;
  if (queue_.empty()) return false;
  return rowsDone_ || queue_.front().sequence < router_.gateLocked();
}

Entries Channel::take(bool* closed) {
  std::lock_guard<std::mutex> hold(router_.mutex_);
  return takeLocked(closed);
}

Entries Channel::waitTake(int timeoutMs, bool* closed) {
  std::unique_lock<std::mutex> hold(router_.mutex_);
  const auto isReady = [this] { return ready(); };
  if (timeoutMs < 0) {
    ready_.wait(hold, isReady);
  } else {
    ready_.wait_for(hold, std::chrono::milliseconds(timeoutMs), isReady);
  }
  // Events coming fast: a moment more makes one batch of many, rather than a
  // wake-up for every few.
  if (lastBatch_ >= kBusyBatch && queue_.size() < kBusyBatch && !closed_) {
    ready_.wait_for(hold, kLinger, [this] { return closed_; });
  }
  Entries batch = takeLocked(closed);
  lastBatch_ = batch.size();
  return batch;
}

void Channel::want(uint16_t event, bool wanted) {
  std::lock_guard<std::mutex> hold(router_.mutex_);
  if (event >= wanted_.size()) wanted_.resize(event + 1u, 0);
  wanted_[event] = wanted ? 1 : 0;
}

void Channel::dispatched() {
  std::lock_guard<std::mutex> hold(router_.mutex_);
  dispatchedSequence_ = takenSequence_;
  handled_.notify_all();
  // The streams may take what waited for the callbacks.
  for (Channel* channel : router_.channels_) {
    if (channel != this && !channel->queue_.empty()) channel->signal();
  }
}

ChannelStats Channel::stats() const {
  std::lock_guard<std::mutex> hold(router_.mutex_);
  ChannelStats out = stats_;
  out.queued = queue_.size();
  return out;
}

void Channel::close(bool discard) {
  std::lock_guard<std::mutex> hold(router_.mutex_);
  closeLocked(discard);
}

void Channel::closeLocked(bool discard) {
  closed_ = true;
  if (discard) {
    // Nobody takes them any more: they count as dropped.
    for (const Entry& entry : queue_) {
      if (entry.data) ++stats_.dropped;
    }
    queue_.clear();
    groups_.clear();
  }
  signal();
  handled_.notify_all();
  router_.room_.notify_all();
}

// ---- Router ----------------------------------------------------------------------

Router::Router(uint16_t quoteEvent, uint16_t bookEvent, uint16_t tickEvent)
    : quote_(quoteEvent), book_(bookEvent), tick_(tickEvent) {}

std::shared_ptr<Channel> Router::open(size_t capacity, std::vector<uint8_t> wanted, bool rowsDone) {
  auto channel = std::make_shared<Channel>(*this, capacity, std::move(wanted), rowsDone);
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) channel->closed_ = true;
  channels_.push_back(channel.get());
  return channel;
}

void Router::remove(Channel* channel) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto at = std::find(channels_.begin(), channels_.end(), channel);
  if (at == channels_.end()) return;
  ChannelStats last = channel->stats_;
  last.queued = 0;
  closedStats_.add(last);
  channels_.erase(at);
  room_.notify_all();
}

void Router::setPolicy(uint16_t event, const std::string& symbol, Policy policy) {
  std::lock_guard<std::mutex> hold(mutex_);
  policies_[std::string(1, static_cast<char>(event)) + symbol] = policy;
}

Policy Router::defaultPolicy(uint16_t event) const {
  return event == quote_ || event == book_ ? Policy::kConflate : Policy::kBlock;
}

Policy Router::policyFor(uint16_t event, const std::string& key) const {
  const auto found = policies_.find(key);
  return found != policies_.end() ? found->second : defaultPolicy(event);
}

std::vector<std::string> Router::names(uint16_t event) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return event < names_.size() ? names_[event] : std::vector<std::string>{};
}

void Router::push(EventData* fresh, const std::vector<std::string>& names) {
  const EventRef data(fresh);
  const uint16_t event = fresh->event;
  // Quotes, books and trades: their subscription is the symbol.
  std::string key;
  int row = -1, nrows = 0;
  const bool keyed = market(event) && !data->values.empty() && data->values[0].kind() == kxcli::Value::Kind::kText;
  if (keyed) key = std::string(1, static_cast<char>(event)) + data->values[0].asText();
  if (keyed && event == book_ && data->values.size() > 2) {
    row = static_cast<int>(data->values[1].asInteger());
    nrows = static_cast<int>(data->values[2].asInteger());
  }
  std::unique_lock<std::mutex> hold(mutex_);
  if (event >= names_.size()) names_.resize(event + 1u);
  if (names_[event].size() != data->values.size()) names_[event] = names;
  if (closed_) return;
  const Policy policy = keyed ? policyFor(event, key) : Policy::kBlock;
  const uint64_t sequence = ++sequence_;
  const std::vector<Channel*> targets = channels_;
  for (Channel* channel : targets) {
    if (channel->closed_ || !channel->wants(event)) continue;
    bool waited = false;
    // Gone (or ended) while this producer waited: nothing more to do for it.
    while (std::find(channels_.begin(), channels_.end(), channel) != channels_.end() && !channel->closed_) {
      Channel::Offer offered = channel->offer(data, policy, keyed ? &key : nullptr, row, nrows, sequence);
      if (offered == Channel::Offer::kFull && !waited) ++channel->stats_.waits;
      // An event fired inside a call must not wait: the caller may be the
      // one who would make room. While the channel's consumer is in a call
      // the producer waits only briefly at a time, since the call may need
      // this very thread: at worst one event per pause goes over the bound.
      if (offered == Channel::Offer::kFull && !closed_ && callDepth == 0) {
        const bool consumerCalling = calling(channel->consumer_);
        waited = true;
        if (!consumerCalling) {
          room_.wait(hold);
          continue;
        }
        if (room_.wait_for(hold, kConsumerInCallPause) == std::cv_status::no_timeout) continue;
      }
      if (offered == Channel::Offer::kFull) channel->append(Entry{data, 0, 0, sequence});
      ++channel->stats_.produced;
      if (callDepth > 0 && channel->rowsDone_) firedDuringCall = sequence;
      break;
    }
  }
}

void Router::rowsDone(uint16_t rowEvent, int32_t rows) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) return;
  const uint64_t sequence = ++sequence_;
  for (Channel* channel : channels_) {
    if (!channel->rowsDone_ || channel->closed_) continue;
    channel->offerRowsDone(rowEvent, rows, sequence);
    if (callDepth > 0) firedDuringCall = sequence;
  }
}

bool Router::calling(std::thread::id thread) const {
  return std::find(callers_.begin(), callers_.end(), thread) != callers_.end();
}

void Router::beginCall() {
  if (callDepth++ > 0) return;
  firedDuringCall = 0;
  std::lock_guard<std::mutex> hold(mutex_);
  callers_.push_back(std::this_thread::get_id());
  room_.notify_all();
}

void Router::endCall(Channel* callbacks, bool onDeliveryThread) {
  if (--callDepth > 0) return;
  std::unique_lock<std::mutex> hold(mutex_);
  const auto caller = std::find(callers_.begin(), callers_.end(), std::this_thread::get_id());
  if (caller != callers_.end()) callers_.erase(caller);
  const uint64_t fired = std::exchange(firedDuringCall, 0);
  if (fired == 0 || callbacks == nullptr || onDeliveryThread) return;
  callbacks->handled_.wait_for(hold, kCallEventsWait,
                               [&] { return callbacks->dispatchedSequence_ >= fired || callbacks->closed_; });
}

uint64_t Router::gateLocked() const {
  const Channel* callbacks = nullptr;
  for (const Channel* channel : channels_) {
    if (channel->rowsDone_) callbacks = channel;
  }
  if (callbacks == nullptr || callbacks->closed_) return UINT64_MAX;
  if (callbacks->dispatchedSequence_ < callbacks->takenSequence_) return callbacks->firstTaken_;
  return callbacks->queue_.empty() ? UINT64_MAX : callbacks->queue_.front().sequence;
}

ChannelStats Router::stats() const {
  std::lock_guard<std::mutex> hold(mutex_);
  ChannelStats out = closedStats_;
  for (const Channel* channel : channels_) {
    ChannelStats one = channel->stats_;
    one.queued = channel->queue_.size();
    out.add(one);
  }
  return out;
}

void Router::close() {
  std::lock_guard<std::mutex> hold(mutex_);
  closed_ = true;
  // The callbacks' channel drops what waits: no event reaches a callback
  // after close; streams end after what they hold.
  for (Channel* channel : channels_) channel->closeLocked(channel->rowsDone_);
}

}  // namespace q3py
