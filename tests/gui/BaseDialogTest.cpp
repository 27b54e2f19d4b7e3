// The registration dialog over a real main window, with the real server for the test connection: fields filled
// as a user would, file and folder dialogs answered through their seam, message boxes by a scripted prompter.
#include "BaseFlows.h"
#include "BaseU.h"
#include "DialogTestSupport.h"
#include "FakeClock.h"
#include "FileDialog.h"
#include "FileNameEdit.h"
#include "IniFile.h"
#include "SettingU.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// Collects each row's text in display order, so a whole list can be checked with one comparison.
// An empty widget gives an empty vector.
std::vector<std::string> Texts(QListWidget* List) {
    std::vector<std::string> Out;
    for (int N = 0; N < List->count(); ++N)
        Out.push_back(List->item(N)->text().toStdString());
    return Out;
}

// Key and value lines of one section of an INI file, in file order.
std::vector<std::string> SectionLines(const fs::path& File, const std::string& Section) {
    // Collects only non-blank lines. For example, with the text "[0]\nA=1\n\n[1]\nB=2" and Section
    // "1", the result is {"B=2"}.
    std::vector<std::string> Out;
    // True while the scan is inside the wanted section. Every header line sets it again, so the
    // next header ends the section.
    bool In = false;
    std::string Text = ReadFile(File);
    std::size_t Begin = 0;
    while (Begin < Text.size()) {
        // A last line with no newline ends at the text's end. Setting Begin to End + 1 then moves
        // past the size and stops the loop.
        std::size_t End = Text.find('\n', Begin);
        if (End == std::string::npos)
            End = Text.size();
        std::string Line = Text.substr(Begin, End - Begin);
        // Drops a trailing carriage return, so files with CRLF line ends give the same key lines
        // as files with LF.
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        Begin = End + 1;
        // Any line that starts with '[' is a header. Only an exact match such as "[0]" turns
        // collection on.
        if (!Line.empty() && Line.front() == '[')
            In = Line == "[" + Section + "]";
        else if (In && !Line.empty())
            Out.push_back(Line);
    }
    return Out;
}

// Each test gets a main window whose program directory is Sandbox()/prog, settings with the
// server's password, a scratch database under data and an empty archive folder.
class BaseDialogTest : public FirebirdTest {
protected:
    void SetUp() override {
        // The base set-up runs before any path under Sandbox() is built.
        FirebirdTest::SetUp();
        Window = std::make_unique<MainWindowFixture>(Sandbox() / "prog");
        // Writes the real SYSDBA password, so a test connection can succeed. Tests that need a
        // failing connection overwrite it with a "wrong-" prefixed password before the window
        // opens.
        WriteSettings(Window->Dir, SysdbaPassword());
        // The server creates the database: its directory must be writable for the firebird user.
        fs::create_directories(Sandbox() / "data");
        fs::permissions(Sandbox() / "data", fs::perms::all);
        // Database->File() is the path that FillValid and several tests choose as a valid base
        // file.
        Database = std::make_unique<ScratchDatabase>(Sandbox() / "data" / "shop.fdb");
        ArcDir = Sandbox() / "archives";
        fs::create_directories(ArcDir);
    }
    void TearDown() override {
        // The dialog goes first. Its parent is the main window, and Qt deletes child widgets with
        // their parent, so destroying the window first would leave this owning pointer with a
        // deleted object.
        Dialog.reset();
        Window.reset();
        Database.reset();
        FirebirdTest::TearDown();
    }

    // One registered record "Склад" (section 0) before the window opens.
    void WriteFirstRecord() {
        // The record is saved into BaseFile() before Window->Open, so the window loads it as its
        // first entry. Tests that cancel or fail an edit compare against these values.
        TFirebirdBase First;
        First.FileName = BaseFile().string();
        First.Description = "Склад";
        First.DBFile = "/data/sklad.fdb";
        First.ArcDir = "/arc";
        First.Active = true;
        First.Sun = true;
        First.BackupTimes = {"01:00"};
        First.Save();
    }

    // The dialog as the opener sets it up, shown without a modal loop so that the test can drive it.
    TfrmBase& OpenDialog(TFirebirdBase& Base, bool EditMode) {
        // Any earlier dialog is destroyed when the pointer is reassigned. Base must outlive the
        // dialog: it is either the fixture's New record or an entry owned by the main window.
        TKelvaraMain& Main = *Window->Main;
        Dialog = std::make_unique<TfrmBase>(Main.dm(), Main.Setting(), Main, &Main);
        Dialog->Base = &Base;
        Dialog->EditMode = EditMode;
        Dialog->setWindowTitle(EditMode ? "Редактировать базу данных: " + QString::fromStdString(Base.Description)
                                        : "Зарегистрировать базу данных");
        // Only an edit loads the record into the form. A new registration keeps the designer
        // defaults checked by the first test.
        if (EditMode)
            Dialog->BaseToForm();
        Dialog->show();
        return *Dialog;
    }
    TFirebirdBase& NewRecord() {
        // Each call replaces the previous record. FileName points at the window's own INI file, so
        // a save writes where the window reads.
        New = std::make_unique<TFirebirdBase>();
        New->FileName = BaseFile().string();
        return *New;
    }

