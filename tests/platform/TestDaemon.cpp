// A stand-in for KelvaraSvc in the service-control tests: runs until SIGTERM, then takes as long to end as
// the file "stop-delay-ms" beside it says (a backup that finishes first). It leaves "daemon.started" and
// "daemon.stopped" beside itself, so a test sees that it ran and that it ended on its own, not killed.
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

    long DelayMs = 0;
    std::ifstream Delay(Dir / "stop-delay-ms");
    if (Delay >> DelayMs && DelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
    WriteMarker(Dir / "daemon.stopped", std::to_string(getpid()));
    return 0;
}
