#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

namespace Kelvara {

// The sleep of the scheduler between two minutes. One sleep ends at its deadline, when the system clock
// is set (so a clock change is noticed at once, not at the old deadline), or when Wake is called from
// another thread. An idle scheduler therefore wakes about once a minute instead of polling.
class TMinuteTimer {
public:
    TMinuteTimer();
    ~TMinuteTimer();
    TMinuteTimer(const TMinuteTimer&) = delete;
    TMinuteTimer& operator=(const TMinuteTimer&) = delete;

    // Sleeps for at most Delay (measured on the system's real-time clock).
    void Sleep(std::chrono::milliseconds Delay);
    // Ends the current sleep, or the next one at once when no sleep is running. Safe from any thread.
    void Wake();
    // How many sleeps have begun: lets a test wait until the scheduler has gone to sleep.
    std::size_t Sleeps() const { return Sleeps_.load(); }

private:
    std::atomic<std::size_t> Sleeps_{0};
    int WakeFd_ = -1;
    int TimerFd_ = -1;
};

} // namespace Kelvara
