#pragma once

#include <chrono>

namespace Kelvara {

// Pause points for the fault runs (scripts/fault_runs.sh and the FaultRun tests), which kill the service with
// kill -9 inside a chosen step. With KELVARA_TEST_PAUSE set to "step:milliseconds[,step:milliseconds...]" the
// program sleeps that long each time it reaches a named step:
//   backup     the server has reported the end of the backup; the ".part" file is not yet checked or renamed;
//   retention  before each deletion of an old archive;
//   zip        once while libzip writes a ZIP file, its temporary file "{zip}.XXXXXX" present.
// Without the variable (as always in production) no step pauses and nothing else changes. Unknown steps, bad
// numbers and pauses beyond a minute are ignored.
std::chrono::milliseconds FaultPauseOf(const char* Step);
// Sleeps for FaultPauseOf(Step), if any.
void FaultPause(const char* Step);

} // namespace Kelvara
