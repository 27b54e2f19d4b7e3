/*
 * Runs the main window: a list of database entries with their commands, and a panel for the
 * server's service with its journal and status. The constructor fills in missing options and wires
 * each command, from both its popup and its main-menu action, to one slot. It then creates the
 * settings, the entry list, the data module and the dialog opener, in that order, since the data
 * module uses the settings. Each tree item holds the address of its TFirebirdBase record, so
 * ReloadBaseList clears the tree before the records are reloaded. Service commands run one at a
 * time on a worker thread, and a timer then polls the status until it settles or a deadline
 * passes.
 */
#include "MFU.h"

#include "AtomicFile.h"
#include "FileVersion.h"
#include "FormOpener.h"
#include "ProgramDir.h"
#include "QtPrompter.h"
#include "ServiceUtils.h"
#include "ui_MFU.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>

namespace Kelvara {

namespace {

// Data role in column 0 that holds the record's address as a quintptr; EntryBase reads it back.
constexpr int RecordRole = Qt::UserRole + 1;
const QColor DarkRed(128, 0, 0);
const QColor Green(0, 128, 0);
// Poll interval of the settle timer: with a SettleMilliseconds of 2000 the status is read about 8
// times after a command.
constexpr int SettleIntervalMs = 250;

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// Bold is always set and underline only on request; the label's own font is copied, so no other
// widget changes.
void SetBoldUnderlined(QLabel* Label, bool Underline) {
    QFont Font = Label->font();
    Font.setBold(true);
    Font.setUnderline(Underline);
    Label->setFont(Font);
}

} // namespace

TKelvaraMain::TKelvaraMain(TMainWindowOptions Options, QWidget* Parent)
    : QMainWindow(Parent), Options_(std::move(Options)), Ui_(std::make_unique<Ui::TKelvaraMain>()) {
    // Empty options fall back to the program's own directory and path and to the default service
    // reader, so later code uses them without checks.
    if (Options_.Directory.empty())
        Options_.Directory = ProgramDirectory();
    if (Options_.ProgramFile.empty())
        Options_.ProgramFile = ProgramPath();
    if (!Options_.ServiceViewReader)
        Options_.ServiceViewReader = [] { return ReadServiceView(); };
    Ui_->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // ShownView_ starts with the designed status text, so calling ApplyServiceView(ShownView_)
    // before the first refresh keeps that text.
    ShownView_.StatusText = Ui_->lblServiceStatus->text().toStdString();

    SetBoldUnderlined(Ui_->lblAddBase, true);
    SetBoldUnderlined(Ui_->lblServiceInfo, true);
    SetBoldUnderlined(Ui_->lblServiceStatus, false);
    Ui_->lvBase->setColumnWidth(0, 170);
    Ui_->lvBase->setColumnWidth(1, 520);
    Ui_->lvBase->header()->setStretchLastSection(true);
    QPalette MemoPalette = Ui_->MemoLog->palette();
    MemoPalette.setColor(QPalette::Base, MemoPalette.color(QPalette::Button));
    Ui_->MemoLog->setPalette(MemoPalette);

    // The popups hold the pm actions, whose enabled state ApplyServiceView sets along with their
    // mm twins.
    ppmBase_ = new QMenu(this);
    ppmBase_->setObjectName("ppmBase");
    ppmBase_->addActions({Ui_->pmAddBase, Ui_->pmEditBase, Ui_->pmDelBase, Ui_->N2, Ui_->pmBackupBase,
                          Ui_->pmRestoreBase, Ui_->pmValidationBase, Ui_->pmOptimizationBase, Ui_->pmScriptBase,
                          Ui_->N3, Ui_->pmSetting});
    ppmService_ = new QMenu(this);
    ppmService_->setObjectName("ppmService");
    ppmService_->addActions({Ui_->pmInstallService, Ui_->pmUninstallService, Ui_->N1, Ui_->pmStartService,
                             Ui_->pmStopService, Ui_->N4, Ui_->pmRefreshService});
    // For these scroll areas customContextMenuRequested gives the point in viewport coordinates,
    // so it is mapped from the viewport.
    connect(Ui_->lvBase, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { ppmBase_->popup(Ui_->lvBase->viewport()->mapToGlobal(At)); });
    connect(Ui_->MemoLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { ppmService_->popup(Ui_->MemoLog->viewport()->mapToGlobal(At)); });

    VersionPanel_ = new QLabel("версия :", this);
    VersionPanel_->setObjectName("StatusPanel0");
    VersionPanel_->setMinimumWidth(150);
    AddressPanel_ = new QLabel(Q(std::string(" ") + ProductAddress), this);
    AddressPanel_->setObjectName("StatusPanel1");
    AddressPanel_->setMinimumWidth(200);
    Ui_->StatusBar->addWidget(VersionPanel_);
    Ui_->StatusBar->addWidget(AddressPanel_, 1);
    // A click on a panel reaches the bar too.
    Ui_->StatusBar->installEventFilter(this);

    // Every command has a popup (pm) and a main-menu (mm) action, and both are connected to the
    // same slot; mmExit is the only one without a pair.
    const std::pair<QAction*, void (TKelvaraMain::*)()> Handlers[] = {
        {Ui_->pmAddBase, &TKelvaraMain::pmAddBaseClick},
        {Ui_->mmAddBase, &TKelvaraMain::pmAddBaseClick},
        {Ui_->pmEditBase, &TKelvaraMain::pmEditBaseClick},
        {Ui_->mmEditBase, &TKelvaraMain::pmEditBaseClick},
        {Ui_->pmDelBase, &TKelvaraMain::pmDelBaseClick},
        {Ui_->mmDelBase, &TKelvaraMain::pmDelBaseClick},
        {Ui_->pmBackupBase, &TKelvaraMain::pmBackupBaseClick},
        {Ui_->mmBackupBase, &TKelvaraMain::pmBackupBaseClick},
        {Ui_->pmRestoreBase, &TKelvaraMain::pmRestoreBaseClick},
        {Ui_->mmRestoreBase, &TKelvaraMain::pmRestoreBaseClick},
        {Ui_->pmValidationBase, &TKelvaraMain::pmValidationBaseClick},
        {Ui_->mmValidationBase, &TKelvaraMain::pmValidationBaseClick},
        {Ui_->pmOptimizationBase, &TKelvaraMain::pmOptimizationBaseClick},
        {Ui_->mmOptimizationBase, &TKelvaraMain::pmOptimizationBaseClick},
        {Ui_->pmScriptBase, &TKelvaraMain::pmScriptBaseClick},
        {Ui_->mmScriptBase, &TKelvaraMain::pmScriptBaseClick},
        {Ui_->pmSetting, &TKelvaraMain::pmSettingClick},
        {Ui_->mmSetting, &TKelvaraMain::pmSettingClick},
        {Ui_->mmExit, &TKelvaraMain::mmExitClick},
        {Ui_->pmInstallService, &TKelvaraMain::pmInstallServiceClick},
        {Ui_->mmInstallService, &TKelvaraMain::pmInstallServiceClick},
        {Ui_->pmUninstallService, &TKelvaraMain::pmUninstallServiceClick},
        {Ui_->mmUninstallService, &TKelvaraMain::pmUninstallServiceClick},
        {Ui_->pmStartService, &TKelvaraMain::pmStartServiceClick},
        {Ui_->mmStartService, &TKelvaraMain::pmStartServiceClick},
        {Ui_->pmStopService, &TKelvaraMain::pmStopServiceClick},
        {Ui_->mmStopService, &TKelvaraMain::pmStopServiceClick},
        {Ui_->pmRefreshService, &TKelvaraMain::pmRefreshServiceClick},
        {Ui_->mmRefreshService, &TKelvaraMain::pmRefreshServiceClick},
    };
    for (const auto& [Action, Handler] : Handlers)
        connect(Action, &QAction::triggered, this, Handler);
    connect(Ui_->lblAddBase, &TClickLabel::clicked, this, &TKelvaraMain::pmAddBaseClick);
    connect(Ui_->lblServiceInfo, &TClickLabel::clicked, this, &TKelvaraMain::pmRefreshServiceClick);
    // itemChanged also fires for text and data changes; CheckMarkChanged filters them out, and
    // ShowBaseItem blocks the signal while it writes.
    connect(Ui_->lvBase, &QTreeWidget::itemChanged, this, &TKelvaraMain::CheckMarkChanged);

    // Not started here; only a service command whose effect is not yet visible starts it.
    SettleTimer_ = new QTimer(this);
    SettleTimer_->setInterval(SettleIntervalMs);
    connect(SettleTimer_, &QTimer::timeout, this, &TKelvaraMain::SettleTick);

    const std::filesystem::path Dir(Options_.Directory);
    // Both files lie in Options_.Directory, and dm_ takes the settings by reference, so Setting_
    // must exist first. An OpenerFactory in the options replaces the real dialogs.
    Setting_ = std::make_unique<TSetting>(true, (Dir / SettingsFileTitle).string());
    BaseList_ = std::make_unique<TFirebirdBaseList>(true, (Dir / BaseFileTitle).string());
    dm_ = std::make_unique<Tdm>(*Setting_, &AppPrompter());
    Opener_ = Options_.OpenerFactory ? Options_.OpenerFactory(*this) : std::make_unique<TFormOpener>(*this);
    FillBaseList();
    FitWindow();
}

TKelvaraMain::~TKelvaraMain() {
    // The module first, then the list, then the settings it used.
    Opener_.reset();
    dm_.reset();
    Registered_.clear();
    BaseList_.reset();
    Setting_.reset();
}

// Example with a 20-pixel menu bar: a size hint of 700 x 600 expands to 714 x 600 and is bounded
// to 714 x 570, so the fixed size stays between 714 x 512 and 730 x 570.
void TKelvaraMain::FitWindow() {
    // The designed client area is 714 x 492; wider Linux fonts may ask for more, and nothing may be cut off.
    const QSize Designed(714, 492 + menuBar()->sizeHint().height());
    setFixedSize(sizeHint().expandedTo(Designed).boundedTo(QSize(730, 550 + menuBar()->sizeHint().height())));
}

// ---- the list

int TKelvaraMain::EntryCount() const {
    return Ui_->lvBase->topLevelItemCount();
}

// An index of -1 or past the end gives a null item and so a null record.
TFirebirdBase* TKelvaraMain::EntryBase(int Position) const {
    QTreeWidgetItem* Item = Ui_->lvBase->topLevelItem(Position);
    return Item ? reinterpret_cast<TFirebirdBase*>(Item->data(0, RecordRole).value<quintptr>()) : nullptr;
}

// Only the first selected item counts.
TFirebirdBase* TKelvaraMain::SelectedBase() const {
    const QList<QTreeWidgetItem*> Selected = Ui_->lvBase->selectedItems();
    if (Selected.isEmpty())
        return nullptr;
    return EntryBase(Ui_->lvBase->indexOfTopLevelItem(Selected.front()));
}

// A new item is appended and its Base.Index is set to its row; otherwise the selected item is
// rewritten, and nothing happens when there is no selection. The blocker keeps these writes from
// reaching CheckMarkChanged.
void TKelvaraMain::ShowBaseItem(TFirebirdBase& Base, bool IsNew, bool Select) {
    QTreeWidget* List = Ui_->lvBase;
    const QSignalBlocker Blocker(List);
    QTreeWidgetItem* Item = nullptr;
    if (IsNew) {
        // With 3 items already shown, the new one gets Index 3.
        Base.Index = List->topLevelItemCount();
        Item = new QTreeWidgetItem(List);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    } else {
        const QList<QTreeWidgetItem*> Selected = List->selectedItems();
        if (Selected.isEmpty())
            return;
        Item = Selected.front();
    }
    Item->setCheckState(0, Base.Active ? Qt::Checked : Qt::Unchecked);
    Item->setText(0, Q(Base.Description));
    Item->setText(1, Q(Base.DBFile));
    // The tree keeps only the address, so the record must live as long as the item.
    Item->setData(0, RecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(&Base)));
    if (Select) {
        List->setCurrentItem(Item);
        Item->setSelected(true);
        List->scrollToItem(Item);
    }
}

