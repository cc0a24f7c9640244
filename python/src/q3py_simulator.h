// kexsim, the simulated server, in this process as kxcli --sim starts it: free
// loopback ports, the built-in scenario, the logon through the TLS port.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "kexsim_faults.h"
#include "kexsim_server.h"

namespace q3py {

// start and stop run without the GIL: a lock keeps two threads from stopping
// (or starting) the same server at once.
class Simulator {
 public:
  // `firehose`: the quotes feed sends that many quotes a second (-1: as fast
  // as the connection takes them; 0: the scenario's market).
  void start(int firehose) {
    std::lock_guard<std::mutex> hold(lifetime_);
    if (server_) return;
    kexsim::ServerOptions options;
    options.scenario.firehoseRate = firehose;
    auto server = std::make_unique<kexsim::Server>(std::move(options));
    std::string error;
    if (!server->start(&error)) throw std::runtime_error("the simulated server did not start: " + error);
    server_ = std::move(server);
  }
  void stop() {
    std::lock_guard<std::mutex> hold(lifetime_);
    if (server_) server_->stop();
    server_.reset();
  }
  bool running() const {
    std::lock_guard<std::mutex> hold(lifetime_);
    return server_ != nullptr;
  }
  // The next `times` requests of a kind (0: all until cleared) meet a fault
  // named as kexsim names them ("act-then-reset", "status", "delay", ...).
  void setFault(const std::string& kind, const std::string& name, int times, int status, int delayMs) {
    std::lock_guard<std::mutex> hold(lifetime_);
    if (!server_) throw std::runtime_error("the simulated server is not running");
    const std::optional<kexsim::FaultType> type = kexsim::faultTypeFromName(name);
    if (!type) throw std::invalid_argument("unknown fault '" + name + "'");
    kexsim::Fault fault;
    fault.type = *type;
    fault.times = times;
    fault.status = status;
    fault.delayMs = delayMs;
    server_->faults().set(kind, fault);
  }
  void clearFaults() {
    std::lock_guard<std::mutex> hold(lifetime_);
    if (server_) server_->faults().clearAll();
  }
  int tlsPort() const {
    std::lock_guard<std::mutex> hold(lifetime_);
    return server_ ? server_->tlsPort() : 0;
  }
  int plainPort() const {
    std::lock_guard<std::mutex> hold(lifetime_);
    return server_ ? server_->plainPort() : 0;
  }

 private:
  mutable std::mutex lifetime_;
  std::unique_ptr<kexsim::Server> server_;
};

}  // namespace q3py
