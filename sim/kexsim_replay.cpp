/*
 * Serves a recording as a server. readRecording first checks the file header: magic bytes, version
 * 1, a size-bounded header body and its CRC. It then walks the frames, each made of a 24-byte
 * head, a payload and a CRC over both, and sorts them into channels in first-appearance order.
 * Data frames join their channel's frame list. Subscription frames either become wait points or
 * set the channel's portfolio. installReplay sends every feed, guide and portfolio route to one
 * shared ReplayService. That service gives each request the next matching channel and sends its
 * frames on the recorded timeline scaled by speed. It pauses at wait points until the client sends
 * the matching ADD line. The guide is one-shot; a feed then stays open and idle until the client
 * leaves.
 */
#include "kexsim_replay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "kexsim_exchange.h"
#include "kexsim_feeds.h"
#include "kexsim_guide.h"
#include "kexsim_http.h"
#include "kexsim_portfolio_stream.h"
#include "kexsim_portfolio_view.h"
#include "kexsim_server.h"

namespace kexsim {
namespace {

// Kinds of the recording format.
constexpr uint8_t kGuide = 1, kQuotes = 2, kBook = 3, kTicks = 4, kAllTrades = 5, kPortfolio = 6, kMessages = 7,
                  kSubscription = 8;
constexpr char kMagic[8] = {'K', 'X', 'R', 'E', 'C', '\r', '\n', '\x1a'};
constexpr size_t kHeadSize = 16;
constexpr size_t kFrameHead = 24;
// Length limits checked before any read: 64 MiB for the header body and 16 MiB for a frame
// payload, so a bad length fails cleanly instead of reading past the data.
constexpr uint32_t kMaxBody = 64u << 20;
constexpr uint32_t kMaxPayload = 16u << 20;

// Standard reflected CRC-32; the table is built once. The crc argument lets a second call continue
// over more bytes, as the frame checksum does over head then payload.
uint32_t crc32(const char* data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Unsigned little-endian value of up to 8 bytes; for example, bytes 0x10 0x00 give 16.
uint64_t little(const char* at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return value;
}

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Fields are a 2-byte tag, a 4-byte length and the value. Tag 1 is the server and tag 2 the login;
// other tags are skipped. A length running past the body stops the scan without an error.
void readHeaderFields(const char* body, size_t size, ReplayRecording* recording) {
  size_t at = 0;
  while (at + 6 <= size) {
    const uint16_t tag = static_cast<uint16_t>(little(body + at, 2));
    const uint64_t length = little(body + at + 2, 4);
    at += 6;
    if (length > size - at) return;
    const std::string value(body + at, length);
    if (tag == 1) recording->server = value;
    if (tag == 2) recording->login = value;
    at += length;
  }
}

// index maps a channel number to its position in channels. A new channel has kind 0 until a data
// frame or a PORTFOLIO line sets it.
ReplayChannel& channelOf(ReplayRecording* recording, std::map<uint16_t, size_t>& index, uint16_t number) {
  auto [entry, added] = index.emplace(number, recording->channels.size());
  if (added) {
    recording->channels.emplace_back();
    recording->channels.back().number = number;
  }
  return recording->channels[entry->second];
}

// The route kinds that read a recorded kind.
bool servedBy(uint8_t recorded, const std::string& routeKind) {
  // Tick and all-trades channels both serve the trades route. Subscription and unknown kinds serve
  // no route.
  switch (recorded) {
    case kGuide: return routeKind == kGuideKind;
    case kQuotes: return routeKind == kQuotesKind;
    case kBook: return routeKind == kOrdersKind;
    case kTicks:
    case kAllTrades: return routeKind == kTradesKind;
    case kMessages: return routeKind == kMessagesKind;
    case kPortfolio: return routeKind == kPortfolioKind;
    default: return false;
  }
}

// The lines a client sends on a feed; the numbers of its ADD lines.
struct ClientLines {
  std::string partial;
  std::set<int> added;

  // Bytes may arrive split across reads, so partial keeps the unfinished line. Each complete line
  // is logged, but only "ADD <number>" adds a number; "ADD x" is logged and ignored.
  void take(Exchange& exchange, const std::string& bytes) {
    partial += bytes;
    size_t end;
    while ((end = partial.find('\n')) != std::string::npos) {
      std::string line = partial.substr(0, end);
      partial.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      exchange.server.log.addFeedLine(exchange.logId, line);
      std::istringstream words(line);
      std::string verb;
      int number = 0;
      if (words >> verb >> number && verb == "ADD") added.insert(number);
    }
  }
};

// Hands the recorded channels of each route kind out to requests in turn.
class ReplayService {
 public:
  ReplayService(std::shared_ptr<const ReplayRecording> recording, ReplayOptions options)
      : recording_(std::move(recording)), options_(options) {}

  void serve(Exchange& exchange, bool oneShot) {
    const ReplayChannel* channel = pick(exchange);
    // The head goes out even with no channel, so such a client gets an empty body and then idles.
    if (!exchange.reply.sendHead(200, "application/octet-stream")) return;
    if (!channel) return idle(exchange, oneShot);
    // What the client has subscribed so far, also over the rounds of --loop.
    ClientLines lines;
    // exchange.rest holds bytes read past the request, which can already contain subscription
    // lines.
    lines.take(exchange, exchange.rest);
    do {
      if (!stream(exchange, *channel, lines)) return;
    } while (options_.loop && !oneShot);
    idle(exchange, oneShot);
  }

 private:
  const ReplayChannel* pick(Exchange& exchange) {
    std::string portfolio;
    if (exchange.kind == kPortfolioKind) {
      const std::vector<std::string> names = queryValues(exchange.request, "portfolio");
      if (!names.empty()) portfolio = names.front();
    }
    std::vector<const ReplayChannel*> candidates;
    for (const ReplayChannel& c : recording_->channels) {
      if (!servedBy(c.kind, exchange.kind)) continue;
      // A request without a portfolio, or a channel without one, matches any portfolio.
      if (!portfolio.empty() && !c.portfolio.empty() && c.portfolio != portfolio) continue;
      candidates.push_back(&c);
    }
    if (candidates.empty()) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    // Turns are counted per kind and portfolio, so the n-th request gets the n-th candidate and
    // later ones all get the last. Example: with 2 candidates, the third request gets index 1.
    const size_t turn = turns_[exchange.kind + "/" + portfolio]++;
    return candidates[std::min(turn, candidates.size() - 1)];
  }

  // The channel's bytes, each frame when its time comes; false when the
  // client left or the server stops.
  bool stream(Exchange& exchange, const ReplayChannel& channel, ClientLines& lines) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    const int64_t first = channel.frames.empty() ? 0 : channel.frames.front().monotonicMicros;
    for (const ReplayFrame& frame : channel.frames) {
      if (frame.subscription > 0) {
        // A client that does not subscribe as the recorded one did gets the
        // bytes after a while all the same.
        const auto limit = Clock::now() + std::chrono::seconds(10);
        // Waits at most 10 s, reading in 50 ms steps.
        while (!lines.added.count(frame.subscription) && Clock::now() < limit) {
          if (!drain(exchange, 50, &lines)) return false;
        }
        // Restarts the clock from the wait point's recorded time, so the wait does not release a
        // burst of overdue frames. The 1e-9 floor avoids division by zero when speed is 0.
        start = Clock::now() - std::chrono::microseconds(static_cast<int64_t>(
                                   static_cast<double>(frame.monotonicMicros - first) / std::max(options_.speed, 1e-9)));
        continue;
      }
      // Example: at speed 2, a frame recorded 3,000,000 µs after the first is due 1.5 s after
      // start. At speed 0 there is no waiting.
      if (options_.speed > 0) {
        const auto due = start + std::chrono::microseconds(static_cast<int64_t>(
                                     static_cast<double>(frame.monotonicMicros - first) / options_.speed));
        while (Clock::now() < due) {
          const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
          // Each wait lasts at most 100 ms, so a stop request or client bytes are noticed
          // promptly.
          if (!drain(exchange, static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 100)), &lines)) {
            return false;
          }
        }
      }
      if (!exchange.reply.sendEncoded(frame.payload)) return false;
      // A zero-timeout read after each frame picks up client lines without slowing the stream.
      if (!drain(exchange, 0, &lines)) return false;
    }
    return true;
  }

