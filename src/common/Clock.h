#pragma once

#include <chrono>
#include <string>

namespace Kelvara {

// A moment of local time, broken down.
struct LocalDateTime {
    int Year = 1970;
    int Month = 1; // 1..12
    int Day = 1;   // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
    int WeekDay = 4; // 0 = Sunday .. 6 = Saturday
};

// Where the programs read the present local time. Tests put a clock of their own in its place.
class TClock {
public:
    virtual ~TClock() = default;
    virtual LocalDateTime Now() const = 0;
};

class TSystemClock : public TClock {
public:
    LocalDateTime Now() const override;
};

// The process's clock: the system clock unless SetClock installed another.
const TClock& Clock();
// Installs Replacement (not owned) as the process's clock; nullptr restores the system clock.
void SetClock(const TClock* Replacement);

// Breaks a point in time down into local time.
LocalDateTime ToLocal(std::chrono::system_clock::time_point Point);
// Day of the week of a calendar date, 0 = Sunday.
int WeekDayOf(int Year, int Month, int Day);

// "dd.mm.yyyy HH:nn:ss > ": the prefix of journal and log lines.
std::string FormatLogStamp(const LocalDateTime& Time);
// "HH:nn": the minute text that timetables are written in.
std::string FormatMinute(const LocalDateTime& Time);
// "yyyy_mm_dd HH-nn": the stamp in archive file names.
std::string FormatArchiveStamp(const LocalDateTime& Time);

} // namespace Kelvara