void TKelvaraMain::FillBaseList() {
    QTreeWidget* List = Ui_->lvBase;
    List->setUpdatesEnabled(false);
    List->clear();
    for (const auto& Base : BaseList_->Items)
        ShowBaseItem(*Base, true, false);
    List->clearSelection();
    // NoUpdate clears the current item without selecting anything, so commands that need an entry
    // first ask for a selection.
    List->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    List->setUpdatesEnabled(true);
}

// Saves a changed check mark to the list file. It looks at column 0 only, and does nothing when
// the record already matches, as after the revert below.
void TKelvaraMain::CheckMarkChanged(QTreeWidgetItem* Item, int Column) {
    if (Column != 0)
        return;
    TFirebirdBase* Base = EntryBase(Ui_->lvBase->indexOfTopLevelItem(Item));
    const bool Checked = Item->checkState(0) == Qt::Checked;
    if (!Base || Base->Active == Checked)
        return;
    try {
        SaveActiveFlag(*Base, Checked);
    } catch (const EConfigChanged& Error) {
        // The entry is still being changed by the list: the reload waits until the list is done with it.
        AppPrompter().ShowWarning(windowTitle().toStdString(), Error.what());
        QTimer::singleShot(0, this, &TKelvaraMain::ReloadBaseList);
    } catch (const std::exception& Error) {
        // The window never shows what the file does not hold.
        const QSignalBlocker Blocker(Ui_->lvBase);
        Item->setCheckState(0, Base->Active ? Qt::Checked : Qt::Unchecked);
        AppPrompter().ShowError(windowTitle().toStdString(), Error.what());
    }
}

