// Times the main window with many registered databases: from the program's start to the window shown with its
// list filled, and one removal (question answered Yes) with the file rewritten and the list reloaded.
// kelvara_main_window_bench [COUNT]
#include "DataU.h"
#include "MFU.h"
#include "QtPrompter.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Kelvara;

namespace {

// Answers every question with Yes, so the removal's confirmation passes without a dialog. Errors
// and warnings go to standard error, and information is dropped.
class TYesPrompter : public TPrompter {
public:
    void ShowError(const std::string&, const std::string& Text) override { std::fprintf(stderr, "%s\n", Text.c_str()); }
    void ShowWarning(const std::string&, const std::string& Text) override { ShowError("", Text); }
    void ShowInformation(const std::string&, const std::string&) override {}
    bool AskYesNo(const std::string&, const std::string&, TMsgIcon, TMsgButton) override { return true; }
};

// Every third record (N = 0, 3, 6, ...) is inactive, so the list shows both states. Records owns
// the objects, and Pointers, the form SaveBaseRecords takes, points into them, so both must live
// until the save returns.
void WriteBases(const fs::path& File, int Count) {
    std::vector<std::unique_ptr<TFirebirdBase>> Records;
    std::vector<const TFirebirdBase*> Pointers;
    for (int N = 0; N < Count; ++N) {
        auto Base = std::make_unique<TFirebirdBase>();
        Base->Active = N % 3 != 0;
        Base->Description = "База данных номер " + std::to_string(N);
        Base->DBFile = "/var/lib/firebird/3.0/data/base" + std::to_string(N) + ".fdb";
        Base->ArcDir = "/srv/backup/base" + std::to_string(N);
        Base->ArcFileCount = 7;
        Base->Mon = Base->Thu = true;
        Base->BackupTimes = {"01:15", "13:45", "22:00"};
        Pointers.push_back(Base.get());
        Records.push_back(std::move(Base));
    }
    SaveBaseRecords(Pointers, File.string());
}

} // namespace

int main(int argc, char** argv) {
    // Without an argument the run uses 1000 databases. atoi gives 0 for text that is not a number.
    const int Count = argc > 1 ? std::atoi(argv[1]) : 1000;
    // The process id in the directory name keeps parallel runs apart. The directory is removed at
    // the end.
    const fs::path Work = fs::temp_directory_path() / ("kelvara-bench-" + std::to_string(getpid()));
    fs::create_directories(Work);
    WriteBases(Work / BaseFileTitle, Count);
    // The last argument 0 keeps any platform already set in the environment. Offscreen needs no
    // display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // The program's own start: the application, the window with its objects and list, shown and painted.
    QElapsedTimer Start;
    // The timer starts before the application exists, so the application's construction counts
    // toward the start time.
    Start.start();
    QApplication App(argc, argv);
    TYesPrompter Prompter;
    // The removal's question goes to this prompter, which answers Yes.
    SetAppPrompter(&Prompter);
    TMainWindowOptions Options;
    Options.Directory = Work.string();
    auto Main = std::make_unique<TKelvaraMain>(Options);
    Main->show();
    // processEvents handles the pending show events, and repaint then paints at once, so the
    // figure covers a painted window.
    QApplication::processEvents();
    Main->repaint();
    const double StartMs = Start.nsecsElapsed() / 1e6;
    auto* List = Main->findChild<QTreeWidget*>("lvBase");

    QElapsedTimer Removal;
    // The middle entry is selected (500 of 1000), so the removal is neither the first nor the last
    // entry.
    List->setCurrentItem(List->topLevelItem(Count / 2));
    Removal.start();
    Main->findChild<QAction*>("pmDelBase")->trigger();
    // The figure includes the events the removal queued.
    QApplication::processEvents();
    const double RemovalMs = Removal.nsecsElapsed() / 1e6;

    std::printf("registered databases:              %d\n", Count);
    std::printf("start to window shown, list filled: %.1f ms (goal 300 ms)\n", StartMs);
    std::printf("removal of entry %d:              %.1f ms (goal 100 ms), %d entries left\n", Count / 2, RemovalMs,
                List->topLevelItemCount());
    // The window is destroyed before its directory is removed.
    Main.reset();
    fs::remove_all(Work);
    return List ? 0 : 1;
}
