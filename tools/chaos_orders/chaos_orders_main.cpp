// chaos_orders: thousands of order actions through the component against
// kexsim while kexsim loses, bends and delays their replies and cuts the
// connections; then every outcome the host was told is held against kexsim's
// book. Prints one line per wrong, duplicated or missing item, then
//   actions N outcomes N wrong N duplicated N missing N trades N/N
// and exits 0 only when all of it agrees.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "chaos_run.h"

namespace {

// Exit statuses: 1 when the run finished but something disagreed, 2 for bad arguments, 3 when the
// run could not start.
constexpr int kExitMismatch = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotRun = 3;

constexpr const char* kUsage =
    "usage: chaos_orders [--actions N] [--minutes M] [--threads N] [--seed N] [--probability P]\n"
    "                    [--work DIR] [--quiet] [--trades-advisory]\n"
    "  --actions N      order actions to send (default 2000)\n"
    "  --minutes M      send actions for M minutes instead of counting them\n"
    "  --threads N      host threads sending actions (default 4)\n"
    "  --probability P  chance of a fault on each order request (default 0.15)\n"
    "  --work DIR       the component's profile and log (default ./chaos-orders.work)\n"
    "  --trades-advisory  trades are reported but do not decide the exit status\n";

struct Parsed {
  chaos::RunOptions run;
  bool tradesAdvisory = false;
  bool ok = true;
};

Parsed parse(int argc, char** argv) {
  Parsed p;
  p.run.workDir = "chaos-orders.work";
  using Setter = std::function<void(chaos::RunOptions&, const char*)>;
  // Options that consume the next argument. atoi and atof turn non-numeric text into 0, which the
  // final check rejects for --threads, and for --actions unless --minutes is positive.
  const std::map<std::string, Setter> kValued = {
      {"--actions", [](chaos::RunOptions& o, const char* v) { o.actions = std::atoi(v); }},
      {"--minutes", [](chaos::RunOptions& o, const char* v) { o.minutes = std::atof(v); }},
      {"--threads", [](chaos::RunOptions& o, const char* v) { o.threads = std::atoi(v); }},
      {"--seed", [](chaos::RunOptions& o, const char* v) { o.seed = std::strtoull(v, nullptr, 10); }},
      {"--probability", [](chaos::RunOptions& o, const char* v) { o.faultProbability = std::atof(v); }},
      {"--work", [](chaos::RunOptions& o, const char* v) { o.workDir = v; }},
  };
  // Flags without a value are looked up first, so a flag name never consumes the next argument.
  const std::map<std::string, std::function<void(Parsed&)>> kFlags = {
      {"--quiet", [](Parsed& q) { q.run.progress = false; }},
      {"--trades-advisory", [](Parsed& q) { q.tradesAdvisory = true; }},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (auto flag = kFlags.find(name); flag != kFlags.end()) {
      flag->second(p);
      continue;
    }
    auto setter = kValued.find(name);
    // An unknown name, or a valued option given as the last argument, stops parsing at once and
    // marks the result unusable.
    if (setter == kValued.end() || i + 1 >= argc) {
      p.ok = false;
      return p;
    }
    setter->second(p.run, argv[++i]);
  }
  // The run needs at least one thread and either a positive action count or a positive duration.
  // When --minutes is positive it takes over from --actions.
  p.ok = p.run.threads > 0 && (p.run.actions > 0 || p.run.minutes > 0);
  return p;
}

// Detail lines come first, then the action mix, the tolerated unknown outcomes, and last the
// summary line.
void print(const chaos::Report& r, bool tradesAdvisory) {
  for (const std::string& line : r.details) std::printf("%s\n", line.c_str());
  std::printf("%s\n", r.mix.c_str());
  std::printf("unknown outcomes: %zu places, %zu cookie-0 places, %zu cancels, %zu moves\n", r.unknownPlaces,
              r.unknownZero, r.unknownCancels, r.unknownMoves);
  // Printed only when trades failed and --trades-advisory keeps them from counting.
  if (tradesAdvisory && !r.tradesPassed()) std::printf("trades do not decide the exit status (--trades-advisory)\n");
  std::printf("%s\n", chaos::summaryLine(r).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const Parsed parsed = parse(argc, argv);
  if (!parsed.ok) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  chaos::Report report;
  std::string error;
  if (!chaos::runChaos(parsed.run, &report, &error)) {
    std::fprintf(stderr, "chaos_orders: %s\n", error.c_str());
    return kExitNotRun;
  }
  print(report, parsed.tradesAdvisory);
  // With --trades-advisory, trade faults never change the exit status; faults in orders still do.
  const bool tradesPassed = parsed.tradesAdvisory || report.tradesPassed();
  return report.ordersPassed() && tradesPassed ? 0 : kExitMismatch;
}
