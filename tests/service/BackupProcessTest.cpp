// End to end: the running KelvaraSvc process archives a database that is due now, with the real clock, the
// real server and the files in the directory of a copy of the program.

#include "BackupTestSupport.h"
#include "Clock.h"
#include "DataU.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// The program started in the background with its output into a file; killed if a test leaves it running.
class Process {
public:
    // Extra: further "NAME=value" entries of the program's environment.
    Process(const fs::path& Program, const fs::path& Output, const std::vector<std::string>& Extra = {}) {
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&Actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&Actions, 1, 2);
        const std::string Path = Program.string();
        char* Argv[] = {const_cast<char*>(Path.c_str()), nullptr};
        // Without the test's ISC_USER and ISC_PASSWORD: the service must log in with its settings alone.
        std::vector<char*> Environment;
        for (char** Variable = environ; *Variable; ++Variable)
            if (std::string(*Variable).rfind("ISC_", 0) != 0)
                Environment.push_back(*Variable);
        for (const auto& Variable : Extra)
            Environment.push_back(const_cast<char*>(Variable.c_str()));
        Environment.push_back(nullptr);
        if (posix_spawn(&Pid_, Path.c_str(), &Actions, nullptr, Argv, Environment.data()) != 0)
            Pid_ = -1;
        posix_spawn_file_actions_destroy(&Actions);
    }
    ~Process() {
        if (Pid_ > 0 && !Exited_) {
            ::kill(Pid_, SIGKILL);
            ::waitpid(Pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return Pid_ > 0; }
    bool Exited() {
        if (!Exited_ && ::waitpid(Pid_, &Status_, WNOHANG) == Pid_)
            Exited_ = true;
        return Exited_;
    }
    // SIGTERM, then the exit status (-1 when it did not end normally within the limit).
    int Stop(std::chrono::seconds Limit = 30s) {
        ::kill(Pid_, SIGTERM);
        const auto End = std::chrono::steady_clock::now() + Limit;
        while (!Exited() && std::chrono::steady_clock::now() < End)
            std::this_thread::sleep_for(20ms);
        return Exited_ && WIFEXITED(Status_) ? WEXITSTATUS(Status_) : -1;
    }

private:
    pid_t Pid_ = -1;
    int Status_ = 0;
    bool Exited_ = false;
};

class BackupProcessTest : public FirebirdTest {
protected:
    void SetUp() override {
        FirebirdTest::SetUp();
        Database = std::make_unique<ScratchDatabase>(Sandbox() / "SALES.fdb", PeopleSql(300));
        ArcDir = Sandbox() / "archives";
        fs::create_directory(ArcDir);
        fs::permissions(ArcDir, fs::perms::all);
        Program = Sandbox() / "KelvaraSvc";
        fs::copy_file(KELVARA_SVC_BINARY, Program);
        fs::permissions(Program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);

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
    std::string RunService(const std::vector<std::string>& Environment = {}) {
        const fs::path LogFile = Sandbox() / "Kelvara.log";
        Process Service(Program, Sandbox() / "output.txt", Environment);
        EXPECT_TRUE(Service.Started());
        const auto End = std::chrono::steady_clock::now() + 150s;
        auto Ended = [&] {
            const std::string Log = ReadFile(LogFile);
            return Log.find("помещённый в ZIP был удалён") != std::string::npos ||
                   Log.find("Архивация прервана из-за ошибки.") != std::string::npos;
        };
        while (!Ended() && !Service.Exited() && std::chrono::steady_clock::now() < End)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(Service.Stop(), 0) << ReadFile(Sandbox() / "output.txt");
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
    EXPECT_EQ(RunCommand("unzip -t " + Quoted(Zip.string()), &Output), 0) << Output;
    const std::string Entry = Zip.stem().string() + ".fbk";
    EXPECT_EQ(ZipEntries(Zip), std::vector<std::string>{Entry});
    EXPECT_NE(Log.find("> Создан архив: " + (ArcDir / Entry).string() + "\n"), std::string::npos) << Log;

    const fs::path Unpacked = Sandbox() / "unpacked.fbk";
    ASSERT_EQ(RunCommand("unzip -p " + Quoted(Zip.string()) + " > " + Quoted(Unpacked.string())), 0);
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
