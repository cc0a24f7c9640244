#include "kxcli_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "quarnel3/date.h"

namespace kxcli {

Value Value::boolean(bool v) {
  Value out(Kind::kBool);
  out.boolean_ = v;
  return out;
}

Value Value::integer(int64_t v) {
  Value out(Kind::kInteger);
  out.integer_ = v;
  return out;
}

Value Value::number(double v) {
  Value out(Kind::kNumber);
  out.number_ = v;
  return out;
}

Value Value::text(std::string utf8) {
  Value out(Kind::kText);
  out.text_ = std::move(utf8);
  return out;
}

Value Value::date(DATE v) {
  Value out(Kind::kDate);
  out.number_ = v;
  return out;
}

Value Value::integers(std::vector<int64_t> v) {
  Value out(Kind::kIntegers);
  out.integers_ = std::move(v);
  return out;
}

namespace {

// Lines are written through a pointer into room made beforehand (at most
// the bound each value states), so that a line costs one size check, not
// one per character.

constexpr double kPowersOfTen[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
constexpr size_t kNumberBound = 32;  // "-1.7976931348623157e+308", "-0.0000012345678901234567"
constexpr size_t kIntegerBound = 21;
constexpr size_t kDateBound = 19;  // "YYYY-MM-DDTHH:MM:SS"

char* writeChars(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// The digits with a point `fraction` digits from their end ("0.00..." when
// they are fewer).
char* writeWithPoint(char* at, const char* digits, int count, int fraction) {
  if (fraction == 0) return writeChars(at, std::string_view(digits, static_cast<size_t>(count)));
  if (count > fraction) {
    at = writeChars(at, std::string_view(digits, static_cast<size_t>(count - fraction)));
    *at++ = '.';
    return writeChars(at, std::string_view(digits + count - fraction, static_cast<size_t>(fraction)));
  }
  at = writeChars(at, "0.");
  at = std::fill_n(at, fraction - count, '0');
  return writeChars(at, std::string_view(digits, static_cast<size_t>(count)));
}

// Prices and sizes: a magnitude from 1e-6 up to 1e15 that is an integer of at
// most 15 digits over 10^k (k up to 8) prints as that decimal with the
// fewest k that reads back the same double. Fifteen digits are at most one
// double's worth, so that text is the shortest one, digit for digit the
// same as the general path's. Null for any other value.
char* writeShortDecimal(char* at, double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-6 && magnitude < 1e15)) return nullptr;
  constexpr double kTwoTo52 = 4503599627370496.0;  // below it, adding and taking it away rounds to an integer
  for (int k = 0; k < static_cast<int>(std::size(kPowersOfTen)); ++k) {
    const double scaled = (magnitude * kPowersOfTen[k] + kTwoTo52) - kTwoTo52;
    if (scaled >= 1e15) return nullptr;
    if (scaled / kPowersOfTen[k] != magnitude) continue;
    char digits[24];
    const int count = static_cast<int>(
        std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(scaled)).ptr - digits);
    if (value < 0) *at++ = '-';
    return writeWithPoint(at, digits, count, k);
  }
  return nullptr;
}

// The shortest digits that read back as the same double, laid out as
// JavaScript prints numbers: plain decimals from 1e-7 up to 1e21 (100000, not
// 1e+05), exponent form outside that range. Writes nothing for NaN and
// infinities.
char* writeNumber(char* at, double value) {
  if (!std::isfinite(value)) return at;
  if (value == 0) return writeChars(at, std::signbit(value) ? "-0" : "0");
  if (char* end = writeShortDecimal(at, value)) return end;
  char scientific[64];
  const char* const last = std::to_chars(scientific, scientific + sizeof scientific, value,
                                         std::chars_format::scientific).ptr;
  const char* const e = std::find(static_cast<const char*>(scientific), last, 'e');
  const bool negative = scientific[0] == '-';
  char digits[32];
  int count = 0;
  for (const char* p = scientific + (negative ? 1 : 0); p < e; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+'), last, exponent);

  if (negative) *at++ = '-';
  if (exponent >= 21 || exponent <= -7) {
    *at++ = digits[0];
    if (count > 1) {
      *at++ = '.';
      at = writeChars(at, std::string_view(digits + 1, static_cast<size_t>(count - 1)));
    }
    at = writeChars(at, exponent < 0 ? "e-" : "e+");
    return std::to_chars(at, at + 8, std::abs(exponent)).ptr;
  }
  if (exponent < 0) return writeWithPoint(at, digits, count, count - exponent - 1);
  if (exponent >= count - 1) {
    at = writeChars(at, std::string_view(digits, static_cast<size_t>(count)));
    return std::fill_n(at, exponent - count + 1, '0');
  }
  return writeWithPoint(at, digits, count, count - exponent - 1);
}

char* writeInteger(char* at, int64_t value) { return std::to_chars(at, at + kIntegerBound, value).ptr; }

// The escape of a byte that JSON does not take as it is, or null.
const char* jsonEscape(char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

size_t jsonStringBound(size_t size) { return 6 * size + 2; }

// Byte by byte: the strings are short (names, symbols), and only the bytes
// that need it are escaped.
char* writeJsonString(char* at, std::string_view utf8) {
  *at++ = '"';
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      *at++ = c;
    } else if (const char* escape = jsonEscape(c)) {
      *at++ = escape[0];
      *at++ = escape[1];
    } else {
      at = writeChars(at, "\\u00");
      *at++ = "0123456789abcdef"[byte >> 4];
      *at++ = "0123456789abcdef"[byte & 15];
    }
  }
  *at++ = '"';
  return at;
}

char* writeDigits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  return at + width;
}

