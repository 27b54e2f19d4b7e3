// The scheduled backup job against the local Firebird server: the job runs through a minute's check of the
// scheduler, with the settings and the database file in a sandbox and a clock that fixes the stamp.

#include "BackupJob.h"
#include "BackupTestSupport.h"
#include "DataU.h"
#include "DirectoryWatch.h"
#include "MFServiceU.h"
#include "ServiceTestSupport.h"
#include "SwapOnCreate.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// The journal line that closes a failed run; ExpectAbortWithoutFile and several expected lists
// compare against it.
const std::string Aborted = "Архивация прервана из-за ошибки.";

// Fixture: a scratch database of 200 people at Sandbox/EMP.fdb, an archive directory, settings
// holding the SYSDBA password, and one active record scheduled on Tuesdays at 09:00 and 10:00.
class BackupJobTest : public FirebirdTest {
protected:
    void SetUp() override {
        FirebirdTest::SetUp();
        // 10:00 on a Tuesday matches the record's Tue flag and its "10:00" time, so each Run
        // starts the job.
        Clock.Set(2024, 3, 5, 10, 0); // a Tuesday
        Database = std::make_unique<ScratchDatabase>(Sandbox() / "EMP.fdb", PeopleSql(200));
        ArcDir = Sandbox() / "arc";
        fs::create_directory(ArcDir);
        // The directory is opened to every user because the server writes the backup as its own
        // user, "firebird", not as the test's user.
        fs::permissions(ArcDir, fs::perms::all);
        WriteSettings(SysdbaPassword());
        Record.FileName = (Sandbox() / "Kelvara.bse").string();
        Record.Index = 0;
        Record.Active = true;
        Record.Description = "Кадры \"Север\"";
        Record.DBFile = Database->File();
        Record.ArcDir = ArcDir.string();
        // 0 keeps every archive, so tests that set no count see no removal lines.
        Record.ArcFileCount = 0;
        Record.Tue = true;
        Record.BackupTimes = {"09:00", "10:00"};
        Thread = std::make_unique<TServiceThread>(Sandbox().string());
    }

    // Run creates the globals Setting and BaseList only when they are null. They are deleted and
    // nulled here so the next test reads its own sandbox files.
    void TearDown() override {
        Thread.reset();
        delete Kelvara::BaseList;
        Kelvara::BaseList = nullptr;
        delete Kelvara::Setting;
        Kelvara::Setting = nullptr;
        Database.reset();
        FirebirdTest::TearDown();
    }

    // Run creates the global Setting from this file, so tests that change settings call this
    // before their first Run.
    void WriteSettings(const std::string& Password, const std::string& Library = "libfbclient.so.2") {
        TSetting Settings(false, (Sandbox() / "Kelvara.srv").string());
        Settings.SYSDBAPassword = Password;
        Settings.LibraryName = Library;
        Settings.Save();
    }

    // One minute's check of the scheduler at the clock's minute, with Record as the only registered database:
    // the settings and the list are read from the sandbox's files as the service reads them. Returns the
    // journal messages of the run, without their timestamps.
    std::vector<std::string> Run() {
        // Saving first carries the test's changes to Record (count, DoZIP, DBFile, ArcDir) into
        // Kelvara.bse, which the scheduler reads.
        Record.Save();
        if (!Kelvara::Setting)
            Kelvara::Setting = new TSetting(false, (Sandbox() / "Kelvara.srv").string());
        if (!Kelvara::BaseList)
            Kelvara::BaseList = new TFirebirdBaseList(false, (Sandbox() / "Kelvara.bse").string());
        // LastMinute is set to the clock's minute before every check; repeated Runs in one test
        // each start the job again.
        Thread->LastMinute = FormatMinute(Clock.Now());
        // Mark is taken just before the check, so only this run's messages are returned.
        const std::size_t Mark = Thread->Journal.size();
        Thread->CheckSchedule();
        const std::vector<std::string> Messages = JournalMessages(*Thread, Mark);
        // The run ends by saving the journal: the file holds the same lines.
        const std::string Log = ReadFile(Sandbox() / "Kelvara.log");
        // Each message must appear in Kelvara.log as "> " plus the message plus a newline, which
        // shows the journal was saved in full.
        for (const auto& Message : Messages)
            EXPECT_NE(Log.find("> " + Message + "\n"), std::string::npos) << "not saved: " << Message;
        return Messages;
    }

