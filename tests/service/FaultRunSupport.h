#pragma once

// The fault runs: the running KelvaraSvc (a copy of the program in the sandbox, with the real server and the real
// clock) is killed, starved of disk or cut off from the server at a moment inside one step of a scheduled run;
// then everything that was complete before must still be there and whole, no file under a final archive name may
// be partial, and the next run must journal normally and remove what the broken one left.
//
// KELVARA_FAULT_RUNS: runs of each fault (2 unless set). KELVARA_FAULT_RANDOM=1: the moment of each fault is drawn
// at random over the step (scripts/fault_runs.sh); otherwise it is fixed inside the step's pause point.
// Each fault prints one line "FAULT|{name}|{runs}|{runs hit}|{archives lost}|{settings lost}|{partial}|{leftovers}".

#include "ArchiveNames.h"
#include "BackupTestSupport.h"
#include "Clock.h"
#include "DataU.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace KelvaraTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline int FaultRunCount() {
    const char* Value = std::getenv("KELVARA_FAULT_RUNS");
    const int Runs = Value ? std::atoi(Value) : 0;
    return Runs > 0 ? Runs : 2;
}

inline bool RandomMoments() {
    const char* Value = std::getenv("KELVARA_FAULT_RANDOM");
    return Value && std::string(Value) == "1";
}

inline std::mt19937& FaultRandom() {
    static std::mt19937 Engine = [] {
        const unsigned Seed = std::random_device{}();
        std::printf("fault runs: random seed %u\n", Seed);
        return std::mt19937(Seed);
    }();
    return Engine;
}

// A moment in [From, To] milliseconds.
inline std::chrono::milliseconds RandomDelay(long From, long To) {
    return std::chrono::milliseconds(std::uniform_int_distribution<long>(From, std::max(From, To))(FaultRandom()));
}

// What a fault's runs lost; the goal is 0 everywhere.
struct TFaultFigures {
    std::string Name;
    int Runs = 0;
    // Runs in which the fault took effect: the service was still busy when killed, the run was cut short.
    int Hits = 0;
    int ArchivesLost = 0;
    int SettingsLost = 0;
    int Partial = 0;
    int Leftovers = 0;

    void Report() const {
        std::printf("FAULT|%s|%d|%d|%d|%d|%d|%d\n", Name.c_str(), Runs, Hits, ArchivesLost, SettingsLost, Partial,
                    Leftovers);
        std::fflush(stdout);
        EXPECT_EQ(ArchivesLost, 0) << Name;
        EXPECT_EQ(SettingsLost, 0) << Name;
        EXPECT_EQ(Partial, 0) << Name;
        EXPECT_EQ(Leftovers, 0) << Name;
    }
};

inline bool FirebirdAnswers() {
    const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (Socket < 0)
        return false;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(3050);
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool Ok = ::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    ::close(Socket);
    return Ok;
}

// Starts the server again, also when a test that stopped it fails on the way.
class ServerGuard {
public:
    ServerGuard() = default;
    ~ServerGuard() { Start(); }
    ServerGuard(const ServerGuard&) = delete;
    ServerGuard& operator=(const ServerGuard&) = delete;
    static void Stop() { RunCommand("service firebird3.0 stop"); }
    static bool Start() {
        if (!FirebirdAnswers())
            RunCommand("service firebird3.0 start");
        return WaitFor(FirebirdAnswers, 30s);
    }
};

// Whether a journal reads back whole: a line end at its end, every line stamped, and every message one that Known
// accepts.
inline bool JournalWhole(const std::string& Text, const std::function<bool(const std::string&)>& Known) {
    if (Text.empty())
        return true;
    if (Text.back() != '\n')
        return false;
    const std::string Pattern = "dd.mm.yyyy HH:nn:ss > ";
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        const std::size_t End = Text.find('\n', Pos);
        const std::string Line = Text.substr(Pos, End - Pos);
        Pos = End + 1;
        if (Line.size() <= Pattern.size())
            return false;
        for (std::size_t I = 0; I < Pattern.size(); ++I) {
            const bool Digit = Line[I] >= '0' && Line[I] <= '9';
            const bool Letter = Pattern[I] >= 'a' || (Pattern[I] >= 'A' && Pattern[I] <= 'Z');
            if (Letter ? !Digit : Line[I] != Pattern[I])
                return false;
        }
        if (!Known(Line.substr(Pattern.size())))
            return false;
    }
    return true;
}

