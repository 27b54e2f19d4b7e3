// Renders the program's windows to PNG files under the offscreen platform, with a sample list and journal, for
// the README and for a look at what users see: kelvara_screenshots OUTPUT_DIRECTORY
#include "BaseU.h"
#include "Clock.h"
#include "DataU.h"
#include "FileNameEdit.h"
#include "MFU.h"
#include "OperationDialogs.h"
#include "QtPrompter.h"
#include "SettingU.h"
#include "WaitFormU.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Kelvara;

namespace {

// Answers every box with No, so that nothing waits for a user.
class TSilentPrompter : public TPrompter {
public:
    // Errors, warnings and information boxes are dropped without a trace.
    void ShowError(const std::string&, const std::string&) override {}
    void ShowWarning(const std::string&, const std::string&) override {}
    void ShowInformation(const std::string&, const std::string&) override {}
    // Every question is answered No.
    bool AskYesNo(const std::string&, const std::string&, TMsgIcon, TMsgButton) override { return false; }
};

// Writes the base list and a journal into Dir for the main window to read.
void WriteSample(const fs::path& Dir) {
    const std::vector<std::pair<std::string, std::string>> Bases = {
        {"Бухгалтерия", "/var/lib/firebird/3.0/data/buh.fdb"},
        {"Склад", "/var/lib/firebird/3.0/data/sklad.fdb"},
        {"Кадры и зарплата", "/srv/db/personal.fdb"},
    };
    // Records owns the bases while Pointers only hands them to SaveBaseRecords; both live until
    // the function returns.
    std::vector<std::unique_ptr<TFirebirdBase>> Records;
    std::vector<const TFirebirdBase*> Pointers;
    for (const auto& [Description, File] : Bases) {
        auto Base = std::make_unique<TFirebirdBase>();
        // Records.size() is 0, 1 and 2 at the three checks, so only the second base is inactive.
        Base->Active = Records.size() != 1;
        Base->Description = Description;
        Base->DBFile = File;
        Base->ArcDir = "/srv/backup";
        Base->ArcFileCount = 7;
        Base->Mon = Base->Wed = Base->Fri = true;
        Base->BackupTimes = {"03:00", "13:30"};
        Pointers.push_back(Base.get());
        Records.push_back(std::move(Base));
    }
    SaveBaseRecords(Pointers, (Dir / BaseFileTitle).string());
    std::ofstream Journal(Dir / JournalFileTitle);
    Journal << "14.12.2026 03:00:00 > Начало архивации базы данных: /var/lib/firebird/3.0/data/buh.fdb\n"
               "14.12.2026 03:00:07 > Создан архив: /srv/backup/buh 2026_12_14 03-00.fbk\n"
               "14.12.2026 03:00:07 > Удален старый архив: /srv/backup/buh 2026_12_07 03-00.fbk\n"
               "16.12.2026 03:00:00 > Начало архивации базы данных: /var/lib/firebird/3.0/data/buh.fdb\n"
               "16.12.2026 03:00:06 > Создан архив: /srv/backup/buh 2026_12_16 03-00.fbk\n";
}

// Shows the window and processes events so layout and painting are done before the grab, prints
// the outcome, then hides the window so the next picture shows only its own window.
bool Save(QWidget& Window, const fs::path& File) {
    Window.show();
    QApplication::processEvents();
    const bool Saved = Window.grab().save(QString::fromStdString(File.string()));
    std::printf("%s %s\n", Saved ? "wrote" : "FAILED", File.c_str());
    Window.hide();
    return Saved;
}

void FillLog(QWidget& Dialog, const QString& Text) {
    // Looks up the log widget by object name in the dialog's children.
    Dialog.findChild<QPlainTextEdit*>("MemoLog")->setPlainText(Text);
}

// Every operation dialog with a sample log as it looks after a run, and the wait window over one of them.
bool SaveDialogs(TKelvaraMain& Main, const fs::path& Output) {
    // Ok collects failures with &=, so one failed picture makes the result false but every picture
    // is still attempted.
    bool Ok = true;
    TFirebirdBase& Base = *Main.EntryBase(0);
    {
        TfrmBackupBase Dialog(Main.dm(), &Main);
        Dialog.Base = &Base;
        Dialog.setWindowTitle(QString::fromStdString(CommandCaption(TBaseCommand::Backup, Base.Description)));
        Dialog.show();
        QApplication::processEvents();
        FillLog(Dialog, "16.12.2026 14:05:09 > Архивация \"Бухгалтерия\" началась...\n"
                        "16.12.2026 14:05:31 > Создан архив: /srv/backup/buh 2026_12_16 14-05.fbk\n"
                        "16.12.2026 14:05:31 > Ручная архивация успешна завершена.");
        Ok &= Save(Dialog, Output / "backup-dialog.png");

        // Save hid the dialog, so it is shown again before the wait window opens over it.
        Dialog.show();
        ShowWait(&Dialog, BackupWaitText);
        QApplication::processEvents();
        // ShowWait made the form; CurrentWaitForm fetches it so its label can get sample text.
        TWaitForm* Wait = CurrentWaitForm();
        Wait->lblProgress()->setText("Прошло: 1:07   Записано: 154,2 МБ");
        // Grabbed here rather than through Save, because Save would show and then hide the wait
        // form, which must stay open for the next picture.
        const bool Saved = Wait->grab().save(QString::fromStdString((Output / "wait-window.png").string()));
        std::printf("%s %s\n", Saved ? "wrote" : "FAILED", (Output / "wait-window.png").c_str());
        Ok &= Saved;
        // The dialog behind it, disabled while the operation runs.
        const bool SavedDialog =
            Dialog.grab().save(QString::fromStdString((Output / "backup-dialog-running.png").string()));
        std::printf("%s %s\n", SavedDialog ? "wrote" : "FAILED", (Output / "backup-dialog-running.png").c_str());
        Ok &= SavedDialog;
        // The wait form is closed before the dialog is hidden and destroyed at the end of the
        // block.
        HideWait();
        Dialog.hide();
    }
    {
        TfrmRestoreBase Dialog(Main.dm(), &Main);
        Dialog.Base = &Base;
        Dialog.setWindowTitle(QString::fromStdString(CommandCaption(TBaseCommand::Restore, "")));
        // The file fields are filled through the custom edit widget, found by object name.
        Dialog.findChild<TFileNameEdit*>("edBackupFile")->SetFileName("/srv/backup/buh 2026_12_14 03-00.zip");
        Dialog.findChild<TFileNameEdit*>("edBaseFile")->SetFileName("/var/lib/firebird/3.0/data/buh.fdb");
        FillLog(Dialog,
                "16.12.2026 14:10:02 > Распаковка ZIP архива \"/srv/backup/buh 2026_12_14 03-00.zip\"...\n"
                "16.12.2026 14:10:09 > Архив \"buh 2026_12_14 03-00.fbk\" распакован во временный файл "
                "\"/srv/backup/buh 2026_12_14 03-00.zip.Q3x9Tb.tmp\", контрольная сумма верна.\n"
                "16.12.2026 14:10:09 > Восстановление базы данных \"/var/lib/firebird/3.0/data/buh.fdb\" началось...\n"
                "16.12.2026 14:11:40 > Создана база данных: /var/lib/firebird/3.0/data/buh.fdb\n"
                "16.12.2026 14:11:40 > Восстановление успешно завершено.\n"
                "16.12.2026 14:11:40 > Временный файл \"/srv/backup/buh 2026_12_14 03-00.zip.Q3x9Tb.tmp\" удалён.");
        Ok &= Save(Dialog, Output / "restore-dialog.png");
    }
    {
        TfrmValidationBase Dialog(Main.dm(), &Main);
        Dialog.Base = &Base;
        Dialog.setWindowTitle(QString::fromStdString(CommandCaption(TBaseCommand::Validation, Base.Description)));
        FillLog(Dialog, "16.12.2026 14:15:00 > Проверка \"Бухгалтерия\" началась...\n"
                        "16.12.2026 14:15:12 > Ошибок не обнаружено.");
        Ok &= Save(Dialog, Output / "validation-dialog.png");
    }
    {
        TfrmOptimizationBase Dialog(Main.dm(), &Main);
        Dialog.Base = &Base;
        Dialog.setWindowTitle(QString::fromStdString(CommandCaption(TBaseCommand::Optimization, Base.Description)));
        FillLog(Dialog,
                "16.12.2026 14:20:00 > Архивация \"Бухгалтерия\" началась...\n"
                "16.12.2026 14:20:21 > Создан архив: /srv/backup/buh_20261216142000.tmp\n"
                "16.12.2026 14:20:21 > Ручная архивация успешна завершена.\n"
                "16.12.2026 14:20:21 > Восстановление базы данных \"/var/lib/firebird/3.0/data/buh.fdb\" началось...\n"
                "16.12.2026 14:21:50 > Восстановление прервано из-за ошибки.\n"
                "16.12.2026 14:21:50 > Временный архив \"/srv/backup/buh_20261216142000.tmp\" сохранён: в нём полная "
                "копия базы данных, сделанная перед оптимизацией. Из него базу данных можно восстановить.");
        Ok &= Save(Dialog, Output / "optimization-dialog.png");
    }
    {
        TfrmScriptBase Dialog(Main.dm(), &Main);
        Dialog.Base = &Base;
        Dialog.setWindowTitle(QString::fromStdString(CommandCaption(TBaseCommand::Script, Base.Description)));
        Dialog.findChild<TFileNameEdit*>("edScriptFile")->SetFileName("/srv/scripts/prices.sql");
        FillLog(Dialog, "16.12.2026 14:30:00 > Подключение к базе данных: /var/lib/firebird/3.0/data/buh.fdb...\n"
                        "16.12.2026 14:30:00 > Соединение установлено.\n"
                        "16.12.2026 14:30:00 > Выполнение скрипта...\n"
                        "16.12.2026 14:30:01 > \nОшибка в строке номер: 12\n"
                        "16.12.2026 14:30:01 > Dynamic SQL Error\n-SQL error code = -204\n-Table unknown\n-PRICE\n"
                        "16.12.2026 14:30:01 > Скрипт выполнен некорректно.\n"
                        "16.12.2026 14:30:01 > Отключение от базы данных.");
        Ok &= Save(Dialog, Output / "script-dialog.png");
    }
    return Ok;
}

} // namespace

