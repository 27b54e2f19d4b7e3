/*
 * Builds the five operation dialogs on TOperationDialog. Each constructor loads its designed form,
 * hands the form's memo to SetMemoLog, configures its file fields, wires OK and Cancel and fixes
 * its size. FormShow, run once after the opener has set Base, fills in starting folders or names
 * from the record. OK reads the fields, asks the matching confirmation and, on Yes, passes
 * StartOperation a lambda holding copies of everything the worker thread needs, which calls the
 * module's Run function for that operation.
 */
#include "OperationDialogs.h"

#include "QtPrompter.h"
#include "ui_BackupBaseU.h"
#include "ui_OptimizationBaseU.h"
#include "ui_RestoreBaseU.h"
#include "ui_ScriptBaseU.h"
#include "ui_ValidationBaseU.h"

#include <QFile>
#include <QLineEdit>
#include <QValidator>

namespace Kelvara {

namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

std::string S(const QString& Text) {
    return Text.toStdString();
}

// Every letter typed into the character set shows in upper case.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Upper-cases the text in place and always accepts it, so no input is refused, only reshaped.
    State validate(QString& Input, int&) const override {
        Input = Input.toUpper();
        return Acceptable;
    }
};

} // namespace

// ---- backup

TfrmBackupBase::TfrmBackupBase(Tdm& dm, QWidget* Parent)
    : TOperationDialog(dm, Parent), Ui_(std::make_unique<Ui::TfrmBackupBase>()) {
    Ui_->setupUi(this);
    SetMemoLog(Ui_->MemoLog);
    Ui_->edBackupFile->SetKind(TFileNameEdit::TKind::Save);
    Ui_->edBackupFile->SetFilter(BackupSaveFilter);
    Ui_->edBackupFile->SetDialogTitle("Сохранить архив как..");
    // Called after the file dialog; the name is only touched when Action is set.
    Ui_->edBackupFile->AfterDialog = [this](QString& Name, bool& Action) { edBackupFileAfterDialog(Name, Action); };
    connect(Ui_->btnOk, &QPushButton::clicked, this, &TfrmBackupBase::btnOkClick);
    connect(Ui_->btnCancel, &QPushButton::clicked, this, &TfrmBackupBase::reject);
    FitDialog();
}

TfrmBackupBase::~TfrmBackupBase() = default;

void TfrmBackupBase::FormShow() {
    // Without a record the file field keeps its empty initial state.
    if (!Base)
        return;
    Ui_->edBackupFile->SetInitialDir(Q(Base->ArcDir));
    // Proposes a backup file name built from the record, starting in the folder from Base->ArcDir.
    Ui_->edBackupFile->SetFileName(Q(ProposedBackupFileName(*Base)));
}

void TfrmBackupBase::edBackupFileAfterDialog(QString& Name, bool& Action) {
    if (Action)
        Name = Q(WithBackupExtension(S(Name)));
}

void TfrmBackupBase::btnOkClick() {
    if (!Base || Running())
        return;
    const std::string File = S(Ui_->edBackupFile->FileName());
    if (!Confirm(BackupConfirmation(*Base, File)))
        return;
    // The worker thread gets its own copy of the record rather than the object Base points to,
    // which stays with the window's thread.
    const TFirebirdBase Record = *Base;
    StartOperation(BackupWaitText, true, [Record, File](Tdm& dm, TLogMemo* Memo, TWriteProgress* Progress) {
        return RunBackup(dm, Record, File, Memo, Progress);
    });
}

// ---- restore

