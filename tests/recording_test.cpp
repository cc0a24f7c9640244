// Recording files: what the writer puts down the reader gives back; a file
// cut anywhere reads up to its last whole frame; damage is named with its
// offset; a frame the buffer cannot take is counted, never waited for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "record/wexel_recording.h"

namespace rec = wexel::recording;

namespace {

// mkstemp makes a unique empty file and its descriptor is closed at once; only the name is kept,
// so writers and readers reopen it by path, and the destructor removes it.
struct TempFile {
  std::string path;
  TempFile() {
    char name[] = "/tmp/recording_test_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path = name;
  }
  ~TempFile() { std::remove(path.c_str()); }
  // Reads the whole file in binary mode through rdbuf, so zero bytes survive.
  std::string bytes() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

rec::Header sampleHeader() {
  rec::Header h;
  h.server = "127.0.0.1:9443";
  h.login = "demo";
  // The explicit length 11 keeps the embedded '\0' and the bytes 0x01 and 0xff; a plain literal
  // would stop at the zero.
  h.guide = std::string("SBER\0GAZP\x01\xff", 11);
  h.startMicros = 1765600000123456;
  h.clientVersion = "1.0.0";
  return h;
}

struct Sample {
  uint16_t channel;
  rec::FrameKind kind;
  std::string payload;
};

// Payloads cover an embedded zero byte (explicit length 14), an empty payload, one of 70000 bytes,
// and plain text.
const std::vector<Sample> kSamples = {
    {1, rec::FrameKind::quotes, std::string("\x1f\x8b\0quote bytes", 14)},
    {2, rec::FrameKind::book, ""},
    {3, rec::FrameKind::ticks, std::string(70000, 'x')},
    {4, rec::FrameKind::portfolio, "portfolio"},
};

// Builds the bytes directly with encodeHeader and encodeFrame, without a Writer, so offsets and
// timestamps are fixed; t runs 100 to 103 over the four samples.
std::string sampleFile() {
  std::string file = rec::encodeHeader(sampleHeader());
  int64_t t = 100;
  for (const Sample& s : kSamples) file += rec::encodeFrame(s.channel, s.kind, 1765600000000000 + t, t, s.payload), ++t;
  return file;
}

// Stops at the first false from next(); why it stopped is left in the reader's state() and
// error(). The one Frame is reused and copied into the vector on each push.
std::vector<rec::Frame> readAll(rec::Reader& reader) {
  std::vector<rec::Frame> frames;
  rec::Frame frame;
  while (reader.next(frame)) frames.push_back(frame);
  return frames;
}

}  // namespace

TEST(Recording, TheWriterPutsDownWhatTheReaderGivesBack) {
  TempFile file;
  rec::Writer writer;
  ASSERT_TRUE(writer.open(file.path, sampleHeader())) << writer.error();
  for (const Sample& s : kSamples) writer.append(s.channel, s.kind, s.payload);
  writer.close();
  // All four samples fit the Writer's default buffer, so every frame is written and none dropped.
  EXPECT_EQ(writer.framesWritten(), kSamples.size());
  EXPECT_EQ(writer.framesDropped(), 0u);

  const std::string bytes = file.bytes();
  rec::Reader reader(bytes);
  ASSERT_TRUE(reader.readHeader()) << reader.error();
  EXPECT_EQ(reader.header().server, "127.0.0.1:9443");
  EXPECT_EQ(reader.header().login, "demo");
  EXPECT_EQ(reader.header().guide, sampleHeader().guide);
  EXPECT_EQ(reader.header().startMicros, 1765600000123456);
  const auto frames = readAll(reader);
  // end rather than truncated: the file finished exactly on a frame boundary.
  EXPECT_EQ(reader.state(), rec::Reader::State::end);
  ASSERT_EQ(frames.size(), kSamples.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].channel, kSamples[i].channel);
    EXPECT_EQ(frames[i].kind, static_cast<uint8_t>(kSamples[i].kind));
    EXPECT_EQ(frames[i].payload, kSamples[i].payload);
    if (i > 0) {
      // The Writer stamps frames itself, so only a non-decreasing monotonic order is checked, not
      // exact values.
      EXPECT_GE(frames[i].monotonicMicros, frames[i - 1].monotonicMicros);
    }
  }
}

