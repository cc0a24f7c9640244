#include "orders/wexel_orders_streaming.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/wexel_log.h"
#include "net/wexel_get_request.h"
#include "q3_kernel.h"
#include "wexel/wexel_errors.h"

namespace wexel {

namespace {

constexpr char kSourceName[] = "src/wexel_orders_streaming";
constexpr int kSourceLine = 149;  // the line the socket-error log line cites: fixed
constexpr char kKeepAliveHeader[] = "Connection: Keep-Alive\r\n";
constexpr int kLimitWaitSteps = 5;
constexpr int kLimitWaitStepMs = 100;

constexpr char kTextKeepAliveClose[] = "the client closed the connection at the server's keep-alive limit";
constexpr char kTextQueuedAtStop[] = "the order connection was closed before it was sent";
constexpr char kPlaceTag[] = "place-order";
constexpr char kCancelTag[] = "cancel-order";

// What the channel keeps of an action once its URL is in the request: the
// URL is copied no further.
WStreamingAction withoutUrl(const WStreamingAction& action) {
  return {std::string(), action.tag, action.cookie, action.orderNo, action.context, false};
}

// What tells one reply from another.
struct WReplyKey {
  std::string tag;
  WCookie cookie = 0;
  int64_t orderNo = 0;
  bool operator==(const WReplyKey&) const = default;
};

// The pacing of one keep-alive connection, on top of the GET request. The
// channel is also its parser's listener: replies come in the order the
// actions were sent, so each is matched to the oldest action not yet
// answered and reported with that action's own cookie and context.
template <typename Tag>
class WStreamingRequest : public WGetRequest<Tag>,
                          public WParserTracking,
                          public WexelOrderActionResultListener {
 public:
  WStreamingRequest(WConnectionManager* manager, WActionParser* parser, const sockaddr_in& server,
                    WexelOrderActionResultListener* listener)
      : WGetRequest<Tag>(manager, parser, server), listener_(listener) {
    this->setExtraHeaders(kKeepAliveHeader);
    parser->setTracking(this);
  }

  // Quiet without limit while no action waits for its reply; with one
  // waiting, the reply limit of one-shot actions.
  int silenceLimitMs(const WInstanceConfig& config) const override {
    silenceLimit_.store(config.replySilenceMs);
    return outstandingCount_.load() > 0 ? config.replySilenceMs : 0;
  }

  // Called by sendRequest on the back-send thread before each action.
  bool prepareRequest() override {
    for (;;) {
      if (stopping_.load()) return false;
      if (sentCount_.load() <= 1 && (!replyGate_.wait(-1) || stopping_.load())) return false;
      const int32_t max = this->parser()->keepAliveMax();
      if (max == 0 || sentCount_.load() < max - 1) {
        if (!WGetRequest<Tag>::prepareRequest()) return false;
        sentCount_.fetch_add(1);
        track(current_);
        currentTracked_ = true;
        return true;
      }
      waitForReplies(max);
      sentCount_.store(0);
      this->parser()->resetConnectionState();
      closeReason_ = kTextKeepAliveClose;
      if (this->manager()) this->manager()->unregisterChannel(this);
    }
  }

  // One packet is one action's request: the oldest not yet written.
  bool sendBuffer() override {
    if (this->isConnected()) {
      sys::WLock hold(trackingLock_);
      if (writtenCount_ < outstanding_.size()) outstanding_[writtenCount_++].written = true;
    }
    return WGetRequest<Tag>::sendBuffer();
  }

  // Closed by the keep-alive limit, the server, silence or an error: the
  // next action opens a new connection. Actions sent on this one and not
  // answered end here: unknown when their request left, not sent otherwise.
  bool close() override {
    WGetRequest<Tag>::close();
    sentCount_.store(0);
    this->parser()->resetConnectionState();
    logTrace("Post: Connection Destroy");
    reportLost();
    replyGate_.post();
    return true;
  }

  void onUnitParsed(int64_t unit, int) override {
    if (unit != 1 || this->parser()->closeRequested()) return;
    logTrace("Post: ParseComplete");
    replyGate_.post();
  }

  // A socket error ends the connection; close() reports its actions.
  void onError(int code, const std::string& text) override {
    if (code == kErrorClosed) return;
    this->logSocketError(text, code, kSourceName, kSourceLine);
    sys::WLock hold(trackingLock_);
    if (closeReason_.empty()) closeReason_ = text;
  }

  bool isCollectable() override { return released_.load() == 1; }

  // ---- the parser's listener ----

  void onActionResult(void*, const std::string&, const std::string&, const std::string&, int64_t orderNo,
                      const std::string& message, const std::string& tag, WCookie cookie, WContext) override {
    const WReplyKey reply{tag, cookie, orderNo};
    const bool valid = !tag.empty() && !(message.empty() && actionParser()->status500());
    std::deque<WStreamingAction> lost;
    std::optional<WStreamingAction> action = matchReply(reply, valid, lost);
    if (!listener_) return;
    for (const WStreamingAction& gone : lost) {
      logWarning("Order reply missing or not valid for %s (cookie %u): tag '%s', order %lld, cookie %u, text '%s'",
                 gone.tag, static_cast<unsigned>(gone.cookie), tag.c_str(), static_cast<long long>(orderNo),
                 static_cast<unsigned>(cookie), message.c_str());
      listener_->onError(gone.cookie, gone.context, std::string(kTextReplyLost) + ": no valid reply" + this->addressSuffix(),
                         kErrorOutcomeUnknown);
    }
    if (!action) return;
    listener_->onActionResult(nullptr, std::string(), std::string(), std::string(), orderNo, message, tag,
                              action->cookie, action->context);
  }

  // An HTTP refusal of the oldest action; the channel then closes.
  void onError(WCookie, WContext, const std::string& message, int code) override {
    std::optional<WStreamingAction> action = answered();
    if (action && listener_) listener_->onError(action->cookie, action->context, message, code);
  }

 protected:
  void setCurrent(const WStreamingAction& action) {
    current_ = withoutUrl(action);
    currentTracked_ = false;
  }
  // Whether the action being sent was taken on: once it is, the channel
  // reports it; otherwise (stopping before it left) its sender does.
  bool currentTracked() const { return currentTracked_; }
  void stopPacing() {
    stopping_.store(true);
    replyGate_.post();
  }
  WActionParser* actionParser() const { return static_cast<WActionParser*>(this->parser()); }
  std::atomic<int32_t> released_{0};
  WexelOrderActionResultListener* listener_;

 private:
  void track(const WStreamingAction& action) {
    sys::WLock hold(trackingLock_);
    if (outstanding_.empty()) this->noteActivity();  // the reply's silence counts from now
    outstanding_.push_back(withoutUrl(action));
    outstandingCount_.store(static_cast<int>(outstanding_.size()));
  }

  // Replies come in the order the actions were written. A valid reply is the
  // oldest action's when its tag and a place's cookie, or a move's or
  // cancel's order number (a moved order keeps its number), agree; a place's
  // reply with its own non-zero cookie further on shows that the actions
  // before it lost theirs. A repeat of the last reply is ignored; anything
  // else stands for the oldest action's reply, which is then lost.
  std::optional<WStreamingAction> matchReply(const WReplyKey& reply, bool valid, std::deque<WStreamingAction>& lost) {
    sys::WLock hold(trackingLock_);
    const size_t written = writtenCount_;
    std::optional<size_t> index;
    for (size_t i = 0; valid && i < written && !index; ++i) {
      const WStreamingAction& a = outstanding_[i];
      const bool place = std::strcmp(a.tag, kPlaceTag) == 0;
      if (reply.tag != a.tag || (place ? reply.cookie != a.cookie : reply.orderNo != a.orderNo)) continue;
      if (i == 0 || (place && a.cookie != 0)) index = i;
    }
    if (!index && valid && lastAnswered_ && *lastAnswered_ == reply) {
      logWarning("Order reply ignored (a repeat of the last one): tag '%s', order %lld, cookie %u", reply.tag.c_str(),
                 static_cast<long long>(reply.orderNo), static_cast<unsigned>(reply.cookie));
      return std::nullopt;
    }
    const size_t end = index ? *index + 1 : std::min<size_t>(1, written);
    std::optional<WStreamingAction> action;
    for (size_t i = 0; i < end; ++i) {
      if (index && i == *index) {
        action = std::move(outstanding_.front());
      } else {
        lost.push_back(std::move(outstanding_.front()));
      }
      outstanding_.pop_front();
    }
    writtenCount_ -= end;  // all of them written
    if (action) lastAnswered_ = reply;
    outstandingCount_.store(static_cast<int>(outstanding_.size()));
    return action;
  }

  std::optional<WStreamingAction> answered() {
    sys::WLock hold(trackingLock_);
    if (outstanding_.empty()) return std::nullopt;
    WStreamingAction action = std::move(outstanding_.front());
    outstanding_.pop_front();
    if (action.written) --writtenCount_;
    outstandingCount_.store(static_cast<int>(outstanding_.size()));
    return action;
  }

  void waitForReplies(int32_t max) {
    for (int i = 0; i < kLimitWaitSteps; ++i) {
      sys::sleepMs(kLimitWaitStepMs);
      if (this->parser()->headersParsed() == sentCount_.load()) {
        logTrace("Keep-alive limit reached: %d-%d", sentCount_.load(), max);
        return;
      }
    }
  }

  std::string lossReason() {
    const int limit = silenceLimit_.load();
    if (closeReason_.empty() && limit > 0 && this->silentForMs(static_cast<int64_t>(q3::monotonicMilliseconds())) >= limit) {
      return std::string(kTextSilentServer) + " for " +
             (limit % 1000 == 0 ? std::to_string(limit / 1000) + " s" : std::to_string(limit) + " ms");
    }
    return closeReason_.empty() ? std::string(kTextClosedBeforeReply) : closeReason_;
  }

  void reportLost() {
    std::deque<WStreamingAction> lost;
    std::string reason;
    {
      sys::WLock hold(trackingLock_);
      lost.swap(outstanding_);
      writtenCount_ = 0;
      outstandingCount_.store(0);
      reason = lossReason() + this->addressSuffix();
      closeReason_.clear();
    }
    if (!listener_) return;
    for (const WStreamingAction& action : lost) {
      if (action.written) {
        listener_->onError(action.cookie, action.context, std::string(kTextReplyLost) + ": " + reason,
                           kErrorOutcomeUnknown);
      } else {
        listener_->onError(action.cookie, action.context, std::string(kTextNotSent) + ": " + reason, kErrorNotSent);
      }
    }
  }

  sys::WMutex trackingLock_;                  // outstanding_, closeReason_
  std::deque<WStreamingAction> outstanding_;  // sent on this connection, not answered yet (no URLs)
  size_t writtenCount_ = 0;                   // the written ones: always the oldest, first in outstanding_
  std::optional<WReplyKey> lastAnswered_;     // the last reply matched to its action
  std::atomic<int> outstandingCount_{0};
  mutable std::atomic<int> silenceLimit_{0};
  std::string closeReason_;                   // why the connection is closing, when the client knows
  WStreamingAction current_;                  // the action being sent (back-send thread only)
  bool currentTracked_ = false;               // back-send thread only
  std::atomic<int32_t> sentCount_{0};
  std::atomic<bool> stopping_{false};
  sys::WSemaphore replyGate_{1};
};

template <typename Tag>
class WStreamingOrdersRequestImpl : public WStreamingRequest<Tag>, public WStreamingOrdersRequest {
 public:
  WStreamingOrdersRequestImpl(WConnectionManager* manager, const sockaddr_in& server,
                              WexelOrderActionResultListener* listener)
      : WStreamingRequest<Tag>(manager, new WActionParser(this, "", "", "", 0, 0, 0), server, listener),
        queue_([this](const WStreamingAction& action) { send(action); },
               [this](const WStreamingAction& action) { dropped(action); }) {}
  ~WStreamingOrdersRequestImpl() override { stop(); }

