/*
 * Runs one dialog operation at a time on a worker thread while the window stays responsive.
 * StartOperation claims a program-wide flag, shows the wait window and starts the thread, which
 * calls Work and posts Finish back to the dialog's thread. Finish joins the thread, flushes queued
 * log lines, hides the wait window, clears the flag and shows the result. Running() is true
 * exactly while the worker thread is joinable.
 */
#include "OperationDialog.h"

#include "QtPrompter.h"
#include "WaitFormU.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <atomic>

namespace Kelvara {

namespace {

// Set by StartOperation's compare-exchange and cleared by Finish or the destructor; shared by
// every operation dialog.
std::atomic<bool> OperationRunning{false};

} // namespace

void TDialogLogMemo::AppendLine(const std::string& Line) {
    emit LineAdded(QString::fromStdString(Line));
}

TOperationDialog::TOperationDialog(Tdm& dm, QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      dm_(dm) {
    // Queued so that lines emitted on the worker thread are delivered on the dialog's thread in
    // the order they were emitted.
    connect(&Memo_, &TDialogLogMemo::LineAdded, this, &TOperationDialog::AppendLog, Qt::QueuedConnection);
}

TOperationDialog::~TOperationDialog() {
    // The dialog cannot be closed while its operation runs; should it still go, the operation's thread ends first.
    if (Worker_.joinable()) {
        Worker_.join();
        // On the normal path Finish clears the flag; here the join happened outside it, so the
        // flag is cleared directly.
        OperationRunning = false;
    }
    // Only the wait window this dialog opened is hidden, leaving another owner's alone.
    if (CurrentWaitForm() && CurrentWaitForm()->OwnerForm() == this)
        HideWait();
}

bool TOperationDialog::AnyRunning() {
    return OperationRunning;
}

void TOperationDialog::SetMemoLog(QPlainTextEdit* Memo) {
    MemoLog_ = Memo;
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette Palette = Memo->palette();
    Palette.setColor(QPalette::Base, Palette.color(QPalette::Button));
    // The dialog is disabled while its operation runs; the log growing meanwhile stays as readable as after it.
    Palette.setColor(QPalette::Disabled, QPalette::Base, Palette.color(QPalette::Active, QPalette::Button));
    Palette.setColor(QPalette::Disabled, QPalette::Text, Palette.color(QPalette::Active, QPalette::Text));
    Memo->setPalette(Palette);
}

void TOperationDialog::FitDialog() {
    adjustSize();
    // Example: a size hint of 700 by 500 becomes a fixed size of 734 by 500.
    setFixedSize(sizeHint().expandedTo(QSize(734, 442)));
}

void TOperationDialog::AppendLog(const QString& Line) {
    if (!MemoLog_)
        return;
    QString Text = Line;
    // CR LF pairs become single newlines before the line is appended.
    Text.replace("\r\n", "\n");
    MemoLog_->appendPlainText(Text);
    MemoLog_->verticalScrollBar()->setValue(MemoLog_->verticalScrollBar()->maximum());
}

bool TOperationDialog::Confirm(const TConfirmation& Confirmation) {
    if (Confirmation.Refused()) {
        // FocusField is a child's object name; an unknown name leaves the focus where it was.
        if (!Confirmation.FocusField.empty())
            if (auto* Field = findChild<QWidget*>(QString::fromStdString(Confirmation.FocusField)))
                Field->setFocus();
        AppPrompter().ShowError(Caption(), Confirmation.Error);
        return false;
    }
    return AppPrompter().AskYesNo(Caption(), Confirmation.Question.Text, Confirmation.Question.Icon,
                                  Confirmation.Question.Default);
}

bool TOperationDialog::StartOperation(const QString& WaitText, bool ShowBytes, TWork Work) {
    bool Expected = false;
    // Checking this dialog's thread first means a second click never touches the flag; a failed
    // compare-exchange leaves the flag as the other dialog set it.
    if (Worker_.joinable() || !OperationRunning.compare_exchange_strong(Expected, true))
        return false;
    TWaitForm* Wait = ShowWait(this, WaitText);
    // The counter is reset before each run and is wired to the wait window only when ShowBytes is
    // true.
    Progress_.SetFile("");
    if (ShowBytes)
        Wait->SetProgress(&Progress_);
    if (MemoLog_)
        MemoLog_->clear();
    Worker_ = std::thread([this, Work = std::move(Work)] {
        TOperationOutcome Outcome;
        try {
            // Exceptions from Work become a failed outcome carrying their message, so the thread
            // always posts Finish.
            Outcome = Work(dm_, &Memo_, &Progress_);
        } catch (const std::exception& Error) {
            Outcome = {false, Error.what()};
        } catch (...) {
            Outcome = {false, "Неизвестная ошибка."};
        }
        // Queued behind every log line of the run.
        QMetaObject::invokeMethod(
            this, [this, Outcome] { Finish(Outcome); }, Qt::QueuedConnection);
    });
    return true;
}

void TOperationDialog::Finish(const TOperationOutcome& Outcome) {
    // The worker posts Finish as its last act, so this join waits at most for the thread to
    // return.
    Worker_.join();
    // Every line of the run is in the memo before the final box.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    HideWait();
    OperationRunning = false;
    if (Outcome.Success)
        AppPrompter().ShowInformation(Caption(), Outcome.Text);
    else
        AppPrompter().ShowError(Caption(), Outcome.Text);
    emit OperationFinished(Outcome.Success);
}

void TOperationDialog::closeEvent(QCloseEvent* Event) {
    if (Running())
        Event->ignore();
    else
        QDialog::closeEvent(Event);
}

void TOperationDialog::reject() {
    if (!Running())
        QDialog::reject();
}

void TOperationDialog::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (Shown_)
        return;
    Shown_ = true;
    if (QWidget* Main = parentWidget() ? parentWidget()->window() : nullptr)
        move(Main->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    FormShow();
}

} // namespace Kelvara
