// The operation dialogs and the wait window driven as a user would, against the local Firebird server: real
// widgets under the offscreen platform found by their names, message boxes answered by a scripted prompter, file
// dialogs by the file dialog seam. The operations run on their own thread; the tests wait for their end.
#include "OperationDialogs.h"
#include "FakeClock.h"
#include "FileDialog.h"
#include "FileNameEdit.h"
#include "MFU.h"
#include "QtPrompter.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"
#include "WaitFormU.h"
#include "ZipPacker.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

using TBox = TScriptedPrompter::TBox;

// Two rows, the second with a non-ASCII name, so comparing Contents of a database before and after
// an operation also checks that text outside ASCII comes back unchanged.
const char* InitSql = "create table T (ID integer not null primary key, NAME varchar(40));\n"
                      "insert into T values (1, 'one');\n"
                      "insert into T values (2, 'два');\n";

// What a restored database must hold again.
std::string Contents(const std::string& File) {
    // With list output and rows ordered by ID, two databases give equal strings exactly when their
    // rows of T match in order, so tests compare this text instead of reading rows.
    return IsqlRun(File, "set list on;\nselect ID, NAME from T order by ID;\n");
}

// The stamp template is 10 date characters, a space, 8 time characters and " > ", 22 in all, so
// the " > " separator sits at index 19 and the text after a stamp starts at 22.
const std::size_t StampLength = std::string("dd.mm.yyyy HH:nn:ss > ").size();

bool HasStamp(const std::string& Line) {
    // Checks only the shape: the length, the separator at 19 and the dots at 2 and 5; digits are
    // not looked at. For example "07.03.2011 14:05:09 > x" passes and "Ошибка в строке номер: 3"
    // fails, and a line that is the stamp alone passes with nothing after it.
    return Line.size() >= StampLength && Line.substr(19, 3) == " > " && Line[2] == '.' && Line[5] == '.';
}

// Each test gets a shown main window to parent the dialogs, a data module built on a settings file
// in the sandbox, the scripted prompter, and an archive directory that the records point at.
class OperationDialogsTest : public FirebirdTest {
protected:
    // The prompter is installed and the setting filled before the data module is built, because
    // the module takes both the setting and the prompter.
    void SetUp() override {
        FirebirdTest::SetUp();
        SetAppPrompter(&Prompter);
        Setting = std::make_unique<TSetting>(false, (Sandbox() / "Kelvara.srv").string());
        Setting->SYSDBAPassword = SysdbaPassword();
        Setting->LibraryName = "libfbclient.so.2";
        Dm = std::make_unique<Tdm>(*Setting, &Prompter);
        Main = std::make_unique<QWidget>();
        // The main window is shown at a fixed size because the wait window test measures the wait
        // window's centre against this window's frame.
        Main->resize(714, 492);
        Main->show();
        Arc = Sandbox() / "arc";
        fs::create_directories(Arc);
        // Opened to every user so that the server can write its backups there; the optimization
        // test narrows its own directory to show what happens otherwise.
        fs::permissions(Arc, fs::perms::all);
    }
    void TearDown() override {
        // The dialog goes first: it is a child of Main but owned by the unique_ptr, and resetting
        // it removes it from Main's children before Main is destroyed. The data module and the
        // prompter outlive everything that uses them.
        Dialog.reset();
        HideWait();
        Main.reset();
        Dm.reset();
        SetAppPrompter(nullptr);
        FirebirdTest::TearDown();
    }

    // Every record keeps its archive directory in Arc, so proposed names and the file dialogs'
    // initial directories all point there, and the description is what the captions and messages
    // quote.
    TFirebirdBase BaseFor(const std::string& File, const std::string& Description = "Склад") {
        TFirebirdBase Made;
        Made.Description = Description;
        Made.DBFile = File;
        Made.ArcDir = Arc.string();
        return Made;
    }

    // Creates and shows the dialog as the opener would.
    template <typename TDialog> TDialog& Open(TFirebirdBase* Record, const std::string& Caption) {
        // Owned by the fixture's unique_ptr rather than only by its Qt parent, so a test can reset
        // it or replace it with the next Open.
        auto Made = std::make_unique<TDialog>(*Dm, Main.get());
        // The reference is taken before the move, since Made is empty afterwards.
        TDialog& Result = *Made;
        // Base is set before show, so whatever the dialog fills in from the record when it appears
        // sees it; nullptr stands for opening without a record.
        Made->Base = Record;
        Made->setWindowTitle(QString::fromStdString(Caption));
        Made->show();
        // Lets the show and its pending events be handled before the test looks at widgets.
        QApplication::processEvents();
        Dialog = std::move(Made);
        return Result;
    }

    template <typename T> T* Find(const char* Name) {
        T* Found = Dialog->findChild<T*>(Name);
        // EXPECT rather than ASSERT, so a wrong name is reported with the name and the test goes
        // on with nullptr.
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }
    TFileNameEdit* Field(const char* Name) { return Find<TFileNameEdit>(Name); }
    // Picks Name in the file dialog behind the field's button ("" = cancelled).
    void Choose(const char* FieldName, const std::string& Name) {
        // The name is queued before the click, because the file dialog seam hands it out when the
        // button opens the dialog.
        TFileDialog::Instance().SetNextFileName(QString::fromStdString(Name));
        Field(FieldName)->Button()->click();
    }

    // Clicks btnOk; when an operation starts, checks what holds while it runs, calls WhileRunning and waits for
    // its end. True when an operation ran.
    bool ClickOk(const std::function<void()>& WhileRunning = {}) {
        // The spy is attached before the click, so a finish signalled at once still counts and the
        // wait below is skipped through count() > 0.
        QSignalSpy Finished(Dialog.get(), &TOperationDialog::OperationFinished);
        Find<QPushButton>("btnOk")->click();
        // Not running means the dialog refused its input or the question was answered No; the
        // caller then sees false and no wait happens.
        if (!Dialog->Running())
            return false;
        // While it runs: the wait window is up, the dialog takes no input and will not close.
        TWaitForm* Wait = CurrentWaitForm();
        EXPECT_NE(Wait, nullptr);
        EXPECT_FALSE(Dialog->isEnabled());
        // Tries to close the dialog on purpose; it must still be visible afterwards, because a
        // running operation holds it open.
        Dialog->close();
        EXPECT_TRUE(Dialog->isVisible());
        EXPECT_TRUE(Wait && Wait->isVisible());
        if (WhileRunning)
            WhileRunning();
        // Three minutes at most for the operation to signal its end.
        EXPECT_TRUE(Finished.count() > 0 || Finished.wait(180000)) << "the operation did not end";
        // Afterwards: the wait window is gone and the dialog takes input again.
        EXPECT_EQ(CurrentWaitForm(), nullptr);
        EXPECT_TRUE(Dialog->isEnabled());
        EXPECT_TRUE(Dialog->isVisible());
        return true;
    }

