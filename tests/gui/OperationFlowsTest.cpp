// What the operation dialogs check and name, without widgets; and the byte counter's view of a restore.
#include "OperationFlows.h"

#include "TestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

TEST(OperationNames, BackupAndDatabaseNames) {
    const struct {
        const char* Chosen;
        const char* Backup;   // WithBackupExtension
        const char* Database; // DatabaseNameForBackup
    } Cases[] = {
        {"/arc/shop", "/arc/shop.fbk", "/arc/shop.fdb"},
        {"/arc/shop.fbk", "/arc/shop.fbk", "/arc/shop.fdb"},
        {"/arc/shop 2011_03_07 14-05.fbk", "/arc/shop 2011_03_07 14-05.fbk", "/arc/shop 2011_03_07 14-05.fdb"},
        {"/arc/shop.old.bak", "/arc/shop.old.bak", "/arc/shop.old.fdb"},
        {"/a.b/shop", "/a.b/shop.fbk", "/a.b/shop.fdb"}, // a point in a folder name is no extension
        {"/arc/shop.zip", "/arc/shop.zip", "/arc/shop.fdb"},
    };
    for (const auto& Case : Cases) {
        // The streamed input names the failing row in the failure message, since all rows share
        // these two checks.
        EXPECT_EQ(WithBackupExtension(Case.Chosen), Case.Backup) << Case.Chosen;
        EXPECT_EQ(DatabaseNameForBackup(Case.Chosen), Case.Database) << Case.Chosen;
    }
    // An empty choice stays empty rather than becoming a bare ".fbk".
    EXPECT_EQ(WithBackupExtension(""), "");
}

// The expected name joins the archive folder, the database file's stem "Shop" and the time as
// year, month, day, hour, minute and second, each padded to two digits: 2011-03-07 14:05:09 gives
// "20110307140509".
TEST(OperationNames, OptimizationTemporaryFile) {
    TFirebirdBase Base;
    Base.DBFile = "/data/Shop.fdb";
    Base.ArcDir = "/E/Arc";
    LocalDateTime Now;
    Now.Year = 2011;
    Now.Month = 3;
    Now.Day = 7;
    Now.Hour = 14;
    Now.Minute = 5;
    Now.Second = 9;
    EXPECT_EQ(OptimizationTempFileName(Base, Now), "/E/Arc/Shop_20110307140509.tmp");
}

TEST(OperationNames, ScriptCharacterSets) {
    const auto& Sets = ScriptCharSets();
    // ASSERT rather than EXPECT: on a wrong size the test stops here, so the index checks below
    // never read a list of the wrong length.
    ASSERT_EQ(Sets.size(), 24u);
    EXPECT_EQ(Sets.front(), "ASCII");
    EXPECT_EQ(Sets[14], "NONE");
    EXPECT_EQ(Sets[20], "WIN1251");
    EXPECT_EQ(Sets.back(), "WIN1254");
}

class OperationChecksTest : public SandboxTest {};

// A file that exists is judged by its first bytes, so a ".fbk" starting with the zip signature
// counts and gbak content does not; a file that does not exist is judged by its name alone, and an
// upper-case ".ZIP" is enough.
TEST_F(OperationChecksTest, ZipArchivesAreKnownByNameOrContent) {
    WriteFile(Sandbox() / "a.fbk", std::string("PK\x03\x04", 4) + "rest");
    WriteFile(Sandbox() / "b.fbk", "gbak data");
    EXPECT_TRUE(IsZipArchive((Sandbox() / "a.fbk").string()));
    EXPECT_FALSE(IsZipArchive((Sandbox() / "b.fbk").string()));
    EXPECT_TRUE(IsZipArchive((Sandbox() / "missing.ZIP").string()));
    EXPECT_FALSE(IsZipArchive((Sandbox() / "missing.fbk").string()));
}

