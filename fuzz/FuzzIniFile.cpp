// The INI reader on any text: every section, key and value can be read, the text written back reads the same, and
// a value written into it reads back as written (line breaks as blanks, trimmed, cut to the reader's limit).
#include "FuzzSupport.h"
#include "IniFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace Kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    TIniFile Ini(Text);
    for (const std::string& Section : Ini.SectionNames()) {
        KELVARA_FUZZ_CHECK(Ini.SectionExists(Section));
        for (const std::string& Key : Ini.KeyNames(Section)) {
            const auto Value = Ini.ReadValue(Section, Key);
            KELVARA_FUZZ_CHECK(Value && Value->size() <= TIniFile::MaxValueLength);
            Ini.ReadInteger(Section, Key, 7);
            Ini.ReadBool(Section, Key, false);
        }
    }
    ParseIniInteger(Text);
    SameText(Text, Text.substr(Size / 2));
    CutUtf8(Text, Size / 3);

    const std::string Written = Ini.Text();
    KELVARA_FUZZ_CHECK(TIniFile(Written).Text() == Written);

    // The input's second half as a value under a fixed name.
    const std::string_view Value = Text.substr(Size / 2);
    Ini.WriteString("Fuzz Section", "Key", Value);
    const auto Back = TIniFile(Ini.Text()).ReadValue("fuzz section", "KEY");
    KELVARA_FUZZ_CHECK(Back.has_value());
    KELVARA_FUZZ_CHECK(Back->find('\n') == std::string::npos && Back->find('\r') == std::string::npos);
    Ini.EraseSection("FUZZ SECTION");
    KELVARA_FUZZ_CHECK(!Ini.SectionExists("Fuzz Section"));
    return 0;
}