  // Reads off what the client sent (subscription lines, pings); false once
  // it has gone or the server stops.
  static bool drain(Exchange& exchange, int timeoutMs, ClientLines* lines = nullptr) {
    if (exchange.server.stop.raised()) return false;
    const int ready = exchange.connection.waitReadable(timeoutMs);
    // A negative result is an error, 0 means nothing arrived, and a read of 0 or less means the
    // client closed.
    if (ready < 0) return false;
    if (ready == 0) return true;
    char buffer[4096];
    const long n = exchange.connection.read(buffer, sizeof buffer);
    if (n <= 0) return false;
    if (lines) lines->take(exchange, std::string(buffer, static_cast<size_t>(n)));
    return true;
  }

  // A stream that has sent its recording stays open and quiet, as a quiet
  // market does, until the client closes it; a one-shot reply ends.
  static void idle(Exchange& exchange, bool oneShot) {
    if (oneShot) return;
    while (drain(exchange, 100)) {
    }
  }

  std::shared_ptr<const ReplayRecording> recording_;
  ReplayOptions options_;
  // The mutex guards turns_, the only state serve changes.
  std::mutex lock_;
  std::map<std::string, size_t> turns_;
};

}  // namespace

bool readRecording(const std::string& bytes, ReplayRecording* recording, std::string* error) {
  if (bytes.size() < kHeadSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return fail(error, "not a recording: no recording header at offset 0");
  }
  // Bytes 10 and 11 of the header are not read.
  const uint64_t version = little(bytes.data() + 8, 2);
  if (version != 1) return fail(error, "recording format version " + std::to_string(version) + " at offset 8");
  const uint64_t bodySize = little(bytes.data() + 12, 4);
  // The header must hold the body plus its 4-byte CRC.
  if (bodySize > kMaxBody || bodySize + kHeadSize + 4 > bytes.size()) {
    return fail(error, "recording header cut short or too long at offset 12");
  }
  const char* body = bytes.data() + kHeadSize;
  if (crc32(body, bodySize) != little(body + bodySize, 4)) {
    return fail(error, "recording header checksum mismatch at offset 16");
  }
  readHeaderFields(body, bodySize, recording);
  std::map<uint16_t, size_t> index;
  size_t at = kHeadSize + bodySize + 4;
  while (at < bytes.size()) {
    // Head layout: length at bytes 0–3, channel number at 4–5, kind at 6, monotonic time at 16–23.
    // Other head bytes are not read.
    if (bytes.size() - at < kFrameHead + 4) return fail(error, "frame at offset " + std::to_string(at) + " cut short");
    const char* head = bytes.data() + at;
    const uint64_t length = little(head, 4);
    if (length > kMaxPayload) return fail(error, "frame at offset " + std::to_string(at) + ": length over the limit");
    // This subtraction cannot underflow because the previous check guarantees at least 28 bytes
    // remain, and it avoids overflow in at + length.
    if (bytes.size() - at - kFrameHead - 4 < length) {
      return fail(error, "frame at offset " + std::to_string(at) + " cut short");
    }
    const char* payload = head + kFrameHead;
    if (crc32(payload, length, crc32(head, kFrameHead)) != little(payload + length, 4)) {
      return fail(error, "frame at offset " + std::to_string(at) + ": checksum mismatch");
    }
    const uint16_t number = static_cast<uint16_t>(little(head + 4, 2));
    const uint8_t kind = static_cast<uint8_t>(head[6]);
    const int64_t monotonic = static_cast<int64_t>(little(head + 16, 8));
    const std::string data(payload, length);
    if (kind >= kGuide && kind <= kMessages) {
      ReplayChannel& channel = channelOf(recording, index, number);
      // The first data frame fixes the kind; later frames of another kind keep it.
      if (channel.kind == 0) channel.kind = kind;
      channel.frames.push_back({monotonic, data});
    } else if (kind == kSubscription && data.rfind("ADD ", 0) == 0) {
      ReplayChannel& channel = channelOf(recording, index, number);
      std::istringstream words(data.substr(4));
      int subscription = 0;
      if (words >> subscription && subscription > 0) channel.frames.push_back({monotonic, std::string(), subscription});
    } else if (kind == kSubscription && data.rfind("PORTFOLIO ", 0) == 0) {
      ReplayChannel& channel = channelOf(recording, index, number);
      std::istringstream words(data.substr(10));
      words >> channel.portfolio;
      // A PORTFOLIO line overrides any kind set earlier.
      channel.kind = kPortfolio;
    }
    // Frames of other kinds are still checksum-verified, then skipped.
    at += kFrameHead + length + 4;
  }
  return true;
}

void installReplay(Server& server, std::shared_ptr<const ReplayRecording> recording, ReplayOptions options) {
  auto service = std::make_shared<ReplayService>(std::move(recording), options);
  const auto stream = [service](Exchange& exchange) { service->serve(exchange, false); };
  server.addRoute({kGuidePath, kGuideKind, true, [service](Exchange& exchange) { service->serve(exchange, true); }});
  server.addRoute({kQuotesPath, kQuotesKind, true, stream});
  server.addRoute({kTradesPath, kTradesKind, true, stream});
  server.addRoute({kOrdersPath, kOrdersKind, true, stream});
  server.addRoute({kMessagesPath, kMessagesKind, true, stream});
  server.addRoute({kPortfolioPath, kPortfolioKind, true, stream});
  // Both portfolio paths share one kind and so share turns.
  server.addRoute({kTimedPortfolioPath, kPortfolioKind, true, stream});
}

}  // namespace kexsim
