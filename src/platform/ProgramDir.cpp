/*
 * Finds the running program's file through /proc/self/exe and builds paths to files beside it.
 */
#include "ProgramDir.h"

#include <filesystem>
#include <system_error>

namespace Kelvara {

std::string ProgramPath() {
    std::error_code Error;
    auto Path = std::filesystem::canonical("/proc/self/exe", Error);
    return Error ? std::string() : Path.string();
}

std::string ProgramDirectory() {
    const std::string Path = ProgramPath();
    // Falls back to "/" so that ProgramFile still yields an absolute path.
    if (Path.empty())
        return "/";
    return std::filesystem::path(Path).parent_path().string();
}

std::string ProgramFile(const std::string& Name) {
    return (std::filesystem::path(ProgramDirectory()) / Name).string();
}

} // namespace Kelvara