    QPlainTextEdit* Memo() { return Find<QPlainTextEdit>("MemoLog"); }
    // The memo's lines with the time stamp taken off where there is one.
    std::vector<std::string> LogLines() {
        std::vector<std::string> Lines;
        for (const QString& Line : Memo()->toPlainText().split('\n')) {
            std::string Text = Line.toStdString();
            // Lines without a stamp are kept whole, so "Ошибка в строке номер: 3" stays as it is
            // while stamped lines lose their first 22 characters.
            Lines.push_back(HasStamp(Text) ? Text.substr(StampLength) : Text);
        }
        return Lines;
    }
    bool Logged(const std::string& Line) {
        // Matches whole lines only, after the stamp is taken off, so a part of a line never
        // counts.
        const auto Lines = LogLines();
        return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
    }
    std::string LogText() { return Memo()->toPlainText().toStdString(); }
    std::size_t IndexOf(const std::string& Line) {
        const auto Lines = LogLines();
        // Gives Lines.size() when the line is absent, which tests use to assert that something was
        // never logged.
        return static_cast<std::size_t>(std::find(Lines.begin(), Lines.end(), Line) - Lines.begin());
    }

    void ExpectBox(const TBox& Box, const std::string& Kind, const std::string& Text) {
        // The text goes along with the kind check so a wrong kind shows which box it was; the
        // caption check proves each box is captioned by the dialog that raised it.
        EXPECT_EQ(Box.Kind, Kind) << Box.Text;
        EXPECT_EQ(Box.Text, Text);
        EXPECT_EQ(Box.Caption, Dialog->windowTitle().toStdString());
    }

    TScriptedPrompter Prompter;
    // Declared before Dm, so it is destroyed after it: the data module is built on a reference to
    // this setting.
    std::unique_ptr<TSetting> Setting;
    std::unique_ptr<Tdm> Dm;
    std::unique_ptr<QWidget> Main;
    // Owns the open dialog; Open replaces it and TearDown resets it first.
    std::unique_ptr<TOperationDialog> Dialog;
    fs::path Arc;
};

// ---- backup

TEST_F(OperationDialogsTest, BackupProposesAFreshNameAsksAndRunsWithoutBlockingTheWindow) {
    // A scratch database with the two rows of InitSql at the sandbox path.
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    TFirebirdBase Record = BaseFor(Db.File());
    std::string Proposed;
    {
        // The name is proposed while the dialog opens, so only the Open and the read of the field
        // need the fake time; the clock goes out of scope afterwards.
        FakeClock Clock;
        Clock.Set(2011, 3, 7, 14, 5, 9);
        Open<TfrmBackupBase>(&Record, "Ручная архивация: Склад");
        Proposed = Field("edBackupFile")->FileName().toStdString();
    }
    // Worked example: file stem "shop", the date 2011-03-07 as "2011_03_07" and the time as
    // "14-05"; the 9 seconds do not appear, so two backups within one minute propose the same
    // name.
    EXPECT_EQ(Proposed, (Arc / "shop 2011_03_07 14-05.fbk").string());
    EXPECT_EQ(Field("edBackupFile")->InitialDir().toStdString(), Arc.string());
    EXPECT_EQ(Find<QPushButton>("btnOk")->text().toStdString(), "Архивировать");
    EXPECT_EQ(Find<QLabel>("lbBackupFile")->text().toStdString(), "Создать архив :");
    EXPECT_EQ(Find<QLabel>("lblBackupLog")->text().toStdString(), "Журнал архивации :");

    // No: nothing runs.
    Prompter.AnswerNext(false);
    EXPECT_FALSE(ClickOk());
    // One box only: the question, with no result box after it.
    ASSERT_EQ(Prompter.Count(), 1u);
    ExpectBox(Prompter.Last(), "question", "Начать архивацию \"Склад\"?");
    EXPECT_EQ(Prompter.Last().Icon, TMsgIcon::Question);
    EXPECT_EQ(Prompter.Last().Default, TMsgButton::No);
    // No backup file was written, since nothing ran.
    EXPECT_FALSE(fs::exists(Proposed));

    // Clear drops the recorded boxes, so the counts below start again from zero.
    Prompter.Clear();
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    // Two boxes: the question and then the completion message.
    ASSERT_EQ(Prompter.Count(), 2u);
    ExpectBox(Prompter.Last(), "information", "Архивация завершена.");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Архивация \"Склад\" началась...", "Создан архив: " + Proposed,
                                                    "Ручная архивация успешна завершена."}));
    ASSERT_TRUE(fs::exists(Proposed));

    // Again over the same file: the warning question; No leaves the file and the log as they were.
    const std::string Before = ReadFile(Proposed);
    const std::string LogBefore = LogText();
    Prompter.Clear();
    Prompter.AnswerNext(false);
    // The prompter is not cleared here, so Last is the new warning about the existing file.
    EXPECT_FALSE(ClickOk());
    ExpectBox(Prompter.Last(), "question",
              "Файл архива \"" + Proposed + "\" уже существует. Начать архивацию всё равно?");
    EXPECT_EQ(Prompter.Last().Icon, TMsgIcon::Warning);
    EXPECT_EQ(Prompter.Last().Default, TMsgButton::No);
    EXPECT_TRUE(ReadFile(Proposed) == Before);
    EXPECT_EQ(LogText(), LogBefore);

    // Yes: it runs again over the file, in the dialog that stayed open.
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    ExpectBox(Prompter.Last(), "information", "Архивация завершена.");
}

