/*
 * Encodes and decodes the recording format and writes it from a background thread. encodeHeader
 * and appendFrame lay out the bytes, with a crc32 over each header body and over each frame's head
 * and payload. Reader checks those bytes in memory. FileReader streams a file through a reused
 * window and passes each window to the same checks, Reader::readHeader and the shared frameAt, so
 * both report the same states and texts. Writer takes frames from any thread into a bounded
 * pending buffer under one mutex. Its thread swaps that buffer out, fills in the checksums and
 * writes it; open must come before append, and close stops the thread and flushes.
 */
#include "record/wexel_recording.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace wexel::recording {

namespace {

// Slicing by 16: table k gives the CRC of a byte followed by k zero bytes, so
// sixteen bytes are folded in at once instead of one at a time.
using CrcTables = std::array<std::array<uint32_t, 256>, 16>;
constexpr CrcTables makeCrcTables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Eight shift-and-xor rounds per byte value give the standard reflected CRC-32 (polynomial
    // 0xEDB88320) of that single byte.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    // Entry n of table k is entry n of table k-1 carried through one more zero byte: its low byte
    // is shifted out and folded back in through table 0.
    for (uint32_t n = 0; n < 256; ++n) tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
  }
  return tables;
}
// Built at compile time, so crc32 needs no setup on first use.
constexpr CrcTables kCrc = makeCrcTables();

// Assembles four bytes least significant first on any host, the order in which crc32 consumes
// them.
uint32_t loadLittle32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

struct KindName {
  uint8_t kind;
  const char* name;
};
// A linear lookup by kind number; 15 sits apart from the others to match FrameKind::dropped.
constexpr KindName kKindNames[] = {
    {1, "guide"}, {2, "quotes"}, {3, "book"}, {4, "ticks"}, {5, "all-trades"}, {6, "portfolio"},
    {7, "messages"}, {8, "subscription"}, {15, "dropped"},
};

template <typename T>
void put(std::string& out, T value) {
  // Appends the low sizeof(T) bytes, least significant first; signed values pass through uint64_t,
  // so an int64_t of -1 becomes eight 0xFF bytes.
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(static_cast<uint64_t>(value) >> (8 * i)));
}

template <typename T>
T get(const char* at) {
  uint64_t value = 0;
  // The reverse of put: reads sizeof(T) little-endian bytes from at, which must hold that many,
  // since bounds are checked by the callers.
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return static_cast<T>(value);
}

// One header body field is a 2-byte tag, a 4-byte length and then the bytes, so a 5-byte value
// takes 11 bytes.
void putField(std::string& body, HeaderTag tag, std::string_view value) {
  put<uint16_t>(body, static_cast<uint16_t>(tag));
  put<uint32_t>(body, static_cast<uint32_t>(value.size()));
  body.append(value);
}

std::string decimal(uint64_t value) { return std::to_string(value); }

int64_t microsSinceEpoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

