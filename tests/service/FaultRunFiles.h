#pragma once

// The two versions of each file that the saver of the fault runs (FaultSaver.cpp) alternates, and the checks that a
// file the saver was killed writing reads back whole: as one of the two versions, never a mix or a cut.

#include "DataU.h"

#include <filesystem>
#include <string>

namespace KelvaraTest {

inline std::string SaverPath(const std::string& Directory, const char* Name) {
    return (std::filesystem::path(Directory) / Name).string();
}

// Long values, so that a save takes more than one write and a kill can fall between them.
inline std::string SaverLibraryName(int Version) {
    return "libfbclient.so.2" + std::string(1000, Version ? 'b' : 'a');
}
inline std::string SaverPassword(int Version) {
    return Version ? "Пароль-Б" : "Пароль-А";
}
inline Kelvara::TFirebirdBase SaverRecord(int Version) {
    Kelvara::TFirebirdBase Record;
    Record.Active = true;
    Record.Description = "Склад " + std::string(1000, Version ? 'b' : 'a');
    Record.DBFile = Version ? "/srv/b.fdb" : "/srv/a.fdb";
    Record.ArcDir = "/srv/archives";
    Record.ArcFileCount = 3 + Version;
    Record.Mon = true;
    Record.BackupTimes = {"03:00", Version ? "04:00" : "05:00"};
    return Record;
}
inline std::string SaverJournalLine(long Number) {
    return "Запись " + std::to_string(Number) + " " + std::string(500, 'x') + " конец";
}

} // namespace KelvaraTest