TEST_F(OperationDialogsTest, BackupNameFromTheSaveDialogGetsTheExtension) {
    TFirebirdBase Record = BaseFor((Sandbox() / "shop.fdb").string());
    Open<TfrmBackupBase>(&Record, "Ручная архивация: Склад");
    // The first case has no extension and gets ".fbk"; ".bak" is an extension and is kept; in
    // "a.b/plain" only the directory has a dot, so ".fbk" is still added; the empty choice is a
    // cancel and keeps the field as the third case left it.
    const struct {
        std::string Chosen, Expected;
    } Cases[] = {
        {(Arc / "mine").string(), (Arc / "mine.fbk").string()},
        {(Arc / "mine.bak").string(), (Arc / "mine.bak").string()},
        {(Sandbox() / "a.b" / "plain").string(), (Sandbox() / "a.b" / "plain.fbk").string()},
        {"", (Sandbox() / "a.b" / "plain.fbk").string()}, // cancelled: the field stays
    };
    for (const auto& Case : Cases) {
        Choose("edBackupFile", Case.Chosen);
        EXPECT_EQ(Field("edBackupFile")->FileName().toStdString(), Case.Expected) << Case.Chosen;
    }
    // Only the last dialog opened is recorded. Its filter is a "description|pattern" list.
    EXPECT_EQ(TFileDialog::Instance().LastTitle().toStdString(), "Сохранить архив как..");
    EXPECT_EQ(TFileDialog::Instance().LastFilter().toStdString(), "Архив базы Firebird (*.fbk)|*.fbk|Все файлы|*.*");
    // Typed characters never reach the field.
    QTest::keyClicks(Field("edBackupFile")->Edit(), "xyz");
    // The field ignores typed keys, so it still holds the name from the last accepted choice,
    // Cases[2].
    EXPECT_EQ(Field("edBackupFile")->FileName().toStdString(), Cases[2].Expected);
}

TEST_F(OperationDialogsTest, BackupFailureEndsWithTheErrorBoxAndTheDialogEnabled) {
    // The database file does not exist, so the backup itself fails on the server.
    TFirebirdBase Record = BaseFor((Sandbox() / "missing.fdb").string());
    Open<TfrmBackupBase>(&Record, "Ручная архивация: Склад");
    const std::string File = Field("edBackupFile")->FileName().toStdString();
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    ExpectBox(Prompter.Last(), "error", "Архивация прервана из-за ошибки.");
    const auto Lines = LogLines();
    // At least three lines: the start, whatever the failure adds and the final error line.
    ASSERT_GE(Lines.size(), 3u);
    EXPECT_EQ(Lines.front(), "Архивация \"Склад\" началась...");
    EXPECT_EQ(Lines.back(), "Архивация прервана из-за ошибки.");
    EXPECT_FALSE(fs::exists(File));

    // An empty name is refused before anything runs, with the field focused.
    Prompter.Clear();
    // An empty name is refused before any question: the single box is the error, and nothing
    // reaches the log.
    Field("edBackupFile")->SetFileName("");
    Memo()->clear();
    EXPECT_FALSE(ClickOk());
    ASSERT_EQ(Prompter.Count(), 1u);
    ExpectBox(Prompter.Last(), "error", "Файл архива не указан.");
    // Accepts either the field holding focus or no widget focused at all.
    EXPECT_TRUE(Field("edBackupFile")->Edit()->hasFocus() || QApplication::focusWidget() == nullptr);
    EXPECT_TRUE(LogText().empty());
}

// ---- restore

TEST_F(OperationDialogsTest, RestoreFillsTheDatabaseNameAndChecksItsInputInOrder) {
    // Both fields start in the record's archive directory.
    TFirebirdBase Record = BaseFor((Sandbox() / "shop.fdb").string());
    Open<TfrmRestoreBase>(&Record, "Восстановление базы из архива");
    EXPECT_EQ(Field("edBackupFile")->InitialDir().toStdString(), Arc.string());
    EXPECT_EQ(Field("edBaseFile")->InitialDir().toStdString(), Arc.string());

    // A missing backup is reported first, even with the database field empty too.
    Prompter.Clear();
    // Nothing chosen yet: the backup name is empty and is reported with empty quotes, ahead of the
    // empty database field.
    EXPECT_FALSE(ClickOk());
    ExpectBox(Prompter.Last(), "error", "Файл архива \"\" не существует.");
    // The backup is checked for existence, not only for a name; gone.fbk was never written.
    Choose("edBackupFile", (Arc / "gone.fbk").string());
    Field("edBaseFile")->SetFileName("");
    EXPECT_FALSE(ClickOk());
    ExpectBox(Prompter.Last(), "error", "Файл архива \"" + (Arc / "gone.fbk").string() + "\" не существует.");
    EXPECT_TRUE(Field("edBackupFile")->Edit()->hasFocus());

    // Choosing a backup fills an empty database field with the same path ending in ".fdb" ...
    Field("edBackupFile")->SetFileName("");
    Field("edBaseFile")->SetFileName("");
    // The database field gets the backup's path with ".fbk" replaced by ".fdb", in the same
    // directory.
    Choose("edBackupFile", (Arc / "shop 2011_03_07 14-05.fbk").string());
    EXPECT_EQ(Field("edBaseFile")->FileName().toStdString(), (Arc / "shop 2011_03_07 14-05.fdb").string());
    EXPECT_EQ(TFileDialog::Instance().LastTitle().toStdString(), "Открыть архив...");
    EXPECT_EQ(TFileDialog::Instance().LastFilter().toStdString(),
              "Архив базы Firebird (*.fbk)|*.fbk|Все файл|*.*|ZIP архив службы автоархивации (*.zip)|*.zip");
    // ... and leaves a filled one alone.
    Choose("edBackupFile", (Arc / "other.fbk").string());
    EXPECT_EQ(Field("edBaseFile")->FileName().toStdString(), (Arc / "shop 2011_03_07 14-05.fdb").string());

    // With an existing backup and no database name: the database field is named.
    WriteFile(Arc / "other.fbk", "x");
    Field("edBaseFile")->SetFileName("");
    EXPECT_FALSE(ClickOk());
    ExpectBox(Prompter.Last(), "error", "Файл базы данных не указан.");
    EXPECT_TRUE(Field("edBaseFile")->Edit()->hasFocus());

    // new.fdb does not exist, so the plain question comes rather than the warning about an
    // existing file.
    Choose("edBaseFile", (Sandbox() / "new.fdb").string());
    EXPECT_EQ(TFileDialog::Instance().LastTitle().toStdString(), "Восстановить базу как..");
    EXPECT_EQ(TFileDialog::Instance().LastFilter().toStdString(), "База Firebird (*.fdb)|*.fdb|Все файлы|*.*");
    Prompter.AnswerNext(false);
    EXPECT_FALSE(ClickOk());
    ExpectBox(Prompter.Last(), "question", "Начать восстановление базы данных из архива?");
    // Nothing ran, so nothing was logged.
    EXPECT_TRUE(LogText().empty());
}