// "YYYY-MM-DDTHH:MM:SS"; nothing outside the date range. Events in a row
// often carry the same time: the last one's text is kept per thread.
char* writeDate(char* at, DATE value) {
  thread_local DATE lastValue = std::nan("");
  thread_local char lastText[kDateBound];
  if (value == lastValue) return writeChars(at, std::string_view(lastText, kDateBound));
  const auto t = quarnel3::dateToCivil(value);
  if (!t) return at;
  lastValue = value;
  char* const start = at;
  at = writeDigits(at, t->year, 4);
  *at++ = '-';
  at = writeDigits(at, t->month, 2);
  *at++ = '-';
  at = writeDigits(at, t->day, 2);
  *at++ = 'T';
  at = writeDigits(at, t->hour, 2);
  *at++ = ':';
  at = writeDigits(at, t->minute, 2);
  *at++ = ':';
  at = writeDigits(at, t->second, 2);
  std::memcpy(lastText, start, kDateBound);
  return at;
}

// Room for `bound` more bytes at the end of `out`; `write` fills what it
// needs of it and answers where it stopped.
template <typename Write>
void appendWritten(std::string& out, size_t bound, Write write) {
  const size_t start = out.size();
  out.resize(start + bound);
  char* const end = write(out.data() + start);
  out.resize(static_cast<size_t>(end - out.data()));
}

void appendJsonString(std::string& out, std::string_view utf8) {
  appendWritten(out, jsonStringBound(utf8.size()), [&](char* at) { return writeJsonString(at, utf8); });
}

}  // namespace

std::string formatNumber(double value) {
  char text[kNumberBound];
  return std::string(text, writeNumber(text, value));
}

std::string formatDate(DATE value) {
  char text[kDateBound];
  return std::string(text, writeDate(text, value));
}

std::string jsonString(const std::string& utf8) {
  std::string out;
  appendJsonString(out, utf8);
  return out;
}

namespace {

size_t jsonValueBound(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kText: return std::max<size_t>(jsonStringBound(value.asText().size()), 4);
    case Value::Kind::kIntegers: return (kIntegerBound + 1) * value.asIntegers().size() + 2;
    case Value::Kind::kDate: return kDateBound + 2;
    default: return kNumberBound;
  }
}

char* writeJsonValue(char* at, const Value& value) {
  char* const start = at;
  switch (value.kind()) {
    case Value::Kind::kNull: break;
    case Value::Kind::kBool: at = writeChars(at, value.asBool() ? "true" : "false"); break;
    case Value::Kind::kInteger: at = writeInteger(at, value.asInteger()); break;
    case Value::Kind::kNumber: at = writeNumber(at, value.asNumber()); break;
    case Value::Kind::kText: at = writeJsonString(at, value.asText()); break;
    case Value::Kind::kDate: {  // digits and separators only: nothing to escape
      char* const end = writeDate(at + 1, value.asNumber());
      if (end != at + 1) {
        *at = '"';
        *end = '"';
        at = end + 1;
      }
      break;
    }
    case Value::Kind::kIntegers: {
      *at++ = '[';
      for (size_t i = 0; i < value.asIntegers().size(); ++i) {
        if (i) *at++ = ',';
        at = writeInteger(at, value.asIntegers()[i]);
      }
      *at++ = ']';
      break;
    }
  }
  return at == start ? writeChars(at, "null") : at;  // no value, or none that JSON can hold
}

void appendJsonValue(std::string& out, const Value& value) {
  appendWritten(out, jsonValueBound(value), [&](char* at) { return writeJsonValue(at, value); });
}

std::string jsonValue(const Value& value) {
  std::string out;
  appendJsonValue(out, value);
  return out;
}

// Text values go bare; only the absence of a value is spelled out.
std::string plainValue(const Value& value) {
  if (value.kind() == Value::Kind::kText) return terminalSafe(value.asText());
  if (value.kind() == Value::Kind::kDate) {
    const std::string text = formatDate(value.asNumber());
    return text.empty() ? "null" : text;
  }
  return jsonValue(value);
}

// Columns count characters, not bytes: UTF-8 continuation bytes take no room.
size_t displayWidth(const std::string& text) {
  size_t width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

constexpr size_t kKindWidth = 16;
// Text lines wrap before this column; the cells that do not fit continue on
// lines of their own, indented as the first cell.
constexpr size_t kLineWidth = 100;

}  // namespace

