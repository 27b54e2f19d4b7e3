// The database operations module against the local server: backup, restore (and what a failed restore must
// leave alone), validation, scripts, the test connection.
#include "DMU.h"

#include "BackupTestSupport.h"
#include "DirectoryWatch.h"
#include "FbError.h"
#include "GbakOutput.h"
#include "SwapOnCreate.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// Every line without its time stamp; the stamp itself is tested without a server.
class TRecordingMemo : public TLogMemo {
public:
    // Each line must start with the 22-character stamp "dd.mm.yyyy HH:nn:ss > ". Only the " > " at
    // offset 19 is checked, and the stamp is cut off, so Lines holds just the text.
    void AppendLine(const std::string& Line) override {
        const size_t StampLength = std::strlen("dd.mm.yyyy HH:nn:ss > ");
        EXPECT_GE(Line.size(), StampLength);
        EXPECT_EQ(Line.substr(19, 3), " > ") << Line;
        Lines.push_back(Line.substr(StampLength));
    }
    // The caller's event loop runs here, as the window's would while an operation writes its log.
    void ProcessEvents() override {
        // The latest line goes to OnEvents, so a test can act while an operation is still writing
        // its log.
        if (OnEvents)
            OnEvents(Lines.back());
    }
    // Used to attach a user in the middle of a restore, at its first "gbak:" line.
    std::function<void(const std::string& LastLine)> OnEvents;

    // Joins the lines with newlines for failure messages and for substring searches across the
    // whole log.
    std::string All() const {
        std::string Text;
        for (const auto& Line : Lines)
            Text += Line + "\n";
        return Text;
    }

    std::vector<std::string> Lines;
};

// Every kind of box ends up in Boxes as a caption and text pair. AskYesNo always answers no, so
// any question the code asks is declined.
class TRecordingPrompter : public TPrompter {
public:
    void ShowError(const std::string& Caption, const std::string& Text) override { Boxes.push_back({Caption, Text}); }
    void ShowWarning(const std::string& Caption, const std::string& Text) override { ShowError(Caption, Text); }
    void ShowInformation(const std::string& Caption, const std::string& Text) override { ShowError(Caption, Text); }
    bool AskYesNo(const std::string& Caption, const std::string& Text, TMsgIcon, TMsgButton) override {
        ShowError(Caption, Text);
        return false;
    }
    std::vector<std::pair<std::string, std::string>> Boxes;
};

// Two user tables. The Cyrillic row "три" shows whether non-ASCII text survives a backup and
// restore.
const char* InitSql = "create table T (ID integer not null primary key, NAME varchar(40));\n"
                      "create table U (K varchar(10));\n"
                      "insert into T values (1, 'one');\n"
                      "insert into T values (2, 'two');\n"
                      "insert into T values (3, 'три');\n"
                      "insert into U values ('u');\n";

// The database a restore is aimed at: one row to find again when it must stay as it was.
const char* KeepSql = "create table KEEP (X integer);\ninsert into KEEP values (42);\n";

// Some megabytes of rows that neither the database nor the backup can compress: a few hundred pages of table T.
const char* ManyRowsSql =
    "create table T (ID integer not null primary key, NAME varchar(100));\n"
    "commit;\n"
    "set term ^;\n"
    "execute block as declare I integer = 0; begin\n"
    "  while (I < 20000) do begin\n"
    "    insert into T values (:I, substring(uuid_to_char(gen_uuid()) || uuid_to_char(gen_uuid())\n"
    "                                        || uuid_to_char(gen_uuid()) from 1 for 100));\n"
    "    I = I + 1;\n"
    "  end\n"
    "end^\n"
    "set term ;^\n";

// Lists the user tables and every row of T and U as text. Comparing the results for two databases
// compares their schema names and data.
std::string Contents(const std::string& File) {
    return IsqlRun(File, "set list on;\n"
                         "select RDB$RELATION_NAME from RDB$RELATIONS where RDB$SYSTEM_FLAG = 0 order by 1;\n"
                         "select ID, NAME from T order by ID;\n"
                         "select K from U;\n");
}

// Reads the first run of digits in the isql output; std::stoi stops at the first non-digit after
// it. Gives 0 when the output has no digit at all.
int PageSizeOf(const std::string& File) {
    const std::string Out = IsqlRun(File, "set list on; select MON$PAGE_SIZE from MON$DATABASE;\n");
    const size_t At = Out.find_first_of("0123456789");
    return At == std::string::npos ? 0 : std::stoi(Out.substr(At));
}

// A user's attachment as SYSDBA, which holds File in use while it lasts.
TConnectParams UserParams(const std::string& File) {
    // The password comes from SysdbaPassword() at each call.
    TConnectParams Params;
    Params.DatabaseName = File;
    Params.Params = {"user_name=SYSDBA", "password=" + SysdbaPassword()};
    return Params;
}

// Hands a file the test wrote itself to the "firebird" account with mode 0660, so the server
// process can open it. Any failure stops the test through the ASSERTs.
void GiveToFirebird(const fs::path& File) {
    const passwd* User = getpwnam("firebird");
    ASSERT_NE(User, nullptr);
    ASSERT_EQ(chown(File.c_str(), User->pw_uid, User->pw_gid), 0);
    ASSERT_EQ(chmod(File.c_str(), 0660), 0);
}

// Each test gets a settings file in the sandbox, the real SYSDBA password and the client library
// by bare name, plus a Tdm reporting to the recording prompter. Tests change Setting between calls
// and expect the next operation to use the new values.
class DmTest : public FirebirdTest {
protected:
    void SetUp() override {
        FirebirdTest::SetUp();
        Setting = std::make_unique<TSetting>(false, (Sandbox() / "Kelvara.srv").string());
        Setting->SYSDBAPassword = SysdbaPassword();
        Setting->LibraryName = "libfbclient.so.2";
        Dm = std::make_unique<Tdm>(*Setting, &Prompter);
    }
    // Dm is released before the base fixture's TearDown runs.
    void TearDown() override {
        Dm.reset();
        FirebirdTest::TearDown();
    }

    // The archive directory is the sandbox itself, which is why the FileNames(Sandbox()) checks
    // list archives next to databases.
    TFirebirdBase BaseFor(const std::string& File, const std::string& Description = "Склад") {
        TFirebirdBase Base;
        Base.Description = Description;
        Base.DBFile = File;
        Base.ArcDir = Sandbox().string();
        return Base;
    }

    // The password must never reach a log line.
    void ExpectNoPassword(const TRecordingMemo& Memo) {
        // Searches the whole joined log, so the password is caught in any line.
        EXPECT_EQ(Memo.All().find(SysdbaPassword()), std::string::npos) << Memo.All();
    }

    // A restore onto Existing (KeepSql) that a user holds open was refused: the file is byte for byte as Before,
    // only the source, its backup and Existing are in the sandbox, and the user's connection still works on the
    // very same database. The user is disconnected afterwards.
    void ExpectLeftAlone(const std::string& Existing, const std::string& Before, TFbDatabase& User) {
        // Comparing through EXPECT_TRUE keeps gtest from printing both binary files on failure,
        // which EXPECT_EQ would do.
        EXPECT_TRUE(ReadFile(Existing) == Before) << "the database was changed";
        // No temporary or leftover of the refused restore may remain next to the three files.
        EXPECT_EQ(FileNames(Sandbox()), (std::set<std::string>{"source.fdb", "source.fbk", "existing.fdb"}));
        // A query on the user's own attachment shows that the attachment still works on the same
        // database.
        TFbTransaction Work(User);
        EXPECT_EQ(QueryFirstColumn(Work, "select X from KEEP"), std::vector<std::string>{"42"});
        Work.Commit();
        User.Disconnect();
    }

