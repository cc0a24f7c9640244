#include "kxgate_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kxgate {
namespace {

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::vector<std::string> list(const std::string& value) {
  std::vector<std::string> out;
  std::stringstream in(value);
  std::string item;
  while (std::getline(in, item, ',')) {
    item = trim(item);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool number(const std::string& key, const std::string& value, int64_t min, int64_t max, int64_t* out,
            std::string* error) {
  char* end = nullptr;
  const long long n = std::strtoll(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || n < min || n > max) {
    *error = "bad " + key + " '" + value + "': a whole number from " + std::to_string(min) + " to " +
             std::to_string(max) + " is wanted";
    return false;
  }
  *out = n;
  return true;
}

// A secret from a file (its first line) or from an environment variable.
bool secret(const std::string& file, const std::string& env, const std::string& what, std::string* out,
            std::string* error) {
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) {
      *error = "cannot read the " + what + " file " + file;
      return false;
    }
    std::getline(in, *out);
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return true;
  }
  if (!env.empty()) {
    const char* v = std::getenv(env.c_str());
    if (!v) {
      *error = "the " + what + " variable " + env + " is not set";
      return false;
    }
    *out = v;
  }
  return true;
}

// redis://[:password@]host[:port][/db] without the password part, which
// belongs in a file or variable.
bool redisUrl(const std::string& url, Config* c, std::string* error) {
  if (url.rfind("rediss://", 0) == 0) {
    *error =
        "rediss:// (TLS to Redis) is not supported by this build: its hiredis has no TLS; "
        "reach Redis over loopback or a TLS tunnel (stunnel, spiped) and use redis://";
    return false;
  }
  if (url.rfind("redis://", 0) != 0) {
    *error = "bad redis_url '" + url + "': redis://host:port is wanted";
    return false;
  }
  std::string rest = url.substr(8);
  if (rest.find('@') != std::string::npos) {
    *error = "redis_url must not carry a password; use redis_password_file or redis_password_env";
    return false;
  }
  rest = rest.substr(0, rest.find('/'));
  const size_t colon = rest.rfind(':');
  c->redisHost = rest.substr(0, colon);
  if (colon != std::string::npos) {
    int64_t port = 0;
    if (!number("redis_url port", rest.substr(colon + 1), 1, 65535, &port, error)) return false;
    c->redisPort = static_cast<int>(port);
  }
  if (c->redisHost.empty()) c->redisHost = "127.0.0.1";
  return true;
}

}  // namespace

bool parseConfig(const std::string& text, Config* c, std::string* error) {
  std::stringstream in(text);
  std::string line;
  std::string passwordFile, passwordEnv, redisPasswordFile, redisPasswordEnv;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = "line " + std::to_string(lineNo) + ": key = value is wanted";
      return false;
    }
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    int64_t n = 0;
    bool ok = true;
    if (key == "host")
      c->host = value;
    else if (key == "port") {
      ok = number(key, value, 1, 65535, &n, error);
      c->port = static_cast<int>(n);
    } else if (key == "login")
      c->login = value;
    else if (key == "password") {
      *error = "the password is never written in the file: use password_file or password_env";
      return false;
    } else if (key == "password_file")
      passwordFile = value;
    else if (key == "password_env")
      passwordEnv = value;
    else if (key == "redis_url")
      ok = redisUrl(value, c, error);
    else if (key == "redis_password_file")
      redisPasswordFile = value;
    else if (key == "redis_password_env")
      redisPasswordEnv = value;
    else if (key == "prefix")
      c->prefix = value;
    else if (key == "maxlen")
      ok = number(key, value, 1, int64_t{1} << 40, &c->maxlen, error);
    else if (key == "seen_ttl_seconds")
      ok = number(key, value, 1, int64_t{1} << 32, &c->seenTtlSeconds, error);
    else if (key == "quotes")
      c->quotes = list(value);
    else if (key == "books")
      c->books = list(value);
    else if (key == "ticks")
      c->ticks = list(value);
    else if (key == "portfolios")
      c->portfolios = list(value);
    else if (key == "clients")
      c->clients = list(value);
    else if (key == "component")
      c->component = value;
    else if (key == "module")
      c->modulePath = value;
    else {
      *error = "line " + std::to_string(lineNo) + ": unknown key '" + key + "'";
      return false;
    }
    if (!ok) return false;
  }
  if (c->host.empty() || c->port == 0 || c->login.empty()) {
    *error = "host, port and login are required";
    return false;
  }
  if (c->prefix.empty() || c->prefix.find(':') != std::string::npos) {
    *error = "prefix must be a non-empty word without ':'";
    return false;
  }
  return secret(passwordFile, passwordEnv, "password", &c->password, error) &&
         secret(redisPasswordFile, redisPasswordEnv, "Redis password", &c->redisPassword, error);
}

bool loadConfig(const std::string& path, Config* config, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the configuration file " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parseConfig(text.str(), config, error);
}

}  // namespace kxgate