// "{Name}.XXXXXX": a temporary file of an atomic write of Name.
inline bool IsAtomicTemporary(const std::string& Name, const std::string& File) {
    return File.size() == Name.size() + 7 && File.compare(0, Name.size() + 1, Name + ".") == 0;
}

class FaultRunTest : public FirebirdTest {
protected:
    static constexpr const char* BaseName = "SALES";
    static constexpr int KeepCount = 3;
    // Rows of the database: its backup takes a moment (a fixture may want a longer one).
    int Rows = 8000;

    void SetUp() override {
        FirebirdTest::SetUp();
        Database = std::make_unique<ScratchDatabase>(Sandbox() / "SALES.fdb", PeopleSql(Rows));
        ArcDir = Sandbox() / "archives";
        fs::create_directory(ArcDir);
        fs::permissions(ArcDir, fs::perms::all);
        Program = CopyProgram(KELVARA_SVC_BINARY, Sandbox() / "KelvaraSvc");
        Kelvara::TSetting Settings(false, (Sandbox() / "Kelvara.srv").string());
        Settings.SYSDBAPassword = SysdbaPassword();
        Settings.LibraryName = "libfbclient.so.2";
        Settings.Save();
        WriteRecord();
    }
    void TearDown() override {
        Database.reset();
        FirebirdTest::TearDown();
    }

    // The record of the database, due in the present minute and the next one (a start may fall at a minute's end).
    void WriteRecord() {
        const Kelvara::LocalDateTime Now = Kelvara::Clock().Now();
        const Kelvara::LocalDateTime Next = Kelvara::ToLocal(std::chrono::system_clock::now() + 60s);
        Kelvara::TFirebirdBase Record;
        Record.Active = true;
        Record.Description = "Продажи";
        Record.DBFile = Database->File();
        Record.ArcDir = ArcDir.string();
        Record.ArcFileCount = KeepCount;
        Record.DoZIP = DoZip;
        bool* Days[] = {&Record.Sun, &Record.Mon, &Record.Tue, &Record.Wed, &Record.Thu, &Record.Fri, &Record.Sat};
        *Days[Now.WeekDay] = true;
        *Days[Next.WeekDay] = true;
        Record.BackupTimes = {Kelvara::FormatMinute(Now), Kelvara::FormatMinute(Next)};
        Kelvara::SaveBaseRecords({&Record}, (Sandbox() / "Kelvara.bse").string());
    }

    std::vector<std::string> Environment(const std::string& Pause = {}) const {
        std::vector<std::string> Result = ChildEnvironment();
        if (!Pause.empty())
            Result.push_back("KELVARA_TEST_PAUSE=" + Pause);
        return Result;
    }

    std::string Journal() const { return ReadFile(Sandbox() / "Kelvara.log"); }

    // The journal from this process's start line on (the run's lines are saved once, at its end).
    std::string RunLines() const {
        const std::string Text = Journal();
        const auto Start = Text.rfind("> Служба автоархивации запущена.\n");
        return Start == std::string::npos ? std::string() : Text.substr(Start);
    }
    bool RunEnded() const { return RunLines().find("> Архивация \"Продажи\" началась...\n") != std::string::npos; }

    std::set<std::string> Names() const { return FileNames(ArcDir); }
    std::set<std::string> FinalNames() const {
        std::set<std::string> Result;
        for (const auto& Name : Names())
            if (Kelvara::ParseArchiveName(BaseName, Name))
                Result.insert(Name);
        return Result;
    }
    std::vector<std::string> ArchiveLeftovers() const {
        std::vector<std::string> Result;
        for (const auto& Name : Names())
            if (Kelvara::IsArchiveLeftover(BaseName, Name))
                Result.push_back(Name);
        return Result;
    }

    static std::size_t Fingerprint(const fs::path& File) { return std::hash<std::string>{}(ReadFile(File)); }

