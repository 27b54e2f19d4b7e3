// The checks and decisions of the registration and settings dialogs, without widgets: the same code the
// command-line program runs.
#include "BaseFlows.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// CharCount counts characters, not bytes: each Cyrillic letter of "Склад 2" takes two bytes in
// UTF-8, yet the result is 7. "€𝄞a" mixes a three-byte and a four-byte sequence with one ASCII
// byte and still gives 3. An empty string gives 0, and plain ASCII gives its byte length.
TEST(BaseFlowsTest, LimitsCountCharactersNotBytes) {
    EXPECT_EQ(CharCount(""), 0u);
    EXPECT_EQ(CharCount("Склад 2"), 7u);
    EXPECT_EQ(CharCount("€𝄞a"), 3u);
    EXPECT_EQ(CharCount(std::string(32, 'x')), 32u);
}

// AddBackupTime inserts a time at its sorted place and returns false, leaving the list as it was,
// when the same text is already there. Zero-padded "HH:MM" strings compare in the same order as
// the times they name, so each expected vector is sorted both ways at once.
TEST(BaseFlowsTest, TimeListStaysSortedAndRefusesDuplicates) {
    std::vector<std::string> Times = {"13:30", "23:00"};
    // FormatBackupTime(7, 5) has to give the padded "07:05", or the next line's expected order
    // would not hold ("7:05" would sort after "13:30").
    EXPECT_TRUE(AddBackupTime(Times, FormatBackupTime(7, 5)));
    EXPECT_EQ(Times, (std::vector<std::string>{"07:05", "13:30", "23:00"}));
    // The duplicate is refused, and the final equality check shows that nothing was inserted.
    EXPECT_FALSE(AddBackupTime(Times, "13:30"));
    // The two ends of the day: 23:59 goes to the tail and 00:00 to the head, so insertion works at
    // both ends of the vector.
    EXPECT_TRUE(AddBackupTime(Times, "23:59"));
    EXPECT_TRUE(AddBackupTime(Times, "00:00"));
    EXPECT_EQ(Times, (std::vector<std::string>{"00:00", "07:05", "13:30", "23:00", "23:59"}));
}

// AfterBaseFileDialog changes the file name and the archive directory in place. A confirmed local
// path fills an empty directory with its parent, kept with a trailing slash ("/data/shop/main.fdb"
// gives "/data/shop/"). A directory that is already set is kept. A name with a "server:" prefix or
// a relative name is cleared, and a cancelled dialog leaves both values as they were.
TEST(BaseFlowsTest, AChosenDatabaseFileFillsAnEmptyArchiveDirectory) {
    struct TCase {
        std::string Name;
        bool Confirmed;
        std::string Dir;
        std::string WantName, WantDir;
    };
    // Each row holds the chosen name, whether the dialog was confirmed and the directory before
    // the call, then the name and directory expected after it. The "//server/share" row shows that
    // a path starting with a double slash still counts as local.
    const TCase Cases[] = {
        {"/data/shop/main.fdb", true, "", "/data/shop/main.fdb", "/data/shop/"},
        {"/data/shop/main.fdb", true, "/arc", "/data/shop/main.fdb", "/arc"},
        {"/main.fdb", true, "", "/main.fdb", "/"},
        {"server:/data/main.fdb", true, "", "", ""},
        {"//server/share/main.fdb", true, "", "//server/share/main.fdb", "//server/share/"},
        {"data/main.fdb", true, "/arc", "", "/arc"},
        {"", false, "", "", ""},
    };
    for (const TCase& Case : Cases) {
        // Copies are made because the call writes through its references and the cases are const.
        std::string Name = Case.Name, Dir = Case.Dir;
        AfterBaseFileDialog(Name, Case.Confirmed, Dir);
        // Streaming the input name labels a failing row.
        EXPECT_EQ(Name, Case.WantName) << Case.Name;
        EXPECT_EQ(Dir, Case.WantDir) << Case.Name;
    }
}

class BaseChecksTest : public SandboxTest {};

