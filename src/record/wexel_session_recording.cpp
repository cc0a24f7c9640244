/*
 * Connects a session's feed channels to a recording::Writer. openRecording fills the header and
 * opens the file, and attachRecording hands the recording to an instance. tap installs a body tap
 * on each request whose parser type is recorded, with its own channel number and a shared hold on
 * the WRecording. Body bytes then become frames of the channel's kind, and notes become
 * subscription frames.
 */
#include "record/wexel_session_recording.h"

#include <chrono>

#include "instance/wexel_winstance.h"
#include "market/wexel_feed_parser.h"
#include "market/wexel_get_guide_request.h"
#include "portfolio/wexel_get_portfolio.h"

namespace wexel {

namespace {

using recording::FrameKind;

// Hands one channel's body bytes and subscription lines to the writer. The
// writer keeps a shared hold on the recording, so a channel that outlives its
// instance still writes into an open file.
class ChannelTap : public WBodyTap {
 public:
  ChannelTap(std::shared_ptr<WRecording> recording, uint16_t channel, FrameKind kind)
      : recording_(std::move(recording)), channel_(channel), kind_(kind) {}
  void onBody(const char* data, int count) override {
    // Each body chunk becomes one frame, stamped when it reaches the writer.
    recording_->writer().append(channel_, kind_, std::string_view(data, static_cast<size_t>(count)));
  }
  void onNote(const std::string& text) override {
    // Notes share the channel but are framed as subscription, so a reader can tell them from body
    // bytes.
    recording_->writer().append(channel_, FrameKind::subscription, text);
  }

 private:
  std::shared_ptr<WRecording> recording_;
  uint16_t channel_;
  FrameKind kind_;
};

// What the channel's parser reads, by its type; false for channels not recorded.
bool kindOf(const WexelParser* parser, FrameKind* kind) {
  // The first matching parser type wins; parsers of other types get no tap.
  if (dynamic_cast<const WQuotesFeedParser*>(parser)) *kind = FrameKind::quotes;
  else if (dynamic_cast<const WOrdersFeedParser*>(parser)) *kind = FrameKind::book;
  else if (dynamic_cast<const WTradesFeedParser*>(parser)) *kind = FrameKind::ticks;
  else if (dynamic_cast<const WMessagesFeedParser*>(parser)) *kind = FrameKind::messages;
  else if (dynamic_cast<const WGuideParser*>(parser)) *kind = FrameKind::guide;
  else if (dynamic_cast<const WPortfolioParser*>(parser)) *kind = FrameKind::portfolio;
  else return false;
  return true;
}

}  // namespace

bool WRecording::open(const std::string& path, const recording::Header& header, std::string* error) {
  if (writer_.open(path, header)) return true;
  if (error) *error = writer_.error();
  return false;
}

void WRecording::tap(WHttpRequest* request) {
  WexelParser* parser = request->parser();
  FrameKind kind;
  if (!parser || !kindOf(parser, &kind)) return;
  // fetch_add returns the previous count, so channels are numbered 1, 2, 3 and on, while the
  // writer puts its dropped frames on channel 0.
  const uint16_t channel = static_cast<uint16_t>(nextChannel_.fetch_add(1) + 1);
  auto tap = std::make_unique<ChannelTap>(shared_from_this(), channel, kind);
  // A portfolio stream names its portfolio in the request only.
  if (const auto* stream = dynamic_cast<const WGetPortfolioRequest*>(request)) {
    // Sent through the tap before it is installed, so this note is the channel's first frame.
    tap->onNote("PORTFOLIO " + stream->portfolio() + " " + std::to_string(stream->mode()) + "\n");
  }
  parser->setBodyTap(std::move(tap));
}

std::shared_ptr<WRecording> openRecording(const std::string& path, const std::string& server,
                                          const std::string& login, std::string* error) {
  recording::Header header;
  header.server = server;
  header.login = login;
  header.startMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  header.clientVersion = "wexel/2.1.0";
  // tap() calls shared_from_this, which needs the recording owned by a shared_ptr.
  auto recording = std::make_shared<WRecording>();
  // On failure the writer's text goes to error when it is given, and no recording is returned.
  if (!recording->open(path, header, error)) return nullptr;
  return recording;
}

void attachRecording(WexelInstance* instance, std::shared_ptr<WRecording> recording) {
  // Instances of other types are left without a recording.
  if (auto* native = dynamic_cast<WInstance*>(instance)) native->setRecording(std::move(recording));
}

}  // namespace wexel