// On a null result the user is warned with the command's own text, and every caller then skips its
// dialog.
TFirebirdBase* TKelvaraMain::RequireSelection(TBaseCommand Command) {
    TFirebirdBase* Base = SelectedBase();
    if (!Base)
        AppPrompter().ShowWarning(windowTitle().toStdString(), NoSelectionWarning(Command));
    return Base;
}

void TKelvaraMain::pmAddBaseClick() {
    // The new record gets the list's file name; if the dialog is not accepted, it is freed when
    // Base goes out of scope.
    auto Base = std::make_unique<TFirebirdBase>();
    Base->FileName = BaseList_->FileName();
    if (Opener_->OpenBase(*Base, false, RegisterCaption))
        Registered_.push_back(std::move(Base));
    ReloadIfChangedElsewhere();
}

// Runs a deferred reload once and clears the flag, so a second call does nothing.
void TKelvaraMain::ReloadIfChangedElsewhere() {
    if (ReloadPending_) {
        ReloadPending_ = false;
        ReloadBaseList();
    }
}

void TKelvaraMain::pmEditBaseClick() {
    if (TFirebirdBase* Base = RequireSelection(TBaseCommand::Edit))
        Opener_->OpenBase(*Base, true, CommandCaption(TBaseCommand::Edit, Base->Description));
    ReloadIfChangedElsewhere();
}

