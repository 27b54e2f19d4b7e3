// Archive names and retention on the real file system; no server is needed for these.

#include "BackupJob.h"
#include "DataU.h"
#include "MFServiceU.h"
#include "ServiceTestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// Each case is checked against the base "EMP". An archive name is the base, one blank, a stamp
// such as "2024_03_05 10-00", then optionally "_" and a number, then ".fbk" or ".zip" in lower
// case. The number must be 2 or more with no leading zero: "_2" and "_17" pass, while "_1", "_02",
// "_" and "_2a" fail. The first run of a minute carries no number. The base is matched case by
// case, so "emp …" fails.
TEST(ArchiveName, AcceptsOnlyTheBaseNameBlankStampSuffixAndExtension) {
    const struct {
        std::string Name;
        bool Archive;
    } Cases[] = {
        {"EMP 2024_03_05 10-00.fbk", true},
        {"EMP 2024_03_05 10-00.zip", true},
        {"EMP 2024_03_05 10-00_2.fbk", true},
        {"EMP 2024_03_05 10-00_17.zip", true},
        {"EMPLOYEE 2024_03_05 10-00.fbk", false}, // another database that only begins with the same name
        {"EMP2024_03_05 10-00.fbk", false},
        {"EMP  2024_03_05 10-00.fbk", false},
        {"EMP 2024_03_05 10-00.FBK", false},
        {"EMP 2024_03_05 10-00.fbk.bak", false},
        {"EMP 2024_03_05 10-00.tmp", false},
        {"EMP 2024_03_05 10:00.fbk", false},
        {"EMP 2024-03-05 10-00.fbk", false},
        {"EMP 2024_03_5 10-00.fbk", false},
        {"EMP 2024_03_05 10-0x.fbk", false},
        {"EMP 2024_03_05 10-00 copy.fbk", false},
        {"EMP 2024_03_05 10-00_.fbk", false},
        {"EMP 2024_03_05 10-00_1.fbk", false},
        {"EMP 2024_03_05 10-00_02.fbk", false},
        {"EMP 2024_03_05 10-00_2a.fbk", false},
        {"EMP copy.fbk", false},
        {"emp 2024_03_05 10-00.fbk", false},
        {"EMP.fbk", false},
    };
    // The name is streamed into the failure message so a failing row names itself.
    for (const auto& Case : Cases)
        EXPECT_EQ(ParseArchiveName("EMP", Case.Name), Case.Archive) << Case.Name;

    // With the out-parameter the parse also splits the name. Here the base "my base" holds a blank
    // itself, so the stamp cannot be found by splitting at the first blank.
    TArchiveName Parts;
    ASSERT_TRUE(ParseArchiveName("my base", "my base 2024_12_31 23-59_12.zip", &Parts));
    EXPECT_EQ(Parts.Stamp, "2024_12_31 23-59");
    // The sequence comes back as the digit string "12", not as a number.
    EXPECT_EQ(Parts.Sequence, "12");
    EXPECT_EQ(Parts.Extension, ".zip");
}

// Only a final lower-case ".fbk" is replaced. ".fbk" inside directory names is untouched, and
// "odd.FBK" keeps its extension and gets ".zip" appended.
TEST(ArchiveName, ZipNameReplacesOnlyTheFinalExtension) {
    EXPECT_EQ(ZipFileNameOf("/srv/x.fbk/EMP 2024_03_05 10-00.fbk"), "/srv/x.fbk/EMP 2024_03_05 10-00.zip");
    EXPECT_EQ(ZipFileNameOf("/srv/a.fbk.fbk/b.fbk"), "/srv/a.fbk.fbk/b.zip");
    EXPECT_EQ(ZipFileNameOf("/srv/arc/EMP 2024_03_05 10-00_2.fbk"), "/srv/arc/EMP 2024_03_05 10-00_2.zip");
    EXPECT_EQ(ZipFileNameOf("/srv/arc/odd.FBK"), "/srv/arc/odd.FBK.zip");
}

