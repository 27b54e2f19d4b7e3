// The server settings dialog over a settings file of the test's own: values shown, the checks, the password's
// echo and limit, OK, Cancel and a save that fails.
#include "BaseFlows.h"
#include "DialogTestSupport.h"
#include "FileDialog.h"
#include "FileNameEdit.h"
#include "SettingU.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

class SettingDialogTest : public SandboxTest {
protected:
    // SetUp writes a settings file with a known library and password, then the fixture's Setting
    // is built over that file with true, the same way the tests later read the file back.
    void SetUp() override {
        SandboxTest::SetUp();
        // The prompter captures the messages the dialog would show, so tests can count and inspect
        // them.
        SetAppPrompter(&Prompter);
        File = Sandbox() / "Kelvara.srv";
        TSetting Stored(false, File.string());
        Stored.LibraryName = "libfbclient.so.2";
        Stored.SYSDBAPassword = "masterkey";
        Stored.Save();
        Setting = std::make_unique<TSetting>(true, File.string());
    }
    void TearDown() override {
        // The dialog is destroyed before the prompter is unhooked, so anything shown while it is
        // torn down still reaches the test's prompter.
        Dialog.reset();
        SetAppPrompter(nullptr);
        SandboxTest::TearDown();
    }

    TfrmSetting& Open() {
        // Each Open builds a fresh dialog over the same Setting and replaces any earlier one.
        Dialog = std::make_unique<TfrmSetting>(*Setting);
        Dialog->show();
        return *Dialog;
    }
    template <typename T> T* Find(const char* Name) { return FindIn<T>(Dialog.get(), Name); }
    QLineEdit* Password() { return Find<QLineEdit>("edPassword"); }
    // QTest::mouseClick sends the press as input events, as a user's click would.
    void Ok() { QTest::mouseClick(Find<QPushButton>("btnOk"), Qt::LeftButton); }

    TScriptedPrompter Prompter;
    fs::path File;
    std::unique_ptr<TSetting> Setting;
    std::unique_ptr<TfrmSetting> Dialog;
};

TEST_F(SettingDialogTest, ShowsTheSettingsWithTheDesignedControls) {
    Open();
    EXPECT_EQ(Dialog->objectName(), "frmSetting");
    EXPECT_EQ(Dialog->windowTitle().toStdString(), "Настройки сервера Firebird");
    EXPECT_GE(Dialog->width(), 643);
    EXPECT_EQ(Find<QLabel>("lbLibraryName")->text().toStdString(), "Клиентская библиотека :");
    EXPECT_EQ(Find<QLabel>("lbPassword")->text().toStdString(), "Пароль пользователя SYSDBA :");
    EXPECT_EQ(Find<TFileNameEdit>("edLibraryName")->FileName().toStdString(), "libfbclient.so.2");
    EXPECT_TRUE(Find<TFileNameEdit>("edLibraryName")->Edit()->isReadOnly());
    EXPECT_EQ(Password()->text().toStdString(), "masterkey");
    EXPECT_EQ(Password()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Password()->toolTip().toStdString(), "Введите пароль пользователя SYSDBA для подключения к базе данных");
    EXPECT_EQ(Find<QCheckBox>("cbShowPassword")->text().toStdString(), "Показать пароль");
    EXPECT_FALSE(Find<QCheckBox>("cbShowPassword")->isChecked());
    EXPECT_NE(Find<QFrame>("Bevel1"), nullptr);
    EXPECT_EQ(Find<QPushButton>("btnOk")->text().toStdString(), "Сохранить");
    EXPECT_TRUE(Find<QPushButton>("btnOk")->isDefault());
    EXPECT_EQ(Find<QPushButton>("btnCancel")->text().toStdString(), "Отмена");
    // Tab order: library, password, check box, OK, Cancel.
    std::vector<std::string> Chain = TabChain(Find<TFileNameEdit>("edLibraryName")->Edit());
    Chain.resize(std::min<std::size_t>(Chain.size(), 6));
    EXPECT_EQ(Chain,
              (std::vector<std::string>{"Name", "Browse", "edPassword", "cbShowPassword", "btnOk", "btnCancel"}));

    // The browse button's dialog.
    TFileDialog::Instance().SetNextFileName("");
    QTest::mouseClick(Find<TFileNameEdit>("edLibraryName")->Button(), Qt::LeftButton);
    EXPECT_EQ(TFileDialog::Instance().LastTitle().toStdString(), "Открыть клиентскую библиотеку");
    EXPECT_EQ(TFileDialog::Instance().LastFilter().toStdString(), "Клиентская библиотека  (*.so*)|*.so*");
    EXPECT_EQ(Find<TFileNameEdit>("edLibraryName")->FileName().toStdString(), "libfbclient.so.2");
}

