#pragma once

// The backup job's archive names live with the shared records, so that the management program names archives
// the same way.
#include "ArchiveNames.h"
