#include "Clock.h"

#include <gtest/gtest.h>

using namespace Kelvara;

TEST(ClockFormats, FixedWidthStamps) {
    LocalDateTime Time{2012, 2, 1, 9, 5, 7, 0, 3};
    EXPECT_EQ(FormatLogStamp(Time), "01.02.2012 09:05:07 > ");
    EXPECT_EQ(FormatMinute(Time), "09:05");
    EXPECT_EQ(FormatArchiveStamp(Time), "2012_02_01 09-05");
}

TEST(ClockFormats, WeekDayOfKnownDates) {
    EXPECT_EQ(WeekDayOf(2011, 3, 7), 1);   // a Monday
    EXPECT_EQ(WeekDayOf(2026, 12, 13), 0); // a Sunday
    EXPECT_EQ(WeekDayOf(2000, 2, 29), 2);  // leap day, Tuesday
}

TEST(ClockFormats, ToLocalAgreesWithWeekDayOf) {
    const auto Time = ToLocal(std::chrono::system_clock::now());
    EXPECT_EQ(Time.WeekDay, WeekDayOf(Time.Year, Time.Month, Time.Day));
}

TEST(ClockInjection, InstalledClockReplacesSystemClock) {
    struct FixedClock : TClock {
        LocalDateTime Now() const override { return {2011, 3, 6, 13, 30, 0, 0, 0}; }
    } Fixed;
    SetClock(&Fixed);
    EXPECT_EQ(FormatMinute(Clock().Now()), "13:30");
    SetClock(nullptr);
    EXPECT_NE(&Clock(), static_cast<const TClock*>(&Fixed));
}
