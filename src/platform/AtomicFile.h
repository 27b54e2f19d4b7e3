#pragma once

#include <string>
#include <sys/types.h>

namespace Kelvara {

// Replaces Path with Content so that a reader sees either the old file or the new one, never half of
// either: the text goes to a temporary file in the same directory, is flushed to disk and renamed over
// Path. Returns false (and leaves Path as it was) when any step fails; errno tells why.
bool WriteFileAtomically(const std::string& Path, const std::string& Content, mode_t Mode = 0644);

// Flushes a directory's entries (a rename or a new file in it) to disk; false when it could not.
bool SyncDirectory(const std::string& Directory);

// Reads a whole file; false when it is missing, unreadable or no regular file.
bool ReadWholeFile(const std::string& Path, std::string& Content);

// Reads at most the last Limit bytes of a file (all of it when smaller); Skipped tells whether its start was cut
// off. False, as ReadWholeFile, when it cannot be read; Text is left as it was then.
bool ReadFileTail(const std::string& Path, off_t Limit, std::string& Text, bool& Skipped);

} // namespace Kelvara
