// A stand-in for KelvaraSvc in the service-control tests: runs until SIGTERM, then ends at once or, while the file
// "stop-hold" lies beside it, only once "stop-release" appears there (a backup that finishes first; the test looks
// at the stopping service meanwhile and then lets it go). It leaves "daemon.started" and "daemon.stopped" beside
// itself, so a test sees that it ran and that it ended on its own, not killed.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

static void WriteMarker(const fs::path& File, const std::string& Text) {
    std::ofstream Out(File, std::ios::trunc);
    Out << Text << "\n";
}

int main() {
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGTERM);
    sigaddset(&Signals, SIGINT);
    sigprocmask(SIG_BLOCK, &Signals, nullptr);

    const fs::path Dir = fs::read_symlink("/proc/self/exe").parent_path();
    WriteMarker(Dir / "daemon.started", std::to_string(getpid()));

    int Signal = 0;
    sigwait(&Signals, &Signal);

    // A test that never releases (it crashed) does not keep the service forever.
    if (fs::exists(Dir / "stop-hold")) {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(Dir / "stop-release") && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    WriteMarker(Dir / "daemon.stopped", std::to_string(getpid()));
    return 0;
}