    // These builders rebuild whole journal lines from the record's description and names in
    // ArcDir, so tests compare complete lines.
    std::string Started() const { return "Архивация \"" + Record.Description + "\" началась..."; }
    std::string Arc(const std::string& Name) const { return (ArcDir / Name).string(); }
    std::string Made(const std::string& Name) const { return "Создан архив: " + Arc(Name); }
    std::string Removed(const std::string& Name, int Count) const { return RemovedLine(ArcDir / Name, Count); }
    std::string Zipped(const std::string& Name) const {
        return "Архив \"" + Arc(Name) + "\" помещённый в ZIP был удалён";
    }

    std::set<std::string> Files() const { return FileNames(ArcDir); }

    // The failure path of a run that stopped before any file of its own existed: the error, the abort line,
    // and no deletion line. Error must occur in the error's message.
    void ExpectAbortWithoutFile(const std::vector<std::string>& Lines, const std::string& Error) {
        // Exactly three lines: start, error, abort. A fourth line would report a deletion, and a
        // run that left no file must not write one.
        ASSERT_EQ(Lines.size(), 3u) << ::testing::PrintToString(Lines);
        EXPECT_EQ(Lines[0], Started());
        // Only a fragment is required, so the check does not depend on the rest of the message's
        // wording.
        EXPECT_NE(Lines[1].find(Error), std::string::npos) << Lines[1];
        EXPECT_EQ(Lines[2], Aborted);
    }

    FakeClock Clock;
    std::unique_ptr<ScratchDatabase> Database;
    fs::path ArcDir;
    TFirebirdBase Record;
    std::unique_ptr<TServiceThread> Thread;
};

// Makes a file immutable (even root cannot remove it) for the life of the object.
class Immutable {
public:
    // Set_ records whether chattr succeeded. The destructor then clears only a flag that was
    // actually set, and callers can skip the test where the file system refuses it.
    explicit Immutable(const fs::path& File) : File_(File) {
        Set_ = RunCommand("chattr +i " + ShellQuote(File_.string())) == 0;
    }
    // The flag has to be cleared, or the sandbox teardown could not remove the file.
    ~Immutable() {
        if (Set_)
            RunCommand("chattr -i " + ShellQuote(File_.string()));
    }
    bool Set() const { return Set_; }

private:
    fs::path File_;
    bool Set_ = false;
};

// Keeping 2: removal runs before packing and counts the new .fbk, so 2024_03_01 goes and
// 2024_03_04 stays. The new .fbk is then packed and deleted, and EMPLOYEE's archive is ignored
// throughout.
TEST_F(BackupJobTest, SuccessWithZipAndOneOldArchiveRemoved) {
    Record.ArcFileCount = 2;
    Record.DoZIP = true;
    WriteFile(ArcDir / "EMP 2024_03_01 10-00.zip", "old zip");
    WriteFile(ArcDir / "EMP 2024_03_04 10-00.fbk", "old backup");
    WriteFile(ArcDir / "EMPLOYEE 2024_01_01 10-00.fbk", "another database's archive");

    const auto Lines = Run();
    const std::vector<std::string> Expected = {
        Started(),
        Made("EMP 2024_03_05 10-00.fbk"),
        Removed("EMP 2024_03_01 10-00.zip", 2),
        "Сжатие созданного архива в ZIP файл...",
        "Создан ZIP файл: " + Arc("EMP 2024_03_05 10-00.zip"),
        Zipped("EMP 2024_03_05 10-00.fbk"),
    };
    EXPECT_EQ(Lines, Expected);
    EXPECT_EQ(Files(), (std::set<std::string>{"EMP 2024_03_04 10-00.fbk", "EMP 2024_03_05 10-00.zip",
                                              "EMPLOYEE 2024_01_01 10-00.fbk"}));

    // The ZIP must pass "unzip -t" and hold one entry named as the backup. Restoring that entry
    // must give the source's rows.
    const fs::path Zip = ArcDir / "EMP 2024_03_05 10-00.zip";
    std::string Output;
    EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(Zip.string()), &Output), 0) << Output;
    EXPECT_EQ(ZipEntries(Zip), std::vector<std::string>{"EMP 2024_03_05 10-00.fbk"});
    const fs::path Unpacked = Sandbox() / "unpacked.fbk";
    ASSERT_EQ(RunCommand("unzip -p " + ShellQuote(Zip.string()) + " > " + ShellQuote(Unpacked.string())), 0);
    RestoredDatabase Restored(Unpacked, Sandbox() / "restored.fdb");
    ASSERT_TRUE(Restored.Ok()) << Restored.Output();
    EXPECT_TRUE(SameRows(DumpPeople(Restored.File()), DumpPeople(Database->File())));
}

