// The gateway: one component session; market events appended to Redis
// streams by a writer thread (pipelined, so event threads only queue); order
// requests read from a consumer group, placed once, answered per client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kxcli_component.h"
#include "kxgate_config.h"
#include "kxgate_publisher.h"
#include "kxgate_redis.h"

namespace kxgate {

class Gateway {
 public:
  explicit Gateway(Config config);
  ~Gateway();

  // Loads the component, connects, subscribes, starts the threads. False
  // with a reason when the session or Redis cannot be had.
  bool start(std::string* error);
  // Stops reading requests, ends the session, writes what is queued.
  void stop();

 private:
  // A row of the server's order list (SetMyOrder).
  struct OrderRow {
    int64_t cookie = 0;
    std::string no;
    int64_t state = 0;
    double price = 0, stop = 0;
  };
  struct Request {
    std::string id;  // the stream entry id, to acknowledge
    std::string client;
    std::string requestId;
    std::string op;
    std::string price;  // a move's new price
  };

  void onEvent(const std::string& event, const kxcli::Line& line);
  void onRowsDone(const std::string& rowEvent, int32_t rows);
  void onMyOrder(const kxcli::Line& line);
  void state(const std::string& text);

  // A gap owed to a stream, written before its next entry: one with a
  // reason (start, disconnected), or one counting the entries dropped while
  // the queue was full.
  struct DueGap {
    std::string reason;
    uint64_t dropped = 0;
  };

  // Market data: queued under mutex_, the gaps due first; at most
  // queue_limit entries of it wait in the queue, past that they are dropped
  // and counted.
  void publish(const std::string& stream, const kxcli::Line& line);
  void markGaps(const std::string& reason);
  void flushGapsLocked();
  // Queues the stream's due gaps and then `record` (when given) if the queue
  // has room for all of them; false, nothing queued, if it has not.
  bool queueMarketLocked(const std::string& stream, Record* record);
  // Counts an entry of the stream not queued; says so on standard error when
  // this begins an episode of a full queue.
  void dropLocked(const std::string& stream);
  void queueGapLocked(const std::string& stream, const DueGap& gap);
  void queueLocked(Record record);
  // Moves up to a batch from the queue; when that empties a queue that had
  // filled, the episode ends with a line saying how many entries were dropped.
  void takeLocked(std::vector<Record>* batch);
  void writerLoop();
  // Waits until every queued entry is written (bounded); false on timeout.
  bool waitWritten(std::chrono::milliseconds limit);

  // Orders.
  void ordersLoop();
  void handle(const std::string& entryId, const std::map<std::string, std::string>& fields, bool recovering);
  void answer(const Request& r, Fields fields);
  // After a restart: what the server's order list says of a request whose
  // id was taken; true when it was answered from the list, false when it is
  // to be sent.
  bool resolveTaken(const Request& r, const std::string& portfolio, const std::string& orderNo, int32_t cookie);
  // Reads the list until `settled` holds for it or the recovery window has
  // passed (at least once); false when a read fails (or the gateway stops).
  bool searchOrders(const std::string& portfolio, const std::function<bool(const std::vector<OrderRow>&)>& settled,
                    std::vector<OrderRow>* rows);
  bool readOrders(const std::string& portfolio, std::vector<OrderRow>* rows);

  Config config_;
  std::unique_ptr<kxcli::Component> component_;
  std::set<std::string> streams_;  // every market data stream configured

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Record> queue_;
  size_t marketQueued_ = 0;  // entries of queue_ that are market data (gaps included)
  std::map<std::string, uint64_t> seq_;
  std::map<std::string, std::vector<DueGap>> gapsDue_;  // stream -> its due gaps, oldest first
  bool full_ = false;  // market data was dropped since the queue was last empty
  uint64_t droppedSinceFull_ = 0;
  bool writerStop_ = false;
  bool writing_ = false;  // a batch taken from the queue is being written
  std::condition_variable written_;
  std::thread writer_;

  std::mutex sessionMutex_;
  std::condition_variable sessionChanged_;
  bool connected_ = false;
  bool everConnected_ = false;
  std::string lastDisconnect_;

  // Order outcomes waited for: places by cookie, cancels and moves by order number.
  std::mutex ordersMutex_;
  std::map<int32_t, Request> places_;
  std::map<std::string, std::deque<Request>> cancels_, moves_;
  std::set<std::string> inFlight_;  // entry ids of requests sent and not yet answered
  // A look-up of the server's order list (GetMyOrders) during recovery.
  std::condition_variable rowsDone_;
  bool collecting_ = false;
  bool rowsFinished_ = false;
  std::vector<OrderRow> rows_;

  std::chrono::steady_clock::time_point recoverBy_;  // the end of the search for pending places
  int64_t cookieNext_ = 0, cookieEnd_ = 0;  // the cookies drawn and not yet given (orders thread)
  Redis* ordersRedis_ = nullptr;  // the orders thread's connection
  bool redisFailed_ = false;      // the orders thread's last request met a Redis failure
  std::atomic<bool> stopping_{false};
  std::thread orders_;
};

}  // namespace kxgate
