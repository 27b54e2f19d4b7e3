/*
 * The registration dialog fills its fields from a record, copies them back into a plain record
 * whenever it needs one, and hands each check, timetable edit and save to the shared flow
 * functions. OK validates, then runs the module's test connection on a worker thread through a
 * future watcher. While the test runs, SetRunning disables the inputs, and reject and closeEvent
 * refuse to close. When the watcher reports, TestConnectDone commits the values kept in Checked_
 * or shows the error. A timer keeps the next-run line current.
 */
#include "BaseU.h"

#include "BaseFlows.h"
#include "CharLimitValidator.h"
#include "QtPrompter.h"
#include "SettingU.h"
#include "ui_BaseU.h"

#include <QCloseEvent>
#include <QFutureWatcher>
#include <QIcon>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

// The pictures live in a static library: their resource must be registered by name, outside any namespace.
static void InitImages() {
    Q_INIT_RESOURCE(images);
}

namespace Kelvara {

namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// Gives the button a separate picture for its disabled state.
QIcon TimeIcon(const QString& Name) {
    QIcon Icon;
    Icon.addFile(":/images/" + Name + ".png", QSize(), QIcon::Normal);
    Icon.addFile(":/images/" + Name + "-disabled.png", QSize(), QIcon::Disabled);
    return Icon;
}

} // namespace

TfrmBase::TfrmBase(Tdm& dm, TSetting& Setting, TBaseListView& List, QWidget* Parent)
    : QDialog(Parent), Ui_(std::make_unique<Ui::TfrmBase>()), dm_(dm), Setting_(Setting), List_(List) {
    // Runs before the form is built and before TimeIcon reads from :/images.
    InitImages();
    Ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // The edit is the validator's parent and so owns it; the limit is DescriptionLimit characters.
    Ui_->edDiscription->setValidator(new TCharLimitValidator(DescriptionLimit, Ui_->edDiscription));
    Ui_->edBaseFile->SetKind(TFileNameEdit::TKind::Open);
    Ui_->edBaseFile->SetFilter(BaseFileFilter);
    Ui_->edBaseFile->SetDialogTitle(BaseFileDialogTitle);
    // The file edit calls this after its dialog; Name and Action can be changed in place.
    Ui_->edBaseFile->AfterDialog = [this](QString& Name, bool& Action) { edBaseFileAfterDialog(Name, Action); };
    Ui_->edBackupDir->SetDialogTitle(BackupDirDialogTitle);
    Ui_->sbtnAddTime->setIcon(TimeIcon("time-add"));
    Ui_->sbtnDelTime->setIcon(TimeIcon("time-del"));
    // A new dialog starts from the initial values; BaseToForm replaces them for an edit.
    TFirebirdBase Initial;
    InitialBaseValues(Initial);
    ValuesToForm(Initial);
    // Set after ValuesToForm, so the time picker starts at 00:00 whatever the list holds.
    Ui_->dtpBackupTime->setTime(QTime(0, 0));

    connect(Ui_->btnOk, &QPushButton::clicked, this, &TfrmBase::btnOkClick);
    connect(Ui_->btnCancel, &QPushButton::clicked, this, &TfrmBase::reject);
    connect(Ui_->btnSetting, &QPushButton::clicked, this, &TfrmBase::btnSettingClick);
    connect(Ui_->sbtnAddTime, &QToolButton::clicked, this, &TfrmBase::sbtnAddTimeClick);
    connect(Ui_->sbtnDelTime, &QToolButton::clicked, this, &TfrmBase::sbtnDelTimeClick);
    // Ticking Active or any day updates the next-run line at once.
    for (QCheckBox* Box :
         {Ui_->cbActive, Ui_->cbMon, Ui_->cbTue, Ui_->cbWed, Ui_->cbThu, Ui_->cbFri, Ui_->cbSat, Ui_->cbSun})
        connect(Box, &QCheckBox::toggled, this, &TfrmBase::UpdateNextRun);

    Watcher_ = new QFutureWatcher<bool>(this);
    // finished arrives on this dialog's thread, so TestConnectDone may touch widgets; result() is
    // the bool that TestConnect returned.
    connect(Watcher_, &QFutureWatcher<bool>::finished, this, [this] { TestConnectDone(Watcher_->result()); });
    // The line speaks of "today" and "tomorrow": it follows the clock while the dialog is open.
    NextRunTimer_ = new QTimer(this);
    // Every 10 s, so the line moves on within ten seconds of a planned minute or midnight passing.
    NextRunTimer_->setInterval(10000);
    connect(NextRunTimer_, &QTimer::timeout, this, &TfrmBase::UpdateNextRun);
    NextRunTimer_->start();
    UpdateNextRun();

    // The designed client area; wider fonts may ask for more, and nothing may be cut off.
    setFixedSize(sizeHint().expandedTo(QSize(582, 443)));
}

