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

using TMoment = std::chrono::system_clock::time_point;

// Where the programs read the present moment and turn moments into local time. Tests put a clock of their own
// in its place, with a time zone of their own.
class TClock {
public:
    virtual ~TClock() = default;
    // The present moment.
    virtual TMoment Moment() const = 0;
    // Moment in the local time of the zone in force at the call.
    virtual LocalDateTime ToLocal(TMoment Moment) const = 0;
    // The present moment in local time.
    LocalDateTime Now() const { return ToLocal(Moment()); }
};

// The system's clock and zone. The zone (TZ, else /etc/localtime) is read again at every conversion, so a
// running service follows a change of the system's time zone without a restart.
class TSystemClock : public TClock {
public:
    TMoment Moment() const override;
    LocalDateTime ToLocal(TMoment Moment) const override;
};

// The process's clock: the system clock unless SetClock installed another.
const TClock& Clock();
// Installs Replacement (not owned) as the process's clock; nullptr restores the system clock.
void SetClock(const TClock* Replacement);

// Breaks a point in time down into local time, in the zone of the process's clock.
LocalDateTime ToLocal(TMoment Point);
// Day of the week of a calendar date, 0 = Sunday.
int WeekDayOf(int Year, int Month, int Day);

// "dd.mm.yyyy HH:nn:ss > ": the prefix of journal and log lines.
std::string FormatLogStamp(const LocalDateTime& Time);
// "HH:nn": the minute text that timetables are written in.
std::string FormatMinute(const LocalDateTime& Time);
// "yyyy_mm_dd HH-nn": the stamp in archive file names.
std::string FormatArchiveStamp(const LocalDateTime& Time);

} // namespace Kelvara