int64_t monotonicMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const char* kindName(uint8_t kind) {
  // Scans the nine known kinds; any other value, including 0, gives "unknown".
  for (const KindName& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "unknown";
}

uint32_t crc32(const void* data, size_t size, uint32_t crc) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The running value is inverted on entry and again on exit, so crc32(b, nb, crc32(a, na)) equals
  // the checksum of a followed by b.
  crc = ~crc;
  for (; size >= 16; size -= 16, bytes += 16) {
    uint32_t folded = 0;
    for (size_t word = 0; word < 4; ++word) {
      // Only the first word takes in the running CRC, because its four bytes are the oldest of the
      // sixteen.
      const uint32_t w = loadLittle32(bytes + 4 * word) ^ (word == 0 ? crc : 0);
      // A byte with j bytes after it in the block goes through table j: byte 0 of word 0 uses
      // table 15, and the last byte of word 3 uses table 0.
      const size_t table = 15 - 4 * word;
      folded ^= kCrc[table][w & 0xFF] ^ kCrc[table - 1][(w >> 8) & 0xFF] ^ kCrc[table - 2][(w >> 16) & 0xFF] ^
                kCrc[table - 3][w >> 24];
    }
    crc = folded;
  }
  // The remaining 0 to 15 bytes take one lookup each; a 20-byte input is one folded block plus
  // four such steps.
  for (; size > 0; --size, ++bytes) crc = kCrc[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Fields go in a fixed order; the start time travels as an 8-byte field value, because fields
// carry only bytes.
std::string encodeHeader(const Header& header) {
  std::string body;
  putField(body, HeaderTag::server, header.server);
  putField(body, HeaderTag::login, header.login);
  putField(body, HeaderTag::guide, header.guide);
  std::string start;
  put<int64_t>(start, header.startMicros);
  putField(body, HeaderTag::startTime, start);
  putField(body, HeaderTag::clientVersion, header.clientVersion);

  // The 16-byte head holds magic, version, a reserved zero and the body length, and the body's
  // crc32 follows the body, so a reader can check it before parsing any field.
  std::string out(kMagic, sizeof kMagic);
  put<uint16_t>(out, header.version);
  put<uint16_t>(out, 0);
  put<uint32_t>(out, static_cast<uint32_t>(body.size()));
  out += body;
  put<uint32_t>(out, crc32(body.data(), body.size()));
  return out;
}

namespace {

// A frame with its checksum left 0, for sealFrame to fill in.
void appendUnsealed(std::string& out, uint16_t channel, FrameKind kind, int64_t wallMicros, int64_t monotonicMicros,
                    std::string_view payload) {
  // Frame head: length at 0, channel at 4, kind at 6, a zero at 7, wall time at 8 and monotonic
  // time at 16, so the payload starts at byte 24.
  put<uint32_t>(out, static_cast<uint32_t>(payload.size()));
  put<uint16_t>(out, channel);
  put<uint8_t>(out, static_cast<uint8_t>(kind));
  put<uint8_t>(out, 0);
  put<int64_t>(out, wallMicros);
  put<int64_t>(out, monotonicMicros);
  out.append(payload);
  // A placeholder checksum; frames in the Writer's pending buffer keep it until its thread seals
  // them.
  put<uint32_t>(out, 0);
}

// Fills in the checksum of the frame at `at`; answers where the next begins.
size_t sealFrame(std::string& bytes, size_t at) {
  // The checksum covers the 24-byte head and the payload, sized from the length field: a 100-byte
  // payload gives 124 checked bytes, the checksum at at+124 and the next frame at at+128.
  const size_t sealed = kFrameHeadSize + get<uint32_t>(bytes.data() + at);
  const uint32_t crc = crc32(bytes.data() + at, sealed);
  for (size_t i = 0; i < kChecksumSize; ++i) bytes[at + sealed + i] = static_cast<char>(crc >> (8 * i));
  return at + sealed + kChecksumSize;
}

}  // namespace

void appendFrame(std::string& out, uint16_t channel, FrameKind kind, int64_t wallMicros, int64_t monotonicMicros,
                 std::string_view payload) {
  // Marks where the new frame begins, since out may already hold earlier frames.
  const size_t start = out.size();
  appendUnsealed(out, channel, kind, wallMicros, monotonicMicros, payload);
  sealFrame(out, start);
}

std::string encodeFrame(uint16_t channel, FrameKind kind, int64_t wallMicros, int64_t monotonicMicros,
                        std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeadSize + payload.size() + kChecksumSize);
  appendFrame(out, channel, kind, wallMicros, monotonicMicros, payload);
  return out;
}

// ---- Reader ---------------------------------------------------------------------

Reader::Reader(std::string_view bytes) : bytes_(bytes) {}

bool Reader::fail(State state, uint64_t at, const std::string& text) {
  // Once the state leaves reading, next() returns false from then on.
  state_ = state;
  offset_ = at;
  error_ = text;
  return false;
}

bool Reader::readHeader() {
  if (bytes_.size() < kFileHeadSize) {
    // A short input that lacks the magic is reported as not a recording rather than as cut short.
    if (bytes_.size() < sizeof kMagic || std::memcmp(bytes_.data(), kMagic, sizeof kMagic) != 0) {
      return fail(State::bad, 0, "not a recording: no recording header at offset 0");
    }
    return fail(State::bad, 0, "the recording header is cut short at offset " + decimal(bytes_.size()));
  }
  if (std::memcmp(bytes_.data(), kMagic, sizeof kMagic) != 0) {
    return fail(State::bad, 0, "not a recording: no recording header at offset 0");
  }
  header_.version = get<uint16_t>(bytes_.data() + 8);
  // The version is checked before anything after it is trusted.
  if (header_.version != kVersion) {
    return fail(State::bad, 8,
                "recording format version " + decimal(header_.version) + " at offset 8: this reader reads version " +
                    decimal(kVersion));
  }
  const uint32_t bodySize = get<uint32_t>(bytes_.data() + 12);
  // The limit is checked before the total size is used, so a wild length fails here.
  if (bodySize > kMaxHeaderBody) {
    return fail(State::bad, 12, "recording header of " + decimal(bodySize) + " bytes at offset 12: over the limit");
  }
  // Computed in 64 bits so that a body length near the 32-bit limit cannot wrap; a 100-byte body
  // puts the first frame at 16 + 100 + 4 = 120.
  const uint64_t end = kFileHeadSize + uint64_t{bodySize} + kChecksumSize;
  if (bytes_.size() < end) return fail(State::bad, kFileHeadSize, "the recording header is cut short at offset 16");
  const char* body = bytes_.data() + kFileHeadSize;
  // The checksum is verified before any field is parsed, so the field loop below only needs range
  // checks.
  if (crc32(body, bodySize) != get<uint32_t>(body + bodySize)) {
    return fail(State::bad, kFileHeadSize, "recording header checksum mismatch at offset 16");
  }
  for (uint64_t at = 0; at < bodySize;) {
    // A tag and a length need six bytes, so fewer left means a partial field.
    if (bodySize - at < 6) return fail(State::bad, kFileHeadSize + at, "bad header field at offset " + decimal(16 + at));
    const uint16_t tag = get<uint16_t>(body + at);
    const uint32_t size = get<uint32_t>(body + at + 2);
    // Compared against what remains minus six rather than summing at + 6 + size, so a huge size
    // cannot overflow.
    if (size > bodySize - at - 6) {
      return fail(State::bad, kFileHeadSize + at, "bad header field at offset " + decimal(kFileHeadSize + at));
    }
    const std::string_view value(body + at + 6, size);
    // Tags outside the enum match no case and are skipped; a repeated tag overwrites the earlier
    // value.
    switch (static_cast<HeaderTag>(tag)) {
      case HeaderTag::server: header_.server = value; break;
      case HeaderTag::login: header_.login = value; break;
      case HeaderTag::guide: header_.guide = value; break;
      case HeaderTag::startTime:
        // A start time of any size other than 8 is ignored, and startMicros keeps its default.
        if (size == 8) header_.startMicros = get<int64_t>(value.data());
        break;
      case HeaderTag::clientVersion: header_.clientVersion = value; break;
    }
    at += 6 + uint64_t{size};
  }
  // Frames begin right after the body checksum.
  offset_ = end;
  return true;
}

namespace {

// The frame at the start of `rest` (all that is left of the file, from file
// offset `at`): true with the frame and its whole size, else false with
// where reading stops and why.
bool frameAt(std::string_view rest, uint64_t at, Frame& frame, uint64_t* whole, Reader::State* state,
             std::string* error) {
  const uint64_t left = rest.size();
  // Nothing left is a clean end, with an empty error text.
  if (left == 0) {
    *state = Reader::State::end;
    error->clear();
    return false;
  }
  // Fewer than 24 bytes cannot hold a head, so the length is not read, and this counts as a cut
  // rather than as corruption.
  if (left < kFrameHeadSize) {
    *state = Reader::State::truncated;
    *error = "frame at offset " + decimal(at) + " cut short: " + decimal(left) + " of at least " +
             decimal(kFrameHeadSize + kChecksumSize) + " bytes";
    return false;
  }
  const char* head = rest.data();
  const uint32_t size = get<uint32_t>(head);
  // An oversized length counts as corruption rather than a cut; Writer drops such payloads, and
  // the limit also bounds how much FileReader buffers.
  if (size > kMaxFramePayload) {
    *state = Reader::State::bad;
    *error = "frame at offset " + decimal(at) + ": length " + decimal(size) + " over the limit";
    return false;
  }
  *whole = kFrameHeadSize + uint64_t{size} + kChecksumSize;
  if (left < *whole) {
    *state = Reader::State::truncated;
    *error = "frame at offset " + decimal(at) + " cut short: " + decimal(left) + " of " + decimal(*whole) + " bytes";
    return false;
  }
  // The stored checksum sits right after the payload and covers the head and payload together.
  if (crc32(head, kFrameHeadSize + size) != get<uint32_t>(head + kFrameHeadSize + size)) {
    *state = Reader::State::bad;
    *error = "frame at offset " + decimal(at) + ": checksum mismatch";
    return false;
  }
  frame.offset = at;
  frame.channel = get<uint16_t>(head + 4);
  frame.kind = get<uint8_t>(head + 6);
  frame.wallMicros = get<int64_t>(head + 8);
  frame.monotonicMicros = get<int64_t>(head + 16);
  // A view into rest, valid only while those bytes are.
  frame.payload = std::string_view(head + kFrameHeadSize, size);
  return true;
}

}  // namespace

bool Reader::next(Frame& frame) {
  if (state_ != State::reading) return false;
  uint64_t whole = 0;
  // Reads from the current offset to the end; offset_ advances only on success, so after a failure
  // offset() names the start of the failing frame.
  if (!frameAt(bytes_.substr(offset_), offset_, frame, &whole, &state_, &error_)) return false;
  offset_ += whole;
  return true;
}

// ---- FileReader -----------------------------------------------------------------

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReader::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

std::string_view FileReader::fill(size_t need) {
  // Refills only when fewer than need bytes are unread; once the file has ended, whatever is left
  // is returned, possibly short.
  if (end_ - begin_ < need && !ended_) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);  // the unread bytes to the front
    // Sliding begin_ bytes out of the window adds begin_ to base_, so offset() stays the file
    // position.
    base_ += begin_;
    end_ -= begin_;
    begin_ = 0;
    // Grows to fit a frame larger than the window: a 3 MiB frame with the default 1 MiB window
    // grows the buffer to 3 MiB, and it is never shrunk.
    if (buffer_.size() < std::max(need, window_)) buffer_.resize(std::max(need, window_));
    while (end_ < need && !ended_) {
      // Reads as much as the buffer has room for, not just need, so later calls are served from
      // memory.
      const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readError_ = errno;
      if (n <= 0) ended_ = true;  // an error reads as the end: what came before is read
      if (n > 0) end_ += static_cast<size_t>(n);
    }
  }
  return std::string_view(buffer_.data() + begin_, end_ - begin_);
}

