#pragma once

// Names of archive files, shared by the service and the management program.

#include "DataU.h"

#include <string>
#include <vector>

namespace Kelvara {

// The parts of an archive name after the base name: "{BaseName} yyyy_mm_dd HH-nn[_N].fbk" or ".zip".
struct TArchiveName {
    std::string Stamp;     // "yyyy_mm_dd HH-nn"
    std::string Sequence;  // the digits of "_N" (N >= 2, no leading zero); empty for the first archive of a minute
    std::string Extension; // ".fbk" or ".zip"
};

// True when FileName (a bare name, no directory) is an archive of the database whose archives are named
// BaseName (the file part of ArchiveBaseName): exactly BaseName, one blank, the stamp, an optional "_N" and
// ".fbk" or ".zip". Names of other databases that only begin with BaseName ("EMPLOYEE ..." for "EMP") are not.
bool ParseArchiveName(const std::string& BaseName, const std::string& FileName, TArchiveName* Parts = nullptr);

// Strict weak order of archive names, oldest first: by stamp, then by the number of the same minute's
// archive (none, _2, _3, ..., _10), then case-insensitive byte order of the whole name. Both names must be
// archive names of one base name.
bool ArchiveOlder(const std::string& BaseName, const std::string& Left, const std::string& Right);

// The bare names of the archives of ArchiveBaseName (directory and base name) that are regular files in that
// directory, oldest first. Throws std::runtime_error when the directory cannot be read.
std::vector<std::string> ListArchives(const std::string& ArchiveBaseName);

// The ZIP file of a backup file: its final ".fbk" replaced by ".zip" (".zip" appended to any other name).
// Directory names are left as they are.
std::string ZipFileNameOf(const std::string& BackupFileName);

// The name under which the server writes a backup until it is complete: "{BackupFileName}.part". Retention
// never counts it; only the rename to BackupFileName makes it an archive.
std::string PartFileNameOf(const std::string& BackupFileName);

// NewArchiveFileName when neither it, its ZIP file name nor its ".part" name exists; otherwise the first of
// "... yyyy_mm_dd HH-nn_2.fbk", "_3", ... for which none of the three exists. So a run never writes over, or
// deletes, an archive that an earlier run of the same minute made or is still writing. Throws
// std::runtime_error when none is free.
std::string FreeArchiveFileName(const std::string& NewArchiveFileName);

// The backup file name that the backup dialog proposes for Base: FreeArchiveFileName of Base.NewArchiveFileName()
// (stamped with Clock().Now()), the very name the service would choose at this moment. It is free when proposed:
// neither the archive, its ZIP file nor its ".part" name exists, so a backup that the service is writing in this
// minute makes it propose the next "_N" name. Should the service take the name after it was proposed, the manual
// backup (Tdm::BackupBase) leaves the service's archive alone and takes the next free name. Throws
// std::runtime_error when no name of the minute is free.
std::string ProposedArchiveFileName(const TFirebirdBase& Base);

// The directory of an archive base name, with its trailing "/" ("./" when it has none), and the base name.
void SplitArchiveBaseName(const std::string& ArchiveBaseName, std::string& Directory, std::string& BaseName);

// True when FileName (a bare name) is what a killed run of the service for the database of BaseName leaves
// behind: the ".part" file of an archive name, or libzip's temporary file "{ZIP file name}.XXXXXX" (six
// letters or digits) of one.
bool IsArchiveLeftover(const std::string& BaseName, const std::string& FileName);

} // namespace Kelvara