    TRecordingPrompter Prompter;
    std::unique_ptr<TSetting> Setting;
    std::unique_ptr<Tdm> Dm;
};

} // namespace

// A round trip: the backup log has exactly three lines, and the restore log has its start line,
// "gbak:" lines only, then the created line and the success line. The restored data equal the
// source. The page size equals the target file system's block size of at least 4096, although the
// backup carries 8192.
TEST_F(DmTest, BackupThenRestoreGivesTheSameDataWithTheBlockSizeAsPageSize) {
    // 8192 in the backup, so that the restore visibly takes the page size of the file system.
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql, 8192);
    // A name with spaces has to reach the server as one path.
    const std::string BackupFile = (Sandbox() / "shop 2011_03_07 14-05.fbk").string();

    TRecordingMemo BackupLog;
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Db.File()), BackupFile, &BackupLog)) << BackupLog.All();
    EXPECT_EQ(BackupLog.Lines,
              (std::vector<std::string>{"Архивация \"Склад\" началась...", "Создан архив: " + BackupFile,
                                        "Ручная архивация успешна завершена."}));
    ASSERT_GT(fs::file_size(BackupFile), 0u);

    const std::string Restored = (Sandbox() / "restored.fdb").string();
    TRecordingMemo RestoreLog;
    ASSERT_TRUE(Dm->RestoreBase(BackupFile, Restored, &RestoreLog)) << RestoreLog.All();
    ASSERT_GE(RestoreLog.Lines.size(), 3u);
    EXPECT_EQ(RestoreLog.Lines.front(), "Восстановление базы данных \"" + Restored + "\" началось...");
    EXPECT_EQ(RestoreLog.Lines[RestoreLog.Lines.size() - 2], "Создана база данных: " + Restored);
    EXPECT_EQ(RestoreLog.Lines.back(), "Восстановление успешно завершено.");
    // Between them only what the server says itself (the smaller page size).
    for (size_t At = 1; At + 2 < RestoreLog.Lines.size(); ++At)
        EXPECT_EQ(RestoreLog.Lines[At].rfind("gbak:", 0), 0u) << RestoreLog.Lines[At];

    EXPECT_EQ(Contents(Restored), Contents(Db.File()));
    EXPECT_NE(Contents(Restored).find("три"), std::string::npos);
    const int Block = ClusterSize(Restored);
    ASSERT_GE(Block, 4096);
    // The message says what a failure here would point to: a sandbox block size that Firebird does
    // not offer as a page size.
    EXPECT_EQ(PageSizeOf(Restored), Block) << "the sandbox's file system has a block size Firebird offers";

    // The server's new file took the target's name: its owner and mode are the server's, nothing else is left.
    struct stat Info {};
    ASSERT_EQ(stat(Restored.c_str(), &Info), 0);
    const passwd* Firebird = getpwnam("firebird");
    ASSERT_NE(Firebird, nullptr);
    // The restored file belongs to the server's account with mode 0660, so it is the server's new
    // file renamed to the target.
    EXPECT_EQ(Info.st_uid, Firebird->pw_uid);
    EXPECT_EQ(Info.st_mode & 0777, 0660u);
    // Exactly the source, the backup and the restored file: no temporary name is left.
    EXPECT_EQ(FileNames(Sandbox()), (std::set<std::string>{"shop.fdb", "shop 2011_03_07 14-05.fbk", "restored.fdb"}));
    ExpectNoPassword(RestoreLog);
    // The restored database is dropped through isql when the test ends.
    IsqlRun(Restored, "drop database;\n");
}

// A restore onto an existing database replaces its content entirely: OLDTABLE is gone, and no
// extra file remains.
TEST_F(DmTest, RestoreReplacesAnExistingDatabase) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    const std::string BackupFile = (Sandbox() / "shop.fbk").string();
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Db.File()), BackupFile, nullptr));

    ScratchDatabase Old(Sandbox() / "old.fdb",
                        "create table OLDTABLE (X integer);\ninsert into OLDTABLE values (42);\n");
    TRecordingMemo Log;
    ASSERT_TRUE(Dm->RestoreBase(BackupFile, Old.File(), &Log)) << Log.All();
    EXPECT_EQ(Contents(Old.File()), Contents(Db.File()));
    EXPECT_EQ(Contents(Old.File()).find("OLDTABLE"), std::string::npos);
    EXPECT_EQ(FileNames(Sandbox()), (std::set<std::string>{"shop.fdb", "shop.fbk", "old.fdb"}));

    // Through a "localhost:" name, too; the log names the database as it was given.
    const std::string Named = "localhost:" + Old.File();
    TRecordingMemo Again;
    ASSERT_TRUE(Dm->RestoreBase(BackupFile, Named, &Again)) << Again.All();
    // The created line names the database exactly as it was given, prefix included.
    EXPECT_EQ(Again.Lines[Again.Lines.size() - 2], "Создана база данных: " + Named);
    EXPECT_EQ(Contents(Old.File()), Contents(Db.File()));
}

// On a file system with 1 KiB blocks, which is below Firebird's smallest page, the restore asks
// for 4096 itself. The test is skipped when no loop device can be mounted.
TEST_F(DmTest, RestoreOnSmallBlocksAsksForFirebirdsSmallestPage) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql, 8192);
    const std::string BackupFile = (Sandbox() / "shop.fbk").string();
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Db.File()), BackupFile, nullptr));

    // 1 KiB blocks: below Firebird's smallest page.
    LoopMount Small(Sandbox() / "small.img", Sandbox() / "small", 1024);
    if (!Small.Available())
        GTEST_SKIP() << "no loop device to mount a file system of 1 KiB blocks";
    const std::string Restored = (Sandbox() / "small" / "shop.fdb").string();
    // Confirms that the mount really reports 1024 for the target's path before the restore runs.
    ASSERT_EQ(ClusterSize(Restored), 1024);
    TRecordingMemo Log;
    ASSERT_TRUE(Dm->RestoreBase(BackupFile, Restored, &Log)) << Log.All();
    EXPECT_EQ(PageSizeOf(Restored), 4096);
    // 4096 is what was asked: the server had nothing to round up.
    EXPECT_EQ(Log.All().find("rounded up"), std::string::npos) << Log.All();
    EXPECT_EQ(Contents(Restored), Contents(Db.File()));
    IsqlRun(Restored, "drop database;\n");
}

