/*
 * Builds and edits one server's settings map. loadDefaults fills it with the profile folder as log
 * path, the registry's log level and the fixed defaults. configure parses the host's pairs,
 * normalizes or refuses the listed switches and numbers, and applies either all of them or none.
 * read returns a value, inserting an empty one for an absent key.
 */
#include "kx_settings.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "q3_registry.h"
#include "q3_shell.h"

namespace kx {
namespace {

constexpr const char* kProfileFolder = "Pellum";
constexpr const char* kRegistryKey = "SOFTWARE\\Pellum\\quarnel";
constexpr const char* kRegistryLevel = "logLevel";
// The level used when the registry key or its logLevel value cannot be found.
constexpr int kDefaultLevel = 4;

struct Default {
  const char* key;
  const char* value;
};

// Written after the registry level, so they overwrite any earlier value of the same key; a later
// configure can still replace them.
constexpr Default kFixedDefaults[] = {
    {"CalcPlannedPos", "yes"},
    {"maxWorkerThreads", "7"},
    {"asyncSocketConnectionMode", "yes"},
    {"useOrderStreaming", "no"},
};

// The keys whose values are checked: switches read yes/no/true/false/1/0 in
// any case; numbers are whole and not negative.
enum class ValueKind { kSwitch, kNumber };
struct CheckedKey {
  const char* key;
  ValueKind kind;
};
constexpr CheckedKey kCheckedKeys[] = {
    {"autoReconnect", ValueKind::kSwitch},      {"tlsVerify", ValueKind::kSwitch},
    {"allowPlainLogon", ValueKind::kSwitch},    {"resolveLostOrders", ValueKind::kSwitch},
    {"reconnectDelayMs", ValueKind::kNumber},   {"reconnectMaxDelayMs", ValueKind::kNumber},
    {"dataSilenceMs", ValueKind::kNumber},      {"maxOrdersPerSecond", ValueKind::kNumber},
    {"orderResolveMs", ValueKind::kNumber},
};

struct SwitchWord {
  const char* word;
  const char* value;
};
// Each accepted spelling maps to the stored form; matching ignores case, so "TRUE" is stored as
// "yes".
constexpr SwitchWord kSwitchWords[] = {{"yes", "yes"}, {"true", "yes"}, {"1", "yes"},
                                       {"no", "no"},   {"false", "no"}, {"0", "no"}};

std::optional<std::string> switchValue(const std::string& word) {
  for (const SwitchWord& w : kSwitchWords) {
    if (boost::iequals(word, w.word)) return std::string(w.value);
  }
  return std::nullopt;
}

bool wholeNumber(const std::string& text) {
  // At most nine digits keeps the value below 10^9, so std::atoi of it fits in an int; "", "-1"
  // and "1.5" fail.
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value to store, or the refusal's text.
std::string checked(const std::string& key, std::string& value) {
  // A key missing from the table passes unchecked: "recordFile=x" yields an empty refusal.
  for (const CheckedKey& entry : kCheckedKeys) {
    if (key != entry.key) continue;
    if (entry.kind == ValueKind::kNumber) {
      return wholeNumber(value) ? std::string()
                                : "Bad setting " + key + "=" + value + ": a whole number of 0 or more is expected";
    }
    const std::optional<std::string> normal = switchValue(value);
    if (!normal) return "Bad setting " + key + "=" + value + ": use yes or no (true/false, 1/0 also do)";
    // Rewritten in place so that the pair collected by configure holds the normalized form.
    value = *normal;
    return std::string();
  }
  return std::string();
}

// The REG_DWORD value named exactly "logLevel", else the built-in level.
int registryLevel() {
  const auto values = q3::registry::values(q3::registry::Hive::LocalMachine, kRegistryKey);
  if (!values) return kDefaultLevel;
  for (const q3::registry::Value& value : *values) {
    if (value.isNumber && value.name == kRegistryLevel) return static_cast<int32_t>(value.number);
  }
  return kDefaultLevel;
}

}  // namespace

DefaultsFailure Settings::loadDefaults() {
  const auto folder = q3::localAppDataFolder();
  if (!folder) return DefaultsFailure::kNoProfilePath;
  const std::string profile = q3::pathAppend(*folder, kProfileFolder);
  // An existing folder is used as it is; only a failed creation reports kNoProfileDirectory.
  if (!q3::isDirectory(profile) && !q3::createDirectory(profile)) return DefaultsFailure::kNoProfileDirectory;
  values_["logFilePath"] = profile;
  values_["logLevel"] = std::to_string(registryLevel());
  for (const Default& entry : kFixedDefaults) values_[entry.key] = entry.value;
  return DefaultsFailure::kNone;
}

std::string Settings::read(const std::string& key) { return values_[key]; }

std::string Settings::configure(const std::string& paramsSet) {
  std::vector<std::string> pieces;
  // For example " tlsVerify = TRUE ;x" gives " tlsVerify = TRUE " and "x"; the second has no '='
  // and is skipped, the first stores tlsVerify=yes.
  boost::split(pieces, paramsSet, boost::is_any_of(";"));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string& piece : pieces) {
    boost::trim(piece);
    std::vector<std::string> parts;
    boost::split(parts, piece, boost::is_any_of("="));
    // Empty pieces (from a trailing ';') and pieces with two '=', like "a=b=c", are dropped
    // without a word.
    if (parts.size() != 2) continue;
    boost::trim(parts[0]);
    boost::trim(parts[1]);
    // Returning here, before the loop below, leaves the table untouched even if earlier pieces
    // were valid.
    if (std::string refusal = checked(parts[0], parts[1]); !refusal.empty()) return refusal;
    pairs.emplace_back(parts[0], parts[1]);
  }
  // Applied in order, so for a key given twice the last value wins.
  for (auto& [key, value] : pairs) values_[key] = value;
  return std::string();
}

}  // namespace kx