// Each check returns a TConfirmation holding either an Error with the field to focus, or a
// Question whose icon and default button depend on what is found on disk.
TEST_F(OperationChecksTest, ConfirmationsInTheirOrder) {
    TFirebirdBase Base;
    Base.Description = "Склад";
    Base.DBFile = (Sandbox() / "shop.fdb").string();
    const std::string Existing = (Sandbox() / "old.fbk").string();
    WriteFile(Existing, "x");

    TConfirmation C = BackupConfirmation(Base, "");
    EXPECT_EQ(C.Error, "Файл архива не указан.");
    EXPECT_EQ(C.FocusField, "edBackupFile");
    // An existing backup file gives a warning with No as the default button, so overwriting it
    // needs an explicit yes.
    C = BackupConfirmation(Base, Existing);
    EXPECT_FALSE(C.Refused());
    EXPECT_EQ(C.Question.Icon, TMsgIcon::Warning);
    EXPECT_EQ(C.Question.Default, TMsgButton::No);

    // With both names empty, the backup file is reported first, and it is quoted in the message
    // even when empty.
    C = RestoreConfirmation("", "");
    EXPECT_EQ(C.Error, "Файл архива \"\" не существует.");
    EXPECT_EQ(C.FocusField, "edBackupFile");
    // A folder is no backup file.
    C = RestoreConfirmation(Sandbox().string(), "/x.fdb");
    EXPECT_EQ(C.FocusField, "edBackupFile");
    // The backup file exists but no database is named, so the focus moves to the database field.
    C = RestoreConfirmation(Existing, "");
    EXPECT_EQ(C.Error, "Файл базы данных не указан.");
    EXPECT_EQ(C.FocusField, "edBaseFile");
    WriteFile(Sandbox() / "shop.fdb", "db");
    // The name is looked up past its "localhost:" prefix, so the shop.fdb written just above turns
    // the question into a warning.
    C = RestoreConfirmation(Existing, "localhost:" + Base.DBFile);
    EXPECT_EQ(C.Question.Icon, TMsgIcon::Warning) << "an existing database named through localhost: is seen too";

    // A file no one holds: the plain questions.
    C = DatabaseConfirmation(TCheckKind::Optimization, Base);
    EXPECT_EQ(C.Question.Text, "Начать оптимизацию базы данны \"Склад\" ?");
    EXPECT_EQ(C.Question.Icon, TMsgIcon::Question);
    C = ScriptConfirmation((Sandbox() / "none.sql").string(), Base.DBFile);
    EXPECT_EQ(C.Error, "Файл скрипта не найден.");
    EXPECT_EQ(C.FocusField, "edScriptFile");
    // A missing database counts as not free.
    WriteFile(Sandbox() / "a.sql", "select 1 from rdb$database;");
    // Running a script on a missing database still gets a question rather than an error, worded as
    // a warning about other connections.
    C = ScriptConfirmation((Sandbox() / "a.sql").string(), (Sandbox() / "none.fdb").string());
    EXPECT_EQ(C.Question.Text,
              "Возможно к базе данных подключены другие приложения. Начать выполнение скрипта всё равно?");
    Base.DBFile = (Sandbox() / "none.fdb").string();
    // Validation, unlike a script run, refuses a missing database outright.
    C = DatabaseConfirmation(TCheckKind::Validation, Base);
    EXPECT_EQ(C.Error, "Файл базы данных не найден.");
}

TEST_F(OperationChecksTest, WriteProgressFollowsTheFile) {
    TWriteProgress Progress;
    // The counter reports -1 both with no file set and while the set file does not exist yet, then
    // the file's current size once it appears.
    EXPECT_EQ(Progress.BytesWritten(), -1);
    const fs::path File = Sandbox() / "growing";
    Progress.SetFile(File.string());
    EXPECT_EQ(Progress.BytesWritten(), -1);
    WriteFile(File, std::string(1234, 'x'));
    EXPECT_EQ(Progress.BytesWritten(), 1234);
}

// A restore tells the counter the new file the server writes beside the target.
class OperationRunTest : public FirebirdTest {};

TEST_F(OperationRunTest, RestoreCountsTheBytesOfTheServersNewFile) {
    TSetting Setting(false, (Sandbox() / "Kelvara.srv").string());
    Setting.SYSDBAPassword = SysdbaPassword();
    Setting.LibraryName = "libfbclient.so.2";
    Tdm Dm(Setting);
    ScratchDatabase Db(Sandbox() / "shop.fdb", "create table T (ID integer);\ninsert into T values (1);\n");
    TFirebirdBase Base;
    Base.Description = "Склад";
    Base.DBFile = Db.File();
    const std::string Backup = (Sandbox() / "shop.fbk").string();

    // Every appended log line records the file the counter follows at that moment, so Files shows
    // which file was counted as each line arrived; ProcessEvents does nothing here.
    struct TSeen : TLogMemo {
        TWriteProgress* Progress = nullptr;
        std::vector<std::string> Files;
        void AppendLine(const std::string&) override { Files.push_back(Progress->File()); }
        void ProcessEvents() override {}
    } Seen;
    TWriteProgress Progress;
    // Progress must be set before the run, since AppendLine dereferences it.
    Seen.Progress = &Progress;
    ASSERT_TRUE(RunBackup(Dm, Base, Backup, &Seen, &Progress).Success);
    EXPECT_EQ(Seen.Files.front(), Backup) << "the backup counts its own file";
    // After the backup the counter follows no file.
    EXPECT_EQ(Progress.File(), "");

    Seen.Files.clear();
    const std::string Target = (Sandbox() / "restored.fdb").string();
    ASSERT_TRUE(RunRestore(Dm, Backup, Target, &Seen, &Progress).Success);
    // At least two lines are needed, because the second-to-last one is read below.
    ASSERT_GE(Seen.Files.size(), 2u);
    // Told before the server starts: the success lines come while the counter still follows the new file.
    const std::string& During = Seen.Files[Seen.Files.size() - 2];
    // rfind with position 0 is a prefix test: the counted file is the target name followed by a
    // dot and more, not the target itself.
    EXPECT_EQ(During.rfind(Target + ".", 0), 0u) << During;
    EXPECT_EQ(Progress.File(), "");
    EXPECT_FALSE(Dm.OnRestoreFile) << "the hook is let go after the run";
    // The restored database is dropped through isql at the end of the test.
    IsqlRun(Target, "drop database;\n");
}

} // namespace