// Four ways a restore can fail: wrong password, an unloadable client library, a file that is no
// backup and a missing backup. Each must log its start line, an abort line and the expected
// fragment, and must keep the password out of the log. It must also leave the existing database
// byte for byte and the sandbox's file set unchanged.
TEST_F(DmTest, FailedRestoreLeavesTheExistingDatabaseByteForByte) {
    ScratchDatabase Source(Sandbox() / "source.fdb", InitSql);
    const std::string BackupFile = (Sandbox() / "source.fbk").string();
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Source.File()), BackupFile, nullptr));
    const fs::path Junk = Sandbox() / "junk.fbk";
    // 20000 bytes of 'x'; made readable by the server's account on the next line.
    WriteFile(Junk, std::string(20000, 'x'));
    chmod(Junk.c_str(), 0644);

    ScratchDatabase Existing(Sandbox() / "existing.fdb", KeepSql);
    // IsFileFree turns true only once no attachment holds the file (see
    // IsFileFreeFollowsAnOpenConnection), so the snapshot taken next is stable.
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Existing.File()); }));
    const std::string Before = ReadFile(Existing.File());
    const std::set<std::string> FilesBefore = FileNames(Sandbox());

    struct TCase {
        const char* Name;
        std::string Backup;
        std::function<void()> Arrange;
        // A substring that must appear somewhere in the joined log.
        const char* Expect; // a piece of the logged failure
    };
    const std::string Password = SysdbaPassword();
    const std::vector<TCase> Cases = {
        {"wrong password", BackupFile, [&] { Setting->SYSDBAPassword = "not-the-password"; }, "password"},
        {"server out of reach", BackupFile, [&] { Setting->LibraryName = "/nonexistent/libfbclient.so.2"; },
         "libfbclient"},
        // Plain replace would drop the database before it found out that this is no backup.
        {"no backup file", Junk.string(), [] {}, "expected backup description record"},
        {"missing backup file", (Sandbox() / "missing.fbk").string(), [] {}, "missing.fbk"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Setting is reset at the top of each case, so one case's arrangement never carries into
        // the next.
        Setting->SYSDBAPassword = Password;
        Setting->LibraryName = "libfbclient.so.2";
        Case.Arrange();
        TRecordingMemo Log;
        EXPECT_FALSE(Dm->RestoreBase(Case.Backup, Existing.File(), &Log));
        ASSERT_GE(Log.Lines.size(), 3u) << Log.All();
        EXPECT_EQ(Log.Lines[0], "Восстановление базы данных \"" + Existing.File() + "\" началось...");
        const auto Abort = std::find(Log.Lines.begin(), Log.Lines.end(), "Восстановление прервано из-за ошибки.");
        ASSERT_NE(Abort, Log.Lines.end()) << Log.All();
        EXPECT_NE(Log.All().find(Case.Expect), std::string::npos) << Log.All();
        // Only the run's own new file may be named as deleted, never the database.
        for (auto Line = Abort + 1; Line != Log.Lines.end(); ++Line) {
            // After the abort line, only deletion lines may follow, each about the run's own file
            // and never about the database itself.
            EXPECT_EQ(Line->rfind("Повреждённая база данных была удалена: ", 0), 0u) << *Line;
            EXPECT_NE(*Line, "Повреждённая база данных была удалена: " + Existing.File());
        }
        ExpectNoPassword(Log);
        EXPECT_TRUE(ReadFile(Existing.File()) == Before) << "the database was changed";
        // The file set taken before the loop includes junk.fbk, so any extra name means a
        // leftover.
        EXPECT_EQ(FileNames(Sandbox()), FilesBefore);
    }
    Setting->SYSDBAPassword = Password;
    Setting->LibraryName = "libfbclient.so.2";
    // With the settings restored, the original row is still readable through isql.
    EXPECT_NE(IsqlRun(Existing.File(), "select X from KEEP;\n").find("42"), std::string::npos);
}

// A line that only verbose output has: every restore that reaches the data of a table writes it.
bool IsVerboseLine(const std::string& Line) {
    // Matches either of two fragments of verbose output.
    return Line.find("restoring data for table") != std::string::npos || Line.find("12:124 --") != std::string::npos;
}

// The backup is cut at 5, 50 and 99 percent. Each cut restore must fail, with either the
// not-read-to-end line or a connection error just before the abort line. The existing database
// stays byte for byte, and only the run's own file is deleted. The whole backup then still
// restores all 20000 rows.
TEST_F(DmTest, BackupCutShortFailsAndLeavesTheDatabaseByteForByte) {
    // The server reads a cut backup up to its cut without any error and builds a database of the rows it got.
    ScratchDatabase Source(Sandbox() / "source.fdb", ManyRowsSql, 4096);
    const std::string BackupFile = (Sandbox() / "source.fbk").string();
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Source.File()), BackupFile, nullptr));
    const std::string Whole = ReadFile(BackupFile);
    ScratchDatabase Existing(Sandbox() / "existing.fdb", KeepSql);
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Existing.File()); }));
    const std::string Before = ReadFile(Existing.File());
    const fs::path Cut = Sandbox() / "cut.fbk";
    // Cut exists before FilesBefore is taken, so it belongs in the expected set; later passes only
    // replace its content.
    WriteFile(Cut, "");
    chmod(Cut.c_str(), 0644);
    const std::set<std::string> FilesBefore = FileNames(Sandbox());

    std::vector<std::string> Progress;
    // Collects the progress lines the restore reports while it runs, separately from the log.
    Dm->OnRestoreProgress = [&](const std::string& Line) { Progress.push_back(Line); };
    const std::string NotReadToEnd =
        "Архив \"" + Cut.string() + "\" прочитан сервером Firebird не до конца: файл архива обрезан или повреждён";
    for (const int Percent : {5, 50, 99}) {
        SCOPED_TRACE(std::to_string(Percent) + " %");
        // Integer arithmetic: with a backup of 2,000,000 bytes, 5 percent keeps the first 100,000.
        WriteFile(Cut, Whole.substr(0, Whole.size() * Percent / 100));
        Progress.clear();
        TRecordingMemo Log;
        EXPECT_FALSE(Dm->RestoreBase(Cut.string(), Existing.File(), &Log));
        ASSERT_GE(Log.Lines.size(), 3u) << Log.All();
        const auto Abort = std::find(Log.Lines.begin(), Log.Lines.end(), "Восстановление прервано из-за ошибки.");
        ASSERT_NE(Abort, Log.Lines.end()) << Log.All();
        // The server's output either just stops (without an error) or, depending on its timing, breaks off.
        EXPECT_TRUE(*(Abort - 1) == NotReadToEnd || *(Abort - 1) == "Error reading data from the connection.")
            << Log.All();
        // The progress display saw the restore start, and no closing line.
        EXPECT_FALSE(Progress.empty());
        // None of the progress lines of a cut restore may carry the finishing message number.
        for (const std::string& Line : Progress)
            EXPECT_NE(GbakMessageNumber(Line), GbakFinishing) << Line;
        for (auto Line = Abort + 1; Line != Log.Lines.end(); ++Line)
            EXPECT_EQ(Line->rfind("Повреждённая база данных была удалена: " + Existing.File() + ".", 0), 0u) << *Line;
        for (const std::string& Line : Log.Lines)
            EXPECT_FALSE(IsVerboseLine(Line)) << Line;
        EXPECT_TRUE(ReadFile(Existing.File()) == Before) << "the database was changed";
        EXPECT_EQ(FileNames(Sandbox()), FilesBefore);
    }

    // The whole backup still restores, and its log has no verbose lines either.
    Progress.clear();
    TRecordingMemo Log;
    ASSERT_TRUE(Dm->RestoreBase(BackupFile, Existing.File(), &Log)) << Log.All();
    for (const std::string& Line : Log.Lines)
        EXPECT_FALSE(IsVerboseLine(Line)) << Line;
    ASSERT_GE(Progress.size(), 2u);
    // A complete restore reports the finishing message and then the online-flags message as its
    // last two progress lines.
    EXPECT_EQ(GbakMessageNumber(Progress[Progress.size() - 2]), GbakFinishing) << Progress[Progress.size() - 2];
    EXPECT_EQ(GbakMessageNumber(Progress.back()), GbakOnlineFlags) << Progress.back();
    EXPECT_NE(IsqlRun(Existing.File(), "set list on; select count(*) from T;\n").find("20000"), std::string::npos);
}

