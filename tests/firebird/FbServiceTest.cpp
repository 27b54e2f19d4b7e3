// Backup, restore and validation through the local server's service manager.
#include "FbService.h"
#include "FbDatabase.h"
#include "FbError.h"
#include "FbTestUtil.h"
#include "TestSupport.h"

#include <ibase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

const char* InitSql = "create table T (ID integer not null primary key, NAME varchar(40));\n"
                      "insert into T values (1, 'one');\n"
                      "insert into T values (2, 'two');\n"
                      "insert into T values (3, 'три');\n";

TFbService Attach(const std::string& Password = SysdbaPassword()) {
    return TFbService(DefaultLibraryName, "sysdba", Password);
}

std::vector<std::string> RunJob(const TServiceRequest& Request) {
    TFbService Service = Attach();
    Service.Start(Request);
    std::vector<std::string> Lines;
    Service.ReadOutput([&](const std::string& Line) { Lines.push_back(Line); });
    Service.Detach();
    EXPECT_FALSE(Service.Attached());
    return Lines;
}

std::string Rows(const std::string& File) {
    return IsqlRun(File, "set list on; select ID, NAME from T order by ID;\n");
}

std::string PageSize(const std::string& File) {
    return IsqlRun(File, "set list on; select MON$PAGE_SIZE from MON$DATABASE;\n");
}

class FbService : public FirebirdTest {};

} // namespace

TEST_F(FbService, BackupMakesAFileThatGbakRestoresWithTheSameRows) {
    ScratchDatabase Db(Sandbox() / "source.fdb", InitSql);
    const fs::path Backup = Sandbox() / "source 2024_01_01 03-00.fbk";
    const auto Lines = RunJob(BackupRequest(Db.File(), Backup.string()));
    EXPECT_TRUE(Lines.empty()) << Lines.front(); // no verbose output was asked for
    ASSERT_TRUE(fs::exists(Backup));
    EXPECT_GT(fs::file_size(Backup), 0u);

    // gbak as the reference reads it back; RunFirebirdTool gives it the credentials.
    const fs::path Restored = Sandbox() / "restored.fdb";
    std::string Output;
    ASSERT_EQ(RunFirebirdTool("gbak -c '" + Backup.string() + "' 'localhost:" + Restored.string() + "'", &Output), 0)
        << Output;
    EXPECT_EQ(Rows(Restored.string()), Rows(Db.File()));
    EXPECT_NE(Rows(Restored.string()).find("три"), std::string::npos);
    IsqlRun(Restored.string(), "drop database;\n");
}

TEST_F(FbService, WrongPasswordIsRefusedWithTheServerMessageAndNoPassword) {
    const std::string Wrong = "Wr0ngPassw0rd";
    try {
        TFbService Service = Attach(Wrong);
        FAIL() << "attached with a wrong password";
    } catch (const EFirebirdError& Error) {
        const std::string Text = Error.what();
        EXPECT_NE(Text.find("Your user name and password are not defined"), std::string::npos) << Text;
        EXPECT_EQ(Text.find(Wrong), std::string::npos) << Text;
        EXPECT_EQ(Text.find(SysdbaPassword()), std::string::npos) << Text;
        EXPECT_EQ(Error.ErrorCode(), isc_login);
        EXPECT_TRUE(Error.HasCode(isc_login));
    }
}

TEST_F(FbService, BackupOfAMissingDatabaseRaises) {
    const fs::path Backup = Sandbox() / "missing.fbk";
    TFbService Service = Attach();
    try {
        // The server may refuse at once or report the failure while the output is read; either must raise.
        Service.Start(BackupRequest((Sandbox() / "no-such.fdb").string(), Backup.string()));
        Service.ReadOutput();
        FAIL() << "a backup of a missing database succeeded";
    } catch (const EFirebirdError& Error) {
        const std::string Text = Error.what();
        EXPECT_NE(Text.find("no-such.fdb"), std::string::npos) << Text;
        EXPECT_NE(Error.ErrorCode(), 0);
    }
    // The attachment stays usable for its detach.
    EXPECT_NO_THROW(Service.Detach());
}

TEST_F(FbService, RestoreReplacesWithTheAskedPageSize) {
    ScratchDatabase Db(Sandbox() / "source.fdb", InitSql, 8192);
    const fs::path Backup = Sandbox() / "source.fbk";
    RunJob(BackupRequest(Db.File(), Backup.string()));

    // A different database at the target, to be replaced.
    ScratchDatabase Target(Sandbox() / "target.fdb", "create table OTHER (X integer);\n", 16384);
    const auto Lines = RunJob(RestoreRequest(Backup.string(), Target.File(), {true, 4096}));
    // The server still tells of the smaller page size; the blank it puts for the line break is gone.
    EXPECT_TRUE(std::any_of(
        Lines.begin(), Lines.end(),
        [](const std::string& Line) { return Line.find("Reducing the database page size") != std::string::npos; }))
        << Lines.size() << " lines";
    for (const auto& Line : Lines)
        EXPECT_TRUE(Line.empty() || Line.back() != ' ') << "[" << Line << "]";
    EXPECT_EQ(Rows(Target.File()), Rows(Db.File()));
    EXPECT_NE(PageSize(Target.File()).find("4096"), std::string::npos) << PageSize(Target.File());

    // Without a page size the backup's own one is kept.
    RunJob(RestoreRequest(Backup.string(), Target.File(), {true, 0}));
    EXPECT_NE(PageSize(Target.File()).find("8192"), std::string::npos) << PageSize(Target.File());
}

