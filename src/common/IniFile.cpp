/*
 * Parses INI text into sections that keep every raw line, so writing back preserves comments,
 * layout and unknown content. Section and key lookups ignore ASCII case. They go through an index
 * from folded section names to section positions; the index is built lazily and is dropped when
 * positions shift. Several sections of one name act as one for reading, and the first match in
 * file order wins. A write replaces a key's line in place or adds the key to the first section of
 * that name. Files are read with stat and ReadWholeFile and written with WriteFileAtomically.
 */
#include "IniFile.h"

#include "AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/stat.h>

namespace Kelvara {

namespace {

// Stops once the value passes 2^32, so the uint64 never overflows however many digits follow.
std::optional<std::uint64_t> ParseDigits(std::string_view Digits, unsigned Base) {
    if (Digits.empty())
        return std::nullopt;
    std::uint64_t Value = 0;
    for (char C : Digits) {
        unsigned D;
        if (C >= '0' && C <= '9')
            D = static_cast<unsigned>(C - '0');
        else if (Base == 16 && LowerAscii(C) >= 'a' && LowerAscii(C) <= 'f')
            D = static_cast<unsigned>(LowerAscii(C) - 'a' + 10);
        else
            return std::nullopt;
        Value = Value * Base + D;
        if (Value > (std::uint64_t(1) << 32))
            return std::nullopt;
    }
    return Value;
}

} // namespace

std::string CutUtf8(std::string_view Text, std::size_t MaxBytes) {
    // For example, "aé" (bytes 61 C3 A9) with MaxBytes 2: Text[2] is a continuation byte, End
    // drops to 1, and the result is "a".
    if (Text.size() <= MaxBytes)
        return std::string(Text);
    std::size_t End = MaxBytes;
    // Text[End] is the first byte left out; if it continues a sequence, that sequence goes out whole.
    while (End > 0 && (static_cast<unsigned char>(Text[End]) & 0xC0) == 0x80)
        --End;
    return std::string(Text.substr(0, End));
}

// Accepts "0x1F", "$1F", "+12" and "-12". The hex forms take no sign and stop at 7FFFFFFF, because
// "$FFFFFFFF" is above Max. Blanks are not skipped, so " 5" fails.
std::optional<std::int32_t> ParseIniInteger(std::string_view Text) {
    constexpr std::int64_t Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t Max = std::numeric_limits<std::int32_t>::max();
    std::optional<std::uint64_t> Magnitude;
    bool Negative = false;
    // "0x" alone is only two characters, so it goes to the decimal branch and fails.
    if (Text.size() > 2 && Text[0] == '0' && LowerAscii(Text[1]) == 'x') {
        Magnitude = ParseDigits(Text.substr(2), 16);
    } else if (!Text.empty() && Text[0] == '$') {
        Magnitude = ParseDigits(Text.substr(1), 16);
    } else {
        if (!Text.empty() && (Text[0] == '+' || Text[0] == '-')) {
            Negative = Text[0] == '-';
            Text.remove_prefix(1);
        }
        Magnitude = ParseDigits(Text, 10);
    }
    if (!Magnitude)
        return std::nullopt;
    // "-2147483648" has magnitude 2147483648 and becomes exactly Min, so it is accepted.
    const std::int64_t Value =
        Negative ? -static_cast<std::int64_t>(*Magnitude) : static_cast<std::int64_t>(*Magnitude);
    if (Value < Min || Value > Max)
        return std::nullopt;
    return static_cast<std::int32_t>(Value);
}

TIniFile::TLoadResult TIniFile::LoadFromFile(const std::string& Path) {
    // Cleared first, so every outcome leaves no old content behind.
    Sections_.clear();
    IndexValid_ = false;
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? TLoadResult::Missing : TLoadResult::Failed;
    std::string Content;
    if (!ReadWholeFile(Path, Content))
        return TLoadResult::Failed;
    SetText(Content);
    return TLoadResult::Loaded;
}

bool TIniFile::SaveToFile(const std::string& Path, mode_t Mode) const {
    return WriteFileAtomically(Path, Text(), Mode);
}

void TIniFile::SetText(std::string_view Text) {
    Sections_.clear();
    IndexValid_ = false;
    // This headerless section holds the lines before the first header; the HasHeader test below
    // keeps them from ever becoming keys.
    Sections_.emplace_back(); // lines before the first header
    // The byte-order mark is remembered so Text() writes it back.
    ByteOrderMark_ = Text.substr(0, 3) == "\xEF\xBB\xBF";
    if (ByteOrderMark_)
        Text.remove_prefix(3);
    while (!Text.empty()) {
        const auto End = Text.find('\n');
        std::string_view Raw = Text.substr(0, End);
        // The last line may have no newline; npos then consumes the rest.
        Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
        // Every CR before the line end belongs to it: a value never ends in one, and a line written back (with LF)
        // reads the same again.
        while (!Raw.empty() && Raw.back() == '\r')
            Raw.remove_suffix(1);

        const std::string_view Line = TrimBlanks(Raw);
        if (!Line.empty() && Line.front() == '[') {
            TSection Section;
            Section.HasHeader = true;
            // Without ']', the rest of the line is the name; text after ']' is ignored, but the
            // raw header line is kept.
            const auto Close = Line.find(']');
            Section.Name =
                std::string(TrimBlanks(Line.substr(1, Close == std::string_view::npos ? Line.npos : Close - 1)));
            Section.Header = std::string(Raw);
            Sections_.push_back(std::move(Section));
            continue;
        }
        TLine Entry;
        Entry.Text = std::string(Raw);
        const auto Equal = Line.find('=');
        // Lines starting with ';' stay as text. So does "=5", whose empty name does not make it a
        // key.
        if (Sections_.back().HasHeader && !Line.empty() && Line.front() != ';' && Equal != std::string_view::npos) {
            Entry.Name = std::string(TrimBlanks(Line.substr(0, Equal)));
            Entry.Value = std::string(TrimBlanks(Line.substr(Equal + 1)));
            Entry.IsKey = !Entry.Name.empty();
        }
        Sections_.back().Lines.push_back(std::move(Entry));
    }
}

// Every line ends in '\n', so a file without a final newline gains one and CRLF files come back as
// LF.
std::string TIniFile::Text() const {
    std::string Result = ByteOrderMark_ ? "\xEF\xBB\xBF" : "";
    for (const auto& Section : Sections_) {
        if (Section.HasHeader)
            Result += Section.Header + '\n';
        for (const auto& Line : Section.Lines)
            Result += Line.Text + '\n';
    }
    return Result;
}

namespace {

std::string FoldCase(std::string_view Text) {
    return LowerAsciiText(Text);
}

} // namespace

// Any change that moves sections must clear IndexValid_; the returned reference is valid until the
// next rebuild.
const std::vector<std::size_t>& TIniFile::SectionsNamed(std::string_view Section) const {
    if (!IndexValid_) {
        Index_.clear();
        for (std::size_t N = 0; N < Sections_.size(); ++N)
            if (Sections_[N].HasHeader)
                Index_[FoldCase(Sections_[N].Name)].push_back(N);
        IndexValid_ = true;
    }
    // A static empty vector lets a miss return a reference like a hit.
    static const std::vector<std::size_t> None;
    const auto Found = Index_.find(FoldCase(Section));
    return Found == Index_.end() ? None : Found->second;
}

const TIniFile::TLine* TIniFile::FindKey(std::string_view Section, std::string_view Key) const {
    for (const std::size_t N : SectionsNamed(Section))
        for (const auto& Line : Sections_[N].Lines)
            if (Line.IsKey && SameText(Line.Name, Key))
                return &Line;
    return nullptr;
}

// A header followed by no keys does not count as an existing section.
bool TIniFile::SectionExists(std::string_view Section) const {
    for (const std::size_t N : SectionsNamed(Section))
        for (const auto& Line : Sections_[N].Lines)
            if (Line.IsKey)
                return true;
    return false;
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Key) const {
    return FindKey(Section, Key) != nullptr;
}

// Each name is listed once, in its first spelling.
std::vector<std::string> TIniFile::SectionNames() const {
    std::vector<std::string> Names;
    for (const auto& S : Sections_) {
        if (!S.HasHeader || !SectionExists(S.Name))
            continue;
        if (std::none_of(Names.begin(), Names.end(), [&](const std::string& N) { return SameText(N, S.Name); }))
            Names.push_back(S.Name);
    }
    return Names;
}

std::vector<std::string> TIniFile::KeyNames(std::string_view Section) const {
    std::vector<std::string> Names;
    for (const auto& S : Sections_)
        if (S.HasHeader && SameText(S.Name, Section))
            for (const auto& Line : S.Lines)
                if (Line.IsKey && std::none_of(Names.begin(), Names.end(),
                                               [&](const std::string& N) { return SameText(N, Line.Name); }))
                    Names.push_back(Line.Name);
    return Names;
}

std::optional<std::string> TIniFile::ReadValue(std::string_view Section, std::string_view Key) const {
    const TLine* Line = FindKey(Section, Key);
    if (!Line)
        return std::nullopt;
    // Values are cut to MaxValueLength bytes at a UTF-8 boundary; ReadString cuts its default the
    // same way.
    return CutUtf8(Line->Value, MaxValueLength);
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key, std::string_view Default) const {
    auto Value = ReadValue(Section, Key);
    return Value ? std::move(*Value) : CutUtf8(Default, MaxValueLength);
}

std::int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Key, std::int32_t Default) const {
    const auto Value = ReadValue(Section, Key);
    if (!Value)
        return Default;
    // An unparseable value falls back to the default, not to 0.
    return ParseIniInteger(*Value).value_or(Default);
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const {
    // "2" reads as true; "abc" gives the default.
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
    // Text keeps the value untrimmed while Value is trimmed, which is exactly what SetText would
    // parse from that text.
    const std::string Clean = OneLine(Value);
    TLine Entry;
    Entry.IsKey = true;
    Entry.Name = std::string(Key);
    Entry.Value = std::string(TrimBlanks(Clean));
    Entry.Text = Entry.Name + "=" + Clean;

    const std::vector<std::size_t>& Named = SectionsNamed(Section);
    for (const std::size_t N : Named)
        for (auto& Line : Sections_[N].Lines)
            if (Line.IsKey && SameText(Line.Name, Key)) {
                // The line keeps its place in the file but takes the new spelling of the key.
                Line = std::move(Entry);
                return;
            }
    if (!Named.empty()) {
        auto& S = Sections_[Named.front()];
        // Inserting after the last key leaves trailing blank and comment lines below it; with no
        // key, base() is begin and the entry goes first.
        auto LastKey = std::find_if(S.Lines.rbegin(), S.Lines.rend(), [](const TLine& L) { return L.IsKey; });
        S.Lines.insert(LastKey.base(), std::move(Entry));
        return;
    }
    // A new section goes at the end, set off by a blank line from what stands before it.
    const bool Empty = std::all_of(Sections_.begin(), Sections_.end(),
                                   [](const TSection& S) { return !S.HasHeader && S.Lines.empty(); });
    if (!Empty) {
        auto& Last = Sections_.back();
        // A section with a header and no lines counts as not ending blank, so a blank line is
        // added after that header.
        const bool EndsBlank = !Last.Lines.empty() ? TrimBlanks(Last.Lines.back().Text).empty() : !Last.HasHeader;
        if (!EndsBlank)
            Last.Lines.push_back(TLine{});
    }
    TSection New;
    New.HasHeader = true;
    New.Name = std::string(Section);
    New.Header = "[" + New.Name + "]";
    New.Lines.push_back(std::move(Entry));
    Sections_.push_back(std::move(New));
    // Keeps a valid index up to date; an invalid one is rebuilt at the next lookup anyway.
    if (IndexValid_)
        Index_[FoldCase(Section)].push_back(Sections_.size() - 1);
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Key, std::int32_t Value) {
    WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(std::string_view Section, std::string_view Key, bool Value) {
    WriteString(Section, Key, Value ? "1" : "0");
}

void TIniFile::EraseSection(std::string_view Section) {
    if (SectionsNamed(Section).empty())
        return;
    // Every section of that name goes, whatever its case. Positions shift, so the index is
    // dropped.
    std::erase_if(Sections_, [&](const TSection& S) { return S.HasHeader && SameText(S.Name, Section); });
    IndexValid_ = false;
}

} // namespace Kelvara