TEST_F(BackupJobTest, BackupRestoresAndItsZipEntryIsTheSameBytes) {
    const auto Lines = Run();
    EXPECT_EQ(Lines, (std::vector<std::string>{Started(), Made("EMP 2024_03_05 10-00.fbk")}));
    const fs::path Backup = ArcDir / "EMP 2024_03_05 10-00.fbk";
    const std::string Bytes = ReadFile(Backup);
    ASSERT_GT(Bytes.size(), 0u);
    {
        RestoredDatabase Restored(Backup, Sandbox() / "restored.fdb");
        ASSERT_TRUE(Restored.Ok()) << Restored.Output();
        const std::string Rows = DumpPeople(Restored.File());
        // Person 200's blob text must appear in the dump, otherwise comparing the rows would not
        // show that blobs survived.
        EXPECT_NE(Rows.find("Записка 200"), std::string::npos) << "the dump shows no blob text";
        EXPECT_TRUE(SameRows(Rows, DumpPeople(Database->File())));
    }

    Record.DoZIP = true;
    const std::size_t Mark = Thread->Journal.size();
    // ZipArchive is called directly on the existing backup. Three journal lines follow and the
    // .fbk is gone, and the unpacked entry must equal the backup byte for byte.
    ZipArchive(*Thread, Record, Backup.string());
    ASSERT_EQ(Thread->Journal.size(), Mark + 3);
    EXPECT_FALSE(fs::exists(Backup));
    std::string Unpacked;
    ASSERT_EQ(RunCommand("unzip -p " + ShellQuote(Arc("EMP 2024_03_05 10-00.zip")), &Unpacked), 0);
    EXPECT_TRUE(Unpacked == Bytes) << "the entry differs from the backup file";
}

TEST_F(BackupJobTest, ArchivesAreForTheServersUserAndGroupOnly) {
    const passwd* Server = getpwnam("firebird");
    ASSERT_NE(Server, nullptr);
    ASSERT_EQ(Run(), (std::vector<std::string>{Started(), Made("EMP 2024_03_05 10-00.fbk")}));
    struct stat Backup {};
    ASSERT_EQ(stat(Arc("EMP 2024_03_05 10-00.fbk").c_str(), &Backup), 0);
    // 0640 leaves the archive readable only to the owner, "firebird", and that owner's group.
    EXPECT_EQ(Backup.st_mode & 07777, 0640u);
    EXPECT_EQ(Backup.st_uid, Server->pw_uid);

    Record.DoZIP = true;
    const auto Lines = Run();
    // Five lines: start, made, packing, ZIP made, backup deleted. This second run of the minute is
    // given "_2".
    ASSERT_EQ(Lines.size(), 5u) << ::testing::PrintToString(Lines);
    ASSERT_EQ(Lines[1], Made("EMP 2024_03_05 10-00_2.fbk"));
    struct stat Zip {};
    ASSERT_EQ(stat(Arc("EMP 2024_03_05 10-00_2.zip").c_str(), &Zip), 0);
    EXPECT_EQ(Zip.st_mode & 07777, 0640u);
    // The ZIP takes the backup's owner and group, not the test's.
    EXPECT_EQ(Zip.st_uid, Backup.st_uid);
    EXPECT_EQ(Zip.st_gid, Backup.st_gid);
}

