#pragma once

// Takes away every file the moment it appears in a directory: a server that writes a backup goes on writing to
// the file it has open and reports a finished backup, while the name is gone or (Replace) names an empty file.

#include "TestSupport.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace KelvaraTest {

class SwapOnCreate {
public:
    SwapOnCreate(const std::filesystem::path& Dir, bool Replace) : Dir_(Dir), Replace_(Replace) {
        Fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Fd_ >= 0 && ::inotify_add_watch(Fd_, Dir.c_str(), IN_CREATE) >= 0)
            Thread_ = std::thread([this] { Watch(); });
    }
    ~SwapOnCreate() {
        Stop_ = true;
        if (Thread_.joinable())
            Thread_.join();
        if (Fd_ >= 0)
            ::close(Fd_);
    }
    SwapOnCreate(const SwapOnCreate&) = delete;
    SwapOnCreate& operator=(const SwapOnCreate&) = delete;

    bool Watching() const { return Thread_.joinable(); }
    // How many files were taken away.
    int Swapped() const { return Swapped_; }

private:
    void Watch() {
        alignas(inotify_event) char Buffer[4096];
        std::set<std::string> Mine;
        while (!Stop_) {
            pollfd Poll{Fd_, POLLIN, 0};
            if (::poll(&Poll, 1, 20) <= 0)
                continue;
            const ssize_t Got = ::read(Fd_, Buffer, sizeof Buffer);
            for (ssize_t At = 0; At < Got;) {
                const auto* Event = reinterpret_cast<const inotify_event*>(Buffer + At);
                At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
                if (Event->len == 0 || Mine.count(Event->name))
                    continue;
                const std::filesystem::path File = Dir_ / Event->name;
                if (::unlink(File.c_str()) != 0)
                    continue;
                ++Swapped_;
                if (Replace_) {
                    Mine.insert(Event->name);
                    WriteFile(File, "");
                }
            }
        }
    }

    std::filesystem::path Dir_;
    bool Replace_;
    int Fd_ = -1;
    std::atomic<bool> Stop_{false};
    std::atomic<int> Swapped_{0};
    std::thread Thread_;
};

} // namespace KelvaraTest
