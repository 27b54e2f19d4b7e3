#pragma once

#include <string>

namespace Kelvara {

// Directory of the running program file (symlinks resolved), never the current directory.
// Both programs live in one directory and share their files there.
std::string ProgramDirectory();

// Full path of the running program file.
std::string ProgramPath();

// ProgramDirectory() joined with Name.
std::string ProgramFile(const std::string& Name);

} // namespace Kelvara
