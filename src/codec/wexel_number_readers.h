// The number and time readers of the record fields, inline: nearly every
// field of a feed record is a number or a time, and a quote has thirty of
// them. The nibble helpers they share with the other readers are here too.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/wexel_lz77_parser.h"

namespace wexel {

namespace nibbles {

// For each byte, the two-digit number its nibbles spell, or kNoDigitPair
// when either nibble is not a digit.
inline constexpr uint8_t kNoDigitPair = 0xFF;
constexpr std::array<uint8_t, 256> makeDigitPairs() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[static_cast<size_t>(b)] = (b >> 4) <= 9 && (b & 15) <= 9 ? static_cast<uint8_t>((b >> 4) * 10 + (b & 15))
                                                                    : kNoDigitPair;
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> kDigitPairs = makeDigitPairs();

// Digits from nibble `from` on, gathered into `value` while it cannot
// overflow (`overflow` is set past that); the index of the first nibble that
// is not a digit. Whole bytes of two digits are taken at once.
[[gnu::always_inline]] inline int gatherDigits(const WNibbleCursor& cursor, int from, uint64_t& value,
                                               bool& overflow) {
  constexpr uint64_t kRoomForOneDigit = (UINT64_MAX - 9) / 10;
  constexpr uint64_t kRoomForTwoDigits = (UINT64_MAX - 99) / 100;
  const int shift = cursor.nibbles & 1;  // nibble i is nibble shift + i counted from the high nibble of data[0]
  const int end = shift + cursor.nibbles;
  int index = shift + from;
  const auto takeOne = [&](unsigned digit) {
    if (value > kRoomForOneDigit) overflow = true;
    value = value * 10 + digit;
    ++index;
  };
  if ((index & 1) != 0 && index < end) {  // a low nibble first
    const unsigned digit = cursor.data[index >> 1] & 15u;
    if (digit > 9) return index - shift;
    takeOne(digit);
  }
  for (; index + 1 < end; index += 2) {
    const uint8_t pair = kDigitPairs[cursor.data[index >> 1]];
    if (pair == kNoDigitPair) break;
    if (value > kRoomForTwoDigits) overflow = true;
    value = value * 100 + pair;
  }
  if (index < end) {  // a high nibble: the last one, or a digit before a marker
    const unsigned digit = cursor.data[index >> 1] >> 4;
    if (digit <= 9) takeOne(digit);
  }
  return index - shift;
}

// Digits from nibble `from` on as packed decimal: each one shifted into
// `value` four bits at a time (bits shifted out are lost). The index of the
// first nibble that is not a digit. Whole bytes of two digits at once.
[[gnu::always_inline]] inline int gatherPackedDigits(const WNibbleCursor& cursor, int from, uint64_t& value) {
  const int shift = cursor.nibbles & 1;
  const int end = shift + cursor.nibbles;
  int index = shift + from;
  if ((index & 1) != 0 && index < end) {
    const unsigned digit = cursor.data[index >> 1] & 15u;
    if (digit > 9) return index - shift;
    value = value << 4 | digit;
    ++index;
  }
  for (; index + 1 < end; index += 2) {
    const unsigned char byte = cursor.data[index >> 1];
    if (kDigitPairs[byte] == kNoDigitPair) break;
    value = value << 8 | byte;
  }
  if (index < end && (cursor.data[index >> 1] >> 4) <= 9) {
    value = value << 4 | static_cast<unsigned>(cursor.data[index >> 1] >> 4);
    ++index;
  }
  return index - shift;
}

// Sixteen nibbles at once, for the fields that fit in them: a marker and up
// to 14 digits (a time has 14) with the nibble after them. The marker is the
// top nibble of the word, nibble i after it is bits 59-4i..56-4i.
inline constexpr int kWordNibbles = 16;
inline constexpr uint64_t kNibbleFlags = 0x1111111111111111u;
inline constexpr uint64_t kFlagsAfterMarker = 0x0111111111111111u;

// The word from the cursor on, when at least 18 nibbles remain: then nine
// bytes lie within the data whichever half of its byte comes next.
[[gnu::always_inline]] inline bool loadNibbles(const WNibbleCursor& cursor, uint64_t& word) {
  if (cursor.nibbles < kWordNibbles + 2) return false;
  uint64_t bytes;
  std::memcpy(&bytes, cursor.data, sizeof bytes);
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
  const uint64_t odd = static_cast<uint64_t>(cursor.nibbles & 1);  // the high nibble of data[0] was taken
  word = (bytes << (4 * odd)) | (static_cast<uint64_t>(cursor.data[8] >> 4) & (0 - odd));
  return true;
}

// The low bit of each nibble of `word` set when that nibble is not a digit
// (10..15: its top bit and one of the two next).
inline uint64_t nonDigitFlags(uint64_t word) { return (word >> 3) & ((word >> 2) | (word >> 1)) & kNibbleFlags; }

// The index (the marker is 0) of the first nibble flagged; 16 when none is.
inline int firstFlagged(uint64_t flags) { return flags != 0 ? std::countl_zero(flags) >> 2 : kWordNibbles; }

// The nibble at `index` of a word.
inline int nibbleOf(uint64_t word, int index) { return static_cast<int>(word >> (60 - 4 * index)) & 15; }

// The top `count` nibbles of `word` (count <= 15), moved to its low end.
inline uint64_t topNibbles(uint64_t word, int count) { return (word >> (60 - 4 * count)) >> 4; }

// Packed decimal of up to 16 digits as a binary number: digit pairs, then
// pairs of those, each step one multiply per lane.
inline uint64_t packedToBinary(uint64_t packed) {
  packed = (packed & 0x0F0F0F0F0F0F0F0Fu) + ((packed >> 4) & 0x0F0F0F0F0F0F0F0Fu) * 10;
  packed = (packed & 0x00FF00FF00FF00FFu) + ((packed >> 8) & 0x00FF00FF00FF00FFu) * 100;
  packed = (packed & 0x0000FFFF0000FFFFu) + ((packed >> 16) & 0x0000FFFF0000FFFFu) * 10000;
  return (packed & 0xFFFFFFFFu) + (packed >> 32) * 100000000;
}

// A number's digits, when the word holds the whole number and the nibble
// after it: `used` counts the nibbles from the marker up to that nibble.
struct WordDigits {
  uint64_t packed;  // the digits as packed decimal
  int used;         // kWordNibbles when the number does not end within the word
};

inline WordDigits wordDigits(uint64_t word) {
  const int used = firstFlagged(nonDigitFlags(word) & kFlagsAfterMarker);
  return {topNibbles(word << 4, used - 1), used};
}

// The powers of ten that are exact doubles.
inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Marker nibble of a field, or -1 when the cursor is empty.
inline int marker(const WNibbleCursor& cursor) { return cursor.nibbles > 0 ? cursor.at(0) : -1; }

inline int commit(WNibbleCursor& cursor, int used) {
  cursor.advance(used);
  return used;
}

}  // namespace nibbles

// The nearest double to the decimal the digits spell, as strtod gives it:
// hosts compare a quote's price with the price they ordered at. Digits
// 1..whole-1 are the integer part, whole+1..used-1 the fraction; `mantissa`
// holds them all unless `overflow`. Inline: nearly every field of a quote
// comes here.
[[gnu::always_inline]] inline double WLZ77Parser::decimalValue(const WNibbleCursor& cursor, int whole, int used,
                                                               uint64_t mantissa, bool overflow) {
  // A mantissa below 2^53 and a power of ten up to 1e22 are both exact
  // doubles, so one division rounds correctly.
  using nibbles::kPowersOfTen;
  constexpr uint64_t kExactMantissa = uint64_t{1} << 53;
  const int fraction = used > whole ? used - whole - 1 : 0;
  if (!overflow && mantissa < kExactMantissa && fraction <= 22) [[likely]] {
    const double exact = static_cast<double>(mantissa);
    return fraction == 0 ? exact : exact / kPowersOfTen[fraction];
  }
  return decimalFromText(cursor, whole, used);
}

// Integers: from one word when it holds the whole field, else digit by
// digit. The 64-bit value wraps; its low bits are what `Unsigned` arithmetic
// gives.
template <typename Unsigned>
[[gnu::always_inline]] inline int WLZ77Parser::readInteger(WNibbleCursor& cursor, Unsigned& magnitude,
                                                           bool& negative) {
  uint64_t word;
  uint64_t wide = 0;
  int used;
  if (nibbles::loadNibbles(cursor, word)) [[likely]] {
    const int m = static_cast<int>(word >> 60);
    if (m != kPlus && m != kMinus) return -1;
    const nibbles::WordDigits digits = nibbles::wordDigits(word);
    if (digits.used == nibbles::kWordNibbles) return readIntegerSlowly(cursor, magnitude, negative);
    wide = nibbles::packedToBinary(digits.packed);
    negative = m == kMinus;
    used = digits.used;
  } else {
    return readIntegerSlowly(cursor, magnitude, negative);
  }
  magnitude = static_cast<Unsigned>(wide);
  return nibbles::commit(cursor, used);
}

inline int WLZ77Parser::readInt32(WNibbleCursor& cursor, int32_t& out) const {
  uint32_t magnitude = 0;
  bool negative = false;
  const int used = readInteger(cursor, magnitude, negative);
  if (used > 0) out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return used;
}

inline int WLZ77Parser::readInt64(WNibbleCursor& cursor, int64_t& out) const {
  uint64_t magnitude = 0;
  bool negative = false;
  const int used = readInteger(cursor, magnitude, negative);
  if (used > 0) out = static_cast<int64_t>(negative ? 0u - magnitude : magnitude);
  return used;
}

// From one word when it holds the whole number: the integer digits, then the
// fraction's moved up over the point, make the mantissa. Else digit by digit.
inline int WLZ77Parser::readDouble(WNibbleCursor& cursor, double& out) const {
  uint64_t word;
  if (!nibbles::loadNibbles(cursor, word)) [[unlikely]] return readDoubleSlowly(cursor, out);
  const int m = static_cast<int>(word >> 60);
  if (m != kPlus && m != kMinus) return -1;
  const uint64_t flags = nibbles::nonDigitFlags(word) & nibbles::kFlagsAfterMarker;
  const int whole = nibbles::firstFlagged(flags);
  int used = whole;
  uint64_t digits = word << 4;
  if (whole < nibbles::kWordNibbles && nibbles::nibbleOf(word, whole) == kPoint) {
    used = nibbles::firstFlagged(flags & ((uint64_t{1} << (60 - 4 * whole)) - 1));
    const uint64_t integerPart = ~(~uint64_t{0} >> (4 * (whole - 1)));
    digits = (digits & integerPart) | ((digits << 4) & ~integerPart);
  }
  if (used == nibbles::kWordNibbles) [[unlikely]] return readDoubleSlowly(cursor, out);
  if (used == 1) {
    out = emptyNumber_;
    return nibbles::commit(cursor, used);
  }
  // At most 14 digits: the mantissa and the power of ten are exact doubles,
  // so one division rounds correctly (by 1 for a whole number: no branch on
  // the unforeseeable count of decimals).
  const int point = used != whole;
  const int fraction = used - whole - point;
  const uint64_t mantissa = nibbles::packedToBinary(nibbles::topNibbles(digits, used - 1 - point));
  const double magnitude = static_cast<double>(mantissa) / nibbles::kPowersOfTen[fraction];
  out = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) | (static_cast<uint64_t>(m == kMinus) << 63));
  return nibbles::commit(cursor, used);
}

// Packed decimal: the digits of a word are the value as they stand.
inline int WLZ77Parser::readDateTime(WNibbleCursor& cursor, uint64_t& out) const {
  uint64_t word;
  if (!nibbles::loadNibbles(cursor, word)) [[unlikely]] return readDateTimeSlowly(cursor, out);
  if (static_cast<int>(word >> 60) != kPlus) return -1;
  const nibbles::WordDigits digits = nibbles::wordDigits(word);
  if (digits.used == nibbles::kWordNibbles) [[unlikely]] return readDateTimeSlowly(cursor, out);
  out = digits.packed << 8;
  return nibbles::commit(cursor, digits.used);
}

}  // namespace wexel