    // Looks up a child of the current dialog by object name.
    template <typename T> T* Find(const char* Name) { return FindIn<T>(Dialog.get(), Name); }
    void Choose(const char* Field, const std::string& Name) {
        // Queues the name that the next file or folder dialog returns, then clicks the field's
        // browse button, so the field reacts as it would to a user's choice. An empty name acts as
        // a cancelled dialog.
        TFileDialog::Instance().SetNextFileName(QString::fromStdString(Name));
        QTest::mouseClick(Find<TFileNameEdit>(Field)->Button(), Qt::LeftButton);
    }
    // Fills a valid registration of the scratch database.
    void FillValid(const std::string& Description) {
        QLineEdit* Edit = Find<QLineEdit>("edDiscription");
        // Clears first, so that an earlier description does not remain before the typed one.
        // Typing key by key keeps the field's length limit in force.
        Edit->clear();
        TypeText(Edit, QString::fromStdString(Description));
        Choose("edBaseFile", Database->File());
        // Choosing the base file may already fill an empty archive field with the file's
        // directory. In that case the data directory stays as the archive folder.
        if (Find<TFileNameEdit>("edBackupDir")->FileName().isEmpty())
            Choose("edBackupDir", ArcDir.string());
    }
    // Clicks OK and waits for the end of the test connection when the checks let it start.
    bool ClickOk() {
        // The spy exists before the click, so it also catches a finish signalled during the click
        // itself.
        QSignalSpy Finished(Dialog.get(), &TfrmBase::TestConnectFinished);
        QTest::mouseClick(Find<QPushButton>("btnOk"), Qt::LeftButton);
        if (!Dialog->TestConnectRunning() && Finished.isEmpty())
            return false; // a check failed before the connection
        // The connection may have finished inside the click; otherwise the wait lasts up to 60000
        // ms.
        EXPECT_TRUE(Finished.count() > 0 || Finished.wait(60000));
        // The first argument of the first emission carries the outcome. Only a true value counts
        // as success.
        return Finished.count() > 0 && Finished.first().at(0).toBool();
    }
    // The main window's list of registered bases. Column 0 holds the description and the active
    // check, column 1 the database file.
    QTreeWidget* List() { return FindIn<QTreeWidget>(Window->Main.get(), "lvBase"); }
    fs::path BaseFile() const { return Window->Dir / BaseFileTitle; }

    std::unique_ptr<MainWindowFixture> Window;
    std::unique_ptr<ScratchDatabase> Database;
    fs::path ArcDir;
    // Reset before Window in TearDown, for the parent reason given there.
    std::unique_ptr<TfrmBase> Dialog;
    // Owns the record of a new registration, because a new record is in no list until it is saved.
    std::unique_ptr<TFirebirdBase> New;
};

