// The database operations module without a server: connection parameters, log lines, page sizes, names, and
// the refusals that come before any server is asked.
#include "DMU.h"

#include "FakeClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// Records every appended line together with how many ProcessEvents calls came before it, so a test
// can tell whether a line reached the memo before or after the event loop was served for it.
class TRecordingMemo : public TLogMemo {
public:
    void AppendLine(const std::string& Line) override {
        Lines.push_back(Line);
        // Storing the event count next to each line is what exposes the order inside AddLog: for
        // two calls, line-then-events gives {0, 1}, while events-then-line would give {1, 2}.
        EventsBeforeLine.push_back(Events);
    }
    void ProcessEvents() override { ++Events; }

    std::vector<std::string> Lines;
    std::vector<int> EventsBeforeLine;
    int Events = 0;
};

// The text AddLog puts before every line while the clock reads what SetUp sets; this constant and
// the Set call in SetUp must change together, or every expected log line in this file fails.
const std::string Stamp = "07.03.2011 14:05:09 > ";

// Each test gets a fake clock, a settings object over a file in the sandbox, and a Tdm built on
// those settings; no server is involved.
class DmUnitTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The clock is set before Tdm exists, so every line stamped in any test matches Stamp.
        Clock_.Set(2011, 3, 7, 14, 5, 9);
        Setting = std::make_unique<TSetting>(false, (Sandbox() / "Kelvara.srv").string());
        Setting->SYSDBAPassword = "s3cret-Pw";
        Setting->LibraryName = "libfbclient.so.2";
        // Tdm is given the settings object itself; SetConnectParamsReadsTheSettingsAtTheCall
        // expects later changes to *Setting to show in SetConnectParams.
        Dm = std::make_unique<Tdm>(*Setting);
    }
    void TearDown() override {
        // Dm goes first, while the settings it was built on and the sandbox still exist.
        Dm.reset();
        SandboxTest::TearDown();
    }

    FakeClock Clock_;
    std::unique_ptr<TSetting> Setting;
    std::unique_ptr<Tdm> Dm;
};

// One row of the table: the character set and role passed in, and the exact parameter lines
// expected.
struct TParamsCase {
    const char* CharSet;
    const char* Role;
    std::vector<std::string> Lines;
};

} // namespace

TEST_F(DmUnitTest, SetConnectParamsWritesTheLinesInTheirOrderWithThePasswordLast) {
    const std::string Password = "password=s3cret-Pw";
    // The rows fix the rules: lc_ctype appears only for a set other than NONE or empty,
    // sql_role_name only for a non-empty role, user_name always comes first and the password line
    // always comes last.
    const std::vector<TParamsCase> Cases = {
        {"WIN1251", "", {"user_name=SYSDBA", "lc_ctype=WIN1251", Password}},
        {"NONE", "", {"user_name=SYSDBA", Password}},
        {"", "", {"user_name=SYSDBA", Password}},
        {"UTF8", "ACCOUNTANT", {"user_name=SYSDBA", "lc_ctype=UTF8", "sql_role_name=ACCOUNTANT", Password}},
        {"NONE", "ACCOUNTANT", {"user_name=SYSDBA", "sql_role_name=ACCOUNTANT", Password}},
        {"", "R", {"user_name=SYSDBA", "sql_role_name=R", Password}},
    };
    // The same Dm serves every row, so each call must replace the previous lines; a leftover line
    // from row one would give row two five entries instead of two.
    for (const TParamsCase& Case : Cases) {
        SCOPED_TRACE(std::string("CharSet=") + Case.CharSet + " Role=" + Case.Role);
        Dm->SetConnectParams("/data/shop.fdb", Case.CharSet, Case.Role, 1);
        EXPECT_EQ(Dm->DataBase.Params.Params, Case.Lines);
        EXPECT_EQ(Dm->DataBase.Params.DatabaseName, "/data/shop.fdb");
        EXPECT_EQ(Dm->DataBase.Params.Dialect, 1);
        // The dialect is checked both in the stored parameters and on the database object, which
        // stays unconnected: setting parameters never opens a connection.
        EXPECT_EQ(Dm->DataBase.Dialect(), 1);
        EXPECT_FALSE(Dm->DataBase.Connected());
    }
}

