// The gateway's one configuration file: `key = value` lines, `#` comments,
// blank lines ignored. Secrets come from files or environment variables only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxgate {

struct Config {
  std::string host;
  int port = 0;
  std::string login;
  std::string password;  // read from password_file or password_env
  std::string redisHost = "127.0.0.1";
  int redisPort = 6379;
  std::string redisPassword;  // read from redis_password_file or redis_password_env
  bool redisTls = false;      // rediss://
  std::string redisTlsCaFile, redisTlsCertFile, redisTlsKeyFile;
  std::string prefix = "kxgate";
  int64_t maxlen = 10000;
  int64_t seenTtlSeconds = 7 * 24 * 3600;
  // Market data entries the queue toward Redis holds at most; past it they
  // are dropped and counted (order outcomes are never held to it).
  int64_t queueLimit = 200000;
  std::vector<std::string> quotes, books, ticks, portfolios, clients;
  std::string component;   // passed to ConfigureClient
  std::string modulePath;  // empty: registered, else next to kxgate

  std::string key(const std::string& rest) const { return prefix + ":" + login + ":" + rest; }
};

// False with a reason for an unknown key, a bad number or a missing secret.
bool loadConfig(const std::string& path, Config* config, std::string* error);
bool parseConfig(const std::string& text, Config* config, std::string* error);

}  // namespace kxgate
