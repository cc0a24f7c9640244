// Recordings of a session's feeds: the bytes each channel read, as read,
// with their receive times, in an append-only file that a crash can cut
// anywhere without losing the frames before the cut.
//
// A file is a header and then frames, every number little-endian:
//
//   header  "KXREC\r\n\x1a"  u16 version  u16 0  u32 body length  body  u32 crc32(body)
//   body    fields: u16 tag  u32 length  bytes   (unknown tags are skipped)
//   frame   u32 length  u16 channel  u8 kind  u8 0  i64 wall µs  i64 monotonic µs
//           payload (length bytes)  u32 crc32(the 24 bytes before the payload, payload)
//
// A frame of kind `dropped` carries in its payload a u64: how many frames the
// writer had to leave out just before it because the disk did not keep up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace wexel::recording {

inline constexpr char kMagic[8] = {'K', 'X', 'R', 'E', 'C', '\r', '\n', '\x1a'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kFileHeadSize = 16;  // magic, version, reserved, body length
inline constexpr size_t kFrameHeadSize = 24;
inline constexpr size_t kChecksumSize = 4;
inline constexpr uint32_t kMaxHeaderBody = 64u << 20;
inline constexpr uint32_t kMaxFramePayload = 16u << 20;

enum class FrameKind : uint8_t {
  guide = 1,
  quotes = 2,
  book = 3,
  ticks = 4,
  allTrades = 5,
  portfolio = 6,
  messages = 7,
  subscription = 8,  // a line the client sent on the channel: "ADD n a b", "REMOVE n a b", "PORTFOLIO name mode"
  dropped = 15,
};

// The kind's name in docs and tools ("quotes", ...), "unknown" for others.
const char* kindName(uint8_t kind);

enum class HeaderTag : uint16_t {
  server = 1,      // "host:port"
  login = 2,       // the login name; never the password
  guide = 3,       // the securities table as the guide delivered it
  startTime = 4,   // i64, µs since the epoch
  clientVersion = 5,
};

struct Header {
  uint16_t version = kVersion;
  std::string server;
  std::string login;
  std::string guide;
  int64_t startMicros = 0;
  std::string clientVersion;
};

struct Frame {
  uint64_t offset = 0;  // of the frame in the file
  uint16_t channel = 0;
  uint8_t kind = 0;
  int64_t wallMicros = 0;
  int64_t monotonicMicros = 0;
  std::string_view payload;  // into the reader's bytes
};

uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);

// The header's bytes and a frame's bytes as the file holds them.
std::string encodeHeader(const Header& header);
void appendFrame(std::string& out, uint16_t channel, FrameKind kind, int64_t wallMicros, int64_t monotonicMicros,
                 std::string_view payload);
std::string encodeFrame(uint16_t channel, FrameKind kind, int64_t wallMicros, int64_t monotonicMicros,
                        std::string_view payload);

// Reads a recording held in memory. Every read is bounded by the bytes given;
// a bad header, a bad checksum, an unknown version or a cut frame stops the
// reading with a text that names the offset.
class Reader {
 public:
  enum class State { reading, end, truncated, bad };

  explicit Reader(std::string_view bytes);

  // False when the header cannot be read; error() says why.
  bool readHeader();
  // The next whole frame; false at the end of the file or where it stops.
  bool next(Frame& frame);

  const Header& header() const { return header_; }
  State state() const { return state_; }
  const std::string& error() const { return error_; }
  uint64_t offset() const { return offset_; }  // where reading stopped or goes on

 private:
  bool fail(State state, uint64_t at, const std::string& text);

  std::string_view bytes_;
  uint64_t offset_ = 0;
  Header header_;
  State state_ = State::reading;
  std::string error_;
};

// Reads a recording file through a window of memory that is reused, with the
// reader's checks and texts: a large file is never held whole (its first touch
// of fresh memory would cost more than the reading). A frame's payload stays
// valid until the next call to next().
class FileReader {
 public:
  static constexpr size_t kDefaultWindow = 1u << 20;

  explicit FileReader(size_t window = kDefaultWindow) : window_(window) {}
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // False when the file cannot be opened (errno says why).
  bool open(const std::string& path);
  bool readHeader();
  bool next(Frame& frame);

  const Header& header() const { return header_; }
  Reader::State state() const { return state_; }
  const std::string& error() const { return error_; }
  uint64_t offset() const { return base_ + begin_; }
  // The errno of a failed read (the file read as ending there), or 0.
  int readError() const { return readError_; }

 private:
  // At least `need` bytes from the reading position in the window, unless
  // the file ends first; what the window holds from there.
  std::string_view fill(size_t need);

  size_t window_;
  int fd_ = -1;
  bool ended_ = false;  // the file has no more bytes
  int readError_ = 0;
  std::string buffer_;
  size_t begin_ = 0, end_ = 0;  // the unread bytes in buffer_
  uint64_t base_ = 0;           // the file offset of buffer_[0]
  Header header_;
  Reader::State state_ = Reader::State::reading;
  std::string error_;
};

// Appends frames from any thread without waiting on the disk: frames go to a
// bounded buffer that a thread of the writer empties into the file. A frame
// that does not fit is counted as dropped, and a `dropped` frame with the
// count goes before the next one that fits.
class Writer {
 public:
  static constexpr size_t kDefaultBufferBytes = 8u << 20;

  Writer() = default;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Creates (or truncates) the file and writes the header. False with a text
  // in error() when the file cannot be written.
  bool open(const std::string& path, const Header& header, size_t bufferBytes = kDefaultBufferBytes);
  void append(uint16_t channel, FrameKind kind, std::string_view payload);
  // Writes what is buffered and closes the file.
  void close();

  bool isOpen() const;
  std::string error() const;
  uint64_t framesWritten() const;  // taken into the buffer, in the file once closed
  uint64_t framesDropped() const;

 private:
  // The thread writes when this much is buffered, or this long after the
  // first frame of a batch came.
  static constexpr size_t kBatchBytes = 64u << 10;
  static constexpr std::chrono::milliseconds kBatchWait{10};

  void run();
  void appendLocked(uint16_t channel, FrameKind kind, std::string_view payload);
  std::string writeAll(const std::string& bytes) const;

  int fd_ = -1;
  std::string error_;
  size_t capacity_ = kDefaultBufferBytes;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::string pending_;
  uint64_t droppedSinceLast_ = 0;
  uint64_t written_ = 0;
  uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace wexel::recording
