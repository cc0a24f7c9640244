#include "history/wexel_bar_stamper.h"

namespace wexel {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr PackedTime kDateMask = 0xFFFFFFFF00000000;

// Seconds of the intraday intervals (tick and values outside the table count
// as 1 minute); 0 from a day on.
uint32_t barSecondsOf(int interval) {
  static constexpr uint32_t kSeconds[] = {60, 60, 300, 600, 900, 1800, 3600, 7200, 14400, 0, 0, 0, 0, 0};
  return interval >= 0 && interval <= kBarYear ? kSeconds[interval] : 60;
}

constexpr unsigned byteAt(PackedTime t, int shift) { return static_cast<unsigned>(t >> shift) & 0xFF; }
constexpr unsigned twoDigits(unsigned bcd) { return (bcd >> 4) * 10 + (bcd & 0xF); }
constexpr PackedTime bcdOf(uint32_t value) { return PackedTime{value / 10 << 4 | value % 10}; }

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Monday 0 .. Sunday 6 of a date of the years 1..9999 (1970-01-01 was a Thursday).
int weekdayOf(const WDateTime& f) {
  const int y = f.year - (f.month <= 2);
  const int era = y / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * ((f.month + 9) % 12) + 2) / 5 + f.day - 1;
  const int64_t days = int64_t{era} * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
  return static_cast<int>(((days + 3) % 7 + 7) % 7);
}

// The date `days` (-6..6) from a plain date.
WDateTime shiftedDays(WDateTime f, int days) {
  f.day += days;
  if (f.day < 1) {
    f.month = f.month == 1 ? 12 : f.month - 1;
    f.year -= f.month == 12;
    f.day += daysIn(f.year, f.month);
  } else if (f.day > daysIn(f.year, f.month)) {
    f.day -= daysIn(f.year, f.month);
    f.month = f.month == 12 ? 1 : f.month + 1;
    f.year += f.month == 1;
  }
  return f;
}

PackedTime endOfDay(WDateTime f) {
  f.hour = 23;
  f.minute = 59;
  f.second = 59;
  return packTime(f);
}

// The first and the last day of the bar from a day on that holds a plain
// date, and the day it is stamped on: the last, but for a week (Monday to
// Sunday) its Friday.
struct Period {
  WDateTime first;
  WDateTime last;
  WDateTime stamped;
};

Period periodOf(const WDateTime& date, int interval) {
  const int y = date.year;
  switch (interval) {
    case kBarDay: return {date, date, date};
    case kBarWeek: {
      const WDateTime monday = shiftedDays(date, -weekdayOf(date));
      return {monday, shiftedDays(monday, 6), shiftedDays(monday, 4)};
    }
    case kBarMonth: {
      const WDateTime last{y, date.month, daysIn(y, date.month)};
      return {{y, date.month, 1}, last, last};
    }
    case kBarQuarter: {
      const int firstMonth = (date.month - 1) / 3 * 3 + 1;
      const WDateTime last{y, firstMonth + 2, daysIn(y, firstMonth + 2)};
      return {{y, firstMonth, 1}, last, last};
    }
    default: return {{y, 1, 1}, {y, 12, 31}, {y, 12, 31}};  // kBarYear
  }
}

}  // namespace

WBarStamper::WBarStamper(int interval) : interval_(interval), barSeconds_(barSecondsOf(interval)) {}

bool WBarStamper::isPlainTime(PackedTime t) {
  // A nibble above 9 carries into the next one when 6 is added to every nibble.
  static constexpr PackedTime kSixes = 0x66666666666666;  // the fourteen digits above bit 8
  const PackedTime digits = t >> 8;
  if (((digits + kSixes) ^ digits ^ kSixes) & 0x111111111111110) return false;
  const PackedTime year = t >> 48;
  const unsigned month = byteAt(t, 40);
  const unsigned day = byteAt(t, 32);
  if (year == 0 || year == 0x9999 || month == 0 || month > 0x12 || day == 0) return false;
  if (byteAt(t, 24) > 0x23 || byteAt(t, 16) > 0x59 || byteAt(t, 8) > 0x59) return false;
  if (day <= 0x28) return true;
  const auto y = static_cast<int>(twoDigits(byteAt(t, 56)) * 100 + twoDigits(byteAt(t, 48)));
  return static_cast<int>(twoDigits(day)) <= daysIn(y, static_cast<int>(twoDigits(month)));
}

// The bar ends on the next multiple of its length from midnight at or after
// the time less a second; midnight itself ends the day before's last bar.
PackedTime WBarStamper::intraday(PackedTime t) {
  const uint32_t ofDay = twoDigits(byteAt(t, 24)) * 3600 + twoDigits(byteAt(t, 16)) * 60 + twoDigits(byteAt(t, 8));
  if (ofDay == 0) return t;
  const uint32_t end = ((ofDay - 1) / barSeconds_ + 1) * barSeconds_;
  const PackedTime date = t & kDateMask;
  if (end == uint32_t{kSecondsPerDay}) return nextDay(date);
  return date | bcdOf(end / 3600) << 24 | bcdOf(end / 60 % 60) << 16;
}

PackedTime WBarStamper::nextDay(PackedTime date) {
  if (date != date_) {
    date_ = date;
    nextDay_ = addSeconds(date, kSecondsPerDay);
  }
  return nextDay_;
}

PackedTime WBarStamper::longer(PackedTime t) {
  if (t >= first_ && t <= last_) return stamp_;
  const WDateTime f = unpackTime(t);
  const Period period = periodOf({f.year, f.month, f.day}, interval_);
  first_ = packTime(period.first);
  last_ = endOfDay(period.last);
  stamp_ = endOfDay(period.stamped);
  return stamp_;
}

}  // namespace wexel
