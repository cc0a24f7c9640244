// Error-information objects of the runtime (what CreateErrorInfo makes on
// Windows) and the thread's error-information slot (SetErrorInfo and
// GetErrorInfo, exported by the module).
//
// An object whose code lives in the module must keep the module loaded while
// a host holds it, so a record counts as a use of the module (a module lock)
// while it has references. The slot's own hold is the exception: a record a
// host never fetched sits in the slot until the thread's next error replaces
// it, the host clears the slot, or the thread ends, none of which may be
// needed for the module to be unloaded. A record counts again the moment
// GetErrorInfo hands it to a host. The slot's holder is a thread_local with a
// destructor, which keeps the module mapped (the C library defers a dlclose)
// until that thread has ended and let go of its record.
#pragma once

#include <string>

#include "quarnel3/automation.h"

namespace q3 {

struct ErrorFields {
  GUID guid{};
  std::u16string source;
  std::u16string description;
};

// The module's lock count, taken and given back by the records.
struct ModuleUse {
  void (*lock)() = nullptr;
  void (*unlock)() = nullptr;
};

// A new error-information object with one reference (its creator's); null
// when memory runs out.
IErrorInfo* newErrorInfo(ErrorFields fields, ModuleUse use);

}  // namespace q3