void TKelvaraMain::pmDelBaseClick() {
    TFirebirdBase* Base = RequireSelection(TBaseCommand::Remove);
    if (!Base)
        return;
    QTreeWidgetItem* Item = Ui_->lvBase->selectedItems().front();
    // The question defaults to No and names the entry by its first column.
    if (!AppPrompter().AskYesNo(windowTitle().toStdString(), RemoveQuestion(Item->text(0).toStdString()),
                                TMsgIcon::Question, TMsgButton::No))
        return;
    DeleteBase(Item);
}

// Hands the records in list order, with the item's row, to RemoveBaseRecord. NoAccess leaves
// everything as it is; Changed warns and then reloads like Removed, so the window shows the file
// as it is now.
void TKelvaraMain::DeleteBase(QTreeWidgetItem* Item) {
    std::vector<const TFirebirdBase*> Records;
    for (int N = 0; N < EntryCount(); ++N)
        Records.push_back(EntryBase(N));
    const auto Position = static_cast<std::size_t>(Ui_->lvBase->indexOfTopLevelItem(Item));
    switch (RemoveBaseRecord(Records, Position, BaseList_->FileName())) {
    case TRemoveResult::NoAccess:
        AppPrompter().ShowWarning(windowTitle().toStdString(), NoConfigAccessText);
        return;
    case TRemoveResult::Changed:
        AppPrompter().ShowWarning(windowTitle().toStdString(), ConfigChangedText);
        break;
    case TRemoveResult::Removed:
        break;
    }
    ReloadBaseList();
}

void TKelvaraMain::ReloadBaseList() {
    // Entries refer to the records: the list goes before the records it shows.
    Ui_->lvBase->clear();
    // After Load the tree is filled from BaseList_->Items alone, and the records in Registered_
    // are freed.
    BaseList_->Load();
    Registered_.clear();
    FillBaseList();
}

