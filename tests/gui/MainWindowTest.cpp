// The main window driven as a user would: real widgets under the offscreen platform, found by their names; the
// message boxes answered by a scripted prompter, the dialogs recorded by an opener of the test.
#include "IniFile.h"
#include "MFU.h"
#include "QtPrompter.h"
#include "SampleBases.h"
#include "ScriptedPrompter.h"
#include "ServiceUtils.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// What the window asked the opener for.
struct TOpenCall {
    // Names which opener method was called: "base", "backup", "restore", "validation",
    // "optimization", "script" or "setting".
    std::string Kind;
    // The record the window handed over, compared by address with SelectedBase(); null for
    // settings and for a restore with no selection.
    TFirebirdBase* Base = nullptr;
    bool EditMode = false;
    std::string Caption;
};

// Stands in for the dialogs: it records each request and opens nothing. Only OpenBase reports a
// result, and it does so through OnOpenBase.
class TRecordingOpener : public TDialogOpener {
public:
    explicit TRecordingOpener(TKelvaraMain& Main) : Main_(Main) {}

    bool OpenBase(TFirebirdBase& Base, bool EditMode, const std::string& Caption) override {
        Calls.push_back({"base", &Base, EditMode, Caption});
        // With no OnOpenBase the answer is false, which the window treats as a cancelled dialog;
        // the Cancel step of the registration test relies on this.
        if (!OnOpenBase)
            return false;
        // The window is passed back so the scripted OK can update the list, as the real dialog
        // would.
        return OnOpenBase(Main_, Base, EditMode);
    }
    void OpenBackup(TFirebirdBase& Base, const std::string& Caption) override {
        Calls.push_back({"backup", &Base, false, Caption});
    }
    void OpenRestore(TFirebirdBase* Base, const std::string& Caption) override {
        Calls.push_back({"restore", Base, false, Caption});
    }
    void OpenValidation(TFirebirdBase& Base, const std::string& Caption) override {
        Calls.push_back({"validation", &Base, false, Caption});
    }
    void OpenOptimization(TFirebirdBase& Base, const std::string& Caption) override {
        Calls.push_back({"optimization", &Base, false, Caption});
    }
    void OpenScript(TFirebirdBase& Base, const std::string& Caption) override {
        Calls.push_back({"script", &Base, false, Caption});
    }
    void OpenSetting(const std::string& Caption) override { Calls.push_back({"setting", nullptr, false, Caption}); }

    // Requests in the order they were made; tests clear it between commands to check exactly one
    // request per command.
    std::vector<TOpenCall> Calls;
    // Plays the registration dialog's OK: returns what the dialog would.
    std::function<bool(TKelvaraMain&, TFirebirdBase&, bool)> OnOpenBase;

private:
    // The window this opener was made for by the OpenerFactory.
    TKelvaraMain& Main_;
};

// Every test works in a directory of its own with a scripted prompter, a recording opener and a
// sandboxed service layer.
class MainWindowTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        Dir_ = Sandbox() / "prog";
        fs::create_directories(Dir_);
        // Registered application-wide, so every message box the window shows goes to Prompter
        // instead of the screen.
        SetAppPrompter(&Prompter);
        // The service-control layer looks into a root of the test's own: nothing of the machine is touched.
        Saved_ = ServiceControlConfig();
        TServiceControlConfig Config;
        // With the SysV backend, installing writes a script named kelvara into InitDir; both
        // directories lie under the sandbox.
        Config.Backend = TServiceBackend::SysV;
        Config.InitDir = (Sandbox() / "root/etc/init.d").string();
        Config.RunDir = (Sandbox() / "root/run").string();
        // The directories exist before the window's first refresh looks into them.
        fs::create_directories(Config.InitDir);
        fs::create_directories(Config.RunDir);
        SetServiceControlConfig(Config);
    }
    void TearDown() override {
        if (Main)
            Main->hide();
        Main.reset();
        // The prompter is unregistered before the fixture's Prompter member is destroyed, so no
        // global pointer is left to it.
        SetAppPrompter(nullptr);
        SetServiceControlConfig(Saved_);
        SandboxTest::TearDown();
    }

    // The window over Dir_, shown (which reads the version and refreshes the service view).
    TKelvaraMain& Open(const std::string& ProgramFile = "") {
        TMainWindowOptions Options;
        Options.Directory = Dir_.string();
        // By default the program file is a path in Dir_ that no test creates.
        Options.ProgramFile = ProgramFile.empty() ? (Dir_ / "Kelvara").string() : ProgramFile;
        Options.SettleMilliseconds = 3000;
        // Keeps a pointer to the opener each new window makes, so Opener always refers to the
        // current window's opener.
        Options.OpenerFactory = [this](TKelvaraMain& Window) {
            auto Made = std::make_unique<TRecordingOpener>(Window);
            Opener = Made.get();
            return Made;
        };
        Main = std::make_unique<TKelvaraMain>(Options);
        Main->show();
        return *Main;
    }

    // A missing widget fails the test with its name and comes back as null.
    template <typename T> T* Find(const char* Name) {
        T* Found = Main->findChild<T*>(Name);
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }
    QTreeWidget* List() { return Find<QTreeWidget>("lvBase"); }
    void Trigger(const char* Action) { Find<QAction>(Action)->trigger(); }
    // Both the current item and the selection are set, as a user's click would set them;
    // SelectedBase reads them.
    void Select(int Row) {
        List()->setCurrentItem(List()->topLevelItem(Row));
        List()->topLevelItem(Row)->setSelected(true);
    }
    std::vector<std::string> ListedDescriptions() {
        std::vector<std::string> Out;
        for (int N = 0; N < List()->topLevelItemCount(); ++N)
            Out.push_back(List()->topLevelItem(N)->text(0).toStdString());
        return Out;
    }
    // The registrations file. FileDescriptions reads it afresh through a separate list,
    // independent of the window's own copy.
    fs::path BaseFile() const { return Dir_ / "Kelvara.bse"; }
    std::vector<std::string> FileDescriptions() {
        TFirebirdBaseList Read(true, BaseFile().string());
        std::vector<std::string> Out;
        for (const auto& Base : Read.Items)
            Out.push_back(Base->Description);
        return Out;
    }

    fs::path Dir_;
    TScriptedPrompter Prompter;
    // Owned by the window; it is valid only while Main is, and is replaced on each Open.
    TRecordingOpener* Opener = nullptr;
    std::unique_ptr<TKelvaraMain> Main;
    TServiceControlConfig Saved_;
};

