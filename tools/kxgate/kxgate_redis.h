// A blocking hiredis connection used by one thread at a time: commands given
// as argument lists, pipelines of many, replies freed by their owner.
#pragma once

#include <hiredis/hiredis.h>

#include <memory>
#include <string>
#include <vector>

namespace kxgate {

using Args = std::vector<std::string>;

struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

class Redis {
 public:
  Redis(std::string host, int port, std::string password);
  ~Redis();
  Redis(const Redis&) = delete;
  Redis& operator=(const Redis&) = delete;

  // Connects (and authenticates) if not connected; false with error() if not.
  bool ensure();
  // Null when the connection failed (then it is closed, to be made again).
  Reply command(const Args& args);
  // Sends all, then reads all replies; false when the connection failed.
  bool pipeline(const std::vector<Args>& commands, std::vector<Reply>* replies = nullptr);
  const std::string& error() const { return error_; }
  bool connected() const { return context_ != nullptr; }

 private:
  void drop();
  std::string host_;
  int port_;
  std::string password_;
  redisContext* context_ = nullptr;
  std::string error_;
};

}  // namespace kxgate