TEST_F(OperationDialogsTest, RestoreFromABrokenBackupLeavesTheDatabaseByteForByte) {
    ScratchDatabase Existing(Sandbox() / "existing.fdb", InitSql);
    // The file must be released before its bytes are captured, or the copy taken here could differ
    // from the closed file.
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Existing.File()); }));
    const std::string Before = ReadFile(Existing.File());
    const fs::path Junk = Arc / "junk.fbk";
    // Thirty thousand bytes of the same character: a file that exists and is not a backup.
    WriteFile(Junk, std::string(30000, 'x'));
    // Readable by every user, so the failure comes from the contents and not from access.
    chmod(Junk.c_str(), 0644);

    // Opened without a record, as the restore dialog can be; both names come from the file dialog.
    Open<TfrmRestoreBase>(nullptr, "Восстановление базы из архива");
    Choose("edBackupFile", Junk.string());
    Choose("edBaseFile", Existing.File());
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    // Two boxes: the warning about the existing database and the error; no success box.
    const auto Boxes = Prompter.Boxes();
    ASSERT_EQ(Boxes.size(), 2u);
    ExpectBox(Boxes[0], "question",
              "Файл базы данных \"" + Existing.File() +
                  "\" уже существует. Начать восстановление базы данных из архива всё равно?");
    EXPECT_EQ(Boxes[0].Icon, TMsgIcon::Warning);
    ExpectBox(Boxes[1], "error", "Восстановление прервано из-за ошибки.");
    EXPECT_EQ(LogLines().back(), "Восстановление прервано из-за ошибки.");
    EXPECT_TRUE(ReadFile(Existing.File()) == Before) << "the database was changed";
    // No temporary or partly restored file is left beside the database or in the archive
    // directory.
    EXPECT_EQ(FileNames(Sandbox()), (std::set<std::string>{"arc", "existing.fdb"}));
    EXPECT_EQ(FileNames(Arc), (std::set<std::string>{"junk.fbk"}));
}

TEST_F(OperationDialogsTest, RestoreFromTheServicesZipArchiveUnpacksChecksAndCleansUp) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    const fs::path Backup = Arc / "shop 2011_03_07 14-05.fbk";
    // A real backup of the scratch database, made through the data module without a dialog.
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Db.File()), Backup.string(), nullptr));
    // As the service leaves it: the ZIP file alone.
    const fs::path Zip = Arc / "shop 2011_03_07 14-05.zip";
    // The backup is packed into a ZIP and the loose file removed, so the ZIP is all the dialog can
    // use.
    AddFileToZip(Zip.string(), Backup.string());
    fs::remove(Backup);
    const std::string Restored = (Sandbox() / "restored.fdb").string();

    Open<TfrmRestoreBase>(nullptr, "Восстановление базы из архива");
    Choose("edBackupFile", Zip.string());
    // The database name is derived from the ZIP's path as from a backup's: the ".zip" becomes
    // ".fdb".
    EXPECT_EQ(Field("edBaseFile")->FileName().toStdString(), (Arc / "shop 2011_03_07 14-05.fdb").string());
    Field("edBaseFile")->SetFileName(QString::fromStdString(Restored));
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    ExpectBox(Prompter.Last(), "information", "Восстановление завершено.");
    const auto Lines = LogLines();
    ASSERT_GE(Lines.size(), 6u) << LogText();
    EXPECT_EQ(Lines[0], "Распаковка ZIP архива \"" + Zip.string() + "\"...");
    // rfind at position 0 equals 0 exactly when the line starts with the prefix; the temporary
    // file's name varies, so only the start is compared.
    EXPECT_EQ(Lines[1].rfind("Архив \"shop 2011_03_07 14-05.fbk\" распакован во временный файл \"", 0), 0u) << Lines[1];
    EXPECT_EQ(Lines[2], "Восстановление базы данных \"" + Restored + "\" началось...");
    EXPECT_EQ(Lines[Lines.size() - 2], "Восстановление успешно завершено.");
    EXPECT_EQ(Lines.back().rfind("Временный файл \"", 0), 0u) << Lines.back();
    EXPECT_NE(Lines.back().find("\" удалён."), std::string::npos);
    // The unpacked temporary file is gone; only the ZIP remains.
    EXPECT_EQ(FileNames(Arc), (std::set<std::string>{Zip.filename().string()}));
    EXPECT_EQ(Contents(Restored), Contents(Db.File()));
    // The restored file is not a scratch database, so it is dropped by hand.
    IsqlRun(Restored, "drop database;\n");
}

TEST_F(OperationDialogsTest, RestoreFromACorruptZipArchiveLeavesEverythingAsItWas) {
    ScratchDatabase Existing(Sandbox() / "existing.fdb", InitSql);
    const fs::path Backup = Arc / "shop.fbk";
    ASSERT_TRUE(Dm->BackupBase(BaseFor(Existing.File()), Backup.string(), nullptr));
    // Stored, not deflated: one changed byte in the middle changes the data, and only the CRC can tell.
    const fs::path Zip = Arc / "shop.zip";
    // Built by the zip command inside the archive directory, so the entry is named "shop.fbk"
    // without a path.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Arc.string()) + " && zip -q -0 shop.zip shop.fbk"), 0);
    fs::remove(Backup);
    std::string Bytes = ReadFile(Zip);
    // XOR with a nonzero constant always changes the byte, so the ZIP's stored data no longer
    // matches its CRC.
    Bytes[Bytes.size() / 2] = static_cast<char>(Bytes[Bytes.size() / 2] ^ 0x5A);
    WriteFile(Zip, Bytes);
    // The database is read only after it is released, so Before is its closed state.
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Existing.File()); }));
    const std::string Before = ReadFile(Existing.File());

    Open<TfrmRestoreBase>(nullptr, "Восстановление базы из архива");
    Choose("edBackupFile", Zip.string());
    Field("edBaseFile")->SetFileName(QString::fromStdString(Existing.File()));
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    ExpectBox(Prompter.Last(), "error", "Восстановление прервано из-за ошибки.");
    const auto Lines = LogLines();
    ASSERT_GE(Lines.size(), 3u) << LogText();
    EXPECT_EQ(Lines.back(), "Восстановление прервано из-за ошибки.");
    EXPECT_NE(LogText().find("shop.zip"), std::string::npos);
    // The restore start line never appears: the archive fails before the server is asked to
    // restore anything.
    EXPECT_EQ(LogText().find("Восстановление базы данных \""), std::string::npos) << "nothing may be restored";
    // The unpacked file is removed on failure too.
    EXPECT_EQ(FileNames(Arc), (std::set<std::string>{"shop.zip"}));
    EXPECT_TRUE(ReadFile(Existing.File()) == Before);
}

// ---- validation and optimization