// Fixture with a fixed clock, an empty "arc" directory in the sandbox, and a service thread whose
// journal receives the retention messages.
class ArchiveFilesTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // ProposedArchiveFileName takes its stamp from this clock, so 10:00 on 2024-03-05 becomes
        // "2024_03_05 10-00".
        Clock.Set(2024, 3, 5, 10, 0);
        Dir = Sandbox() / "arc";
        fs::create_directory(Dir);
        Thread = std::make_unique<TServiceThread>(Sandbox().string());
        // Mark skips whatever the thread journals on construction, so Lines() shows only what the
        // test itself caused.
        Mark = Thread->Journal.size();
    }
    void TearDown() override {
        // The thread was built on the sandbox path, so it is destroyed before the sandbox is torn
        // down.
        Thread.reset();
        SandboxTest::TearDown();
    }

    void Touch(const std::string& Name, const std::string& Text = "archive") { WriteFile(Dir / Name, Text); }

    std::set<std::string> Files() const { return FileNames(Dir); }

    // Journal messages written since SetUp (or since Mark was moved), without their timestamps.
    std::vector<std::string> Lines() const { return JournalMessages(*Thread, Mark); }

    // Count is the number of archives to keep. WithSlash adds a trailing "/" to the archive
    // directory, to show that this does not change which files match.
    TFirebirdBase Base(const std::string& DBFile, int Count, bool WithSlash = false) {
        TFirebirdBase Record;
        Record.DBFile = DBFile;
        Record.ArcDir = Dir.string() + (WithSlash ? "/" : "");
        Record.ArcFileCount = Count;
        return Record;
    }

    // Builds the expected removal line through the shared helper, so the wording is defined in one
    // place.
    std::string Removed(const std::string& Name, int Count) const { return RemovedLine(Dir / Name, Count); }

    FakeClock Clock;
    fs::path Dir;
    std::unique_ptr<TServiceThread> Thread;
    std::size_t Mark = 0;
};

// The requested name is returned if it is free; otherwise "_2", "_3" and so on are tried. A
// candidate counts as taken if its .fbk, its .zip or its .fbk.part exists as any kind of entry.
// Trace: the .zip takes the plain name, giving "_2". After that, a file holds _2, a directory
// holds _3, a link holds _4 and a .part holds _5, so the result is "_6".
TEST_F(ArchiveFilesTest, FreeNameSkipsTakenBackupAndZipNames) {
    const std::string First = (Dir / "EMP 2024_03_05 10-00.fbk").string();
    EXPECT_EQ(FreeArchiveFileName(First), First);

    Touch("EMP 2024_03_05 10-00.zip"); // the first run of the minute was packed and its .fbk deleted
    EXPECT_EQ(FreeArchiveFileName(First), (Dir / "EMP 2024_03_05 10-00_2.fbk").string());

    Touch("EMP 2024_03_05 10-00_2.fbk");
    fs::create_directory(Dir / "EMP 2024_03_05 10-00_3.zip");
    // The existence check must not follow links: a check that followed this dangling link would
    // report the name as free.
    fs::create_symlink(Dir / "nowhere", Dir / "EMP 2024_03_05 10-00_4.fbk"); // dangling, still a taken name
    Touch("EMP 2024_03_05 10-00_5.fbk.part");                                // a backup the server is still writing
    const std::string Free = FreeArchiveFileName(First);
    EXPECT_EQ(Free, (Dir / "EMP 2024_03_05 10-00_6.fbk").string());
    // The retention must count the name it hands out as one of the database's archives.
    EXPECT_TRUE(ParseArchiveName("EMP", fs::path(Free).filename().string()));
}

