/*
 * Parses kxcli's argv into Options, then settles the connection. Reader walks the words once.
 * Words after "--", or not starting with "--", become the command; the others are options, whose
 * values come after '=' or from the next word. After all words are read, check skips everything
 * for help and rejects conflicting options. It then reads a password file, fills host, port and
 * login from the environment when neither --host nor --sim is given, and requires a password for a
 * server and exactly one of a script or a command. index_ and the inline value are shared by
 * parse, option and value.
 */
#include "kxcli_options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "kxcli_arguments.h"

namespace kxcli {

const char* const kUsage =
    "usage: kxcli [connection] [--config TEXT] [--module PATH] [--format json|text] [--for SECONDS]\n"
    "             (--script FILE | COMMAND ARG...)\n"
    "connection:  --sim (the default) | --host HOST --port PORT --login LOGIN --password PASSWORD\n"
    "             (--password-file FILE or $KXCLI_PASSWORD instead of --password; without --host\n"
    "             and --sim, $KXCLI_HOST, $KXCLI_PORT and $KXCLI_LOGIN when KXCLI_HOST is set)\n"
    "commands:    quotes SYMBOL...   book SYMBOL...   ticks SYMBOL...   symbols   portfolios\n"
    "             bars SYMBOL INTERVAL SINCE COUNT   trades SYMBOL FROM COUNT   portfolio NAME\n"
    "             place PORTFOLIO SYMBOL ACTION TYPE VALIDITY PRICE AMOUNT STOP COOKIE\n"
    "             cancel PORTFOLIO SYMBOL ORDERID   move PORTFOLIO ORDERID PRICE\n"
    "             orders NAME   my-trades NAME   closed NAME   version\n"
    "             watch SYMBOL...   (a live board of quotes and the first symbol's order book)\n"
    "             help COMMAND      (that command's words)\n"
    "recording:   kxcli record FILE [connection] COMMAND ARG...   (the session's feeds into FILE)\n"
    "             kxcli replay FILE [--format json|text|csv] [--only KIND,...]   (decoded, no server)\n"
    "script:      one directive per line: METHOD ARG... | wait EVENT [COUNT] [TIMEOUT_S] | sleep MS | quit\n"
    "             (FILE - reads standard input; $KXCLI_HOST, $KXCLI_PORT, $KXCLI_LOGIN and\n"
    "             $KXCLI_PASSWORD hold the connection's values)\n"
    "Documentation: docs/kxcli.md, or man kxcli once installed\n";

namespace {

class Reader {
 public:
  Reader(int argc, char** argv) : argc_(argc), argv_(argv) {}

  bool parse(Options* o, std::string* error) {
    bool optionsEnded = false;
    // index_ is a member so that value() can step it past an option's argument; the loop's ++ then
    // moves on to the following word.
    for (index_ = 1; index_ < argc_; ++index_) {
      const std::string word = argv_[index_];
      if (!optionsEnded && word == "--") {
        optionsEnded = true;
      } else if (optionsEnded || word.rfind("--", 0) != 0) {
        o->command.push_back(word);  // negative numbers have one dash: they stay words
      } else if (!option(o, word, error)) {
        return false;
      }
    }
    return check(o, error);
  }

 private:
  // An inline value wins even when empty ("--host=" gives ""). Otherwise the next word is taken
  // whatever it is, so "--host --sim" makes "--sim" the host.
  bool value(const std::string& name, std::string* out, std::string* error) {
    if (hasInline_) {
      *out = inlineValue_;
      return true;
    }
    if (index_ + 1 >= argc_) {
      *error = name + " needs a value";
      return false;
    }
    *out = argv_[++index_];
    return true;
  }

  bool option(Options* o, const std::string& word, std::string* error) {
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    // Set afresh for every option, so an earlier "--x=y" never lends its value to the next one.
    hasInline_ = equals != std::string::npos;
    inlineValue_ = hasInline_ ? word.substr(equals + 1) : "";
    std::string v;
    // Flags take no value: "--sim=1" is refused.
    if (name == "--sim" || name == "--help") {
      if (hasInline_) return fail(error, name + " takes no value");
      (name == "--sim" ? o->sim : o->help) = true;
      return true;
    }
    if (!value(name, &v, error)) return false;
    if (name == "--host") {
      o->host = v;
    } else if (name == "--port") {
      uint16_t port = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), port);
      // from_chars into uint16_t fails on 65536 with an out-of-range error, trailing text fails
      // the end check, and 0 is refused; "8080" passes.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || port == 0) return fail(error, "bad --port " + v);
      o->port = port;
    } else if (name == "--login") {
      o->login = v;
    } else if (name == "--password") {
      o->password = v;
    } else if (name == "--password-file") {
      o->passwordFile = v;
    } else if (name == "--config") {
      o->config = v;
    } else if (name == "--module") {
      o->modulePath = v;
    } else if (name == "--format") {
      if (v != "json" && v != "text") return fail(error, "--format is json or text");
      o->format = v == "json" ? Format::kJson : Format::kText;
    } else if (name == "--for") {
      const auto seconds = parseDouble(v);
      // The negated comparison is also true for NaN, so NaN and negatives fail; isfinite catches
      // infinity.
      if (!seconds || !(*seconds >= 0) || !std::isfinite(*seconds)) return fail(error, "bad --for " + v);
      o->forSeconds = *seconds;
    } else if (name == "--script") {
      o->script = v;
    } else {
      // Reached only after value() has taken a value, so a trailing "--bogus" reports "--bogus
      // needs a value" instead.
      return fail(error, "unknown option " + name);
    }
    return true;
  }