TEST_F(SettingDialogTest, ShowPasswordTogglesTheEcho) {
    Open();
    Find<QCheckBox>("cbShowPassword")->click();
    EXPECT_EQ(Password()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Password()->displayText().toStdString(), "masterkey");
    Find<QCheckBox>("cbShowPassword")->click();
    EXPECT_EQ(Password()->echoMode(), QLineEdit::Password);
    // Masked again, the displayed text no longer equals the password.
    EXPECT_NE(Password()->displayText().toStdString(), "masterkey");
}

TEST_F(SettingDialogTest, OkSavesAndTheChecksRefuseWithFocus) {
    // An empty file is enough, since only the library path's existence is checked.
    WriteFile(Sandbox() / "libfbclient.so.3", "");
    struct TCase {
        std::string Library, Password;
        const char* Field; // null: saved
        std::string Message;
    };
    // A bare library name ("libnothere.so.9") is saved without being found on disk; a full path
    // must name an existing file, so a missing path and the sandbox folder are refused; an empty
    // library and an empty password are refused.
    const std::vector<TCase> Cases = {
        {"libnothere.so.9", "новый пароль", nullptr, ""},
        // A saved password must not be found in the file: one that no path or hex digit can contain.
        {(Sandbox() / "libfbclient.so.3").string(), "ключ-2", nullptr, ""},
        {"", "x", "edLibraryName", "Клиентская библиотека не найдена."},
        {(Sandbox() / "missing.so").string(), "x", "edLibraryName", "Клиентская библиотека не найдена."},
        {Sandbox().string(), "x", "edLibraryName", "Клиентская библиотека не найдена."},
        {"libfbclient.so.2", "", "edPassword", "Введите пароль пользователя SYSDBA."},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Library + " / " + Case.Message);
        Prompter.Clear();
        // Both are taken fresh each round, because earlier saving cases change the file and the
        // password.
        const std::string Before = ReadFile(File);
        const std::string OldPassword = Setting->SYSDBAPassword;
        Open();
        Find<TFileNameEdit>("edLibraryName")->SetFileName(QString::fromStdString(Case.Library));
        Password()->clear();
        TypeText(Password(), QString::fromStdString(Case.Password));
        // Focus is moved away from the fields first, so a focus mark seen afterwards must come
        // from the failed check.
        Find<QCheckBox>("cbShowPassword")->setFocus();
        Ok();
        if (!Case.Field) {
            EXPECT_EQ(Prompter.Count(), 0u) << Prompter.Last().Text;
            EXPECT_EQ(Dialog->result(), QDialog::Accepted);
            EXPECT_EQ(Setting->LibraryName, Case.Library);
            EXPECT_EQ(Setting->SYSDBAPassword, Case.Password);
            TSetting Read(true, File.string());
            EXPECT_EQ(Read.LibraryName, Case.Library);
            EXPECT_EQ(Read.SYSDBAPassword, Case.Password);
            // The stored file must not contain the password text as typed.
            EXPECT_EQ(ReadFile(File).find(Case.Password), std::string::npos) << "the password must be scrambled";
        } else {
            ASSERT_EQ(Prompter.Count(), 1u);
            EXPECT_EQ(Prompter.Last().Kind, "error");
            EXPECT_EQ(Prompter.Last().Caption, "Настройки сервера Firebird");
            EXPECT_EQ(Prompter.Last().Text, Case.Message);
            EXPECT_TRUE(HasFocusMark(Dialog.get(), Find<QWidget>(Case.Field)));
            EXPECT_TRUE(Dialog->isVisible());
            // A refused save changes neither the setting in memory nor the file.
            EXPECT_EQ(Setting->SYSDBAPassword, OldPassword);
            EXPECT_EQ(ReadFile(File), Before);
        }
        // The dialog is destroyed before the next round's Open.
        Dialog.reset();
    }
}

