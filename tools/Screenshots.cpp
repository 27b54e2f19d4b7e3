// Renders the program's windows to PNG files under the offscreen platform, with a sample list and journal, for
// the README and for a look at what users see: kelvara_screenshots OUTPUT_DIRECTORY
#include "BaseU.h"
#include "DataU.h"
#include "MFU.h"
#include "QtPrompter.h"
#include "SettingU.h"

#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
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
    void ShowError(const std::string&, const std::string&) override {}
    void ShowWarning(const std::string&, const std::string&) override {}
    void ShowInformation(const std::string&, const std::string&) override {}
    bool AskYesNo(const std::string&, const std::string&, TMsgIcon, TMsgButton) override { return false; }
};

void WriteSample(const fs::path& Dir) {
    const std::vector<std::pair<std::string, std::string>> Bases = {
        {"Бухгалтерия", "/var/lib/firebird/3.0/data/buh.fdb"},
        {"Склад", "/var/lib/firebird/3.0/data/sklad.fdb"},
        {"Кадры и зарплата", "/srv/db/personal.fdb"},
    };
    std::vector<std::unique_ptr<TFirebirdBase>> Records;
    std::vector<const TFirebirdBase*> Pointers;
    for (const auto& [Description, File] : Bases) {
        auto Base = std::make_unique<TFirebirdBase>();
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

bool Save(QWidget& Window, const fs::path& File) {
    Window.show();
    QApplication::processEvents();
    const bool Saved = Window.grab().save(QString::fromStdString(File.string()));
    std::printf("%s %s\n", Saved ? "wrote" : "FAILED", File.c_str());
    Window.hide();
    return Saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvara_screenshots OUTPUT_DIRECTORY\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication App(argc, argv);
    TSilentPrompter Prompter;
    SetAppPrompter(&Prompter);
    const fs::path Output = fs::absolute(argv[1]);
    fs::create_directories(Output);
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
        List->setCurrentItem(List->topLevelItem(0));
        Ok &= Save(Main, Output / "main-window.png");

        TfrmBase Registration(Main.dm(), Main.Setting(), Main, &Main);
        Registration.Base = Main.EntryBase(0);
        Registration.EditMode = true;
        Registration.setWindowTitle(
            QString::fromStdString("Редактировать базу данных: " + Registration.Base->Description));
        Registration.BaseToForm();
        Ok &= Save(Registration, Output / "registration-dialog.png");

        TfrmSetting Settings(Main.Setting(), &Main);
        Settings.setWindowTitle("Настройки сервера Firebird");
        Ok &= Save(Settings, Output / "settings-dialog.png");
    }
    fs::remove_all(Work);
    return Ok ? 0 : 1;
}
