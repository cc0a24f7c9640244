/*
 * Turns the gateway's configuration text into a Config. parseConfig trims each line, skips blank
 * lines and lines starting with `#`, splits the line at its first `=`, finds the key in kKeys and
 * calls that key's setter. Text, list and number settings are written straight into the Config.
 * The locations of the two passwords are instead gathered into Secrets and read only after the
 * whole text and the required-field checks have passed. loadConfig reads a file whole and hands
 * its text to parseConfig. Any failure returns false with a message in `*error` and leaves the
 * Config holding whatever the earlier lines had already set.
 */
#include "kxgate_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kxgate {
namespace {

// Strips spaces, tabs and carriage returns from both ends, for example "  a b \r" becomes "a b". A
// string made only of those characters becomes "".
std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Splits on commas, trims each item and drops items that end up empty, so "A, ,B," gives {"A",
// "B"}.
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
  // Refuses an empty value, any trailing characters ("12x") and any value outside [min, max]. An
  // overflowing value saturates at LLONG_MAX, which fails `n > max` because every max used here is
  // smaller than that. `*out` is written only on success.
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
  // A file takes precedence over an environment variable. Only the first line of the file is used,
  // with a trailing CR removed, so an empty file yields an empty secret and still succeeds.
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
  // If neither a file nor a variable was given, `*out` is left as it was and the call still
  // succeeds. It fails only when a named variable is not set.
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
  // This flag is set before the URL is validated, so it stays set even when a bad URL is refused
  // further down.
  c->redisTls = url.rfind("rediss://", 0) == 0;
  if (!c->redisTls && url.rfind("redis://", 0) != 0) {
    *error = "bad redis_url '" + url + "': redis://host:port or rediss://host:port is wanted";
    return false;
  }
  std::string rest = url.substr(c->redisTls ? 9 : 8);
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

// Where the secrets are to be read from, once the whole file is read.
struct Secrets {
  // Gathered while the lines are read and resolved only once parsing is done. This makes the order
  // of the lines irrelevant, and a later line for the same key replaces an earlier one.
  std::string passwordFile, passwordEnv, redisPasswordFile, redisPasswordEnv;
};

using Setter = bool (*)(const std::string& key, const std::string& value, Config*, Secrets*, std::string* error);

// Each template instance binds one Config member at compile time, so every key in kKeys is a plain
// function pointer with the shared Setter signature.
template <std::string Config::*member>
bool setText(const std::string&, const std::string& value, Config* c, Secrets*, std::string*) {
  c->*member = value;
  return true;
}
template <std::string Secrets::*member>
bool setSecret(const std::string&, const std::string& value, Config*, Secrets* s, std::string*) {
  s->*member = value;
  return true;
}
template <std::vector<std::string> Config::*member>
bool setList(const std::string&, const std::string& value, Config* c, Secrets*, std::string*) {
  c->*member = list(value);
  return true;
}
template <int64_t Config::*member, int64_t min, int64_t max>
bool setNumber(const std::string& key, const std::string& value, Config* c, Secrets*, std::string* error) {
  return number(key, value, min, max, &(c->*member), error);
}
// Accepts only 1 to 65535, which lets parseConfig treat a port of 0 as "never set".
bool setPort(const std::string& key, const std::string& value, Config* c, Secrets*, std::string* error) {
  int64_t n = 0;
  if (!number(key, value, 1, 65535, &n, error)) return false;
  c->port = static_cast<int>(n);
  return true;
}
// A `password` key is always refused, so the password can come only from password_file or
// password_env.
bool refusePassword(const std::string&, const std::string&, Config*, Secrets*, std::string* error) {
  *error = "the password is never written in the file: use password_file or password_env";
  return false;
}
bool setRedisUrl(const std::string&, const std::string& value, Config* c, Secrets*, std::string* error) {
  return redisUrl(value, c, error);
}

// Keys are matched exactly and case-sensitively. An unlisted key fails the whole parse.
const std::pair<const char*, Setter> kKeys[] = {
    {"host", setText<&Config::host>},
    {"port", setPort},
    {"login", setText<&Config::login>},
    {"password", refusePassword},
    {"password_file", setSecret<&Secrets::passwordFile>},
    {"password_env", setSecret<&Secrets::passwordEnv>},
    {"redis_url", setRedisUrl},
    {"redis_password_file", setSecret<&Secrets::redisPasswordFile>},
    {"redis_password_env", setSecret<&Secrets::redisPasswordEnv>},
    {"redis_tls_ca_file", setText<&Config::redisTlsCaFile>},
    {"redis_tls_cert_file", setText<&Config::redisTlsCertFile>},
    {"redis_tls_key_file", setText<&Config::redisTlsKeyFile>},
    {"prefix", setText<&Config::prefix>},
    {"maxlen", setNumber<&Config::maxlen, 1, int64_t{1} << 40>},
    {"seen_ttl_seconds", setNumber<&Config::seenTtlSeconds, 1, int64_t{1} << 32>},
    // At least room for an entry and the gaps owed before it, with some to spare.
    {"queue_limit", setNumber<&Config::queueLimit, 100, int64_t{1} << 32>},
    {"quotes", setList<&Config::quotes>},
    {"books", setList<&Config::books>},
    {"ticks", setList<&Config::ticks>},
    {"portfolios", setList<&Config::portfolios>},
    {"clients", setList<&Config::clients>},
    {"component", setText<&Config::component>},
    {"module", setText<&Config::modulePath>},
};

}  // namespace

bool parseConfig(const std::string& text, Config* c, std::string* error) {
  std::stringstream in(text);
  std::string line;
  Secrets secrets;
  // Counts every line, including blank and comment lines, so error messages point at the real line
  // of the file.
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    // Only the first `=` splits the line, so a value may itself contain `=`.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = "line " + std::to_string(lineNo) + ": key = value is wanted";
      return false;
    }
    const std::string key = trim(line.substr(0, eq));
    Setter set = nullptr;
    for (const auto& [name, setter] : kKeys) {
      if (key == name) set = setter;
    }
    if (!set) {
      *error = "line " + std::to_string(lineNo) + ": unknown key '" + key + "'";
      return false;
    }
    if (!set(key, trim(line.substr(eq + 1)), c, &secrets, error)) return false;
  }
  // These checks run after every line has been read, since the required keys may appear anywhere
  // in the text.
  if (c->host.empty() || c->port == 0 || c->login.empty()) {
    *error = "host, port and login are required";
    return false;
  }
  if (c->redisTlsCertFile.empty() != c->redisTlsKeyFile.empty()) {
    *error = "redis_tls_cert_file and redis_tls_key_file go together";
    return false;
  }
  // Config::key joins prefix, login and the rest of the key with ':', so a colon inside the prefix
  // would blur where the prefix ends.
  if (c->prefix.empty() || c->prefix.find(':') != std::string::npos) {
    *error = "prefix must be a non-empty word without ':'";
    return false;
  }
  // The Redis password is read only if the main password was read successfully, because of the
  // `&&` short-circuit.
  return secret(secrets.passwordFile, secrets.passwordEnv, "password", &c->password, error) &&
         secret(secrets.redisPasswordFile, secrets.redisPasswordEnv, "Redis password", &c->redisPassword, error);
}

bool loadConfig(const std::string& path, Config* config, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the configuration file " + path;
    return false;
  }
  std::stringstream text;
  // Reads the whole file into memory first, so parseConfig works on a single string just as it
  // does for text passed in directly.
  text << in.rdbuf();
  return parseConfig(text.str(), config, error);
}

}  // namespace kxgate