bool FileReader::readHeader() {
  // The 16-byte head comes first, for the body length; the whole header is fetched only when the
  // magic matches and the length is within the limit, and otherwise Reader reports the error from
  // what it has.
  std::string_view head = fill(kFileHeadSize);
  if (head.size() >= kFileHeadSize && std::memcmp(head.data(), kMagic, sizeof kMagic) == 0) {
    const uint32_t body = get<uint32_t>(head.data() + 12);
    if (body <= kMaxHeaderBody) head = fill(kFileHeadSize + body + kChecksumSize);
  }
  // On a first call after open the window starts at file offset 0, so the Reader's offsets and
  // texts are file offsets.
  Reader reader(head);
  const bool read = reader.readHeader();
  header_ = reader.header();
  state_ = reader.state();
  error_ = reader.error();
  // Consumes the header from the window, so next() starts at the first frame.
  if (read) begin_ += reader.offset();
  return read;
}

bool FileReader::next(Frame& frame) {
  if (state_ != Reader::State::reading) return false;
  // The head comes first, for the length, and then the whole frame; an oversized length skips the
  // second fill and leaves frameAt to report it.
  std::string_view rest = fill(kFrameHeadSize);
  if (rest.size() >= kFrameHeadSize) {
    const uint32_t size = get<uint32_t>(rest.data());
    if (size <= kMaxFramePayload) rest = fill(kFrameHeadSize + size + kChecksumSize);
  }
  uint64_t whole = 0;
  // offset() is the file offset of begin_, so error texts and Frame::offset name file positions.
  if (!frameAt(rest, offset(), frame, &whole, &state_, &error_)) return false;
  // The frame is consumed, but its payload still points into buffer_ until the next fill moves or
  // grows it.
  begin_ += whole;
  return true;
}

