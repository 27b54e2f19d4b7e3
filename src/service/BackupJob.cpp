#include "MFServiceU.h"

#include "DataU.h"

namespace Kelvara {

// The scheduled backup of one database. For now the run only announces itself; the backup through the
// server, retention and ZIP packing replace this body.
void TServiceThread::BackupBase(TFirebirdBase& Base) {
    AddToJournal("Архивация \"" + Base.Description + "\" началась...", false);
    SaveJournal();
}

} // namespace Kelvara