// Cut at every byte: the frames wholly before the cut are read, and the
// reader says where it stopped.
TEST(Recording, AFileCutAnywhereReadsUpToItsLastWholeFrame) {
  const std::string whole = sampleFile();
  rec::Reader full(whole);
  ASSERT_TRUE(full.readHeader());
  std::vector<uint64_t> ends;  // offset after each frame
  // A frame ends after its fixed head, its payload and 4 further bytes.
  for (const rec::Frame& f : readAll(full)) ends.push_back(f.offset + rec::kFrameHeadSize + f.payload.size() + 4);

  // Cuts go byte by byte within 200 bytes of either end and by 97 in between, so the 70000-byte
  // payload does not cost a reader for each of its bytes.
  for (size_t cut = 0; cut < whole.size(); cut += (cut > 200 && cut < whole.size() - 200) ? 97 : 1) {
    rec::Reader reader(std::string_view(whole).substr(0, cut));
    // A cut inside the header fails readHeader with state bad, not truncated, and the message
    // gives an offset.
    if (!reader.readHeader()) {
      EXPECT_EQ(reader.state(), rec::Reader::State::bad) << cut;
      EXPECT_NE(reader.error().find("offset"), std::string::npos) << reader.error();
      continue;
    }
    const auto frames = readAll(reader);
    size_t expected = 0;
    while (expected < ends.size() && ends[expected] <= cut) ++expected;
    EXPECT_EQ(frames.size(), expected) << "cut at " << cut;
    // A reader that stopped exactly at the cut met a frame boundary and reports end; otherwise it
    // reports truncated and names the offset where the whole frames stop.
    const bool onBoundary = reader.offset() == cut;
    EXPECT_EQ(reader.state(), onBoundary ? rec::Reader::State::end : rec::Reader::State::truncated) << cut;
    if (!onBoundary) {
      EXPECT_NE(reader.error().find("cut short"), std::string::npos) << reader.error();
      EXPECT_NE(reader.error().find("offset " + std::to_string(reader.offset())), std::string::npos);
    }
  }
}

