#include "kx_log_rotation.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <system_error>
#include <vector>

#include "kx_logger.h"
#include "q3_kernel.h"
#include "q3_shell.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// The rotated files of `logFile`, oldest first: their suffix is the time of
// rotation, which sorts as text.
std::vector<fs::path> rotatedLogs(const fs::path& logFile) {
  const std::regex rotatedName(std::regex_replace(logFile.filename().string(), std::regex(R"([.])"), R"(\.)") +
                               R"(\.\d{4}-\d{2}-\d{2}_\d{6})");
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(logFile.parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (std::regex_match(it->path().filename().string(), rotatedName)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void pruneRotatedLogs(const fs::path& logFile) {
  std::vector<fs::path> rotated = rotatedLogs(logFile);
  if (rotated.size() <= kRotatedLogsKept) return;
  rotated.resize(rotated.size() - kRotatedLogsKept);
  std::error_code ignored;  // a file that cannot go stays; the next rotation tries again
  for (const fs::path& old : rotated) fs::remove(old, ignored);
}

}  // namespace

// The file this process is writing stays where it is (on the original
// platform the rename of an open file fails), so the process keeps one log
// under one name.
void rotateLog(const std::string& logFile) {
  if (!q3::fileExists(logFile)) return;
  if (Utils::Logger* logger = Utils::Logger::instance(); logger && logger->writesTo(logFile)) return;
  const std::tm now = q3::localTime(std::time(nullptr));
  char suffix[32];
  std::strftime(suffix, sizeof suffix, ".%Y-%m-%d_%H%M%S", &now);
  const std::string rotated = logFile + suffix;
  if (!q3::fileExists(rotated)) q3::renameFile(logFile, rotated);
  pruneRotatedLogs(logFile);
}

}  // namespace kx
