// The restore's reading of the server's output lines on any text: a line's message number is one the table knows
// or 0, and the closing state only ever comes from the closing lines.
#include "FuzzSupport.h"
#include "GbakOutput.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    TRestoreOutcome Outcome;
    std::size_t Start = 0;
    while (Start <= Text.size()) {
        std::size_t End = Text.find('\n', Start);
        if (End == std::string::npos)
            End = Text.size();
        const std::string Line = Text.substr(Start, End - Start);
        const int Number = GbakMessageNumber(Line);
        KELVARA_FUZZ_CHECK(Number >= 0);
        KELVARA_FUZZ_CHECK(Outcome.Take(Line) == IsRestoreProgressMessage(Number));
        Start = End + 1;
    }
    return 0;
}
