#pragma once

#include <string>
#include <vector>

namespace Kelvara {

// The switches of the service program: "INSTALL", "UNINSTALL" and "SILENT", each introduced by "/" or "-",
// in any letter case. Other arguments are ignored.
struct TServiceCommandLine {
    bool Install = false;
    bool Uninstall = false;
    bool Silent = false;
};

TServiceCommandLine ParseServiceCommandLine(const std::vector<std::string>& Arguments);

// Registers (Install true) or removes the service "Kelvara" with this program's own path. Without Silent one
// line tells the result (standard output on success, standard error on failure). Returns the exit status.
int RegisterService(bool Install, bool Silent);

// Runs the service in the foreground until SIGTERM or SIGINT; SIGHUP is ignored. Directory holds the shared
// files and the lock that keeps a second instance out. Must be called before any other thread exists.
// Returns the exit status: 0 after a clean stop.
int RunDaemon(const std::string& Directory);

// The whole program: the switches, or else the service in the foreground.
int ServiceMain(int argc, char** argv);

} // namespace Kelvara