  bool place(const WPlaceOrderFields& order, WContext context) override {
    return placeUrl(placeOrderUrl(order), order.cookie, context);
  }
  bool move(const std::string& portfolio, int64_t orderNo, double price, WContext context) override {
    return moveUrl(moveOrderUrl(portfolio, orderNo, price, 0), orderNo, context);
  }
  bool cancel(const std::string& portfolio, const std::string& exchange, const std::string& security, int orderKind,
              int64_t orderNo, WContext context) override {
    return cancelUrl(cancelOrderUrl(portfolio, exchange, security, orderKind, orderNo), orderNo, context);
  }
  bool placeUrl(std::string url, WCookie cookie, WContext context) override {
    queue_.push({std::move(url), kPlaceTag, cookie, 0, context});
    return true;
  }
  bool moveUrl(std::string url, int64_t orderNo, WContext context) override {
    queue_.push({std::move(url), "move-order", 0, orderNo, context});
    return true;
  }
  bool cancelUrl(std::string url, int64_t orderNo, WContext context) override {
    queue_.push({std::move(url), kCancelTag, 0, orderNo, context});
    return true;
  }
  WHttpRequest* request() override { return this; }
  void release() override { this->released_.store(1); }
  void stop() override {
    this->stopPacing();
    queue_.stop();
  }