void TKelvaraMain::pmBackupBaseClick() {
    if (TFirebirdBase* Base = RequireSelection(TBaseCommand::Backup))
        Opener_->OpenBackup(*Base, CommandCaption(TBaseCommand::Backup, Base->Description));
}

void TKelvaraMain::pmRestoreBaseClick() {
    // Restore needs no selected entry and passes null when there is none; its caption has no
    // description.
    Opener_->OpenRestore(SelectedBase(), CommandCaption(TBaseCommand::Restore, ""));
}

void TKelvaraMain::pmValidationBaseClick() {
    if (TFirebirdBase* Base = RequireSelection(TBaseCommand::Validation))
        Opener_->OpenValidation(*Base, CommandCaption(TBaseCommand::Validation, Base->Description));
}

void TKelvaraMain::pmOptimizationBaseClick() {
    if (TFirebirdBase* Base = RequireSelection(TBaseCommand::Optimization))
        Opener_->OpenOptimization(*Base, CommandCaption(TBaseCommand::Optimization, Base->Description));
}

void TKelvaraMain::pmScriptBaseClick() {
    if (TFirebirdBase* Base = RequireSelection(TBaseCommand::Script))
        Opener_->OpenScript(*Base, CommandCaption(TBaseCommand::Script, Base->Description));
}

void TKelvaraMain::pmSettingClick() {
    Opener_->OpenSetting(SettingCaption);
}

// ---- the service

void TKelvaraMain::ApplyServiceView(const TServiceView& View) {
    // Stores the view so a later call can reapply it. The status is green when Running and dark
    // red otherwise, and each service action is enabled only when the view allows it and no
    // command is running.
    ShownView_ = View;
    Ui_->lblServiceStatus->setText(Q(View.StatusText));
    QPalette Palette = Ui_->lblServiceStatus->palette();
    Palette.setColor(QPalette::WindowText, View.Running ? Green : DarkRed);
    Ui_->lblServiceStatus->setPalette(Palette);
    // While a command runs in the background, none other may start.
    const bool Free = !ServiceCommandRunning_;
    const std::pair<QAction*, bool> States[] = {
        {Ui_->pmInstallService, Free && View.CanInstall},
        {Ui_->pmUninstallService, Free && View.CanUninstall},
        {Ui_->pmStartService, Free && View.CanStart},
        {Ui_->pmStopService, Free && View.CanStop},
    };
    QAction* Twins[] = {Ui_->mmInstallService, Ui_->mmUninstallService, Ui_->mmStartService, Ui_->mmStopService};
    for (std::size_t N = 0; N < std::size(States); ++N) {
        States[N].first->setEnabled(States[N].second);
        // Twins is in the same order as States, so each main-menu action copies its popup action's
        // state.
        Twins[N]->setEnabled(States[N].first->isEnabled());
    }
}

// Reloads the journal into the log, then reads and shows the service status; if the journal cannot
// be read, the log stays empty.
TServiceView TKelvaraMain::RefreshServiceInfo() {
    QPlainTextEdit* Memo = Ui_->MemoLog;
    Memo->clear();
    std::string Text;
    if (ReadWholeFile((std::filesystem::path(Options_.Directory) / JournalFileTitle).string(), Text)) {
        QString Journal = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
        // Line breaks are made uniform and trailing ones dropped, so the log ends on its last line
        // and not on a blank one; e.g. "a\r\nb\r\n" shows as "a\nb".
        Journal.replace("\r\n", "\n");
        while (Journal.endsWith('\n'))
            Journal.chop(1);
        Memo->setPlainText(Journal);
        // Both the cursor and the scroll bar go to the end, so the newest lines show.
        Memo->moveCursor(QTextCursor::End);
        Memo->ensureCursorVisible();
        Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
    }
    const TServiceView View = Options_.ServiceViewReader();
    ApplyServiceView(View);
    return View;
}

