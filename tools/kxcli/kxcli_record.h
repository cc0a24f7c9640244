// kxcli record FILE [command or --script]: the session of the rest of the
// command line, recorded into FILE (recordFile=FILE for the component).
#pragma once

#include <string>
#include <vector>

namespace kxcli {

inline constexpr const char* kRecordCommand = "record";
inline constexpr const char* kReplayCommand = "replay";

// The first word of the command line that is neither an option nor an
// option's value, or empty.
std::string firstCommandWord(int argc, char** argv);

// The command line without `record FILE`, the file through `file`; without
// a command or script after it, the script is read from standard input.
// False with the reason when FILE is missing.
bool withoutRecordWords(int argc, char** argv, std::string* file, std::vector<std::string>* words, std::string* error);

// The --config text with recordFile=FILE added.
std::string recordConfig(const std::string& file, const std::string* config);

}  // namespace kxcli
