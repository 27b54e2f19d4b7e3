#pragma once

#include "DMU.h"
#include "OperationFlows.h"

#include <QDialog>
#include <QObject>

#include <functional>
#include <thread>

class QPlainTextEdit;

namespace Kelvara {

// The log of an operation dialog as the module sees it. Lines may come from the operation's thread: each one
// travels to the dialog's MemoLog through a queued signal, so they arrive in order on the window's thread.
class TDialogLogMemo : public QObject, public TLogMemo {
    Q_OBJECT
public:
    void AppendLine(const std::string& Line) override;
    // The window's thread is never blocked by an operation, so there is nothing to serve here.
    void ProcessEvents() override {}

signals:
    void LineAdded(const QString& Line);
};

// What the five operation dialogs share: the record they work on, the read-only MemoLog, and the run of an
// operation on a thread of its own under the wait window, so the window never freezes. One operation runs at
// a time in the whole program; while it runs the dialog cannot be closed.
class TOperationDialog : public QDialog {
    Q_OBJECT
public:
    TOperationDialog(Tdm& dm, QWidget* Parent);
    ~TOperationDialog() override;

    // The selected record, set by the opener; not owned. The restore dialog may be without one.
    TFirebirdBase* Base = nullptr;

    bool Running() const { return Worker_.joinable(); }
    // Whether an operation runs anywhere in the program.
    static bool AnyRunning();
    // The wait window's byte counter of the running operation.
    const TWriteProgress& Progress() const { return Progress_; }

public slots:
    // Cancel and Escape close the dialog, except while its operation runs.
    void reject() override;

signals:
    // The operation has ended, the wait window is gone and the final box was shown.
    void OperationFinished(bool Success);

protected:
    using TWork = std::function<TOperationOutcome(Tdm& dm, TLogMemo* Memo, TWriteProgress* Progress)>;

    // Sets the memo the log lines go to and gives it the designed look.
    void SetMemoLog(QPlainTextEdit* Memo);
    // Refused input: focuses the named field and shows the error; otherwise asks the question. True for Yes.
    bool Confirm(const TConfirmation& Confirmation);
    // ShowWait with WaitText, clears MemoLog, runs Work on a thread of its own; afterwards HideWait and the final
    // box. ShowBytes: the wait window counts the bytes of the file being written. False when another operation
    // runs already.
    bool StartOperation(const QString& WaitText, bool ShowBytes, TWork Work);
    // The dialog's caption, the title of its boxes.
    std::string Caption() const { return windowTitle().toStdString(); }
    Tdm& dm() { return dm_; }
    // Fixed size: the designed client area, or more where the fonts need it.
    void FitDialog();

    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    // Runs once, when the dialog is first shown.
    virtual void FormShow() {}

private:
    void AppendLog(const QString& Line);
    void Finish(const TOperationOutcome& Outcome);

    Tdm& dm_;
    QPlainTextEdit* MemoLog_ = nullptr;
    TDialogLogMemo Memo_;
    TWriteProgress Progress_;
    std::thread Worker_;
    bool Shown_ = false;
};

} // namespace Kelvara