// ZipArchive is called on the backup's name with a symlink, a FIFO, a hard link and another user's
// file placed there in turn. It must refuse each one with the substitution error, leave the entry
// alone, create no ZIP, and never change Secret.
TEST_F(BackupJobTest, PackingNeverFollowsWhatTookTheBackupsName) {
    ASSERT_EQ(Run(), (std::vector<std::string>{Started(), Made("EMP 2024_03_05 10-00.fbk")}));
    const fs::path Backup = ArcDir / "EMP 2024_03_05 10-00.fbk";
    const fs::path Secret = Sandbox() / "shadow";
    WriteFile(Secret, "root:$6$secret-hash:19000:0:99999:7:::\n");
    fs::permissions(Secret, fs::perms::owner_read | fs::perms::owner_write);
    const passwd* Nobody = getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    const struct {
        const char* Name;
        std::function<void()> Put;
    } Cases[] = {
        {"link to another file", [&] { fs::create_symlink(Secret, Backup); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(Backup.c_str(), 0666), 0); }},
        {"second name of another file", [&] { fs::create_hard_link(Secret, Backup); }},
        {"file of another user",
         [&] {
             WriteFile(Backup, "planted");
             ASSERT_EQ(chown(Backup.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
         }},
    };
    Record.DoZIP = true;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        fs::remove(Backup);
        Case.Put();
        const std::size_t Mark = Thread->Journal.size();
        // Packing runs on another thread so that a blocking open of the FIFO shows up as a timeout
        // instead of hanging the test.
        auto Packing = std::async(std::launch::async, [&] { ZipArchive(*Thread, Record, Backup.string()); });
        if (Packing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A writer lets a reader that waits on the FIFO go.
            const int Writer = ::open(Backup.c_str(), O_WRONLY | O_NONBLOCK);
            // The lambda captures locals by reference, so the loop must not go on while it still
            // runs.
            Packing.wait();
            if (Writer >= 0)
                ::close(Writer);
            ADD_FAILURE() << "packing waited on what took the backup's name";
        }
        EXPECT_EQ(JournalMessages(*Thread, Mark),
                  (std::vector<std::string>{"Сжатие созданного архива в ZIP файл...",
                                            "Ошибка при создание ZIP файла: Файл архива подменён и не используется: " +
                                                Backup.string()}));
        // Only the planted entry remains: no ZIP and no temporary file.
        EXPECT_EQ(Files(), std::set<std::string>{"EMP 2024_03_05 10-00.fbk"});
    }
    EXPECT_EQ(ReadFile(Secret), "root:$6$secret-hash:19000:0:99999:7:::\n");
}