// CheckBaseInput checks the description, then the database file, then the archive directory, and
// returns only the first failure, with field index 0, 1 or 2. Row two has both a blank description
// and a missing file and expects field 0, which shows the order. A directory given as the database
// file fails field 1, and a regular file given as the archive directory fails field 2. When every
// check passes, the description is trimmed in place, so "  Склад " becomes "Склад".
TEST_F(BaseChecksTest, ChecksRunInOrderAndTrimTheDescription) {
    WriteFile(Sandbox() / "db.fdb", "");
    fs::create_directory(Sandbox() / "arc");
    const std::string File = (Sandbox() / "db.fdb").string(), Dir = (Sandbox() / "arc").string();
    struct TCase {
        std::string Description, DBFile, ArcDir;
        // -1 marks a row in which every check passes. Otherwise the value is the index of the
        // field expected to fail first.
        int Field; // -1: all pass
        std::string Message;
    };
    const std::vector<TCase> Cases = {
        {"  Склад ", File, Dir, -1, ""},
        {" \t ", "/missing.fdb", "", 0, "Введите описание базы данных."},
        {"a", "", Dir, 1, "Файл базы данных не существует."},
        {"a", (Sandbox() / "missing.fdb").string(), Dir, 1, "Файл базы данных не существует."},
        {"a", Dir, Dir, 1, "Файл базы данных не существует."},
        {"a", File, "", 2, "Путь для создаваемых архивов не существует."},
        {"a", File, (Sandbox() / "none").string(), 2, "Путь для создаваемых архивов не существует."},
        {"a", File, File, 2, "Путь для создаваемых архивов не существует."},
    };
    for (const TCase& Case : Cases) {
        TFirebirdBase Values;
        Values.Description = Case.Description;
        Values.DBFile = Case.DBFile;
        Values.ArcDir = Case.ArcDir;
        const auto Failure = CheckBaseInput(Values);
        // The trace joins all three inputs, because the description alone repeats across rows.
        SCOPED_TRACE(Case.Description + "|" + Case.DBFile + "|" + Case.ArcDir);
        if (Case.Field < 0) {
            // gtest evaluates a streamed message only when the expectation fails, so Failure is
            // dereferenced only when it unexpectedly holds a value.
            EXPECT_FALSE(Failure) << Failure->Message;
            // The trimmed description is written back into Values, which is why Values is not
            // const.
            EXPECT_EQ(Values.Description, "Склад");
        } else {
            // ASSERT stops the whole test here, before an empty result could be dereferenced on
            // the next lines.
            ASSERT_TRUE(Failure);
            EXPECT_EQ(Failure->Field, Case.Field);
            EXPECT_EQ(Failure->Message, Case.Message);
        }
    }
}

// CheckSettingInput accepts a bare library name such as "libmissing.so.9" whether or not a file of
// that name exists. A name with any directory part, even "./", must be an existing file, and a
// directory fails. An empty name fails field 0. The row with an empty password uses a library that
// exists, so only field 1 can fail.
TEST_F(BaseChecksTest, LibraryNeedsAFileOnlyWithADirectoryPart) {
    WriteFile(Sandbox() / "libfbclient.so.2", "");
    const std::string Lib = (Sandbox() / "libfbclient.so.2").string();
    struct TCase {
        std::string Library, Password;
        int Field;
    };
    const std::vector<TCase> Cases = {
        {"libfbclient.so.2", "x", -1},
        {"libmissing.so.9", "x", -1},
        {Lib, "x", -1},
        {"", "x", 0},
        {(Sandbox() / "missing.so").string(), "x", 0},
        {Sandbox().string(), "x", 0},
        {"./libmissing.so", "x", 0},
        {Lib, "", 1},
    };
    for (const TCase& Case : Cases) {
        const auto Failure = CheckSettingInput(Case.Library, Case.Password);
        SCOPED_TRACE(Case.Library);
        if (Case.Field < 0) {
            EXPECT_FALSE(Failure);
        } else {
            ASSERT_TRUE(Failure);
            EXPECT_EQ(Failure->Field, Case.Field);
            // The expected message follows from the field alone: one text for the library and one
            // for the password.
            EXPECT_EQ(Failure->Message,
                      Case.Field == 0 ? "Клиентская библиотека не найдена." : "Введите пароль пользователя SYSDBA.");
        }
    }
}

// A list view that records what it was asked to show.
class TRecordingList : public TBaseListView {
public:
    // Count stands for the entries already in the list, and the test presets it.
    int EntryCount() const override { return Count; }
    // Each call is recorded together with Base.Index as it was on entry. A new entry then takes
    // Count as its index and Count grows, so new entries get consecutive indices starting at the
    // preset value.
    void ShowBaseItem(TFirebirdBase& Base, bool IsNew, bool Select) override {
        Shown.push_back({&Base, IsNew, Select, Base.Index});
        if (IsNew)
            Base.Index = Count++;
    }
    // One record per ShowBaseItem call. IndexBefore lets a test see which index the caller had set
    // before the list was told.
    struct TShown {
        TFirebirdBase* Base;
        bool IsNew, Select;
        int IndexBefore;
    };
    int Count = 0;
    std::vector<TShown> Shown;
};

