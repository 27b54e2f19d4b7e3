#pragma once

#include <cstdint>
#include <string>

namespace Kelvara {

// The state record of a service; only CurrentState is used. All zeros when the state cannot be read.
struct TServiceStatus {
    uint32_t ServiceType = 0;
    uint32_t CurrentState = 0;
    uint32_t ControlsAccepted = 0;
    uint32_t Win32ExitCode = 0;
    uint32_t ServiceSpecificExitCode = 0;
    uint32_t CheckPoint = 0;
    uint32_t WaitHint = 0;
};

enum TServiceState : uint32_t {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
};

// None of these raises or shows anything; failures (not root, systemctl or update-rc.d refused) give false.
bool ServiceExists(const std::string& Name);
bool StartServiceByName(const std::string& Name);
bool StopServiceByName(const std::string& Name);
void GetServiceStatus(const std::string& Name, TServiceStatus& Status);
bool InstallService(const std::string& Name, const std::string& DisplayName, const std::string& ProgramPath,
                    const std::string& ServiceDescription);
bool UninstallService(const std::string& Name);

// Where the service-control layer looks and which init system it drives. The defaults are the real system;
// tests point the directories at a sandbox and force a back end.
enum class TServiceBackend {
    Auto,    // systemd when SystemdMarker exists (the system was booted with systemd), SysV init otherwise
    Systemd, // unit file in UnitDir, driven with Systemctl
    SysV,    // LSB init script in InitDir, UpdateRcD, StartStopDaemon, pid file in RunDir
};

struct TServiceControlConfig {
    TServiceBackend Backend = TServiceBackend::Auto;
    std::string SystemdMarker = "/run/systemd/system";
    std::string UnitDir = "/etc/systemd/system";
    // update-rc.d knows only "{root}/etc/init.d"; a directory of that form below another root is handed to
    // it as that root (DPKG_ROOT).
    std::string InitDir = "/etc/init.d";
    std::string RunDir = "/run";
    // The tools run as root, so they are never looked up on the caller's PATH: these files are run (and the
    // init script names StartStopDaemon), and update-rc.d gets the system's PATH for what it runs itself.
    std::string Systemctl = "/usr/bin/systemctl";
    std::string UpdateRcD = "/usr/sbin/update-rc.d";
    std::string StartStopDaemon = "/usr/sbin/start-stop-daemon";
};

void SetServiceControlConfig(const TServiceControlConfig& Config);
TServiceControlConfig ServiceControlConfig();

// The init system that the functions above drive under the present configuration (never Auto).
TServiceBackend ActiveServiceBackend();

// A service name becomes a file name and a command argument: letters, digits, "-", "_" and "." only, not
// starting with "-" or ".", at most 64 characters.
bool IsValidServiceName(const std::string& Name);

// The file name stem of a service: the lower-case name ("Kelvara" -> "kelvara").
std::string ServiceFileStem(const std::string& Name);

} // namespace Kelvara
