/*
 * Sets up the management program's Qt application, turns an exception that escapes event delivery
 * into an error box rather than the end of the program, and tells whether any display exists to
 * show a window on.
 */
#include "Application.h"

#include "MainFlows.h"
#include "QtPrompter.h"

#include <cstdlib>

namespace Kelvara {

TKelvaraApplication::TKelvaraApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {
    setApplicationName(ApplicationTitle);
}

bool TKelvaraApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& Error) {
        AppPrompter().ShowError(ApplicationTitle, Error.what());
    } catch (...) {
        AppPrompter().ShowError(ApplicationTitle, "Неизвестная ошибка.");
    }
    // Reached only after an exception; the event is reported as not handled.
    return false;
}

bool DisplayAvailable() {
    for (const char* Name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* Value = std::getenv(Name);
        if (Value && *Value)
            return true;
    }
    return false;
}

} // namespace Kelvara