std::string terminalSafe(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  char escaped[8];
  for (size_t at = 0; at < utf8.size(); ++at) {
    const auto byte = static_cast<unsigned char>(utf8[at]);
    const auto next = at + 1 < utf8.size() ? static_cast<unsigned char>(utf8[at + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F
      std::snprintf(escaped, sizeof escaped, "\\u00%02X", next);
      out += escaped;
      ++at;
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

// Room is made a kilobyte at a time, checked per field against its bound
// (which keeps a byte spare for the closing brace).
void appendJson(std::string& out, const Line& line) {
  constexpr size_t kRoom = 1024;
  size_t used = out.size();
  out.resize(used + kRoom);
  char* at = out.data() + used;
  *at++ = '{';
  for (size_t i = 0; i < line.size(); ++i) {
    const auto& [name, value] = line[i];
    const size_t bound = jsonStringBound(name.size()) + 3 + jsonValueBound(value);
    if (static_cast<size_t>(out.data() + out.size() - at) < bound) {
      used = static_cast<size_t>(at - out.data());
      out.resize(used + bound + kRoom);
      at = out.data() + used;
    }
    if (i) *at++ = ',';
    at = writeJsonString(at, name);
    *at++ = ':';
    at = writeJsonValue(at, value);
  }
  *at++ = '}';
  out.resize(static_cast<size_t>(at - out.data()));
}

std::string toJson(const Line& line) {
  std::string out;
  appendJson(out, line);
  return out;
}

std::string Printer::toText(const Line& line) {
  if (line.empty()) return "";
  const std::string kind = plainValue(line.front().second);
  std::string out = kind;
  size_t column = displayWidth(kind);
  size_t next = std::max(kKindWidth, column + 2);
  bool lineHasCells = false;
  for (size_t i = 1; i < line.size(); ++i) {
    const std::string cell = line[i].first + "=" + plainValue(line[i].second);
    const size_t cellWidth = displayWidth(cell);
    size_t& width = widths_[{kind, line[i].first}];
    width = std::max(width, cellWidth);
    if (lineHasCells && next + cellWidth > kLineWidth) {  // continues below, under the first cell
      out += '\n';
      column = 0;
      next = kKindWidth;
    }
    out.append(next - column, ' ');
    out += cell;
    lineHasCells = true;
    column = next + cellWidth;
    next += width + 2;
  }
  return out;
}

Printer::Printer(Format format, FILE* out) : format_(format), out_(out) {
  buffer_.reserve(kFlushBytes + 4096);
  flusher_ = std::thread([this] { flushEvery(std::chrono::milliseconds(1)); });
}

Printer::~Printer() {
  close();
  flusher_.join();
}

// Events come in bursts: what one burst left is written a millisecond after
// its first line, so a reader never waits longer for a line, and a steady
// stream costs one write per millisecond or per buffer.
void Printer::flushEvery(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!closed_) {
    buffered_.wait(hold, [this] { return closed_ || !buffer_.empty(); });
    if (closed_) break;
    buffered_.wait_for(hold, period, [this] { return closed_; });
    writeLocked();
  }
}

void Printer::writeLocked() {
  if (buffer_.empty()) return;
  std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
  std::fflush(out_);
  buffer_.clear();
}

void Printer::appendLine(std::string& out, const Line& line) {
  if (format_ == Format::kJson) {
    appendJson(out, line);
  } else {
    out += toText(line);
  }
  out.push_back('\n');
}

void Printer::printCall(const std::function<Line()>& call) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    holding_ = true;
    callThread_ = std::this_thread::get_id();
  }
  const Line line = call();
  std::lock_guard<std::mutex> hold(mutex_);
  holding_ = false;
  if (closed_) return;
  appendLine(buffer_, line);
  buffer_ += held_;
  held_.clear();
  writeLocked();
}

void Printer::note(const std::string& text) {
  if (format_ != Format::kText) return;
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) return;
  buffer_ += text;
  buffer_.push_back('\n');
  writeLocked();
}

void Printer::mute(const std::string& event) {
  std::lock_guard<std::mutex> hold(mutex_);
  muted_ = event;
}

void Printer::print(const Line& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) return;
  if (!muted_.empty() && line.size() > 0 && line.front().first == "event" &&
      line.front().second.asText() == muted_) {
    return;
  }
  if (holding_ && std::this_thread::get_id() != callThread_) {
    appendLine(held_, line);
    return;
  }
  const bool wasEmpty = buffer_.empty();
  appendLine(buffer_, line);
  const bool event = !line.empty() && line.front().first == "event";
  if (!event || buffer_.size() >= kFlushBytes) {
    writeLocked();
  } else if (wasEmpty) {
    buffered_.notify_one();
  }
}

void Printer::flush() {
  std::lock_guard<std::mutex> hold(mutex_);
  writeLocked();
}

void Printer::close() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return;
    buffer_ += held_;
    held_.clear();
    writeLocked();
    closed_ = true;
  }
  buffered_.notify_one();
}

}  // namespace kxcli
