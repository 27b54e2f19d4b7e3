#pragma once

#include <string>
#include <vector>

namespace Kelvara {

// What a child program gave back. ExitCode is -1 when it could not be started, was killed by a signal or ran
// past its time limit.
struct TProgramResult {
    int ExitCode = -1;
    std::string Output;
};

// Full path of an executable: Name itself when it contains "/", otherwise the first match on PATH, then in
// the usual system directories (a management window started from a desktop may lack the sbin directories).
// Empty when nothing is found.
std::string FindProgram(const std::string& Name);

// Runs Argv[0] (looked up with FindProgram) with the arguments as they stand, without a shell, so that no
// blank or quote in an argument can change what runs. Standard input and error are /dev/null; standard
// output is captured into Result.Output. Environment, when given, replaces the inherited environment
// ("NAME=value" entries). The child gets default signal handling and no descriptors beyond 0, 1 and 2.
// After TimeoutSeconds the child is killed. True when the program ran and exited with status 0.
bool RunProgram(const std::vector<std::string>& Argv, TProgramResult* Result = nullptr,
                const std::vector<std::string>* Environment = nullptr, int TimeoutSeconds = 120);

} // namespace Kelvara
