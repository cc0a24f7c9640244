#include "kxgate_publisher.h"

#include <charconv>

namespace kxgate {
namespace {

constexpr const char* kGroup = "kxgate";

// The Redis protocol's form of a command, appended to `out`: an array of
// bulk strings, each length written with to_chars and the whole header and
// argument appended at once.
class Command {
 public:
  Command(std::string* out, size_t arguments) : out_(*out) { header('*', arguments); }
  Command& operator<<(const std::string& argument) {
    header('$', argument.size());
    out_.append(argument).append("\r\n", 2);
    return *this;
  }

 private:
  void header(char kind, size_t n) {
    char text[24];
    text[0] = kind;
    char* end = std::to_chars(text + 1, text + sizeof text - 2, n).ptr;
    *end++ = '\r';
    *end++ = '\n';
    out_.append(text, static_cast<size_t>(end - text));
  }

  std::string& out_;
};

}  // namespace

RedisPublisher::RedisPublisher(const Config& config)
    : redis_(config), maxlen_(std::to_string(config.maxlen)), ordersIn_(config.key("orders:in")) {}

bool RedisPublisher::write(const std::vector<Record>& batch) {
  std::string& out = buffer_;  // keeps its capacity from batch to batch
  out.clear();
  size_t commands = 0;
  static const std::string kXadd = "XADD", kMaxlen = "MAXLEN", kAbout = "~", kAutoId = "*";
  for (const Record& r : batch) {
    if (!r.ack.empty()) {
      Command(&out, 1) << "MULTI";
      ++commands;
    }
    Command add(&out, 6 + 2 * r.fields.size());
    add << kXadd << r.stream << kMaxlen << kAbout << maxlen_ << kAutoId;
    for (const auto& [name, value] : r.fields) add << name << value;
    ++commands;
    if (!r.ack.empty()) {
      Command(&out, 4) << "XACK" << ordersIn_ << kGroup << r.ack;
      Command(&out, 1) << "EXEC";
      commands += 2;
    }
  }
  return redis_.pipelineFormatted(out, commands);
}

std::unique_ptr<Publisher> makePublisher(const Config& config) { return std::make_unique<RedisPublisher>(config); }

}  // namespace kxgate
