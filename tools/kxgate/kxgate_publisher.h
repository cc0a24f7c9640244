// Where the gateway's entries go: market data appended to streams, and order
// outcomes written together with the acknowledgement of the request they
// answer. Redis Streams is the one backend; another (a Kafka producer, say)
// implements the same call and the rest of the gateway stays as it is.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kxgate_config.h"
#include "kxgate_redis.h"

namespace kxgate {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Record {
  std::string stream;  // the full key (Config::key)
  Fields fields;
  // An outcome: the orders-in entry it answers, acknowledged with it (both
  // written or neither). Empty for market data.
  std::string ack;
};

class Publisher {
 public:
  virtual ~Publisher() = default;
  // Writes the batch in its order. False when the backend failed: nothing of
  // it counts as written and the same batch is given again (an entry may
  // then be there twice; consumers drop a seq they have seen).
  virtual bool write(const std::vector<Record>& batch) = 0;
  virtual const std::string& error() const = 0;
};

// XADD with MAXLEN ~ per entry, pipelined; an outcome as MULTI, XADD, XACK, EXEC.
class RedisPublisher : public Publisher {
 public:
  explicit RedisPublisher(const Config& config);
  bool write(const std::vector<Record>& batch) override;
  const std::string& error() const override { return redis_.error(); }

 private:
  Redis redis_;
  const std::string maxlen_;
  const std::string ordersIn_;
  std::string buffer_;
};

std::unique_ptr<Publisher> makePublisher(const Config& config);

}  // namespace kxgate