// ---- Writer ---------------------------------------------------------------------

Writer::~Writer() { close(); }

bool Writer::open(const std::string& path, const Header& header, size_t bufferBytes) {
  // Closing first lets one Writer be opened again, after stopping any previous thread and file.
  close();
  // Created with mode 0600 and truncated, so an earlier file at the path is replaced.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = "the recording file " + path + " cannot be written (" + std::strerror(errno) + ")";
    return false;
  }
  // The header is written here, before the thread exists, so it precedes every frame.
  error_ = writeAll(encodeHeader(header));
  if (!error_.empty()) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  capacity_ = bufferBytes;
  stopping_ = false;
  // Started last, so the thread sees the new descriptor, capacity and a reset stopping_.
  thread_ = std::thread([this] { run(); });
  return true;
}

void Writer::append(uint16_t channel, FrameKind kind, std::string_view payload) {
  std::lock_guard<std::mutex> hold(lock_);
  // Frames before open or after close has begun are ignored and not counted.
  if (fd_ < 0 || stopping_) return;
  appendLocked(channel, kind, payload);
}

void Writer::appendLocked(uint16_t channel, FrameKind kind, std::string_view payload) {
  const size_t need = kFrameHeadSize + payload.size() + kChecksumSize;
  // Room is also kept for a pending dropped frame, 24 + 8 + 4 = 36 bytes, so the count always fits
  // ahead of the frame that is let in.
  const size_t droppedNeed = droppedSinceLast_ ? kFrameHeadSize + 8 + kChecksumSize : 0;
  // With an 8 MiB buffer holding all but 100 bytes, a 50-byte payload needs 78 bytes and is
  // dropped; drops are counted until the thread empties pending_.
  if (payload.size() > kMaxFramePayload || pending_.size() + need + droppedNeed > capacity_) {
    ++droppedSinceLast_;
    ++dropped_;
    return;
  }
  const int64_t wall = microsSinceEpoch(std::chrono::system_clock::now());
  const int64_t mono = monotonicMicros();
  // The count goes in just before this frame, with the same times, on channel 0.
  if (droppedSinceLast_) {
    std::string count;
    put<uint64_t>(count, droppedSinceLast_);
    appendUnsealed(pending_, 0, FrameKind::dropped, wall, mono, count);
    droppedSinceLast_ = 0;
  }
  const size_t before = pending_.size();
  // Straight into the buffer, no copy per frame; the writer thread computes
  // the checksums, so that a reading thread only copies its bytes.
  appendUnsealed(pending_, channel, kind, wall, mono, payload);
  ++written_;
  // The writer thread waits for a first frame, then for a batch: woken at
  // those two points only, not by every frame.
  if (before == 0 || (before < kBatchBytes && pending_.size() >= kBatchBytes)) wake_.notify_one();
}

