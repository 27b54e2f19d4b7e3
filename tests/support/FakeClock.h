#pragma once

// For tests of code that reads the clock of src/common; such tests link kelvara_common.

#include "Clock.h"

#include <mutex>

namespace KelvaraTest {

// A clock that stands still until a test moves it. Installed for the life of the object.
class FakeClock : public Kelvara::TClock {
public:
    FakeClock() { Kelvara::SetClock(this); }
    ~FakeClock() override { Kelvara::SetClock(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    Kelvara::LocalDateTime Now() const override {
        std::lock_guard<std::mutex> Guard(Mutex_);
        return Time_;
    }

    void Set(int Year, int Month, int Day, int Hour, int Minute, int Second = 0, int Millisecond = 0) {
        std::lock_guard<std::mutex> Guard(Mutex_);
        Time_ = {Year, Month, Day, Hour, Minute, Second, Millisecond, Kelvara::WeekDayOf(Year, Month, Day)};
    }

    // Same day, another time.
    void SetTime(int Hour, int Minute, int Second = 0) {
        const auto Now = this->Now();
        Set(Now.Year, Now.Month, Now.Day, Hour, Minute, Second);
    }

private:
    mutable std::mutex Mutex_;
    Kelvara::LocalDateTime Time_;
};

} // namespace KelvaraTest
