// Fault runs against the running service and the real server: kill -9 during the backup, retention and ZIP
// packing, a full archive file system, and kill -9 of a program while it saves one of the program's files.
// scripts/fault_runs.sh runs these with KELVARA_FAULT_RUNS=20 and random moments (FaultRunSupport.h).

#include "FaultRunFiles.h"
#include "FaultRunSupport.h"

#include <gtest/gtest-spi.h>

using namespace KelvaraTest;

namespace {

TEST_F(FaultRunTest, KillDuringBackup) {
    TFaultFigures Figures{"kill -9 during backup"};
    const auto Took = FirstRun(Figures);
    for (int Run = 0; Run < FaultRunCount(); ++Run) {
        // Fixed moments: as soon as the server writes, and inside the pause after it has finished.
        const auto Delay = RandomMoments() ? RandomDelay(0, Took.count() + 300)
                                           : (Run % 2 ? Took + 700ms : std::chrono::milliseconds(Took.count() / 3));
        EXPECT_TRUE(FaultRun(
            RandomMoments() ? "backup:300" : "backup:1500", [&] { return PartAppeared(); }, Delay));
        ++Figures.Runs;
        Figures.Hits += Hit;
        if (!RandomMoments()) {
            EXPECT_FALSE(ArchiveLeftovers().empty()) << "the kill came after the backup step";
        }
        Settle(Figures, "killed run");
        CheckFiles(Figures, "killed run");
        NextRun(Figures);
    }
    Figures.Report();
}

TEST_F(FaultRunTest, KillDuringRetention) {
    TFaultFigures Figures{"kill -9 during retention"};
    FirstRun(Figures);
    // Kept outside the archive directory: retention deletes the original in time.
    const fs::path Model = Sandbox() / "model.fbk";
    fs::copy_file(ArcDir / Known.begin()->first, Model);
    int Old = 0;
    for (int Run = 0; Run < FaultRunCount(); ++Run) {
        // Old complete archives for retention to delete: copies of a checked one under earlier stamps.
        for (int Copy = 0; Copy < 3; ++Copy, ++Old) {
            char Name[64];
            std::snprintf(Name, sizeof Name, "SALES 2000_01_%02d %02d-%02d.fbk", 1 + Old / 1440, Old / 60 % 24,
                          Old % 60);
            fs::copy_file(Model, ArcDir / Name);
            Known[Name] = Fingerprint(ArcDir / Name);
        }
        // Fixed: between the first deletion and the second.
        const auto Delay = RandomMoments() ? RandomDelay(0, 4 * 150) : std::chrono::milliseconds(700);
        EXPECT_TRUE(FaultRun(
            RandomMoments() ? "retention:150" : "retention:500", [&] { return FinalAppeared(); }, Delay));
        ++Figures.Runs;
        Figures.Hits += Hit;
        if (!RandomMoments()) {
            EXPECT_GT(FinalNames().size(), static_cast<std::size_t>(KeepCount)) << "the kill came after retention";
        }
        Settle(Figures, "killed run");
        CheckFiles(Figures, "killed run");
        NextRun(Figures);
    }
    Figures.Report();
}

TEST_F(FaultRunTest, KillDuringZipPacking) {
    TFaultFigures Figures{"kill -9 during ZIP packing"};
    DoZip = true;
    FirstRun(Figures);
    for (int Run = 0; Run < FaultRunCount(); ++Run) {
        // Fixed: while libzip's temporary file is there. Random: anywhere from the rename of the backup on.
        const bool Random = RandomMoments();
        EXPECT_TRUE(FaultRun(
            Random ? "zip:200" : "zip:2000", [&] { return Random ? FinalAppeared() : ZipTemporaryAppeared(); },
            Random ? RandomDelay(0, 700) : std::chrono::milliseconds(300)));
        ++Figures.Runs;
        Figures.Hits += Hit;
        if (!Random) {
            EXPECT_FALSE(ArchiveLeftovers().empty()) << "the kill came after packing";
        }
        Settle(Figures, "killed run");
        CheckFiles(Figures, "killed run");
        NextRun(Figures);
    }
    Figures.Report();
}

TEST_F(FaultRunTest, ArchiveFileSystemFull) {
    SmallTmpfs Small(Sandbox() / "small", "48m");
    if (!Small.Available())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    TFaultFigures Figures{"archive file system full"};
    ArcDir = Small.Path();
    FirstRun(Figures);
    const auto Size = static_cast<long>(fs::file_size(ArcDir / Known.begin()->first));
    for (int Run = 0; Run < FaultRunCount(); ++Run) {
        // Room for part of a backup only: a random part, or half and nothing at all.
        const long Room = RandomMoments() ? RandomDelay(0, Size - 1).count() : (Run % 2 ? 0 : Size / 2);
        const unsigned long long Free = FreeBytes(ArcDir);
        const unsigned long long Fill = Free > static_cast<unsigned long long>(Room) ? Free - Room : 0;
        ASSERT_EQ(RunCommand("fallocate -l " + std::to_string(Fill) + " " + ShellQuote((ArcDir / "filler").string())),
                  0);
        RunToEnd(Environment());
        ++Figures.Runs;
        Hit = RunLines().find("> Архивация прервана из-за ошибки.\n") != std::string::npos;
        Figures.Hits += Hit;
        EXPECT_TRUE(Hit) << RunLines();
        Settle(Figures, "run on a full file system");
        CheckFiles(Figures, "run on a full file system");
        fs::remove(ArcDir / "filler");
        NextRun(Figures);
    }
    Figures.Report();
}

// The checks themselves: a backup cut short under a final name counts as partial, a ZIP file cut short too, and an
// archive that goes without a new one as lost.
TEST_F(FaultRunTest, ChecksSeeWhatIsLost) {
    TFaultFigures Figures{"self-check"};
    FirstRun(Figures);
    const std::string First = Known.begin()->first;
    const std::string Text = ReadFile(ArcDir / First);
    WriteFile(ArcDir / "SALES 2000_01_01 00-00.fbk", Text.substr(0, Text.size() / 2));
    EXPECT_NONFATAL_FAILURE(Settle(Figures, "self-check"), "partial file under a final name");
    WriteFile(ArcDir / "SALES 2000_01_01 00-01.zip", "PK\x03\x04 not a whole ZIP file");
    EXPECT_NONFATAL_FAILURE(Settle(Figures, "self-check"), "partial file under a final name");
    EXPECT_EQ(Figures.Partial, 2);
    fs::remove(ArcDir / First);
    EXPECT_NONFATAL_FAILURE(Settle(Figures, "self-check"), "archive lost");
    EXPECT_EQ(Figures.ArchivesLost, 1);
}

// kill -9 of the saver (FaultSaver.cpp) at a random moment of its endless saves; the file must read back as one
// of the two versions, and the next save removes the temporary file of the killed one.
class SaveKillTest : public SandboxTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SaveKillTest, KillWhileSaving) {
    const std::string Kind = GetParam();
    const std::string Name = Kind == "srv" ? "Kelvara.srv" : Kind == "bse" ? "Kelvara.bse" : "Kelvara.log";
    const std::string File = (Sandbox() / Name).string();
    TFaultFigures Figures{"kill -9 while saving " + Name};
    const fs::path Saver = CopyProgram(KELVARA_SAVER_BINARY, Sandbox() / "saver");
    auto Environment = [&](int Count) {
        std::vector<std::string> Result = ChildEnvironment();
        Result.push_back("KELVARA_SAVER_DIR=" + Sandbox().string());
        Result.push_back("KELVARA_SAVER_FILE=" + Kind);
        if (Count > 0)
            Result.push_back("KELVARA_SAVER_COUNT=" + std::to_string(Count));
        return Result;
    };
    auto Whole = [&] {
        if (Kind == "srv") {
            Kelvara::TSetting Setting(true, File);
            return (Setting.LibraryName == SaverLibraryName(0) && Setting.SYSDBAPassword == SaverPassword(0)) ||
                   (Setting.LibraryName == SaverLibraryName(1) && Setting.SYSDBAPassword == SaverPassword(1));
        }
        if (Kind == "bse") {
            Kelvara::TFirebirdBaseList List(true, File);
            if (List.Items.size() != 1)
                return false;
            const auto& Item = *List.Items[0];
            for (int Version = 0; Version < 2; ++Version) {
                const auto Record = SaverRecord(Version);
                if (Item.Description == Record.Description && Item.DBFile == Record.DBFile &&
                    Item.ArcFileCount == Record.ArcFileCount && Item.BackupTimes == Record.BackupTimes)
                    return true;
            }
            return false;
        }
        const std::string Line = SaverJournalLine(0);
        const std::string Tail = Line.substr(Line.find(' ', std::string("Запись").size() + 1));
        return JournalWhole(ReadFile(File), [&](const std::string& Message) {
            return Message == "Служба автоархивации запущена." ||
                   (Message.rfind("Запись ", 0) == 0 && Message.size() > Tail.size() &&
                    Message.compare(Message.size() - Tail.size(), Tail.size(), Tail) == 0);
        });
    };
    for (int Run = 0; Run < 3 * FaultRunCount(); ++Run) {
        {
            ChildProcess Process(Saver, Sandbox() / "output.txt", Environment(0));
            ASSERT_TRUE(
                WaitFor([&] { return ReadFile(Sandbox() / "output.txt").find("saving") != std::string::npos; }, 30s));
            std::this_thread::sleep_for(RandomDelay(0, 300));
            Process.Signal(SIGKILL);
            ASSERT_TRUE(WaitFor([&] { return Process.Exited(); }, 10s));
        }
        ++Figures.Runs;
        ++Figures.Hits;
        if (!Whole()) {
            ++Figures.SettingsLost;
            ADD_FAILURE() << Name << " damaged:\n" << ReadFile(File).substr(0, 2000);
        }
        // The next save goes through and takes the killed one's temporary file with it.
        ChildProcess Next(Saver, Sandbox() / "output.txt", Environment(1));
        EXPECT_EQ(Next.WaitExit(30s), 0);
        if (!Whole()) {
            ++Figures.SettingsLost;
            ADD_FAILURE() << Name << " damaged after the next save";
        }
        for (const auto& Entry : FileNames(Sandbox()))
            if (IsAtomicTemporary(Name, Entry)) {
                ++Figures.Leftovers;
                ADD_FAILURE() << "left after the next save: " << Entry;
            }
    }
    Figures.Report();
}

INSTANTIATE_TEST_SUITE_P(Files, SaveKillTest, ::testing::Values("srv", "bse", "log"));

} // namespace
