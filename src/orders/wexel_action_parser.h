// The reply of an order action: two headers name the order (X-Order-NO, the
// server's number; X-Order-NO-EXT, the caller's cookie), and a short body
// "<tag>message<..." names the action the server performed and, when not
// empty, why it refused. One parser serves a one-shot request (one reply) or
// the streaming order channel (a reply per action, on one connection).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/wexel_parser.h"
#include "wexel/wexel_listeners.h"

namespace wexel {

// What a one-shot request's single reply must be to count: the tag of its own
// action, its own cookie (places), its own order number (cancels), and not a
// status 500 without a refusal text (that is no success). Anything else is
// logged and ignored, and so is every reply after the first valid one.
struct WReplyExpectation {
  const char* tag = nullptr;  // null: no checks (the streaming channel checks for itself)
  bool sameCookie = false;
  bool sameOrderNo = false;
};

class WActionParser : public WexelParser {
 public:
  // An action's reply is a few hundred bytes: its buffer starts this small
  // (and grows, as every parser's, when a read fills it).
  static constexpr int kReplyBufferSize = 1024;

  WActionParser(WexelOrderActionResultListener* listener, const std::string& portfolio, const std::string& exchange,
                const std::string& security, int64_t orderNo, WCookie cookie, WContext context);

  int onHeaderField(const char* name, const char* value) override;
  // Bytes of this reply's body taken (never more than offered, never past
  // its Content-Length); 0 for no bytes.
  int parseBody(const char* data, int count) override;
  bool headerEndsReply() override;
  // To the listener's onError with the cookie and context; answers 0.
  int onError(int code, const char* text) override;
  // Status 500 carries the refusal as a normal reply; any other status is the
  // base behaviour (reported with its reason, the channel closes).
  int onErrorResponse(const char* text, int count, const char* status, const char* reason) override;

  void expect(const WReplyExpectation& expectation) { expectation_ = expectation; }
  // Whether any outcome (a reply or an error) reached the listener.
  bool answered() const { return answered_.load(); }
  // True for the first caller only: who reports an outcome that is not a reply.
  bool claimOutcome() { return !answered_.exchange(true); }
  // The reply being reported came with status 500.
  bool status500() const { return status500_; }
  int64_t orderNo() const { return orderNo_; }
  WCookie cookie() const { return cookie_; }
  const std::string& charset() const { return charset_; }

 private:
  // The message is complete in body_: tell the listener and the observer.
  void report(size_t tagEnd, size_t messageEnd);
  void deliver(const std::string& tag, const std::string& message);
  void nextReply();
  // Why the reply must not count (empty when it counts).
  std::string rejection(const std::string& tag, const std::string& message) const;

  WexelOrderActionResultListener* listener_;
  std::string portfolio_;
  std::string exchange_;
  std::string security_;
  std::string body_;
  std::string charset_;
  int64_t orderNo_;
  WCookie cookie_;
  WContext context_;
  const int64_t ownOrderNo_;
  const WCookie ownCookie_;
  WReplyExpectation expectation_;
  bool status500_ = false;  // the current reply came with status 500
  int32_t contentLength_ = 0;
  bool emptyBody_ = false;  // the reply declared a length of 0
  bool statusRefusal_ = false;  // the server refused with an HTTP status (not 200 or 500)
  int64_t bodyTaken_ = 0;  // bytes of the current reply's body taken so far
  bool replied_ = false;   // the current reply was reported
  std::atomic<bool> answered_{false};
};

}  // namespace wexel
