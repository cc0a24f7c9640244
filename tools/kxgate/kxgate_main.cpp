// kxgate CONFIG-FILE: runs the gateway until SIGTERM or SIGINT.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kxgate_config.h"
#include "kxgate_gateway.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: kxgate CONFIG-FILE\n(see docs/gateway.md)\n");
    return 2;
  }
  // Entries are made on the component's threads and freed on the writer's:
  // a high trim threshold keeps freed memory for the next entries instead of
  // giving it back and faulting it in again a moment later.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  kxgate::Config config;
  std::string error;
  if (!kxgate::loadConfig(argv[1], &config, &error)) {
    std::fprintf(stderr, "kxgate: %s\n", error.c_str());
    return 2;
  }
  // The signals are taken by sigwait here; blocked before any thread starts
  // so that none of them is interrupted by one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  kxgate::Gateway gateway(config);
  if (!gateway.start(&error)) {
    std::fprintf(stderr, "kxgate: %s\n", error.c_str());
    gateway.stop();
    return 1;
  }
  int number = 0;
  sigwait(&signals, &number);
  std::fprintf(stderr, "kxgate: %s, stopping\n", number == SIGTERM ? "SIGTERM" : "SIGINT");
  gateway.stop();
  return 0;
}
