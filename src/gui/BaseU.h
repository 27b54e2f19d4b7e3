#pragma once

#include "DMU.h"
#include "Opener.h"

#include <QDialog>

#include <memory>
#include <optional>

class QTimer;
template <typename T> class QFutureWatcher;

namespace Ui {
class TfrmBase;
}

namespace Kelvara {

// The registration dialog: a database with its archive parameters and weekly timetable. OK checks the fields,
// makes a test connection through the server (off the window's thread, so a server that does not answer never
// freezes the dialog), then fills Base, saves its section of the database file and shows it in the list. Until
// then Base keeps the values it had; Cancel, Escape and the close box leave no trace.
class TfrmBase : public QDialog {
    Q_OBJECT
public:
    // dm, Setting and List are not owned and must outlive the dialog.
    TfrmBase(Tdm& dm, TSetting& Setting, TBaseListView& List, QWidget* Parent = nullptr);
    ~TfrmBase() override;

    // The record registered or edited; set before the dialog is shown. Not owned.
    TFirebirdBase* Base = nullptr;
    // False: a new registration; true: Base is already in the list as its selected entry.
    bool EditMode = false;

    // Base into the fields (an edit shows the record; a new registration keeps the initial values).
    void BaseToForm();
    // Shows Values in the fields.
    void ValuesToForm(const TFirebirdBase& Values);
    // The fields into Target (Index and FileName stay).
    void FormToBase(TFirebirdBase& Target) const;
    // While the test connection runs, the dialog takes no input and does not close.
    bool TestConnectRunning() const { return Running_; }

public slots:
    void btnOkClick();
    void sbtnAddTimeClick();
    void sbtnDelTimeClick();
    void btnSettingClick();
    // Cancel, Escape and the close box; refused while the test connection runs.
    void reject() override;

signals:
    // The test connection of an OK has ended (its message, if any, was shown).
    void TestConnectFinished(bool Connected);

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void edBaseFileAfterDialog(QString& Name, bool& Action);
    void TestConnectDone(bool Connected);
    void SetRunning(bool Running);
    void UpdateNextRun();

    std::unique_ptr<Ui::TfrmBase> Ui_;
    Tdm& dm_;
    TSetting& Setting_;
    TBaseListView& List_;
    QFutureWatcher<bool>* Watcher_ = nullptr;
    QTimer* NextRunTimer_ = nullptr;
    bool Running_ = false;
    // What the fields held when OK started the test connection.
    std::optional<TFirebirdBase> Checked_;
};

} // namespace Kelvara