TEST_F(OperationDialogsTest, ValidationAsksTheWarningQuestionWhenTheDatabaseIsInUse) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Db.File()); }));
    TFirebirdBase Record = BaseFor(Db.File());
    Open<TfrmValidationBase>(&Record, "Проверка базы данных на ошибки: Склад");
    // The warning label is checked as shown on the dialog.
    EXPECT_EQ(Find<QLabel>("Label_Warning")->text().toStdString(),
              "При проверке базы данных на наличие ошибок все приложения работающие с ней должны быть закрыты!");

    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    auto Boxes = Prompter.Boxes();
    ASSERT_EQ(Boxes.size(), 2u);
    // The first run has no other connection, so it gets the plain question with the question icon.
    ExpectBox(Boxes[0], "question", "Начать проверку базы данны \"Склад\" ?");
    EXPECT_EQ(Boxes[0].Icon, TMsgIcon::Question);
    ExpectBox(Boxes[1], "information", "Проверка завершена.");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Проверка \"Склад\" началась...", "Ошибок не обнаружено."}));

    // Another program holds it open: the warning question, and after Yes it runs all the same.
    TConnectParams User;
    User.DatabaseName = Db.File();
    User.Params = {"user_name=SYSDBA", "password=" + SysdbaPassword()};
    // Holds a connection of its own for the run below; it is disconnected once the run has ended.
    TFbDatabase Held(User);
    Prompter.Clear();
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    Boxes = Prompter.Boxes();
    ASSERT_EQ(Boxes.size(), 2u);
    ExpectBox(Boxes[0], "question",
              "Возможно к базе данных подключены другие приложения. Начать проверку базы данны \"Склад\" всё равно?");
    EXPECT_EQ(Boxes[0].Icon, TMsgIcon::Warning);
    EXPECT_EQ(Boxes[0].Default, TMsgButton::No);
    // What the server makes of a check of a database in use is its own affair; the run and its final box are ours.
    EXPECT_EQ(LogLines().front(), "Проверка \"Склад\" началась...");
    // Either final box is accepted, each with its own exact text.
    if (Boxes[1].Kind == "information")
        ExpectBox(Boxes[1], "information", "Проверка завершена.");
    else
        ExpectBox(Boxes[1], "error", "Проверка завершена c ошибками.");
    Held.Disconnect();

    // A missing database file is reported before anything runs.
    TFirebirdBase Missing = BaseFor((Sandbox() / "none.fdb").string());
    // The record is swapped directly on the open dialog, with no reopening, so the same dialog
    // checks the new file.
    Dialog->Base = &Missing;
    Prompter.Clear();
    Memo()->clear();
    EXPECT_FALSE(ClickOk());
    // The single box is the error; no question was asked and nothing was logged.
    ASSERT_EQ(Prompter.Count(), 1u);
    ExpectBox(Prompter.Last(), "error", "Файл базы данных не найден.");
    EXPECT_TRUE(LogText().empty());
}

TEST_F(OperationDialogsTest, GoodOptimizationDeletesItsTemporaryBackupBetweenRestoreAndCheck) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    // The database is checked before optimization only once it is released.
    ASSERT_TRUE(WaitFor([&] { return IsFileFree(Db.File()); }));
    const std::string Before = Contents(Db.File());
    TFirebirdBase Record = BaseFor(Db.File());
    Open<TfrmOptimizationBase>(&Record, "Оптимизация работы базы данных : Склад");
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    const auto Boxes = Prompter.Boxes();
    ASSERT_EQ(Boxes.size(), 2u);
    ExpectBox(Boxes[0], "question", "Начать оптимизацию базы данны \"Склад\" ?");
    ExpectBox(Boxes[1], "information", "Оптимизация завершена.");

    const auto Lines = LogLines();
    // The three lines found are the end of the backup, the end of the restore and the start of the
    // check; IndexOf yields Lines.size() for any that is absent.
    const std::size_t Backup = IndexOf("Ручная архивация успешна завершена.");
    const std::size_t Restore = IndexOf("Восстановление успешно завершено.");
    const std::size_t Check = IndexOf("Проверка \"Склад\" началась...");
    ASSERT_LT(Check, Lines.size()) << LogText();
    ASSERT_LT(Backup, Restore);
    // Exactly one line between the restore and the check: the one about deleting the temporary
    // backup.
    ASSERT_EQ(Restore + 2, Check) << LogText();
    const std::string Deleted = Lines[Restore + 1];
    const std::string Prefix = "Временный архив \"" + (Arc / "shop_").string();
    EXPECT_EQ(Deleted.rfind(Prefix, 0), 0u) << Deleted;
    // The temporary name is the stem "shop_" and a stamp of exactly as many characters as
    // "yyyymmddhhnnss", 14, then ".tmp"; sizes are counted in bytes on both sides.
    EXPECT_EQ(Deleted.size(), Prefix.size() + std::string("yyyymmddhhnnss.tmp\" был удалён.").size()) << Deleted;
    EXPECT_EQ(Lines.back(), "Оптимизация завершена.");
    // The temporary backup is gone and nothing else was left in the archive directory.
    EXPECT_TRUE(FileNames(Arc).empty());
    EXPECT_EQ(Contents(Db.File()), Before);
}

