#pragma once

#include "ZipPacker.h" // TZipError

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Kelvara {

// Names of the file entries of ZipFileName, in their order in the archive (folder entries left out). Throws
// TZipError when the file cannot be opened as a ZIP archive.
std::vector<std::string> ZipFileEntries(const std::string& ZipFileName);

// The one entry of ZipFileName whose name ends in ".fbk" (any letter case): what the backup job packs. Throws
// TZipError when the archive holds no such entry or more than one.
std::string SingleBackupEntry(const std::string& ZipFileName);

// Unpacks the entry EntryName of ZipFileName into the file Target, which must exist already (made empty by the
// caller, with the owner and mode it should have): written from its start, truncated to the entry's size and
// fsynced. The bytes written are checked against the entry's size and CRC-32. On any failure TZipError is thrown
// and Target is left empty: no half or corrupt copy survives to be restored from.
void ExtractZipEntry(const std::string& ZipFileName, const std::string& EntryName, const std::string& Target);

// CRC-32 (the polynomial of ZIP and zlib) of Size bytes, continuing from Crc (0 to start).
std::uint32_t Crc32(std::uint32_t Crc, const void* Data, std::size_t Size);

} // namespace Kelvara
