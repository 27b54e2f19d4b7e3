#pragma once

#include "TextUtils.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace Kelvara {

// Text cut to at most MaxBytes bytes, never inside a UTF-8 sequence.
std::string CutUtf8(std::string_view Text, std::size_t MaxBytes);

// An integer as the shared files store it: decimal with an optional sign, or hexadecimal after "0x" or "$".
// Anything else, also a number outside the 32-bit range, gives nothing.
std::optional<std::int32_t> ParseIniInteger(std::string_view Text);

// The INI files that both programs share, with the rules of the classic profile-string functions:
// - section and key names match without regard to ASCII letter case;
// - a section counts as present only when it holds at least one key;
// - keys stay in the order in which they were written; a new key goes behind the last key of its section;
// - names and values are trimmed of blanks and tabs; a value is read to at most 2047 bytes;
// - lines end with LF or CR LF; lines starting with ";" are comments; the text is UTF-8.
// Where a section name occurs twice, its keys are looked up in file order, the first occurrence winning.
// Lines that are neither headers nor keys (comments, blank lines) are kept as they stand when the file is
// written back.
class TIniFile {
public:
    static constexpr std::size_t MaxValueLength = 2047;

    enum class TLoadResult { Loaded, Missing, Failed };

    TIniFile() = default;
    explicit TIniFile(std::string_view Text) { SetText(Text); }

    // Reads Path. A missing file gives an empty one (Missing); an existing file that cannot be read gives
    // an empty one too, but Failed, so that a writer does not replace what it could not see.
    TLoadResult LoadFromFile(const std::string& Path);
    // Replaces Path as a whole (temporary file, flush, rename): a reader never sees half a file.
    // False when it could not; Path is then as it was.
    bool SaveToFile(const std::string& Path, mode_t Mode) const;

    void SetText(std::string_view Text);
    std::string Text() const;

    bool SectionExists(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Key) const;
    // Names of the sections that hold keys, in file order, each once.
    std::vector<std::string> SectionNames() const;
    // Names of the keys of a section, in file order.
    std::vector<std::string> KeyNames(std::string_view Section) const;

    // The value (cut to MaxValueLength bytes) or nothing when the key is missing.
    std::optional<std::string> ReadValue(std::string_view Section, std::string_view Key) const;
    std::string ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const;
    std::int32_t ReadInteger(std::string_view Section, std::string_view Key, std::int32_t Default) const;
    // Read as an integer: non-zero is true, zero false, a missing key or no integer gives Default.
    bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;

    // A line break in a value would start a new line and so inject keys: CR and LF are written as blanks.
    void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Key, std::int32_t Value);
    void WriteBool(std::string_view Section, std::string_view Key, bool Value);
    // Removes every section of that name with all its lines; a missing section is no error.
    void EraseSection(std::string_view Section);

private:
    struct TLine {
        bool IsKey = false;
        std::string Name;  // key name, trimmed (keys only)
        std::string Value; // value, trimmed (keys only)
        std::string Text;  // the line as written back
    };
    struct TSection {
        bool HasHeader = false; // false only for the lines before the first header
        std::string Name;
        std::string Header;
        std::vector<TLine> Lines;
    };

    const TLine* FindKey(std::string_view Section, std::string_view Key) const;
    // Positions in Sections_ of the sections of that name (ASCII case folded), in file order; built on demand,
    // so that a file of a thousand registrations is read and written in linear time.
    const std::vector<std::size_t>& SectionsNamed(std::string_view Section) const;

    std::vector<TSection> Sections_;
    mutable std::unordered_map<std::string, std::vector<std::size_t>> Index_;
    mutable bool IndexValid_ = false;
    // The text began with a UTF-8 byte order mark: it is written back with one.
    bool ByteOrderMark_ = false;
};

} // namespace Kelvara
