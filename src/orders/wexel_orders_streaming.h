// The streaming order channel: place, move and cancel actions as GET requests
// over one persistent keep-alive connection to the order endpoint. Callers
// only queue the action's URL; a back-send thread sends them in order. The
// channel paces itself: the first request of a connection goes at once, the
// second after the first reply, later ones without waiting; before the
// server's keep-alive limit it waits for the replies and opens a new
// connection. Every reply goes to the one listener of the channel.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <deque>
#include <functional>
#include <string>

#include "core/wexel_sys.h"
#include "net/wexel_connection_manager.h"
#include "orders/wexel_action_parser.h"
#include "orders/wexel_order_urls.h"

namespace wexel {

// One queued action: its URL, the tag of its reply and what its reports name.
struct WStreamingAction {
  std::string url;
  const char* tag = "";
  WCookie cookie = 0;
  int64_t orderNo = 0;
  WContext context = 0;
  bool written = false;  // its request was handed to the socket
};

class WStreamingOrdersRequest {
 public:
  virtual ~WStreamingOrdersRequest() = default;
  // Each queues the action and answers true; a URL that cannot be built was
  // refused by the caller before. Each reply is reported with its own
  // action's cookie and context.
  virtual bool place(const WPlaceOrderFields& order, WContext context) = 0;
  // Always forced=0 on the channel.
  virtual bool move(const std::string& portfolio, int64_t orderNo, double price, WContext context) = 0;
  virtual bool cancel(const std::string& portfolio, const std::string& exchange, const std::string& security,
                      int orderKind, int64_t orderNo, WContext context) = 0;
  // The same with the action's URL built already (by a caller that checked
  // it could be): it is queued as it is.
  virtual bool placeUrl(std::string url, WCookie cookie, WContext context) = 0;
  virtual bool moveUrl(std::string url, int64_t orderNo, WContext context) = 0;
  virtual bool cancelUrl(std::string url, int64_t orderNo, WContext context) = 0;
  virtual WHttpRequest* request() = 0;
  // The owner gives the channel up: the manager may collect it.
  virtual void release() = 0;
  // Ends the back-send thread, releasing every wait; what is still queued
  // is reported not sent. Returns once the thread has ended.
  virtual void stop() = 0;
};

// The queue of URLs and its back-send thread.
class StreamingRequestQueue : public sys::WRunnable {
 public:
  using Sender = std::function<void(const WStreamingAction&)>;

  // `drop` hears of every action still queued when the queue stops.
  StreamingRequestQueue(Sender send, Sender drop);
  ~StreamingRequestQueue() override;
  StreamingRequestQueue(const StreamingRequestQueue&) = delete;
  StreamingRequestQueue& operator=(const StreamingRequestQueue&) = delete;

  void push(WStreamingAction action);
  // Idempotent; never called on the back-send thread itself.
  void stop();
  bool running() const { return running_.load() == 1; }
  void run(void* argument) override;

 private:
  static constexpr int kWaitMs = 200;  // how long a stopped queue may take to notice

  sys::WMutex lock_;  // actions_
  sys::WThreadRecord thread_;
  sys::WSemaphore itemReady_{0};
  std::deque<WStreamingAction> actions_;
  std::atomic<int> running_{1};
  Sender send_;
  Sender drop_;
};

// Holds the channel of an instance between logon and logout. The endpoint and
// TLS flag are written before every streaming action; they take effect when
// the channel is created.
class WOrdersStreamingRequestFactory : public WHttpRequestFactory {
 public:
  ~WOrdersStreamingRequestFactory() override;

  // Under the channel lock: threads placing their first actions at once write them together.
  void setEndpoint(const sockaddr_in& endpoint) {
    sys::WLock hold(channelLock_);
    endpoint_ = endpoint;
  }
  void setTls(bool tls) {
    sys::WLock hold(channelLock_);
    tls_ = tls;
  }
  void setListener(WexelOrderActionResultListener* listener) { listener_ = listener; }
  WexelOrderActionResultListener* listener() const { return listener_; }

  // The current channel, created on first use.
  WStreamingOrdersRequest* channelFor(WConnectionManager* manager);
  WHttpRequest* create(WConnectionManager* manager) override;
  // Stops the channel's thread and hands the channel to the manager to
  // collect (registered or not); without a manager it is deleted here.
  void releaseChannel(WConnectionManager* manager);
  WStreamingOrdersRequest* channel() const;

 private:
  sockaddr_in endpoint_{};  // under channelLock_
  bool tls_ = false;        // under channelLock_
  std::atomic<WexelOrderActionResultListener*> listener_{nullptr};
  // One channel per instance, whichever threads place the first actions.
  mutable sys::WMutex channelLock_;
  WStreamingOrdersRequest* channel_ = nullptr;
};

}  // namespace wexel