 private:
  // On the back-send thread. A failed send closed the channel, which reported
  // the action once it was tracked.
  void send(const WStreamingAction& action) {
    this->setUrl(action.url);
    this->setCurrent(action);
    logTrace("DoRequest 0x%X: %s", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), action.url.c_str());
    if (this->manager()) this->manager()->sendRequest(this, true);
    if (!this->currentTracked()) dropped(action);
  }

  void dropped(const WStreamingAction& action) {
    if (!this->listener_) return;
    this->listener_->onError(action.cookie, action.context, std::string(kTextNotSent) + ": " + kTextQueuedAtStop,
                             kErrorNotSent);
  }

  StreamingRequestQueue queue_;
};

}  // namespace

// ---- queue ---------------------------------------------------------------------

StreamingRequestQueue::StreamingRequestQueue(Sender send, Sender drop) : send_(std::move(send)), drop_(std::move(drop)) {
  thread_.startThread(this, nullptr);
}

StreamingRequestQueue::~StreamingRequestQueue() { stop(); }

void StreamingRequestQueue::push(WStreamingAction action) {
  sys::WLock hold(lock_);
  actions_.push_back(std::move(action));
  itemReady_.post();
}

void StreamingRequestQueue::stop() {
  running_.store(0);
  itemReady_.post();
  thread_.join();
  std::deque<WStreamingAction> left;
  {
    sys::WLock hold(lock_);
    left.swap(actions_);
  }
  for (const WStreamingAction& action : left) drop_(action);
}

