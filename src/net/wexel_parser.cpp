/*
 * Frames HTTP responses held in one growable receive buffer: onReceived parses what a read
 * completed, shifts unread bytes to the front and grows the buffer once a read fills it.
 * parseBuffer alternates between parseHeader and the virtual parseBody, with headerParsed_ marking
 * which one the next bytes belong to. parseHeader checks the status line, sends each "name: value"
 * line through onHeaderLine, which records Keep-Alive max and Connection close before calling
 * onHeaderField, and returns the header length. Counters and the tracking and tap hooks report
 * each parsed, incomplete or failed chunk and unit.
 */
#include "net/wexel_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/wexel_log.h"

namespace wexel {

namespace {

// Bit pattern copied into emptyNumber_ by the constructor.
constexpr uint64_t kEmptyNumberBits = 0x7FFFFFFFFFFFFFFFULL;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Offset of the first CR LF CR LF within count bytes, or -1.
int findHeaderEnd(const char* text, int count) {
  for (int i = 0; i + 4 <= count; ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n') return i;
  }
  return -1;
}

// Next CR LF at or after `from`, bounded by `end` (which always has one).
const char* findLineEnd(const char* from, const char* end) {
  for (const char* p = from; p + 1 < end; ++p) {
    if (p[0] == '\r' && p[1] == '\n') return p;
  }
  return end;
}

const char* skipBlanks(const char* p, const char* end) {
  while (p < end && isBlank(*p)) ++p;
  return p;
}

const char* skipWord(const char* p, const char* end) {
  while (p < end && !isBlank(*p)) ++p;
  return p;
}

}  // namespace

// from_chars alone would accept a leading '-', so the first character must be a digit. Overflow of
// int64_t also gives -1. For example, "100, x" with max 1000 gives 100 and leaves end at the
// comma, and "-5" gives -1.
int64_t leadingDecimal(const char* text, int64_t max, const char** end) {
  int64_t value = 0;
  const char* last = text + std::strlen(text);
  const std::from_chars_result read = std::from_chars(text, last, value);
  if (end) *end = read.ptr;
  if (read.ec != std::errc() || *text < '0' || *text > '9' || value > max) return -1;
  return value;
}

// Only blanks may follow the digits. "12 " gives 12, while "12x" and "" give -1.
int64_t headerDecimal(const char* value, int64_t max) {
  const char* end = nullptr;
  const int64_t number = leadingDecimal(value, max, &end);
  while (isBlank(*end)) ++end;
  return *end == 0 ? number : -1;
}

WexelParser::WexelParser() {
  static_assert(sizeof(double) == sizeof(kEmptyNumberBits));
  // memcpy sets the double from the raw bits without type punning.
  std::memcpy(&emptyNumber_, &kEmptyNumberBits, sizeof emptyNumber_);
}

WexelParser::WexelParser(int firstBufferSize) : WexelParser() {
  // At least 2, because freeSpace keeps one byte back and an empty buffer must still have room to
  // read into.
  capacity_ = std::clamp(firstBufferSize, 2, kBufferSize);
}

WexelParser::~WexelParser() = default;

int WexelParser::onHeaderField(const char*, const char*) { return 0; }

int WexelParser::parseBody(const char*, int count) { return count; }

int WexelParser::onError(int code, const char* text) {
  logError("ERROR: %s, code: %d", text, code);
  return code;
}

int WexelParser::onErrorResponse(const char*, int, const char* status, const char* reason) {
  int code = kErrorMalformed;
  if (std::strcmp(status, "401") == 0) code = kErrorNotAuthorized;
  else if (std::strcmp(status, "403") == 0) code = kErrorForbidden;
  logError("Error response: %d, http code: %s, %s", code, status, reason);
  onError(kErrorMalformed, reason);
  return -1;
}

std::string WexelParser::lastErrorText() const {
  if (!errorFile_) return std::string();
  return std::string("Parse error: ") + errorFile_ + ", line " + std::to_string(errorLine_);
}

void WexelParser::resetConnectionState() {
  headersParsed_ = 0;
  keepAliveMax_ = kNoKeepAliveMax;
  closeFlag_ = 0;
  chunkCounter_ = 0;
  unitCounter_ = 0;
}

int WexelParser::onReceived(int n) {
  // Measured before buffered_ changes. With capacity 1024 and nothing buffered, freeSpace is 1023,
  // so a read of 1023 bytes counts as filled.
  const bool filled = n > 0 && n >= freeSpace();  // the read took all the room there was
  int total = static_cast<int>(buffered_) + n;
  int r = parseBuffer(total);
  if (r < 0) {
    if (tracking_) tracking_->onChunkError(chunkCounter_ + 1);
    return r;
  }
  if (r > 0) {
    ++chunkCounter_;
    if (tracking_) tracking_->onChunkParsed(chunkCounter_, r);
  } else if (tracking_) {
    tracking_->onChunkIncomplete(chunkCounter_ + 1);
  }
  int remaining = total - r;
  // Unparsed bytes move to the buffer start so that writePosition and freeSpace describe the space
  // after them.
  if (r > 0 && remaining > 0) std::memmove(data(), data() + r, static_cast<size_t>(remaining));
  buffered_ = remaining;
  // Grows after the move, so only the remaining bytes are copied. If that 1023-byte read held no
  // complete header, r is 0 and all 1023 bytes move into the 8192-byte buffer.
  if (filled) grow();
  return r;
}

void WexelParser::grow() {
  // Grows only once, straight to kBufferSize.
  if (capacity_ >= kBufferSize) return;
  auto bigger = std::make_unique<char[]>(kBufferSize);
  std::memcpy(bigger.get(), data(), static_cast<size_t>(buffered_));
  buffer_ = std::move(bigger);
  capacity_ = kBufferSize;
}

int WexelParser::parseBuffer(int total) {
  dumpTraffic(data(), static_cast<size_t>(total));
  int consumed = 0;
  if (total == 0) return 0;
  do {
    if (headerParsed_.load() != 1) {
      int h = parseHeader(data() + consumed, total - consumed);
      if (h < 0) return h;
      // kBufferSize - 1 is the most the buffer can hold, since freeSpace keeps one byte back.
      if (h == 0 && total - consumed >= kBufferSize - 1) {
        // The buffer is full and still no blank line: reading on would read
        // nothing and look like the server's close.
        logError("Bad http response: %s", kTextHeaderTooLong);
        onError(kErrorMalformed, kTextHeaderTooLong);
        return -1;
      }
      if (h == 0) return consumed;
      logTrace("Http header parsed %d bytes", h);
      ++headersParsed_;
      headerParsed_.store(1);
      consumed += h;
      // A bodiless reply counts as a unit of 0 bytes, and the loop goes on to the next header in
      // the same bytes.
      if (headerEndsReply()) {
        headerParsed_.store(0);
        ++unitCounter_;
        if (tracking_) tracking_->onUnitParsed(unitCounter_, 0);
        continue;
      }
    }
    int b = parseBody(data() + consumed, total - consumed);
    if (b < 0) {
      // The bytes that could not be read go to the tap too: a recording of a
      // failed session then holds what failed, and its replay fails the same way.
      if (bodyTap_) bodyTap_->onBody(data() + consumed, total - consumed);
      std::string text = errorFile_ ? lastErrorText() : "Some parse error, closing channel force!";
      onError(b, text.c_str());
      if (tracking_) tracking_->onUnitError(unitCounter_ + 1);
      return b;
    }
    // A body waiting for more data keeps its bytes in the buffer for the next read.
    if (b == 0) {
      if (tracking_) tracking_->onUnitIncomplete(unitCounter_ + 1);
      return consumed;
    }
    if (bodyTap_) bodyTap_->onBody(data() + consumed, b);
    ++unitCounter_;
    if (tracking_) tracking_->onUnitParsed(unitCounter_, b);
    consumed += b;
  } while (consumed < total);
  return consumed;
}

int WexelParser::parseStatusLine(const char* text, int count, const char* lineEnd) {
  const char* versionEnd = skipWord(text, lineEnd);
  const char* code = skipBlanks(versionEnd, lineEnd);
  const char* codeEnd = skipWord(code, lineEnd);
  // The version and the code must each be followed by more text before the line end, or the line
  // is malformed.
  if (versionEnd == lineEnd || codeEnd == lineEnd) {
    logError("Bad http response %d", kErrorMalformed);
    onError(kErrorMalformed, kTextBadHttpResponse);
    return -1;
  }
  std::string status(code, codeEnd);
  if (status == "200") return 0;
  std::string reason(skipBlanks(codeEnd, lineEnd), lineEnd);
  return onErrorResponse(text, count, status.c_str(), reason.c_str()) < 0 ? -1 : 0;
}

int WexelParser::parseHeader(const char* text, int count) {
  if (count < 4) return 0;
  int blank = findHeaderEnd(text, count);
  if (blank < 0) return 0;
  // Every search below stays within the header: its last line ends at `end`.
  const char* end = text + blank + 2;
  const char* lineEnd = findLineEnd(text, end);
  if (parseStatusLine(text, count, lineEnd) < 0) return -1;
  // For "HTTP/1.0 200 OK\r\n\r\n", blank is 15 and end is 17. The status line ends at 15, the
  // first header line would start at 17, so the loop does not run and the header length is 19.
  for (const char* line = lineEnd + 2; line < end; line = lineEnd + 2) {
    lineEnd = findLineEnd(line, end);
    const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(lineEnd - line)));
    // A line without a colon is skipped.
    if (!colon) continue;
    onHeaderLine(std::string(line, colon), std::string(skipBlanks(colon + 1, lineEnd), lineEnd));
  }
  return blank + 4;
}

void WexelParser::onHeaderLine(const std::string& name, const std::string& value) {
  // Only the first Keep-Alive with a readable max is kept. For "timeout=5, max=100", the search
  // finds "max", then '=', and reads 100.
  if (keepAliveMax_ == kNoKeepAliveMax && name == "Keep-Alive") {
    size_t max = value.find("max");
    size_t equals = max == std::string::npos ? max : value.find('=', max);
    if (equals != std::string::npos) {
      const char* digits = skipBlanks(value.c_str() + equals + 1, value.c_str() + value.size());
      const int64_t max = leadingDecimal(digits, kNoKeepAliveMax);
      if (max >= 0) keepAliveMax_ = static_cast<int32_t>(max);  // a bad number leaves no limit
    }
  }
  // The name is matched exactly, but the value is compared in lower case, so "Close" also sets the
  // flag.
  if (name == "Connection") {
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "close") closeFlag_ = 1;
  }
  onHeaderField(name.c_str(), value.c_str());
}

}  // namespace wexel
