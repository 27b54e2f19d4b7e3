/*
 * Turns the service's installed flag and state into the label and command switches the window
 * shows. It runs the four service commands through the service-control layer, supplies their
 * messages and decides when a start or stop has settled. It also makes the list-side decisions:
 * warnings and captions per command, the closing question, removing one record from the database
 * file and saving a check mark. Nothing here touches widgets; callers pass in records and file
 * names and act on the values returned.
 */
#include "MainFlows.h"

#include "ServiceUtils.h"

#include <filesystem>
#include <unistd.h>

namespace Kelvara {

std::string KelvaraServiceDescription() {
    return std::string("Служба для автоматической архивации баз данных Firebird - ") + ProductAddress;
}

// Maps a state code of an installed service to its label; any code not listed, including 0, gets
// the unknown-state text.
std::string ServiceStateText(std::uint32_t State) {
    switch (State) {
    case SERVICE_STOPPED:
        return "Служба автоархивации остановлена";
    case SERVICE_START_PENDING:
        return "Служба автоархивации запускается...";
    case SERVICE_STOP_PENDING:
        return "Служба автоархивации останавливается...";
    case SERVICE_RUNNING:
        return "Служба автоархивации работает";
    case SERVICE_CONTINUE_PENDING:
        return "SERVICE_CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return "SERVICE_PAUSE_PENDING";
    case SERVICE_PAUSED:
        return "Пауза";
    default:
        return "Статус службы автоархивации неизвестен";
    }
}

TServiceView MakeServiceView(bool Installed, std::uint32_t State) {
    TServiceView View;
    View.Installed = Installed;
    // An uninstalled service reports State 0 whatever code was passed, and only Install is offered
    // for it.
    View.State = Installed ? State : 0;
    if (!Installed) {
        View.StatusText = "Служба автоархивации не установлена";
        View.CanInstall = true;
        View.CanUninstall = View.CanStart = View.CanStop = false;
        return View;
    }
    View.StatusText = ServiceStateText(State);
    View.Running = State == SERVICE_RUNNING;
    View.CanInstall = false;
    // Example: a stopped service allows uninstall and start but not stop; a start-pending one
    // allows start only, since CanStart is any state other than running and uninstall needs
    // exactly stopped.
    View.CanUninstall = State == SERVICE_STOPPED;
    View.CanStart = State != SERVICE_RUNNING;
    View.CanStop = State == SERVICE_RUNNING;
    return View;
}

TServiceView ReadServiceView() {
    // The status is queried only once the service is known to exist; otherwise the view is the
    // not-installed one.
    if (!ServiceExists(KelvaraServiceName))
        return MakeServiceView(false, 0);
    TServiceStatus Status;
    GetServiceStatus(KelvaraServiceName, Status);
    return MakeServiceView(true, Status.CurrentState);
}

bool RunServiceCommand(TServiceCommand Command, const std::string& ProgramDir) {
    switch (Command) {
    case TServiceCommand::Install: {
        // The registered program is ServiceProgramName inside ProgramDir, and its full path is
        // wrapped in double quotes.
        const std::string Program = (std::filesystem::path(ProgramDir) / ServiceProgramName).string();
        return InstallService(KelvaraServiceName, KelvaraServiceDisplayName, "\"" + Program + "\"",
                              KelvaraServiceDescription());
    }
    case TServiceCommand::Uninstall:
        return UninstallService(KelvaraServiceName);
    case TServiceCommand::Start:
        return StartServiceByName(KelvaraServiceName);
    case TServiceCommand::Stop:
        return StopServiceByName(KelvaraServiceName);
    }
    // Reached only for a value outside the four enumerators, which counts as a failure.
    return false;
}

const char* ServiceCommandSuccessText(TServiceCommand Command) {
    switch (Command) {
    case TServiceCommand::Install:
        return "Служба автоархивации установлена.";
    case TServiceCommand::Uninstall:
        return "Служба автоархивации удалена.";
    case TServiceCommand::Start:
        return "Служба автоархивации запущена.";
    case TServiceCommand::Stop:
        return "Служба автоархивации остановлена.";
    }
    return "";
}

const char* ServiceCommandFailureText(TServiceCommand Command) {
    switch (Command) {
    case TServiceCommand::Install:
        return "Невозможно установить службу. Возможно у вас нет прав администратора.";
    case TServiceCommand::Uninstall:
        return "Невозможно удалить службу. Возможно у вас нет прав администратора.";
    case TServiceCommand::Start:
        return "Невозможно запустить службу. Возможно у вас нет прав администратора.";
    case TServiceCommand::Stop:
        return "Невозможно остановить службу. Возможно у вас нет прав администратора.";
    }
    return "";
}

// A service that has disappeared counts as settled, so refreshing stops instead of waiting for a
// state it cannot reach; install and uninstall need no settling.
bool ServiceCommandSettled(TServiceCommand Command, const TServiceView& View) {
    switch (Command) {
    case TServiceCommand::Start:
        return !View.Installed || View.State == SERVICE_RUNNING;
    case TServiceCommand::Stop:
        return !View.Installed || View.State == SERVICE_STOPPED;
    default:
        return true;
    }
}

TQuestion ClosingQuestion(std::uint32_t ServiceState) {
    // Running: a plain question defaulting to No. Any other state, pending ones included, gets a
    // warning defaulting to Yes.
    if (ServiceState == SERVICE_RUNNING)
        return {"Завершить программу?", TMsgIcon::Question, TMsgButton::No};
    return {"Служба автоархивации баз данных Firebird не запущенна. Завершить программу всё равно?", TMsgIcon::Warning,
            TMsgButton::Yes};
}

std::string NoSelectionWarning(TBaseCommand Command) {
    switch (Command) {
    case TBaseCommand::Edit:
        return "Выделите базу для редактирования.";
    case TBaseCommand::Remove:
        return "Выделите базу для удаления.";
    case TBaseCommand::Backup:
        return "Выделите базу для архивации.";
    case TBaseCommand::Restore:
        return "";
    case TBaseCommand::Validation:
        return "Выделите базу для проверки.";
    case TBaseCommand::Optimization:
        return "Выделите базу для оптимизации.";
    case TBaseCommand::Script:
        return "Выделите базу для выполнения скрипта.";
    }
    return "";
}

std::string CommandCaption(TBaseCommand Command, const std::string& Description) {
    switch (Command) {
    case TBaseCommand::Edit:
        return "Редактировать базу данных: " + Description;
    case TBaseCommand::Remove:
        // The removal's caption is the application title, with no description in it.
        return ApplicationTitle;
    case TBaseCommand::Backup:
        return "Ручная архивация: " + Description;
    case TBaseCommand::Restore:
        return "Восстановление базы из архива";
    case TBaseCommand::Validation:
        return "Проверка базы данных на ошибки: " + Description;
    case TBaseCommand::Optimization:
        return "Оптимизация работы базы данных : " + Description;
    case TBaseCommand::Script:
        return "Выполнение скрипта: " + Description;
    }
    return "";
}

std::string RemoveQuestion(const std::string& Description) {
    return "Удалить зарегистрированную базу \"" + Description + "\"?";
}

TRemoveResult RemoveBaseRecord(const std::vector<const TFirebirdBase*>& Records, std::size_t Position,
                               const std::string& FileName) {
    // An out-of-range Position or a database file that does not exist gives NoAccess before
    // anything is locked or written.
    if (Position >= Records.size() || ::access(FileName.c_str(), F_OK) != 0)
        return TRemoveResult::NoAccess;
    // Rest keeps list order without Position; example: three records and Position 1 leave records
    // 0 and 2, in that order.
    std::vector<const TFirebirdBase*> Rest;
    Rest.reserve(Records.size());
    for (std::size_t N = 0; N < Records.size(); ++N)
        if (N != Position)
            Rest.push_back(Records[N]);
    try {
        // The comparison and the save both happen while the lock is held; a file that differs from
        // Records returns Changed with nothing written.
        TConfigLock Lock(FileName);
        if (!BaseFileUnchanged(Records, FileName))
            return TRemoveResult::Changed;
        SaveBaseRecords(Rest, FileName);
    } catch (const std::exception&) {
        return TRemoveResult::NoAccess;
    }
    return TRemoveResult::Removed;
}

void SaveActiveFlag(TFirebirdBase& Base, bool Active) {
    const bool Old = Base.Active;
    Base.Active = Active;
    try {
        Base.Save();
    } catch (...) {
        // On a failed save the record keeps the flag it had before the call, and the exception is
        // rethrown unchanged.
        Base.Active = Old;
        throw;
    }
}

} // namespace Kelvara