TEST_F(BaseDialogTest, StartsWithTheDesignedControlsAndValues) {
    Window->Open();
    OpenDialog(NewRecord(), false);
    EXPECT_EQ(Dialog->objectName(), "frmBase");
    EXPECT_GE(Dialog->width(), 582);
    EXPECT_GE(Dialog->height(), 443);
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(Dialog->minimumSize(), Dialog->maximumSize());
    EXPECT_EQ(Find<QGroupBox>("gbBase")->title().toStdString(), " База данных ");
    EXPECT_EQ(Find<QGroupBox>("gbAutoArc")->title().toStdString(), " Параметры автоархивации ");
    const std::vector<std::pair<const char*, const char*>> Labels = {
        {"lblDiscription", "Описание базы данных :"},
        {"lbBaseFile", "Файл базы данных :"},
        {"lblBackupDir", "Каталог для хранения архивов :"},
        {"lblBackupFileCount", "Хранить количество последних созданных архивов :"},
        {"lblTime", "Дни недели и время автоархивации :"},
    };
    for (const auto& [Name, Text] : Labels)
        EXPECT_EQ(Find<QLabel>(Name)->text().toStdString(), Text);
    const std::vector<std::tuple<const char*, const char*, bool>> Boxes = {
        {"cbActive", "Применять к базе автоматическую архивацию", false},
        {"cbDoZIP", "Сжимать созданный файл архива в ZIP после архивации", false},
        {"cbMon", "Пн", true},
        {"cbTue", "Вт", true},
        {"cbWed", "Ср", true},
        {"cbThu", "Чт", true},
        {"cbFri", "Пт", true},
        {"cbSat", "Сб", false},
        {"cbSun", "Вс", false},
    };
    for (const auto& [Name, Text, Checked] : Boxes) {
        EXPECT_EQ(Find<QCheckBox>(Name)->text().toStdString(), Text);
        EXPECT_EQ(Find<QCheckBox>(Name)->isChecked(), Checked) << Name;
    }
    QSpinBox* Count = Find<QSpinBox>("seBackupFileCount");
    EXPECT_EQ(Count->value(), 20);
    EXPECT_EQ(Count->minimum(), 0);
    EXPECT_EQ(Count->maximum(), 1000);
    EXPECT_EQ(Count->toolTip().toStdString(), "0 - бесконечное количество архивов");
    // A fresh registration starts with these two times, which later tests rely on for sorting and
    // next-run results.
    EXPECT_EQ(Texts(Find<QListWidget>("lbTime")), (std::vector<std::string>{"13:30", "23:00"}));
    QTimeEdit* Picker = Find<QTimeEdit>("dtpBackupTime");
    EXPECT_EQ(Picker->displayFormat(), "HH:mm");
    EXPECT_EQ(Picker->time(), QTime(0, 0));
    EXPECT_EQ(Find<QToolButton>("sbtnAddTime")->toolTip().toStdString(), "Добавить время архивации");
    EXPECT_EQ(Find<QToolButton>("sbtnDelTime")->toolTip().toStdString(), "Удалить выбранное время архивации");
    EXPECT_FALSE(Find<QToolButton>("sbtnAddTime")->icon().isNull());
    EXPECT_FALSE(Find<QToolButton>("sbtnDelTime")->icon().pixmap(16, QIcon::Disabled).isNull());
    EXPECT_EQ(Find<QPushButton>("btnSetting")->text().toStdString(), "Настройки Firebird");
    EXPECT_EQ(Find<QPushButton>("btnOk")->text().toStdString(), "Сохранить");
    EXPECT_TRUE(Find<QPushButton>("btnOk")->isDefault());
    EXPECT_EQ(Find<QPushButton>("btnCancel")->text().toStdString(), "Отмена");
    EXPECT_TRUE(Find<TFileNameEdit>("edBaseFile")->Edit()->isReadOnly());
    EXPECT_TRUE(Find<TFileNameEdit>("edBackupDir")->Edit()->isReadOnly());

    // Tab order as designed; the browse buttons follow their fields.
    std::vector<std::string> Chain = TabChain(Find<QLineEdit>("edDiscription"));
    // Keeps only the first 20 entries, because the chain can wrap back to the start. Each
    // "Name"/"Browse" pair is the inner editor and button of one file-name field.
    Chain.resize(std::min<std::size_t>(Chain.size(), 20));
    EXPECT_EQ(Chain, (std::vector<std::string>{"edDiscription", "Name",       "Browse",  "cbActive",
                                               "Name",          "Browse",     "cbDoZIP", "seBackupFileCount",
                                               "cbMon",         "cbTue",      "cbWed",   "cbThu",
                                               "cbFri",         "cbSat",      "cbSun",   "lbTime",
                                               "dtpBackupTime", "btnSetting", "btnOk",   "btnCancel"}));
}