TEST_F(OperationDialogsTest, OptimizationWhoseRestoreFailsKeepsTheTemporaryBackupAndNamesIt) {
    struct TCase {
        const char* Name;
        bool InUse; // otherwise the server may not write beside the database
    };
    // Each case gets its own directory and database, and both make the restore step of the
    // optimization fail.
    for (const TCase Case : {TCase{"in use", true}, TCase{"directory closed to the server", false}}) {
        SCOPED_TRACE(Case.Name);
        const fs::path Dir = Sandbox() / (Case.InUse ? "used" : "closed");
        fs::create_directories(Dir);
        // Opened fully while the database is created; the closed case narrows it only afterwards.
        fs::permissions(Dir, fs::perms::all);
        ScratchDatabase Db(Dir / "shop.fdb", InitSql);
        ASSERT_TRUE(WaitFor([&] { return IsFileFree(Db.File()); }));
        const std::string Before = Contents(Db.File());
        std::unique_ptr<TFbDatabase> Held;
        if (Case.InUse) {
            TConnectParams User;
            User.DatabaseName = Db.File();
            User.Params = {"user_name=SYSDBA", "password=" + SysdbaPassword()};
            // The connection stays open until the case ends, so the database is in use throughout
            // the optimization.
            Held = std::make_unique<TFbDatabase>(User);
        } else {
            // Read and execute for group and others, write only for the owner.
            fs::permissions(Dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        }

        TFirebirdBase Record = BaseFor(Db.File());
        Open<TfrmOptimizationBase>(&Record, "Оптимизация работы базы данных : Склад");
        Prompter.Clear();
        Prompter.AnswerNext(true);
        ASSERT_TRUE(ClickOk());
        const auto Boxes = Prompter.Boxes();
        ASSERT_EQ(Boxes.size(), 2u);
        // The in-use case gets the warning question, the closed one the plain question.
        EXPECT_EQ(Boxes[0].Icon, Case.InUse ? TMsgIcon::Warning : TMsgIcon::Question);

        const std::set<std::string> Kept = FileNames(Arc);
        // Exactly one file is kept in the archive directory, the temporary backup.
        ASSERT_EQ(Kept.size(), 1u) << LogText();
        const std::string Temp = (Arc / *Kept.begin()).string();
        EXPECT_EQ(Temp.substr(Temp.size() - 4), ".tmp");
        EXPECT_EQ(Boxes[1].Kind, "error");
        EXPECT_EQ(Boxes[1].Text.rfind("Оптимизация прервана из-за ошибки.", 0), 0u) << Boxes[1].Text;
        // The error box names the kept file, so the path can be found from the box alone.
        EXPECT_NE(Boxes[1].Text.find(Temp), std::string::npos) << Boxes[1].Text;
        EXPECT_EQ(LogText().find("был удалён"), std::string::npos) << LogText();
        EXPECT_EQ(LogLines().back().rfind("Временный архив \"" + Temp + "\" сохранён", 0), 0u) << LogText();
        // The restore failure is the line before the last, which reports that the temporary
        // archive was kept.
        EXPECT_EQ(IndexOf("Восстановление прервано из-за ошибки."), LogLines().size() - 2) << LogText();
        if (Case.InUse) {
            EXPECT_NE(LogText().find("База данных \"" + Db.File() + "\" используется"), std::string::npos) << LogText();
        }
        // IndexOf equal to the line count means the line is absent: no check follows a failed
        // restore.
        EXPECT_EQ(IndexOf("Проверка \"Склад\" началась..."), LogLines().size()) << "no check after a failed restore";

        // The kept backup is a complete copy: it restores to the same data.
        const std::string Copy = (Sandbox() / "copy.fdb").string();
        // Restored outside the dialog, straight from the kept file.
        TOperationOutcome Restored = RunRestore(*Dm, Temp, Copy, nullptr);
        EXPECT_TRUE(Restored.Success);
        EXPECT_EQ(Contents(Copy), Before);
        IsqlRun(Copy, "drop database;\n");
        // Removed so the next case finds the archive directory empty again.
        fs::remove(Temp);

        if (Held)
            Held->Disconnect();
        // The directory gets its full permissions back before the database in it is read.
        fs::permissions(Dir, fs::perms::all);
        EXPECT_EQ(Contents(Db.File()), Before);
        // The dialog's Base points at Record, which lives only in this loop iteration, so the
        // dialog goes first.
        Dialog.reset();
    }
}

// ---- script

TEST_F(OperationDialogsTest, ScriptPreviewThenARunWithTheConnectionLines) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    const fs::path Script = Sandbox() / "add.sql";
    const std::string Text = "insert into T values (3, 'три');\ninsert into T values (4, 'four');\n";
    WriteFile(Script, Text);
    TFirebirdBase Record = BaseFor(Db.File());
    Open<TfrmScriptBase>(&Record, "Выполнение скрипта: Склад");
    // The dialect spin box defaults to 3 and stays within 1..3.
    EXPECT_EQ(Find<QSpinBox>("seSQLDialect")->value(), 3);
    EXPECT_EQ(Find<QSpinBox>("seSQLDialect")->minimum(), 1);
    EXPECT_EQ(Find<QSpinBox>("seSQLDialect")->maximum(), 3);
    auto* CharSet = Find<QComboBox>("cbCharSet");
    EXPECT_EQ(CharSet->currentText().toStdString(), "WIN1251");
    // Twenty-four character sets, from "ASCII" first to "WIN1254" last, with "WIN1251" chosen.
    ASSERT_EQ(CharSet->count(), 24);
    EXPECT_EQ(CharSet->itemText(0).toStdString(), "ASCII");
    EXPECT_EQ(CharSet->itemText(23).toStdString(), "WIN1254");
    EXPECT_TRUE(Find<QLineEdit>("edRole")->text().isEmpty());

    // An unreadable choice: the error box and an empty memo.
    Memo()->setPlainText("old");
    Choose("edScriptFile", (Sandbox() / "none.sql").string());
    ExpectBox(Prompter.Last(), "error", "Ошибка загрузки скрипта из файла.");
    EXPECT_TRUE(LogText().empty());
    Choose("edScriptFile", Script.string());
    EXPECT_EQ(TFileDialog::Instance().LastTitle().toStdString(), "Открыть скрипт...");
    EXPECT_EQ(TFileDialog::Instance().LastFilter().toStdString(), "Файлы скрипта (*.sql)|*.sql|Все файлы|*.*");
    // The chosen script is loaded into the memo unchanged.
    EXPECT_EQ(Memo()->toPlainText().toStdString(), Text);

    // The character set shows in upper case as it is typed.
    CharSet->lineEdit()->clear();
    // Typed in lower case; the combo box shows it in upper case.
    QTest::keyClicks(CharSet->lineEdit(), "none");
    EXPECT_EQ(CharSet->currentText().toStdString(), "NONE");

    Prompter.Clear();
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    const auto Boxes = Prompter.Boxes();
    ASSERT_EQ(Boxes.size(), 2u);
    ExpectBox(Boxes[0], "question", "Начать выполнение скрипта?");
    ExpectBox(Boxes[1], "information", "Выполнение скрипта завершено успешно.");
    // The connection lines frame the run: connecting, connected, running, the result,
    // disconnecting.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Подключение к базе данных: " + Db.File() + "...",
                                                    "Соединение установлено.", "Выполнение скрипта...",
                                                    "Скрипт выполнен успешно.", "Отключение от базы данных."}));
    EXPECT_NE(Contents(Db.File()).find("три"), std::string::npos);
    // The data module's connection is closed again after the run.
    EXPECT_FALSE(Dm->DataBase.Connected());

    // "NONE" and an empty character set connect without one.
    for (const char* Set : {"NONE", ""}) {
        CharSet->setEditText(Set);
        Prompter.AnswerNext(true);
        WriteFile(Script, "update T set NAME = 'x' where ID = 4;\n");
        ASSERT_TRUE(ClickOk());
        ExpectBox(Prompter.Last(), "information", "Выполнение скрипта завершено успешно.");
        // Read after the run: the parameters stay on the database object once it is disconnected.
        for (const std::string& Line : Dm->DataBase.Params.Params)
            EXPECT_EQ(Line.rfind("lc_ctype=", 0), std::string::npos) << Set;
    }
    CharSet->setEditText("UTF8");
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    // Any other set is passed as an lc_ctype parameter.
    EXPECT_NE(std::find(Dm->DataBase.Params.Params.begin(), Dm->DataBase.Params.Params.end(), "lc_ctype=UTF8"),
              Dm->DataBase.Params.Params.end());
}