// ---- program start and the commands

TEST_F(MainWindowTest, StartsWithAllControlsNamedAndTheDesignedTexts) {
    Open();
    EXPECT_EQ(Main->windowTitle().toStdString(), "Архиватор Firebird");
    EXPECT_EQ(Main->objectName(), "KelvaraMain");
    EXPECT_EQ(Find<QLabel>("lblAddBase")->text().toStdString(), "Зарегистрированный базы данных :");
    EXPECT_EQ(Find<QLabel>("lblServiceInfo")->text().toStdString(), "Журнал событий службы автоархивации :");
    EXPECT_EQ(List()->headerItem()->text(0).toStdString(), "Название базы");
    EXPECT_EQ(List()->headerItem()->text(1).toStdString(), "Файл базы данных");
    EXPECT_EQ(List()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(List()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(Find<QPlainTextEdit>("MemoLog")->isReadOnly());
    EXPECT_NE(Find<QStatusBar>("StatusBar"), nullptr);
    // No maximize button, and a fixed size because the minimum equals the maximum.
    EXPECT_FALSE(Main->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_GE(Main->width(), 714);
    EXPECT_EQ(Main->minimumSize(), Main->maximumSize());

    // Each menu's actions in order; names starting with N are separators.
    const std::vector<std::pair<const char*, std::vector<std::string>>> Menus = {
        {"ppmBase",
         {"pmAddBase", "pmEditBase", "pmDelBase", "N2", "pmBackupBase", "pmRestoreBase", "pmValidationBase",
          "pmOptimizationBase", "pmScriptBase", "N3", "pmSetting"}},
        {"ppmService",
         {"pmInstallService", "pmUninstallService", "N1", "pmStartService", "pmStopService", "N4", "pmRefreshService"}},
        {"mmBase",
         {"mmAddBase", "mmEditBase", "mmDelBase", "N9", "mmBackupBase", "mmRestoreBase", "mmValidationBase",
          "mmOptimizationBase", "mmScriptBase", "N13", "mmSetting", "N14", "mmExit"}},
        {"mmService",
         {"mmInstallService", "mmUninstallService", "N8", "mmStartService", "mmStopService", "N12",
          "mmRefreshService"}},
    };
    for (const auto& [MenuName, Items] : Menus) {
        QMenu* Menu = Find<QMenu>(MenuName);
        ASSERT_NE(Menu, nullptr);
        std::vector<std::string> Names;
        for (QAction* Action : Menu->actions()) {
            Names.push_back(Action->objectName().toStdString());
            // An action must be a separator exactly when its name starts with N, so an unnamed
            // separator or a misnamed item fails here.
            EXPECT_EQ(Action->isSeparator(), Names.back()[0] == 'N') << Names.back();
        }
        EXPECT_EQ(Names, Items) << MenuName;
    }
    EXPECT_EQ(Find<QMenu>("mmBase")->title().toStdString(), "Бзаз данных");
    EXPECT_EQ(Find<QAction>("pmRestoreBase")->text().toStdString(), "Востановить базу данных из архива");
    EXPECT_EQ(Find<QAction>("mmExit")->text().toStdString(), "Выход");
}

// With no registrations file the list is empty, and each command that needs a selection shows one
// warning with the window caption and opens nothing.
TEST_F(MainWindowTest, WithoutFilesTheCommandsNeedingASelectionWarn) {
    Open();
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    const std::vector<std::pair<const char*, const char*>> Warned = {
        {"pmEditBase", "Выделите базу для редактирования."},
        {"mmDelBase", "Выделите базу для удаления."},
        {"pmBackupBase", "Выделите базу для архивации."},
        {"mmValidationBase", "Выделите базу для проверки."},
        {"pmOptimizationBase", "Выделите базу для оптимизации."},
        {"mmScriptBase", "Выделите базу для выполнения скрипта."},
    };
    for (const auto& [Action, Text] : Warned) {
        // The prompter is cleared per action so that Count proves exactly one box per command.
        Prompter.Clear();
        Trigger(Action);
        ASSERT_EQ(Prompter.Count(), 1u) << Action;
        EXPECT_EQ(Prompter.Last().Kind, "warning") << Action;
        EXPECT_EQ(Prompter.Last().Caption, "Архиватор Firebird");
        EXPECT_EQ(Prompter.Last().Text, Text);
    }
    EXPECT_TRUE(Opener->Calls.empty());

    // Restore and settings need no selection; restore is requested with a null record.
    Prompter.Clear();
    Trigger("pmRestoreBase");
    Trigger("mmSetting");
    EXPECT_EQ(Prompter.Count(), 0u);
    ASSERT_EQ(Opener->Calls.size(), 2u);
    EXPECT_EQ(Opener->Calls[0].Kind, "restore");
    EXPECT_EQ(Opener->Calls[0].Base, nullptr);
    EXPECT_EQ(Opener->Calls[0].Caption, "Восстановление базы из архива");
    EXPECT_EQ(Opener->Calls[1].Kind, "setting");
    EXPECT_EQ(Opener->Calls[1].Caption, "Настройки сервера Firebird");
    // Neither opening the window nor these commands creates the registrations file.
    EXPECT_FALSE(fs::exists(BaseFile()));
}

TEST_F(MainWindowTest, EachCommandOpensItsDialogWithTheSelectedRecordAndCaption) {
    WriteSampleBases(BaseFile(), {"Склад", "Касса"});
    Open();
    ASSERT_EQ(ListedDescriptions(), (std::vector<std::string>{"Склад", "Касса"}));
    // Nothing is selected at start, so each command below depends on Select.
    EXPECT_TRUE(List()->selectedItems().isEmpty());
    Select(1);
    TFirebirdBase* Kassa = Main->SelectedBase();
    ASSERT_NE(Kassa, nullptr);
    // Index is the entry's position in the file: 1 for the second.
    EXPECT_EQ(Kassa->Index, 1);

    // Only the restore caption has no description, even though the selected record is still passed
    // to it.
    const std::vector<std::tuple<const char*, const char*, std::string>> Cases = {
        {"pmEditBase", "base", "Редактировать базу данных: Касса"},
        {"mmBackupBase", "backup", "Ручная архивация: Касса"},
        {"pmRestoreBase", "restore", "Восстановление базы из архива"},
        {"mmValidationBase", "validation", "Проверка базы данных на ошибки: Касса"},
        {"pmOptimizationBase", "optimization", "Оптимизация работы базы данных : Касса"},
        {"pmScriptBase", "script", "Выполнение скрипта: Касса"},
    };
    for (const auto& [Action, Kind, Caption] : Cases) {
        Opener->Calls.clear();
        Trigger(Action);
        ASSERT_EQ(Opener->Calls.size(), 1u) << Action;
        EXPECT_EQ(Opener->Calls[0].Kind, Kind);
        EXPECT_EQ(Opener->Calls[0].Base, Kassa) << Action;
        EXPECT_EQ(Opener->Calls[0].Caption, Caption);
    }
    EXPECT_EQ(Prompter.Count(), 0u);
}

// The registration dialog's OK appends and selects the entry and saves; Cancel leaves no trace. An edit updates
// the selected entry in place.
TEST_F(MainWindowTest, RegisterAppendsAndSelectsAndEditUpdatesInPlace) {
    WriteSampleBases(BaseFile(), {"A"});
    Open();
    // Plays the registration dialog's OK: it fills the record, shows it in the list (passing
    // !EditMode as the second argument for a new entry), saves it, and reports success.
    Opener->OnOpenBase = [](TKelvaraMain& Window, TFirebirdBase& Base, bool EditMode) {
        Base.Description = EditMode ? "B2" : "B";
        Base.DBFile = "/data/b.fdb";
        Base.Active = true;
        Window.ShowBaseItem(Base, !EditMode, true);
        Base.Save();
        return true;
    };
    // A click on the label starts a registration, just as the menu command does.
    QTest::mouseClick(Find<QLabel>("lblAddBase"), Qt::LeftButton);
    ASSERT_EQ(Opener->Calls.size(), 1u);
    EXPECT_EQ(Opener->Calls[0].Caption, "Зарегистрировать базу данных");
    EXPECT_FALSE(Opener->Calls[0].EditMode);
    EXPECT_EQ(ListedDescriptions(), (std::vector<std::string>{"A", "B"}));
    ASSERT_NE(Main->SelectedBase(), nullptr);
    // The new entry is selected, at index 1 after "A".
    EXPECT_EQ(Main->SelectedBase()->Index, 1);
    EXPECT_EQ(FileDescriptions(), (std::vector<std::string>{"A", "B"}));

    Trigger("mmEditBase");
    EXPECT_TRUE(Opener->Calls.back().EditMode);
    EXPECT_EQ(Opener->Calls.back().Caption, "Редактировать базу данных: B");
    EXPECT_EQ(ListedDescriptions(), (std::vector<std::string>{"A", "B2"}));
    EXPECT_EQ(FileDescriptions(), (std::vector<std::string>{"A", "B2"}));

    const std::string Before = ReadFile(BaseFile());
    // With no OnOpenBase the opener answers false, so the add is cancelled; the file must stay
    // byte for byte as it was.
    Opener->OnOpenBase = nullptr; // the dialog is cancelled
    Trigger("mmAddBase");
    EXPECT_EQ(ListedDescriptions(), (std::vector<std::string>{"A", "B2"}));
    EXPECT_EQ(ReadFile(BaseFile()), Before);
}

// ---- removal

TEST_F(MainWindowTest, RemovalRenumbersTheRestInOneFile) {
    const std::vector<std::string> All = {"e0", "e1", "e2", "e3"};
    // Removes each position in turn, so the first, middle and last entries are all covered.
    for (int K = 0; K < static_cast<int>(All.size()); ++K) {
        SCOPED_TRACE(K);
        // Each round writes the file afresh and opens a new window, because the previous round
        // removed an entry.
        WriteSampleBases(BaseFile(), All);
        Open();
        Select(K);
        Prompter.AnswerNext(true);
        Trigger("pmDelBase");
        const auto Question = Prompter.Last();
        EXPECT_EQ(Question.Kind, "question");
        EXPECT_EQ(Question.Text, "Удалить зарегистрированную базу \"" + All[K] + "\"?");
        EXPECT_EQ(Question.Icon, TMsgIcon::Question);
        // The default is No, so an accidental Enter removes nothing.
        EXPECT_EQ(Question.Default, TMsgButton::No);

        std::vector<std::string> Rest = All;
        Rest.erase(Rest.begin() + K);
        EXPECT_EQ(FileDescriptions(), Rest);
        // Sections are renumbered from 0 with no gap: removing e1 from four entries leaves
        // sections 0, 1 and 2.
        TIniFile Ini;
        Ini.LoadFromFile(BaseFile().string());
        std::vector<std::string> Sections;
        for (std::size_t N = 0; N < Rest.size(); ++N)
            Sections.push_back(std::to_string(N));
        EXPECT_EQ(Ini.SectionNames(), Sections);
        // Everything but the description keeps its value under the new number.
        TFirebirdBaseList Read(true, BaseFile().string());
        for (std::size_t N = 0; N < Rest.size(); ++N)
            EXPECT_EQ(Read.Items[N]->Active, (std::find(All.begin(), All.end(), Rest[N]) - All.begin()) % 2 == 0);
        EXPECT_EQ(ListedDescriptions(), Rest);
        // No entry is selected after a removal.
        EXPECT_TRUE(List()->selectedItems().isEmpty());
        for (int N = 0; N < List()->topLevelItemCount(); ++N)
            EXPECT_EQ(Main->EntryBase(N)->Index, N);
        // The window is dropped before the next round opens a new one.
        Main.reset();
    }
}

TEST_F(MainWindowTest, RemovalAnsweredNoChangesNothingAndTheLastEntryTakesTheFile) {
    WriteSampleBases(BaseFile(), {"only"});
    const std::string Before = ReadFile(BaseFile());
    Open();
    Select(0);
    Prompter.AnswerNext(false);
    Trigger("mmDelBase");
    // Answering No leaves the file byte for byte as it was.
    EXPECT_EQ(ReadFile(BaseFile()), Before);
    EXPECT_EQ(ListedDescriptions(), (std::vector<std::string>{"only"}));

    Prompter.AnswerNext(true);
    Trigger("mmDelBase");
    // Removing the only entry deletes the file rather than leaving an empty one.
    EXPECT_FALSE(fs::exists(BaseFile()));
    EXPECT_EQ(List()->topLevelItemCount(), 0);
}

TEST_F(MainWindowTest, RemovalIsRefusedWhenTheFileIsMissingOrCannotBeWritten) {
    // A 256k memory disk that can be filled; the test is skipped where none can be mounted.
    SmallTmpfs Disk(Sandbox() / "disk", "256k");
    if (!Disk.Available())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Dir_ is moved onto the small disk before Open, so the window's files live there.
    Dir_ = Disk.Path();
    WriteSampleBases(BaseFile(), {"a", "b", "c"});
    const std::string Before = ReadFile(BaseFile());
    Open();

    // Once the disk is full the renumbered file cannot be written, so the removal is refused: the
    // file, the list and the selection stay as they were.
    Disk.FillUp();
    Select(1);
    Prompter.AnswerNext(true);
    Trigger("pmDelBase");
    EXPECT_EQ(Prompter.Last().Kind, "warning");
    EXPECT_EQ(Prompter.Last().Text, "Нет доступа к файлу конфигурации: Kelvara.bse");
    EXPECT_EQ(ReadFile(BaseFile()), Before);
    EXPECT_EQ(ListedDescriptions(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Main->SelectedBase()->Description, "b");

    // With space freed but the file gone, the removal is still refused with the same warning, and
    // the file is not recreated.
    fs::remove(Disk.Path() / "filler");
    fs::remove(BaseFile());
    Prompter.AnswerNext(true);
    Trigger("pmDelBase");
    EXPECT_EQ(Prompter.Last().Text, "Нет доступа к файлу конфигурации: Kelvara.bse");
    EXPECT_FALSE(fs::exists(BaseFile()));
    EXPECT_EQ(ListedDescriptions(), (std::vector<std::string>{"a", "b", "c"}));
}

// kelvaractl may change the file while the window is open: the window never writes over that, reads the file again
// and says so.
TEST_F(MainWindowTest, ChangesByAnotherProgramAreNeverOverwritten) {
    WriteSampleBases(BaseFile(), {"a", "b"});
    Open();
    // A second list writes to the file behind the window's back.
    TFirebirdBaseList Other(true, BaseFile().string());
    Other.Items[1]->Description = "b elsewhere";
    Other.Items[1]->Save();
    const std::string Changed = ReadFile(BaseFile());

    // Checking entry 1 would save it. The window notices that the file differs from what it
    // loaded, warns, and leaves the other writer's content in place.
    List()->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Prompter.Last().Kind, "warning");
    EXPECT_NE(Prompter.Last().Text.find("изменён другой программой"), std::string::npos) << Prompter.Last().Text;
    EXPECT_EQ(ReadFile(BaseFile()), Changed);
    QTest::qWait(20); // the reload waits until the list is done with the entry
    EXPECT_EQ(ListedDescriptions(), (std::vector<std::string>{"a", "b elsewhere"}));
    // After the reload, the check mark comes from the file (b inactive), not from the refused
    // click.
    EXPECT_EQ(List()->topLevelItem(1)->checkState(0), Qt::Unchecked);

    // A registration added elsewhere: a removal would renumber it away, so it is refused and the list reloaded.
    TFirebirdBase Added;
    // Written straight into section 2, so the file now holds one more entry than the window knows
    // of.
    Added.FileName = BaseFile().string();
    Added.Index = 2;
    Added.Description = "c elsewhere";
    Added.Save();
    const std::string WithThree = ReadFile(BaseFile());
    Select(0);
    Prompter.AnswerNext(true);
    Trigger("pmDelBase");
    EXPECT_NE(Prompter.Last().Text.find("изменён другой программой"), std::string::npos) << Prompter.Last().Text;
    EXPECT_EQ(ReadFile(BaseFile()), WithThree);
    EXPECT_EQ(ListedDescriptions(), (std::vector<std::string>{"a", "b elsewhere", "c elsewhere"}));
}

// ---- check marks

TEST_F(MainWindowTest, CheckMarksByMouseAndKeyboardAreSavedAtOnce) {
    WriteSampleBases(BaseFile(), {"a", "b"}); // a active, b not
    Open();
    QTreeWidget* Tree = List();
    // Mouse: a click on the check box of entry 1.
    QTreeWidgetItem* B = Tree->topLevelItem(1);
    QRect Box = Tree->visualItemRect(B);
    // Twelve pixels from the row's left edge aims at the check box; the assertion reports a miss
    // at once instead of failing later.
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, QPoint(Box.left() + 12, Box.center().y()));
    ASSERT_EQ(B->checkState(0), Qt::Checked) << "the click missed the check box";
    // A separate list confirms that the click was saved at once.
    TFirebirdBaseList Read(true, BaseFile().string());
    EXPECT_TRUE(Read.Items[1]->Active);

    // Keyboard: the space bar on the current entry 0.
    Tree->setFocus();
    Tree->setCurrentItem(Tree->topLevelItem(0));
    // Space on the viewport toggles the current item's check mark.
    QTest::keyClick(Tree->viewport(), Qt::Key_Space);
    ASSERT_EQ(Tree->topLevelItem(0)->checkState(0), Qt::Unchecked);
    // Load re-reads the file, so both flags reflect what was saved.
    Read.Load();
    EXPECT_FALSE(Read.Items[0]->Active);
    EXPECT_TRUE(Read.Items[1]->Active);
    EXPECT_EQ(Prompter.Count(), 0u);
}

TEST_F(MainWindowTest, ACheckMarkThatCannotBeSavedIsPutBack) {
    SmallTmpfs Disk(Sandbox() / "disk", "256k");
    if (!Disk.Available())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    Dir_ = Disk.Path();
    WriteSampleBases(BaseFile(), {"a", "b"});
    const std::string Before = ReadFile(BaseFile());
    Open();
    Disk.FillUp();
    QTreeWidgetItem* A = List()->topLevelItem(0);
    // On a full disk the uncheck cannot be saved, so the window puts the mark and the record's
    // Active flag back and shows the write error.
    A->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(A->checkState(0), Qt::Checked);
    EXPECT_TRUE(Main->EntryBase(0)->Active);
    EXPECT_EQ(Prompter.Last().Kind, "error");
    EXPECT_NE(Prompter.Last().Text.find("Unable to write to"), std::string::npos) << Prompter.Last().Text;
    EXPECT_EQ(ReadFile(BaseFile()), Before);
}

// ---- version, address, closing

TEST_F(MainWindowTest, VersionPanelReadsTheProgramFile) {
    // The real program carries a version, which panel 0 shows; panel 1 shows ProductAddress after
    // a space.
    Open(KELVARA_BINARY);
    EXPECT_EQ(Find<QLabel>("StatusPanel0")->text().toStdString(), " версия : 1.0.1.30");
    EXPECT_EQ(Find<QLabel>("StatusPanel1")->text().toStdString(), std::string(" ") + ProductAddress);
    Main.reset();
    // A program file without a version, and none at all.
    for (const std::string& File : {std::string("/bin/true"), (Sandbox() / "missing").string()}) {
        Open(File);
        EXPECT_EQ(Find<QLabel>("StatusPanel0")->text().toStdString(), " версия : 0.0.0.0") << File;
        Main.reset();
    }
}

// Receives URLs that QDesktopServices would otherwise open. The handler slot is called by its name
// with the URL, which is why this is a Q_OBJECT and why the moc output is included at the end.
class TUrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void Open(const QUrl& Url) { Urls.push_back(Url.toString().toStdString()); }

public:
    std::vector<std::string> Urls;
};

TEST_F(MainWindowTest, AClickOnTheStatusBarOpensTheDocumentation) {
    Open();
    TUrlCatcher Catcher;
    // The handler is for the file scheme and is removed right after the click, so no later test
    // reaches the destroyed Catcher.
    QDesktopServices::setUrlHandler("file", &Catcher, "Open");
    QTest::mouseClick(Find<QLabel>("StatusPanel1"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(Catcher.Urls, std::vector<std::string>{ProductAddress});
}

TEST_F(MainWindowTest, ClosingAsksAndClosesOnlyOnYes) {
    // No service is installed in the sandbox, so closing warns that the service is not running and
    // defaults to Yes.
    Open();
    Prompter.AnswerNext(false);
    Trigger("mmExit");
    EXPECT_TRUE(Main->isVisible());
    auto Question = Prompter.Last();
    EXPECT_EQ(Question.Text, "Служба автоархивации баз данных Firebird не запущенна. Завершить программу всё равно?");
    EXPECT_EQ(Question.Icon, TMsgIcon::Warning);
    EXPECT_EQ(Question.Default, TMsgButton::Yes);
    Prompter.AnswerNext(true);
    // close() goes through the same question as mmExit; this time it is answered Yes.
    Main->close();
    EXPECT_FALSE(Main->isVisible());
}

// ---- the service view

const QColor DarkRed(128, 0, 0);
// The status label is green only for a running service and dark red otherwise.
const QColor Green(0, 128, 0);

class MainWindowServiceTest : public MainWindowTest {
protected:
    void TearDown() override {
        // Whatever a failed assertion left running goes with the sandbox.
        if (ServiceExists(KelvaraServiceName)) {
            StopServiceByName(KelvaraServiceName);
            WaitFor([] {
                TServiceStatus Status;
                GetServiceStatus(KelvaraServiceName, Status);
                return Status.CurrentState != SERVICE_RUNNING && Status.CurrentState != SERVICE_STOP_PENDING;
            });
            UninstallService(KelvaraServiceName);
        }
        MainWindowTest::TearDown();
    }

    QLabel* Status() { return Find<QLabel>("lblServiceStatus"); }
    QColor StatusColour() { return Status()->palette().color(QPalette::WindowText); }
    // Enabled states of install, uninstall, start and stop, checked to agree between the two menus.
    std::string Enabled() {
        // Four characters, in the order install, uninstall, start, stop, with '1' for enabled;
        // "0110" means installed and stopped.
        std::string Out;
        for (const char* Name : {"InstallService", "UninstallService", "StartService", "StopService"}) {
            const bool Pm = Find<QAction>(("pm" + std::string(Name)).c_str())->isEnabled();
            EXPECT_EQ(Pm, Find<QAction>(("mm" + std::string(Name)).c_str())->isEnabled()) << Name;
            Out += Pm ? '1' : '0';
        }
        EXPECT_TRUE(Find<QAction>("pmRefreshService")->isEnabled());
        EXPECT_TRUE(Find<QAction>("mmRefreshService")->isEnabled());
        return Out;
    }
    // Runs a service command through its menu item and waits for its message.
    TScriptedPrompter::TBox Command(const char* Action) {
        // The spy exists before the trigger so the finished signal cannot be missed. It waits up
        // to 60 s, then returns the last box shown.
        QSignalSpy Finished(Main.get(), &TKelvaraMain::ServiceCommandFinished);
        Prompter.Clear();
        Trigger(Action);
        EXPECT_TRUE(Finished.wait(60000)) << Action;
        return Prompter.Last();
    }
    bool WaitForStatus(const std::string& Text) {
        // Polls every 100 ms, up to 150 times (about 15 s), because the view follows the service
        // on its own.
        for (int N = 0; N < 150 && Status()->text().toStdString() != Text; ++N)
            QTest::qWait(100);
        return Status()->text().toStdString() == Text;
    }
};

TEST_F(MainWindowServiceTest, InstallStartStopUninstallThroughTheMenus) {
    // The service program is placed in Dir_, where installation looks for it; the init script then
    // names this path.
    CopyProgram(KELVARA_SVC_BINARY, Dir_ / "KelvaraSvc");
    Open();
    EXPECT_EQ(Status()->text().toStdString(), "Служба автоархивации не установлена");
    EXPECT_EQ(StatusColour(), DarkRed);
    // Not installed: only install is offered.
    EXPECT_EQ(Enabled(), "1000");

    auto Box = Command("pmInstallService");
    EXPECT_EQ(Box.Kind, "information");
    EXPECT_EQ(Box.Caption, "Архиватор Firebird");
    EXPECT_EQ(Box.Text, "Служба автоархивации установлена.");
    EXPECT_EQ(Status()->text().toStdString(), "Служба автоархивации остановлена");
    EXPECT_EQ(StatusColour(), DarkRed);
    EXPECT_EQ(Enabled(), "0110");
    // The init script carries the program's path and the service description with ProductAddress.
    const std::string Script = ReadFile(fs::path(ServiceControlConfig().InitDir) / "kelvara");
    EXPECT_NE(Script.find((Dir_ / "KelvaraSvc").string()), std::string::npos);
    EXPECT_NE(Script.find("Служба для автоматической архивации баз данных Firebird - " + std::string(ProductAddress)),
              std::string::npos);

    Box = Command("mmStartService");
    EXPECT_EQ(Box.Text, "Служба автоархивации запущена.");
    // The view follows the service until it runs, without a refresh by hand.
    ASSERT_TRUE(WaitForStatus("Служба автоархивации работает"));
    EXPECT_EQ(StatusColour(), Green);
    EXPECT_EQ(Enabled(), "0001");
    // The service's own start line is in the journal, at the bottom of the view.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Dir_ / "Kelvara.log"); }));
    // A click on the journal label loads the service's journal into the view.
    QTest::mouseClick(Find<QLabel>("lblServiceInfo"), Qt::LeftButton);
    QPlainTextEdit* Memo = Find<QPlainTextEdit>("MemoLog");
    EXPECT_FALSE(Memo->toPlainText().isEmpty());

    // Running: the closing question defaults to No, and No keeps the window.
    Prompter.Clear();
    // Answered No, so the window must stay open.
    Prompter.AnswerNext(false);
    Main->close();
    EXPECT_TRUE(Main->isVisible());
    EXPECT_EQ(Prompter.Last().Text, "Завершить программу?");
    EXPECT_EQ(Prompter.Last().Icon, TMsgIcon::Question);
    EXPECT_EQ(Prompter.Last().Default, TMsgButton::No);

    // Stopping returns the commands to the installed-and-stopped set.
    Box = Command("pmStopService");
    EXPECT_EQ(Box.Text, "Служба автоархивации остановлена.");
    ASSERT_TRUE(WaitForStatus("Служба автоархивации остановлена"));
    EXPECT_EQ(Enabled(), "0110");

    Box = Command("mmUninstallService");
    EXPECT_EQ(Box.Text, "Служба автоархивации удалена.");
    EXPECT_EQ(Status()->text().toStdString(), "Служба автоархивации не установлена");
    EXPECT_EQ(Enabled(), "1000");
    // Uninstalling removes the init script.
    EXPECT_FALSE(fs::exists(fs::path(ServiceControlConfig().InitDir) / "kelvara"));
}

TEST_F(MainWindowServiceTest, CommandsTheSystemRefusesReportAndLeaveTheState) {
    // The init directory cannot be written: a file stands where it should be.
    TServiceControlConfig Blocked = ServiceControlConfig();
    // A plain file named blocked makes blocked/init.d impossible to create.
    WriteFile(Sandbox() / "blocked", "");
    Blocked.InitDir = (Sandbox() / "blocked" / "init.d").string();
    SetServiceControlConfig(Blocked);
    CopyProgram(KELVARA_SVC_BINARY, Dir_ / "KelvaraSvc");
    Open();
    auto Box = Command("mmInstallService");
    EXPECT_EQ(Box.Kind, "error");
    EXPECT_EQ(Box.Text, "Невозможно установить службу. Возможно у вас нет прав администратора.");
    EXPECT_EQ(Status()->text().toStdString(), "Служба автоархивации не установлена");
    EXPECT_EQ(Enabled(), "1000");
    // A new window is opened for the second case with a working init directory.
    Main.reset();

    // Installed, but the program is gone by the time it is started.
    TServiceControlConfig Fine = Blocked;
    // Only the init directory is changed back; the run directory stays as it was.
    Fine.InitDir = (Sandbox() / "root/etc/init.d").string();
    SetServiceControlConfig(Fine);
    Open();
    EXPECT_EQ(Command("pmInstallService").Kind, "information");
    // The program is removed after installation, so the start fails while the state stays stopped
    // and installed.
    fs::remove(Dir_ / "KelvaraSvc");
    Box = Command("pmStartService");
    EXPECT_EQ(Box.Kind, "error");
    EXPECT_EQ(Box.Text, "Невозможно запустить службу. Возможно у вас нет прав администратора.");
    EXPECT_EQ(Status()->text().toStdString(), "Служба автоархивации остановлена");
    EXPECT_EQ(Enabled(), "0110");
}

// States a real service cannot be held in come from an injected reader.
TEST_F(MainWindowServiceTest, EveryStateHasItsTextColourAndCommands) {
    struct TCase {
        bool Installed;
        std::uint32_t State;
        const char* Text;
        bool Green;
        const char* Enabled;
    };
    // Each row pairs a state number with the text, colour and commands the window must show.
    // Installed numbers outside 1 to 7 (here 0 and 99) get the unknown text; an uninstalled row
    // ignores its state.
    const TCase Cases[] = {
        {false, 0, "Служба автоархивации не установлена", false, "1000"},
        {true, 1, "Служба автоархивации остановлена", false, "0110"},
        {true, 2, "Служба автоархивации запускается...", false, "0010"},
        {true, 3, "Служба автоархивации останавливается...", false, "0010"},
        {true, 4, "Служба автоархивации работает", true, "0001"},
        {true, 5, "SERVICE_CONTINUE_PENDING", false, "0010"},
        {true, 6, "SERVICE_PAUSE_PENDING", false, "0010"},
        {true, 7, "Пауза", false, "0010"},
        {true, 0, "Статус службы автоархивации неизвестен", false, "0010"},
        {true, 99, "Статус службы автоархивации неизвестен", false, "0010"},
    };
    // Captured by reference, so each refresh reads whatever the loop last put here.
    TServiceView Injected;
    TMainWindowOptions Options;
    Options.Directory = Dir_.string();
    Options.OpenerFactory = [this](TKelvaraMain& Window) {
        auto Made = std::make_unique<TRecordingOpener>(Window);
        Opener = Made.get();
        return Made;
    };
    Options.ServiceViewReader = [&] { return Injected; };
    // Built but not shown, so no refresh has run yet.
    Main = std::make_unique<TKelvaraMain>(Options);
    // Before the first refresh every command is offered.
    EXPECT_EQ(Enabled(), "1111");
    EXPECT_EQ(Status()->text().toStdString(), "Статус службы автоархивации неизвестен");
    Main->show();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        Injected = MakeServiceView(Case.Installed, Case.State);
        Trigger("mmRefreshService");
        EXPECT_EQ(Status()->text().toStdString(), Case.Text);
        EXPECT_EQ(StatusColour(), Case.Green ? Green : DarkRed);
        EXPECT_EQ(Enabled(), Case.Enabled);
        // Only a running service gets the plain question; everything else the warning that defaults to Yes.
        Prompter.Clear();
        Main->close();
        // Only the installed row with state 4 gets the plain question defaulting to No; all others
        // get the warning defaulting to Yes.
        EXPECT_EQ(Prompter.Last().Default, Case.State == 4 && Case.Installed ? TMsgButton::No : TMsgButton::Yes);
        EXPECT_EQ(Prompter.Last().Icon, Case.State == 4 && Case.Installed ? TMsgIcon::Question : TMsgIcon::Warning);
    }
}

TEST_F(MainWindowServiceTest, TheJournalViewEndsAtTheLastLineAndAnUnreadableOneStaysEmpty) {
    std::string Journal;
    // 300 lines, each ending in CR LF.
    for (int N = 1; N <= 300; ++N)
        Journal += "16.12.2026 03:00:00 > строка " + std::to_string(N) + "\r\n";
    WriteFile(Dir_ / "Kelvara.log", Journal);
    Open();
    QPlainTextEdit* Memo = Find<QPlainTextEdit>("MemoLog");
    const QString Text = Memo->toPlainText();
    EXPECT_TRUE(Text.endsWith("строка 300")) << Text.right(40).toStdString();
    // 300 lines give 299 line breaks, so the trailing CR LF leaves no empty last line.
    EXPECT_EQ(Text.count('\n'), 299);
    // The view is scrolled to its bottom and is long enough to scroll at all.
    EXPECT_EQ(Memo->verticalScrollBar()->value(), Memo->verticalScrollBar()->maximum());
    EXPECT_GT(Memo->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(Memo->textCursor().block().text(), "16.12.2026 03:00:00 > строка 300");

    fs::remove(Dir_ / "Kelvara.log");
    // A directory at the journal's path cannot be read as a file; the refresh then empties the
    // view without any message.
    fs::create_directories(Dir_ / "Kelvara.log");
    Trigger("pmRefreshService");
    EXPECT_TRUE(Memo->toPlainText().isEmpty());
    EXPECT_EQ(Prompter.Count(), 0u);
}

// ---- program start without a display

TEST(MainProgramTest, WithoutADisplayItSaysSoAndExitsWithOne) {
    SandboxDir Dir("nodisplay");
    std::vector<std::string> Environment;
    // Every display-related variable is dropped; rfind with position 0 tests for a prefix.
    for (const std::string& Entry : ChildEnvironment())
        if (Entry.rfind("DISPLAY=", 0) != 0 && Entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            Entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
            Environment.push_back(Entry);
    const fs::path Output = Dir / "output";
    ChildProcess Program(KELVARA_BINARY, Output, Environment);
    ASSERT_TRUE(Program.Started());
    EXPECT_EQ(Program.WaitExit(), 1);
    const std::string Text = ReadFile(Output);
    EXPECT_NE(Text.find("нет графического дисплея"), std::string::npos) << Text;
    // Exactly one line of output, the no-display message, before the exit with 1.
    EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 1) << Text;
}

} // namespace

#include "MainWindowTest.moc"