TEST_F(BaseDialogTest, ARegistrationIsSavedWithEveryKeyAndAppendedSelected) {
    WriteFirstRecord();
    Window->Open();
    // A snapshot of the existing section, used to prove that appending and editing leave it
    // untouched.
    const std::vector<std::string> FirstSection = SectionLines(BaseFile(), "0");
    TFirebirdBase& Base = NewRecord();
    OpenDialog(Base, false);
    // The surrounding blanks must be trimmed on save, as checked after acceptance.
    FillValid("  Магазин ");
    // The chosen file's directory fills the empty archive directory; it is then replaced by the archive folder.
    EXPECT_EQ(Find<TFileNameEdit>("edBackupDir")->FileName().toStdString(), (Sandbox() / "data").string() + "/");
    Choose("edBackupDir", ArcDir.string());
    // These clicks turn Active, ZIP and Sunday on and Monday off, which gives Active=1, DoZIP=1,
    // Mon=0 and Sun=1 in the expected lines.
    Find<QCheckBox>("cbActive")->click();
    Find<QCheckBox>("cbDoZIP")->click();
    Find<QCheckBox>("cbSun")->click();
    Find<QCheckBox>("cbMon")->click();
    // Zero is the spin box's minimum; its tooltip says it means no limit on the number of
    // archives.
    Find<QSpinBox>("seBackupFileCount")->setValue(0);
    Find<QTimeEdit>("dtpBackupTime")->setTime(QTime(7, 5));
    // 07:05 sorts before the default 13:30 and 23:00, so it becomes BackupTime0.
    QTest::mouseClick(Find<QToolButton>("sbtnAddTime"), Qt::LeftButton);

    ASSERT_TRUE(ClickOk()) << Window->Prompter.Last().Text;
    // A successful registration shows no message box at all.
    EXPECT_EQ(Window->Prompter.Count(), 0u) << Window->Prompter.Last().Text;
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_EQ(Find<QLineEdit>("edDiscription")->text().toStdString(), "Магазин");

    // Section 0 is taken by the first record, so the new one gets index 1, becomes the second list
    // row and is selected.
    EXPECT_EQ(Base.Index, 1);
    ASSERT_EQ(List()->topLevelItemCount(), 2);
    EXPECT_EQ(Window->Main->SelectedBase(), &Base);
    EXPECT_EQ(Window->Main->EntryBase(1), &Base);
    EXPECT_EQ(List()->topLevelItem(1)->text(0).toStdString(), "Магазин");
    EXPECT_EQ(List()->topLevelItem(1)->text(1).toStdString(), Database->File());
    EXPECT_EQ(List()->topLevelItem(1)->checkState(0), Qt::Checked);

    // The keys in the order they are written. Times are numbered from 0 in sorted order.
    const std::vector<std::string> Wanted = {"Active=1",
                                             "Discription=Магазин",
                                             "DBFile=" + Database->File(),
                                             "ArcDir=" + ArcDir.string(),
                                             "DoZIP=1",
                                             "ArcArcFileCountDir=0",
                                             "Mon=0",
                                             "Tue=1",
                                             "Wed=1",
                                             "Thu=1",
                                             "Fri=1",
                                             "Sat=0",
                                             "Sun=1",
                                             "BackupTime0=07:05",
                                             "BackupTime1=13:30",
                                             "BackupTime2=23:00"};
    EXPECT_EQ(SectionLines(BaseFile(), "1"), Wanted);
    EXPECT_EQ(SectionLines(BaseFile(), "0"), FirstSection);

    // An edit rewrites its own section only.
    const std::vector<std::string> Before = SectionLines(BaseFile(), "0");
    // The edit opens over the same record, now registered at index 1.
    Dialog.reset();
    OpenDialog(Base, true);
    EXPECT_EQ(Find<QLineEdit>("edDiscription")->text().toStdString(), "Магазин");
    EXPECT_TRUE(Find<QCheckBox>("cbSun")->isChecked());
    EXPECT_EQ(Texts(Find<QListWidget>("lbTime")), (std::vector<std::string>{"07:05", "13:30", "23:00"}));
    // Row 1 is 13:30. Deleting it checks that the remaining times are renumbered without a gap.
    Find<QListWidget>("lbTime")->setCurrentRow(1);
    QTest::mouseClick(Find<QToolButton>("sbtnDelTime"), Qt::LeftButton);
    QLineEdit* Edit = Find<QLineEdit>("edDiscription");
    Edit->selectAll();
    TypeText(Edit, "Магазин 2");
    ASSERT_TRUE(ClickOk()) << Window->Prompter.Last().Text;
    EXPECT_EQ(Base.Index, 1);
    EXPECT_EQ(List()->topLevelItemCount(), 2);
    EXPECT_EQ(List()->topLevelItem(1)->text(0).toStdString(), "Магазин 2");
    // Derived from Wanted: the description changes, BackupTime2 is dropped, and 23:00 moves to
    // BackupTime1, leaving 07:05 and 23:00.
    std::vector<std::string> Edited = Wanted;
    Edited[1] = "Discription=Магазин 2";
    Edited.pop_back();
    Edited.back() = "BackupTime1=23:00";
    EXPECT_EQ(SectionLines(BaseFile(), "1"), Edited);
    EXPECT_EQ(SectionLines(BaseFile(), "0"), Before);
    // Reads the file again through an independent list, so the stored times are checked as a later
    // reader sees them.
    TFirebirdBaseList Read(true, BaseFile().string());
    ASSERT_EQ(Read.Items.size(), 2u);
    EXPECT_EQ(Read.Items[1]->BackupTimes, (std::vector<std::string>{"07:05", "23:00"}));
}

