/*
 * Collects events fired on other threads under one mutex: record counts each event, shows it to
 * the installed watcher, and wakes the single waiter only when that waiter's condition now holds.
 * waitUntil publishes its predicate through waiting_ so that record can test it, and stop sets the
 * flag that ends any wait. SignalWatcher blocks SIGINT and SIGTERM and receives them with sigwait
 * on its own thread, turning the first into stop and ending the process on the next.
 */
#include "kxcli_board.h"

#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <thread>

namespace kxcli {

// The waiter is woken only when its condition now holds: waking it for
// every quote of a stream cost a context switch per event.
void EventBoard::record(const std::string& event, const Line& line) {
  bool settled = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++counts_[event];
    if (watcher_) watcher_(event, line);
    // waiting_ is read under the same lock that waitUntil holds while setting and clearing it, so
    // the predicate it points to is still alive here.
    settled = waiting_ && (*waiting_)();
  }
  // Notifying after the lock is released spares the woken waiter from blocking at once on the
  // mutex.
  if (settled) changed_.notify_all();
}

void EventBoard::setWatcher(Watcher watcher) {
  std::lock_guard<std::mutex> hold(mutex_);
  watcher_ = std::move(watcher);
}

void EventBoard::stop(int signal) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopped_ = true;
    signal_ = signal;
  }
  changed_.notify_all();
}

int EventBoard::interruptStatus() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // SIGTERM (15) gives 143; a board never stopped by a positive signal reports as SIGINT, 130.
  return 128 + (signal_ > 0 ? signal_ : SIGINT);
}

bool EventBoard::stopped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stopped_;
}

void EventBoard::withLock(const std::function<void()>& read) const {
  std::lock_guard<std::mutex> hold(mutex_);
  read();
}

size_t EventBoard::countLocked(const std::string& event) const {
  auto found = counts_.find(event);
  return found == counts_.end() ? 0 : found->second;
}

EventBoard::Outcome EventBoard::waitUntil(const std::function<bool()>& done,
                                          std::optional<std::chrono::duration<double>> limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  auto settled = [&] { return stopped_ || done(); };
  waiting_ = &done;
  struct Leave {
    const std::function<bool()>*& waiting;
    ~Leave() { waiting = nullptr; }
  } leave{waiting_};
  if (limit) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*limit);
    if (!changed_.wait_until(hold, deadline, settled)) return Outcome::kTimeout;
  } else {
    changed_.wait(hold, settled);
  }
  // done is tested before stopped_, so if both hold the outcome is kDone.
  return done() ? Outcome::kDone : Outcome::kStopped;
}

// ---- signals ---------------------------------------------------------------------

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

struct SignalWatcher::State {
  std::atomic<bool> leaving{false};
  std::thread thread;
};

void SignalWatcher::blockSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(EventBoard& board) : state_(new State) {
  blockSignals();
  state_->thread = std::thread([this, &board] {
    const sigset_t set = stopSignals();
    for (;;) {
      int received = 0;
      sigwait(&set, &received);
      if (state_->leaving) return;
      // A signal arriving after the board has already been stopped ends the process with 128 +
      // that signal, without unwinding.
      if (board.stopped()) _exit(128 + received);
      board.stop(received);
    }
  });
}

// The watcher thread is woken with a signal of its own set, addressed to it.
SignalWatcher::~SignalWatcher() {
  state_->leaving = true;
  // leaving is set first, so the loop returns on this SIGTERM instead of treating it as a stop.
  pthread_kill(state_->thread.native_handle(), SIGTERM);
  state_->thread.join();
  delete state_;
}

}  // namespace kxcli