// When the server leaves the restored database offline without reporting an error, RestoreBase
// must still fail. The last three lines are the offline explanation, the abort line and the
// deletion of its own file. The server's account, with its division error, is logged, and the old
// database stays byte for byte.
TEST_F(DmTest, RestoreThatLeavesTheDatabaseOfflineIsAFailure) {
    // An expression index over a function that fails on a stored row: the restore cannot activate it and leaves
    // the new database offline, which the server reports without an error.
    ScratchDatabase Source(Sandbox() / "source.fdb",
                           "set term ^;\n"
                           "create function F(X integer) returns integer as begin return X; end^\n"
                           "set term ;^\n"
                           "create table T (X integer);\n"
                           "commit;\n"
                           "insert into T values (0);\n"
                           "insert into T values (1);\n"
                           "commit;\n"
                           "create index T_F on T computed by (F(X));\n"
                           "commit;\n"
                           "set term ^;\n"
                           "alter function F(X integer) returns integer as begin return 1 / X; end^\n"
                           "set term ;^\n");
    const std::string BackupFile = (Sandbox() / "source.fbk").string();
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Source.File()), BackupFile, nullptr));
    ScratchDatabase Existing(Sandbox() / "existing.fdb", KeepSql);
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Existing.File()); }));
    const std::string Before = ReadFile(Existing.File());

    TRecordingMemo Log;
    EXPECT_FALSE(Dm->RestoreBase(BackupFile, Existing.File(), &Log));
    ASSERT_GE(Log.Lines.size(), 5u) << Log.All();
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 3], "Сервер Firebird не смог активировать индексы и оставил восстановленную "
                                               "базу данных отключённой; она не заменяет прежнюю")
        << Log.All();
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 2], "Восстановление прервано из-за ошибки.") << Log.All();
    EXPECT_EQ(Log.Lines.back().rfind("Повреждённая база данных была удалена: " + Existing.File() + ".", 0), 0u)
        << Log.All();
    // The server's own account of it is logged.
    EXPECT_NE(Log.All().find("divide"), std::string::npos) << Log.All();
    for (const std::string& Line : Log.Lines)
        EXPECT_FALSE(IsVerboseLine(Line)) << Line;
    EXPECT_TRUE(ReadFile(Existing.File()) == Before) << "the database was changed";
    EXPECT_EQ(FileNames(Sandbox()), (std::set<std::string>{"source.fdb", "source.fbk", "existing.fdb"}));
}

// Moves the file's modification time an hour back (not following a symbolic link).
void Backdate(const fs::path& File) {
    // Access and modification times are both set one hour back.
    timespec Times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    // AT_SYMLINK_NOFOLLOW makes a symbolic link get the old time itself, while its target keeps
    // its own.
    ASSERT_EQ(utimensat(AT_FDCWD, File.c_str(), Times, AT_SYMLINK_NOFOLLOW), 0) << File;
}

// Before restoring, RestoreBase removes files of the form "<name>.<16 lowercase hex
// digits>.restoring" in the target's directory, including those of other targets. It removes them
// only when they are an hour old, unlocked, not open in any process and not held by the server.
// Names that differ in case, suffix, empty prefix or digit count are kept, as are a directory and
// a link of such names. Exactly two deletions are logged, right after the start line.
TEST_F(DmTest, RestoreRemovesTheLeftoversOfKilledRestoresThatNoOneHolds) {
    ScratchDatabase Source(Sandbox() / "source.fdb", InitSql);
    const std::string BackupFile = (Sandbox() / "source.fbk").string();
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Source.File()), BackupFile, nullptr));
    const fs::path Dir = Sandbox() / "db";
    fs::create_directory(Dir);
    // The server's account must be able to create the restored file in this directory.
    fs::permissions(Dir, fs::perms::all);
    const std::string Target = (Dir / "shop.fdb").string();

    const std::vector<std::string> Stale = {"shop.fdb.0123456789abcdef.restoring",
                                            "other.fdb.00000000000000ff.restoring"};
    const std::vector<std::string> Kept = {
        "shop.fdb.1111111111111111.restoring", // written a moment ago
        "shop.fdb.2222222222222222.restoring", // locked
        "shop.fdb.3333333333333333.restoring", // open in another process
        "shop.fdb.0123456789ABCDEF.restoring", "shop.fdb.0123456789abcdef.restoring.bak", ".0123456789abcdef.restoring",
        "shop.fdb.012345678abcdef.restoring",  "shop.fdb.0123456789abcdef.fdb",
    };
    // Every name is written and backdated; the lines below then make three of the kept files
    // fresh, locked or open.
    for (const auto& Names : {Stale, Kept})
        for (const std::string& Name : Names) {
            WriteFile(Dir / Name, "leftover");
            Backdate(Dir / Name);
        }
    // Rewriting Kept[0] gives it a current time again.
    WriteFile(Dir / Kept[0], "leftover");
    TFileLock Lock;
    // The lock is held for the whole restore.
    ASSERT_EQ(Lock.TryLock((Dir / Kept[1]).string()), TFileLock::Locked);
    int Ready[2];
    ASSERT_EQ(pipe(Ready), 0);
    // The child opens Kept[2] and reports through the pipe. pause keeps it alive, with the file
    // open, until the parent kills it.
    const pid_t Holder = fork();
    if (Holder == 0) {
        const int Fd = open((Dir / Kept[2]).c_str(), O_RDONLY);
        if (Fd < 0 || write(Ready[1], "x", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char Byte = 0;
    // Reading the byte blocks until the child has the file open, so the restore never starts
    // before then.
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
    // A database the server has open, and a directory and a link of such names.
    ScratchDatabase Held(Dir / "held.fdb.4444444444444444.restoring", KeepSql);
    TFbDatabase User(UserParams(Held.File()));
    Backdate(Held.File());
    fs::create_directory(Dir / "dir.5555555555555555.restoring");
    // The link points at Stale[0], which is itself deleted; the link must stay.
    fs::create_symlink(Dir / Stale[0], Dir / "link.6666666666666666.restoring");
    Backdate(Dir / "link.6666666666666666.restoring");

    TRecordingMemo Log;
    const bool Restored = Dm->RestoreBase(BackupFile, Target, &Log);
    // The child is killed and reaped before any ASSERT below can return early and leave it
    // running.
    kill(Holder, SIGKILL);
    waitpid(Holder, nullptr, 0);
    close(Ready[0]);
    close(Ready[1]);
    ASSERT_TRUE(Restored) << Log.All();
    ASSERT_GE(Log.Lines.size(), 5u) << Log.All();
    // A set of lines one and two, because the order in which the two files are deleted is not
    // fixed.
    EXPECT_EQ(std::set<std::string>(Log.Lines.begin() + 1, Log.Lines.begin() + 3),
              (std::set<std::string>{"Удалён файл прерванного восстановления: " + (Dir / Stale[0]).string(),
                                     "Удалён файл прерванного восстановления: " + (Dir / Stale[1]).string()}));
    // No other deletion line may appear anywhere in the log.
    EXPECT_EQ(std::count_if(Log.Lines.begin(), Log.Lines.end(),
                            [](const std::string& Line) {
                                return Line.rfind("Удалён файл прерванного восстановления: ", 0) == 0;
                            }),
              2)
        << Log.All();

    std::set<std::string> Expected(Kept.begin(), Kept.end());
    Expected.insert({"shop.fdb", "held.fdb.4444444444444444.restoring", "dir.5555555555555555.restoring",
                     "link.6666666666666666.restoring"});
    EXPECT_EQ(FileNames(Dir), Expected);
    // The file the child held open still has its content.
    EXPECT_EQ(ReadFile(Dir / Kept[2]), "leftover");
    // The held database is still usable through the user's attachment.
    TFbTransaction Work(User);
    EXPECT_EQ(QueryFirstColumn(Work, "select X from KEEP"), std::vector<std::string>{"42"});
    Work.Commit();
    User.Disconnect();
    EXPECT_EQ(Contents(Target), Contents(Source.File()));
    IsqlRun(Target, "drop database;\n");
}

// When a user holds the target, the restore is refused before anything else happens. The log has
// exactly three lines, the second naming the file as in use. Once the file is free, the same
// restore succeeds, here with no log at all.
TEST_F(DmTest, RestoreOverADatabaseInUseIsRefusedBeforeItStarts) {
    ScratchDatabase Source(Sandbox() / "source.fdb", InitSql);
    const std::string BackupFile = (Sandbox() / "source.fbk").string();
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Source.File()), BackupFile, nullptr));
    ScratchDatabase Existing(Sandbox() / "existing.fdb", KeepSql);

    TFbDatabase User(UserParams(Existing.File()));
    // Waits until the attachment shows in IsFileFree, so the refusal is the one under test.
    ASSERT_TRUE(WaitFor([&] { return !IsFileFree(Existing.File()); }));
    const std::string Before = ReadFile(Existing.File());

    TRecordingMemo Log;
    EXPECT_FALSE(Dm->RestoreBase(BackupFile, Existing.File(), &Log));
    ASSERT_EQ(Log.Lines.size(), 3u) << Log.All();
    EXPECT_NE(Log.Lines[1].find("используется"), std::string::npos) << Log.Lines[1];
    EXPECT_NE(Log.Lines[1].find(Existing.File()), std::string::npos) << Log.Lines[1];
    EXPECT_EQ(Log.Lines[2], "Восстановление прервано из-за ошибки.");
    ExpectLeftAlone(Existing.File(), Before, User);
    // Free again, the same restore goes through.
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Existing.File()); }));
    EXPECT_TRUE(Dm->RestoreBase(BackupFile, Existing.File(), nullptr));
    EXPECT_EQ(Contents(Existing.File()), Contents(Source.File()));
}