TEST_F(DmUnitTest, SetConnectParamsReadsTheSettingsAtTheCall) {
    // The settings are changed after Dm was built, so the password and library name must be taken
    // at the call and not at construction.
    Setting->SYSDBAPassword = "changed";
    Setting->LibraryName = "/opt/firebird/lib/libfbclient.so";
    Dm->SetConnectParams("/x.fdb", "WIN1251", "", 3);
    // back() is enough here because the password line is always the last one.
    EXPECT_EQ(Dm->DataBase.Params.Params.back(), "password=changed");
    EXPECT_EQ(Dm->DataBase.Params.LibraryName, "/opt/firebird/lib/libfbclient.so");
}

TEST_F(DmUnitTest, AddLogStampsEachLineAndThenServesEvents) {
    TRecordingMemo Memo;
    Dm->AddLog("Архивация началась...", &Memo);
    // A line that begins with CR LF still gets the stamp in front of it, and the text after the
    // stamp is kept as given.
    Dm->AddLog("\r\nОшибка в строке номер: 3", &Memo);
    EXPECT_EQ(Memo.Lines,
              (std::vector<std::string>{Stamp + "Архивация началась...", Stamp + "\r\nОшибка в строке номер: 3"}));
    // Each line is in the memo before the caller's event loop runs for it.
    EXPECT_EQ(Memo.EventsBeforeLine, (std::vector<int>{0, 1}));
    EXPECT_EQ(Memo.Events, 2);
    // A null memo is allowed; the call must simply not fail, and there is nothing to record.
    Dm->AddLog("nothing happens", nullptr);
}

TEST_F(DmUnitTest, RestorePageSizeIsTheBlockSizeWithinWhatFirebirdOffers) {
    // Non-positive sizes give 0; anything else goes down to the largest of 4096, 8192, 16384 or
    // 32768 not above it, with 4096 as the floor and 32768 as the ceiling. So 6000 gives 4096,
    // 12288 gives 8192, and 65536 gives 32768.
    const std::vector<std::pair<int, int>> Cases = {
        {0, 0},       {-1, 0},       {512, 4096},    {1024, 4096},   {4096, 4096},   {6000, 4096},
        {8192, 8192}, {12288, 8192}, {16384, 16384}, {32768, 32768}, {65536, 32768}, {1 << 20, 32768},
    };
    for (const auto& [Cluster, Page] : Cases)
        EXPECT_EQ(RestorePageSize(Cluster), Page) << Cluster;
}

TEST_F(DmUnitTest, RestoreLeftoverNamesAreExactlyTheRestoresOwn) {
    // A leftover is a non-empty name, a dot, exactly 16 lowercase hex digits, and ".restoring"
    // with nothing after it; the name itself may contain dots.
    const std::vector<std::pair<std::string, bool>> Cases = {
        {"shop.fdb.0123456789abcdef.restoring", true},
        {"kelvara.fedcba9876543210.restoring", true},
        {"a.0000000000000000.restoring", true},
        {"x.y.0123456789abcdef.restoring", true},
        {".0123456789abcdef.restoring", false}, // no name before it
        {"shop.fdb.0123456789ABCDEF.restoring", false},
        {"shop.fdb.0123456789abcde.restoring", false},
        {"shop.fdb.0123456789abcdef0.restoring", false}, // 17 digits
        {"shop.fdb0123456789abcdef.restoring", false},
        {"shop.fdb.0123456789abcdeg.restoring", false},
        {"shop.fdb.0123456789abcdef.restoring.bak", false},
        {"shop.fdb.0123456789abcdef.Restoring", false},
        {"shop.fdb.0123456789abcdef.restorin", false},
        {"shop.fdb", false},
        {"", false},
    };
    for (const auto& [Name, Leftover] : Cases)
        EXPECT_EQ(IsRestoreLeftoverName(Name), Leftover) << Name;
}

