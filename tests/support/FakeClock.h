#pragma once

// For tests of code that reads the clock of src/common; such tests link kelvara_common.

#include "Clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace KelvaraTest {

// A time zone read from a compiled zone file of the system (/usr/share/zoneinfo), or UTC. Only the
// transition table is used, which covers the years up to 2037: enough for a test's dates.
class ZoneFile {
public:
    ZoneFile() = default;
    explicit ZoneFile(const std::string& Name) {
        std::ifstream In("/usr/share/zoneinfo/" + Name, std::ios::binary);
        const std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        if (Data.size() < 44 || Data.compare(0, 4, "TZif") != 0)
            throw std::runtime_error("no zone file for " + Name);
        std::size_t Pos = 0;
        // Version 2 and later repeat the table with 64-bit times after the 32-bit one; that one is read.
        const bool Wide = Data[4] >= '2';
        if (Wide)
            Pos = 44 + BlockSize(Data, 0, 4);
        ReadBlock(Data, Pos, Wide ? 8 : 4);
    }

    // Offset of local time from UTC at a moment, in seconds.
    std::int64_t OffsetAt(std::int64_t Seconds) const {
        if (Offsets_.empty())
            return 0;
        const auto After = std::upper_bound(Transitions_.begin(), Transitions_.end(), Seconds);
        if (After == Transitions_.begin())
            return Offsets_[0];
        return Offsets_[Types_[static_cast<std::size_t>(After - Transitions_.begin() - 1)]];
    }

private:
    static std::int64_t Number(const std::string& Data, std::size_t Pos, int Size) {
        std::uint64_t Value = 0;
        for (int I = 0; I < Size; ++I)
            Value = (Value << 8) | static_cast<unsigned char>(Data.at(Pos + static_cast<std::size_t>(I)));
        if (Size == 4)
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(Value));
        return static_cast<std::int64_t>(Value);
    }
    // Size of the data block behind the header at Pos.
    static std::size_t BlockSize(const std::string& Data, std::size_t Pos, int TimeSize) {
        const auto Count = [&](int Index) { return static_cast<std::size_t>(Number(Data, Pos + 20 + 4 * Index, 4)); };
        const std::size_t IsUt = Count(0), IsStd = Count(1), Leap = Count(2), Time = Count(3), Type = Count(4),
                          Chars = Count(5);
        const auto T = static_cast<std::size_t>(TimeSize);
        return Time * T + Time + Type * 6 + Chars + Leap * (T + 4) + IsStd + IsUt;
    }
    void ReadBlock(const std::string& Data, std::size_t Pos, int TimeSize) {
        const auto Count = [&](int Index) { return static_cast<std::size_t>(Number(Data, Pos + 20 + 4 * Index, 4)); };
        const std::size_t Time = Count(3), Type = Count(4);
        std::size_t At = Pos + 44;
        for (std::size_t I = 0; I < Time; ++I, At += static_cast<std::size_t>(TimeSize))
            Transitions_.push_back(Number(Data, At, TimeSize));
        for (std::size_t I = 0; I < Time; ++I, ++At)
            Types_.push_back(static_cast<unsigned char>(Data.at(At)));
        for (std::size_t I = 0; I < Type; ++I, At += 6)
            Offsets_.push_back(Number(Data, At, 4));
    }

    std::vector<std::int64_t> Transitions_;
    std::vector<std::size_t> Types_;
    std::vector<std::int64_t> Offsets_;
};

// A clock that stands still until a test moves it, with a zone of its own (UTC unless the test names one).
// Installed for the life of the object.
class FakeClock : public Kelvara::TClock {
public:
    FakeClock() { Kelvara::SetClock(this); }
    ~FakeClock() override { Kelvara::SetClock(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    Kelvara::TMoment Moment() const override {
        std::lock_guard<std::mutex> Guard(Mutex_);
        return Moment_;
    }

    Kelvara::LocalDateTime ToLocal(Kelvara::TMoment Point) const override {
        using namespace std::chrono;
        std::lock_guard<std::mutex> Guard(Mutex_);
        const auto Millis = floor<milliseconds>(Point).time_since_epoch().count();
        const std::int64_t Seconds = Millis >= 0 ? Millis / 1000 : (Millis - 999) / 1000;
        const std::int64_t Local = Seconds + Zone_.OffsetAt(Seconds);
        const sys_seconds LocalPoint{seconds(Local)};
        const auto Days = floor<days>(LocalPoint);
        const year_month_day Date{Days};
        const hh_mm_ss<seconds> Time{LocalPoint - Days};
        return {static_cast<int>(Date.year()),
                static_cast<int>(static_cast<unsigned>(Date.month())),
                static_cast<int>(static_cast<unsigned>(Date.day())),
                static_cast<int>(Time.hours().count()),
                static_cast<int>(Time.minutes().count()),
                static_cast<int>(Time.seconds().count()),
                static_cast<int>(Millis - Seconds * 1000),
                static_cast<int>(weekday{Days}.c_encoding())};
    }

    // A local time of the clock's zone. In an hour that the zone repeats, the first of the two moments; in an
    // hour that it skips, the moment that the offset before the gap gives (02:30 becomes 03:30).
    void Set(int Year, int Month, int Day, int Hour, int Minute, int Second = 0, int Millisecond = 0) {
        using namespace std::chrono;
        const year_month_day Date{year{Year}, month{static_cast<unsigned>(Month)}, day{static_cast<unsigned>(Day)}};
        const std::int64_t Local =
            (sys_seconds{sys_days{Date}} + hours(Hour) + minutes(Minute) + seconds(Second)).time_since_epoch().count();
        std::lock_guard<std::mutex> Guard(Mutex_);
        const std::int64_t Before = Local - Zone_.OffsetAt(Local - 86400);
        const std::int64_t After = Local - Zone_.OffsetAt(Local + 86400);
        std::int64_t Chosen = Before;
        if (Before + Zone_.OffsetAt(Before) != Local && After + Zone_.OffsetAt(After) == Local)
            Chosen = After;
        else if (Before + Zone_.OffsetAt(Before) == Local && After + Zone_.OffsetAt(After) == Local)
            Chosen = std::min(Before, After);
        Moment_ = Kelvara::TMoment{seconds(Chosen) + milliseconds(Millisecond)};
    }

    // Same day, another time.
    void SetTime(int Hour, int Minute, int Second = 0) {
        const auto Now = this->Now();
        Set(Now.Year, Now.Month, Now.Day, Hour, Minute, Second);
    }

    void Advance(std::chrono::milliseconds Step) {
        std::lock_guard<std::mutex> Guard(Mutex_);
        Moment_ += Step;
    }

    // A zone of the system's zone files, such as "Europe/Berlin"; the moment stays, its local time changes.
    void UseZone(const std::string& Name) {
        ZoneFile Zone(Name);
        std::lock_guard<std::mutex> Guard(Mutex_);
        Zone_ = std::move(Zone);
    }

private:
    mutable std::mutex Mutex_;
    Kelvara::TMoment Moment_{};
    ZoneFile Zone_;
};

} // namespace KelvaraTest
