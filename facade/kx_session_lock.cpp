#include "kx_session_lock.h"

#include <new>

namespace kx {

void SessionLock::lock() {
  mutex_.lock();
  ++depth_;
}

void SessionLock::unlock() {
  const bool last = --depth_ == 0;
  mutex_.unlock();
  if (last) deliverQueued();
}

void SessionLock::post(SessionEvent event) {
  std::lock_guard<std::mutex> hold(queueLock_);
  queue_.push_back(std::move(event));
}

// An event queued while this loop runs (by a handler's connect, or by another
// thread) is delivered by the loop, after the handler has returned.
void SessionLock::deliverQueued() {
  std::unique_lock<std::mutex> hold(queueLock_);
  if (delivering_) return;
  delivering_ = true;
  while (!queue_.empty()) {
    const SessionEvent next = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    try {
      deliver_(next);
    } catch (const std::bad_alloc&) {
      // The event's text could not be copied: that event is lost, the loop goes on.
    }
    hold.lock();
  }
  delivering_ = false;
}

}  // namespace kx
