#pragma once

#include "DataU.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KelvaraTest {

// A database file with one registration per description, in that order: every second one switched off, the
// database "/data/{description}.fdb", archives in "/arc", three kept, Sundays at 13:30.
inline void WriteSampleBases(const std::filesystem::path& File, const std::vector<std::string>& Descriptions) {
    std::vector<std::unique_ptr<Kelvara::TFirebirdBase>> Records;
    std::vector<const Kelvara::TFirebirdBase*> Pointers;
    for (std::size_t N = 0; N < Descriptions.size(); ++N) {
        auto Base = std::make_unique<Kelvara::TFirebirdBase>();
        Base->Active = N % 2 == 0;
        Base->Description = Descriptions[N];
        Base->DBFile = "/data/" + Descriptions[N] + ".fdb";
        Base->ArcDir = "/arc";
        Base->ArcFileCount = 3;
        Base->Sun = true;
        Base->BackupTimes = {"13:30"};
        Pointers.push_back(Base.get());
        Records.push_back(std::move(Base));
    }
    Kelvara::SaveBaseRecords(Pointers, File.string());
}

} // namespace KelvaraTest
