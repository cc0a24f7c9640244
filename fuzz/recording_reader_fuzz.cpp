// Recording files from elsewhere. The first byte picks the mode: even, the
// rest is a file as it stands; odd, the rest is cut into a header and frames
// that are written with good checksums, so the run gets past them, and the
// file is then read whole and cut at a point the input chooses. Every frame
// read must lie inside the bytes, the offsets must grow, and a cut file must
// give exactly the frames before the cut.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "record/wexel_recording.h"

namespace rec = wexel::recording;

namespace {

struct Read {
  std::vector<uint64_t> offsets;
  rec::Reader::State state;
};

Read readAll(std::string_view bytes) {
  rec::Reader reader(bytes);
  Read out{{}, rec::Reader::State::bad};
  if (!reader.readHeader()) {
    FUZZ_REQUIRE(reader.state() == rec::Reader::State::bad && !reader.error().empty());
    return out;
  }
  rec::Frame frame;
  uint64_t last = 0;
  while (reader.next(frame)) {
    FUZZ_REQUIRE(frame.offset >= last && frame.offset < bytes.size());
    FUZZ_REQUIRE(frame.payload.data() >= bytes.data() &&
                 frame.payload.data() + frame.payload.size() <= bytes.data() + bytes.size());
    last = frame.offset + 1;
    out.offsets.push_back(frame.offset);
  }
  FUZZ_REQUIRE(reader.state() != rec::Reader::State::reading);
  FUZZ_REQUIRE(reader.state() == rec::Reader::State::end || !reader.error().empty());
  FUZZ_REQUIRE(!reader.next(frame));
  out.state = reader.state();
  return out;
}

std::string buildFile(std::string_view input, size_t* frames) {
  rec::Header header;
  const size_t guide = input.empty() ? 0 : static_cast<uint8_t>(input[0]) % (input.size());
  header.guide = std::string(input.substr(input.empty() ? 0 : 1, guide));
  input.remove_prefix(std::min(input.size(), guide + 1));
  std::string file = rec::encodeHeader(header);
  *frames = 0;
  while (!input.empty()) {
    const size_t size = static_cast<uint8_t>(input[0]) % 64;
    const std::string_view payload = input.substr(1, size);
    file += rec::encodeFrame(static_cast<uint16_t>(size), static_cast<rec::FrameKind>(size % 16), size, size, payload);
    ++*frames;
    input.remove_prefix(std::min(input.size(), size + 1));
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    readAll(input);
    return 0;
  }
  size_t frames = 0;
  const std::string file = buildFile(input, &frames);
  const Read whole = readAll(file);
  FUZZ_REQUIRE(whole.state == rec::Reader::State::end && whole.offsets.size() == frames);
  const size_t cut = file.size() * (data[0] >> 1) / 128;
  const Read part = readAll(std::string_view(file).substr(0, cut));
  if (part.state != rec::Reader::State::bad) {
    size_t before = 0;
    while (before < whole.offsets.size() && whole.offsets[before] < cut) ++before;
    // The frame that starts before the cut is whole only when the cut is at its end.
    FUZZ_REQUIRE(part.offsets.size() == before || part.offsets.size() + 1 == before);
    for (size_t i = 0; i < part.offsets.size(); ++i) FUZZ_REQUIRE(part.offsets[i] == whole.offsets[i]);
  }
  return 0;
}
