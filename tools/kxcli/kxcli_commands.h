// The commands for people: each connects, waits for Connected, makes its
// calls and prints the events. Streaming commands (quotes, book, ticks,
// portfolio) run until interrupted, until --for SECONDS have passed or until
// the session ends; one-shot commands end once their rows or their reply
// are complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kxcli_board.h"
#include "kxcli_component.h"
#include "kxcli_output.h"

namespace kxcli {

struct Connection {
  std::string host;
  uint16_t port = 0;
  std::string login;
  std::string password;
};

bool isCommand(const std::string& name);

// Checks a command's name, its number of words and each word by what it
// takes (a time, a whole number, an ACTION...) before anything connects;
// names of enumerations become their numbers. On a mistake, the message (one
// or more lines, each ending in a newline) says what to write instead.
bool checkCommand(std::vector<std::string>* command, std::string* error);
// "usage: kxcli [connection] bars SYMBOL INTERVAL SINCE COUNT" and a line per
// word; empty for an unknown name. Knows watch and help too.
std::string commandUsage(const std::string& name);
// The command a mistyped name was most likely meant as; empty if none is close.
std::string nearestCommand(const std::string& name);

// `command` holds the name and its words. Answers kxcli's exit status.
int runCommand(const std::vector<std::string>& command, const Connection& connection,
               std::optional<double> forSeconds, Component& component, EventBoard& board, Printer& printer);

}  // namespace kxcli
