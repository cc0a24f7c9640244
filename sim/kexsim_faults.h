// Faults on demand: tests pick, per request kind, how the server misbehaves on
// the next requests of that kind, or a random mix of faults for a chaos run.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kexsim {

// The body faults act on the first body a reply sends: the text of a logon
// reply, the records of a guide reply, the first record batch of a feed. On a
// text reply the last line stands for the end record, and a corrupt record has
// no meaning there, so kCorruptRecord leaves a text reply alone.
enum class FaultType {
  kNone,
  kCloseMidBody,     // half of the first body write, then close
  kCloseBeforeEnd,   // the first body without its last record (or line), then close
  kCorruptRecord,    // a record no reader accepts after the first record, then close
  kStatus,           // reply with `status` (401, 403, 404, 500) and an empty body
  kDrip,             // every write carries one byte
  kDelay,            // wait `delayMs` before the reply starts
  kRefuseHandshake,  // TLS only: close before the handshake (kind "tls")
  kCloseUnanswered,  // read the request, then close without a reply
  kOmitOrderNo,      // order replies: no X-Order-NO header
  kCharset,          // order replies: texts in `charset` ("UTF-8", "CP1251", "windows-1251")
  kEndlessHeader,    // a status line and header lines without end (16 KiB), then silence for
                     // `delayMs` (default 2 s) with the connection open, then close
  kStall,            // feeds and portfolio streams: the first records, then nothing at all (no
                     // updates, no keep-alive answers) while the connection stays open
  kResetUnread,      // any kind: reset the connection (RST) once the request is read; no reply
  kListDelay,        // order lists ("my-orders", "portfolio-mass"): orders placed less than
                     // `delayMs` ago (steady clock) are left out, as if listed late
  // Order actions: the exchange performs the action, then the reply goes wrong.
  kActThenClose,     // no reply; the server closes cleanly
  kActThenReset,     // no reply; the server resets the connection (RST)
  kReplyTwice,       // the reply, then a second one on the same connection with the opposite
                     // meaning: a refusal after an empty message, an empty one after a text
  kWrongCookie,      // X-Order-NO-EXT is the request's cookie + 1000
  kWrongTag,         // a place answered under "cancel-order", a move or cancel under "place-order"
  kUnknownTag,       // the message under "frobnicate-order"
  kEmpty500,         // status 500 with the usual order headers and an empty body
};

struct Fault {
  FaultType type = FaultType::kNone;
  int status = 0;
  int delayMs = 0;
  int times = 0;  // how many requests it hits; 0 = every request until cleared
  std::string charset = {};
};

// The pseudo-kind under which a TLS handshake refusal is set: the handshake
// happens before the request, so no route kind is known yet.
inline constexpr const char* kTlsKind = "tls";

// "close-mid-body", "close-before-end", "corrupt-record", "status", "drip",
// "delay", "refuse-handshake", "close-unanswered", "omit-order-no", "charset",
// "endless-header", "stall", "reset-unread", "list-delay", "act-then-close",
// "act-then-reset", "reply-twice", "wrong-cookie", "wrong-tag", "unknown-tag",
// "empty-500";
// nullopt for an unknown name.
std::optional<FaultType> faultTypeFromName(const std::string& name);

class FaultTable {
 public:
  void set(const std::string& kind, const Fault& fault);
  // Each later request of the kind draws, with `probability`, one of `choices`
  // (uniformly, each hitting that one request: their `times` is ignored), else
  // no fault. The draws follow from `seed` and the order of the requests. A
  // fault set with set() goes first while it lasts.
  void setRandom(const std::string& kind, std::vector<Fault> choices, double probability, uint64_t seed);
  // Both remove the random mixes too.
  void clear(const std::string& kind);
  void clearAll();
  // The fault for one request of this kind (type kNone when none), counting it.
  Fault take(const std::string& kind);

 private:
  struct RandomMix {
    std::vector<Fault> choices;
    double probability = 0;
    std::mt19937_64 generator;
  };

  static Fault draw(RandomMix& mix);

  std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, RandomMix> mixes_;
};

}  // namespace kexsim
