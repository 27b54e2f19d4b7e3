#pragma once

#include <string>

namespace Kelvara {

// Every program of the product carries its version inside its file, in the ELF section of this name: eight bytes
// of VersionMagic, then the four parts of the version as little-endian 16-bit numbers (1.0.1.30 -> 1, 0, 1, 30).
inline constexpr char VersionSectionName[] = ".kelvara_version";
inline constexpr char VersionMagic[8] = {'K', 'L', 'V', 'R', 'V', 'E', 'R', '1'};

// The version that FileName carries, as "a.b.c.d"; "0.0.0.0" when the file is missing, no ELF file, or carries
// no version section.
std::string GetFileVersionText(const std::string& FileName);

} // namespace Kelvara
