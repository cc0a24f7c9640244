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
  queue_.push_back({lastNumber_, std::move(event), hostHolds_ > 0 ? std::this_thread::get_id() : std::thread::id()});
}

bool SessionLock::mayDeliverFront() const {
  const std::thread::id host = queue_.front().hostThread;
  return host == std::thread::id() || host == std::this_thread::get_id();
}

// An event queued while this loop runs (by a handler's connect, or by another
// thread) is delivered by the loop, after the handler has returned.
void SessionLock::deliverQueued() {
  std::unique_lock<std::mutex> hold(queueLock_);
  if (delivering_) return;
  delivering_ = true;
  deliverer_ = std::this_thread::get_id();
  while (!queue_.empty() && mayDeliverFront()) {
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
  fired_.notify_all();  // a host's call may be waiting to fire its own
}

// Inside the loop of this very thread the event comes once the handler has
// returned: waiting here would never end. Otherwise another thread may be
// firing the events before this call's; once it stops at them, this thread
// fires its own.
void SessionLock::awaitFired(uint64_t number) {
  std::unique_lock<std::mutex> hold(queueLock_);
  if (deliverer_ == std::this_thread::get_id()) return;
  for (;;) {
    fired_.wait(hold, [&] { return firedNumber_ >= number || (!delivering_ && !queue_.empty() && mayDeliverFront()); });
    if (firedNumber_ >= number) return;
    hold.unlock();
    deliverQueued();
    hold.lock();
  }
}

}  // namespace kx