TfrmRestoreBase::TfrmRestoreBase(Tdm& dm, QWidget* Parent)
    : TOperationDialog(dm, Parent), Ui_(std::make_unique<Ui::TfrmRestoreBase>()) {
    Ui_->setupUi(this);
    SetMemoLog(Ui_->MemoLog);
    Ui_->edBackupFile->SetKind(TFileNameEdit::TKind::Open);
    Ui_->edBackupFile->SetFilter(RestoreOpenFilter);
    Ui_->edBackupFile->SetDialogTitle("Открыть архив...");
    Ui_->edBackupFile->AfterDialog = [this](QString& Name, bool& Action) { edBackupFileAfterDialog(Name, Action); };
    Ui_->edBaseFile->SetKind(TFileNameEdit::TKind::Save);
    Ui_->edBaseFile->SetFilter(DatabaseSaveFilter);
    Ui_->edBaseFile->SetDialogTitle("Восстановить базу как..");
    connect(Ui_->btnOk, &QPushButton::clicked, this, &TfrmRestoreBase::btnOkClick);
    connect(Ui_->btnCancel, &QPushButton::clicked, this, &TfrmRestoreBase::reject);
    FitDialog();
}

TfrmRestoreBase::~TfrmRestoreBase() = default;

void TfrmRestoreBase::FormShow() {
    // A restore opened without a selection leaves both initial folders unset; OK still works then.
    if (!Base)
        return;
    Ui_->edBackupFile->SetInitialDir(Q(Base->ArcDir));
    Ui_->edBaseFile->SetInitialDir(Q(Base->ArcDir));
}

void TfrmRestoreBase::edBackupFileAfterDialog(QString& Name, bool& Action) {
    // The target database name is proposed from the chosen backup only while that field is empty,
    // so a typed name is kept.
    if (Action && Ui_->edBaseFile->FileName().isEmpty())
        Ui_->edBaseFile->SetFileName(Q(DatabaseNameForBackup(S(Name))));
}

void TfrmRestoreBase::btnOkClick() {
    // Unlike the other dialogs, restore needs no Base: both file names come from the fields.
    if (Running())
        return;
    const std::string BackupFile = S(Ui_->edBackupFile->FileName());
    const std::string DBFile = S(Ui_->edBaseFile->FileName());
    if (!Confirm(RestoreConfirmation(BackupFile, DBFile)))
        return;
    StartOperation(RestoreWaitText, true, [BackupFile, DBFile](Tdm& dm, TLogMemo* Memo, TWriteProgress* Progress) {
        return RunRestore(dm, BackupFile, DBFile, Memo, Progress);
    });
}

// ---- validation

TfrmValidationBase::TfrmValidationBase(Tdm& dm, QWidget* Parent)
    : TOperationDialog(dm, Parent), Ui_(std::make_unique<Ui::TfrmValidationBase>()) {
    Ui_->setupUi(this);
    SetMemoLog(Ui_->MemoLog);
    connect(Ui_->btnOk, &QPushButton::clicked, this, &TfrmValidationBase::btnOkClick);
    connect(Ui_->btnCancel, &QPushButton::clicked, this, &TfrmValidationBase::reject);
    FitDialog();
}

TfrmValidationBase::~TfrmValidationBase() = default;

void TfrmValidationBase::btnOkClick() {
    if (!Base || Running())
        return;
    if (!Confirm(DatabaseConfirmation(TCheckKind::Validation, *Base)))
        return;
    const TFirebirdBase Record = *Base;
    // false: validation shows no byte counter, and the lambda ignores the Progress argument.
    StartOperation(ValidationWaitText, false,
                   [Record](Tdm& dm, TLogMemo* Memo, TWriteProgress*) { return RunValidation(dm, Record, Memo); });
}

// ---- optimization

TfrmOptimizationBase::TfrmOptimizationBase(Tdm& dm, QWidget* Parent)
    : TOperationDialog(dm, Parent), Ui_(std::make_unique<Ui::TfrmOptimizationBase>()) {
    Ui_->setupUi(this);
    SetMemoLog(Ui_->MemoLog);
    connect(Ui_->btnOk, &QPushButton::clicked, this, &TfrmOptimizationBase::btnOkClick);
    connect(Ui_->btnCancel, &QPushButton::clicked, this, &TfrmOptimizationBase::reject);
    FitDialog();
}

