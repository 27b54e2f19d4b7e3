#pragma once

#include <stdexcept>
#include <string>

namespace Kelvara {

// Any failure of ZIP packing. The text is one line in Russian that names the path concerned and carries
// libzip's (or the system's) own reason.
class TZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Packs the file FileName into the ZIP file ZipFileName as one entry named by the file's bare name,
// deflated at the maximum level, or stored when deflating does not make it smaller, with the file's
// modification time and Unix permissions. An existing ZIP file keeps its other entries and loses an entry
// of the same name; a missing one is created. The file is streamed, so memory use does not grow with its
// size; files beyond 4 GiB get ZIP64 records. The ZIP file gets the owner, group and mode of the file it
// packs, and nobody else can read it while it is written.
//
// On success the ZIP file is on disk (fsynced), so the caller may delete FileName. On failure TZipError is
// thrown, FileName is untouched, and ZipFileName is either what it was before or (only when the final
// store-instead-of-deflate rewrite fails) a complete ZIP file that already holds the deflated entry;
// a half-written ZIP file or a temporary file is never left behind. Anything at ZipFileName other than a
// regular file is refused and left alone.
void AddFileToZip(const std::string& ZipFileName, const std::string& FileName);

// The same for the regular file open on SourceFd (read from its start; the descriptor stays the caller's), as
// the entry EntryName. SourceName names the file in messages only: whatever takes that name meanwhile is
// neither read nor packed.
void AddFileToZip(const std::string& ZipFileName, int SourceFd, const std::string& EntryName,
                  const std::string& SourceName);

// Entry name that AddFileToZip gives the file: the part after the last "/". Empty for a path that names
// no file ("dir/", "." or "..").
std::string ZipEntryName(const std::string& FileName);

} // namespace Kelvara
