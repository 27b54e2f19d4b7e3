#pragma once

#include "DMU.h"
#include "MainFlows.h"
#include "Opener.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QTimer;
class QTreeWidgetItem;

namespace Ui {
class TKelvaraMain;
}

namespace Kelvara {

class TKelvaraMain;

struct TMainWindowOptions {
    // Where the shared files live and where KelvaraSvc is installed from: the program's own directory.
    std::string Directory;
    // The file whose version the status bar shows: the running program.
    std::string ProgramFile;
    // Makes the opener of the dialogs; the default opens the real ones.
    std::function<std::unique_ptr<TDialogOpener>(TKelvaraMain&)> OpenerFactory;
    // How long the view keeps refreshing after a start or a stop until the state settles.
    int SettleMilliseconds = 10000;
    // Where the service's state comes from; the default asks the service-control layer. Tests inject states that
    // a real service cannot be held in.
    std::function<TServiceView()> ServiceViewReader;
};

// The main window: the registered databases, their commands, the service's state and journal.
class TKelvaraMain : public QMainWindow, public TBaseListView {
    Q_OBJECT
public:
    explicit TKelvaraMain(TMainWindowOptions Options = {}, QWidget* Parent = nullptr);
    ~TKelvaraMain() override;

    // The program's objects, alive as long as the window: Setting first (the module needs it), then the list,
    // then the module; freed in the opposite order.
    TSetting& Setting() { return *Setting_; }
    TFirebirdBaseList& BaseList() { return *BaseList_; }
    Tdm& dm() { return *dm_; }
    const std::string& Directory() const { return Options_.Directory; }

    int EntryCount() const override;
    void ListChangedElsewhere() override { ReloadPending_ = true; }
    void ShowBaseItem(TFirebirdBase& Base, bool IsNew, bool Select) override;
    // The record of the selected entry, or null.
    TFirebirdBase* SelectedBase() const;
    // The record an entry refers to.
    TFirebirdBase* EntryBase(int Position) const;

    void FillBaseList();
    // Reads the database file again and rebuilds the list (after a removal, or when another program changed it).
    void ReloadBaseList();
    // Returns the service view it shows.
    TServiceView RefreshServiceInfo();

public slots:
    void pmAddBaseClick();
    void pmEditBaseClick();
    void pmDelBaseClick();
    void pmBackupBaseClick();
    void pmRestoreBaseClick();
    void pmValidationBaseClick();
    void pmOptimizationBaseClick();
    void pmScriptBaseClick();
    void pmSettingClick();
    void pmInstallServiceClick();
    void pmUninstallServiceClick();
    void pmStartServiceClick();
    void pmStopServiceClick();
    void pmRefreshServiceClick();
    void mmExitClick();
    void StatusBarClick();

signals:
    // A service command has ended and its message was shown.
    void ServiceCommandFinished();

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormShow();
    void ApplyServiceView(const TServiceView& View);
    void RunServiceCommandAsync(TServiceCommand Command);
    void SettleTick();
    void CheckMarkChanged(QTreeWidgetItem* Item, int Column);
    // Runs an operation command: its warning without a selection, otherwise the opener with its caption.
    TFirebirdBase* RequireSelection(TBaseCommand Command);
    void DeleteBase(QTreeWidgetItem* Item);
    void ReloadIfChangedElsewhere();
    void FitWindow();

    TMainWindowOptions Options_;
    std::unique_ptr<Ui::TKelvaraMain> Ui_;
    std::unique_ptr<TSetting> Setting_;
    std::unique_ptr<TFirebirdBaseList> BaseList_;
    // Records registered while the program runs; the list refers to them until the next reload.
    std::vector<std::unique_ptr<TFirebirdBase>> Registered_;
    std::unique_ptr<Tdm> dm_;
    std::unique_ptr<TDialogOpener> Opener_;
    QMenu* ppmBase_ = nullptr;
    QMenu* ppmService_ = nullptr;
    QLabel* VersionPanel_ = nullptr;
    QLabel* AddressPanel_ = nullptr;
    QTimer* SettleTimer_ = nullptr;
    std::optional<TServiceCommand> Settling_;
    // What the last refresh found; before the first one, every command is offered.
    TServiceView ShownView_;
    qint64 SettleDeadline_ = 0;
    bool ServiceCommandRunning_ = false;
    bool Shown_ = false;
    // A dialog found the database file changed by another program: the list is read again after it.
    bool ReloadPending_ = false;
};

} // namespace Kelvara