// The archive's mode, including the special bits through the 07777 mask, is exactly 0640, and its
// owner is the server's account.
TEST_F(DmTest, ArchiveIsForTheServersUserAndGroupOnly) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    const std::string BackupFile = (Sandbox() / "shop.fbk").string();
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Db.File()), BackupFile, nullptr));
    struct stat Info {};
    ASSERT_EQ(stat(BackupFile.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    const passwd* Server = getpwnam("firebird");
    ASSERT_NE(Server, nullptr);
    EXPECT_EQ(Info.st_uid, Server->pw_uid);
}

// A failed backup deletes only a file it created. With a fresh name, the server fails on the
// missing database before any archive exists. An older archive at the target survives both a wrong
// password and a missing database, and no damaged-archive line is logged.
TEST_F(DmTest, FailedBackupDeletesOnlyTheFileItWrote) {
    const std::string Missing = (Sandbox() / "no-such.fdb").string();

    // A fresh name: the server fails on the database before it creates the archive, so nothing is there to delete.
    const std::string Fresh = (Sandbox() / "fresh.fbk").string();
    TRecordingMemo Log;
    EXPECT_FALSE(Dm->BackupBase(BaseFor(Missing), Fresh, &Log));
    ASSERT_EQ(Log.Lines.size(), 3u) << Log.All();
    EXPECT_EQ(Log.Lines[0], "Архивация \"Склад\" началась...");
    EXPECT_NE(Log.Lines[1].find("no-such.fdb"), std::string::npos) << Log.All();
    EXPECT_EQ(Log.Lines[2], "Архивация прервана из-за ошибки.");
    EXPECT_FALSE(fs::exists(Fresh));

    // An older archive of that name that the failed run never wrote stays.
    const fs::path Older = Sandbox() / "older.fbk";
    WriteFile(Older, "an older archive");
    // Wrong password first, then the right one with the missing database.
    for (const bool WrongPassword : {true, false}) {
        SCOPED_TRACE(WrongPassword ? "wrong password" : "missing database");
        Setting->SYSDBAPassword = WrongPassword ? "not-the-password" : SysdbaPassword();
        TRecordingMemo Again;
        EXPECT_FALSE(Dm->BackupBase(BaseFor(Missing), Older.string(), &Again));
        EXPECT_EQ(ReadFile(Older), "an older archive") << Again.All();
        EXPECT_EQ(Again.All().find("Повреждённый архив"), std::string::npos) << Again.All();
        ExpectNoPassword(Again);
    }
}

// A 1 MiB tmpfs cannot hold the backup of several megabytes. The log has exactly three lines, with
// the server's disk-full text in the middle, and no file remains. The test is skipped without
// tmpfs.
TEST_F(DmTest, BackupThatRunsOutOfDiskLeavesNoPartialFile) {
    ScratchDatabase Db(Sandbox() / "big.fdb", ManyRowsSql, 4096);
    SmallTmpfs Full(Sandbox() / "full", "1m");
    if (!Full.Available())
        GTEST_SKIP() << "no tmpfs";
    const std::string BackupFile = (Full.Path() / "big.fbk").string();
    TRecordingMemo Log;
    EXPECT_FALSE(Dm->BackupBase(BaseFor(Db.File()), BackupFile, &Log));
    // The server removes its own partial file before it reports the error: nothing is left for the run to delete.
    ASSERT_EQ(Log.Lines.size(), 3u) << Log.All();
    EXPECT_NE(Log.Lines[1].find("free disk space exhausted"), std::string::npos) << Log.All();
    EXPECT_EQ(Log.Lines[2], "Архивация прервана из-за ошибки.");
    EXPECT_FALSE(fs::exists(BackupFile)) << Log.All();
}

// The run reports the empty archive under its temporary name "<archive>.<suffix>.part". It then
// aborts and deletes that temporary name, so the archive directory ends up empty.
TEST_F(DmTest, ArchiveTheServerLeftEmptyIsDeletedAndTheLogSaysSo) {
    // The server writes into the file it opened while an empty file takes the name: it reports success, the run
    // finds an empty backup of its own making and deletes it.
    ScratchDatabase Db(Sandbox() / "big.fdb", ManyRowsSql, 4096);
    const fs::path ArcDir = Sandbox() / "arc";
    fs::create_directory(ArcDir);
    fs::permissions(ArcDir, fs::perms::all);
    const std::string BackupFile = (ArcDir / "big.fbk").string();
    TRecordingMemo Log;
    {
        SwapOnCreate Emptier(ArcDir, true);
        // Without a working watch on the directory, the swap cannot happen and the test stops.
        ASSERT_TRUE(Emptier.Watching());
        EXPECT_FALSE(Dm->BackupBase(BaseFor(Db.File()), BackupFile, &Log));
        // Exactly one file was swapped during the backup.
        ASSERT_EQ(Emptier.Swapped(), 1) << Log.All();
    }
    // The server wrote a temporary name beside the archive, "big.fbk.{random}.part".
    ASSERT_EQ(Log.Lines.size(), 4u) << Log.All();
    const std::string Empty = "Сервер сообщил о завершении архивации, но файл архива пуст: ";
    ASSERT_EQ(Log.Lines[1].rfind(Empty, 0), 0u) << Log.All();
    // The temporary name is whatever follows the message prefix in the second line.
    const std::string Temp = Log.Lines[1].substr(Empty.size());
    EXPECT_EQ(Temp.rfind(BackupFile + ".", 0), 0u) << Temp;
    EXPECT_EQ(Temp.substr(Temp.size() - 5), ".part");
    EXPECT_EQ(Log.Lines[2], "Архивация прервана из-за ошибки.");
    EXPECT_EQ(Log.Lines[3], "Повреждённый архив был удалён: " + Temp);
    EXPECT_TRUE(FileNames(ArcDir).empty());
}

// The file standing at the target survives a backup that runs out of disk, and no temporary is
// left beside it on the tmpfs.
TEST_F(DmTest, FailedBackupOverAnArchiveKeepsIt) {
    ScratchDatabase Db(Sandbox() / "big.fdb", ManyRowsSql, 4096);
    SmallTmpfs Full(Sandbox() / "full", "1m");
    if (!Full.Available())
        GTEST_SKIP() << "no tmpfs";
    // The user agreed to replace this file; the backup runs out of disk.
    const fs::path BackupFile = Full.Path() / "big.fbk";
    WriteFile(BackupFile, "the archive of last week");
    TRecordingMemo Log;
    EXPECT_FALSE(Dm->BackupBase(BaseFor(Db.File()), BackupFile.string(), &Log));
    ASSERT_GE(Log.Lines.size(), 3u) << Log.All();
    EXPECT_NE(Log.All().find("free disk space exhausted"), std::string::npos) << Log.All();
    EXPECT_EQ(ReadFile(BackupFile), "the archive of last week");
    EXPECT_EQ(FileNames(Full.Path()), std::set<std::string>{"big.fbk"});
}

// On success, the old file at the target is replaced by a real backup, which RestoredDatabase can
// restore, and no temporary is left.
TEST_F(DmTest, BackupOverAnArchiveReplacesItOnSuccess) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    const fs::path ArcDir = Sandbox() / "arc";
    fs::create_directory(ArcDir);
    fs::permissions(ArcDir, fs::perms::all);
    const fs::path BackupFile = ArcDir / "shop.fbk";
    WriteFile(BackupFile, "the archive of last week");
    TRecordingMemo Log;
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Db.File()), BackupFile.string(), &Log)) << Log.All();
    EXPECT_EQ(Log.Lines[1], "Создан архив: " + BackupFile.string());
    EXPECT_EQ(FileNames(ArcDir), std::set<std::string>{"shop.fbk"});
    RestoredDatabase Restored(BackupFile, Sandbox() / "restored.fdb");
    EXPECT_TRUE(Restored.Ok()) << Restored.Output();
}

