// The bar stamper against the calendar's barStamp: runs of times stepped
// across midnights, month ends, leap days, New Year and the ends of the
// packed calendar, and random words (most of them not plain times), for every
// interval and a few values outside the table. Both must give the same stamp.
#include <gtest/gtest.h>

#include <random>

#include "history/wexel_bar_stamper.h"

namespace wexel::testing {
namespace {

PackedTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return packTime({y, mo, d, h, mi, s}); }

constexpr int kIntervals[] = {-1, kBarTick, kBar1Min, kBar5Min, kBar10Min, kBar15Min, kBar30Min, kBar60Min,
                              kBar2Hour, kBar4Hour, kBarDay, kBarWeek, kBarMonth, kBarQuarter, kBarYear, 14, 99};

struct StepRun {
  const char* name;
  PackedTime from;
  int64_t step;  // seconds
  int count;
};

// Each run is walked forwards, as the price cache reads pages oldest first,
// and backwards, as it reads them newest first.
const StepRun kRuns[] = {
    {"seconds over midnight", at(2026, 12, 10, 23, 50), 1, 1300},
    {"minutes over New Year", at(2026, 12, 30, 22, 0), 60, 4000},
    {"half hours over a leap February", at(2024, 2, 1), 1800, 2000},
    {"half hours over a plain February", at(2100, 2, 1), 1800, 2000},
    {"half hours off the grid", at(2026, 11, 28, 0, 7, 13), 1800, 2000},
    {"days over three years", at(1999, 11, 1), 86400, 1200},
    {"days at 23:59:59 over New Year", at(2026, 12, 1, 23, 59, 59), 86400, 400},
    {"days at noon over 2100", at(2099, 6, 1, 12), 86400, 800},
    {"hours and a bit over years", at(2019, 12, 25, 0, 0, 59), 3601, 9000},
    {"the first years", at(1, 1, 1), 43200, 1000},
    {"the last years", at(9998, 12, 1), 43200, 200},
};

void expectSame(WBarStamper& stamper, PackedTime time, int interval) {
  ASSERT_EQ(stamper(time), barStamp(time, interval)) << std::hex << "time 0x" << time << std::dec << " interval "
                                                     << interval;
}

TEST(BarStamper, RunsGiveTheCalendarStamps) {
  for (const StepRun& run : kRuns) {
    SCOPED_TRACE(run.name);
    for (int interval : kIntervals) {
      WBarStamper forwards(interval);
      WBarStamper backwards(interval);
      for (int i = 0; i < run.count; ++i) {
        expectSame(forwards, addSeconds(run.from, i * run.step), interval);
        expectSame(backwards, addSeconds(run.from, (run.count - 1 - i) * run.step), interval);
      }
    }
  }
}

// Whatever the server sends: fields out of range, nibbles above 9, low bytes
// set, the years 0 and 9999; one stamper per interval sees them all in turn.
TEST(BarStamper, AnyWordGivesTheCalendarStamp) {
  std::mt19937_64 random(20261213);
  auto digitField = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int interval : kIntervals) {
    WBarStamper stamper(interval);
    for (int i = 0; i < 20000; ++i) {
      PackedTime time = 0;
      switch (i % 4) {
        case 0: time = random(); break;  // mostly not BCD at all
        case 1:  // fields a little out of their ranges
          time = at(digitField(0, 9999), digitField(0, 13), digitField(0, 32), digitField(0, 24), digitField(0, 60),
                    digitField(0, 60)) |
                 static_cast<PackedTime>(digitField(0, 255));
          break;
        case 2:  // any nibbles in the fields
          time = random() & 0xFFFF1F3F3F7F7FFF;
          break;
        default:  // plain times anywhere in the calendar
          time = at(digitField(0, 9999), digitField(1, 12), digitField(1, 28), digitField(0, 23), digitField(0, 59),
                    digitField(0, 59));
      }
      expectSame(stamper, time, interval);
    }
  }
}

// A time whose fields are out of range but whose word lies inside the period
// the stamper keeps, asked right after a plain time of that period.
TEST(BarStamper, OddTimesInsideAKnownPeriod) {
  struct Case {
    PackedTime plain;
    PackedTime odd;
  };
  const Case kCases[] = {
      {at(2026, 12, 10, 10, 6), at(2026, 12, 10, 10, 5, 60)},   {at(2026, 12, 10, 10, 6), at(2026, 12, 10, 9, 60)},
      {at(2026, 12, 10, 23, 59), at(2026, 12, 10, 24, 0)},      {at(2023, 2, 28, 12), at(2023, 2, 29, 12)},
      {at(2026, 4, 30, 23, 59, 59), at(2026, 4, 31)},          {at(2026, 5, 1), at(2026, 5, 0, 23)},
      {at(2026, 12, 31), at(2026, 12, 32)},                     {at(2026, 12, 31), at(2026, 13, 1)},
      {at(2026, 12, 10, 10, 6), 0x202612101005A000},            {at(2026, 12, 10), 0x2026121A00000000},
      {at(2026, 12, 10, 10, 6) | 0x42, at(2026, 12, 10, 10, 7) | 0x99},
  };
  for (int interval : kIntervals) {
    for (const Case& c : kCases) {
      WBarStamper stamper(interval);
      expectSame(stamper, c.plain, interval);
      expectSame(stamper, c.odd, interval);
    }
  }
}

TEST(BarStamper, PlainTimes) {
  struct Case {
    PackedTime time;
    bool plain;
  };
  const Case kCases[] = {
      {at(2024, 2, 29, 23, 59, 59), true},  {at(2023, 2, 29), false},         {at(2100, 2, 29), false},
      {at(2000, 2, 29), true},              {at(2026, 4, 31), false},         {at(2026, 12, 31, 23, 59, 59), true},
      {at(2026, 12, 31, 24, 0, 0), false},  {at(2026, 12, 31, 23, 60), false}, {at(2026, 13, 1), false},
      {at(2026, 0, 1), false},              {at(2026, 1, 0), false},          {at(0, 6, 1), false},
      {at(9999, 6, 1), false},              {at(1, 1, 1), true},              {0x20261210120A0000, false},
      {at(2026, 12, 10) | 0x7F, true},      {0x2A26121012000000, false},
      {0x20261210120000F0, true},
  };
  for (const Case& c : kCases) EXPECT_EQ(WBarStamper::isPlainTime(c.time), c.plain) << std::hex << c.time;
}

}  // namespace
}  // namespace wexel::testing
