// kxcli replay: a recording decoded offline by the library's own parsers and
// printed as the events a live session prints, each with its receive time.
#pragma once

namespace kxcli {

// `kxcli replay FILE [--format json|text|csv] [--only KIND,...]`; argv[1] is
// "replay". Answers the exit status.
int runReplay(int argc, char** argv);

}  // namespace kxcli
