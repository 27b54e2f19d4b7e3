/*
 * Tests TFirebirdBase, a database backup record stored as one numbered section of an INI-style
 * file, and TFirebirdBaseList, which loads all the sections. A sandbox directory holds the file.
 * LoadText writes a given text and loads it, Record makes a fully filled record, and ExpectSame
 * compares loaded fields with saved ones. The cases cover parsing rules and saving one section at
 * a time. They also cover the refusal to overwrite what another program changed since the file was
 * read, archive file names, and when a record is due under a clock fixed by FixedClock.
 */
#include "Clock.h"
#include "CommonTestUtil.h"
#include "DataU.h"
#include "FakeClock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <vector>

using namespace Kelvara;
using KelvaraTest::ExpectSaveFails;
using KelvaraTest::ReadFile;
using KelvaraTest::WriteFile;

namespace {

using Times = std::vector<std::string>;

// Puts a fixed moment in place of the system clock for the life of the object.
class FixedClock : public KelvaraTest::FakeClock {
public:
    // The weekday is not passed. The tests below check that Clock().Now() still reports the right
    // one for the date.
    explicit FixedClock(const LocalDateTime& Time) {
        Set(Time.Year, Time.Month, Time.Day, Time.Hour, Time.Minute, Time.Second);
    }
};

class FirebirdBaseTest : public KelvaraTest::SandboxTest {
protected:
    std::string File() const { return (Sandbox() / "Kelvara.bse").string(); }

    // Writes Text as the whole file, loads it through the list's loading constructor and hands
    // back the loaded records. It also checks that loading left the file exactly as written.
    std::vector<std::unique_ptr<TFirebirdBase>> LoadText(const std::string& Text) {
        WriteFile(File(), Text);
        TFirebirdBaseList List(true, File());
        EXPECT_EQ(ReadFile(File()), Text) << "Load never writes";
        return std::move(List.Items);
    }

    // Every field is set, and the description and database path vary with Index, so records of
    // different numbers differ.
    TFirebirdBase Record(int Index) const {
        TFirebirdBase Base;
        Base.FileName = File();
        Base.Index = Index;
        Base.Active = true;
        Base.Description = "Магазин " + std::to_string(Index);
        Base.DBFile = "/var/lib/firebird/data/shop" + std::to_string(Index) + ".fdb";
        Base.ArcDir = "/srv/archive";
        Base.ArcFileCount = 7;
        Base.DoZIP = true;
        Base.Mon = Base.Wed = Base.Sun = true;
        Base.BackupTimes = {"08:30", "13:30", "22:00"};
        return Base;
    }

    // FileName and FileState are not compared. The days go in Sun..Sat order, so D equals the
    // weekday number.
    static void ExpectSame(const TFirebirdBase& A, const TFirebirdBase& B) {
        EXPECT_EQ(A.Index, B.Index);
        EXPECT_EQ(A.Active, B.Active);
        EXPECT_EQ(A.Description, B.Description);
        EXPECT_EQ(A.DBFile, B.DBFile);
        EXPECT_EQ(A.ArcDir, B.ArcDir);
        EXPECT_EQ(A.ArcFileCount, B.ArcFileCount);
        EXPECT_EQ(A.DoZIP, B.DoZIP);
        const bool DaysA[] = {A.Sun, A.Mon, A.Tue, A.Wed, A.Thu, A.Fri, A.Sat};
        const bool DaysB[] = {B.Sun, B.Mon, B.Tue, B.Wed, B.Thu, B.Fri, B.Sat};
        for (int D = 0; D < 7; ++D)
            EXPECT_EQ(DaysA[D], DaysB[D]) << "day " << D;
        EXPECT_EQ(A.BackupTimes, B.BackupTimes);
    }
};

} // namespace

TEST(FirebirdBase, NewRecord) {
    TFirebirdBase Base;
    EXPECT_EQ(Base.Index, 0);
    EXPECT_FALSE(Base.Active || Base.DoZIP || Base.Sun || Base.Mon || Base.Tue || Base.Wed || Base.Thu || Base.Fri ||
                 Base.Sat);
    EXPECT_EQ(Base.ArcFileCount, 0);
    EXPECT_TRUE(Base.Description.empty() && Base.DBFile.empty() && Base.ArcDir.empty() && Base.BackupTimes.empty());
    // A record made without a file name takes the default path from BaseFileName().
    EXPECT_EQ(Base.FileName, BaseFileName());
}

