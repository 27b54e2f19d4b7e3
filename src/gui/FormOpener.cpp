/*
 * Implements TDialogOpener with the program's Qt dialogs. Each dialog is built on the stack with
 * the main window as parent, given its record or settings and a caption, run modally with exec and
 * destroyed when the method returns. Only OpenBase reports how the dialog ended.
 */
#include "FormOpener.h"

#include "BaseU.h"
#include "MFU.h"
#include "OperationDialogs.h"
#include "QtPrompter.h"
#include "SettingU.h"

namespace Kelvara {

namespace {

// Each operation dialog is created by its command with the main window as owner, shown modally and freed.
template <typename TDialog>
void ShowOperationDialog(TKelvaraMain& Main, TFirebirdBase* Base, const std::string& Caption) {
    TDialog Dialog(Main.dm(), &Main);
    Dialog.Base = Base;
    Dialog.setWindowTitle(QString::fromStdString(Caption));
    Dialog.exec();
}

} // namespace

bool TFormOpener::OpenBase(TFirebirdBase& Base, bool EditMode, const std::string& Caption) {
    TfrmBase Dialog(Main_.dm(), Main_.Setting(), Main_, &Main_);
    Dialog.Base = &Base;
    Dialog.EditMode = EditMode;
    Dialog.setWindowTitle(QString::fromStdString(Caption));
    // In edit mode the record's values are loaded into the form before it shows; for a new record
    // nothing is loaded.
    if (EditMode)
        Dialog.BaseToForm();
    // True only on Accepted; pmAddBaseClick keeps a new record only then.
    return Dialog.exec() == QDialog::Accepted;
}

void TFormOpener::OpenBackup(TFirebirdBase& Base, const std::string& Caption) {
    ShowOperationDialog<TfrmBackupBase>(Main_, &Base, Caption);
}

// Base may be null here, since pmRestoreBaseClick passes the selection without requiring one.
void TFormOpener::OpenRestore(TFirebirdBase* Base, const std::string& Caption) {
    ShowOperationDialog<TfrmRestoreBase>(Main_, Base, Caption);
}

void TFormOpener::OpenValidation(TFirebirdBase& Base, const std::string& Caption) {
    ShowOperationDialog<TfrmValidationBase>(Main_, &Base, Caption);
}

void TFormOpener::OpenOptimization(TFirebirdBase& Base, const std::string& Caption) {
    ShowOperationDialog<TfrmOptimizationBase>(Main_, &Base, Caption);
}

void TFormOpener::OpenScript(TFirebirdBase& Base, const std::string& Caption) {
    ShowOperationDialog<TfrmScriptBase>(Main_, &Base, Caption);
}

void TFormOpener::OpenSetting(const std::string& Caption) {
    TfrmSetting Dialog(Main_.Setting(), &Main_);
    Dialog.setWindowTitle(QString::fromStdString(Caption));
    Dialog.exec();
}

} // namespace Kelvara
