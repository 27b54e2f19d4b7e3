/*
 * Supplies the current moment and its local calendar fields through a clock that can be replaced
 * for the whole process, and formats those fields as text for log lines, minutes and archive
 * stamps. Clock() returns the installed clock, or the system clock while none is installed. The
 * free ToLocal goes through Clock(), so an installed clock decides both the moment and how it is
 * converted.
 */
#include "Clock.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace Kelvara {

TMoment TSystemClock::Moment() const {
    return std::chrono::system_clock::now();
}

LocalDateTime TSystemClock::ToLocal(TMoment Point) const {
    using namespace std::chrono;
    const auto Millis = duration_cast<milliseconds>(Point.time_since_epoch()).count();
    // C++ division truncates toward zero, so a moment before the epoch needs a correction: -1500
    // ms gives Seconds -1 and Rest -500, which become -2 s and 500 ms.
    std::time_t Seconds = static_cast<std::time_t>(Millis / 1000);
    int Rest = static_cast<int>(Millis % 1000);
    if (Rest < 0) {
        Rest += 1000;
        --Seconds;
    }
    std::tm Parts{};
    // localtime_r reads the zone only once per process; tzset reads it again when TZ or the file behind
    // /etc/localtime has changed (the C library compares the file's identity and time, so this is cheap).
    tzset();
    localtime_r(&Seconds, &Parts);
    LocalDateTime Time;
    Time.Year = Parts.tm_year + 1900;
    Time.Month = Parts.tm_mon + 1;
    Time.Day = Parts.tm_mday;
    Time.Hour = Parts.tm_hour;
    Time.Minute = Parts.tm_min;
    Time.Second = Parts.tm_sec;
    Time.Millisecond = Rest;
    Time.WeekDay = Parts.tm_wday;
    return Time;
}

namespace {
const TSystemClock SystemClock;
// Atomic, so another thread sees either the old clock or the new one and never a torn pointer. The
// caller must keep a replacement alive while it is installed. SetClock(nullptr) brings back the
// system clock.
std::atomic<const TClock*> Installed{nullptr};
} // namespace

const TClock& Clock() {
    const TClock* Current = Installed.load();
    return Current ? *Current : SystemClock;
}

void SetClock(const TClock* Replacement) {
    Installed.store(Replacement);
}

LocalDateTime ToLocal(TMoment Point) {
    return Clock().ToLocal(Point);
}

int WeekDayOf(int Year, int Month, int Day) {
    using namespace std::chrono;
    const year_month_day Date{year{Year}, month{static_cast<unsigned>(Month)}, day{static_cast<unsigned>(Day)}};
    // c_encoding counts Sunday as 0, the same as tm_wday, which ToLocal stores in WeekDay.
    return static_cast<int>(weekday{sys_days{Date}}.c_encoding());
}

std::string FormatLogStamp(const LocalDateTime& Time) {
    char Text[40];
    std::snprintf(Text, sizeof Text, "%02d.%02d.%04d %02d:%02d:%02d > ", Time.Day, Time.Month, Time.Year, Time.Hour,
                  Time.Minute, Time.Second);
    return Text;
}

std::string FormatMinute(const LocalDateTime& Time) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%02d:%02d", Time.Hour, Time.Minute);
    return Text;
}

// Zero-padded year, month, day, hour and minute match the 16-character pattern that
// ParseArchiveName checks, and with four-digit years text order is time order.
std::string FormatArchiveStamp(const LocalDateTime& Time) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%04d_%02d_%02d %02d-%02d", Time.Year, Time.Month, Time.Day, Time.Hour,
                  Time.Minute);
    return Text;
}

} // namespace Kelvara
