// A backup through the backup dialog, as a user starts it, while a timer on the window's thread measures the
// longest stall of the event loop: kelvara_dialog_bench DATABASE ARCHIVE_DIRECTORY
// The SYSDBA password comes from ISC_PASSWORD. Prints "name=value" lines; checks no limits.
#include "DataU.h"
#include "OperationDialogs.h"
#include "QtPrompter.h"
#include "WaitFormU.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Kelvara;

namespace {

// Yes to the question; the final box is only remembered.
class TBenchPrompter : public TPrompter {
public:
    void ShowError(const std::string&, const std::string& Text) override { Final = "error: " + Text; }
    void ShowWarning(const std::string&, const std::string& Text) override { Final = "warning: " + Text; }
    void ShowInformation(const std::string&, const std::string& Text) override { Final = Text; }
    bool AskYesNo(const std::string&, const std::string&, TMsgIcon, TMsgButton) override { return true; }
    std::string Final;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvara_dialog_bench DATABASE ARCHIVE_DIRECTORY\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication App(argc, argv);
    TBenchPrompter Prompter;
    SetAppPrompter(&Prompter);
    const char* Password = std::getenv("ISC_PASSWORD");
    TSetting Setting(false, (std::filesystem::path(argv[2]) / "Kelvara.srv").string());
    Setting.SYSDBAPassword = Password ? Password : "";
    Setting.LibraryName = "libfbclient.so.2";
    Tdm Dm(Setting, &Prompter);

    TFirebirdBase Base;
    Base.Description = "Бенчмарк";
    Base.DBFile = argv[1];
    Base.ArcDir = argv[2];
    QWidget Main;
    Main.resize(714, 492);
    Main.show();
    TfrmBackupBase Dialog(Dm, &Main);
    Dialog.Base = &Base;
    Dialog.setWindowTitle("Ручная архивация: Бенчмарк");
    Dialog.show();
    QApplication::processEvents();

    // A tick every 5 ms on the window's thread; a late tick is a stall of the event loop.
    constexpr int TickMs = 5;
    QElapsedTimer Clock;
    std::vector<qint64> Gaps;
    qint64 Last = 0;
    QTimer Ticker;
    Ticker.setTimerType(Qt::PreciseTimer);
    Ticker.setInterval(TickMs);
    QObject::connect(&Ticker, &QTimer::timeout, [&] {
        const qint64 Now = Clock.nsecsElapsed();
        Gaps.push_back(Now - Last);
        Last = Now;
    });
    // The wait window's bytes, sampled as the user sees them.
    long long SeenBytes = -1;
    QTimer Sampler;
    Sampler.setInterval(1000);
    QObject::connect(&Sampler, &QTimer::timeout,
                     [&] { SeenBytes = std::max(SeenBytes, Dialog.Progress().BytesWritten()); });

    QEventLoop Loop;
    bool Success = false;
    QObject::connect(&Dialog, &TOperationDialog::OperationFinished, [&](bool Done) {
        Success = Done;
        Loop.quit();
    });
    Clock.start();
    Ticker.start();
    Sampler.start();
    const qint64 Started = Clock.nsecsElapsed();
    Last = Started;
    Dialog.findChild<QPushButton*>("btnOk")->click();
    const bool Waited = CurrentWaitForm() != nullptr;
    Loop.exec();
    const double Seconds = static_cast<double>(Clock.nsecsElapsed() - Started) / 1e9;
    Ticker.stop();
    Sampler.stop();

    std::sort(Gaps.begin(), Gaps.end());
    const double LongestMs = Gaps.empty() ? 0 : static_cast<double>(Gaps.back()) / 1e6;
    const double P99Ms = Gaps.empty() ? 0 : static_cast<double>(Gaps[Gaps.size() * 99 / 100]) / 1e6;
    struct stat Info {};
    long long BackupBytes = -1;
    for (const auto& Entry : std::filesystem::directory_iterator(argv[2]))
        if (Entry.path().extension() == ".fbk" && stat(Entry.path().c_str(), &Info) == 0)
            BackupBytes = Info.st_size;

    std::printf("result=%s\n", Success ? "ok" : Prompter.Final.c_str());
    std::printf("wait_window_shown=%s\n", Waited ? "yes" : "no");
    std::printf("backup_seconds=%.3f\n", Seconds);
    std::printf("backup_bytes=%lld\n", BackupBytes);
    std::printf("largest_bytes_seen_by_wait_window=%lld\n", SeenBytes);
    std::printf("ticks=%zu\n", Gaps.size());
    std::printf("tick_interval_ms=%d\n", TickMs);
    std::printf("longest_stall_ms=%.3f\n", LongestMs);
    std::printf("p99_gap_ms=%.3f\n", P99Ms);
    return Success ? 0 : 1;
}