// The base "EMP" comes from the stem of DBFile, the stamp from the clock, and taken names are
// skipped as in FreeArchiveFileName.
TEST_F(ArchiveFilesTest, ProposedNameIsTheOneTheServiceWouldChooseNow) {
    TFirebirdBase Base;
    Base.ArcDir = Dir.string();
    Base.DBFile = "/data/EMP.fdb";
    EXPECT_EQ(ProposedArchiveFileName(Base), (Dir / "EMP 2024_03_05 10-00.fbk").string());
    // A .part file alone takes the name, so a preview made while a backup is being written already
    // shows "_2".
    Touch("EMP 2024_03_05 10-00.fbk.part"); // the service is writing its archive of this minute
    EXPECT_EQ(ProposedArchiveFileName(Base), (Dir / "EMP 2024_03_05 10-00_2.fbk").string());
}

// The order is by stamp, then by number, with the unnumbered name first and numbers compared as
// numbers (so _10 comes after _3). At an equal stamp and number, .fbk precedes .zip. Other bases,
// .part files, temporary ZIP suffixes and unrelated files are left out.
TEST_F(ArchiveFilesTest, ListSortsByStampThenNumberZipAndBackupTogether) {
    for (const char* Name : {"EMP 2024_03_05 10-00_10.fbk", "EMP 2024_03_05 10-00_2.zip", "EMP 2024_03_05 10-00.fbk",
                             "EMP 2023_12_31 23-59.zip", "EMP 2024_03_05 09-59.fbk", "EMP 2024_03_05 10-00_3.fbk",
                             "EMP 2024_03_05 09-59.zip", "EMPLOYEE 2020_01_01 00-00.fbk", "notes.txt",
                             "EMP 2020_01_01 00-00.fbk.part", "EMP 2020_01_01 00-00.zip.Ab12Cd"})
        Touch(Name);
    const std::vector<std::string> Expected = {
        "EMP 2023_12_31 23-59.zip",    "EMP 2024_03_05 09-59.fbk",   "EMP 2024_03_05 09-59.zip",
        "EMP 2024_03_05 10-00.fbk",    "EMP 2024_03_05 10-00_2.zip", "EMP 2024_03_05 10-00_3.fbk",
        "EMP 2024_03_05 10-00_10.fbk",
    };
    // Directory and base are passed as one path, Dir / "EMP".
    EXPECT_EQ(ListArchives((Dir / "EMP").string()), Expected);
}

// A count of 0 or less turns retention off: nothing is removed and nothing is journaled. The
// second pass rewrites the same five names.
TEST_F(ArchiveFilesTest, ZeroOrLessKeepsEverything) {
    for (int Count : {0, -1}) {
        for (int Day = 1; Day <= 5; ++Day)
            Touch("EMP 2024_03_0" + std::to_string(Day) + " 10-00.fbk");
        auto Record = Base("/db/EMP.fdb", Count);
        DeleteOldArchives(*Thread, Record);
        EXPECT_EQ(Files().size(), 5u);
        EXPECT_TRUE(Lines().empty());
    }
}

