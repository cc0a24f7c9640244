// The session lock of a KxServer, and the order in which Connected and
// Disconnected reach the host.
//
// Both events are decided under the lock (the session-open flag changes
// there) and queued in the order decided. The queue is delivered by the
// thread that lets go of the lock for the last time, once it holds it no
// more, unless another thread is delivering already: that one then delivers
// these too. So the host sees the events in the order decided, one at a
// time, with no lock of the object held; and a handler that calls connect or
// disconnect never runs inside another handler, as the event its call decides
// waits for the loop the handler was called from. A host that reconnects from
// its Disconnected handler as often as it likes does not deepen the stack.
#pragma once

#include <boost/thread/recursive_mutex.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kx {

struct SessionEvent {
  bool connected = false;  // Connected; otherwise Disconnected with `reason`
  std::string reason;
};

class SessionLock {
 public:
  using Deliver = std::function<void(const SessionEvent&)>;

  explicit SessionLock(Deliver deliver) : deliver_(std::move(deliver)) {}
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Re-entrant. The last unlock on a thread delivers what is queued.
  void lock();
  void unlock();
  // Under the lock: queues an event the caller has just decided on.
  void post(SessionEvent event);

 private:
  void deliverQueued();

  const Deliver deliver_;
  boost::recursive_mutex mutex_;
  int depth_ = 0;  // the owner's holds; touched only by the thread holding mutex_
  std::mutex queueLock_;  // queue_ and delivering_; a leaf
  std::deque<SessionEvent> queue_;
  bool delivering_ = false;
};

}  // namespace kx