TEST_F(OperationDialogsTest, ScriptWithAFailingStatementLogsItGoesOnAndEndsWithTheErrorBox) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    const fs::path Script = Sandbox() / "bad.sql";
    WriteFile(Script,
              "insert into T values (5, 'a');\n\ninsert into NOPE values (1);\ninsert into T values (6, 'b');\n");
    TFirebirdBase Record = BaseFor(Db.File());
    Open<TfrmScriptBase>(&Record, "Выполнение скрипта: Склад");
    Choose("edScriptFile", Script.string());
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk());
    ExpectBox(Prompter.Last(), "error", "Выполнение скрипта завершено c ошибками.");

    const QStringList Raw = Memo()->toPlainText().split('\n');
    const auto Lines = LogLines();
    const std::size_t Run = IndexOf("Выполнение скрипта...");
    // Three lines must follow the start of the run: the bare stamp, the line number and the
    // server's message.
    ASSERT_LT(Run + 3, Lines.size()) << LogText();
    // The time stamp alone, the line number without one, the server's message with one.
    EXPECT_TRUE(HasStamp(Raw[static_cast<int>(Run + 1)].toStdString()));
    // The stamped line has nothing after its stamp.
    EXPECT_EQ(Lines[Run + 1], "");
    // The line number is reported on its own line without a stamp.
    EXPECT_EQ(Raw[static_cast<int>(Run + 2)].toStdString(), "Ошибка в строке номер: 3");
    EXPECT_TRUE(HasStamp(Raw[static_cast<int>(Run + 3)].toStdString()));
    // The server's message may take several lines of its own.
    std::string Message;
    for (std::size_t At = Run + 3; At < Lines.size(); ++At)
        Message += Lines[At] + "\n";
    EXPECT_NE(Message.find("NOPE"), std::string::npos) << LogText();
    // The run does not end at the failure: the line after the message reports the script as
    // incorrect, then the disconnect.
    EXPECT_EQ(Lines[Lines.size() - 2], "Скрипт выполнен некорректно.");
    EXPECT_EQ(Lines.back(), "Отключение от базы данных.");
    // It went on after the failure: the last row is there, the first one was rolled back with the failure.
    const std::string Rows = IsqlRun(Db.File(), "select 'ROW' || ID from T where ID in (5, 6);\n");
    EXPECT_NE(Rows.find("ROW6"), std::string::npos) << Rows;
    EXPECT_EQ(Rows.find("ROW5"), std::string::npos) << Rows;
}

TEST_F(OperationDialogsTest, ScriptWhoseConnectionIsLostClosesItAndShowsTheFailure) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", InitSql);
    const fs::path Script = Sandbox() / "long.sql";
    // A counter up to 4000000000, beyond a 32-bit integer, hence bigint; the block keeps the
    // server busy so the connection can be cut while it runs, and the insert after it must never
    // be executed.
    WriteFile(Script, "set term ^;\n"
                      "execute block as declare I bigint = 0; begin while (I < 4000000000) do I = I + 1; end^\n"
                      "set term ;^\n"
                      "insert into T values (7, 'never');\n");
    TFirebirdBase Record = BaseFor(Db.File());
    Open<TfrmScriptBase>(&Record, "Выполнение скрипта: Склад");
    Choose("edScriptFile", Script.string());
    Prompter.AnswerNext(true);
    ASSERT_TRUE(ClickOk([&] {
        // The window keeps serving its events while the statement runs; then an administrator cuts the
        // connection off on the server.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Logged("Выполнение скрипта..."); }, 30000));
        QTest::qWait(300);
        // A separate isql connection deletes every attachment but its own, which cuts off the
        // dialog's connection.
        IsqlRun(Db.File(), "delete from mon$attachments where mon$attachment_id <> current_connection;\n");
    }));
    const TBox Last = Prompter.Last();
    EXPECT_EQ(Last.Kind, "error");
    // The box starts with the failure message and a line break; the server's text follows.
    EXPECT_EQ(Last.Text.rfind("Выполнение скрипта прервано из-за ошибки:\n", 0), 0u) << Last.Text;
    EXPECT_FALSE(Dm->DataBase.Connected());
    EXPECT_TRUE(Logged("Соединение с базой данных закрыто.")) << LogText();
    // The insert after the block never ran.
    EXPECT_EQ(Contents(Db.File()).find("never"), std::string::npos);

    // The next run connects anew.
    WriteFile(Script, "insert into T values (8, 'again');\n");
    Prompter.AnswerNext(true);
    // A second run reconnects, since the lost connection was closed.
    ASSERT_TRUE(ClickOk());
    ExpectBox(Prompter.Last(), "information", "Выполнение скрипта завершено успешно.");
}

// ---- the wait window