// With two entries in the list, CommitBase in add mode gives the new base index 2 and writes it
// under section "[2]" of Base.FileName. It then shows the entry once, as new and selected. The key
// is matched literally as "Discription".
TEST_F(BaseChecksTest, CommitSavesUnderTheNextIndexThenShowsTheEntry) {
    TRecordingList List;
    List.Count = 2;
    TFirebirdBase Base;
    Base.FileName = (Sandbox() / "Kelvara.bse").string();
    TFirebirdBase Values;
    Values.Description = "Новая";
    Values.DBFile = "/data/new.fdb";
    Values.BackupTimes = {"07:05"};
    CommitBase(List, Base, Values, false);
    // The list's own assignment (Count++ starting from 2) also yields 2, so IndexBefore is what
    // shows that CommitBase set the index before showing.
    EXPECT_EQ(Base.Index, 2);
    ASSERT_EQ(List.Shown.size(), 1u);
    EXPECT_TRUE(List.Shown[0].IsNew);
    EXPECT_TRUE(List.Shown[0].Select);
    // The section carries the index the entry gets.
    EXPECT_EQ(List.Shown[0].IndexBefore, 2);
    const std::string Text = ReadFile(Base.FileName);
    EXPECT_NE(Text.find("[2]"), std::string::npos) << Text;
    EXPECT_NE(Text.find("Discription=Новая"), std::string::npos) << Text;
}

// In both add and edit mode, a failed save must throw a message containing "Unable to write to"
// and leave everything untouched. No list call is made, Base keeps its index, description, day
// flags and times, and Values.Active does not leak in.
TEST_F(BaseChecksTest, ACommitThatCannotSaveLeavesRecordListAndFile) {
    // Where the file should go stands a directory: the save must fail.
    fs::create_directories(Sandbox() / "Kelvara.bse");
    for (const bool EditMode : {false, true}) {
        SCOPED_TRACE(EditMode);
        TRecordingList List;
        List.Count = 3;
        TFirebirdBase Base;
        Base.FileName = (Sandbox() / "Kelvara.bse").string();
        Base.Index = EditMode ? 1 : 0;
        Base.Description = "old";
        Base.Mon = true;
        Base.BackupTimes = {"13:30"};
        TFirebirdBase Values;
        Values.Description = "new";
        Values.Active = true;
        Values.BackupTimes = {"01:00", "02:00"};
        // ADD_FAILURE marks the test failed but lets it continue, so the state checks below still
        // run when no exception comes.
        try {
            CommitBase(List, Base, Values, EditMode);
            ADD_FAILURE() << "the save did not fail";
        } catch (const std::exception& Error) {
            EXPECT_NE(std::string(Error.what()).find("Unable to write to"), std::string::npos) << Error.what();
        }
        EXPECT_TRUE(List.Shown.empty());
        EXPECT_EQ(Base.Index, EditMode ? 1 : 0);
        EXPECT_EQ(Base.Description, "old");
        EXPECT_FALSE(Base.Active);
        EXPECT_TRUE(Base.Mon);
        EXPECT_EQ(Base.BackupTimes, std::vector<std::string>{"13:30"});
        // The directory that stands in the file's place is still empty, so the failed save left
        // nothing inside it.
        EXPECT_TRUE(fs::is_empty(Sandbox() / "Kelvara.bse"));
    }
}

// SaveSetting takes the new library name and password. When the write fails (its parent directory
// does not exist), it throws and the old values are back in the object. A save into an existing
// directory succeeds, and a TSetting built with true on the same file name sees the new values.
TEST_F(BaseChecksTest, ASettingsSaveThatFailsPutsTheOldValuesBack) {
    TSetting Setting(false, (Sandbox() / "no-such-dir" / "Kelvara.srv").string());
    Setting.LibraryName = "libold.so";
    Setting.SYSDBAPassword = "old";
    EXPECT_THROW(SaveSetting(Setting, "libnew.so", "new"), std::exception);
    EXPECT_EQ(Setting.LibraryName, "libold.so");
    EXPECT_EQ(Setting.SYSDBAPassword, "old");

    TSetting Good(false, (Sandbox() / "Kelvara.srv").string());
    SaveSetting(Good, "libnew.so", "new");
    TSetting Read(true, Good.FileName());
    EXPECT_EQ(Read.LibraryName, "libnew.so");
    EXPECT_EQ(Read.SYSDBAPassword, "new");
}

// ---- the next run

