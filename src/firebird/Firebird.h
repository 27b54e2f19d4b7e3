#pragma once

// The whole Firebird client layer: library loading, the error type, services and client connections.
#include "FbClient.h"
#include "FbDatabase.h"
#include "FbError.h"
#include "FbService.h"
