// The program that the fault runs kill while it saves: it writes one of the three files of the program directory
// KELVARA_SAVER_DIR over and over, through the very code the programs save it with, alternating two versions.
// KELVARA_SAVER_FILE: "srv" (TSetting::Save), "bse" (the database file's records) or "log" (the journal).
// KELVARA_SAVER_COUNT: the number of saves, endless when missing or 0. Prints "saving" once the first save is done.

#include "DataU.h"
#include "FaultRunFiles.h"
#include "MFServiceU.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Kelvara;
using namespace KelvaraTest;

int main() {
    const char* Directory = std::getenv("KELVARA_SAVER_DIR");
    const char* File = std::getenv("KELVARA_SAVER_FILE");
    const char* CountText = std::getenv("KELVARA_SAVER_COUNT");
    if (!Directory || !File)
        return 2;
    const long Count = CountText ? std::strtol(CountText, nullptr, 10) : 0;
    const std::string Kind = File;
    std::unique_ptr<TServiceThread> Journal;
    if (Kind == "log")
        Journal = std::make_unique<TServiceThread>(Directory);
    for (long Done = 0; Count <= 0 || Done < Count; ++Done) {
        const int Version = static_cast<int>(Done % 2);
        if (Kind == "srv") {
            TSetting Setting(false, SaverPath(Directory, "Kelvara.srv"));
            Setting.LibraryName = SaverLibraryName(Version);
            Setting.SYSDBAPassword = SaverPassword(Version);
            Setting.Save();
        } else if (Kind == "bse") {
            const TFirebirdBase Record = SaverRecord(Version);
            SaveBaseRecords({&Record}, SaverPath(Directory, "Kelvara.bse"));
        } else if (Kind == "log") {
            Journal->AddToJournal(SaverJournalLine(Done), true);
        } else {
            return 2;
        }
        if (Done == 0) {
            std::printf("saving\n");
            std::fflush(stdout);
        }
    }
    // Not the journal's stop line: the runs count only the saver's own lines.
    if (Journal)
        std::_Exit(0);
    return 0;
}
