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

} // namespace Kelvara