LocalDateTime At(int Day, int Hour, int Minute) {
    // December 2026: the 13th is a Sunday, the 16th a Wednesday.
    return {2026, 12, Day, Hour, Minute, 30, 0, WeekDayOf(2026, 12, Day)};
}

// Base runs Monday to Friday at 13:30 and 23:00, and At(16, …) is a Wednesday. Every At time has
// 30 seconds, so at 13:30:30 the 13:30 slot counts as past and the next run is 23:00. From Friday
// 23:30 or Saturday the next run is Monday, named by its weekday. From Sunday 00:00:30 it is one
// day ahead, which is worded as tomorrow.
TEST(NextRunTest, FindsTheFirstDueMinuteAfterNow) {
    TFirebirdBase Base;
    Base.Active = true;
    Base.Mon = Base.Tue = Base.Wed = Base.Thu = Base.Fri = true;
    Base.BackupTimes = {"13:30", "23:00"};
    struct TCase {
        LocalDateTime Now;
        std::string Text;
    };
    const TCase Cases[] = {
        {At(16, 12, 0), "Следующая автоархивация: сегодня в 13:30."},
        // The present minute is over for the service.
        {At(16, 13, 30), "Следующая автоархивация: сегодня в 23:00."},
        {At(16, 23, 0), "Следующая автоархивация: завтра в 13:30."},
        {At(18, 23, 30), "Следующая автоархивация: в понедельник в 13:30."},
        {At(19, 10, 0), "Следующая автоархивация: в понедельник в 13:30."},
        {At(13, 0, 0), "Следующая автоархивация: завтра в 13:30."},
    };
    // Day and hour label the failing case.
    for (const TCase& Case : Cases)
        EXPECT_EQ(NextRunText(Base, Case.Now), Case.Text) << Case.Now.Day << " " << Case.Now.Hour;

    // One day only: after its last time the next run is a week away.
    Base.Mon = Base.Tue = Base.Thu = Base.Fri = false;
    // With Wednesday as the only day, Wednesday 23:01 is past both slots, so the next run is 7
    // days ahead on weekday 3. The text then says next Wednesday.
    EXPECT_EQ(NextRunText(Base, At(16, 23, 1)), "Следующая автоархивация: в следующую среду в 13:30.");
    const auto Next = NextRun(Base, At(16, 23, 1));
    ASSERT_TRUE(Next);
    EXPECT_EQ(Next->DaysAhead, 7);
    EXPECT_EQ(Next->WeekDay, 3);
    // With Saturday as the only day, the next run is 3 days ahead and is named by its weekday
    // alone; the "next" wording appears only at a full week.
    Base.Wed = false;
    Base.Sat = true;
    EXPECT_EQ(NextRunText(Base, At(16, 23, 1)), "Следующая автоархивация: в субботу в 13:30.");
}

// NextRun gives nothing when the service would never archive, and NextRunText then says why. The
// reason can be that archiving is switched off even though days and times are set, that no weekday
// is chosen, or that no usable time is set. Each copy breaks exactly one of these.
TEST(NextRunTest, SaysWhenTheServiceNeverArchives) {
    TFirebirdBase Base;
    Base.Active = true;
    Base.Sun = true;
    Base.BackupTimes = {"13:30"};
    // Sunday alone, from Wednesday noon, still yields a run.
    EXPECT_TRUE(NextRun(Base, At(16, 12, 0)));
    TFirebirdBase Off = Base;
    Off.Active = false;
    EXPECT_EQ(NextRunText(Off, At(16, 12, 0)), "Автоархивация выключена: служба не будет архивировать эту базу.");
    TFirebirdBase NoDays = Base;
    NoDays.Sun = false;
    EXPECT_EQ(NextRunText(NoDays, At(16, 12, 0)),
              "Не выбран ни один день недели: служба не будет архивировать эту базу.");
    // Entries the service can never meet count as none.
    for (const std::vector<std::string>& Times : {std::vector<std::string>{}, {"8:30", "24:00", "12:60", "ab:cd"}}) {
        // Both lists must count as no time. In the second one, "8:30" lacks the leading zero,
        // 24:00 and 12:60 are out of range, and "ab:cd" has no digits.
        TFirebirdBase NoTimes = Base;
        NoTimes.BackupTimes = Times;
        EXPECT_FALSE(NextRun(NoTimes, At(16, 12, 0)));
        EXPECT_EQ(NextRunText(NoTimes, At(16, 12, 0)),
                  "Не задано время автоархивации: служба не будет архивировать эту базу.");
    }
}

} // namespace
