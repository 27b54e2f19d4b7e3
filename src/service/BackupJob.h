#pragma once

// The backup job's archive names live with the shared records, so that the management program names archives
// the same way.
#include "ArchiveNames.h"

#include <string>

namespace Kelvara {

class TFirebirdBase;
class TServiceThread;

// The scheduled backup of one database, run by Thread's check; it never lets an error out and ends by saving the
// journal.
void BackupBase(TServiceThread& Thread, TFirebirdBase& Base);
// Removes the oldest archives of the record beyond its ArcFileCount; Keep, the run's own new file, is never
// among them. Journals each removal; never lets an error out.
void DeleteOldArchives(TServiceThread& Thread, TFirebirdBase& Base, const std::string& Keep = {});
// Packs BackupFileName into its ZIP file when the record asks for it, then deletes the unpacked file.
// Journals every step; never lets an error out.
void ZipArchive(TServiceThread& Thread, TFirebirdBase& Base, const std::string& BackupFileName);

} // namespace Kelvara
