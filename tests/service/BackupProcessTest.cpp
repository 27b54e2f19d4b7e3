// End to end: the running KelvaraSvc process archives a database that is due now, with the real clock, the
// real server and the files in the directory of a copy of the program.

#include "BackupTestSupport.h"
#include "Clock.h"
#include "DataU.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class BackupProcessTest : public FirebirdTest {
protected:
    void SetUp() override {
        FirebirdTest::SetUp();
        Database = std::make_unique<ScratchDatabase>(Sandbox() / "SALES.fdb", PeopleSql(300));
        ArcDir = Sandbox() / "archives";
        fs::create_directory(ArcDir);
        fs::permissions(ArcDir, fs::perms::all);
        Program = CopyProgram(KELVARA_SVC_BINARY, Sandbox() / "KelvaraSvc");

        TSetting Settings(false, (Sandbox() / "Kelvara.srv").string());
        Settings.SYSDBAPassword = SysdbaPassword();
        Settings.LibraryName = "libfbclient.so.2";
        Settings.Save();

        // Due in the present minute and the next one (the start may fall just before a minute's end).
        const LocalDateTime Now = Clock().Now();
        const LocalDateTime Next = ToLocal(std::chrono::system_clock::now() + 60s);
        TFirebirdBase Record;
        Record.FileName = (Sandbox() / "Kelvara.bse").string();
        Record.Index = 0;
        Record.Active = true;
        Record.Description = "Продажи";
        Record.DBFile = Database->File();
        Record.ArcDir = ArcDir.string();
        Record.ArcFileCount = 3;
        Record.DoZIP = true;
        bool* Days[] = {&Record.Sun, &Record.Mon, &Record.Tue, &Record.Wed, &Record.Thu, &Record.Fri, &Record.Sat};
        *Days[Now.WeekDay] = true;
        *Days[Next.WeekDay] = true;
        Record.BackupTimes = {FormatMinute(Now), FormatMinute(Next)};
        Record.Save();
    }
    void TearDown() override {
        Database.reset();
        FirebirdTest::TearDown();
    }

    // Starts the service, waits until the journal on disk shows the end of a run (it is saved once, at the end
    // of the run), stops it with SIGTERM and returns the journal.
    // Extra: further "NAME=value" entries of the program's environment.
    std::string RunService(const std::vector<std::string>& Extra = {}) {
        const fs::path LogFile = Sandbox() / "Kelvara.log";
        // Without the test's ISC_USER and ISC_PASSWORD: the service must log in with its settings alone.
        std::vector<std::string> Environment = ChildEnvironment();
        Environment.insert(Environment.end(), Extra.begin(), Extra.end());
        ChildProcess Service(Program, Sandbox() / "output.txt", Environment);
        EXPECT_TRUE(Service.Started());
        auto Ended = [&] {
            const std::string Log = ReadFile(LogFile);
            return Log.find("помещённый в ZIP был удалён") != std::string::npos ||
                   Log.find("Архивация прервана из-за ошибки.") != std::string::npos;
        };
        WaitFor([&] { return Ended() || Service.Exited(); }, 150s);
        Service.Signal(SIGTERM);
        EXPECT_EQ(Service.WaitExit(30s), 0) << ReadFile(Sandbox() / "output.txt");
        const std::string Log = ReadFile(LogFile);
        EXPECT_NE(Log.find("> Архивация \"Продажи\" началась...\n"), std::string::npos) << Log;
        EXPECT_NE(Log.find("> Служба автоархивации остановлена.\n"), std::string::npos) << Log;
        return Log;
    }

    std::unique_ptr<ScratchDatabase> Database;
    fs::path ArcDir;
    fs::path Program;
};

TEST_F(BackupProcessTest, RunningServiceArchivesADueDatabase) {
    const std::string Log = RunService();
    ASSERT_NE(Log.find("> Создан архив: " + ArcDir.string() + "/SALES "), std::string::npos) << Log;
    EXPECT_EQ(Log.find("прервана"), std::string::npos) << Log;

    std::vector<fs::path> Zips;
    for (const auto& Entry : fs::directory_iterator(ArcDir)) {
        EXPECT_EQ(Entry.path().extension(), ".zip") << Entry.path();
        Zips.push_back(Entry.path());
    }
    ASSERT_FALSE(Zips.empty());
    const fs::path Zip = Zips.front();
    std::string Output;
    EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(Zip.string()), &Output), 0) << Output;
    const std::string Entry = Zip.stem().string() + ".fbk";
    EXPECT_EQ(ZipEntries(Zip), std::vector<std::string>{Entry});
    EXPECT_NE(Log.find("> Создан архив: " + (ArcDir / Entry).string() + "\n"), std::string::npos) << Log;

    const fs::path Unpacked = Sandbox() / "unpacked.fbk";
    ASSERT_EQ(RunCommand("unzip -p " + ShellQuote(Zip.string()) + " > " + ShellQuote(Unpacked.string())), 0);
    RestoredDatabase Restored(Unpacked, Sandbox() / "restored.fdb");
    ASSERT_TRUE(Restored.Ok()) << Restored.Output();
    EXPECT_TRUE(SameRows(DumpPeople(Restored.File()), DumpPeople(Database->File())));
}

TEST_F(BackupProcessTest, ServerThatDoesNotAnswer) {
    // The service's client library reads its configuration from FIREBIRD: a port where nothing listens makes
    // the local server unreachable for this process alone, as a stopped server would be.
    const fs::path Config = Sandbox() / "client-config";
    fs::create_directory(Config);
    WriteFile(Config / "firebird.conf", "RemoteServicePort = 9\n");
    const std::string Log = RunService({"FIREBIRD=" + Config.string()});
    const auto Start = Log.find("> Архивация \"Продажи\" началась...\n");
    ASSERT_NE(Start, std::string::npos);
    const auto Error = Log.find("Unable to complete network request to host \"localhost\"", Start);
    const auto Abort = Log.find("> Архивация прервана из-за ошибки.\n", Start);
    EXPECT_NE(Error, std::string::npos) << Log;
    EXPECT_NE(Abort, std::string::npos) << Log;
    EXPECT_LT(Error, Abort) << Log;
    EXPECT_EQ(Log.find("архив был удалён"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("Невозможно удалить"), std::string::npos) << Log;
    EXPECT_TRUE(fs::is_empty(ArcDir));
}

} // namespace
