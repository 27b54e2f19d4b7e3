#pragma once

// Calls a handler for every inotify event of a directory, on a thread of its own, while the object lives. The
// events that happened before the end are all handled: the destructor reads what is still queued.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace KelvaraTest {

class DirectoryWatch {
public:
    using THandler = std::function<void(const std::string& Name, std::uint32_t Mask)>;

    DirectoryWatch(const std::filesystem::path& Dir, std::uint32_t Mask, THandler Handler)
        : Handler_(std::move(Handler)) {
        Fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Fd_ >= 0 && ::inotify_add_watch(Fd_, Dir.c_str(), Mask) >= 0)
            Thread_ = std::thread([this] { Watch(); });
    }
    ~DirectoryWatch() {
        Stop_ = true;
        if (Thread_.joinable())
            Thread_.join();
        if (Fd_ >= 0)
            ::close(Fd_);
    }
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    bool Watching() const { return Thread_.joinable(); }

private:
    void Watch() {
        for (;;) {
            const bool Last = Stop_;
            pollfd Poll{Fd_, POLLIN, 0};
            if (::poll(&Poll, 1, Last ? 0 : 20) > 0)
                ReadEvents();
            if (Last)
                return;
        }
    }

    void ReadEvents() {
        alignas(inotify_event) char Buffer[4096];
        for (;;) {
            const ssize_t Got = ::read(Fd_, Buffer, sizeof Buffer);
            if (Got <= 0)
                return;
            for (ssize_t At = 0; At < Got;) {
                const auto* Event = reinterpret_cast<const inotify_event*>(Buffer + At);
                At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
                if (Event->len > 0)
                    Handler_(Event->name, Event->mask);
            }
        }
    }

    THandler Handler_;
    int Fd_ = -1;
    std::atomic<bool> Stop_{false};
    std::thread Thread_;
};

} // namespace KelvaraTest
