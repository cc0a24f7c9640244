/*
 * Parses HTTP requests incrementally and builds reply heads. RequestReader is fed bytes as they
 * arrive. Until the blank line that ends the head, they pile up in pending_. Then parseHead splits
 * out the request line and headers, reads Content-Length and moves the bytes after the head into
 * rest_. From rest_, takeBody fills the body across calls until the declared length is reached.
 * The form helpers split &-separated name=value pairs and undo percent escapes.
 */
#include "kexsim_http.h"

#include <strings.h>

#include <array>
#include <cstdlib>

namespace kexsim {
namespace {

std::string trimLeft(const std::string& text) {
  // Only spaces and tabs count; a text of nothing else gives an empty string.
  size_t start = text.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : text.substr(start);
}

std::string trimLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

std::vector<std::string> splitLines(const std::string& head) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos) end = head.size();
    // Splits on LF only; the trim drops the CR of a CRLF line, so both line ends give the same
    // lines.
    lines.push_back(trimLineEnd(head.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

bool startsLikeText(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Accepts printable ASCII, CR or LF; control bytes such as a TLS record's first byte are
  // refused.
  return byte >= 0x20 ? byte < 0x7F : (c == '\r' || c == '\n');
}

bool parseRequestLine(const std::string& line, HttpRequest* request) {
  size_t first = line.find(' ');
  size_t second = line.find(' ', first + 1);
  // Needs two spaces. For example, "GET /feed?x=1 HTTP/1.1" gives method GET, path /feed, query
  // x=1 and version HTTP/1.1.
  if (first == std::string::npos || second == std::string::npos) return false;
  request->method = line.substr(0, first);
  std::string target = line.substr(first + 1, second - first - 1);
  request->version = line.substr(second + 1);
  size_t question = target.find('?');
  request->path = target.substr(0, question);
  if (question != std::string::npos) request->query = target.substr(question + 1);
  return !request->method.empty() && !request->path.empty();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // Names compare case-insensitively and the first match wins. An absent header and an empty one
    // both give an empty string.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

RequestReader::State RequestReader::feed(const char* data, size_t count) {
  if (headDone_) {
    // Once the head is parsed, every byte goes toward the body.
    rest_.append(data, count);
    return takeBody();
  }
  pending_.append(data, count);
  // A request starts with a method's letters; anything else (a TLS hello on
  // the plain port, say) is answered at once, as an HTTP server does, rather
  // than waited on for a head that never comes.
  if (!pending_.empty() && !startsLikeText(pending_[0])) return State::kBad;
  // Hand-typed requests (nc) may end their lines in a bare LF.
  size_t crlf = pending_.find("\r\n\r\n");
  size_t lf = pending_.find("\n\n");
  // The earlier separator ends the head. "GET / HTTP/1.0\n\n" has only LF LF, at 14, so the head
  // is 14 bytes and 2 separator bytes are skipped.
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return parseHead(crlf, 4);
  if (lf != std::string::npos) return parseHead(lf, 2);
  // The size limit applies only while no head end has been seen.
  return pending_.size() > kMaxHead ? State::kBad : State::kIncomplete;
}

RequestReader::State RequestReader::parseHead(size_t headLength, size_t separatorLength) {
  std::vector<std::string> lines = splitLines(pending_.substr(0, headLength));
  rest_ = pending_.substr(headLength + separatorLength);
  pending_.clear();
  // headDone_ is set even for a bad request line, so later bytes never restart head parsing.
  headDone_ = true;
  if (lines.empty() || !parseRequestLine(lines[0], &request_)) return State::kBad;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    // Header lines without a colon are skipped, not refused.
    if (colon == std::string::npos) continue;
    request_.headers.emplace_back(lines[i].substr(0, colon), trimLeft(lines[i].substr(colon + 1)));
  }
  std::string length = request_.header("Content-Length");
  // strtol reads a leading number and gives 0 when there are no digits, so a non-numeric length
  // means no body.
  long declared = length.empty() ? 0 : std::strtol(length.c_str(), nullptr, 10);
  if (declared < 0 || static_cast<size_t>(declared) > kMaxBody) return State::kBad;
  bodyLength_ = static_cast<size_t>(declared);
  return takeBody();
}

RequestReader::State RequestReader::takeBody() {
  if (request_.body.size() < bodyLength_) {
    // Takes only what the body still lacks. Bytes past it stay in rest_, such as a CR LF sent
    // after a form body.
    size_t take = std::min(bodyLength_ - request_.body.size(), rest_.size());
    request_.body.append(rest_, 0, take);
    rest_.erase(0, take);
  }
  return request_.body.size() == bodyLength_ ? State::kComplete : State::kIncomplete;
}

std::string urlDecode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Decodes %XX only when both following characters are hex. "a%2Fb" gives "a/b", "%zz" stays as
    // it is, and a '+' is kept rather than turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

std::multimap<std::string, std::string> parseForm(const std::string& text) {
  std::multimap<std::string, std::string> form;
  size_t start = 0;
  // Using <= lets the piece after a trailing & be read; that piece is empty and skipped.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = trimLineEnd(text.substr(start, end - start));
    if (!piece.empty()) {
      size_t equals = piece.find('=');
      std::string name = piece.substr(0, equals);
      // A piece without '=' gives its name with an empty value. "a=1&&b" yields a=1 and b="", and
      // the empty piece between the ampersands is dropped.
      std::string value = equals == std::string::npos ? "" : piece.substr(equals + 1);
      // The multimap keeps repeated names, each with its own value.
      form.emplace(urlDecode(name), urlDecode(value));
    }
    start = end + 1;
  }
  return form;
}

const char* reasonPhrase(int status) {
  static constexpr std::array<std::pair<int, const char*>, 8> kReasons{{
      {200, "OK"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
  }};
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return reason;
  }
  return "Error";
}

std::string responseHead(const ReplyHead& head) {
  // Status codes missing from the table get the reason "Error".
  std::string text = "HTTP/1.0 " + std::to_string(head.status) + " " + reasonPhrase(head.status) + "\r\n";
  text += "Server: kexsim\r\n";
  if (!head.contentType.empty()) text += "Content-Type: " + head.contentType + "\r\n";
  // A negative contentLength leaves the Content-Length header out.
  if (head.contentLength >= 0) text += "Content-Length: " + std::to_string(head.contentLength) + "\r\n";
  for (const auto& [name, value] : head.fields) text += name + ": " + value + "\r\n";
  text += "Connection: " + head.connection + "\r\n\r\n";
  return text;
}

std::string responseHead(int status, const std::string& contentType, long contentLength) {
  return responseHead(ReplyHead{status, contentType, contentLength});
}

}  // namespace kexsim
