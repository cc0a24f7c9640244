// kexsim's own reader of recording files (kexsim --replay). The first byte
// picks the mode: even, the rest is a file as it stands; odd, the rest is cut
// into frames that the library's writer encodes with good checksums, which
// kexsim must then read whole, every body frame in its channel, and a file
// cut inside a frame must be refused with the offset named.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "kexsim_replay.h"
#include "record/wexel_recording.h"

namespace rec = wexel::recording;

namespace {

size_t bodyFrames(const kexsim::ReplayRecording& recording, size_t* bytes) {
  size_t frames = 0;
  *bytes = 0;
  for (const kexsim::ReplayChannel& channel : recording.channels) {
    for (const kexsim::ReplayFrame& frame : channel.frames) {
      if (frame.subscription > 0) continue;
      ++frames;
      *bytes += frame.payload.size();
    }
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  kexsim::ReplayRecording recording;
  std::string error;
  if ((data[0] & 1) == 0) {
    const std::string file(input);
    if (kexsim::readRecording(file, &recording, &error)) {
      size_t bytes = 0;
      bodyFrames(recording, &bytes);
      FUZZ_REQUIRE(bytes <= file.size());
    } else {
      FUZZ_REQUIRE(error.find("offset") != std::string::npos);
    }
    return 0;
  }
  rec::Header header;
  header.login = "demo";
  std::string file = rec::encodeHeader(header);
  size_t frames = 0;
  size_t total = 0;
  while (!input.empty()) {
    const size_t length = static_cast<uint8_t>(input[0]) % 64;
    const std::string_view payload = input.substr(1, length);
    const auto kind = static_cast<rec::FrameKind>(1 + length % 7);  // guide .. messages
    file += rec::encodeFrame(static_cast<uint16_t>(length % 5), kind, 0, static_cast<int64_t>(length), payload);
    ++frames;
    total += payload.size();
    input.remove_prefix(std::min(input.size(), length + 1));
  }
  FUZZ_REQUIRE(kexsim::readRecording(file, &recording, &error));
  size_t bytes = 0;
  FUZZ_REQUIRE(bodyFrames(recording, &bytes) == frames && bytes == total);
  FUZZ_REQUIRE(recording.login == "demo");
  if (frames > 0) {
    kexsim::ReplayRecording cut;
    FUZZ_REQUIRE(!kexsim::readRecording(file.substr(0, file.size() - 1), &cut, &error));
    FUZZ_REQUIRE(error.find("offset") != std::string::npos);
  }
  return 0;
}