    bool Verify(const std::string& Name) {
        const fs::path File = ArcDir / Name;
        std::string Output;
        if (File.extension() == ".zip")
            return RunCommand("unzip -tq " + ShellQuote(File.string()), &Output) == 0;
        // gbak as a client reads the file itself and stops at a cut with "Backup incomplete"; the server's own
        // restore (-se) would accept a truncated backup.
        const fs::path Target = Sandbox() / "verify.fdb";
        const bool Ok =
            RunFirebirdTool("gbak -c " + ShellQuote(File.string()) + " " + ShellQuote("localhost:" + Target.string()),
                            &Output) == 0;
        if (fs::exists(Target))
            IsqlRun(Target.string(), "drop database;\n", false);
        return Ok;
    }

    // Compares the archive directory with the archives known complete before the step: a known archive may only be
    // gone when the step made a new one and retention was entitled to it (not among the newest KeepCount - 1); every
    // new file under a final name must restore (or pass unzip -t). The new ones are known from now on.
    void Settle(TFaultFigures& Figures, const char* Step) {
        std::map<std::string, std::size_t> Added;
        for (const auto& Name : FinalNames()) {
            if (Known.count(Name))
                continue;
            if (Verify(Name)) {
                Added[Name] = Fingerprint(ArcDir / Name);
            } else {
                ++Figures.Partial;
                ADD_FAILURE() << Step << ": partial file under a final name: " << Name;
                fs::create_directories(Sandbox() / "partial");
                fs::rename(ArcDir / Name, Sandbox() / "partial" / Name);
            }
        }
        std::vector<std::string> Prior;
        for (const auto& Entry : Known)
            Prior.push_back(Entry.first);
        std::sort(Prior.begin(), Prior.end(),
                  [](const std::string& L, const std::string& R) { return Kelvara::ArchiveOlder(BaseName, L, R); });
        const std::size_t Deletable =
            Added.empty() ? 0 : Prior.size() - std::min<std::size_t>(Prior.size(), KeepCount - 1);
        for (std::size_t I = 0; I < Prior.size(); ++I) {
            const fs::path File = ArcDir / Prior[I];
            if (!fs::exists(File)) {
                if (I >= Deletable) {
                    ++Figures.ArchivesLost;
                    ADD_FAILURE() << Step << ": archive lost: " << Prior[I] << "\n" << Journal();
                }
                Known.erase(Prior[I]);
            } else if (Fingerprint(File) != Known[Prior[I]]) {
                ++Figures.ArchivesLost;
                ADD_FAILURE() << Step << ": archive changed: " << Prior[I];
                Known.erase(Prior[I]);
            }
        }
        Known.insert(Added.begin(), Added.end());
    }

    // The settings, the database file and the journal read back whole.
    void CheckFiles(TFaultFigures& Figures, const char* Step) {
        Kelvara::TSetting Settings(true, (Sandbox() / "Kelvara.srv").string());
        Kelvara::TFirebirdBaseList Bases(true, (Sandbox() / "Kelvara.bse").string());
        const bool Whole = JournalWhole(Journal(), [](const std::string&) { return true; });
        if (Settings.SYSDBAPassword != SysdbaPassword() || Bases.Items.size() != 1 ||
            Bases.Items[0]->DBFile != Database->File() || !Whole) {
            ++Figures.SettingsLost;
            ADD_FAILURE() << Step << ": settings, database file or journal damaged\n" << Journal();
        }
    }

    // Runs the service until its run has ended and stops it.
    void RunToEnd(const std::vector<std::string>& Env) {
        WriteRecord();
        const std::string Prior = Journal();
        ChildProcess Service(Program, Sandbox() / "output.txt", Env);
        ASSERT_TRUE(Service.Started());
        // Its own run: the journal has its start line (a new line, so a new text) before the run's lines.
        ASSERT_TRUE(WaitFor([&] { return (Journal() != Prior && RunEnded()) || Service.Exited(); }, 180s)) << Journal();
        Service.Signal(SIGTERM);
        EXPECT_EQ(Service.WaitExit(60s), 0) << ReadFile(Sandbox() / "output.txt") << Journal();
    }

