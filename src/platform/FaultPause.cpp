/*
 * Reads the test pause for a named step from an environment variable and sleeps for it; with the
 * variable unset each call returns at once.
 */
#include "FaultPause.h"

#include <cstdlib>
#include <string>
#include <thread>

namespace Kelvara {

std::chrono::milliseconds FaultPauseOf(const char* Step) {
    const char* Value = std::getenv("KELVARA_TEST_PAUSE");
    if (!Value || !*Value)
        return std::chrono::milliseconds(0);
    const std::string Text = Value;
    const std::string Key = std::string(Step) + ":";
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        std::size_t End = Text.find(',', Pos);
        if (End == std::string::npos)
            End = Text.size();
        const std::string Item = Text.substr(Pos, End - Pos);
        // The first item starting with the step's key decides, even when its number is bad: with
        // "backup:200,zip:15" the step backup sleeps 200 ms.
        if (Item.compare(0, Key.size(), Key) == 0) {
            const std::string Number = Item.substr(Key.size());
            if (Number.empty() || Number.size() > 5 || Number.find_first_not_of("0123456789") != std::string::npos)
                return std::chrono::milliseconds(0);
            const long Millis = std::strtol(Number.c_str(), nullptr, 10);
            // Five digits allow up to 99999; anything above 60000 becomes zero.
            return std::chrono::milliseconds(Millis <= 60000 ? Millis : 0);
        }
        Pos = End + 1;
    }
    return std::chrono::milliseconds(0);
}

void FaultPause(const char* Step) {
    const auto Pause = FaultPauseOf(Step);
    if (Pause.count() > 0)
        std::this_thread::sleep_for(Pause);
}

} // namespace Kelvara