TEST_F(SettingDialogTest, ALongStoredPasswordSurvivesAndTypingStopsAtThirtyTwo) {
    const std::string Long = "Пароль-" + std::string(33, 'p'); // 40 characters, 47 bytes
    // A stored password longer than the typing limit is shown and saved back unchanged; the limit
    // applies only to what is typed.
    Setting->SYSDBAPassword = Long;
    Setting->Save();
    Open();
    EXPECT_EQ(Password()->text().toStdString(), Long);
    Ok();
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_EQ(TSetting(true, File.string()).SYSDBAPassword, Long);

    // Typed: 32 characters, counted as the user sees them.
    Open();
    Password()->clear();
    // 41 characters are typed: "Ж" and 40 letters. The limit counts characters, not bytes, so the
    // two-byte "Ж" counts as one and 31 q's remain, giving 32.
    TypeText(Password(), QString::fromStdString("Ж" + std::string(40, 'q')));
    EXPECT_EQ(CharCount(Password()->text().toStdString()), 32u);
    Ok();
    EXPECT_EQ(TSetting(true, File.string()).SYSDBAPassword, "Ж" + std::string(31, 'q'));
}

TEST_F(SettingDialogTest, CancelLeavesMemoryAndFileAsTheyWere) {
    const std::string Before = ReadFile(File);
    // Each cancel way starts from the same Setting, and each is checked against the original
    // values and file.
    for (const char* Way : CancelWays) {
        SCOPED_TRACE(Way);
        Open();
        Find<TFileNameEdit>("edLibraryName")->SetFileName("libother.so");
        Password()->selectAll();
        TypeText(Password(), "changed");
        CancelDialog(*Dialog, Way);
        EXPECT_FALSE(Dialog->isVisible());
        EXPECT_EQ(Dialog->result(), QDialog::Rejected);
        EXPECT_EQ(Setting->LibraryName, "libfbclient.so.2");
        EXPECT_EQ(Setting->SYSDBAPassword, "masterkey");
        EXPECT_EQ(ReadFile(File), Before);
    }
    EXPECT_EQ(Prompter.Count(), 0u);
}

TEST_F(SettingDialogTest, ASaveThatFailsShowsTheErrorAndKeepsTheOldValues) {
    // A file stands where the settings file's directory should be.
    WriteFile(Sandbox() / "blocked", "");
    Setting = std::make_unique<TSetting>(false, (Sandbox() / "blocked" / "Kelvara.srv").string());
    Setting->LibraryName = "libold.so";
    Setting->SYSDBAPassword = "old";
    Open();
    Password()->selectAll();
    TypeText(Password(), "new");
    Ok();
    ASSERT_EQ(Prompter.Count(), 1u);
    EXPECT_EQ(Prompter.Last().Kind, "error");
    EXPECT_EQ(Prompter.Last().Caption, "Настройки сервера Firebird");
    // The error carries the write failure but must not reveal the new password.
    EXPECT_NE(Prompter.Last().Text.find("Unable to write to"), std::string::npos) << Prompter.Last().Text;
    EXPECT_EQ(Prompter.Last().Text.find("new"), std::string::npos);
    EXPECT_TRUE(Dialog->isVisible());
    // A failed save leaves Setting's values as they were, so memory still matches the file it
    // could not write.
    EXPECT_EQ(Setting->LibraryName, "libold.so");
    EXPECT_EQ(Setting->SYSDBAPassword, "old");
}

} // namespace
