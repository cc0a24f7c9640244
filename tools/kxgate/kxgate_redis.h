// A blocking Redis connection used by one thread at a time: commands given
// as argument lists, pipelines of many, replies freed by their owner. Plain
// TCP goes through hiredis's own context; TLS (rediss://) carries the bytes
// over an OpenSSL connection of ours, hiredis formatting the commands and
// parsing the replies, since the hiredis of Debian 12 has no TLS.
#pragma once

#include <hiredis/hiredis.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "kxgate_config.h"

namespace kxgate {

using Args = std::vector<std::string>;

struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

class Redis {
 public:
  explicit Redis(const Config& config);
  ~Redis();
  Redis(const Redis&) = delete;
  Redis& operator=(const Redis&) = delete;

  // Connects (and authenticates) if not connected; false with error() if not.
  bool ensure();
  // Null when the connection failed (then it is closed, to be made again).
  Reply command(const Args& args);
  // Sends all, then reads all replies; false when the connection failed.
  bool pipeline(const std::vector<Args>& commands, std::vector<Reply>* replies = nullptr);
  // The same for commands already in the protocol's form, `count` of them;
  // their replies are read and dropped.
  bool pipelineFormatted(const std::string& commands, size_t count);
  const std::string& error() const { return error_; }

 private:
  bool connectPlain();
  bool connectTls();
  bool send(const std::vector<Args>& commands);
  bool sendFormatted(const std::string& bytes);
  Reply receive();
  bool fail(const std::string& what);
  void drop();

  const Config& config_;
  redisContext* context_ = nullptr;  // plain
  int fd_ = -1;                      // TLS
  SSL_CTX* tlsContext_ = nullptr;
  SSL* ssl_ = nullptr;
  redisReader* reader_ = nullptr;
  std::string error_;
};

}  // namespace kxgate