TEST_F(BackupJobTest, LinkThatTakesTheBackupsPlaceIsNeitherArchivedNorPacked) {
    // 5000 rows make the server's write long enough for the watch to act on the .part before the
    // job looks at it.
    ScratchDatabase Bigger(Sandbox() / "MID.fdb", PeopleSql(5000));
    Record.DBFile = Bigger.File();
    Record.DoZIP = true;
    const fs::path Secret = Sandbox() / "shadow";
    WriteFile(Secret, "root:$6$secret-hash:19000:0:99999:7:::\n");
    fs::permissions(Secret, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path Part = ArcDir / "MID 2024_03_05 10-00.fbk.part";
    int Swapped = 0;
    std::vector<std::string> Lines;
    {
        // While the server writes, its file's name comes to stand for another file.
        DirectoryWatch Watch(ArcDir, IN_CREATE, [&](const std::string& Name, std::uint32_t) {
            if (Name == Part.filename().string() && Swapped == 0) {
                ++Swapped; // the link itself is created under the same name
                fs::remove(Part);
                fs::create_symlink(Secret, Part);
            }
        });
        ASSERT_TRUE(Watch.Watching());
        Lines = Run();
    }
    // Exactly one swap shows that the watch saw the server's .part and did not act again on its
    // own link.
    ASSERT_EQ(Swapped, 1);
    const std::vector<std::string> Expected = {
        Started(),
        "Файл архива подменён и не используется: " + Part.string(),
        Aborted,
        "Невозможно удалить повреждённый архив: " + Part.string(),
    };
    // The job notices the substitution, aborts, and reports that it cannot delete the .part rather
    // than deleting through the link.
    EXPECT_EQ(Lines, Expected);
    EXPECT_EQ(Files(), std::set<std::string>{Part.filename().string()});
    // Secret is unchanged, so the job neither wrote into nor packed the file the link points to.
    EXPECT_EQ(ReadFile(Secret), "root:$6$secret-hash:19000:0:99999:7:::\n");
}

TEST_F(BackupJobTest, ArchiveAppearsUnderItsNameOnlyWhenComplete) {
    std::mutex Mutex;
    std::vector<std::pair<std::string, std::uint32_t>> Events;
    const std::string Final = "EMP 2024_03_05 10-00.fbk";
    {
        // The callback may run on another thread, hence the mutex around Events.
        DirectoryWatch Watch(ArcDir, IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE, [&](const std::string& Name, auto Mask) {
            std::lock_guard<std::mutex> Guard(Mutex);
            Events.emplace_back(Name, Mask);
        });
        ASSERT_TRUE(Watch.Watching());
        EXPECT_EQ(Run(), (std::vector<std::string>{Started(), Made(Final)}));
    }
    // The server created and wrote the temporary name; the archive name came only by the rename.
    const std::vector<std::pair<std::string, std::uint32_t>> Expected = {
        {Final + ".part", IN_CREATE}, {Final + ".part", IN_CLOSE_WRITE}, {Final, IN_MOVED_TO}};
    EXPECT_EQ(Events, Expected);
    EXPECT_EQ(Files(), std::set<std::string>{Final});
}

// A file takes the final name while the server writes the .part. The job must not rename over it
// and moves its backup to the next free name, "_2", which must restore.
TEST_F(BackupJobTest, NameTakenWhileTheServerWritesIsNeverReplaced) {
    const fs::path Taken = ArcDir / "EMP 2024_03_05 10-00.fbk";
    int Planted = 0;
    {
        // Another writer takes the archive's name while the server writes the backup.
        DirectoryWatch Watch(ArcDir, IN_CREATE, [&](const std::string& Name, std::uint32_t) {
            // The post-increment makes the plant happen once, even if the name is created again.
            if (Name == "EMP 2024_03_05 10-00.fbk.part" && Planted++ == 0)
                WriteFile(Taken, "another writer's archive");
        });
        ASSERT_TRUE(Watch.Watching());
        EXPECT_EQ(Run(), (std::vector<std::string>{Started(), Made("EMP 2024_03_05 10-00_2.fbk")}));
    }
    EXPECT_EQ(Planted, 1);
    EXPECT_EQ(ReadFile(Taken), "another writer's archive");
    EXPECT_EQ(Files(), (std::set<std::string>{"EMP 2024_03_05 10-00.fbk", "EMP 2024_03_05 10-00_2.fbk"}));
    RestoredDatabase Restored(ArcDir / "EMP 2024_03_05 10-00_2.fbk", Sandbox() / "restored.fdb");
    EXPECT_TRUE(Restored.Ok()) << Restored.Output();
}

// Removed: an EMP archive name plus ".part" when it ends in ".fbk", and a ZIP archive name plus
// "." and six letters or digits. Kept: other bases, names without a stamp, ".part" without ".fbk",
// five characters, "!", and a suffix on a ".fbk". Each removal is journaled between the start and
// the new backup.
TEST_F(BackupJobTest, LeftoversOfAKilledRunGoAtTheNextRun) {
    const std::vector<std::string> Leftovers = {"EMP 2024_03_04 10-00.fbk.part", "EMP 2024_03_04 10-00.zip.Ab3xZ9",
                                                "EMP 2024_03_04 10-00_2.zip.000000"};
    const std::vector<std::string> Others = {"EMP 2024_03_04 10-00.fbk",       "EMPLOYEE 2024_03_04 10-00.fbk.part",
                                             "EMP 2024_03_04 10-00.zip.Ab3xZ", "EMP 2024_03_04 10-00.zip.Ab3xZ!",
                                             "EMP 2024_03_04 10-00.part",      "EMP.fbk.part",
                                             "EMP 2024_03_04 10-00.fbk.1a2b3c"};
    for (const auto& Name : Leftovers)
        WriteFile(ArcDir / Name, "unfinished");
    for (const auto& Name : Others)
        WriteFile(ArcDir / Name, "not ours to remove");
    // A directory with a leftover's name is not a leftover file and stays.
    fs::create_directory(ArcDir / "EMP 2024_03_04 11-00.fbk.part");

    std::vector<std::string> Expected = {Started()};
    for (const auto& Name : Leftovers)
        Expected.push_back("Удалён незавершённый файл прерванной архивации: " + Arc(Name));
    Expected.push_back(Made("EMP 2024_03_05 10-00.fbk"));
    EXPECT_EQ(Run(), Expected);
    std::set<std::string> Kept(Others.begin(), Others.end());
    Kept.insert({"EMP 2024_03_04 11-00.fbk.part", "EMP 2024_03_05 10-00.fbk"});
    EXPECT_EQ(Files(), Kept);
}

TEST_F(BackupJobTest, LibraryThatCannotBeLoaded) {
    WriteSettings(SysdbaPassword(), "libkelvara-missing.so.9");
    // The error names the library that could not be loaded; the run stops before any archive file
    // exists.
    ExpectAbortWithoutFile(Run(), "libkelvara-missing.so.9");
    EXPECT_TRUE(Files().empty());
}

TEST_F(BackupJobTest, WrongPasswordLeavesNoFileAndNoDeletionLine) {
    WriteSettings(SysdbaPassword() + "-wrong");
    ExpectAbortWithoutFile(Run(), "password");
    EXPECT_TRUE(Files().empty());
}

// A missing file and a file that is not a database both give an I/O error. The junk file is opened
// to all users, so the failure comes from its contents, not from permissions.
TEST_F(BackupJobTest, DatabaseTheServerCannotOpen) {
    fs::create_directory(Sandbox() / "junk");
    WriteFile(Sandbox() / "junk" / "EMP.fdb", "this is not a database");
    fs::permissions(Sandbox() / "junk" / "EMP.fdb", fs::perms::all);
    for (const fs::path& DBFile : {Sandbox() / "missing" / "EMP.fdb", Sandbox() / "junk" / "EMP.fdb"}) {
        SCOPED_TRACE(DBFile.string());
        Record.DBFile = DBFile.string();
        ExpectAbortWithoutFile(Run(), "I/O error");
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(BackupJobTest, ArchiveDirectoryTheServerCannotWrite) {
    // Owned by root, mode 0755: the service could write here, the server (user firebird) cannot.
    ArcDir = Sandbox() / "root-only";
    fs::create_directory(ArcDir);
    fs::permissions(ArcDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    Record.ArcDir = ArcDir.string();
    // The error names the archive; nothing is left in the directory, not even a .part.
    ExpectAbortWithoutFile(Run(), "EMP 2024_03_05 10-00.fbk");
    EXPECT_TRUE(Files().empty());
}

TEST_F(BackupJobTest, DiskFullDuringTheBackupLeavesNoPartialFile) {
    // 12000 rows cannot fit in 1 MB; where tmpfs cannot be mounted the test is skipped.
    ScratchDatabase Big(Sandbox() / "BIG.fdb", PeopleSql(12000));
    SmallTmpfs Full(Sandbox() / "full", "1m");
    if (!Full.Available())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    ArcDir = Full.Path();
    Record.ArcDir = ArcDir.string();
    Record.DBFile = Big.File();
    // The server removes its own partial file before it reports the error, so the job finds nothing left to
    // delete and writes no deletion line (the line shows where a server leaves the file behind).
    ExpectAbortWithoutFile(Run(), "free disk space exhausted");
    EXPECT_TRUE(Files().empty());
}

// In each run the watch interferes with the server's .part once (Swapped is 1). The first run
// fails with no deletion line; the second fails, then journals that the file was removed. Neither
// run leaves a file.
TEST_F(BackupJobTest, FinishedBackupWhoseFileIsMissingOrEmptyIsAFailure) {
    ScratchDatabase Bigger(Sandbox() / "MID.fdb", PeopleSql(5000));
    Record.DBFile = Bigger.File();
    // The server writes under the temporary name; the archive name is never taken.
    const std::string Backup = Arc("MID 2024_03_05 10-00.fbk.part");
    {
        SwapOnCreate Deleter(ArcDir, false);
        ASSERT_TRUE(Deleter.Watching());
        const auto Lines = Run();
        ASSERT_EQ(Deleter.Swapped(), 1);
        ExpectAbortWithoutFile(Lines, "Сервер сообщил о завершении архивации, но файл архива не создан: " + Backup);
    }
    {
        SwapOnCreate Emptier(ArcDir, true);
        ASSERT_TRUE(Emptier.Watching());
        const auto Lines = Run();
        ASSERT_EQ(Emptier.Swapped(), 1);
        const std::vector<std::string> Expected = {
            Started(),
            "Сервер сообщил о завершении архивации, но файл архива пуст: " + Backup,
            Aborted,
            "Повреждённый архив был удалён: " + Backup,
        };
        EXPECT_EQ(Lines, Expected);
    }
    EXPECT_TRUE(Files().empty());
}

// Keeping 1: both old archives are due. The immutable one fails with its own line and stays, while
// retention goes on to the next one and the run still packs. The stuck file is not made up for by
// removing the new archive.
TEST_F(BackupJobTest, OldArchiveThatCannotBeRemovedStaysAndTheRunGoesOn) {
    Record.ArcFileCount = 1;
    Record.DoZIP = true;
    WriteFile(ArcDir / "EMP 2024_03_01 10-00.fbk", "old backup");
    WriteFile(ArcDir / "EMP 2024_03_02 10-00.fbk", "old backup");
    Immutable Stuck(ArcDir / "EMP 2024_03_01 10-00.fbk");
    if (!Stuck.Set())
        GTEST_SKIP() << "chattr +i does not work on " << ArcDir;
    const auto Lines = Run();
    const std::vector<std::string> Expected = {
        Started(),
        Made("EMP 2024_03_05 10-00.fbk"),
        "Не могу удалить файл архива: " + Arc("EMP 2024_03_01 10-00.fbk"),
        Removed("EMP 2024_03_02 10-00.fbk", 1),
        "Сжатие созданного архива в ZIP файл...",
        "Создан ZIP файл: " + Arc("EMP 2024_03_05 10-00.zip"),
        Zipped("EMP 2024_03_05 10-00.fbk"),
    };
    EXPECT_EQ(Lines, Expected);
    EXPECT_EQ(Files(), (std::set<std::string>{"EMP 2024_03_01 10-00.fbk", "EMP 2024_03_05 10-00.zip"}));
}

TEST_F(BackupJobTest, PackingThatFailsKeepsTheBackup) {
    // Room for one file only: the server's backup fits, the ZIP file (a temporary file first) does not.
    SmallTmpfs OneFile(Sandbox() / "one-file", "16m,nr_inodes=2");
    if (!OneFile.Available())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    ArcDir = OneFile.Path();
    Record.ArcDir = ArcDir.string();
    Record.DoZIP = true;
    const auto Lines = Run();
    ASSERT_EQ(Lines.size(), 4u) << ::testing::PrintToString(Lines);
    EXPECT_EQ(Lines[1], Made("EMP 2024_03_05 10-00.fbk"));
    EXPECT_EQ(Lines[2], "Сжатие созданного архива в ZIP файл...");
    // rfind with position 0 tests that the line starts with the prefix; the next check requires
    // some error text after it.
    EXPECT_EQ(Lines[3].rfind("Ошибка при создание ZIP файла: ", 0), 0u) << Lines[3];
    EXPECT_GT(Lines[3].size(), std::string("Ошибка при создание ZIP файла: ").size());
    EXPECT_EQ(Files(), std::set<std::string>{"EMP 2024_03_05 10-00.fbk"});
    RestoredDatabase Restored(ArcDir / "EMP 2024_03_05 10-00.fbk", Sandbox() / "restored.fdb");
    EXPECT_TRUE(Restored.Ok()) << Restored.Output();
}

// Keeping 1 removes all three old archives, because the count includes the new .fbk, which packing
// then turns into the only ZIP. Eight lines in all: start, made, three removals, packing, ZIP
// made, backup deleted.
TEST_F(BackupJobTest, KeepingOneWithZipLeavesOnlyTheNewZip) {
    Record.ArcFileCount = 1;
    Record.DoZIP = true;
    for (const char* Name : {"EMP 2024_03_03 10-00.zip", "EMP 2024_03_04 10-00.zip", "EMP 2024_03_04 10-00_2.fbk"})
        WriteFile(ArcDir / Name, "old");
    const auto Lines = Run();
    ASSERT_EQ(Lines.size(), 8u) << ::testing::PrintToString(Lines);
    EXPECT_EQ(Lines[2], Removed("EMP 2024_03_03 10-00.zip", 1));
    EXPECT_EQ(Lines[3], Removed("EMP 2024_03_04 10-00.zip", 1));
    EXPECT_EQ(Lines[4], Removed("EMP 2024_03_04 10-00_2.fbk", 1));
    EXPECT_EQ(Files(), std::set<std::string>{"EMP 2024_03_05 10-00.zip"});
}

// Three runs at the same minute each get a fresh name. The third, keeping 2, removes the
// unnumbered ZIP as the oldest in number order.
TEST_F(BackupJobTest, RunsWithinOneMinuteGetDistinctNames) {
    Record.ArcFileCount = 2;
    Record.DoZIP = true;
    const auto First = Run();
    ASSERT_GE(First.size(), 2u) << ::testing::PrintToString(First);
    EXPECT_EQ(First[1], Made("EMP 2024_03_05 10-00.fbk"));
    // The first run's ZIP file holds the name now; its .fbk is gone.
    const auto Second = Run();
    ASSERT_GE(Second.size(), 2u) << ::testing::PrintToString(Second);
    EXPECT_EQ(Second[1], Made("EMP 2024_03_05 10-00_2.fbk"));
    EXPECT_EQ(Files(), (std::set<std::string>{"EMP 2024_03_05 10-00.zip", "EMP 2024_03_05 10-00_2.zip"}));
    const auto Third = Run();
    ASSERT_GE(Third.size(), 3u) << ::testing::PrintToString(Third);
    EXPECT_EQ(Third[1], Made("EMP 2024_03_05 10-00_3.fbk"));
    EXPECT_EQ(Third[2], Removed("EMP 2024_03_05 10-00.zip", 2));
    EXPECT_EQ(Files(), (std::set<std::string>{"EMP 2024_03_05 10-00_2.zip", "EMP 2024_03_05 10-00_3.zip"}));
    for (const auto& Name : Files())
        EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(Arc(Name))), 0) << Name;
}

// 5000 rows fit once in 1 MB but not twice. The failed second run must leave the first archive
// present and byte-identical.
TEST_F(BackupJobTest, FailedSecondRunOfTheMinuteKeepsTheFirstArchive) {
    // Room for one backup of this database, not for two.
    ScratchDatabase Mid(Sandbox() / "MID.fdb", PeopleSql(5000));
    SmallTmpfs Small(Sandbox() / "small", "1m");
    if (!Small.Available())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    ArcDir = Small.Path();
    Record.ArcDir = ArcDir.string();
    Record.DBFile = Mid.File();
    ASSERT_EQ(Run(), (std::vector<std::string>{Started(), Made("MID 2024_03_05 10-00.fbk")}));
    const std::string First = ReadFile(ArcDir / "MID 2024_03_05 10-00.fbk");

    ExpectAbortWithoutFile(Run(), "free disk space exhausted");
    EXPECT_EQ(Files(), std::set<std::string>{"MID 2024_03_05 10-00.fbk"});
    EXPECT_TRUE(ReadFile(ArcDir / "MID 2024_03_05 10-00.fbk") == First) << "the first archive changed";
}

} // namespace