TfrmBase::~TfrmBase() = default;

void TfrmBase::BaseToForm() {
    // With no Base set, the fields keep what they show.
    if (Base)
        ValuesToForm(*Base);
}

void TfrmBase::ValuesToForm(const TFirebirdBase& Values) {
    Ui_->cbActive->setChecked(Values.Active);
    Ui_->edDiscription->setText(Q(Values.Description));
    // Shows the start of a long description rather than its end.
    Ui_->edDiscription->setCursorPosition(0);
    Ui_->edBaseFile->SetFileName(Q(Values.DBFile));
    Ui_->edBackupDir->SetFileName(Q(Values.ArcDir));
    Ui_->cbDoZIP->setChecked(Values.DoZIP);
    Ui_->seBackupFileCount->setValue(Values.ArcFileCount);
    Ui_->cbMon->setChecked(Values.Mon);
    Ui_->cbTue->setChecked(Values.Tue);
    Ui_->cbWed->setChecked(Values.Wed);
    Ui_->cbThu->setChecked(Values.Thu);
    Ui_->cbFri->setChecked(Values.Fri);
    Ui_->cbSat->setChecked(Values.Sat);
    Ui_->cbSun->setChecked(Values.Sun);
    // The list is rebuilt from Values, in their stored order.
    Ui_->lbTime->clear();
    for (const std::string& Time : Values.BackupTimes)
        Ui_->lbTime->addItem(Q(Time));
    UpdateNextRun();
}

void TfrmBase::FormToBase(TFirebirdBase& Target) const {
    Target.Active = Ui_->cbActive->isChecked();
    Target.Description = Ui_->edDiscription->text().toStdString();
    Target.DBFile = Ui_->edBaseFile->FileName().toStdString();
    Target.ArcDir = Ui_->edBackupDir->FileName().toStdString();
    Target.DoZIP = Ui_->cbDoZIP->isChecked();
    Target.ArcFileCount = Ui_->seBackupFileCount->value();
    Target.Mon = Ui_->cbMon->isChecked();
    Target.Tue = Ui_->cbTue->isChecked();
    Target.Wed = Ui_->cbWed->isChecked();
    Target.Thu = Ui_->cbThu->isChecked();
    Target.Fri = Ui_->cbFri->isChecked();
    Target.Sat = Ui_->cbSat->isChecked();
    Target.Sun = Ui_->cbSun->isChecked();
    Target.BackupTimes.clear();
    for (int N = 0; N < Ui_->lbTime->count(); ++N)
        Target.BackupTimes.push_back(Ui_->lbTime->item(N)->text().toStdString());
}

void TfrmBase::UpdateNextRun() {
    TFirebirdBase Values;
    // Reads the fields rather than Base, so the line reflects unsaved edits.
    FormToBase(Values);
    Ui_->lblNextRun->setText(Q(NextRunText(Values, Clock().Now())));
}

void TfrmBase::btnOkClick() {
    // A second OK during the test, or an OK with no record to fill, does nothing.
    if (Running_ || !Base)
        return;
    TFirebirdBase Values;
    FormToBase(Values);
    const std::optional<TInputFailure> Failure = CheckBaseInput(Values);
    // The trimmed description goes back into the field whether or not a check failed.
    Ui_->edDiscription->setText(Q(Values.Description));
    if (Failure) {
        switch (static_cast<TBaseField>(Failure->Field)) {
        case TBaseField::Description:
            Ui_->edDiscription->setFocus();
            break;
        case TBaseField::BaseFile:
            Ui_->edBaseFile->setFocus();
            break;
        case TBaseField::BackupDir:
            Ui_->edBackupDir->setFocus();
            break;
        }
        // Focus goes to the bad field first, so it holds the focus once the box closes.
        AppPrompter().ShowError(windowTitle().toStdString(), Failure->Message);
        return;
    }
    // The test connection may wait for the server up to the module's connect timeout: it runs on a worker
    // thread, and its message box comes to this thread through the prompter.
    Checked_ = Values;
    dm_.SetConnectParams(Values.DBFile, "", "", 3);
    SetRunning(true);
    // The worker lambda captures only the module pointer and reads no widget.
    Tdm* Module = &dm_;
    Watcher_->setFuture(QtConcurrent::run([Module] { return Module->TestConnect(); }));
}

