#pragma once

#include "FakeClock.h"
#include "MFServiceU.h"
#include "TestSupport.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvaraTest {

// The journal lines of Thread from the Mark-th on, without their "dd.mm.yyyy HH:nn:ss > " stamps.
inline std::vector<std::string> JournalMessages(const Kelvara::TServiceThread& Thread, std::size_t Mark) {
    const std::size_t StampLength = std::strlen("dd.mm.yyyy HH:nn:ss > ");
    std::vector<std::string> Messages;
    for (std::size_t I = Mark; I < Thread.Journal.size(); ++I)
        Messages.push_back(Thread.Journal[I].substr(StampLength));
    return Messages;
}

// The journal line of an archive that the retention of Count archives removed.
inline std::string RemovedLine(const std::filesystem::path& Archive, int Count) {
    return "Архив \"" + Archive.string() + "\"удалён - количество хранимых архивов превысило " + std::to_string(Count);
}

} // namespace KelvaraTest
