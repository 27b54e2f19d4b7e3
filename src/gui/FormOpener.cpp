#include "FormOpener.h"

#include "BaseU.h"
#include "MFU.h"
#include "QtPrompter.h"
#include "SettingU.h"

namespace Kelvara {

namespace {

void NotAvailable(TKelvaraMain& Main) {
    AppPrompter().ShowInformation(Main.windowTitle().toStdString(), "Эта функция пока недоступна.");
}

} // namespace

bool TFormOpener::OpenBase(TFirebirdBase& Base, bool EditMode, const std::string& Caption) {
    TfrmBase Dialog(Main_.dm(), Main_.Setting(), Main_, &Main_);
    Dialog.Base = &Base;
    Dialog.EditMode = EditMode;
    Dialog.setWindowTitle(QString::fromStdString(Caption));
    if (EditMode)
        Dialog.BaseToForm();
    return Dialog.exec() == QDialog::Accepted;
}

void TFormOpener::OpenBackup(TFirebirdBase&, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenRestore(TFirebirdBase*, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenValidation(TFirebirdBase&, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenOptimization(TFirebirdBase&, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenScript(TFirebirdBase&, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenSetting(const std::string& Caption) {
    TfrmSetting Dialog(Main_.Setting(), &Main_);
    Dialog.setWindowTitle(QString::fromStdString(Caption));
    Dialog.exec();
}

} // namespace Kelvara
