// A session's recording: the writer and the numbering of the channels whose
// parsers are tapped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/wexel_parser.h"
#include "record/wexel_recording.h"
#include "wexel/wexel_recording.h"

namespace wexel {

class WHttpRequest;

class WRecording : public std::enable_shared_from_this<WRecording> {
 public:
  bool open(const std::string& path, const recording::Header& header, std::string* error);
  // Taps the request's parser when its channel carries something recorded
  // (guide, feeds, portfolio streams); other channels are left alone.
  void tap(WHttpRequest* request);

  recording::Writer& writer() { return writer_; }

 private:
  recording::Writer writer_;
  std::atomic<uint16_t> nextChannel_{0};
};

}  // namespace wexel
