#include "MinuteTimer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace Kelvara {

namespace {

// Without a timer that reports clock changes, the sleep is cut into pieces of this length, so a changed
// clock is still noticed within a second.
constexpr std::chrono::milliseconds FallbackSlice{1000};

void Drain(int Fd) {
    uint64_t Value;
    while (::read(Fd, &Value, sizeof Value) > 0) {
    }
}

} // namespace

TMinuteTimer::TMinuteTimer() {
    WakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeFd_ < 0)
        throw std::runtime_error("eventfd failed");
    TimerFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
}

TMinuteTimer::~TMinuteTimer() {
    if (TimerFd_ >= 0)
        ::close(TimerFd_);
    ::close(WakeFd_);
}

void TMinuteTimer::Wake() {
    const uint64_t One = 1;
    // A full counter still wakes the sleeper, so a failed write loses nothing.
    [[maybe_unused]] auto Ignored = ::write(WakeFd_, &One, sizeof One);
}

void TMinuteTimer::Sleep(std::chrono::milliseconds Delay) {
    using namespace std::chrono;
    ++Sleeps_;
    Delay = std::max(Delay, milliseconds(1));

    bool TimerArmed = false;
    if (TimerFd_ >= 0) {
        timespec Now{};
        ::clock_gettime(CLOCK_REALTIME, &Now);
        const auto Total = nanoseconds(Now.tv_nsec) + duration_cast<nanoseconds>(Delay);
        itimerspec Deadline{};
        Deadline.it_value.tv_sec = Now.tv_sec + static_cast<time_t>(duration_cast<seconds>(Total).count());
        Deadline.it_value.tv_nsec = static_cast<long>((Total % seconds(1)).count());
        TimerArmed = ::timerfd_settime(TimerFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &Deadline, nullptr) == 0;
    }

    pollfd Fds[2] = {{WakeFd_, POLLIN, 0}, {TimerFd_, POLLIN, 0}};
    // The poll timeout is only a backstop behind the timer, one slice beyond its deadline.
    const auto Timeout = TimerArmed ? Delay + FallbackSlice : std::min(Delay, FallbackSlice);
    int Ready;
    do {
        Ready = ::poll(Fds, TimerArmed ? 2 : 1, static_cast<int>(Timeout.count()));
    } while (Ready < 0 && errno == EINTR);

    Drain(WakeFd_);
    if (TimerArmed) {
        // Disarm, and consume an expiry or the ECANCELED of a clock change.
        const itimerspec Off{};
        ::timerfd_settime(TimerFd_, 0, &Off, nullptr);
        Drain(TimerFd_);
    }
}

} // namespace Kelvara
