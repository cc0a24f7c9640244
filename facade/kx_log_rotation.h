// Rotation of the component's log: each process starts a fresh file, the
// earlier one moves aside under the time of rotation, and only the newest
// rotated files are kept.
#pragma once

#include <cstddef>
#include <string>

namespace kx {

// Rotated logs kept beside the current one; older ones are deleted.
constexpr size_t kRotatedLogsKept = 9;

// Moves an earlier `logFile` aside as `logFile.%Y-%m-%d_%H%M%S` (local time),
// unless it is the file this process writes, then deletes all but the newest
// kRotatedLogsKept rotated files of that name.
void rotateLog(const std::string& logFile);

}  // namespace kx