TEST_F(FbService, RestoreWithoutReplaceLeavesAnExistingFileAlone) {
    ScratchDatabase Db(Sandbox() / "source.fdb", InitSql);
    const fs::path Backup = Sandbox() / "source.fbk";
    RunJob(BackupRequest(Db.File(), Backup.string()));

    ScratchDatabase Existing(Sandbox() / "existing.fdb", "create table OTHER (X integer);\n"
                                                         "insert into OTHER values (42);\n");
    EXPECT_THROW(RunJob(RestoreRequest(Backup.string(), Existing.File(), {false, 0})), EFirebirdError);
    EXPECT_NE(IsqlRun(Existing.File(), "select X from OTHER;\n").find("42"), std::string::npos);

    // Into a fresh file it works.
    const fs::path Fresh = Sandbox() / "fresh.fdb";
    RunJob(RestoreRequest(Backup.string(), Fresh.string(), {false, 0}));
    EXPECT_EQ(Rows(Fresh.string()), Rows(Db.File()));
    IsqlRun(Fresh.string(), "drop database;\n");
}

TEST_F(FbService, RestoreOfAFileThatIsNoBackupRaises) {
    const fs::path Bogus = Sandbox() / "bogus.fbk";
    WriteFile(Bogus, std::string(10000, 'x'));
    EXPECT_THROW(RunJob(RestoreRequest(Bogus.string(), (Sandbox() / "new.fdb").string(), {false, 0})), EFirebirdError);
}

TEST_F(FbService, ValidationOfAHealthyDatabaseGivesNoOutputAndNoError) {
    ScratchDatabase Db(Sandbox() / "healthy.fdb", InitSql);
    std::vector<std::string> Lines;
    ASSERT_NO_THROW(Lines = RunJob(ValidationRequest(Db.File())));
    EXPECT_TRUE(Lines.empty()) << Lines.front();
}

TEST_F(FbService, DestructorDetachesOnAnExceptionPath) {
    ScratchDatabase Db(Sandbox() / "busy.fdb", InitSql);
    ASSERT_EQ(ServerConnections(), 0);
    try {
        TFbService Service = Attach();
        Service.Start(ValidationRequest(Db.File()));
        EXPECT_EQ(ServerConnections(), 1);
        throw std::runtime_error("caller gave up");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ServerConnections(), 0);
    // The job the server runs on its own ends soon; then nothing holds the database any more.
    ExpectNoAttachmentHolds(Db.File(), 10);
}

// Damages the first record slot of every data page of the user tables (ODS 12 page layout: page type at 0,
// relation id at 20, length of the first record at 26), with the server holding the file closed.
static int DamageDataPages(const std::string& File, int PageSize) {
    std::fstream Data(File, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> Page(PageSize);
    int Damaged = 0;
    for (long Number = 0; Data.seekg(Number * PageSize) && Data.read(Page.data(), PageSize); ++Number) {
        const int Relation = static_cast<unsigned char>(Page[20]) | (static_cast<unsigned char>(Page[21]) << 8);
        if (Page[0] != 5 || Relation < 128)
            continue;
        Page[26] = static_cast<char>(0xF0);
        Page[27] = static_cast<char>(0x7F);
        Data.seekp(Number * PageSize);
        Data.write(Page.data(), PageSize);
        ++Damaged;
    }
    return Damaged;
}

TEST_F(FbService, ValidationFindingsComeBackAsARecognisableError) {
    ScratchDatabase Db(Sandbox() / "damaged.fdb", InitSql, 4096);
    ASSERT_GT(DamageDataPages(Db.File(), 4096), 0);
    try {
        RunJob(ValidationRequest(Db.File()));
        FAIL() << "a damaged database passed the validation";
    } catch (const EFirebirdError& Error) {
        EXPECT_TRUE(IsValidationFindings(Error)) << Error.what();
        EXPECT_NE(std::string(Error.what()).find("Summary of validation errors"), std::string::npos) << Error.what();
    }
    // A check that could not run at all is no finding.
    try {
        RunJob(ValidationRequest((Sandbox() / "no-such.fdb").string()));
        FAIL();
    } catch (const EFirebirdError& Error) {
        EXPECT_FALSE(IsValidationFindings(Error)) << Error.what();
    }
    EXPECT_EQ(ServerConnections(), 0);
}

TEST_F(FbService, ABareServiceNameStillGoesThroughTheServer) {
    // Through the embedded engine any password would do; through the server it is checked.
    EXPECT_THROW(TFbService(DefaultLibraryName, "sysdba", "Wr0ngPassw0rd", "service_mgr"), EFirebirdError);
    TFbService Service(DefaultLibraryName, "sysdba", SysdbaPassword(), "service_mgr");
    EXPECT_EQ(ServerConnections(), 1);
}

TEST_F(FbService, MovedAttachmentDetachesOnce) {
    ASSERT_EQ(ServerConnections(), 0);
    TFbService First = Attach();
    TFbService Second = std::move(First);
    EXPECT_FALSE(First.Attached());
    EXPECT_TRUE(Second.Attached());
    EXPECT_EQ(ServerConnections(), 1);
    // The attachment Second held goes when it takes a new one.
    Second = Attach();
    EXPECT_TRUE(Second.Attached());
    EXPECT_EQ(ServerConnections(), 1);
    EXPECT_THROW(First.Start(BackupRequest("/x.fdb", "/x.fbk")), EFirebirdError);
}
