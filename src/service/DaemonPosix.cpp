// The POSIX host of the service: signals become the stop request, the command-line switches drive the
// service-control layer. Everything specific to running as a daemon lives in this file.

#include "DaemonPosix.h"

#include "AtomicFile.h"
#include "FileUtils.h"
#include "MFServiceU.h"
#include "ProgramDir.h"
#include "ServiceUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace Kelvara {

namespace {

constexpr const char* LockFileName = "KelvaraSvc.lock";

// The process's own failures (not journal lines): standard error, which systemd keeps in its journal, and
// syslog when the program does not run under systemd.
void ReportFailure(const std::string& Message) {
    std::fprintf(stderr, "KelvaraSvc: %s\n", Message.c_str());
    std::fflush(stderr);
    if (!std::getenv("JOURNAL_STREAM"))
        ::syslog(LOG_ERR, "%s", Message.c_str());
}

// Readiness for a unit of Type=notify; nothing happens without NOTIFY_SOCKET.
void NotifySystemd(const char* State) {
    const char* Socket = std::getenv("NOTIFY_SOCKET");
    if (!Socket || (Socket[0] != '/' && Socket[0] != '@'))
        return;
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const std::size_t Length = std::strlen(Socket);
    if (Length >= sizeof Address.sun_path)
        return;
    std::memcpy(Address.sun_path, Socket, Length);
    if (Address.sun_path[0] == '@')
        Address.sun_path[0] = '\0';
    int Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return;
    ::sendto(Fd, State, std::strlen(State), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&Address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Length));
    ::close(Fd);
}

// One scheduler per program directory: a second instance would run the same jobs and overwrite the journal
// of the first. Takes the lock (held until the process ends) or says why it cannot.
bool LockProgramDirectory(TInstanceLock& Lock, const std::string& Directory, std::string& Error) {
    if (Lock.Acquire())
        return true;
    const int Code = errno;
    if (Code != EWOULDBLOCK) {
        Error = "Невозможно создать файл блокировки " + Lock.LockFile() + ": " + std::strerror(Code);
        return false;
    }
    // The holder wrote its process id into the lock file.
    std::string Holder;
    ReadWholeFile(Lock.LockFile(), Holder);
    while (!Holder.empty() && (Holder.back() == '\n' || Holder.back() == '\r'))
        Holder.pop_back();
    if (Holder.empty() || Holder.size() > 10 || Holder.find_first_not_of("0123456789") != std::string::npos)
        Holder.clear();
    Error = "Служба автоархивации уже запущена в каталоге " + Directory +
            (Holder.empty() ? std::string() : " (процесс " + Holder + ")") + ". Второй экземпляр не запускается.";
    return false;
}

bool SwitchIs(const std::string& Argument, const char* Name) {
    if (Argument.size() < 2 || (Argument[0] != '/' && Argument[0] != '-'))
        return false;
    return ::strcasecmp(Argument.c_str() + 1, Name) == 0;
}

} // namespace

TServiceCommandLine ParseServiceCommandLine(const std::vector<std::string>& Arguments) {
    TServiceCommandLine Line;
    for (const auto& Argument : Arguments) {
        Line.Install = Line.Install || SwitchIs(Argument, "INSTALL");
        Line.Uninstall = Line.Uninstall || SwitchIs(Argument, "UNINSTALL");
        Line.Silent = Line.Silent || SwitchIs(Argument, "SILENT");
    }
    return Line;
}

int RegisterService(bool Install, bool Silent) {
    bool Ok;
    if (Install) {
        const std::string Path = ProgramPath();
        Ok = !Path.empty() && InstallService(TKelvara::Name, TKelvara::DisplayName, Path, TKelvara::DisplayName);
    } else {
        Ok = UninstallService(TKelvara::Name);
    }
    if (!Silent) {
        if (Ok)
            std::printf("%s\n", Install ? "Служба автоархивации установлена." : "Служба автоархивации удалена.");
        else
            std::fprintf(stderr, "%s\n",
                         Install ? "Невозможно установить службу. Возможно у вас нет прав администратора."
                                 : "Невозможно удалить службу. Возможно у вас нет прав администратора.");
    }
    return Ok ? 0 : 1;
}

int RunDaemon(const std::string& Directory) {
    // Blocked before any thread exists, so every thread inherits the mask and only sigwait below sees them.
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGTERM);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);
    // A closed standard error must not end the service.
    ::signal(SIGPIPE, SIG_IGN);

    TInstanceLock Lock((std::filesystem::path(Directory) / LockFileName).string());
    std::string Error;
    if (!LockProgramDirectory(Lock, Directory, Error)) {
        ReportFailure(Error);
        return 1;
    }

    try {
        TKelvara Service(Directory);
        bool Started = false;
        Service.ServiceStart(Started);
        if (!Started) {
            ReportFailure("Служба автоархивации не запустилась.");
            return 1;
        }
        NotifySystemd("READY=1");

        int Signal = 0;
        for (;;) {
            if (::sigwait(&Signals, &Signal) != 0)
                continue;
            if (Signal != SIGHUP)
                break;
        }

        NotifySystemd("STOPPING=1");
        bool Stopped = false;
        Service.ServiceStop(Stopped);
    } catch (const std::exception& Failure) {
        ReportFailure(std::string("Ошибка службы автоархивации: ") + Failure.what());
        return 1;
    }
    return 0;
}

int ServiceMain(int argc, char** argv) {
    ::openlog("KelvaraSvc", LOG_PID, LOG_DAEMON);
    const TServiceCommandLine Line = ParseServiceCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (Line.Install || Line.Uninstall)
        return RegisterService(Line.Install, Line.Silent);
    return RunDaemon(ProgramDirectory());
}

} // namespace Kelvara
