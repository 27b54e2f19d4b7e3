// End to end: a database registered through the main window's command and its real registration dialog, with
// today's weekday and the coming minute, is archived by a running KelvaraSvc in that minute; the archive
// restores to the same rows.
#include "BackupTestSupport.h"
#include "BaseU.h"
#include "Clock.h"
#include "DialogTestSupport.h"
#include "FileDialog.h"
#include "FileNameEdit.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>

using namespace Kelvara;
using namespace KelvaraTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class RegistrationEndToEndTest : public FirebirdTest {};

TEST_F(RegistrationEndToEndTest, ARegisteredDatabaseIsArchivedByTheRunningService) {
    fs::create_directories(Sandbox() / "data");
    // Opening the folder to every user lets the database server process, and not just the test,
    // write the database there; the archive folder below gets the same treatment.
    fs::permissions(Sandbox() / "data", fs::perms::all);
    ScratchDatabase Database(Sandbox() / "data" / "SALES.fdb", PeopleSql(200));
    const fs::path ArcDir = Sandbox() / "archives";
    fs::create_directory(ArcDir);
    fs::permissions(ArcDir, fs::perms::all);
    MainWindowFixture Window(Sandbox() / "prog");
    // The service binary is placed in the program folder, which is also where the journal is read
    // from later.
    const fs::path Program = CopyProgram(KELVARA_SVC_BINARY, Window.Dir / "KelvaraSvc");
    WriteSettings(Window.Dir, SysdbaPassword());
    TKelvaraMain& Main = Window.Open();

    // The coming minute, or the one after when this one is nearly over.
    const auto Now = std::chrono::system_clock::now();
    const LocalDateTime Current = ToLocal(Now);
    // Only the hour and minute of Due are used. At 14:05:30, adding 60 s gives 14:06; at 14:05:50,
    // adding 120 s gives 14:07, so at least 15 seconds remain before the due minute starts.
    const LocalDateTime Due = ToLocal(Now + (Current.Second < 45 ? 60s : 120s));
    // The index follows LocalDateTime's WeekDay with Sunday at 0, as the loop below compares Day
    // with Due.WeekDay.
    const char* Days[] = {"cbSun", "cbMon", "cbTue", "cbWed", "cbThu", "cbFri", "cbSat"};

    // The user's part, played inside the dialog's own modal loop.
    bool Driven = false;
    // The trigger below does not return until the dialog closes, so this script is queued first
    // and runs inside the dialog's modal loop.
    QTimer::singleShot(0, [&] {
        QPointer<TfrmBase> Dialog = qobject_cast<TfrmBase*>(QApplication::activeModalWidget());
        ASSERT_TRUE(Dialog);
        // Whatever happens below, the modal loop ends.
        QTimer::singleShot(60000, [Dialog] {
            if (Dialog && Dialog->isVisible() && !Dialog->TestConnectRunning())
                Dialog->reject();
        });
        EXPECT_EQ(Dialog->windowTitle().toStdString(), "Зарегистрировать базу данных");
        TypeText(FindIn<QLineEdit>(Dialog, "edDiscription"), "Продажи");
        // Each next name is queued before its browse click, so the click fills the field without a
        // real file dialog.
        TFileDialog::Instance().SetNextFileName(QString::fromStdString(Database.File()));
        FindIn<TFileNameEdit>(Dialog, "edBaseFile")->Button()->click();
        TFileDialog::Instance().SetNextFileName(QString::fromStdString(ArcDir.string()));
        FindIn<TFileNameEdit>(Dialog, "edBackupDir")->Button()->click();
        FindIn<QCheckBox>(Dialog, "cbActive")->setChecked(true);
        // Only the due weekday is checked; every other day is cleared.
        for (int Day = 0; Day < 7; ++Day)
            FindIn<QCheckBox>(Dialog, Days[Day])->setChecked(Day == Due.WeekDay);
        FindIn<QTimeEdit>(Dialog, "dtpBackupTime")->setTime(QTime(Due.Hour, Due.Minute));
        FindIn<QToolButton>(Dialog, "sbtnAddTime")->click();
        // Driven is set before OK, because OK closes the dialog and ends the script.
        Driven = true;
        FindIn<QPushButton>(Dialog, "btnOk")->click();
    });
    FindIn<QAction>(&Main, "pmAddBase")->trigger();
    ASSERT_TRUE(Driven);
    // No prompt may have appeared; if one did, its text is printed.
    EXPECT_EQ(Window.Prompter.Count(), 0u) << Window.Prompter.Last().Text;
    QTreeWidget* List = FindIn<QTreeWidget>(&Main, "lvBase");
    ASSERT_EQ(List->topLevelItemCount(), 1);
    EXPECT_EQ(Main.SelectedBase(), Main.EntryBase(0));
    // The base list is read back from the program folder to check that the registration was
    // written to disk.
    TFirebirdBaseList Saved(true, (Window.Dir / BaseFileTitle).string());
    ASSERT_EQ(Saved.Items.size(), 1u);
    EXPECT_TRUE(Saved.Items[0]->Active);
    EXPECT_EQ(Saved.Items[0]->DBFile, Database.File());

    // The service archives it in that minute.
    const fs::path Journal = Window.Dir / JournalFileTitle;
    ChildProcess Service(Program, Sandbox() / "output.txt");
    ASSERT_TRUE(Service.Started());
    // The wait ends on a created archive, an interrupted one, or the service exiting, whichever
    // comes first, with 180 s at most; the assertions below tell which happened.
    WaitFor(
        [&] {
            const std::string Log = ReadFile(Journal);
            return Log.find("> Создан архив: ") != std::string::npos ||
                   Log.find("Архивация прервана из-за ошибки.") != std::string::npos || Service.Exited();
        },
        180s);
    Service.Signal(SIGTERM);
    // A SIGTERM stop must end with exit code 0; the service's captured output is printed
    // otherwise.
    EXPECT_EQ(Service.WaitExit(60s), 0) << ReadFile(Sandbox() / "output.txt");
    const std::string Log = ReadFile(Journal);
    // The archive name is the folder, the database stem "SALES", a space, the stamp of the due
    // minute and ".fbk".
    const std::string Archive = ArcDir.string() + "/SALES " + FormatArchiveStamp(Due) + ".fbk";
    EXPECT_NE(Log.find("> Архивация \"Продажи\" началась...\n"), std::string::npos) << Log;
    ASSERT_NE(Log.find("> Создан архив: " + Archive + "\n"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("прервана"), std::string::npos) << Log;
    ASSERT_TRUE(fs::exists(Archive));
    RestoredDatabase Restored(Archive, Sandbox() / "restored.fdb");
    ASSERT_TRUE(Restored.Ok()) << Restored.Output();
    // The restored archive must hold the same rows as the source database.
    EXPECT_TRUE(SameRows(DumpPeople(Restored.File()), DumpPeople(Database.File())));
}

} // namespace