TfrmOptimizationBase::~TfrmOptimizationBase() = default;

void TfrmOptimizationBase::btnOkClick() {
    if (!Base || Running())
        return;
    if (!Confirm(DatabaseConfirmation(TCheckKind::Optimization, *Base)))
        return;
    const TFirebirdBase Record = *Base;
    // Optimization, like backup and restore, has the wait window count the bytes written.
    StartOperation(OptimizationWaitText, true, [Record](Tdm& dm, TLogMemo* Memo, TWriteProgress* Progress) {
        return RunOptimization(dm, Record, Memo, Progress);
    });
}

// ---- script

TfrmScriptBase::TfrmScriptBase(Tdm& dm, QWidget* Parent)
    : TOperationDialog(dm, Parent), Ui_(std::make_unique<Ui::TfrmScriptBase>()) {
    Ui_->setupUi(this);
    SetMemoLog(Ui_->MemoLog);
    Ui_->edScriptFile->SetKind(TFileNameEdit::TKind::Open);
    Ui_->edScriptFile->SetFilter(ScriptOpenFilter);
    Ui_->edScriptFile->SetDialogTitle("Открыть скрипт...");
    Ui_->edScriptFile->AfterDialog = [this](QString& Name, bool& Action) { edScriptFileAfterDialog(Name, Action); };
    for (const std::string& Set : ScriptCharSets())
        Ui_->cbCharSet->addItem(Q(Set));
    // The validator is parented to the combo box, which frees it.
    Ui_->cbCharSet->setValidator(new TUpperCaseValidator(Ui_->cbCharSet));
    // Set after the items are added, so it can select a matching item.
    Ui_->cbCharSet->setCurrentText("WIN1251");
    connect(Ui_->btnOk, &QPushButton::clicked, this, &TfrmScriptBase::btnOkClick);
    connect(Ui_->btnCancel, &QPushButton::clicked, this, &TfrmScriptBase::reject);
    FitDialog();
}

TfrmScriptBase::~TfrmScriptBase() = default;

void TfrmScriptBase::edScriptFileAfterDialog(QString& Name, bool& Action) {
    if (!Action)
        return;
    // The memo is cleared first, so a file that fails to load leaves it empty instead of showing
    // the previous script.
    Ui_->MemoLog->clear();
    QFile File(Name);
    if (!File.open(QIODevice::ReadOnly)) {
        AppPrompter().ShowError(Caption(), "Ошибка загрузки скрипта из файла.");
        return;
    }
    const QByteArray Text = File.readAll();
    if (File.error() != QFileDevice::NoError) {
        AppPrompter().ShowError(Caption(), "Ошибка загрузки скрипта из файла.");
        return;
    }
    // The script is shown in the memo as a preview, decoded as UTF-8; StartOperation clears the
    // memo again when the run begins.
    Ui_->MemoLog->setPlainText(QString::fromUtf8(Text));
}

void TfrmScriptBase::btnOkClick() {
    if (!Base || Running())
        return;
    TScriptParams Params;
    Params.ScriptFile = S(Ui_->edScriptFile->FileName());
    // The character set is trimmed and upper-cased here as well, whether it came from the list or
    // was typed.
    Params.CharSet = S(Ui_->cbCharSet->currentText().trimmed().toUpper());
    Params.Role = S(Ui_->edRole->text());
    Params.Dialect = Ui_->seSQLDialect->value();
    // The file name is copied now so the lambda does not reach into Base from the worker thread.
    const std::string DBFile = Base->DBFile;
    if (!Confirm(ScriptConfirmation(Params.ScriptFile, DBFile)))
        return;
    StartOperation(ScriptWaitText, false, [Params, DBFile](Tdm& dm, TLogMemo* Memo, TWriteProgress*) {
        return RunScript(dm, DBFile, Params, Memo);
    });
}

} // namespace Kelvara