TEST_F(BaseDialogTest, EachFailedCheckFocusesItsFieldAndWritesNothing) {
    WriteFirstRecord();
    Window->Open();
    const std::string FileBefore = ReadFile(BaseFile());
    // A directory that exists but is not a file, used to show that a directory given as the base
    // file fails.
    fs::create_directories(Sandbox() / "data" / "sub");
    // An existing plain file, used to show that a file given as the archive path fails.
    WriteFile(Sandbox() / "plain.txt", "");
    struct TCase {
        std::string Description, DBFile, ArcDir;
        const char* Field;
        std::string Message;
    };
    const std::vector<TCase> Cases = {
        {"   ", Database->File(), ArcDir.string(), "edDiscription", "Введите описание базы данных."},
        {"Склад", "", ArcDir.string(), "edBaseFile", "Файл базы данных не существует."},
        {"Склад", (Sandbox() / "data" / "sub").string(), ArcDir.string(), "edBaseFile",
         "Файл базы данных не существует."},
        {"Склад", Database->File(), "", "edBackupDir", "Путь для создаваемых архивов не существует."},
        {"Склад", Database->File(), (Sandbox() / "none").string(), "edBackupDir",
         "Путь для создаваемых архивов не существует."},
        {"Склад", Database->File(), (Sandbox() / "plain.txt").string(), "edBackupDir",
         "Путь для создаваемых архивов не существует."},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Message + " " + Case.DBFile + " " + Case.ArcDir);
        // Cleared per case, so a count of one means exactly this case's message.
        Window->Prompter.Clear();
        TFirebirdBase& Base = NewRecord();
        OpenDialog(Base, false);
        // The fields are set directly instead of through Choose, so choosing a base file cannot
        // fill the archive field.
        Find<QLineEdit>("edDiscription")->setText(QString::fromStdString(Case.Description));
        Find<TFileNameEdit>("edBaseFile")->SetFileName(QString::fromStdString(Case.DBFile));
        Find<TFileNameEdit>("edBackupDir")->SetFileName(QString::fromStdString(Case.ArcDir));
        // Focus is moved away first, so the check itself must put the focus on the failing field.
        Find<QPushButton>("btnCancel")->setFocus();
        EXPECT_FALSE(ClickOk());
        ASSERT_EQ(Window->Prompter.Count(), 1u);
        EXPECT_EQ(Window->Prompter.Last().Kind, "error");
        EXPECT_EQ(Window->Prompter.Last().Caption, "Зарегистрировать базу данных");
        EXPECT_EQ(Window->Prompter.Last().Text, Case.Message);
        EXPECT_TRUE(HasFocusMark(Dialog.get(), Find<QWidget>(Case.Field)))
            << (Dialog->focusWidget() ? Dialog->focusWidget()->objectName().toStdString() : "none");
        EXPECT_TRUE(Dialog->isVisible());
        // Nothing reaches the record, the list or the file when a check fails.
        EXPECT_EQ(Base.Index, 0);
        EXPECT_TRUE(Base.Description.empty());
        EXPECT_EQ(List()->topLevelItemCount(), 1);
        EXPECT_EQ(ReadFile(BaseFile()), FileBefore);
    }
    // The description is stored without its surrounding blanks; blanks alone leave it empty.
    EXPECT_EQ(Find<QLineEdit>("edDiscription")->text().toStdString(), "Склад");
}