TEST_F(FirebirdBaseTest, LoadReadsEveryField) {
    // Description is read from the key Discription, and ArcFileCount from ArcArcFileCountDir.
    const auto Items = LoadText("[0]\nActive=1\nDiscription=Склад\nDBFile=/data/store.fdb\nArcDir=/arc\nDoZIP=1\n"
                                "ArcArcFileCountDir=5\nMon=0\nTue=1\nWed=0\nThu=1\nFri=0\nSat=1\nSun=1\n"
                                "BackupTime0=08:30\nBackupTime1=13:30\n");
    ASSERT_EQ(Items.size(), 1u);
    const auto& B = *Items[0];
    EXPECT_EQ(B.Index, 0);
    EXPECT_EQ(B.FileName, File());
    EXPECT_TRUE(B.Active);
    EXPECT_EQ(B.Description, "Склад");
    EXPECT_EQ(B.DBFile, "/data/store.fdb");
    EXPECT_EQ(B.ArcDir, "/arc");
    EXPECT_TRUE(B.DoZIP);
    EXPECT_EQ(B.ArcFileCount, 5);
    EXPECT_FALSE(B.Mon);
    EXPECT_TRUE(B.Tue);
    EXPECT_FALSE(B.Wed);
    EXPECT_TRUE(B.Thu);
    EXPECT_FALSE(B.Fri);
    EXPECT_TRUE(B.Sat);
    EXPECT_TRUE(B.Sun);
    EXPECT_EQ(B.BackupTimes, (Times{"08:30", "13:30"}));
}