void TfrmBase::TestConnectDone(bool Connected) {
    SetRunning(false);
    // Commits only when the server answered and checked values are kept.
    if (Connected && Checked_) {
        try {
            CommitBase(List_, *Base, *Checked_, EditMode);
        } catch (const EConfigChanged& Error) {
            // Another program registered, removed or changed a database meanwhile: nothing was written; the dialog
            // closes and the window reads the file again.
            AppPrompter().ShowWarning(windowTitle().toStdString(), Error.what());
            Checked_.reset();
            List_.ListChangedElsewhere();
            emit TestConnectFinished(false);
            QDialog::reject();
            return;
        } catch (const std::exception& Error) {
            // Nothing was written and the list is as it was: the dialog stays open for another try or Cancel.
            AppPrompter().ShowError(windowTitle().toStdString(), Error.what());
            Connected = false;
        }
    }
    // Cleared on every path, so a later OK starts from its own checked values.
    Checked_.reset();
    // Emitted before accept, so a listener learns the outcome while the dialog is still open.
    emit TestConnectFinished(Connected);
    if (Connected)
        accept();
}

void TfrmBase::SetRunning(bool Running) {
    Running_ = Running;
    // The input area and all three buttons are disabled; together with reject and closeEvent, this
    // keeps the dialog open and unchanged until TestConnectDone.
    for (QWidget* Input : std::initializer_list<QWidget*>{Ui_->gbBase, Ui_->cbActive, Ui_->gbAutoArc, Ui_->btnSetting,
                                                          Ui_->btnOk, Ui_->btnCancel})
        Input->setEnabled(!Running);
    if (Running)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TfrmBase::reject() {
    if (!Running_)
        QDialog::reject();
}

void TfrmBase::closeEvent(QCloseEvent* Event) {
    if (Running_) {
        // The close box is ignored, not deferred: the user must close again after the test has
        // ended.
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

void TfrmBase::sbtnAddTimeClick() {
    // Only the hour and minute count; the picker's seconds are dropped.
    const QTime Time = Ui_->dtpBackupTime->time();
    const std::string Text = FormatBackupTime(Time.hour(), Time.minute());
    // This copy of the list serves AddBackupTime's duplicate test.
    std::vector<std::string> Times;
    for (int N = 0; N < Ui_->lbTime->count(); ++N)
        Times.push_back(Ui_->lbTime->item(N)->text().toStdString());
    if (!AddBackupTime(Times, Text)) {
        AppPrompter().ShowWarning(windowTitle().toStdString(), DuplicateTimeText);
        return;
    }
    Ui_->lbTime->addItem(Q(Text));
    UpdateNextRun();
}

void TfrmBase::sbtnDelTimeClick() {
    const QList<QListWidgetItem*> Selected = Ui_->lbTime->selectedItems();
    if (Selected.isEmpty()) {
        AppPrompter().ShowWarning(windowTitle().toStdString(), NoTimeSelectedText);
        return;
    }
    // Deleting a QListWidgetItem takes it out of its list; only the first selected item goes.
    delete Selected.front();
    UpdateNextRun();
}

void TfrmBase::edBaseFileAfterDialog(QString& Name, bool& Action) {
    // Works on std::string copies so that the shared AfterBaseFileDialog decides both names; they
    // are written back afterwards.
    std::string Chosen = Name.toStdString();
    std::string BackupDir = Ui_->edBackupDir->FileName().toStdString();
    AfterBaseFileDialog(Chosen, Action, BackupDir);
    Name = Q(Chosen);
    // The archive field is set only when AfterBaseFileDialog changed it, so its text is otherwise
    // left alone.
    if (Q(BackupDir) != Ui_->edBackupDir->FileName())
        Ui_->edBackupDir->SetFileName(Q(BackupDir));
}

void TfrmBase::btnSettingClick() {
    // Modal over this dialog; it works on the same Setting that this dialog was given.
    TfrmSetting Dialog(Setting_, this);
    Dialog.exec();
}

} // namespace Kelvara
