#include "kxgate_redis.h"

#include <sys/time.h>

namespace kxgate {

Redis::Redis(std::string host, int port, std::string password)
    : host_(std::move(host)), port_(port), password_(std::move(password)) {}

Redis::~Redis() { drop(); }

void Redis::drop() {
  if (context_) redisFree(context_);
  context_ = nullptr;
}

bool Redis::ensure() {
  if (context_) return true;
  const timeval timeout{5, 0};
  context_ = redisConnectWithTimeout(host_.c_str(), port_, timeout);
  if (!context_ || context_->err) {
    error_ = context_ ? context_->errstr : "out of memory";
    drop();
    return false;
  }
  // Replies of blocking reads come within their BLOCK time; 5 s more is a dead link.
  const timeval io{10, 0};
  redisSetTimeout(context_, io);
  if (!password_.empty()) {
    Reply r = command({"AUTH", password_});
    if (!r) return false;
    if (r->type == REDIS_REPLY_ERROR) {
      error_ = std::string("AUTH refused: ") + r->str;
      drop();
      return false;
    }
  }
  return true;
}

Reply Redis::command(const Args& args) {
  if (!ensure()) return nullptr;
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  Reply r(
      static_cast<redisReply*>(redisCommandArgv(context_, static_cast<int>(args.size()), argv.data(), lens.data())));
  if (!r) {
    error_ = context_->errstr;
    drop();
  }
  return r;
}

bool Redis::pipeline(const std::vector<Args>& commands, std::vector<Reply>* replies) {
  if (!ensure()) return false;
  for (const Args& args : commands) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    if (redisAppendCommandArgv(context_, static_cast<int>(args.size()), argv.data(), lens.data()) != REDIS_OK) {
      error_ = context_->errstr;
      drop();
      return false;
    }
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(context_, &raw) != REDIS_OK) {
      error_ = context_->errstr;
      drop();
      return false;
    }
    Reply r(static_cast<redisReply*>(raw));
    if (replies) replies->push_back(std::move(r));
  }
  return true;
}

}  // namespace kxgate