TEST_F(OperationDialogsTest, WaitWindowCannotBeClosedAndHideWaitGivesTheDialogBack) {
    // Without a wait window HideWait does nothing, and CurrentWaitForm stays nullptr.
    HideWait(); // nothing shown: nothing happens
    EXPECT_EQ(CurrentWaitForm(), nullptr);
    TFirebirdBase Record = BaseFor((Sandbox() / "shop.fdb").string());
    Open<TfrmValidationBase>(&Record, "Проверка базы данных на ошибки: Склад");

    // Shown over the dialog, which it disables until it is hidden.
    TWaitForm* Wait = ShowWait(Dialog.get(), "Выполняется проверка базы данных...");
    ASSERT_EQ(CurrentWaitForm(), Wait);
    EXPECT_EQ(Wait->windowTitle().toStdString(), "Ожидайте");
    EXPECT_EQ(Wait->objectName(), "WaitForm");
    EXPECT_EQ(Wait->lblInfo()->text().toStdString(), "Выполняется проверка базы данных...");
    EXPECT_TRUE(Wait->windowFlags() & Qt::Tool);
    // No close button and no system menu, so the window offers no way to close it.
    EXPECT_FALSE(Wait->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(Wait->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_GE(Wait->width(), 379);
    EXPECT_GE(Wait->height(), 73);
    // Centred on the main window within 10 pixels in total, although the dialog is the one passed
    // in.
    EXPECT_LE((Wait->frameGeometry().center() - Main->frameGeometry().center()).manhattanLength(), 10);
    EXPECT_FALSE(Dialog->isEnabled());
    // Four frames changed every 66 milliseconds, running from the start.
    EXPECT_EQ(Wait->JvAnimatedImage()->NumGlyphs(), 4);
    EXPECT_EQ(Wait->JvAnimatedImage()->Interval(), 66);
    EXPECT_TRUE(Wait->JvAnimatedImage()->Active());
    // Elapsed time starts at zero, shown in the "0:00" form that ElapsedText gives for 0.
    EXPECT_EQ(Wait->lblProgress()->text().toStdString().rfind("Прошло: 0:0", 0), 0u);

    // Neither the window manager's close nor Escape ends it; the picture moves meanwhile.
    const int Frame = Wait->JvAnimatedImage()->Frame();
    Wait->close();
    QTest::keyClick(Wait, Qt::Key_Escape);
    QTest::qWait(150);
    EXPECT_TRUE(Wait->isVisible());
    EXPECT_EQ(CurrentWaitForm(), Wait);
    // The frame changes within two seconds, so the animation keeps running while close and Escape
    // are refused.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Wait->JvAnimatedImage()->Frame() != Frame; }, 2000));

    // At most one: a second ShowWait replaces the first.
    const QPointer<TWaitForm> First(Wait);
    TWaitForm* Second = ShowWait(Dialog.get(), "Второй");
    EXPECT_EQ(CurrentWaitForm(), Second);
    EXPECT_TRUE(First.isNull());
    EXPECT_FALSE(Dialog->isEnabled());

    HideWait();
    EXPECT_EQ(CurrentWaitForm(), nullptr);
    EXPECT_TRUE(Dialog->isEnabled());
    // A second HideWait in a row does nothing.
    HideWait();
    // The dialog takes input again: Cancel closes it.
    QTest::mouseClick(Find<QPushButton>("btnCancel"), Qt::LeftButton);
    EXPECT_FALSE(Dialog->isVisible());
}

// ---- the main window's commands

TEST_F(OperationDialogsTest, MainWindowCommandsOpenTheDialogsWithTheirCaptionAndRecord) {
    const fs::path Dir = Sandbox() / "prog";
    fs::create_directories(Dir);
    TFirebirdBase Stored = BaseFor((Sandbox() / "shop.fdb").string());
    // The record file in the program directory gives the window its one entry.
    SaveBaseRecords({&Stored}, (Dir / "Kelvara.bse").string());
    TMainWindowOptions Options;
    Options.Directory = Dir.string();
    Options.ProgramFile = (Dir / "Kelvara").string();
    // A stub service view, so the window does not depend on a real service.
    Options.ServiceViewReader = [] { return MakeServiceView(false, 0); };
    TKelvaraMain Window(Options);
    Window.show();
    auto* List = Window.findChild<QTreeWidget*>("lvBase");
    ASSERT_EQ(List->topLevelItemCount(), 1);
    List->setCurrentItem(List->topLevelItem(0));
    List->topLevelItem(0)->setSelected(true);

    const struct {
        const char* Action;
        const char* ClassName;
        std::string Caption;
    } Cases[] = {
        {"pmBackupBase", "Kelvara::TfrmBackupBase", "Ручная архивация: Склад"},
        {"pmRestoreBase", "Kelvara::TfrmRestoreBase", "Восстановление базы из архива"},
        {"pmValidationBase", "Kelvara::TfrmValidationBase", "Проверка базы данных на ошибки: Склад"},
        {"pmOptimizationBase", "Kelvara::TfrmOptimizationBase", "Оптимизация работы базы данных : Склад"},
        {"pmScriptBase", "Kelvara::TfrmScriptBase", "Выполнение скрипта: Склад"},
    };
    for (const auto& Case : Cases) {
        std::string ClassName, Caption;
        TFirebirdBase* Record = nullptr;
        bool Modal = false;
        // Each command runs its dialog modally; this timer fires inside that modal loop, records
        // what it finds in the active modal widget and rejects it so that trigger returns.
        QTimer::singleShot(0, [&] {
            auto* Shown = qobject_cast<TOperationDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(Shown, nullptr);
            ClassName = Shown->metaObject()->className();
            Caption = Shown->windowTitle().toStdString();
            Record = Shown->Base;
            Modal = Shown->isModal() && Shown->parentWidget() == &Window;
            Shown->reject();
        });
        Window.findChild<QAction*>(Case.Action)->trigger();
        EXPECT_EQ(ClassName, Case.ClassName);
        EXPECT_EQ(Caption, Case.Caption);
        // The dialog gets the window's own record object, not a copy.
        EXPECT_EQ(Record, Window.EntryBase(0)) << Case.Action;
        EXPECT_TRUE(Modal) << Case.Action;
        // Once trigger returns, no operation dialog is left among the window's children.
        EXPECT_EQ(Window.findChildren<TOperationDialog*>().size(), 0) << "the dialog is freed when it closes";
    }
}

TEST(WaitFormTexts, ElapsedTimeAndBytes) {
    // ElapsedText takes milliseconds and drops the fractions of a second: 65400 ms is 65 s,
    // "1:05"; 3725000 ms is 3725 s, 1 h 2 min 5 s, "1:02:05".
    EXPECT_EQ(TWaitForm::ElapsedText(0).toStdString(), "0:00");
    EXPECT_EQ(TWaitForm::ElapsedText(65'400).toStdString(), "1:05");
    EXPECT_EQ(TWaitForm::ElapsedText(3'725'000).toStdString(), "1:02:05");
    // BytesText steps by 1024 with a decimal comma: 512 stays in bytes, 1536 is 1.5 KB, 5 MB has
    // one decimal, and 1.5 GB, from 3 × 1024³ / 2 = 1610612736 bytes, has two.
    EXPECT_EQ(TWaitForm::BytesText(512).toStdString(), "512 байт");
    EXPECT_EQ(TWaitForm::BytesText(1536).toStdString(), "1,5 КБ");
    EXPECT_EQ(TWaitForm::BytesText(5LL * 1024 * 1024).toStdString(), "5,0 МБ");
    EXPECT_EQ(TWaitForm::BytesText(3LL * 1024 * 1024 * 1024 / 2).toStdString(), "1,50 ГБ");
}

} // namespace
