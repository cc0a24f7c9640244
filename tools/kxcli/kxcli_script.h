// Script mode: one directive per line — a method call by its type-library
// name, `wait EVENT [COUNT] [TIMEOUT_S]`, `sleep MS` or `quit`. Blank lines
// and comments are skipped.
#pragma once

#include "kxcli_board.h"
#include "kxcli_component.h"
#include "kxcli_output.h"

namespace kxcli {

// Exit statuses of kxcli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimeout = 3;
inline constexpr int kExitActionFailed = 4;  // an order command ended in its failure event
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT: Ctrl-C (SIGTERM gives 143)

// Runs the directives as they are read from `fd` (so a script may come from
// a pipe that a person or a program writes while kxcli runs). A stop (Ctrl-C)
// ends it, also while it waits for its next line.
int runScript(int fd, Component& component, EventBoard& board, Printer& printer);

}  // namespace kxcli