TEST_F(FirebirdBaseTest, LoadStopsAtTheFirstMissingOrEmptySection) {
    struct Case {
        const char* Name;
        std::string Text;
        std::vector<std::string> Descriptions;
    };
    // Sections are read from [0] upward, and loading ends at the first number with no section or
    // an empty one. So [3] after a gap is ignored, an empty [0] gives nothing and [00] is not [0].
    // A key with an empty value keeps a section from being empty, and line ends and key case do
    // not matter.
    const Case Cases[] = {
        {"gap", "[0]\nDiscription=a\n[1]\nDiscription=b\n[3]\nDiscription=d\n", {"a", "b"}},
        {"order in the file does not matter", "[1]\nDiscription=b\n[0]\nDiscription=a\n", {"a", "b"}},
        {"empty section 0", "[0]\n; nothing\n[1]\nDiscription=b\n", {}},
        {"section with an empty key counts", "[0]\nActive=\n", {""}},
        {"leading zeros are another name", "[00]\nDiscription=a\n", {}},
        {"CR LF and names in any case", "[0]\r\nACTIVE=1\r\ndiscription=a\r\n[1]\r\nDiscription=b\r\n", {"a", "b"}},
        {"no sections", "; empty\n", {}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const auto Items = LoadText(C.Text);
        std::vector<std::string> Descriptions;
        for (std::size_t I = 0; I < Items.size(); ++I) {
            // Loaded records are numbered by their position: 0, 1 and so on.
            EXPECT_EQ(Items[I]->Index, static_cast<int>(I));
            Descriptions.push_back(Items[I]->Description);
        }
        EXPECT_EQ(Descriptions, C.Descriptions);
    }
}

TEST_F(FirebirdBaseTest, MissingFileGivesAnEmptyListAndLoadReplacesItems) {
    TFirebirdBaseList List(false, File());
    List.Items.push_back(std::make_unique<TFirebirdBase>());
    // On a missing file, Load empties Items and creates no file.
    List.Load();
    EXPECT_TRUE(List.Items.empty());
    EXPECT_FALSE(std::filesystem::exists(File()));

    WriteFile(File(), "[0]\nDiscription=a\n");
    List.Load();
    List.Load();
    ASSERT_EQ(List.Items.size(), 1u) << "a second Load does not append";
}

TEST_F(FirebirdBaseTest, NumbersAndFlags) {
    struct Case {
        std::string Keys;
        int ArcFileCount;
        bool Active;
    };
    // Absent, empty or unparsable counts give 20. "0x0A" and "$1F" are hex (10 and 31), spaces
    // around a number are ignored and negatives are kept. Active is true for any nonzero number
    // (2, -1, 0x1) and false for words such as "yes" or "true".
    const Case Cases[] = {
        {"Discription=x\n", 20, false},
        {"ArcArcFileCountDir=abc\nActive=yes\n", 20, false},
        {"ArcArcFileCountDir=0\nActive=2\n", 0, true},
        {"ArcArcFileCountDir=0x0A\nActive=-1\n", 10, true},
        {"ArcArcFileCountDir=$1F\nActive=0x1\n", 31, true},
        {"ArcArcFileCountDir=-3\nActive=0\n", -3, false},
        {"ArcArcFileCountDir=  12  \nActive=true\n", 12, false},
        {"ArcArcFileCountDir=\nActive=\n", 20, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Keys);
        const auto Items = LoadText("[0]\n" + C.Keys);
        ASSERT_EQ(Items.size(), 1u);
        EXPECT_EQ(Items[0]->ArcFileCount, C.ArcFileCount);
        EXPECT_EQ(Items[0]->Active, C.Active);
    }
}

TEST_F(FirebirdBaseTest, BackupTimesEndAtTheFirstMissingNumber) {
    struct Case {
        std::string Keys;
        Times Expected;
    };
    // BackupTime0, 1 and so on are read until the first missing number. An empty or blank value is
    // skipped without ending the list: a blank 0, an empty 1 and 23:59 at 2 give just {"23:59"}.
    // Key case does not matter, and duplicates stay.
    const Case Cases[] = {
        {"BackupTime0=\nBackupTime1=08:00\n", {"08:00"}},
        {"BackupTime0=08:00\nBackupTime2=09:00\n", {"08:00"}},
        {"BackupTime1=08:00\n", {}},
        {"BackupTime0=08:00\nBackupTime1=08:00\nbackuptime2=07:00\n", {"08:00", "08:00", "07:00"}},
        {"BackupTime0=  \nBackupTime1=\nBackupTime2=23:59\n", {"23:59"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Keys);
        const auto Items = LoadText("[0]\nActive=1\n" + C.Keys);
        ASSERT_EQ(Items.size(), 1u);
        EXPECT_EQ(Items[0]->BackupTimes, C.Expected);
    }
}

TEST_F(FirebirdBaseTest, TextsAreReadTo2047Bytes) {
    // 2046 ASCII bytes plus the two-byte letter make 2048 bytes, so the 2047-byte limit would
    // split the letter. The expected value ends before it, so no half letter is kept, and the key
    // after it still loads.
    const std::string Long = std::string(2046, 'a') + "ж" + "tail";
    const auto Items = LoadText("[0]\nDiscription=" + Long + "\nDBFile=/d.fdb\n");
    ASSERT_EQ(Items.size(), 1u);
    EXPECT_EQ(Items[0]->Description, std::string(2046, 'a'));
    EXPECT_EQ(Items[0]->DBFile, "/d.fdb");
}

TEST_F(FirebirdBaseTest, SaveWritesEveryKeyInOrder) {
    TFirebirdBase Base = Record(0);
    Base.BackupTimes = {"08:30"};
    // The first save creates the file with the keys in a fixed order, days Mon to Sun.
    Base.Save();
    EXPECT_EQ(ReadFile(File()), "[0]\nActive=1\nDiscription=Магазин 0\nDBFile=/var/lib/firebird/data/shop0.fdb\n"
                                "ArcDir=/srv/archive\nDoZIP=1\nArcArcFileCountDir=7\nMon=1\nTue=0\nWed=1\nThu=0\n"
                                "Fri=0\nSat=0\nSun=1\nBackupTime0=08:30\n");

    TFirebirdBase Empty;
    Empty.FileName = File();
    Empty.Index = 1;
    Empty.ArcFileCount = -2;
    // The second record is appended after a blank line. With no backup times, it gets no
    // BackupTime key at all.
    Empty.Save();
    EXPECT_NE(ReadFile(File()).find("\n\n[1]\nActive=0\nDiscription=\nDBFile=\nArcDir=\nDoZIP=0\n"
                                    "ArcArcFileCountDir=-2\nMon=0\nTue=0\nWed=0\nThu=0\nFri=0\nSat=0\nSun=0\n"),
              std::string::npos);
    EXPECT_EQ(ReadFile(File()).find("BackupTime", ReadFile(File()).find("[1]")), std::string::npos);
}

TEST_F(FirebirdBaseTest, SaveReplacesOnlyItsOwnSection) {
    const std::string Others = "; kept by hand\n[0]\nDiscription=zero\nBackupTime0=01:00\n\n";
    const std::string Third = "[2]\nDiscription=two\n";
    WriteFile(File(),
              Others + "[1]\nActive=1\nBackupTime0=08:00\nBackupTime1=09:00\nBackupTime2=10:00\nOld=x\n\n" + Third);
    ::chmod(File().c_str(), 0640);
    TFirebirdBase Base = Record(1);
    // This is the FileState that a load gives section 1, so the save matches the file as read.
    Base.FileState = TFirebirdBaseList(true, File()).Items[1]->FileState; // as if read from the file
    Base.BackupTimes = {"23:00"};
    Base.Save();
    const std::string Text = ReadFile(File());
    // The comment line and section [0] stay first and [2] follows them. The rewritten [1] comes
    // last with only the keys the record now holds, so the old BackupTime1 and the unknown key Old
    // are gone.
    EXPECT_EQ(Text.substr(0, Others.size()), Others);
    EXPECT_EQ(Text.substr(Others.size(), Third.size()), Third);
    const std::string Section = Text.substr(Others.size() + Third.size());
    EXPECT_EQ(Section.find("BackupTime1"), std::string::npos);
    EXPECT_EQ(Section.find("Old="), std::string::npos);
    EXPECT_NE(Section.find("BackupTime0=23:00\n"), std::string::npos);

    struct stat Info {};
    ASSERT_EQ(::stat(File().c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0640u) << "the file keeps its mode";

    TFirebirdBaseList List(true, File());
    ASSERT_EQ(List.Items.size(), 3u);
    EXPECT_EQ(List.Items[1]->BackupTimes, Times{"23:00"});
}

TEST_F(FirebirdBaseTest, SavedRecordsLoadBackUnchanged) {
    std::vector<TFirebirdBase> Records;
    for (int I = 0; I < 3; ++I)
        Records.push_back(Record(I));
    Records[1].Active = false;
    Records[1].BackupTimes.clear();
    Records[1].ArcFileCount = 0;
    Records[1].Description = "";
    Records[2].DoZIP = false;
    Records[2].Tue = Records[2].Thu = Records[2].Fri = Records[2].Sat = true;
    Records[2].Sun = false;
    Records[2].Description = "name with = and ; and [brackets]";
    Records[2].ArcDir = "/srv/archive/with blank/";
    Records[2].BackupTimes = {"00:00", "00:00", "23:59"};
    // Saving records 0 to 2 one at a time builds the file. Values with =, ; and brackets, blanks,
    // and a trailing slash must load back unchanged.
    for (auto& R : Records)
        R.Save();
    TFirebirdBaseList List(true, File());
    ASSERT_EQ(List.Items.size(), Records.size());
    for (std::size_t I = 0; I < Records.size(); ++I)
        ExpectSame(*List.Items[I], Records[I]);

    // Saving what was loaded changes nothing.
    const std::string Before = ReadFile(File());
    for (auto& Item : List.Items)
        Item->Save();
    EXPECT_EQ(ReadFile(File()), Before);
}

TEST_F(FirebirdBaseTest, LineBreakInADescriptionCannotAddKeys) {
    TFirebirdBase Base = Record(0);
    // Each line-break character becomes a space when saved, so "\r\n" turns into two spaces and
    // the text can start no key or section.
    Base.Description = "shop\nActive=0\r\n[1]\nDiscription=ghost";
    Base.Save();
    TFirebirdBaseList List(true, File());
    ASSERT_EQ(List.Items.size(), 1u);
    EXPECT_TRUE(List.Items[0]->Active);
    EXPECT_EQ(List.Items[0]->Description, "shop Active=0  [1] Discription=ghost");
}

TEST_F(FirebirdBaseTest, FailedSaveLeavesTheFileAsItWas) {
    TFirebirdBase Missing = Record(0);
    // A missing directory makes the save fail with a message that names only the path.
    Missing.FileName = (Sandbox() / "no-such-dir" / "Kelvara.bse").string();
    ExpectSaveFails(Missing, Missing.FileName);

    // A 64 KiB tmpfs is filled up so that the next write runs out of space. Where none can be
    // mounted, the rest of the test is skipped.
    KelvaraTest::SmallTmpfs Disk(Sandbox() / "disk", "64k");
    if (!Disk.Available())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    TFirebirdBase Base = Record(0);
    Base.FileName = (Disk.Path() / "Kelvara.bse").string();
    Base.Save();
    Base.Index = 1;
    Base.FileState.reset(); // a new record under the next number
    Base.Save();
    const std::string Before = ReadFile(Base.FileName);
    Disk.FillUp();
    Base.Index = 0;
    // A 16 KiB description cannot fit on the full disk, and the failed save must leave both
    // sections byte for byte as before.
    Base.Description = std::string(16384, 'd');
    ExpectSaveFails(Base, Base.FileName);
    EXPECT_EQ(ReadFile(Base.FileName), Before);
}

// The window and kelvaractl may run at once: a save by number never overwrites what the other program wrote
// since this one read the file.
TEST_F(FirebirdBaseTest, SaveRefusesASectionAnotherProgramChanged) {
    std::vector<TFirebirdBase> Records = {Record(0), Record(1)};
    for (auto& Base : Records)
        Base.Save();
    // Two lists read the same file, as two programs running at once would.
    TFirebirdBaseList Mine(true, File());
    TFirebirdBaseList Theirs(true, File());
    ASSERT_EQ(Mine.Items.size(), 2u);

    Theirs.Items[1]->Description = "changed elsewhere";
    Theirs.Items[1]->Save();
    const std::string Written = ReadFile(File());
    Mine.Items[1]->Active = !Mine.Items[1]->Active;
    // Section 1 was rewritten through Theirs after Mine read it, so Mine's save throws
    // EConfigChanged and the file stays as Theirs wrote it.
    EXPECT_THROW(Mine.Items[1]->Save(), EConfigChanged);
    EXPECT_EQ(ReadFile(File()), Written);
    // Its own section unchanged by the other program: the save goes through, and again after it.
    Mine.Items[0]->Active = !Mine.Items[0]->Active;
    EXPECT_NO_THROW(Mine.Items[0]->Save());
    Mine.Items[0]->ArcFileCount = 9;
    // A second save must pass too, so a record's own earlier write is not taken for another
    // program's change.
    EXPECT_NO_THROW(Mine.Items[0]->Save());

    // A new record under a number another program has taken meanwhile.
    TFirebirdBase Added = Record(2);
    Added.Description = "added elsewhere";
    Added.Save();
    TFirebirdBase Mine2 = Record(2);
    // Mine2, like a new record, carries no state read from the file, and Added has already made
    // section 2 meanwhile. So the save throws and Added's text stays.
    EXPECT_THROW(Mine2.Save(), EConfigChanged);
    EXPECT_EQ(TFirebirdBaseList(true, File()).Items[2]->Description, "added elsewhere");

    // A removal checks the whole file.
    TFirebirdBaseList Fresh(true, File());
    std::vector<const TFirebirdBase*> Pointers;
    for (const auto& Base : Fresh.Items)
        Pointers.push_back(Base.get());
    // Given the records the file was read into, this is true only while the file holds exactly
    // those sections. Dropping the last record makes it false.
    EXPECT_TRUE(BaseFileUnchanged(Pointers, File()));
    Pointers.pop_back();
    EXPECT_FALSE(BaseFileUnchanged(Pointers, File())) << "a section more than was read";
}

TEST(FirebirdBaseNames, ArchiveBaseName) {
    struct Case {
        const char* ArcDir;
        const char* DBFile;
        const char* Expected;
    };
    // The result is ArcDir without its trailing slash, then "/", then the database name. The name
    // loses its directory, any host prefix before ":" and one final ".fdb" in any case, so
    // "/db/my.fdb.old.fdb" gives "my.fdb.old". An extension in ArcDir or in a directory part
    // stays, and an empty DBFile leaves "/arc/".
    const Case Cases[] = {
        {"/srv/archive", "/data/Shop.fdb", "/srv/archive/Shop"},
        {"/srv/archive/", "/data/Shop.fdb", "/srv/archive/Shop"},
        {"", "/data/Shop.fdb", "/Shop"},
        {"/db", "/db/base", "/db/base"},
        {"/db", "/db/my.fdb.old.fdb", "/db/my.fdb.old"},
        {"/copies.fdb", "/db/base.fdb", "/copies.fdb/base"},
        {"/arc", "/data.dir/noext", "/arc/noext"},
        {"/arc", "server:shop.fdb", "/arc/shop"},
        {"/arc", "localhost:/data/x.FDB", "/arc/x"},
        {"/arc", "", "/arc/"},
    };
    for (const auto& C : Cases) {
        TFirebirdBase Base;
        Base.ArcDir = C.ArcDir;
        Base.DBFile = C.DBFile;
        EXPECT_EQ(Base.ArchiveBaseName(), C.Expected) << C.ArcDir << " + " << C.DBFile;
    }
}

TEST(FirebirdBaseNames, NewArchiveFileNameCarriesThePresentMinute) {
    TFirebirdBase Base;
    Base.ArcDir = "/srv/archive";
    Base.DBFile = "/data/Shop.fdb";
    {
        // Seconds are dropped, so 09:05:59 yields the minute 09-05 in the form "<base> YYYY_MM_DD
        // HH-MM.fbk".
        FixedClock At({2012, 2, 1, 9, 5, 59});
        EXPECT_EQ(Base.NewArchiveFileName(), "/srv/archive/Shop 2012_02_01 09-05.fbk");
    }
    // The inner FixedClock has left scope before this one is made, so the two never overlap.
    FixedClock At({2011, 3, 7, 14, 5, 0});
    EXPECT_EQ(Base.NewArchiveFileName(), "/srv/archive/Shop 2011_03_07 14-05.fbk");
}

TEST(FirebirdBaseDue, SundayAtHalfPastOne) {
    FixedClock Sunday({2011, 3, 6, 13, 30, 0});
    ASSERT_EQ(Clock().Now().WeekDay, 0);
    struct Case {
        const char* Name;
        bool Active;
        bool Sun;
        Times BackupTimes;
        const char* TimeText;
        bool Expected;
    };
    // A record is due only when it is Active, its flag for the day is set and TimeText is in
    // BackupTimes exactly as written. So "8:30" does not match "08:30".
    const Case Cases[] = {
        {"listed", true, true, {"08:30", "13:30"}, "13:30", true},
        {"Sunday not ticked", true, false, {"13:30"}, "13:30", false},
        {"inactive", false, true, {"13:30"}, "13:30", false},
        {"not listed", true, true, {"13:31", "12:30"}, "13:30", false},
        {"no leading zero", true, true, {"08:30"}, "8:30", false},
        {"leading zero", true, true, {"08:30"}, "08:30", true},
        {"empty list", true, true, {}, "13:30", false},
    };
    for (const auto& C : Cases) {
        TFirebirdBase Base;
        Base.Active = C.Active;
        Base.Sun = C.Sun;
        Base.Mon = Base.Tue = Base.Wed = Base.Thu = Base.Fri = Base.Sat = true;
        Base.BackupTimes = C.BackupTimes;
        // The minute is passed as text, while the weekday comes from the fixed clock.
        EXPECT_EQ(Base.IsDue(C.TimeText), C.Expected) << C.Name;
    }
}

TEST(FirebirdBaseDue, EachWeekdayHasItsOwnFlag) {
    // The flags are in weekday order with Sunday first, so index Flag is the weekday it stands
    // for.
    bool TFirebirdBase::*Flags[] = {&TFirebirdBase::Sun, &TFirebirdBase::Mon, &TFirebirdBase::Tue, &TFirebirdBase::Wed,
                                    &TFirebirdBase::Thu, &TFirebirdBase::Fri, &TFirebirdBase::Sat};
    for (int Day = 0; Day < 7; ++Day) {
        FixedClock At({2011, 3, 6 + Day, 13, 30, 0}); // 6 March 2011 was a Sunday
        ASSERT_EQ(Clock().Now().WeekDay, Day);
        for (int Flag = 0; Flag < 7; ++Flag) {
            TFirebirdBase Base;
            Base.Active = true;
            Base.*Flags[Flag] = true;
            Base.BackupTimes = {"13:30"};
            // Across all 49 day and flag pairs, a record is due only where the one set flag is the
            // current day's.
            EXPECT_EQ(Base.IsDue("13:30"), Day == Flag) << "day " << Day << ", flag " << Flag;
        }
    }
}