void Writer::run() {
  // The lock is held except while sealing and writing, so appenders wait only for the swap.
  std::unique_lock<std::mutex> hold(lock_);
  std::string batch;  // the two buffers trade places, so both keep their capacity
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !pending_.empty(); });
    // More frames come while a batch gathers for a short while: one write for many reads.
    wake_.wait_for(hold, kBatchWait, [this] { return stopping_ || pending_.size() >= kBatchBytes; });
    // Exits only once pending_ is drained, so close() loses no buffered frame.
    if (pending_.empty() && stopping_) return;
    batch.clear();
    batch.swap(pending_);
    hold.unlock();
    // Seals outside the lock, stepping from frame to frame by each length field.
    for (size_t at = 0; at < batch.size();) at = sealFrame(batch, at);
    std::string failure = writeAll(batch);
    hold.lock();
    // Only the first failure is kept, and later batches are still tried.
    if (!failure.empty() && error_.empty()) error_ = std::move(failure);
  }
}

// Empty, or why the bytes could not be written.
std::string Writer::writeAll(const std::string& bytes) const {
  // Loops over partial writes; EINTR retries, and any other failure or a zero-byte write ends with
  // a text.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string("the recording file cannot be written (") + std::strerror(errno) + ")";
    done += static_cast<size_t>(n);
  }
  return {};
}

std::string Writer::error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

bool Writer::isOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return fd_ >= 0;
}

void Writer::close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Already closed or never opened: nothing to stop.
    if (fd_ < 0) return;
    stopping_ = true;
  }
  // The lock is released before joining, because run() needs it to see stopping_ and write its
  // last batch.
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  if (droppedSinceLast_) {  // a last count, so the file says what it lacks
    std::string count;
    put<uint64_t>(count, droppedSinceLast_);
    droppedSinceLast_ = 0;
    // Written here and sealed by encodeFrame, since the thread has exited.
    const std::string failure = writeAll(encodeFrame(0, FrameKind::dropped, microsSinceEpoch(std::chrono::system_clock::now()),
                                                     monotonicMicros(), count));
    if (!failure.empty() && error_.empty()) error_ = failure;
  }
  ::close(fd_);
  // Reset so that isOpen() is false and a repeated close() returns early.
  fd_ = -1;
}

uint64_t Writer::framesWritten() const {
  std::lock_guard<std::mutex> hold(lock_);
  return written_;
}

uint64_t Writer::framesDropped() const {
  std::lock_guard<std::mutex> hold(lock_);
  return dropped_;
}

}  // namespace wexel::recording