TEST_F(DmUnitTest, LocalDatabasePathKnowsLocalNamesOnly) {
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"/var/lib/firebird/data/shop.fdb", "/var/lib/firebird/data/shop.fdb"},
        {"localhost:/data/shop.fdb", "/data/shop.fdb"},
        {"LocalHost:/data/shop.fdb", "/data/shop.fdb"},
        {"127.0.0.1:/data/shop.fdb", "/data/shop.fdb"},
        {"server:/data/shop.fdb", ""},
        {"localhost:data/shop.fdb", ""},
        {"shop.fdb", ""},
        {"", ""},
    };
    for (const auto& [Name, Local] : Cases)
        EXPECT_EQ(LocalDatabasePath(Name), Local) << Name;
}

// ExecuteScript fails with one logged line each, before any server is asked: for a file it cannot
// open (missing, or a directory) and for an empty one.
TEST_F(DmUnitTest, ScriptFileThatCannotBeReadOrIsEmpty) {
    TRecordingMemo Memo;
    const std::string Missing = (Sandbox() / "missing.sql").string();
    EXPECT_FALSE(Dm->ExecuteScript(Missing, &Memo));
    EXPECT_FALSE(Dm->ExecuteScript(Sandbox().string(), &Memo)); // a directory is no script file either
    const fs::path Empty = Sandbox() / "empty.sql";
    // An empty file opens fine, so it gets a message of its own rather than the cannot-open one.
    WriteFile(Empty, "");
    EXPECT_FALSE(Dm->ExecuteScript(Empty.string(), &Memo));
    EXPECT_EQ(Memo.Lines, (std::vector<std::string>{
                              Stamp + "Не могу открыть файл скрипта для базы данных: " + Missing,
                              Stamp + "Не могу открыть файл скрипта для базы данных: " + Sandbox().string(),
                              Stamp + "Скрипт действий для базы данных пустой.",
                          }));
}

TEST_F(DmUnitTest, RestoreRefusesATargetItCannotPutInPlace) {
    // The new database takes the target's place by a rename beside it, which needs a file on this machine.
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"server:/data/shop.fdb", "только в файл на этом компьютере"},
        {"shop.fdb", "только в файл на этом компьютере"},
        {Sandbox().string(), "не является файлом базы данных"},
        {(Sandbox() / "no-such-dir" / "shop.fdb").string(), "Каталог для базы данных"},
    };
    for (const auto& [Name, Reason] : Cases) {
        TRecordingMemo Memo;
        // a.fbk does not exist, yet the logged reason concerns the target, so the target is
        // checked before anything else.
        EXPECT_FALSE(Dm->RestoreBase((Sandbox() / "a.fbk").string(), Name, &Memo));
        // Exactly three lines: the start, the reason, and the abort; nothing more is attempted
        // after a refusal.
        ASSERT_EQ(Memo.Lines.size(), 3u);
        EXPECT_EQ(Memo.Lines[0], Stamp + "Восстановление базы данных \"" + Name + "\" началось...");
        EXPECT_NE(Memo.Lines[1].find(Reason), std::string::npos) << Memo.Lines[1];
        EXPECT_EQ(Memo.Lines[2], Stamp + "Восстановление прервано из-за ошибки.");
    }
    // The sandbox itself was one of the refused targets and must still be a directory afterwards.
    EXPECT_TRUE(fs::is_directory(Sandbox()));
}

TEST_F(DmUnitTest, BackupRefusesARelativeFileName) {
    TFirebirdBase Base;
    Base.Description = "Магазин";
    Base.DBFile = "/data/shop.fdb";
    TRecordingMemo Memo;
    // A relative archive name is refused before any server is asked, and the base's description
    // appears in the start line.
    EXPECT_FALSE(Dm->BackupBase(Base, "shop.fbk", &Memo));
    ASSERT_EQ(Memo.Lines.size(), 3u);
    EXPECT_EQ(Memo.Lines[0], Stamp + "Архивация \"Магазин\" началась...");
    EXPECT_EQ(Memo.Lines[1], Stamp + "Файл архива должен быть указан полным путём: \"shop.fbk\"");
    EXPECT_EQ(Memo.Lines[2], Stamp + "Архивация прервана из-за ошибки.");
}
