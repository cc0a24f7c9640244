// kexsim [--port P] [--tls-port P] [--speed X] [--scenario FILE] [--seed N] [--firehose RATE]
// Serves until SIGINT or SIGTERM; prints the bound ports first.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kexsim_server.h"

namespace {

constexpr const char* kUsage =
    "usage: kexsim [--port P] [--tls-port P] [--speed X] [--scenario FILE] [--seed N] [--firehose RATE]\n"
    "  --port P         the plain (HTTP) port; 0 or left out: a free port, printed first\n"
    "  --tls-port P     the TLS port the component logs on through first; 0: a free port\n"
    "  --speed X        simulated seconds a real second: 4 (the default), 1 is wall-clock pace\n"
    "  --scenario FILE  securities, portfolios and market settings (a JSON scenario)\n"
    "  --seed N         the market walks' seed (1 by default): the same seed, the same prices\n"
    "  --firehose RATE  the quotes feed sends RATE quotes a second (-1: as fast as the\n"
    "                   connection takes them), for benchmarks\n"
    "The built-in scenario's login is demo, password demo. Serves until Ctrl-C (SIGINT) or SIGTERM.\n";

struct Arguments {
  kexsim::ServerOptions options;
  std::optional<int> firehose;  // applied last: a scenario file replaces the whole scenario
  std::optional<double> speed;  // likewise
};

// A whole number in [low, high], the whole text read.
bool readInteger(const char* text, long long low, long long high, long long* value) {
  char* end = nullptr;
  errno = 0;
  const long long read = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || read < low || read > high) return false;
  *value = read;
  return true;
}

using Apply = bool (*)(const char* value, Arguments* arguments);

struct Flag {
  const char* name;
  const char* expects;  // said when the value does not fit
  Apply apply;
};

const Flag kFlags[] = {
    {"--port", "a port from 0 to 65535",
     [](const char* v, Arguments* a) {
       long long port = 0;
       if (!readInteger(v, 0, 65535, &port)) return false;
       a->options.plainPort = static_cast<uint16_t>(port);
       return true;
     }},
    {"--tls-port", "a port from 0 to 65535",
     [](const char* v, Arguments* a) {
       long long port = 0;
       if (!readInteger(v, 0, 65535, &port)) return false;
       a->options.tlsPort = static_cast<uint16_t>(port);
       return true;
     }},
    {"--seed", "a whole number from 0",
     [](const char* v, Arguments* a) {
       long long seed = 0;
       if (!readInteger(v, 0, std::numeric_limits<long long>::max(), &seed)) return false;
       a->options.seed = static_cast<uint64_t>(seed);
       return true;
     }},
    {"--speed", "a number from 0.01 to 1000, e.g. 1 for wall-clock pace",
     [](const char* v, Arguments* a) {
       char* end = nullptr;
       const double speed = std::strtod(v, &end);
       if (end == v || *end != '\0' || !(speed >= 0.01 && speed <= 1000)) return false;
       a->speed = speed;
       return true;
     }},
    {"--scenario", "a scenario file",
     [](const char* v, Arguments* a) {
       a->options.scenario = kexsim::loadScenarioFile(v);
       return true;
     }},
    {"--firehose", "a rate from -1 (unpaced) up",
     [](const char* v, Arguments* a) {
       long long rate = 0;
       if (!readInteger(v, -1, std::numeric_limits<int>::max(), &rate)) return false;
       a->firehose = static_cast<int>(rate);
       return true;
     }},
};

const Flag* findFlag(const std::string& name) {
  for (const Flag& flag : kFlags) {
    if (name == flag.name) return &flag;
  }
  return nullptr;
}

// False, with what to say, on a word that is not a flag, a flag without its
// value or a value that does not fit.
bool parseArguments(int argc, char** argv, Arguments* arguments, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const Flag* flag = findFlag(name);
    if (flag == nullptr) {
      *error = name == "--help" || name == "-h" ? "" : "unknown option " + name;
      return false;
    }
    if (i + 1 >= argc) {
      *error = name + " needs a value: " + flag->expects;
      return false;
    }
    const char* value = argv[++i];
    if (!flag->apply(value, arguments)) {
      *error = name + " " + value + ": expected " + flag->expects;
      return false;
    }
  }
  if (arguments->firehose) arguments->options.scenario.firehoseRate = *arguments->firehose;
  if (arguments->speed) arguments->options.scenario.tickMs = std::max(1, static_cast<int>(1000 / *arguments->speed));
  return true;
}

// ", login demo, password demo": the first user of the scenario.
std::string loginHint(const kexsim::Server& server) {
  const std::vector<kexsim::User>& users = server.scenario().users;
  if (users.empty()) return "";
  return ", login " + users.front().login + ", password " + users.front().password;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Arguments arguments;
  try {
    std::string error;
    if (!parseArguments(argc, argv, &arguments, &error)) {
      if (error.empty()) return std::fputs(kUsage, stdout), 0;
      std::fprintf(stderr, "kexsim: %s (kexsim --help lists the options)\n", error.c_str());
      return 2;
    }
  } catch (const kexsim::ScenarioError& error) {
    std::fprintf(stderr, "kexsim: %s\n", error.what());
    return 2;
  }
  kexsim::Server server(std::move(arguments.options));
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "kexsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("kexsim plain port %u\nkexsim tls port %u\n", server.plainPort(), server.tlsPort());
  std::fflush(stdout);
  std::fprintf(stderr, "kexsim: serving until Ctrl-C or SIGTERM; hosts log on through the tls port%s\n",
               loginHint(server).c_str());
  int received = 0;
  sigwait(&stopSignals, &received);
  server.stop();
  return 0;
}
