// Names of archive files: what retention counts, the free name of a new archive, the names of unfinished ones.

#include "ArchiveNames.h"

#include "TextUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace Kelvara {

namespace {

// Each extension is four characters including the dot. ParseArchiveName, ZipFileNameOf and
// FreeArchiveFileName cut a literal 4 from names on that basis.
constexpr const char* BackupExtension = ".fbk";
constexpr const char* ZipExtension = ".zip";
constexpr const char* PartExtension = ".part";
// "yyyy_mm_dd HH-nn": 'd' stands for a digit.
constexpr std::string_view StampPattern = "dddd_dd_dd dd-dd";
// Far more runs of one database within one minute than any timetable makes.
constexpr int MaxSequence = 999;

// Accepts only '0' to '9', whatever the locale.
bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

bool EndsWith(const std::string& Text, std::string_view Tail) {
    return Text.size() >= Tail.size() && Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// Case-insensitive byte order, the tie-break of names that agree in stamp and number.
int CompareNoCase(const std::string& Left, const std::string& Right) {
    // Compares lowered bytes up to the shorter length. When one name is a prefix of the other, the
    // shorter name sorts first.
    const std::size_t Size = std::min(Left.size(), Right.size());
    for (std::size_t I = 0; I < Size; ++I) {
        const auto L = static_cast<unsigned char>(LowerAscii(Left[I]));
        const auto R = static_cast<unsigned char>(LowerAscii(Right[I]));
        if (L != R)
            return L < R ? -1 : 1;
    }
    return Left.size() == Right.size() ? 0 : (Left.size() < Right.size() ? -1 : 1);
}

// Decimal numbers without leading zeros, of any length.
int CompareNumbers(const std::string& Left, const std::string& Right) {
    // With no leading zeros, the longer number is the larger one, so "10" is greater than "9"
    // although it is smaller as text. Numbers of equal length compare as text.
    if (Left.size() != Right.size())
        return Left.size() < Right.size() ? -1 : 1;
    return Left.compare(Right) < 0 ? -1 : (Left == Right ? 0 : 1);
}

// True when nothing of that name exists; a dangling link or a name that cannot be checked counts as taken.
bool NameIsFree(const std::string& Path) {
    struct stat Info {};
    // lstat does not follow links, so a dangling link is still found. Any failure other than
    // ENOENT, such as EACCES, counts the name as taken.
    return ::lstat(Path.c_str(), &Info) != 0 && errno == ENOENT;
}

bool AllNamesFree(const std::string& BackupFileName) {
    // All three names of one archive must be free, so a new name clashes neither with a finished
    // backup, with its ZIP file, nor with a backup still being written.
    return NameIsFree(BackupFileName) && NameIsFree(ZipFileNameOf(BackupFileName)) &&
           NameIsFree(PartFileNameOf(BackupFileName));
}

} // namespace

void SplitArchiveBaseName(const std::string& ArchiveBaseName, std::string& Directory, std::string& BaseName) {
    const auto Slash = ArchiveBaseName.rfind('/');
    // "/srv/arc/EMP" gives "/srv/arc/" and "EMP". "EMP" gives "./" and "EMP".
    if (Slash == std::string::npos) {
        Directory = "./";
        BaseName = ArchiveBaseName;
    } else {
        Directory = ArchiveBaseName.substr(0, Slash + 1);
        BaseName = ArchiveBaseName.substr(Slash + 1);
    }
}

bool ParseArchiveName(const std::string& BaseName, const std::string& FileName, TArchiveName* Parts) {
    // BaseName, " ", the stamp, at least the extension.
    const std::size_t StampAt = BaseName.size() + 1;
    // The shortest accepted name is BaseName, a blank, 16 stamp characters and 4 extension
    // characters: for "EMP" that is at least 24 characters. The size test comes first, so
    // FileName[BaseName.size()] is always in range.
    if (FileName.size() < StampAt + StampPattern.size() + 4 || FileName.compare(0, BaseName.size(), BaseName) != 0 ||
        FileName[BaseName.size()] != ' ')
        return false;
    for (std::size_t I = 0; I < StampPattern.size(); ++I) {
        const char C = FileName[StampAt + I];
        // A 'd' position needs a digit and every other position its literal character. Only the
        // shape is checked, so "9999_99_99 99-99" passes.
        if (StampPattern[I] == 'd' ? !IsDigit(C) : C != StampPattern[I])
            return false;
    }
    const std::string Extension = FileName.substr(FileName.size() - 4);
    if (Extension != BackupExtension && Extension != ZipExtension)
        return false;
    const std::size_t RestAt = StampAt + StampPattern.size();
    // Rest is the text between the stamp and the extension, for example "_12" in "EMP
    // {stamp}_12.fbk".
    const std::string Rest = FileName.substr(RestAt, FileName.size() - 4 - RestAt);
    std::string Sequence;
    if (!Rest.empty()) {
        // "_N" with N from 2: the names FreeArchiveFileName gives.
        if (Rest.size() < 2 || Rest[0] != '_' || Rest[1] == '0' || !std::all_of(Rest.begin() + 1, Rest.end(), IsDigit))
            return false;
        Sequence = Rest.substr(1);
        // "_1" is refused because the first archive of a minute carries no number.
        if (Sequence == "1")
            return false;
    }
    // Parts is optional, and the result is the same with or without it.
    if (Parts) {
        Parts->Stamp = FileName.substr(StampAt, StampPattern.size());
        Parts->Sequence = std::move(Sequence);
        Parts->Extension = Extension;
    }
    return true;
}

bool ArchiveOlder(const std::string& BaseName, const std::string& Left, const std::string& Right) {
    TArchiveName L, R;
    // The results are ignored: a name that does not parse leaves its parts empty, so the order is
    // meaningful only for archive names.
    ParseArchiveName(BaseName, Left, &L);
    ParseArchiveName(BaseName, Right, &R);
    // Stamps have a fixed width, with fields from the year down, so text order is time order.
    if (L.Stamp != R.Stamp)
        return L.Stamp < R.Stamp;
    if (L.Sequence != R.Sequence) {
        // The unnumbered first archive of a minute is older than any of its "_N" archives.
        if (L.Sequence.empty() || R.Sequence.empty())
            return L.Sequence.empty();
        return CompareNumbers(L.Sequence, R.Sequence) < 0;
    }
    // This settles names with the same stamp and number, such as the ".fbk" and ".zip" of one run,
    // where ".fbk" sorts first. The final byte comparison separates names that differ only in
    // case, so no two different names compare equivalent.
    if (const int NoCase = CompareNoCase(Left, Right); NoCase != 0)
        return NoCase < 0;
    return Left < Right;
}

std::vector<std::string> ListArchives(const std::string& ArchiveBaseName) {
    std::string Directory, BaseName;
    SplitArchiveBaseName(ArchiveBaseName, Directory, BaseName);
    std::vector<std::string> Names;
    std::error_code Error;
    // The error_code form turns an unreadable directory into the thrown message.
    std::filesystem::directory_iterator Entries(Directory, Error);
    if (Error)
        throw std::runtime_error("Невозможно прочитать каталог архивов " + Directory + ": " + Error.message());
    for (const auto& Entry : Entries) {
        const std::string Name = Entry.path().filename().string();
        if (!ParseArchiveName(BaseName, Name))
            continue;
        // Directories, links and special files with an archive's name are not archives.
        std::error_code StatusError;
        // symlink_status does not follow links, so a link named like an archive is skipped.
        if (!std::filesystem::is_regular_file(Entry.symlink_status(StatusError)) || StatusError)
            continue;
        Names.push_back(Name);
    }
    // Oldest first, so back() is the newest archive.
    std::sort(Names.begin(), Names.end(),
              [&BaseName](const std::string& L, const std::string& R) { return ArchiveOlder(BaseName, L, R); });
    return Names;
}

std::string ZipFileNameOf(const std::string& BackupFileName) {
    // Only a final ".fbk" is replaced: "a.fbk.old" gets ".zip" appended instead.
    if (EndsWith(BackupFileName, BackupExtension))
        return BackupFileName.substr(0, BackupFileName.size() - 4) + ZipExtension;
    return BackupFileName + ZipExtension;
}

std::string FreeArchiveFileName(const std::string& NewArchiveFileName) {
    if (AllNamesFree(NewArchiveFileName))
        return NewArchiveFileName;
    // If "EMP {stamp}.fbk" is taken, the next candidates are "EMP {stamp}_2.fbk", then "_3", up to
    // "_999". A name without ".fbk" still gets ".fbk" after its number.
    const std::string Stem = EndsWith(NewArchiveFileName, BackupExtension)
                                 ? NewArchiveFileName.substr(0, NewArchiveFileName.size() - 4)
                                 : NewArchiveFileName;
    for (int Sequence = 2; Sequence <= MaxSequence; ++Sequence) {
        const std::string Candidate = Stem + "_" + std::to_string(Sequence) + BackupExtension;
        if (AllNamesFree(Candidate))
            return Candidate;
    }
    throw std::runtime_error("Нет свободного имени для файла архива: " + NewArchiveFileName);
}

std::string PartFileNameOf(const std::string& BackupFileName) {
    return BackupFileName + PartExtension;
}

std::string ProposedArchiveFileName(const TFirebirdBase& Base) {
    return FreeArchiveFileName(Base.NewArchiveFileName());
}

bool IsArchiveLeftover(const std::string& BaseName, const std::string& FileName) {
    // A ".part" file counts only when the name without ".part" is an archive name ending in
    // ".fbk", so "x.zip.part" does not.
    if (EndsWith(FileName, PartExtension)) {
        const std::string Archive = FileName.substr(0, FileName.size() - std::strlen(PartExtension));
        return EndsWith(Archive, BackupExtension) && ParseArchiveName(BaseName, Archive);
    }
    // libzip's temporary file: the ZIP file's name, ".", six letters or digits in place of "XXXXXX".
    constexpr std::size_t RandomLength = 6;
    // "EMP {stamp}.zip.a1B2c3" is split at the dot seven characters from its end into the ZIP name
    // and "a1B2c3".
    if (FileName.size() < RandomLength + 1 || FileName[FileName.size() - RandomLength - 1] != '.')
        return false;
    const std::string Random = FileName.substr(FileName.size() - RandomLength);
    const std::string Zip = FileName.substr(0, FileName.size() - RandomLength - 1);
    return std::all_of(Random.begin(), Random.end(),
                       [](char C) { return std::isalnum(static_cast<unsigned char>(C)); }) &&
           EndsWith(Zip, ZipExtension) && ParseArchiveName(BaseName, Zip);
}

} // namespace Kelvara
