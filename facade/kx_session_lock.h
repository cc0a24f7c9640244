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
//
// A host's own call (connect, disconnect) outside such a loop returns only
// once the events it decided have been fired, so that the host has them when
// the call returns; they are fired on the host's own thread (a library
// thread that lets go of the lock meanwhile stops before them). Library
// threads never wait: one may hold a lock that the handler being fired needs.
#pragma once

#include <boost/thread/recursive_mutex.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
  void unlock() { release(false); }
  // Under the lock: queues an event the caller has just decided on.
  void post(SessionEvent event);

  // Holds the lock for a host's call: its last release waits for the events
  // decided under it (see above).
  class HostCall {
   public:
    explicit HostCall(SessionLock& lock) : lock_(lock) {
      lock_.lock();
      ++lock_.hostHolds_;
    }
    ~HostCall() {
      --lock_.hostHolds_;
      lock_.release(true);
    }
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

   private:
    SessionLock& lock_;
  };

 private:
  struct Queued {
    uint64_t number;
    SessionEvent event;
    std::thread::id hostThread;  // decided in a host's call: fired on its thread
  };

  // Whether this thread may fire the event at the queue's front.
  bool mayDeliverFront() const;

  void release(bool awaitOwn);
  void deliverQueued();
  void awaitFired(uint64_t number);

  const Deliver deliver_;
  boost::recursive_mutex mutex_;
  // The owner's holds, and the last event it queued while holding; touched
  // only by the thread holding mutex_.
  int depth_ = 0;
  int hostHolds_ = 0;  // of them, by a host's call
  uint64_t postedHere_ = 0;

  std::mutex queueLock_;  // everything below; a leaf
  std::condition_variable fired_;
  std::deque<Queued> queue_;
  uint64_t lastNumber_ = 0;
  uint64_t firedNumber_ = 0;  // events up to this one have been fired
  bool delivering_ = false;
  std::thread::id deliverer_;
};

}  // namespace kx
