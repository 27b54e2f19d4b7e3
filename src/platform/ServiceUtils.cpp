#include "ServiceUtils.h"

#include "TextUtils.h"

#include "AtomicFile.h"
#include "RunProgram.h"
#include "ServiceTemplates.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace Kelvara {

namespace {

namespace fs = std::filesystem;

std::mutex ConfigMutex;
TServiceControlConfig CurrentConfig;

// A stop lets a running backup finish first; only after this long does the init system give up on it.
constexpr int StopTimeoutSeconds = 1800;
constexpr const char* SystemdStopTimeout = "30min";
// The search path of the programs that the tools and the init script run themselves.
constexpr const char* SystemPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

TServiceControlConfig Config() {
    std::lock_guard Lock(ConfigMutex);
    return CurrentConfig;
}

TServiceBackend BackendOf(const TServiceControlConfig& Config) {
    if (Config.Backend != TServiceBackend::Auto)
        return Config.Backend;
    std::error_code Error;
    return fs::is_directory(Config.SystemdMarker, Error) ? TServiceBackend::Systemd : TServiceBackend::SysV;
}

bool IsRegularFile(const std::string& Path) {
    struct stat Info {};
    return stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

// Replaces every @KEY@ of Values in one pass; inserted text is never scanned again, so a description that
// happens to contain "@DAEMON@" stays as it is.
std::string FillTemplate(const std::string& Template, const std::map<std::string, std::string>& Values) {
    std::string Out;
    size_t Pos = 0;
    while (Pos < Template.size()) {
        size_t Open = Template.find('@', Pos);
        if (Open == std::string::npos)
            break;
        size_t Close = Template.find('@', Open + 1);
        if (Close == std::string::npos)
            break;
        auto Found = Values.find(Template.substr(Open + 1, Close - Open - 1));
        if (Found == Values.end()) {
            Out.append(Template, Pos, Open + 1 - Pos);
            Pos = Open + 1;
            continue;
        }
        Out.append(Template, Pos, Open - Pos);
        Out += Found->second;
        Pos = Close + 1;
    }
    Out.append(Template, Pos, std::string::npos);
    return Out;
}

bool HasControlCharacters(const std::string& Text) {
    for (char C : Text) {
        unsigned char U = static_cast<unsigned char>(C);
        if (U < 32 || U == 127)
            return true;
    }
    return false;
}

// The management window hands over the program path "in double quotes"; the command line may give it bare.
bool PlainProgramPath(const std::string& Given, std::string& Path) {
    Path = Given;
    size_t First = Path.find_first_not_of(' ');
    size_t Last = Path.find_last_not_of(' ');
    if (First == std::string::npos)
        return false;
    Path = Path.substr(First, Last - First + 1);
    if (Path.size() >= 2 && Path.front() == '"' && Path.back() == '"')
        Path = Path.substr(1, Path.size() - 2);
    return !Path.empty() && Path.front() == '/' && !HasControlCharacters(Path);
}

std::string ShellQuote(const std::string& Text) {
    std::string Out = "'";
    for (char C : Text) {
        if (C == '\'')
            Out += "'\\''";
        else
            Out += C;
    }
    return Out + "'";
}

// Reads back one shell word as ShellQuote writes it (quoted parts, backslash escapes, plain characters).
bool ShellUnquote(const std::string& Word, std::string& Out) {
    Out.clear();
    size_t I = 0;
    while (I < Word.size()) {
        char C = Word[I];
        if (C == '\'') {
            size_t End = Word.find('\'', I + 1);
            if (End == std::string::npos)
                return false;
            Out.append(Word, I + 1, End - I - 1);
            I = End + 1;
        } else if (C == '\\') {
            if (I + 1 >= Word.size())
                return false;
            Out += Word[I + 1];
            I += 2;
        } else if (C == '"' || C == '$' || C == '`' || C == ' ' || C == '\t') {
            return false; // never written by ShellQuote; refuse rather than guess
        } else {
            Out += C;
            ++I;
        }
    }
    return true;
}

// ExecStart= takes C-style escapes inside double quotes, "%" starts a specifier and "$" a variable.
std::string SystemdQuote(const std::string& Path) {
    std::string Out = "\"";
    for (char C : Path) {
        switch (C) {
        case '\\':
            Out += "\\\\";
            break;
        case '"':
            Out += "\\\"";
            break;
        case '%':
            Out += "%%";
            break;
        case '$':
            Out += "$$";
            break;
        default:
            Out += C;
        }
    }
    return Out + "\"";
}

std::string SystemdText(const std::string& Text) {
    std::string Out;
    for (char C : PlainLine(Text)) {
        if (C == '%')
            Out += "%%";
        else
            Out += C;
    }
    // A backslash at the end of a line continues the directive on the next one.
    while (!Out.empty() && Out.back() == '\\')
        Out.pop_back();
    return Out;
}

std::string ReadText(const std::string& Path) {
    std::string Text;
    if (!ReadWholeFile(Path, Text))
        return {};
    return Text;
}

void RemoveFile(const std::string& Path) {
    std::error_code Ignored;
    fs::remove(Path, Ignored);
}

// ----- systemd -----

namespace Systemd {

std::string UnitName(const std::string& Stem) {
    return Stem + ".service";
}

std::string UnitPath(const TServiceControlConfig& Config, const std::string& Stem) {
    return (fs::path(Config.UnitDir) / UnitName(Stem)).string();
}

bool Systemctl(const TServiceControlConfig& Config, std::vector<std::string> Args, TProgramResult* Result = nullptr) {
    if (Config.Systemctl.empty() || Config.Systemctl.front() != '/')
        return false;
    Args.insert(Args.begin(), Config.Systemctl);
    return RunProgram(Args, Result);
}

std::map<std::string, std::string> Show(const TServiceControlConfig& Config, const std::string& Stem) {
    std::map<std::string, std::string> Properties;
    TProgramResult Result;
    if (!Systemctl(Config, {"show", "-p", "ActiveState,LoadState", UnitName(Stem)}, &Result))
        return Properties;
    std::istringstream Lines(Result.Output);
    std::string Line;
    while (std::getline(Lines, Line)) {
        size_t Equal = Line.find('=');
        if (Equal != std::string::npos)
            Properties[Line.substr(0, Equal)] = Line.substr(Equal + 1);
    }
    return Properties;
}

// Our own unit file, or a unit that systemd knows from elsewhere. A masked or broken unit is there too: its
// state reads as unknown, and it is neither overwritten nor removed by this layer.
bool Exists(const TServiceControlConfig& Config, const std::string& Stem) {
    std::error_code Error;
    if (fs::exists(fs::symlink_status(UnitPath(Config, Stem), Error)))
        return true;
    const std::string LoadState = Show(Config, Stem)["LoadState"];
    return !LoadState.empty() && LoadState != "not-found";
}

uint32_t State(const TServiceControlConfig& Config, const std::string& Stem) {
    auto Properties = Show(Config, Stem);
    if (Properties["LoadState"] != "loaded")
        return 0;
    const std::string& Active = Properties["ActiveState"];
    if (Active == "active")
        return SERVICE_RUNNING;
    if (Active == "activating" || Active == "reloading")
        return SERVICE_START_PENDING;
    if (Active == "deactivating")
        return SERVICE_STOP_PENDING;
    if (Active == "inactive" || Active == "failed")
        return SERVICE_STOPPED;
    return 0;
}

bool Install(const TServiceControlConfig& Config, const std::string& Stem, const std::string& DisplayName,
             const std::string& Program, const std::string& Description) {
    if (Exists(Config, Stem))
        return false;
    std::string Unit = FillTemplate(SystemdUnitTemplate, {{"DISPLAY_NAME", PlainLine(DisplayName)},
                                                          {"DESCRIPTION", SystemdText(Description)},
                                                          {"EXEC_START", SystemdQuote(Program)},
                                                          {"STOP_TIMEOUT", SystemdStopTimeout}});
    const std::string Path = UnitPath(Config, Stem);
    if (!WriteFileAtomically(Path, Unit, 0644))
        return false;
    if (Systemctl(Config, {"daemon-reload"}) && Systemctl(Config, {"enable", UnitName(Stem)}))
        return true;
    RemoveFile(Path);
    Systemctl(Config, {"daemon-reload"});
    return false;
}

bool Uninstall(const TServiceControlConfig& Config, const std::string& Stem) {
    const std::string Path = UnitPath(Config, Stem);
    // Only a unit that this layer wrote is removed; one shipped elsewhere belongs to its package.
    if (!IsRegularFile(Path))
        return false;
    // Like a service marked for deletion: a running one is asked to stop and finishes its work meanwhile.
    Systemctl(Config, {"stop", "--no-block", UnitName(Stem)});
    if (!Systemctl(Config, {"disable", UnitName(Stem)}))
        return false;
    std::error_code Error;
    if (!fs::remove(Path, Error))
        return false;
    Systemctl(Config, {"daemon-reload"});
    return true;
}

bool Start(const TServiceControlConfig& Config, const std::string& Stem) {
    return Exists(Config, Stem) && Systemctl(Config, {"start", "--no-block", UnitName(Stem)});
}

bool Stop(const TServiceControlConfig& Config, const std::string& Stem) {
    return Exists(Config, Stem) && Systemctl(Config, {"stop", "--no-block", UnitName(Stem)});
}

} // namespace Systemd

// ----- SysV init -----

namespace SysV {

std::string ScriptPath(const TServiceControlConfig& Config, const std::string& Stem) {
    return (fs::path(Config.InitDir) / Stem).string();
}

// The root that update-rc.d works below: "" for the real "/etc/init.d", "X" for "X/etc/init.d".
bool UpdateRcRoot(const TServiceControlConfig& Config, std::string& Root) {
    std::string Dir = fs::path(Config.InitDir).lexically_normal().string();
    while (Dir.size() > 1 && Dir.back() == '/')
        Dir.pop_back();
    const std::string Tail = "/etc/init.d";
    if (Dir.size() < Tail.size() || Dir.compare(Dir.size() - Tail.size(), Tail.size(), Tail) != 0)
        return false;
    Root = Dir.substr(0, Dir.size() - Tail.size());
    return true;
}

bool UpdateRc(const TServiceControlConfig& Config, const std::vector<std::string>& Args) {
    std::string Root;
    if (!UpdateRcRoot(Config, Root))
        return false;
    if (Config.UpdateRcD.empty() || Config.UpdateRcD.front() != '/')
        return false;
    std::vector<std::string> Argv{Config.UpdateRcD};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    // update-rc.d runs systemctl and insserv by name: they come from the system's directories, not the caller's.
    std::vector<std::string> Environment;
    for (char** Entry = environ; *Entry; ++Entry) {
        const std::string Text(*Entry);
        if (Text.rfind("DPKG_ROOT=", 0) != 0 && Text.rfind("PATH=", 0) != 0)
            Environment.push_back(Text);
    }
    Environment.push_back(SystemPath);
    if (!Root.empty())
        Environment.push_back("DPKG_ROOT=" + Root);
    return RunProgram(Argv, nullptr, &Environment);
}

// The init script runs the way "service" runs it: with a clean environment, so the daemon does not inherit
// the management window's.
bool RunScript(const std::string& Script, const std::string& Action) {
    std::vector<std::string> Environment{SystemPath};
    for (const char* Name : {"LANG", "LC_ALL", "LANGUAGE", "TZ"})
        if (const char* Value = std::getenv(Name))
            Environment.push_back(std::string(Name) + "=" + Value);
    return RunProgram({Script, Action}, nullptr, &Environment);
}

struct TScriptSettings {
    std::string Daemon;
    std::string PidFile;
    std::string StopFile;
};

bool ReadScriptSettings(const std::string& Script, TScriptSettings& Settings) {
    std::string Text = ReadText(Script);
    std::istringstream Lines(Text);
    std::string Line;
    std::map<std::string, std::string*> Wanted{
        {"DAEMON", &Settings.Daemon}, {"PIDFILE", &Settings.PidFile}, {"STOPFILE", &Settings.StopFile}};
    while (std::getline(Lines, Line)) {
        size_t Equal = Line.find('=');
        if (Equal == std::string::npos)
            continue;
        auto Found = Wanted.find(Line.substr(0, Equal));
        if (Found == Wanted.end() || !Found->second->empty())
            continue;
        if (!ShellUnquote(Line.substr(Equal + 1), *Found->second))
            return false;
    }
    return !Settings.Daemon.empty() && !Settings.PidFile.empty();
}

pid_t ReadPid(const std::string& PidFile) {
    std::string Text = ReadText(PidFile);
    size_t End = Text.find_first_not_of("0123456789");
    std::string Digits = Text.substr(0, End);
    if (Digits.empty() || Digits.size() > 9)
        return 0;
    long Value = std::strtol(Digits.c_str(), nullptr, 10);
    return Value > 1 ? static_cast<pid_t>(Value) : 0;
}

// The program a process runs. Only root may read the link of another user's process; anyone else (a
// management window without rights still shows the state) gets the program name the process was started
// with, which start-stop-daemon sets to the path it executed.
std::string ProcessProgram(pid_t Pid) {
    const std::string Proc = "/proc/" + std::to_string(Pid);
    std::error_code Error;
    fs::path Exe = fs::read_symlink(Proc + "/exe", Error);
    if (!Error)
        return Exe.string();
    if (Error != std::errc::permission_denied && Error != std::errc::operation_not_permitted)
        return {};
    std::string CommandLine = ReadText(Proc + "/cmdline");
    return CommandLine.substr(0, CommandLine.find('\0'));
}

enum class TProcess { Gone, Starting, Running };

// A pid file can outlive its process and the number can be reused: only a live process that runs the
// script's program counts. Just after the start, start-stop-daemon has forked but not yet executed it.
TProcess ServiceProcess(const TScriptSettings& Settings, pid_t& Pid) {
    Pid = ReadPid(Settings.PidFile);
    if (Pid <= 0 || (kill(Pid, 0) != 0 && errno != EPERM))
        return TProcess::Gone;
    std::string Running = ProcessProgram(Pid); // empty for a process that has ended but is not yet reaped
    if (Running.empty())
        return TProcess::Gone;
    std::error_code Error;
    std::string Program = fs::weakly_canonical(Settings.Daemon, Error).string();
    if (Error)
        Program = Settings.Daemon;
    // A program file replaced while the service runs shows as "(deleted)"; it is still the service.
    if (Running == Program || Running == Program + " (deleted)" || Running == Settings.Daemon)
        return TProcess::Running;
    if (fs::path(Running).filename() == "start-stop-daemon")
        return TProcess::Starting;
    return TProcess::Gone;
}

// Installing, starting and stopping a system service is for root; the script would otherwise run the
// service as whoever clicked.
bool IsRoot() {
    return geteuid() == 0;
}

bool Exists(const TServiceControlConfig& Config, const std::string& Stem) {
    return IsRegularFile(ScriptPath(Config, Stem));
}

uint32_t State(const TServiceControlConfig& Config, const std::string& Stem) {
    TScriptSettings Settings;
    if (!Exists(Config, Stem) || !ReadScriptSettings(ScriptPath(Config, Stem), Settings))
        return 0;
    pid_t Pid = 0;
    switch (ServiceProcess(Settings, Pid)) {
    case TProcess::Gone:
        return SERVICE_STOPPED;
    case TProcess::Starting:
        return SERVICE_START_PENDING;
    case TProcess::Running:
        break;
    }
    if (!Settings.StopFile.empty() && ReadPid(Settings.StopFile) == Pid)
        return SERVICE_STOP_PENDING;
    return SERVICE_RUNNING;
}

bool Install(const TServiceControlConfig& Config, const std::string& Stem, const std::string& DisplayName,
             const std::string& Program, const std::string& Description) {
    std::string Root;
    if (!IsRoot() || Exists(Config, Stem) || !UpdateRcRoot(Config, Root) || Config.StartStopDaemon.empty() ||
        Config.StartStopDaemon.front() != '/' || HasControlCharacters(Config.StartStopDaemon))
        return false;
    const std::string RunDir = fs::path(Config.RunDir).lexically_normal().string();
    std::string Script =
        FillTemplate(SysVInitTemplate, {{"NAME", Stem},
                                        {"DISPLAY_NAME", PlainLine(DisplayName)},
                                        {"DESCRIPTION", PlainLine(Description)},
                                        {"DAEMON", ShellQuote(Program)},
                                        {"START_STOP_DAEMON", ShellQuote(Config.StartStopDaemon)},
                                        {"PID_FILE", ShellQuote((fs::path(RunDir) / (Stem + ".pid")).string())},
                                        {"STOP_FILE", ShellQuote((fs::path(RunDir) / (Stem + ".stopping")).string())},
                                        {"STOP_TIMEOUT", std::to_string(StopTimeoutSeconds)}});
    const std::string Path = ScriptPath(Config, Stem);
    if (!WriteFileAtomically(Path, Script, 0755))
        return false;
    if (UpdateRc(Config, {Stem, "defaults"}))
        return true;
    RemoveFile(Path);
    return false;
}

bool Start(const TServiceControlConfig& Config, const std::string& Stem) {
    TScriptSettings Settings;
    if (!IsRoot() || !Exists(Config, Stem) || !ReadScriptSettings(ScriptPath(Config, Stem), Settings))
        return false;
    // As with a service that is running or still stopping, a start is refused rather than reported as done
    // while the old process is about to end.
    pid_t Pid = 0;
    if (ServiceProcess(Settings, Pid) != TProcess::Gone)
        return false;
    return RunScript(ScriptPath(Config, Stem), "start");
}

// Only asks: the management window calls this on its user-interface thread, and the service may first
// finish a backup that takes hours.
bool RequestStop(const TScriptSettings& Settings) {
    pid_t Pid = 0;
    if (ServiceProcess(Settings, Pid) != TProcess::Running)
        return false;
    if (!Settings.StopFile.empty())
        WriteFileAtomically(Settings.StopFile, std::to_string(Pid) + "\n", 0644);
    return kill(Pid, SIGTERM) == 0;
}

bool Stop(const TServiceControlConfig& Config, const std::string& Stem) {
    TScriptSettings Settings;
    if (!IsRoot() || !Exists(Config, Stem) || !ReadScriptSettings(ScriptPath(Config, Stem), Settings))
        return false;
    return RequestStop(Settings);
}

bool Uninstall(const TServiceControlConfig& Config, const std::string& Stem) {
    if (!IsRoot() || !Exists(Config, Stem))
        return false;
    const std::string Path = ScriptPath(Config, Stem);
    TScriptSettings Settings;
    bool HaveSettings = ReadScriptSettings(Path, Settings);
    if (HaveSettings && RequestStop(Settings)) {
        // A short grace period for an idle service; one busy with a backup finishes it on its own, like a
        // Windows service marked for deletion.
        pid_t Pid = 0;
        for (int Try = 0; Try < 50 && ServiceProcess(Settings, Pid) != TProcess::Gone; ++Try)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!UpdateRc(Config, {"-f", Stem, "remove"}))
        return false;
    std::error_code Error;
    if (!fs::remove(Path, Error))
        return false;
    if (HaveSettings) {
        pid_t Pid = 0;
        if (ServiceProcess(Settings, Pid) == TProcess::Gone) {
            RemoveFile(Settings.PidFile);
            if (!Settings.StopFile.empty())
                RemoveFile(Settings.StopFile);
        }
    }
    return true;
}

} // namespace SysV

} // namespace

void SetServiceControlConfig(const TServiceControlConfig& Config) {
    std::lock_guard Lock(ConfigMutex);
    CurrentConfig = Config;
}

TServiceControlConfig ServiceControlConfig() {
    return Config();
}

TServiceBackend ActiveServiceBackend() {
    return BackendOf(Config());
}

bool IsValidServiceName(const std::string& Name) {
    if (Name.empty() || Name.size() > 64 || Name.front() == '-' || Name.front() == '.')
        return false;
    for (char C : Name) {
        unsigned char U = static_cast<unsigned char>(C);
        if (!(std::isalnum(U) && U < 128) && C != '-' && C != '_' && C != '.')
            return false;
    }
    return true;
}

std::string ServiceFileStem(const std::string& Name) {
    std::string Stem = Name;
    for (char& C : Stem)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Stem;
}

namespace {

// Hands one operation to the active back end, for a valid name only; anything that goes wrong reads as Failed,
// since none of the public functions may raise.
template <typename TResult, typename TCall> TResult OnBackend(const std::string& Name, TResult Failed, TCall Call) {
    try {
        if (!IsValidServiceName(Name))
            return Failed;
        const TServiceControlConfig Current = Config();
        return Call(Current, ServiceFileStem(Name), BackendOf(Current) == TServiceBackend::Systemd);
    } catch (...) {
        return Failed;
    }
}

} // namespace

bool ServiceExists(const std::string& Name) {
    return OnBackend(Name, false, [](const TServiceControlConfig& Current, const std::string& Stem, bool UseSystemd) {
        return UseSystemd ? Systemd::Exists(Current, Stem) : SysV::Exists(Current, Stem);
    });
}

bool StartServiceByName(const std::string& Name) {
    return OnBackend(Name, false, [](const TServiceControlConfig& Current, const std::string& Stem, bool UseSystemd) {
        return UseSystemd ? Systemd::Start(Current, Stem) : SysV::Start(Current, Stem);
    });
}

bool StopServiceByName(const std::string& Name) {
    return OnBackend(Name, false, [](const TServiceControlConfig& Current, const std::string& Stem, bool UseSystemd) {
        return UseSystemd ? Systemd::Stop(Current, Stem) : SysV::Stop(Current, Stem);
    });
}

void GetServiceStatus(const std::string& Name, TServiceStatus& Status) {
    Status = TServiceStatus{};
    Status.CurrentState = OnBackend(Name, std::uint32_t{0},
                                    [](const TServiceControlConfig& Current, const std::string& Stem, bool UseSystemd) {
                                        return UseSystemd ? Systemd::State(Current, Stem) : SysV::State(Current, Stem);
                                    });
}

bool InstallService(const std::string& Name, const std::string& DisplayName, const std::string& ProgramPath,
                    const std::string& ServiceDescription) {
    std::string Program;
    if (!PlainProgramPath(ProgramPath, Program))
        return false;
    return OnBackend(Name, false, [&](const TServiceControlConfig& Current, const std::string& Stem, bool UseSystemd) {
        return UseSystemd ? Systemd::Install(Current, Stem, DisplayName, Program, ServiceDescription)
                          : SysV::Install(Current, Stem, DisplayName, Program, ServiceDescription);
    });
}

bool UninstallService(const std::string& Name) {
    return OnBackend(Name, false, [](const TServiceControlConfig& Current, const std::string& Stem, bool UseSystemd) {
        return UseSystemd ? Systemd::Uninstall(Current, Stem) : SysV::Uninstall(Current, Stem);
    });
}

} // namespace Kelvara