// A "<archive>.<16 lowercase hex>.part" file of the same target is removed before the backup, and
// its removal is logged first. That happens only while no other process holds a shared lock on the
// archive directory. Names with a non-hex digit, another target, 15 digits or no digits are never
// touched.
TEST_F(DmTest, LeftoversOfAKilledBackupGoWithTheNextIntoTheSameFile) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    const fs::path ArcDir = Sandbox() / "arc";
    fs::create_directory(ArcDir);
    fs::permissions(ArcDir, fs::perms::all);
    const fs::path BackupFile = ArcDir / "shop.fbk";
    const std::string Leftover = "shop.fbk.0123456789abcdef.part";
    const std::set<std::string> Others = {"shop.fbk.0123456789abcdeg.part", "other.fbk.0123456789abcdef.part",
                                          "shop.fbk.0123456789abcde.part", "shop.fbk.part"};
    for (const bool OtherWindowBacksUp : {true, false}) {
        SCOPED_TRACE(OtherWindowBacksUp ? "another backup runs" : "alone");
        // Each pass starts without an archive at the target.
        fs::remove(BackupFile);
        for (const auto& Name : Others)
            WriteFile(ArcDir / Name, "not ours");
        WriteFile(ArcDir / Leftover, "unfinished");
        // The descriptor on the directory itself carries the flock; it is closed after the backup
        // in both passes.
        const int Directory = ::open(ArcDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(Directory, 0);
        if (OtherWindowBacksUp) {
            ASSERT_EQ(::flock(Directory, LOCK_SH), 0);
        }
        TRecordingMemo Log;
        // The result is kept, so the directory is closed before the ASSERT can return early.
        const bool Done = Dm->BackupBase(BaseFor(Db.File()), BackupFile.string(), &Log);
        ::close(Directory);
        ASSERT_TRUE(Done) << Log.All();
        std::vector<std::string> Expected = {"Архивация \"Склад\" началась..."};
        std::set<std::string> Left = Others;
        Left.insert("shop.fbk");
        if (OtherWindowBacksUp)
            Left.insert(Leftover);
        else
            Expected.push_back("Удалён незавершённый файл прерванной архивации: " + (ArcDir / Leftover).string());
        Expected.push_back("Создан архив: " + BackupFile.string());
        Expected.push_back("Ручная архивация успешна завершена.");
        EXPECT_EQ(Log.Lines, Expected);
        EXPECT_EQ(FileNames(ArcDir), Left);
    }
}

// When the first ".part" file is created, the callback writes a file at the final archive name.
// The backup must still succeed without overwriting that file, ending under the name with "_2"
// before the extension instead.
TEST_F(DmTest, ArchiveThatAppearsDuringTheBackupIsNeverWrittenOver) {
    // The service archives the same database in the same minute under the name the dialog proposed.
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    const fs::path ArcDir = Sandbox() / "arc";
    fs::create_directory(ArcDir);
    fs::permissions(ArcDir, fs::perms::all);
    const fs::path BackupFile = ArcDir / "shop 2026_12_16 03-00.fbk";
    int Planted = 0;
    TRecordingMemo Log;
    {
        DirectoryWatch Watch(ArcDir, IN_CREATE, [&](const std::string& Name, std::uint32_t) {
            // The size check comes before substr; Planted++ == 0 lets only the first ".part"
            // trigger the write.
            if (Name.size() > 5 && Name.substr(Name.size() - 5) == ".part" && Planted++ == 0)
                WriteFile(BackupFile, "the service's archive");
        });
        ASSERT_TRUE(Watch.Watching());
        ASSERT_TRUE(Dm->BackupBase(BaseFor(Db.File()), BackupFile.string(), &Log)) << Log.All();
    }
    EXPECT_EQ(Planted, 1);
    EXPECT_EQ(ReadFile(BackupFile), "the service's archive");
    const fs::path Next = ArcDir / "shop 2026_12_16 03-00_2.fbk";
    EXPECT_EQ(Log.Lines[1], "Создан архив: " + Next.string());
    EXPECT_EQ(FileNames(ArcDir), (std::set<std::string>{BackupFile.filename().string(), Next.filename().string()}));
}

// A backup aimed at a database file is refused with a three-line log. That holds both for another
// database that a user holds and for the source database itself. The other file stays byte for
// byte, and the source still answers queries once the user has disconnected.
TEST_F(DmTest, BackupNeverWritesOverADatabase) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    ScratchDatabase Other(Sandbox() / "other.fdb", "create table KEEP (X integer);\n");
    TFbDatabase User(UserParams(Other.File()));
    ASSERT_TRUE(WaitFor([&] { return !IsFileFree(Other.File()); }));
    const std::string OtherBefore = ReadFile(Other.File());

    for (const std::string& Target : {Other.File(), Db.File()}) {
        SCOPED_TRACE(Target);
        TRecordingMemo Log;
        EXPECT_FALSE(Dm->BackupBase(BaseFor(Db.File()), Target, &Log));
        ASSERT_EQ(Log.Lines.size(), 3u) << Log.All();
        EXPECT_EQ(Log.Lines[2], "Архивация прервана из-за ошибки.");
    }
    EXPECT_TRUE(ReadFile(Other.File()) == OtherBefore);
    User.Disconnect();
    EXPECT_NE(IsqlRun(Db.File(), "set list on; select count(*) from T;\n").find("3"), std::string::npos);
}

TEST_F(DmTest, ValidationOfAHealthyDatabaseFindsNothing) {
    ScratchDatabase Db(Sandbox() / "healthy.fdb", InitSql);
    TRecordingMemo Log;
    // A healthy database logs exactly the start line and the no-errors line.
    EXPECT_TRUE(Dm->ValidateBase(BaseFor(Db.File()), &Log));
    EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Проверка \"Склад\" началась...", "Ошибок не обнаружено."}));
}

