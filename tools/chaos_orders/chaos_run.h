// One chaos run: kexsim in-process with random order faults, the component
// loaded as a host loads it, host threads placing, cancelling and moving
// orders while the portfolio stream and now and then every connection are
// cut, then the verdict against kexsim's book.
#pragma once

#include <cstdint>
#include <string>

#include "chaos_verdict.h"

namespace chaos {

struct RunOptions {
  int actions = 2000;
  double minutes = 0;  // > 0: act for this long instead of counting actions
  int threads = 4;
  uint64_t seed = 1;
  double faultProbability = 0.15;
  std::string workDir;  // the component's profile and log; kept for reading
  bool progress = true;
};

// False (with a reason) when the run could not start: no server, no module,
// no session.
bool runChaos(const RunOptions& options, Report* report, std::string* error);

}  // namespace chaos