// Runs a service command on a thread-pool thread with QtConcurrent. While it runs, the four
// service commands are disabled and a second call returns at once. The finished handler, on the
// GUI thread, reports the result, refreshes the status and, for a success not yet visible, starts
// polling until SettleMilliseconds have passed.
void TKelvaraMain::RunServiceCommandAsync(TServiceCommand Command) {
    if (ServiceCommandRunning_)
        return;
    ServiceCommandRunning_ = true;
    // Any polling for an earlier command stops, so SettleTick never judges the new command by the
    // old one.
    SettleTimer_->stop();
    Settling_.reset();
    ApplyServiceView(ShownView_); // the commands go off while this one runs
    // Parented to the window and freed with deleteLater once its result has been read.
    auto* Watcher = new QFutureWatcher<bool>(this);
    connect(Watcher, &QFutureWatcher<bool>::finished, this, [this, Watcher, Command] {
        const bool Done = Watcher->result();
        Watcher->deleteLater();
        ServiceCommandRunning_ = false;
        if (Done)
            AppPrompter().ShowInformation(windowTitle().toStdString(), ServiceCommandSuccessText(Command));
        else
            AppPrompter().ShowError(windowTitle().toStdString(), ServiceCommandFailureText(Command));
        const TServiceView View = RefreshServiceInfo();
        // Example: a successful Start whose view ServiceCommandSettled does not yet accept is read
        // again every 250 ms until it does or the deadline passes.
        if (Done && !ServiceCommandSettled(Command, View)) {
            Settling_ = Command;
            SettleDeadline_ = QDateTime::currentMSecsSinceEpoch() + Options_.SettleMilliseconds;
            SettleTimer_->start();
        }
        emit ServiceCommandFinished();
    });
    // The worker gets copies of the command and the directory and never touches the window.
    const std::string Directory = Options_.Directory;
    Watcher->setFuture(QtConcurrent::run([Command, Directory] { return RunServiceCommand(Command, Directory); }));
}

// Each tick refreshes the journal and status; polling ends once no command is waiting, the
// command's effect shows, or the deadline has passed.
void TKelvaraMain::SettleTick() {
    const TServiceView View = RefreshServiceInfo();
    if (!Settling_ || ServiceCommandSettled(*Settling_, View) ||
        QDateTime::currentMSecsSinceEpoch() >= SettleDeadline_) {
        SettleTimer_->stop();
        Settling_.reset();
    }
}

void TKelvaraMain::pmInstallServiceClick() {
    RunServiceCommandAsync(TServiceCommand::Install);
}

void TKelvaraMain::pmUninstallServiceClick() {
    RunServiceCommandAsync(TServiceCommand::Uninstall);
}

void TKelvaraMain::pmStartServiceClick() {
    RunServiceCommandAsync(TServiceCommand::Start);
}

void TKelvaraMain::pmStopServiceClick() {
    RunServiceCommandAsync(TServiceCommand::Stop);
}

void TKelvaraMain::pmRefreshServiceClick() {
    RefreshServiceInfo();
}

// ---- the window

void TKelvaraMain::showEvent(QShowEvent* Event) {
    // Only the first show centres the window on its screen's free area and fills the version and
    // service panels; later shows only call the base.
    QMainWindow::showEvent(Event);
    if (Shown_)
        return;
    Shown_ = true;
    if (const QScreen* Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());
    FormShow();
}

void TKelvaraMain::FormShow() {
    VersionPanel_->setText(Q(" версия : " + GetFileVersionText(Options_.ProgramFile)));
    RefreshServiceInfo();
}

void TKelvaraMain::closeEvent(QCloseEvent* Event) {
    // The service state is read again at closing, so the question matches the status at that
    // moment; a No answer keeps the window open.
    const TQuestion Question = ClosingQuestion(Options_.ServiceViewReader().State);
    if (AppPrompter().AskYesNo(windowTitle().toStdString(), Question.Text, Question.Icon, Question.Default))
        Event->accept();
    else
        Event->ignore();
}

void TKelvaraMain::mmExitClick() {
    close();
}

void TKelvaraMain::StatusBarClick() {
    QDesktopServices::openUrl(QUrl(ProductAddress));
}

bool TKelvaraMain::eventFilter(QObject* Watched, QEvent* Event) {
    // Releases on the bar's panels arrive here through the bar; the event is still passed on, so
    // nothing is consumed.
    if (Watched == Ui_->StatusBar && Event->type() == QEvent::MouseButtonRelease)
        StatusBarClick();
    return QMainWindow::eventFilter(Watched, Event);
}

} // namespace Kelvara