// Three data pages of T, in the middle of the table, are damaged in a copy. Validation must fail
// with the server's summary and without an abort line, and must log no empty line. The untouched
// original still validates.
TEST_F(DmTest, ValidationOfDamagedPagesReportsThemAndFails) {
    constexpr size_t PageSize = 4096;
    ScratchDatabase Db(Sandbox() / "healthy.fdb", ManyRowsSql, PageSize);
    const std::string Relation =
        IsqlRun(Db.File(), "set list on; select RDB$RELATION_ID from RDB$RELATIONS where RDB$RELATION_NAME = 'T';\n");
    // The number is read from the first run of digits in the isql output.
    const int RelationId = std::stoi(Relation.substr(Relation.find_first_of("0123456789")));
    // Copied only once the server has let go of the file, so the copy is a consistent database.
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Db.File()); }));
    const fs::path Damaged = Sandbox() / "damaged.fdb";
    std::string Bytes = ReadFile(Db.File());

    // Data pages (type 5) of table T: scribble over the records of three of them in the middle of the table.
    std::vector<size_t> Pages;
    // Page 0 is skipped, and the loop stops at the last whole page of the file.
    for (size_t Page = 1; (Page + 1) * PageSize <= Bytes.size(); ++Page) {
        const unsigned char* At = reinterpret_cast<const unsigned char*>(Bytes.data() + Page * PageSize);
        // The type byte sits at offset 0. The two bytes at offsets 20 and 21, read little-endian,
        // must equal T's relation id.
        if (At[0] == 5 && (At[20] | (At[21] << 8)) == RelationId)
            Pages.push_back(Page);
    }
    ASSERT_GT(Pages.size(), 10u);
    // With 40 matching pages, indices 20, 21 and 22 are hit: 1000 bytes from offset 64 of each
    // page are overwritten with 0xAB.
    for (size_t Index = Pages.size() / 2; Index < Pages.size() / 2 + 3; ++Index)
        Bytes.replace(Pages[Index] * PageSize + 64, 1000, std::string(1000, '\xAB'));
    WriteFile(Damaged, Bytes);
    // The copy is the test's own file, so the server needs to own it before it can open it.
    GiveToFirebird(Damaged);

    TRecordingMemo Log;
    EXPECT_FALSE(Dm->ValidateBase(BaseFor(Damaged.string(), "Повреждённая"), &Log));
    ASSERT_GE(Log.Lines.size(), 3u) << Log.All();
    EXPECT_EQ(Log.Lines.front(), "Проверка \"Повреждённая\" началась...");
    EXPECT_EQ(Log.Lines.back(), "Проверка выявила ошибки.");
    EXPECT_NE(Log.All().find("Summary of validation errors"), std::string::npos) << Log.All();
    EXPECT_EQ(Log.All().find("Проверка прервана"), std::string::npos) << Log.All();
    for (const auto& Line : Log.Lines)
        EXPECT_FALSE(Line.empty());

    // The healthy original says so.
    TRecordingMemo Healthy;
    EXPECT_TRUE(Dm->ValidateBase(BaseFor(Db.File()), &Healthy)) << Healthy.All();
    IsqlRun(Damaged.string(), "drop database;\n", false);
}

// A missing file and a wrong password each end validation with exactly three log lines: start, a
// non-empty cause and the abort line, with no password.
TEST_F(DmTest, ValidationThatCannotRunIsAborted) {
    ScratchDatabase Db(Sandbox() / "healthy.fdb", InitSql);
    struct TCase {
        const char* Name;
        std::string File;
        std::string Password;
    };
    for (const TCase& Case : {TCase{"missing file", (Sandbox() / "no-such.fdb").string(), SysdbaPassword()},
                              TCase{"wrong password", Db.File(), "not-the-password"}}) {
        SCOPED_TRACE(Case.Name);
        Setting->SYSDBAPassword = Case.Password;
        TRecordingMemo Log;
        EXPECT_FALSE(Dm->ValidateBase(BaseFor(Case.File), &Log));
        ASSERT_EQ(Log.Lines.size(), 3u) << Log.All();
        EXPECT_FALSE(Log.Lines[1].empty());
        EXPECT_EQ(Log.Lines[2], "Проверка прервана из-за ошибки.");
        ExpectNoPassword(Log);
    }
}

// TestConnect on a file of 8192 'z' bytes shows exactly one error box, which names the file and
// not the password, and leaves no connection. On a real database it succeeds without a new box and
// disconnects, so the file becomes free again.
TEST_F(DmTest, TestConnectOnAFileThatIsNoDatabase) {
    const fs::path NoDatabase = Sandbox() / "letter.fdb";
    WriteFile(NoDatabase, std::string(8192, 'z'));
    GiveToFirebird(NoDatabase);
    Dm->SetConnectParams(NoDatabase.string(), "WIN1251", "", 3);
    EXPECT_FALSE(Dm->TestConnect());
    ASSERT_EQ(Prompter.Boxes.size(), 1u);
    EXPECT_EQ(Prompter.Boxes[0].first, "Ошибка тестового подключения");
    // The server's own words about the file.
    EXPECT_NE(Prompter.Boxes[0].second.find("letter.fdb"), std::string::npos) << Prompter.Boxes[0].second;
    EXPECT_EQ(Prompter.Boxes[0].second.find(SysdbaPassword()), std::string::npos);
    EXPECT_FALSE(Dm->DataBase.Connected());

    ScratchDatabase Db(Sandbox() / "real.fdb", InitSql);
    Dm->SetConnectParams(Db.File(), "NONE", "", 3);
    EXPECT_TRUE(Dm->TestConnect());
    EXPECT_EQ(Prompter.Boxes.size(), 1u);
    EXPECT_FALSE(Dm->DataBase.Connected());
    EXPECT_TRUE(WaitFor([&] { return IsFileFree(Db.File()); })) << "the test connection was let go";
}

// IsFileFree is false while Dm's connection holds the file and true after it disconnects. A file
// that does not exist also counts as not free.
TEST_F(DmTest, IsFileFreeFollowsAnOpenConnection) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Db.File()); }));
    Dm->SetConnectParams(Db.File(), "UTF8", "", 3);
    Dm->DataBase.Connect();
    EXPECT_FALSE(IsFileFree(Db.File()));
    Dm->DataBase.Disconnect();
    EXPECT_TRUE(WaitFor([&] { return IsFileFree(Db.File()); }));
    EXPECT_FALSE(IsFileFree((Sandbox() / "no-such.fdb").string()));
}

class DmScriptTest : public DmTest {
protected:
    // What the script dialog does around a run.
    bool RunScript(const std::string& Text, TRecordingMemo& Log) {
        // The script dialog's sequence: write the file, connect, run, disconnect. The database is
        // released whatever the script does.
        const fs::path File = Sandbox() / "script.sql";
        WriteFile(File, Text);
        Dm->SetConnectParams(Db->File(), "UTF8", "", 3);
        Dm->DataBase.Connect();
        const bool Result = Dm->ExecuteScript(File.string(), &Log);
        Dm->DataBase.Disconnect();
        return Result;
    }
    // The script database is queried through isql with list output.
    std::string Query(const std::string& Sql) { return IsqlRun(Db->File(), "set list on;\n" + Sql); }

    // Each script test starts from a fresh script.fdb holding table T with a primary key.
    void SetUp() override {
        DmTest::SetUp();
        Db = std::make_unique<ScratchDatabase>(Sandbox() / "script.fdb",
                                               "create table T (ID integer not null primary key);\n");
    }
    void TearDown() override {
        Db.reset();
        DmTest::TearDown();
    }
    std::unique_ptr<ScratchDatabase> Db;
};