TEST_F(BaseDialogTest, AFailedTestConnectionShowsTheModulesMessageAndLeavesNoTrace) {
    // Overwrites the fixture's settings before the window opens, so the window reads the wrong
    // password.
    WriteSettings(Window->Dir, "wrong-" + SysdbaPassword());
    Window->Open();
    TFirebirdBase& Base = NewRecord();
    OpenDialog(Base, false);
    FillValid("Магазин");
    EXPECT_FALSE(ClickOk());
    ASSERT_EQ(Window->Prompter.Count(), 1u);
    EXPECT_EQ(Window->Prompter.Last().Kind, "error");
    EXPECT_EQ(Window->Prompter.Last().Caption, "Ошибка тестового подключения");
    EXPECT_NE(Window->Prompter.Last().Text.find("user name and password are not defined"), std::string::npos)
        << Window->Prompter.Last().Text;
    EXPECT_TRUE(Dialog->isVisible());
    // After the failed connection, OK is usable again for another try.
    EXPECT_TRUE(Find<QPushButton>("btnOk")->isEnabled());

    // A file that is no database.
    Window->Prompter.Clear();
    // An existing .fdb file with junk content passes the file checks, so the failure comes from
    // the connection.
    WriteFile(Sandbox() / "data" / "junk.fdb", "not a database");
    Choose("edBaseFile", (Sandbox() / "data" / "junk.fdb").string());
    EXPECT_FALSE(ClickOk());
    EXPECT_EQ(Window->Prompter.Last().Caption, "Ошибка тестового подключения");

    QTest::mouseClick(Find<QPushButton>("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(Dialog->result(), QDialog::Rejected);
    // No record was written before the window opened, and the failed attempts created no INI file.
    EXPECT_FALSE(fs::exists(BaseFile()));
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_TRUE(Base.Description.empty());
}

TEST_F(BaseDialogTest, CancelAfterEditsChangesNothing) {
    WriteFirstRecord();
    Window->Open();
    const std::string FileBefore = ReadFile(BaseFile());
    // Selecting row 0 makes SelectedBase return the list's own record, which is the object the
    // dialog edits.
    List()->setCurrentItem(List()->topLevelItem(0));
    List()->topLevelItem(0)->setSelected(true);
    TFirebirdBase& Base = *Window->Main->SelectedBase();
    // Each way of closing is tried against a freshly opened dialog, so the record must still hold
    // its original values every time.
    for (const char* Way : CancelWays) {
        SCOPED_TRACE(Way);
        // The dialog reloads the record each time; the edits below touch the description, Active,
        // Saturday, the only time and the archive folder.
        OpenDialog(Base, true);
        Find<QLineEdit>("edDiscription")->setText("Другое");
        Find<QCheckBox>("cbActive")->click();
        Find<QCheckBox>("cbSat")->click();
        Find<QListWidget>("lbTime")->setCurrentRow(0);
        QTest::mouseClick(Find<QToolButton>("sbtnDelTime"), Qt::LeftButton);
        Choose("edBackupDir", ArcDir.string());
        CancelDialog(*Dialog, Way);
        EXPECT_FALSE(Dialog->isVisible());
        EXPECT_EQ(Dialog->result(), QDialog::Rejected);
        // The form's values reach the record only on acceptance, so all of them stay as written by
        // WriteFirstRecord.
        EXPECT_EQ(Base.Description, "Склад");
        EXPECT_TRUE(Base.Active);
        EXPECT_FALSE(Base.Sat);
        EXPECT_EQ(Base.ArcDir, "/arc");
        EXPECT_EQ(Base.BackupTimes, std::vector<std::string>{"01:00"});
        EXPECT_EQ(List()->topLevelItem(0)->text(0).toStdString(), "Склад");
        EXPECT_EQ(ReadFile(BaseFile()), FileBefore);
    }
    // Closing after edits asks nothing.
    EXPECT_EQ(Window->Prompter.Count(), 0u);
}

TEST_F(BaseDialogTest, TheTimeListStaysSortedAndWarns) {
    Window->Open();
    OpenDialog(NewRecord(), false);
    QListWidget* Times = Find<QListWidget>("lbTime");
    Find<QTimeEdit>("dtpBackupTime")->setTime(QTime(7, 5));
    QTest::mouseClick(Find<QToolButton>("sbtnAddTime"), Qt::LeftButton);
    // The new time goes into its sorted place ahead of 13:30.
    EXPECT_EQ(Texts(Times), (std::vector<std::string>{"07:05", "13:30", "23:00"}));
    EXPECT_EQ(Window->Prompter.Count(), 0u);

    Find<QTimeEdit>("dtpBackupTime")->setTime(QTime(13, 30));
    QTest::mouseClick(Find<QToolButton>("sbtnAddTime"), Qt::LeftButton);
    // A duplicate time shows a warning and leaves the list as it was.
    ASSERT_EQ(Window->Prompter.Count(), 1u);
    EXPECT_EQ(Window->Prompter.Last().Kind, "warning");
    EXPECT_EQ(Window->Prompter.Last().Caption, "Зарегистрировать базу данных");
    EXPECT_EQ(Window->Prompter.Last().Text, "Такое время архивации уже существует в списке.");
    EXPECT_EQ(Texts(Times), (std::vector<std::string>{"07:05", "13:30", "23:00"}));

    Times->clearSelection();
    QTest::mouseClick(Find<QToolButton>("sbtnDelTime"), Qt::LeftButton);
    // The count is cumulative: one duplicate warning and one warning for deleting without a
    // selection.
    ASSERT_EQ(Window->Prompter.Count(), 2u);
    EXPECT_EQ(Window->Prompter.Last().Kind, "warning");
    EXPECT_EQ(Window->Prompter.Last().Text, "Необходимо выбрать нужное время для удаления его из списка.");
    EXPECT_EQ(Times->count(), 3);

    // Row 2 is 23:00.
    Times->setCurrentRow(2);
    QTest::mouseClick(Find<QToolButton>("sbtnDelTime"), Qt::LeftButton);
    EXPECT_EQ(Texts(Times), (std::vector<std::string>{"07:05", "13:30"}));
    Find<QTimeEdit>("dtpBackupTime")->setTime(QTime(23, 59));
    QTest::mouseClick(Find<QToolButton>("sbtnAddTime"), Qt::LeftButton);
    // 23:59 sorts last.
    EXPECT_EQ(Texts(Times), (std::vector<std::string>{"07:05", "13:30", "23:59"}));
}

TEST_F(BaseDialogTest, TheNextRunLineFollowsTheTimetable) {
    FakeClock Clock;
    // A fixed Wednesday noon, so the day words below are predictable.
    Clock.Set(2026, 12, 16, 12, 0); // a Wednesday
    Window->Open();
    OpenDialog(NewRecord(), false);
    QLabel* Line = Find<QLabel>("lblNextRun");
    EXPECT_EQ(Line->text().toStdString(), "Автоархивация выключена: служба не будет архивировать эту базу.");
    Find<QCheckBox>("cbActive")->click();
    // At noon on an active Wednesday, 13:30 is still ahead today.
    EXPECT_EQ(Line->text().toStdString(), "Следующая автоархивация: сегодня в 13:30.");
    Find<QCheckBox>("cbWed")->click();
    // With Wednesday off, the next day is Thursday, shown as tomorrow, and its first time is
    // 13:30.
    EXPECT_EQ(Line->text().toStdString(), "Следующая автоархивация: завтра в 13:30.");
    Find<QTimeEdit>("dtpBackupTime")->setTime(QTime(6, 0));
    QTest::mouseClick(Find<QToolButton>("sbtnAddTime"), Qt::LeftButton);
    // 06:00 is now the earliest time on Thursday.
    EXPECT_EQ(Line->text().toStdString(), "Следующая автоархивация: завтра в 06:00.");
    for (const char* Day : {"cbMon", "cbTue", "cbThu", "cbFri"})
        Find<QCheckBox>(Day)->click();
    // Wednesday, Saturday and Sunday were already off, so no day remains.
    EXPECT_EQ(Line->text().toStdString(), "Не выбран ни один день недели: служба не будет архивировать эту базу.");
    Find<QCheckBox>("cbSun")->click();
    // Sunday is the only day, so the line names it instead of saying today or tomorrow.
    EXPECT_EQ(Line->text().toStdString(), "Следующая автоархивация: в воскресенье в 06:00.");
    QListWidget* Times = Find<QListWidget>("lbTime");
    while (Times->count() > 0) {
        Times->setCurrentRow(0);
        QTest::mouseClick(Find<QToolButton>("sbtnDelTime"), Qt::LeftButton);
    }
    // Once every time is deleted, the missing time is reported even though a day is checked.
    EXPECT_EQ(Line->text().toStdString(), "Не задано время автоархивации: служба не будет архивировать эту базу.");
}

TEST_F(BaseDialogTest, TheDescriptionTakesThirtyTwoCharactersNotBytes) {
    Window->Open();
    OpenDialog(NewRecord(), false);
    QLineEdit* Edit = Find<QLineEdit>("edDiscription");
    // 37 characters are typed: one Ж, 20 x and 16 Ж. Only 32 remain, which is one Ж, 20 x and 11
    // Ж, or 44 bytes in UTF-8.
    TypeText(Edit, QString::fromStdString(std::string("Ж") + std::string(20, 'x') + "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ"));
    EXPECT_EQ(CharCount(Edit->text().toStdString()), 32u);
    EXPECT_TRUE(Edit->text().startsWith("Жxxx"));
    // A longer stored description is shown whole and may be shortened, but not lengthened.
    TFirebirdBase Long;
    Long.Description = std::string(40, 'd');
    OpenDialog(Long, true);
    Edit = Find<QLineEdit>("edDiscription");
    // The stored 40 characters are not cut to the 32-character limit.
    EXPECT_EQ(Edit->text().size(), 40);
    Edit->setCursorPosition(40);
    // Backspace leaves 39 characters. That is still above 32, so both typed letters are refused.
    QTest::keyClick(Edit, Qt::Key_Backspace);
    TypeText(Edit, "ee");
    EXPECT_EQ(Edit->text().toStdString(), std::string(39, 'd'));
}

TEST_F(BaseDialogTest, AChosenNetworkPathEmptiesTheFileFieldAndCancelKeepsIt) {
    Window->Open();
    OpenDialog(NewRecord(), false);
    Choose("edBaseFile", Database->File());
    Choose("edBackupDir", ArcDir.string());
    // The folder dialog's title, recorded when the archive folder was chosen.
    EXPECT_EQ(TFileDialog::Instance().LastTitle().toStdString(), "Выбор папки для хранения архивов");
    // A cancelled dialog keeps the name.
    Choose("edBaseFile", "");
    EXPECT_EQ(Find<TFileNameEdit>("edBaseFile")->FileName().toStdString(), Database->File());
    // The cancelled call still opened the base file dialog, so its title and filter are the ones
    // recorded last.
    EXPECT_EQ(TFileDialog::Instance().LastTitle().toStdString(), "Открыть базу данных");
    EXPECT_EQ(TFileDialog::Instance().LastFilter().toStdString(), "База Firebird (*.fdb)|*.fdb|Все файлы|*.*");
    // A filled archive directory stays; a name on another server empties the field.
    Choose("edBaseFile", "server:/data/shop.fdb");
    // A name with a server prefix is not accepted as a local file, so the field becomes empty.
    EXPECT_TRUE(Find<TFileNameEdit>("edBaseFile")->FileName().isEmpty());
    EXPECT_EQ(Find<TFileNameEdit>("edBackupDir")->FileName().toStdString(), ArcDir.string());
    Find<QLineEdit>("edDiscription")->setText("x");
    // The empty file field then fails the file check before any connection.
    EXPECT_FALSE(ClickOk());
    EXPECT_EQ(Window->Prompter.Last().Text, "Файл базы данных не существует.");
}

TEST_F(BaseDialogTest, FirebirdSettingsOpenOverTheDialogAndTheNextTestUsesThem) {
    WriteSettings(Window->Dir, "wrong-" + SysdbaPassword());
    Window->Open();
    OpenDialog(NewRecord(), false);
    FillValid("Магазин");
    // The first try fails on the wrong password read at start-up.
    EXPECT_FALSE(ClickOk());
    EXPECT_EQ(Window->Prompter.Last().Caption, "Ошибка тестового подключения");

    // The settings dialog, modal over this one: the right password is saved there.
    bool Seen = false;
    // Runs once the settings dialog's own modal loop processes events, because the click below
    // does not return until that dialog closes.
    QTimer::singleShot(0, [&] {
        auto* Settings = qobject_cast<TfrmSetting*>(QApplication::activeModalWidget());
        // A failed assertion here leaves only the lambda, and Seen stays false.
        ASSERT_NE(Settings, nullptr);
        Seen = true;
        EXPECT_EQ(Settings->parentWidget(), Dialog.get());
        EXPECT_EQ(Settings->windowTitle().toStdString(), "Настройки сервера Firebird");
        QLineEdit* Password = FindIn<QLineEdit>(Settings, "edPassword");
        Password->setText(QString::fromStdString(SysdbaPassword()));
        FindIn<QPushButton>(Settings, "btnOk")->click();
    });
    QTest::mouseClick(Find<QPushButton>("btnSetting"), Qt::LeftButton);
    ASSERT_TRUE(Seen);
    // The password saved in the settings dialog reaches the main window's settings object.
    EXPECT_EQ(Window->Main->Setting().SYSDBAPassword, SysdbaPassword());
    Window->Prompter.Clear();
    // The retry on the same dialog now connects, which shows the test connection reads the updated
    // settings.
    EXPECT_TRUE(ClickOk()) << Window->Prompter.Last().Text;
}

// The final save fails (the disk is full): the list, the record and the file stay consistent.
TEST_F(BaseDialogTest, AFinalSaveThatFailsKeepsListRecordAndFile) {
    // A 256k in-memory disk that can be filled to force the final write to fail.
    SmallTmpfs Disk(Sandbox() / "disk", "256k");
    if (!Disk.Available())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    Window.reset(); // its prompter goes first
    // The window is rebuilt with its program directory on the small disk, so BaseFile() lives
    // there.
    Window = std::make_unique<MainWindowFixture>(Disk.Path());
    // The settings are written again, because the program directory changed.
    WriteSettings(Window->Dir, SysdbaPassword());
    WriteFirstRecord();
    Window->Open();
    const std::string FileBefore = ReadFile(BaseFile());
    // Fills the disk after the window has read its files.
    Disk.FillUp();

    TFirebirdBase& Base = NewRecord();
    OpenDialog(Base, false);
    FillValid("Магазин");
    // The checks and the connection pass, but the save fails, so ClickOk reports false.
    EXPECT_FALSE(ClickOk());
    ASSERT_EQ(Window->Prompter.Count(), 1u);
    EXPECT_EQ(Window->Prompter.Last().Kind, "error");
    EXPECT_EQ(Window->Prompter.Last().Caption, "Зарегистрировать базу данных");
    EXPECT_NE(Window->Prompter.Last().Text.find("Unable to write to"), std::string::npos)
        << Window->Prompter.Last().Text;
    EXPECT_TRUE(Dialog->isVisible());
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    EXPECT_EQ(Base.Index, 0);
    EXPECT_TRUE(Base.Description.empty());
    // The failed write leaves the file byte for byte as before.
    EXPECT_EQ(ReadFile(BaseFile()), FileBefore);
    QTest::keyClick(Dialog.get(), Qt::Key_Escape);
    // Escape closes the dialog as rejected.
    EXPECT_EQ(Dialog->result(), QDialog::Rejected);

    // An edit keeps the entry and the record with their old values.
    List()->setCurrentItem(List()->topLevelItem(0));
    List()->topLevelItem(0)->setSelected(true);
    TFirebirdBase& First = *Window->Main->SelectedBase();
    Window->Prompter.Clear();
    OpenDialog(First, true);
    // The record's own database file is not a real file, so a real one is chosen to let the checks
    // and the connection pass.
    Choose("edBaseFile", Database->File());
    Choose("edBackupDir", ArcDir.string());
    Find<QLineEdit>("edDiscription")->setText("Склад 2");
    EXPECT_FALSE(ClickOk());
    EXPECT_NE(Window->Prompter.Last().Text.find("Unable to write to"), std::string::npos);
    // A failed save leaves the record with its old description, file and index.
    EXPECT_EQ(First.Description, "Склад");
    EXPECT_EQ(First.DBFile, "/data/sklad.fdb");
    EXPECT_EQ(First.Index, 0);
    EXPECT_EQ(List()->topLevelItem(0)->text(0).toStdString(), "Склад");
    EXPECT_EQ(List()->topLevelItem(0)->text(1).toStdString(), "/data/sklad.fdb");
    // As with the new registration, the failed edit leaves the file unchanged.
    EXPECT_EQ(ReadFile(BaseFile()), FileBefore);

    // Room again: the same OK goes through.
    fs::remove(Disk.Path() / "filler");
    Window->Prompter.Clear();
    // The same open dialog retries, and this time its values reach the record and the list.
    EXPECT_TRUE(ClickOk()) << Window->Prompter.Last().Text;
    EXPECT_EQ(First.Description, "Склад 2");
    EXPECT_EQ(List()->topLevelItem(0)->text(0).toStdString(), "Склад 2");
}

} // namespace