// Keeping 2, only the four regular EMP archives count, and the two oldest by stamp go, whether
// .fbk or .zip. EMPLOYEE's archives, the ".bak", "EMP old.fbk", and the directory, link and FIFO
// that carry archive names all stay.
TEST_F(ArchiveFilesTest, RemovesOldestOfThisDatabaseOnlyAndRegularFilesOnly) {
    for (const char* Name : {"EMP 2024_03_01 10-00.zip", "EMP 2024_03_02 10-00.fbk", "EMP 2024_03_03 10-00.zip",
                             "EMP 2024_03_04 10-00.fbk", "EMPLOYEE 2024_01_01 10-00.fbk",
                             "EMPLOYEE 2024_01_02 10-00.zip", "EMP 2024_03_01 10-00.fbk.bak", "EMP old.fbk"})
        Touch(Name);
    // Entries with an archive's name that are not regular files: neither counted nor removed.
    fs::create_directory(Dir / "EMP 2020_01_01 00-00.fbk");
    // The link points at an EMPLOYEE archive; following it would count or delete another
    // database's file under EMP's retention.
    fs::create_symlink(Dir / "EMPLOYEE 2024_01_01 10-00.fbk", Dir / "EMP 2020_01_02 00-00.fbk");
    ASSERT_EQ(::mkfifo((Dir / "EMP 2020_01_03 00-00.zip").c_str(), 0600), 0);

    auto Emp = Base("/db/EMP.fdb", 2);
    DeleteOldArchives(*Thread, Emp);
    // Removals come oldest first, so the journal order follows stamp order.
    EXPECT_EQ(Lines(), (std::vector<std::string>{Removed("EMP 2024_03_01 10-00.zip", 2),
                                                 Removed("EMP 2024_03_02 10-00.fbk", 2)}));
    const std::set<std::string> Left = {
        "EMP 2024_03_03 10-00.zip",      "EMP 2024_03_04 10-00.fbk",     "EMPLOYEE 2024_01_01 10-00.fbk",
        "EMPLOYEE 2024_01_02 10-00.zip", "EMP 2024_03_01 10-00.fbk.bak", "EMP old.fbk",
        "EMP 2020_01_01 00-00.fbk",      "EMP 2020_01_02 00-00.fbk",     "EMP 2020_01_03 00-00.zip"};
    EXPECT_EQ(Files(), Left);

    // And the other way round: EMPLOYEE's retention leaves EMP's archives alone. The trailing "/" of the
    // archive directory changes nothing.
    Mark = Thread->Journal.size();
    // The ".FDB" extension and the trailing slash still give the base "EMPLOYEE". Keeping 1, only
    // its 2024_01_01 archive goes.
    auto Employee = Base("/db/EMPLOYEE.FDB", 1, true);
    DeleteOldArchives(*Thread, Employee);
    EXPECT_EQ(Lines(), (std::vector<std::string>{Removed("EMPLOYEE 2024_01_01 10-00.fbk", 1)}));
    EXPECT_TRUE(Files().count("EMP 2024_03_03 10-00.zip"));
    EXPECT_TRUE(Files().count("EMP 2024_03_04 10-00.fbk"));
    EXPECT_TRUE(Files().count("EMPLOYEE 2024_01_02 10-00.zip"));
}

// At one stamp the order is unnumbered, _2, _9, _10. Keeping one therefore leaves _10, where a
// plain text sort would have kept _9.
TEST_F(ArchiveFilesTest, SameMinuteArchivesGoInNumberOrder) {
    for (const char* Name : {"EMP 2024_03_05 10-00_10.fbk", "EMP 2024_03_05 10-00_2.fbk", "EMP 2024_03_05 10-00.zip",
                             "EMP 2024_03_05 10-00_9.zip"})
        Touch(Name);
    auto Record = Base("/db/EMP.fdb", 1);
    DeleteOldArchives(*Thread, Record);
    EXPECT_EQ(Files(), std::set<std::string>{"EMP 2024_03_05 10-00_10.fbk"});
}

// The third argument names the archive this run just made. It is kept although its stamp 09-30 is
// the oldest, and it still counts toward the limit of 2, so 10-00 is removed and 11-00 stays.
TEST_F(ArchiveFilesTest, RunsOwnArchiveIsKeptWhateverItsStamp) {
    // The clock was set back: the new archive carries an older stamp than the archives already there.
    Touch("EMP 2024_03_05 10-00.fbk");
    Touch("EMP 2024_03_05 11-00.fbk");
    Touch("EMP 2024_03_05 09-30.fbk");
    auto Record = Base("/db/EMP.fdb", 2);
    DeleteOldArchives(*Thread, Record, (Dir / "EMP 2024_03_05 09-30.fbk").string());
    EXPECT_EQ(Files(), (std::set<std::string>{"EMP 2024_03_05 09-30.fbk", "EMP 2024_03_05 11-00.fbk"}));
}

// A missing archive directory journals nothing, and the call returns normally.
TEST_F(ArchiveFilesTest, MissingDirectoryIsSilent) {
    TFirebirdBase Record = Base("/db/EMP.fdb", 1);
    Record.ArcDir = (Sandbox() / "nowhere").string();
    DeleteOldArchives(*Thread, Record);
    EXPECT_TRUE(Lines().empty());
}

} // namespace