// The pictures show one afternoon, whenever they are made, so that proposed names agree with the sample logs.
class TPictureClock : public TSystemClock {
public:
    // Always returns the same local moment with seconds zero; tm_mon counts from zero and tm_isdst
    // = -1 lets mktime decide on daylight saving.
    TMoment Moment() const override {
        std::tm Local{};
        Local.tm_year = 2026 - 1900;
        Local.tm_mon = 11;
        Local.tm_mday = 16;
        Local.tm_hour = 14;
        Local.tm_min = 5;
        Local.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&Local));
    }
};

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvara_screenshots OUTPUT_DIRECTORY\n");
        return 2;
    }
    // The last argument 1 overrides any platform already set, so no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication App(argc, argv);
    TSilentPrompter Prompter;
    SetAppPrompter(&Prompter);
    TPictureClock PictureClock;
    SetClock(&PictureClock);
    // Made absolute so output paths do not depend on the working directory.
    const fs::path Output = fs::absolute(argv[1]);
    fs::create_directories(Output);
    // The process id keeps the work directory apart from other runs; it is removed before
    // returning.
    const fs::path Work = fs::temp_directory_path() / ("kelvara-screenshots-" + std::to_string(getpid()));
    fs::create_directories(Work);
    WriteSample(Work);

    bool Ok = true;
    {
        TMainWindowOptions Options;
        Options.Directory = Work.string();
        Options.ServiceViewReader = [] { return MakeServiceView(true, 4); };
        TKelvaraMain Main(Options);
        Main.show();
        auto* List = Main.findChild<QTreeWidget*>("lvBase");
        // Selects the first entry so the main window is pictured with a current item.
        List->setCurrentItem(List->topLevelItem(0));
        Ok &= Save(Main, Output / "main-window.png");

        TfrmBase Registration(Main.dm(), Main.Setting(), Main, &Main);
        Registration.Base = Main.EntryBase(0);
        // Edit mode with BaseToForm fills the registration dialog from the existing first base.
        Registration.EditMode = true;
        Registration.setWindowTitle(
            QString::fromStdString("Редактировать базу данных: " + Registration.Base->Description));
        Registration.BaseToForm();
        Ok &= Save(Registration, Output / "registration-dialog.png");

        TfrmSetting Settings(Main.Setting(), &Main);
        Settings.setWindowTitle("Настройки сервера Firebird");
        Ok &= Save(Settings, Output / "settings-dialog.png");
        // Save hid the main window; it is shown again before the dialogs parented to it are
        // pictured.
        Main.show();
        Ok &= SaveDialogs(Main, Output);
    }
    // Removes the sample list and journal; the pictures in Output stay.
    fs::remove_all(Work);
    return Ok ? 0 : 1;
}
