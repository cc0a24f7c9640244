/*
 * Maps fault names to FaultType and keeps, under one mutex, the faults that tests set per request
 * kind. A request's handler calls take for its kind. A fixed fault from set wins and is counted
 * down. Otherwise a random mix, if one exists, draws a fault. Otherwise the result has type kNone.
 */
#include "kexsim_faults.h"

#include <array>
#include <utility>

namespace kexsim {

std::optional<FaultType> faultTypeFromName(const std::string& name) {
  static constexpr std::array<std::pair<const char*, FaultType>, 21> kNames{{
      {"close-mid-body", FaultType::kCloseMidBody},
      {"close-before-end", FaultType::kCloseBeforeEnd},
      {"corrupt-record", FaultType::kCorruptRecord},
      {"status", FaultType::kStatus},
      {"drip", FaultType::kDrip},
      {"delay", FaultType::kDelay},
      {"refuse-handshake", FaultType::kRefuseHandshake},
      {"close-unanswered", FaultType::kCloseUnanswered},
      {"omit-order-no", FaultType::kOmitOrderNo},
      {"charset", FaultType::kCharset},
      {"endless-header", FaultType::kEndlessHeader},
      {"stall", FaultType::kStall},
      {"reset-unread", FaultType::kResetUnread},
      {"list-delay", FaultType::kListDelay},
      {"act-then-close", FaultType::kActThenClose},
      {"act-then-reset", FaultType::kActThenReset},
      {"reply-twice", FaultType::kReplyTwice},
      {"wrong-cookie", FaultType::kWrongCookie},
      {"wrong-tag", FaultType::kWrongTag},
      {"unknown-tag", FaultType::kUnknownTag},
      {"empty-500", FaultType::kEmpty500},
  }};
  // Linear search over the fixed table; names match exactly, case included.
  for (const auto& [text, type] : kNames) {
    if (name == text) return type;
  }
  return std::nullopt;
}

void FaultTable::set(const std::string& kind, const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[kind] = fault;
}

void FaultTable::setRandom(const std::string& kind, std::vector<Fault> choices, double probability,
                           uint64_t seed) {
  std::lock_guard<std::mutex> lock(mutex_);
  // insert_or_assign replaces an earlier mix and restarts its generator from the new seed, so the
  // sequence of draws starts over.
  mixes_.insert_or_assign(kind, RandomMix{std::move(choices), probability, std::mt19937_64(seed)});
}

void FaultTable::clear(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.erase(kind);
  mixes_.erase(kind);
}

void FaultTable::clearAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  mixes_.clear();
}

Fault FaultTable::draw(RandomMix& mix) {
  if (mix.choices.empty()) return {};
  // A uniform draw in [0, 1) must fall below probability. So 0 never faults, 1 always does, and
  // 0.25 faults about one request in four.
  if (std::uniform_real_distribution<double>(0, 1)(mix.generator) >= mix.probability) return {};
  return mix.choices[std::uniform_int_distribution<size_t>(0, mix.choices.size() - 1)(mix.generator)];
}

Fault FaultTable::take(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = faults_.find(kind);
  if (it == faults_.end()) {
    auto mix = mixes_.find(kind);
    // Reached only when no fixed fault is set for the kind, so a set() fault shadows the mix until
    // it runs out.
    return mix == mixes_.end() ? Fault{} : draw(mix->second);
  }
  Fault fault = it->second;
  // The returned copy keeps the count from before this request. With times 2, the first take
  // leaves 1 and the second reaches 0 and erases the entry. Times 0 is never counted, so such a
  // fault stays until cleared.
  if (fault.times > 0 && --it->second.times == 0) faults_.erase(it);
  return fault;
}

}  // namespace kexsim
