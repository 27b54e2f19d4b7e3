/*
 * A modal dialog that edits the client library path and SYSDBA password of a TSetting it borrows.
 * The constructor builds the designer form and wires the buttons, and FormCreate copies the
 * current values in. OK runs CheckSettingInput and then SaveSetting, and only when both succeed
 * does accept close the dialog. Every error is shown through AppPrompter and leaves the dialog
 * open for another try.
 */
#include "SettingU.h"

#include "BaseFlows.h"
#include "CharLimitValidator.h"
#include "QtPrompter.h"
#include "ui_SettingU.h"

namespace Kelvara {

TfrmSetting::TfrmSetting(TSetting& Setting, QWidget* Parent)
    : QDialog(Parent), Ui_(std::make_unique<Ui::TfrmSetting>()), Setting_(Setting) {
    Ui_->setupUi(this);
    Ui_->edLibraryName->SetKind(TFileNameEdit::TKind::Open);
    Ui_->edLibraryName->SetFilter(LibraryFilter);
    Ui_->edLibraryName->SetDialogTitle(LibraryDialogTitle);
    connect(Ui_->btnOk, &QPushButton::clicked, this, &TfrmSetting::btnOkClick);
    connect(Ui_->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Ui_->cbShowPassword, &QCheckBox::toggled, this, &TfrmSetting::cbShowPasswordClick);
    // Runs after setupUi, since it fills widgets the form has just created.
    FormCreate();
    // The designed client area; wider fonts may ask for more, and nothing may be cut off.
    setFixedSize(sizeHint().expandedTo(QSize(643, 158)));
}

TfrmSetting::~TfrmSetting() = default;

void TfrmSetting::FormCreate() {
    Ui_->edLibraryName->SetFileName(QString::fromStdString(Setting_.LibraryName));
    Ui_->edPassword->setText(QString::fromStdString(Setting_.SYSDBAPassword));
    // Set after the stored password, which may be longer than what can be typed and must stay whole.
    Ui_->edPassword->setValidator(new TCharLimitValidator(PasswordLimit, Ui_->edPassword));
}

void TfrmSetting::cbShowPasswordClick() {
    Ui_->edPassword->setEchoMode(Ui_->cbShowPassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TfrmSetting::btnOkClick() {
    const std::string Library = Ui_->edLibraryName->FileName().toStdString();
    const std::string Password = Ui_->edPassword->text().toStdString();
    // On a failed check the field named by Failure gets the focus, so the user lands on what to
    // correct.
    if (const auto Failure = CheckSettingInput(Library, Password)) {
        if (Failure->Field == static_cast<int>(TSettingField::LibraryName))
            Ui_->edLibraryName->setFocus();
        else
            Ui_->edPassword->setFocus();
        AppPrompter().ShowError(windowTitle().toStdString(), Failure->Message);
        return;
    }
    // A failed save is reported and the dialog stays open; accept is reached only when SaveSetting
    // returned.
    try {
        SaveSetting(Setting_, Library, Password);
    } catch (const std::exception& Error) {
        AppPrompter().ShowError(windowTitle().toStdString(), Error.what());
        return;
    }
    accept();
}

} // namespace Kelvara
