#pragma once

#include "DataU.h"

#include <string>

namespace Kelvara {

// The client library used when the settings name none.
inline constexpr const char* DefaultLibraryName = TSetting::DefaultLibraryName;

// Loads the Firebird client library of that name (dlopen, once per name for the life of the process) and
// checks that it offers every function the layer calls. Throws EFirebirdError naming the library and the reason:
// "Не удалось загрузить клиентскую библиотеку Firebird \"{name}\": {reason}".
// An empty name means DefaultLibraryName. Every class of the layer calls this itself; callers need it only to
// check a library early.
void LoadClientLibrary(const std::string& LibraryName);

} // namespace Kelvara
