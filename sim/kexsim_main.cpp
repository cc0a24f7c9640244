// kexsim [--port P] [--tls-port P] [--speed X] [--scenario FILE] [--seed N] [--firehose RATE]
//        [--replay FILE [--speed X|max] [--loop]]
// Serves until SIGINT or SIGTERM; prints the bound ports first.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kexsim_replay.h"
#include "kexsim_server.h"

namespace {

// Printed to stdout, with exit status 0, on --help or -h.
constexpr const char* kUsage =
    "usage: kexsim [--port P] [--tls-port P] [--speed X] [--scenario FILE] [--seed N] [--firehose RATE]\n"
    "  --port P         the plain (HTTP) port; 0 or left out: a free port, printed first\n"
    "  --tls-port P     the TLS port the component logs on through first; 0: a free port\n"
    "  --speed X        simulated seconds a real second: 4 (the default), 1 is wall-clock pace\n"
    "  --scenario FILE  securities, portfolios and market settings (a JSON scenario)\n"
    "  --seed N         the market walks' seed (1 by default): the same seed, the same prices\n"
    "  --firehose RATE  the quotes feed sends RATE quotes a second (-1: as fast as the\n"
    "                   connection takes them), for benchmarks\n"
    "  --replay FILE    serve a recording (kxcli record): its guide, and on each feed or\n"
    "                   portfolio stream a client opens the bytes recorded on it, paced by\n"
    "                   their receive times over --speed (max: as fast as the client reads)\n"
    "  --loop           with --replay: a feed that reaches its end starts again\n"
    "The built-in scenario's login is demo, password demo. Serves until Ctrl-C (SIGINT) or SIGTERM.\n";

// Flag values gathered while parsing; those with no place in ServerOptions are checked or applied
// once every flag has been read.
struct Arguments {
  kexsim::ServerOptions options;
  std::optional<int> firehose;  // applied last: a scenario file replaces the whole scenario
  std::optional<double> speed;  // likewise
  std::optional<std::string> replay;
  bool maxSpeed = false;  // --speed max, for --replay
  bool loop = false;
};

// A whole number in [low, high], the whole text read.
bool readInteger(const char* text, long long low, long long high, long long* value) {
  char* end = nullptr;
  // errno is cleared first, so an out-of-range number, which strtoll reports only through ERANGE,
  // can be told apart.
  errno = 0;
  const long long read = std::strtoll(text, &end, 10);
  // Rejects text without digits, trailing characters and values outside the bounds. For a port,
  // "80x", "" and "70000" all fail.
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

// Each entry takes the text after its flag. The lambdas capture nothing, so they convert to the
// Apply pointer. A false return makes parseArguments report the entry's expects text.
const Flag kFlags[] = {
    {"--port", "a port from 0 to 65535",
     [](const char* v, Arguments* a) {
       long long port = 0;
       if (!readInteger(v, 0, 65535, &port)) return false;
       // The range check above makes this narrowing exact.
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
       // The lower bound of 0 makes the cast to uint64_t keep the value.
       if (!readInteger(v, 0, std::numeric_limits<long long>::max(), &seed)) return false;
       a->options.seed = static_cast<uint64_t>(seed);
       return true;
     }},
    {"--speed", "a number from 0.01 to 1000, e.g. 1 for wall-clock pace (or max with --replay)",
     [](const char* v, Arguments* a) {
       if (std::strcmp(v, "max") == 0) {
         a->maxSpeed = true;
         return true;
       }
       char* end = nullptr;
       const double speed = std::strtod(v, &end);
       // The negated range test also refuses NaN, since every comparison with NaN is false.
       if (end == v || *end != '\0' || !(speed >= 0.01 && speed <= 1000)) return false;
       a->speed = speed;
       return true;
     }},
    {"--scenario", "a scenario file",
     [](const char* v, Arguments* a) {
       // Loaded while the flags are read; main catches a kexsim::ScenarioError from parsing and
       // exits with status 2.
       a->options.scenario = kexsim::loadScenarioFile(v);
       return true;
     }},
    {"--replay", "a recording file",
     [](const char* v, Arguments* a) {
       a->replay = v;
       return true;
     }},
    {"--firehose", "a rate from -1 (unpaced) up",
     [](const char* v, Arguments* a) {
       long long rate = 0;
       // -1 asks for an unpaced feed; the upper bound keeps the value within int.
       if (!readInteger(v, -1, std::numeric_limits<int>::max(), &rate)) return false;
       a->firehose = static_cast<int>(rate);
       return true;
     }},
};

const Flag* findFlag(const std::string& name) {
  for (const Flag& flag : kFlags) {
    // Exact, case-sensitive match, so "--port=80" is not found and is reported as an unknown
    // option.
    if (name == flag.name) return &flag;
  }
  return nullptr;
}

// False, with what to say, on a word that is not a flag, a flag without its
// value or a value that does not fit.
bool parseArguments(int argc, char** argv, Arguments* arguments, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // --loop is the only flag here that takes no value, so it is handled before the table lookup.
    if (name == "--loop") {
      arguments->loop = true;
      continue;
    }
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
  // Checked after the loop, so the flags may come in any order.
  if ((arguments->maxSpeed || arguments->loop) && !arguments->replay) {
    *error = arguments->loop ? "--loop goes with --replay" : "--speed max goes with --replay";
    return false;
  }
  if (arguments->firehose) arguments->options.scenario.firehoseRate = *arguments->firehose;
  // Without --replay, speed sets the market tick to 1000 / speed ms, at least 1. Speed 4 gives 250
  // ms, 0.01 gives 100000 and 1000 gives 1. With --replay, speed paces the replay instead.
  if (arguments->speed && !arguments->replay) arguments->options.scenario.tickMs = std::max(1, static_cast<int>(1000 / *arguments->speed));
  return true;
}

// ", login demo, password demo": the first user of the scenario.
std::string loginHint(const kexsim::Server& server) {
  const std::vector<kexsim::User>& users = server.scenario().users;
  // A scenario without users gives no hint.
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
      // The comma operator prints the usage, then returns 0.
      if (error.empty()) return std::fputs(kUsage, stdout), 0;
      std::fprintf(stderr, "kexsim: %s (kexsim --help lists the options)\n", error.c_str());
      // Status 2 marks a bad command line; failures after parsing return 1.
      return 2;
    }
  } catch (const kexsim::ScenarioError& error) {
    std::fprintf(stderr, "kexsim: %s\n", error.what());
    return 2;
  }
  kexsim::Server server(std::move(arguments.options));
  std::string error;
  if (arguments.replay) {
    std::ifstream file(*arguments.replay, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto recording = std::make_shared<kexsim::ReplayRecording>();
    // !file is true when the file could not be opened; then only "cannot be read" is shown, not a
    // parse error.
    if (!file || !kexsim::readRecording(bytes, recording.get(), &error)) {
      std::fprintf(stderr, "kexsim: %s: %s\n", arguments.replay->c_str(), file ? error.c_str() : "cannot be read");
      return 1;
    }
    kexsim::ReplayOptions replay;
    // Speed 0 here stands for --speed max. Without --speed, the recording plays at its recorded
    // pace, 1.
    replay.speed = arguments.maxSpeed ? 0 : arguments.speed.value_or(1);
    replay.loop = arguments.loop;
    kexsim::installReplay(server, std::move(recording), replay);
  }
  if (!server.start(&error)) {
    std::fprintf(stderr, "kexsim: %s\n", error.c_str());
    return 1;
  }
  // The ports go to stdout, one per line, and are flushed at once. Output to a pipe is fully
  // buffered, so a parent waiting for the ports would otherwise not see them.
  std::printf("kexsim plain port %u\nkexsim tls port %u\n", server.plainPort(), server.tlsPort());
  std::fflush(stdout);
  std::fprintf(stderr, "kexsim: serving until Ctrl-C or SIGTERM; hosts log on through the tls port%s\n",
               loginHint(server).c_str());
  int received = 0;
  // Waits until one of the blocked signals, SIGINT or SIGTERM, arrives; both lead to the same stop
  // and exit status 0.
  sigwait(&stopSignals, &received);
  server.stop();
  return 0;
}