TEST(Recording, DamageIsNamedWithItsOffset) {
  const std::string good = sampleFile();
  rec::Reader probe(good);
  ASSERT_TRUE(probe.readHeader());
  // Right after the header, offset() is where the first frame starts.
  const uint64_t firstFrame = probe.offset();

  struct Case {
    const char* what;
    size_t at;
    char value;
    const char* message;
  };
  // Each case changes one byte. The header-body change at offset 20 is reported from offset 16;
  // the payload case hits the second byte of the first frame's payload, and the length case byte 3
  // of its head.
  const Case cases[] = {
      {"magic", 0, 'X', "not a recording: no recording header at offset 0"},
      {"version", 8, 2, "recording format version 2 at offset 8: this reader reads version 1"},
      {"header body", 20, 'Z', "recording header checksum mismatch at offset 16"},
      {"frame payload", static_cast<size_t>(firstFrame) + rec::kFrameHeadSize + 1, '?', "checksum mismatch"},
      {"frame length", static_cast<size_t>(firstFrame) + 3, '\x7f', "over the limit"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad[c.at] = c.value;
    rec::Reader reader(bad);
    const bool header = reader.readHeader();
    // When the header fails no frames are read; either way the state must end as bad.
    if (header) readAll(reader);
    EXPECT_EQ(reader.state(), rec::Reader::State::bad) << c.what;
    EXPECT_NE(reader.error().find(c.message), std::string::npos) << c.what << ": " << reader.error();
    // Damage inside a frame is reported with the start of that frame, not the offset of the
    // changed byte.
    if (c.at >= firstFrame) {
      EXPECT_NE(reader.error().find("frame at offset " + std::to_string(firstFrame)), std::string::npos)
          << reader.error();
    }
  }
}

// What a reader answers: its frames (offset, channel, payload) and where and
// why it stopped.
template <typename AnyReader>
std::string readingOf(AnyReader& reader) {
  // Renders the header, every frame and the final state and error as one string, so two readers
  // can be compared with one equality check.
  std::ostringstream out;
  if (reader.readHeader()) {
    out << reader.header().server << '|' << reader.header().guide.size() << '\n';
    rec::Frame frame;
    while (reader.next(frame)) out << frame.offset << ' ' << frame.channel << ' ' << frame.payload << '\n';
  }
  out << static_cast<int>(reader.state()) << ' ' << reader.error();
  return out.str();
}

// The file reader reads through a window (here smaller than a frame, so that
// it refills within frames) and answers as the reader of the whole file does,
// for a whole file, a cut one and a damaged one.
TEST(Recording, TheFileReaderAnswersAsTheReaderOfTheWholeFile) {
  const std::string whole = sampleFile();
  rec::Reader probe(whole);
  ASSERT_TRUE(probe.readHeader());
  const size_t firstFrame = static_cast<size_t>(probe.offset());
  struct Case {
    const char* what;
    size_t cut;           // bytes kept
    size_t damageAt;      // a byte changed, or npos
  };
  const size_t none = std::string::npos;
  // whole.size() - 3000 lands inside the 70000-byte payload of the third sample.
  const Case cases[] = {
      {"whole", whole.size(), none},          {"empty", 0, none},
      {"in the magic", 5, none},              {"in the header body", 30, none},
      {"on a frame boundary", firstFrame, none}, {"in a frame head", firstFrame + 10, none},
      {"in a long payload", whole.size() - 3000, none}, {"damaged payload", whole.size(), firstFrame + 30},
      {"damaged length", whole.size(), firstFrame + 3},
  };
  for (const Case& c : cases) {
    std::string bytes = whole.substr(0, c.cut);
    // XOR with 0x7f always changes the byte.
    if (c.damageAt != none) bytes[c.damageAt] ^= 0x7f;
    TempFile file;
    // The unnamed stream is flushed and closed at the end of the statement, before FileReader
    // opens the file.
    std::ofstream(file.path, std::ios::binary) << bytes;
    rec::Reader reader(bytes);
    // A 4096-byte window is far smaller than the 70000-byte payload, so reading it needs several
    // refills within one frame.
    rec::FileReader fileReader(4096);
    ASSERT_TRUE(fileReader.open(file.path));
    EXPECT_EQ(readingOf(fileReader), readingOf(reader)) << c.what;
  }
}

// A frame larger than the buffer can never fit: it is counted and a dropped
// record goes before the next frame that fits (and at close, for the last).
TEST(Recording, FramesTheBufferCannotTakeAreCountedNotWaitedFor) {
  TempFile file;
  rec::Writer writer;
  // A 1024-byte buffer: the 2000-, 3000- and 5000-byte payloads can never fit, while "fits" can.
  ASSERT_TRUE(writer.open(file.path, sampleHeader(), 1024));
  writer.append(1, rec::FrameKind::quotes, std::string(2000, 'a'));
  writer.append(1, rec::FrameKind::quotes, std::string(3000, 'b'));
  writer.append(1, rec::FrameKind::quotes, "fits");
  writer.append(1, rec::FrameKind::quotes, std::string(5000, 'c'));
  writer.close();
  // The first two large frames give one dropped record counting 2 ahead of "fits"; the last gives
  // one counting 1, written at close.
  EXPECT_EQ(writer.framesDropped(), 3u);

  const std::string bytes = file.bytes();
  rec::Reader reader(bytes);
  ASSERT_TRUE(reader.readHeader());
  const auto frames = readAll(reader);
  EXPECT_EQ(reader.state(), rec::Reader::State::end) << reader.error();
  ASSERT_EQ(frames.size(), 3u);
  // Decodes up to the first 8 payload bytes as a little-endian integer, byte i shifted by 8 * i; a
  // payload starting 02 00 00 00 00 00 00 00 gives 2.
  const auto count = [](const rec::Frame& f) {
    uint64_t n = 0;
    for (size_t i = 0; i < 8 && i < f.payload.size(); ++i) n |= uint64_t{uint8_t(f.payload[i])} << (8 * i);
    return n;
  };
  EXPECT_EQ(frames[0].kind, static_cast<uint8_t>(rec::FrameKind::dropped));
  EXPECT_EQ(count(frames[0]), 2u);
  EXPECT_EQ(frames[1].payload, "fits");
  EXPECT_EQ(frames[2].kind, static_cast<uint8_t>(rec::FrameKind::dropped));
  EXPECT_EQ(count(frames[2]), 1u);
}

TEST(Recording, AFileThatCannotBeWrittenSaysSo) {
  rec::Writer writer;
  // A file in a folder that does not exist cannot be created, so open fails and the error names
  // the path.
  EXPECT_FALSE(writer.open("/nonexistent-folder/x.kxrec", sampleHeader()));
  EXPECT_NE(writer.error().find("/nonexistent-folder/x.kxrec cannot be written"), std::string::npos)
      << writer.error();
  // append and close are still called on the writer whose open failed; the test only needs them to
  // return.
  writer.append(1, rec::FrameKind::quotes, "ignored");
  writer.close();
}
