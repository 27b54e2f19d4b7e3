/*
 * Tests the clock module: fixed-width formatting, the weekday function, and swapping in a test
 * clock through SetClock. It also checks that both the system clock and the tests' FakeClock
 * follow the TZ variable to the same local times.
 */
#include "Clock.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace Kelvara;

TEST(ClockFormats, FixedWidthStamps) {
    LocalDateTime Time{2012, 2, 1, 9, 5, 7, 0, 3};
    // Every field is zero-padded, so 9:05:07 gives "09:05:07" and each stamp keeps one width.
    EXPECT_EQ(FormatLogStamp(Time), "01.02.2012 09:05:07 > ");
    EXPECT_EQ(FormatMinute(Time), "09:05");
    EXPECT_EQ(FormatArchiveStamp(Time), "2012_02_01 09-05");
}

TEST(ClockFormats, WeekDayOfKnownDates) {
    // Weekdays count from 0 for Sunday. The leap day checks that February 29 is counted.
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
        // Moment is one hour after the epoch, and ToLocal turns whole hours since the epoch into
        // the hour with minute 30. So Clock().Now() formats as "01:30".
        TMoment Moment() const override { return TMoment{std::chrono::hours(1)}; }
        LocalDateTime ToLocal(TMoment Point) const override {
            return {
                2011, 3, 6, static_cast<int>(std::chrono::floor<std::chrono::hours>(Point).time_since_epoch().count()),
                30,   0, 0, 0};
        }
    } Fixed;
    SetClock(&Fixed);
    EXPECT_EQ(FormatMinute(Clock().Now()), "01:30");
    // The free ToLocal goes through the installed clock too: 13 hours after the epoch gives Hour
    // 13.
    EXPECT_EQ(ToLocal(TMoment{std::chrono::hours(13)}).Hour, 13) << "conversions go through the installed clock";
    // Fixed is uninstalled before it leaves scope, after which Clock() must be some other clock.
    SetClock(nullptr);
    EXPECT_NE(&Clock(), static_cast<const TClock*>(&Fixed));
}

// A running service follows a change of the system's time zone: the zone is read again at each conversion.
TEST(SystemClock, FollowsAChangeOfTheTimeZone) {
    using namespace std::chrono;
    const char* Saved = std::getenv("TZ");
    const std::string SavedZone = Saved ? Saved : "";
    // On any exit from the test, this puts TZ back as it was, or unsets it, so later tests see the
    // original zone.
    struct Restore {
        bool Had;
        std::string Zone;
        ~Restore() {
            if (Had)
                setenv("TZ", Zone.c_str(), 1);
            else
                unsetenv("TZ");
        }
    } RestoreZone{Saved != nullptr, SavedZone};

    // Summer is 10:00 UTC in July and Winter 23:30 UTC on New Year's Day. In Berlin (UTC+1 in
    // winter) Winter is 00:30 on 2 January. In New York (UTC−5) it is 18:30 on 1 January. So the
    // zone moves the day and the weekday as well.
    const system_clock::time_point Summer = sys_days{year{2024} / July / 1} + hours(10);
    const system_clock::time_point Winter = sys_days{year{2024} / January / 1} + hours(23) + minutes(30);
    struct Case {
        const char* Zone;
        int SummerHour, WinterHour, WinterDay;
    };
    for (const Case& C : {Case{"UTC", 10, 23, 1}, Case{"Europe/Berlin", 12, 0, 2}, Case{"Asia/Tokyo", 19, 8, 2},
                          Case{"America/New_York", 6, 18, 1}}) {
        setenv("TZ", C.Zone, 1);
        EXPECT_EQ(ToLocal(Summer).Hour, C.SummerHour) << C.Zone;
        const LocalDateTime Time = ToLocal(Winter);
        EXPECT_EQ(Time.Hour, C.WinterHour) << C.Zone;
        EXPECT_EQ(Time.Day, C.WinterDay) << C.Zone;
        EXPECT_EQ(Time.WeekDay, WeekDayOf(2024, 1, C.WinterDay)) << C.Zone;
    }
}

// The tests' clock reads the same zone files as the C library: both give the same local times, across the
// changes to and from summer time as well.
TEST(FakeClockZone, AgreesWithTheSystemsConversion) {
    using namespace std::chrono;
    const char* Saved = std::getenv("TZ");
    const std::string SavedZone = Saved ? Saved : "";
    KelvaraTest::FakeClock Fake;
    for (const char* Zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        setenv("TZ", Zone, 1);
        Fake.UseZone(Zone);
        const TSystemClock System;
        // This covers every day of 2024 at four UTC hours, so the days of each summer time change
        // are included. Lord Howe's change is half an hour.
        for (auto At = sys_days{year{2024} / January / 1}; At < sys_days{year{2025} / January / 1}; At += days(1)) {
            for (const auto Hour : {hours(0), hours(1), hours(2), hours(14)}) {
                const LocalDateTime Expected = System.ToLocal(At + Hour);
                const LocalDateTime Got = Fake.ToLocal(At + Hour);
                ASSERT_EQ(FormatLogStamp(Got), FormatLogStamp(Expected)) << Zone;
                ASSERT_EQ(Got.WeekDay, Expected.WeekDay) << Zone;
            }
        }
    }
    if (Saved)
        setenv("TZ", SavedZone.c_str(), 1);
    else
        unsetenv("TZ");
}