TEST_F(DmScriptTest, ThirdOfFiveStatementsFailsTheRestIsCommitted) {
    TRecordingMemo Log;
    const bool Result = RunScript("-- five inserts, the third one clashes with the first\n"
                                  "insert into T values (1);\n"
                                  "insert into T values (2);\n"
                                  "\n"
                                  "insert into T\n"
                                  "  values (1);\n"
                                  "insert into T values (4);\n"
                                  "insert into T values (5);\n",
                                  Log);
    EXPECT_FALSE(Result);
    EXPECT_TRUE(Dm->ScriptFailed());
    ASSERT_EQ(Log.Lines.size(), 4u) << Log.All();
    EXPECT_EQ(Log.Lines[0], "Выполнение скрипта...");
    // The logged error line starts with a CR LF pair.
    EXPECT_EQ(Log.Lines[1], "\r\nОшибка в строке номер: 5");
    EXPECT_NE(Log.Lines[2].find("PRIMARY or UNIQUE KEY"), std::string::npos) << Log.Lines[2];
    EXPECT_EQ(Log.Lines[3], "Скрипт выполнен некорректно.");
    // 1 and 2 were rolled back with the failure; 4 and 5 ran in a new transaction, committed at the end.
    const std::string Rows = Query("select ID from T order by ID;\n");
    EXPECT_EQ(Rows.find(" 1\n"), std::string::npos) << Rows;
    EXPECT_EQ(Rows.find(" 2\n"), std::string::npos) << Rows;
    EXPECT_NE(Rows.find(" 4\n"), std::string::npos) << Rows;
    EXPECT_NE(Rows.find(" 5\n"), std::string::npos) << Rows;

    // The next clean run clears the failure.
    TRecordingMemo Clean;
    // A clean run resets ScriptFailed and logs only the start and success lines.
    EXPECT_TRUE(RunScript("insert into T values (6);\n", Clean));
    EXPECT_FALSE(Dm->ScriptFailed());
    EXPECT_EQ(Clean.Lines, (std::vector<std::string>{"Выполнение скрипта...", "Скрипт выполнен успешно."}));
}

// Inside SET TERM, statements end at "^". A semicolon in a line comment or in the literal 'a;b'
// ends nothing, and the trigger numbers the two rows 1 and 2.
TEST_F(DmScriptTest, SetTermWithProceduresAndTriggers) {
    TRecordingMemo Log;
    const bool Result = RunScript("create generator G_ITEM;\n"
                                  "create table ITEM (ID integer not null primary key, NAME varchar(20));\n"
                                  "SET TERM ^ ;\n"
                                  "create trigger ITEM_BI for ITEM before insert as\n"
                                  "begin\n"
                                  "  if (new.ID is null) then new.ID = gen_id(G_ITEM, 1); -- ; in a comment\n"
                                  "end^\n"
                                  "create procedure ADD_ITEM (N varchar(20)) as\n"
                                  "begin\n"
                                  "  insert into ITEM (NAME) values (:N);\n"
                                  "end^\n"
                                  "SET TERM ; ^\n"
                                  "execute procedure ADD_ITEM('a;b');\n"
                                  "execute procedure ADD_ITEM('c');\n",
                                  Log);
    EXPECT_TRUE(Result) << Log.All();
    EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Выполнение скрипта...", "Скрипт выполнен успешно."}));
    const std::string Rows = Query("select ID || ':' || NAME from ITEM order by ID;\n");
    EXPECT_NE(Rows.find("1:a;b"), std::string::npos) << Rows;
    EXPECT_NE(Rows.find("2:c"), std::string::npos) << Rows;
}

// A database trigger raises NO_COMMIT at commit whenever row 99 exists, so the insert itself
// succeeds but the commit fails. ExecuteScript must report failure with the server's message, and
// the row must not be stored.
TEST_F(DmScriptTest, ACommitTheServerRefusesIsNoSuccess) {
    // A database trigger that refuses every commit of work on table T.
    Db->Isql("create exception NO_COMMIT 'commit refused';\n"
             "create table FLAG (X integer);\n"
             "set term ^;\n"
             "create trigger REFUSE_COMMIT on transaction commit as\n"
             "begin\n"
             "  if (exists(select 1 from T where ID = 99)) then exception NO_COMMIT;\n"
             "end^\n"
             "set term ;^\n");
    TRecordingMemo Log;
    EXPECT_FALSE(RunScript("insert into T values (99);\n", Log));
    ASSERT_GE(Log.Lines.size(), 3u) << Log.All();
    EXPECT_NE(Log.All().find("commit refused"), std::string::npos) << Log.All();
    EXPECT_EQ(Log.Lines.back(), "Скрипт выполнен некорректно.");
    EXPECT_EQ(Query("select count(*) from T where ID = 99;\n").find(" 1\n"), std::string::npos);
}

// "/dev/null" is refused as not a regular file before any server call. Afterwards it is still a
// character device, so nothing replaced it.
TEST_F(DmTest, BackupIntoWhatIsNoFileIsRefused) {
    // The server would write the whole backup into /dev/null and call it done; there would be no archive all the
    // same, and the device is no archive to replace.
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    TRecordingMemo Log;
    EXPECT_FALSE(Dm->BackupBase(BaseFor(Db.File()), "/dev/null", &Log));
    ASSERT_EQ(Log.Lines.size(), 3u) << Log.All();
    EXPECT_EQ(Log.Lines[1], "Файл архива \"/dev/null\" не является обычным файлом; архивация в него не выполняется");
    EXPECT_EQ(Log.Lines[2], "Архивация прервана из-за ошибки.");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// While the restore runs, OnEvents attaches a user to the old database at the first "gbak:" line.
// That is after the in-use check at the start. The finished restore must then refuse to replace
// the database, delete its own new file and leave the old one byte for byte.
TEST_F(DmTest, DatabaseOpenedWhileTheRestoreRunsIsNotReplaced) {
    // 8192 in the backup: the restore to the sandbox's 4096 says so in a line while it runs, and at that line a
    // user attaches to the old database, after the check at the start.
    ScratchDatabase Source(Sandbox() / "source.fdb", InitSql, 8192);
    const std::string BackupFile = (Sandbox() / "source.fbk").string();
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Source.File()), BackupFile, nullptr));
    // The backup lies in the sandbox, so its cluster size shows the block size the restore will
    // see.
    ASSERT_EQ(ClusterSize(BackupFile), 4096) << "the sandbox needs a file system of 4 KiB blocks";
    ScratchDatabase Existing(Sandbox() / "existing.fdb", KeepSql);
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Existing.File()); }));
    const std::string Before = ReadFile(Existing.File());

    const TConnectParams Params = UserParams(Existing.File());
    TFbDatabase User;
    TRecordingMemo Log;
    // Connects once only; later "gbak:" lines find the user already connected.
    Log.OnEvents = [&](const std::string& Line) {
        if (Line.rfind("gbak:", 0) == 0 && !User.Connected())
            User.Connect(Params);
    };
    EXPECT_FALSE(Dm->RestoreBase(BackupFile, Existing.File(), &Log));
    ASSERT_TRUE(User.Connected()) << Log.All();
    ASSERT_GE(Log.Lines.size(), 5u) << Log.All();
    const size_t Last = Log.Lines.size() - 1;
    // The third line from the end names the database as in use, and the last two are the abort
    // line and the deletion line.
    EXPECT_NE(Log.Lines[Last - 2].find("используется"), std::string::npos) << Log.All();
    EXPECT_EQ(Log.Lines[Last - 1], "Восстановление прервано из-за ошибки.");
    // The finished new database was this run's own file: it goes; the old one stays as it was.
    EXPECT_EQ(Log.Lines[Last].rfind("Повреждённая база данных была удалена: " + Existing.File() + ".", 0), 0u)
        << Log.Lines[Last];
    ExpectLeftAlone(Existing.File(), Before, User);
}
