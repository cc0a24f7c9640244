/*
 * Splits a kxcli command line around the record command. It finds the first word that is neither
 * an option nor an option's value, takes the word after it as the recording file, and gives back
 * the rest of the line. When only options follow the file and no --script appears anywhere, it
 * appends --script - so the run reads its script from standard input. recordConfig puts the
 * recordFile setting after any --config text.
 */
#include "kxcli_record.h"

#include <cstring>

namespace kxcli {
namespace {

// The options that take a value as their next word (when not given as --name=VALUE).
bool takesValue(const std::string& word) {
  static const char* const kNames[] = {"--host", "--port",   "--login", "--password", "--config",
                                       "--module", "--format", "--for",   "--script"};
  for (const char* name : kNames) {
    if (word == name) return true;
  }
  return false;
}

// Index of the first command word, or -1.
int commandIndex(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // After "--" the next word is the command whatever it looks like: `kxcli --port 9 -- record f`
    // skips 9 as the port's value, stops at "--" and returns the index of `record`.
    if (word == "--") return i + 1 < argc ? i + 1 : -1;
    if (word.rfind("--", 0) != 0) return i;
    if (takesValue(word)) ++i;
  }
  return -1;
}

}  // namespace

std::string firstCommandWord(int argc, char** argv) {
  const int at = commandIndex(argc, argv);
  return at < 0 ? std::string() : std::string(argv[at]);
}

bool withoutRecordWords(int argc, char** argv, std::string* file, std::vector<std::string>* words, std::string* error) {
  const int at = commandIndex(argc, argv);
  if (at < 0 || at + 1 >= argc) {
    *error = "record needs a file: kxcli record FILE [COMMAND ARG... | --script FILE]";
    return false;
  }
  *file = argv[at + 1];
  bool more = false;
  bool script = false;
  for (int i = 0; i < argc; ++i) {
    if (i == at || i == at + 1) continue;
    words->push_back(argv[i]);
    if (i == 0) continue;
    const std::string word = argv[i];
    if (word == "--script" || word.rfind("--script=", 0) == 0) script = true;
  }
  // Only the words after FILE decide whether a command follows, and option values are skipped, so
  // `record f --format csv` still counts as having no command.
  for (int i = at + 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.rfind("--", 0) != 0) more = true;
    else if (takesValue(word)) ++i;
  }
  // Without a command or a script option, the script is read from standard input.
  if (!script && !more) {
    words->push_back("--script");
    words->push_back("-");
  }
  return true;
}

std::string recordConfig(const std::string& file, const std::string* config) {
  std::string text = "recordFile=" + file;
  if (config && !config->empty()) text = *config + "; " + text;
  return text;
}

}  // namespace kxcli