  static bool fail(std::string* error, const std::string& reason) {
    *error = reason;
    return false;
  }

  // The first line of FILE, without its line end; refused when it cannot be
  // read or is empty, before anything connects.
  static bool readPasswordFile(Options* o, std::string* error) {
    const std::string& path = *o->passwordFile;
    const std::string todo = ": give a readable file whose first line is the password";
    std::ifstream file(path);
    if (!file) return fail(error, "cannot read --password-file " + path + " (" + std::strerror(errno) + ")" + todo);
    std::string line;
    std::getline(file, line);
    // A CRLF file works too: "secret\r\n" gives "secret".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (file.bad()) return fail(error, "cannot read --password-file " + path + todo);
    if (line.empty()) return fail(error, "--password-file " + path + " has an empty first line" + todo);
    o->password = line;
    return true;
  }

  // The password of --password (or --password-file), else of $KXCLI_PASSWORD
  // (kept out of the process list); an empty one is no password.
  static bool takePassword(Options* o) {
    // An empty password from the command line or the file falls through to the environment.
    if (o->password && !o->password->empty()) return true;
    const char* fromEnvironment = std::getenv("KXCLI_PASSWORD");
    if (!fromEnvironment || !*fromEnvironment) return false;
    o->password = fromEnvironment;
    return true;
  }

  // Without --host and --sim, a KXCLI_HOST in the environment names the
  // server, with KXCLI_PORT and KXCLI_LOGIN (--port and --login win over them).
  static bool takeServerFromEnvironment(Options* o, std::string* error) {
    const char* host = std::getenv("KXCLI_HOST");
    // No-op when a host or --sim is given, or KXCLI_HOST is unset or empty.
    if (o->host || o->sim || !host || !*host) return true;
    const std::string sim = "; --sim uses the built-in simulated server instead";
    o->host = host;
    // A --port already given is kept, and only a missing one is read. When it is absent here, it
    // fails with a message about the environment instead of the later "--host needs --port".
    if (!o->port) {
      const char* text = std::getenv("KXCLI_PORT");
      if (!text || !*text) {
        return fail(error,
                    "KXCLI_HOST is set but KXCLI_PORT is not: export KXCLI_PORT=PORT (the server's port) or give "
                    "--port PORT" + sim);
      }
      const std::string v = text;
      uint16_t port = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), port);
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || port == 0) {
        return fail(error, "bad KXCLI_PORT " + v + ": export KXCLI_PORT=PORT with a port number from 1 to 65535");
      }
      o->port = port;
    }
    // Same rule as the port: --login wins, and a missing KXCLI_LOGIN is reported here.
    if (!o->login) {
      const char* login = std::getenv("KXCLI_LOGIN");
      if (!login || !*login) {
        return fail(error,
                    "KXCLI_HOST is set but KXCLI_LOGIN is not: export KXCLI_LOGIN=LOGIN or give --login LOGIN" + sim);
      }
      o->login = login;
    }
    return true;
  }

  static bool check(Options* o, std::string* error) {
    // Help needs no server: nothing else is checked for it.
    if (o->help || (!o->script && !o->command.empty() && o->command.front() == "help")) return true;
    if (o->host && o->sim) return fail(error, "--sim and --host exclude each other");
    if (o->password && o->passwordFile) return fail(error, "--password and --password-file exclude each other");
    // Read before the server is settled, so an unreadable file is reported even with --sim.
    if (o->passwordFile && !readPasswordFile(o, error)) return false;
    // Taken before takeServerFromEnvironment may set host, so the password message can name
    // KXCLI_HOST when the host came from there.
    const bool fromEnvironment = !o->host && !o->sim;
    if (!takeServerFromEnvironment(o, error)) return false;
    const std::string server = fromEnvironment && o->host ? "KXCLI_HOST" : "--host";
    // After the environment step these still catch an explicit --host given without --port or
    // --login.
    if (o->host && !o->port) return fail(error, "--host needs --port");
    if (o->host && !o->login) return fail(error, "--host needs --login");
    if (o->host && !takePassword(o)) {
      return fail(error, server + " needs a password: give --password PASSWORD or --password-file FILE or set "
                                  "KXCLI_PASSWORD (empty is refused)");
    }
    // A KXCLI_PORT alone never sets port, so this fires only for an explicit --port.
    if (!o->host && o->port) return fail(error, "--port needs --host");
    if (o->script && !o->command.empty()) return fail(error, "a script and a command exclude each other");
    // Options alone, without a command or --script, are refused here.
    if (!o->script && o->command.empty()) return fail(error, "give --script FILE or a command");
    return true;
  }

  int argc_;
  char** argv_;
  int index_ = 1;
  bool hasInline_ = false;
  std::string inlineValue_;
};

}  // namespace

bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
  return Reader(argc, argv).parse(options, error);
}

}  // namespace kxcli
