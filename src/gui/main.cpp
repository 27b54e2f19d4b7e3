/*
 * Starts the GUI program: without a graphical display it prints why and exits with 1; otherwise it
 * shows the main window.
 */
#include "Application.h"
#include "MFU.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (!Kelvara::DisplayAvailable()) {
        std::fputs("Kelvara: нет графического дисплея (переменные DISPLAY и WAYLAND_DISPLAY не заданы); окно "
                   "программы открыть невозможно.\n",
                   stderr);
        return 1;
    }
    Kelvara::TKelvaraApplication App(argc, argv);
    Kelvara::TKelvaraMain KelvaraMain;
    KelvaraMain.show();
    return App.exec();
}