void StreamingRequestQueue::run(void*) {
  logTrace("Backsend thread started");
  while (running_.load() == 1) {
    itemReady_.wait(kWaitMs);
    std::deque<WStreamingAction> batch;
    {
      sys::WLock hold(lock_);
      batch.swap(actions_);
    }
    for (WStreamingAction& action : batch) {
      if (running_.load() != 1) {
        drop_(action);
        continue;
      }
      logTrace("Request dequeued: %s", action.url.c_str());
      send_(action);
    }
  }
}

// ---- factory ---------------------------------------------------------------------

WOrdersStreamingRequestFactory::~WOrdersStreamingRequestFactory() { releaseChannel(nullptr); }

WStreamingOrdersRequest* WOrdersStreamingRequestFactory::channel() const {
  sys::WLock hold(channelLock_);
  return channel_;
}

WStreamingOrdersRequest* WOrdersStreamingRequestFactory::channelFor(WConnectionManager* manager) {
  sys::WLock hold(channelLock_);
  if (channel_) return channel_;
  WexelOrderActionResultListener* listener = listener_.load();
  if (tls_) {
    channel_ = new WStreamingOrdersRequestImpl<Https>(manager, endpoint_, listener);
  } else {
    channel_ = new WStreamingOrdersRequestImpl<Http>(manager, endpoint_, listener);
  }
  return channel_;
}

WHttpRequest* WOrdersStreamingRequestFactory::create(WConnectionManager* manager) {
  return channelFor(manager)->request();
}

void WOrdersStreamingRequestFactory::releaseChannel(WConnectionManager* manager) {
  WStreamingOrdersRequest* channel = nullptr;
  {
    sys::WLock hold(channelLock_);
    channel = std::exchange(channel_, nullptr);
  }
  if (!channel) return;
  channel->stop();
  if (!manager) {
    channel->release();
    delete channel;
    return;
  }
  // Once released, the channel is the garbage collector's: the I/O thread may
  // unregister it at any moment (a failed connect) and delete it once idle.
  // Held busy, it stays alive until this thread's own unregister is done.
  WHttpRequest* request = channel->request();
  request->markBusy();
  channel->release();
  manager->unregisterChannel(request);
  request->markIdle();
}

}  // namespace wexel
