#pragma once

#include <QApplication>

namespace Kelvara {

// The management program's application object: an error that no handler caught is shown in an error box titled
// with the application title, and the program goes on.
class TKelvaraApplication : public QApplication {
public:
    TKelvaraApplication(int& Argc, char** Argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};

// Whether a window can be shown at all: a display, a Wayland socket or a platform named in QT_QPA_PLATFORM.
bool DisplayAvailable();

} // namespace Kelvara
