#include "kx_session_lock.h"

#include <new>
#include <utility>

namespace kx {

void SessionLock::lock() {
  mutex_.lock();
  ++depth_;
}

void SessionLock::release(bool awaitOwn) {
  const bool last = --depth_ == 0;
  const uint64_t posted = last ? std::exchange(postedHere_, 0) : 0;
  mutex_.unlock();
  if (!last) return;
  deliverQueued();
  if (awaitOwn && posted != 0) awaitFired(posted);
}

void SessionLock::post(SessionEvent event) {
  std::lock_guard<std::mutex> hold(queueLock_);
  postedHere_ = ++lastNumber_;
  queue_.push_back({lastNumber_, std::move(event)});
}

// An event queued while this loop runs (by a handler's connect, or by another
// thread) is delivered by the loop, after the handler has returned.
void SessionLock::deliverQueued() {
  std::unique_lock<std::mutex> hold(queueLock_);
  if (delivering_) return;
  delivering_ = true;
  deliverer_ = std::this_thread::get_id();
  while (!queue_.empty()) {
    const Queued next = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    try {
      deliver_(next.event);
    } catch (const std::bad_alloc&) {
      // The event's text could not be copied: that event is lost, the loop goes on.
    }
    hold.lock();
    firedNumber_ = next.number;
    fired_.notify_all();
  }
  delivering_ = false;
  deliverer_ = std::thread::id();
}

// Inside the loop of this very thread the event comes once the handler has
// returned: waiting here would never end.
void SessionLock::awaitFired(uint64_t number) {
  std::unique_lock<std::mutex> hold(queueLock_);
  if (deliverer_ == std::this_thread::get_id()) return;
  fired_.wait(hold, [&] { return firedNumber_ >= number; });
}

}  // namespace kx