    // The run after a fault: it journals normally (a new archive, no error) and removes what the broken one left.
    void NextRun(TFaultFigures& Figures) {
        RunToEnd(Environment());
        const std::string Lines = RunLines();
        EXPECT_NE(Lines.find("> Создан архив: "), std::string::npos) << Lines;
        EXPECT_EQ(Lines.find("прервана"), std::string::npos) << Lines;
        const auto Left = ArchiveLeftovers();
        int Count = static_cast<int>(Left.size());
        for (const auto& Name : FileNames(Sandbox()))
            if (IsAtomicTemporary("Kelvara.log", Name) || IsAtomicTemporary("Kelvara.srv", Name) ||
                IsAtomicTemporary("Kelvara.bse", Name))
                ++Count;
        if (Count > 0) {
            Figures.Leftovers += Count;
            ADD_FAILURE() << "leftovers after the next run: " << Count << "\n" << Lines;
        }
        Settle(Figures, "next run");
        CheckFiles(Figures, "next run");
    }

    // Starts the service, waits for Trigger, lets Delay pass, then applies Fault (kill -9 by default) and waits
    // until the process has gone (a fault other than a kill: until its run has ended). Returns false when the trigger
    // never came. Hit tells whether the fault took effect: the service was still running when killed, or (another
    // fault) its run was cut short.
    bool FaultRun(const std::string& Pause, const std::function<bool()>& Trigger, std::chrono::milliseconds Delay,
                  const std::function<void()>& Fault = {}) {
        WriteRecord();
        Before = Names();
        const std::string Prior = Journal();
        ChildProcess Service(Program, Sandbox() / "output.txt", Environment(Pause));
        if (!Service.Started())
            return false;
        bool Triggered = false;
        for (auto Deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < Deadline;) {
            if ((Triggered = Trigger()) || Service.Exited())
                break;
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(Delay);
        if (Fault) {
            Fault();
            WaitFor([&] { return (Journal() != Prior && RunEnded()) || Service.Exited(); }, 180s);
            Service.Signal(SIGTERM);
            Service.WaitExit(60s);
            Hit = RunLines().find("> Архивация прервана из-за ошибки.\n") != std::string::npos;
        } else {
            Hit = !Service.Exited();
            Service.Signal(SIGKILL);
            WaitFor([&] { return Service.Exited(); }, 30s);
        }
        return Triggered;
    }

    // Triggers: a new ".part" file, a new final archive name, libzip's temporary file.
    bool PartAppeared() const {
        for (const auto& Name : Names())
            if (!Before.count(Name) && Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".part") == 0)
                return true;
        return false;
    }
    bool FinalAppeared() const {
        for (const auto& Name : FinalNames())
            if (!Before.count(Name))
                return true;
        return false;
    }
    bool ZipTemporaryAppeared() const {
        for (const auto& Name : Names())
            if (!Before.count(Name) && Name.find(".zip.") != std::string::npos)
                return true;
        return false;
    }

    // A first, undisturbed run: archives to lose, and how long the server takes to write a backup.
    std::chrono::milliseconds FirstRun(TFaultFigures& Figures) {
        WriteRecord();
        Before = Names();
        const std::string Prior = Journal();
        ChildProcess Service(Program, Sandbox() / "output.txt", Environment());
        EXPECT_TRUE(Service.Started());
        WaitFor([&] { return PartAppeared(); }, 120s);
        const auto Start = std::chrono::steady_clock::now();
        WaitFor([&] { return FinalAppeared() || (Journal() != Prior && RunEnded()); }, 120s);
        const auto Took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
        WaitFor([&] { return Journal() != Prior && RunEnded(); }, 120s);
        Service.Signal(SIGTERM);
        EXPECT_EQ(Service.WaitExit(60s), 0) << ReadFile(Sandbox() / "output.txt") << Journal();
        Settle(Figures, "first run");
        EXPECT_FALSE(Known.empty()) << Journal();
        return std::max(Took, std::chrono::milliseconds(1));
    }

    // Free bytes of the file system that holds Path.
    static unsigned long long FreeBytes(const fs::path& Path) {
        struct statvfs Info {};
        if (::statvfs(Path.c_str(), &Info) != 0)
            return 0;
        return static_cast<unsigned long long>(Info.f_bavail) * Info.f_frsize;
    }

    std::unique_ptr<ScratchDatabase> Database;
    fs::path ArcDir;
    fs::path Program;
    bool DoZip = false;
    // Archives known complete (restored or tested), with a fingerprint of their bytes.
    std::map<std::string, std::size_t> Known;
    bool Hit = false;
    // The archive directory's names when the faulty run started.
    std::set<std::string> Before;
};

} // namespace KelvaraTest
