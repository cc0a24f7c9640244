// Bar stamps for runs of base bars without a calendar conversion per bar.
// `barStamp` converts a packed time to a day number and back up to three
// times. A stamper of one interval works from the time's own fields: below a
// day the stamp follows from the time of day (the calendar is asked only for
// the day after a date, once per date, for a day's last bar); from a day on
// it keeps the period of the last stamp (its first and last second, found
// from the date's fields and weekday), which answers every later time inside
// it with two comparisons. A time whose fields are out of their ranges, or
// of the years 0 and 9999 where the calendar clamps, goes to `barStamp`
// itself. The stamp is always barStamp's.
#pragma once

#include <cstdint>

#include "wexel/wexel_packed_time.h"

namespace wexel {

class WBarStamper {
 public:
  explicit WBarStamper(int interval);

  // barStamp(time, interval).
  PackedTime operator()(PackedTime time) {
    const PackedTime t = time & ~PackedTime{0xFF};
    if (!isPlainTime(t)) return barStamp(time, interval_);
    return barSeconds_ > 0 ? intraday(t) : longer(t);
  }

  // Every digit a decimal digit, month 1..12, day within its month, hour
  // 0..23, minute and second 0..59, year 1..9998; bits 7..0 are not looked at.
  static bool isPlainTime(PackedTime t);

 private:
  PackedTime intraday(PackedTime t);
  PackedTime longer(PackedTime t);
  PackedTime nextDay(PackedTime date);

  int interval_;
  uint32_t barSeconds_;  // the bar's length below a day; 0 from a day on
  // Below a day: the date whose next day is known.
  PackedTime date_ = 0;
  PackedTime nextDay_ = 0;
  // From a day on: the last stamp and the first and last second of its bar
  // (a week runs from Monday to Sunday and is stamped on its Friday).
  PackedTime first_ = 1;
  PackedTime last_ = 0;
  PackedTime stamp_ = 0;
};

}  // namespace wexel
