// The script parser on any text: every statement has a line within the text, nothing but an error statement
// carries a message, and splitting into lines never loses a character that is no line end.
#include "FuzzSupport.h"
#include "ScriptParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace Kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Script(reinterpret_cast<const char*>(Data), Size);
    const auto Lines = static_cast<int>(std::count(Script.begin(), Script.end(), '\n') +
                                        std::count(Script.begin(), Script.end(), '\r') + 1);
    for (const TScriptStatement& Statement : ParseScript(Script)) {
        KELVARA_FUZZ_CHECK(Statement.Line >= 1 && Statement.Line <= Lines);
        KELVARA_FUZZ_CHECK(Statement.Kind == TScriptStatementKind::Error || Statement.Message.empty());
        KELVARA_FUZZ_CHECK(Statement.Kind != TScriptStatementKind::SetSqlDialect ||
                           (Statement.Dialect >= 1 && Statement.Dialect <= 3));
    }
    std::size_t Kept = 0;
    for (const std::string& Line : SplitLines(Script)) {
        KELVARA_FUZZ_CHECK(Line.find_first_of("\r\n") == std::string::npos);
        Kept += Line.size();
    }
    KELVARA_FUZZ_CHECK(Kept == Size - static_cast<std::size_t>(std::count(Script.begin(), Script.end(), '\n') +
                                                               std::count(Script.begin(), Script.end(), '\r')));
    return 0;
}
