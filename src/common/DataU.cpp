#include "DataU.h"

#include "Clock.h"
#include "IniFile.h"
#include "ProgramDir.h"

#include <stdexcept>
#include <sys/stat.h>

namespace Kelvara {

namespace {

constexpr char KeySYSDBAPassword[] = "SYSDBAPassword";
constexpr char KeyLibraryName[] = "LibraryName";

// The database file's keys, spelled as the file has always had them.
constexpr char KeyActive[] = "Active";
constexpr char KeyDescription[] = "Discription";
constexpr char KeyDBFile[] = "DBFile";
constexpr char KeyArcDir[] = "ArcDir";
constexpr char KeyDoZIP[] = "DoZIP";
constexpr char KeyArcFileCount[] = "ArcArcFileCountDir";
constexpr char KeyBackupTime[] = "BackupTime";
constexpr std::int32_t DefaultArcFileCount = 20;

struct TDayKey {
    const char* Name;
    bool TFirebirdBase::*Flag;
};
// Order of the file: Monday first, Sunday last.
constexpr TDayKey DayKeys[] = {
    {"Mon", &TFirebirdBase::Mon}, {"Tue", &TFirebirdBase::Tue}, {"Wed", &TFirebirdBase::Wed},
    {"Thu", &TFirebirdBase::Thu}, {"Fri", &TFirebirdBase::Fri}, {"Sat", &TFirebirdBase::Sat},
    {"Sun", &TFirebirdBase::Sun},
};

[[noreturn]] void ThrowUnableToWrite(const std::string& Path) {
    throw std::runtime_error("Unable to write to " + Path);
}

// Reads the file a writer is about to change. A file that exists but cannot be read is not rewritten from
// nothing: that would drop whatever else it holds.
TIniFile ReadForUpdate(const std::string& Path) {
    TIniFile Ini;
    if (Ini.LoadFromFile(Path) == TIniFile::TLoadResult::Failed)
        ThrowUnableToWrite(Path);
    return Ini;
}

void ReadRecord(const TIniFile& Ini, const std::string& Section, TFirebirdBase& Base) {
    Base.Active = Ini.ReadBool(Section, KeyActive, false);
    Base.Description = Ini.ReadString(Section, KeyDescription, "");
    Base.DBFile = Ini.ReadString(Section, KeyDBFile, "");
    Base.ArcDir = Ini.ReadString(Section, KeyArcDir, "");
    Base.DoZIP = Ini.ReadBool(Section, KeyDoZIP, false);
    Base.ArcFileCount = Ini.ReadInteger(Section, KeyArcFileCount, DefaultArcFileCount);
    for (const auto& Day : DayKeys)
        Base.*Day.Flag = Ini.ReadBool(Section, Day.Name, false);
    for (int K = 0;; ++K) {
        const auto Value = Ini.ReadValue(Section, KeyBackupTime + std::to_string(K));
        if (!Value)
            break;
        if (!Value->empty())
            Base.BackupTimes.push_back(*Value);
    }
}

} // namespace

std::string SettingsFileName() {
    return ProgramFile("Kelvara.srv");
}

std::string BaseFileName() {
    return ProgramFile("Kelvara.bse");
}

// ---------------------------------------------------------------------------------------------------------------
// TSetting

TSetting::TSetting(bool LoadNow, std::string FileName)
    : Crypt_(std::make_unique<TCryptLib>()), FileName_(std::move(FileName)) {
    Crypt_->SetAddKey(CryptAddKey);
    Crypt_->SetMultKey(CryptMultKey);
    Crypt_->SetCompression(false);
    Crypt_->SetPassword(CryptKeyPhrase);
    if (LoadNow)
        Load();
}

TSetting::~TSetting() = default;

void TSetting::Load() {
    TIniFile Ini;
    try {
        Ini.LoadFromFile(FileName_);
    } catch (const std::exception&) {
        Ini = TIniFile();
    }
    try {
        // A missing key takes the same road as a stored one: the scrambled fallback unscrambles to itself.
        const std::string Default = Crypt_->EncryptString(FallbackPassword);
        SYSDBAPassword = Crypt_->DecryptString(Ini.ReadString(SectionName, KeySYSDBAPassword, Default));
    } catch (const std::exception&) {
        SYSDBAPassword = FallbackPassword;
    }
    try {
        LibraryName = Ini.ReadString(SectionName, KeyLibraryName, DefaultLibraryName);
    } catch (const std::exception&) {
        LibraryName = DefaultLibraryName;
    }
}

void TSetting::Save() {
    TIniFile Ini = ReadForUpdate(FileName_);
    Ini.WriteString(SectionName, KeySYSDBAPassword, Crypt_->EncryptString(SYSDBAPassword));
    Ini.WriteString(SectionName, KeyLibraryName, LibraryName);
    // The scrambling only hides the password from a glance; the file's mode is what keeps others out.
    if (!Ini.SaveToFile(FileName_, 0600))
        ThrowUnableToWrite(FileName_);
}

// ---------------------------------------------------------------------------------------------------------------
// TFirebirdBase

TFirebirdBase::TFirebirdBase() = default;

TFirebirdBase::~TFirebirdBase() = default;

void TFirebirdBase::Save() {
    TIniFile Ini = ReadForUpdate(FileName);
    const std::string Section = std::to_string(Index);
    Ini.EraseSection(Section);
    Ini.WriteBool(Section, KeyActive, Active);
    Ini.WriteString(Section, KeyDescription, Description);
    Ini.WriteString(Section, KeyDBFile, DBFile);
    Ini.WriteString(Section, KeyArcDir, ArcDir);
    Ini.WriteBool(Section, KeyDoZIP, DoZIP);
    Ini.WriteInteger(Section, KeyArcFileCount, ArcFileCount);
    for (const auto& Day : DayKeys)
        Ini.WriteBool(Section, Day.Name, this->*Day.Flag);
    for (std::size_t K = 0; K < BackupTimes.size(); ++K)
        Ini.WriteString(Section, KeyBackupTime + std::to_string(K), BackupTimes[K]);

    // Keep the mode an administrator may have given the file.
    mode_t Mode = 0644;
    struct stat Info {};
    if (::stat(FileName.c_str(), &Info) == 0)
        Mode = Info.st_mode & 07777;
    if (!Ini.SaveToFile(FileName, Mode))
        ThrowUnableToWrite(FileName);
}

std::string TFirebirdBase::ArchiveBaseName() const {
    std::string Directory = ArcDir;
    if (Directory.empty() || Directory.back() != '/')
        Directory += '/';
    const auto Separator = DBFile.find_last_of("/:");
    std::string Name = Separator == std::string::npos ? DBFile : DBFile.substr(Separator + 1);
    const auto Dot = Name.rfind('.');
    if (Dot != std::string::npos)
        Name.erase(Dot);
    return Directory + Name;
}

std::string TFirebirdBase::NewArchiveFileName() const {
    return ArchiveBaseName() + " " + FormatArchiveStamp(Clock().Now()) + ".fbk";
}

bool TFirebirdBase::IsDue(const std::string& TimeText) const {
    return Active && IsDue(TimeText, Clock().Now().WeekDay);
}

bool TFirebirdBase::IsDue(const std::string& TimeText, int WeekDay) const {
    if (!Active)
        return false;
    const bool* Flags[] = {&Sun, &Mon, &Tue, &Wed, &Thu, &Fri, &Sat};
    if (WeekDay < 0 || WeekDay > 6 || !*Flags[WeekDay])
        return false;
    for (const auto& Time : BackupTimes)
        if (SameText(Time, TimeText))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// TFirebirdBaseList

TFirebirdBaseList::TFirebirdBaseList(bool LoadNow, std::string FileName) : FileName_(std::move(FileName)) {
    if (LoadNow)
        Load();
}

TFirebirdBaseList::~TFirebirdBaseList() = default;

void TFirebirdBaseList::Load() {
    Items.clear();
    try {
        TIniFile Ini;
        Ini.LoadFromFile(FileName_);
        for (int N = 0;; ++N) {
            const std::string Section = std::to_string(N);
            if (!Ini.SectionExists(Section))
                break;
            auto Base = std::make_unique<TFirebirdBase>();
            Base->Index = N;
            Base->FileName = FileName_;
            ReadRecord(Ini, Section, *Base);
            Items.push_back(std::move(Base));
        }
    } catch (const std::exception&) {
        // The records read so far stay; the one being read is dropped with its unique_ptr.
    }
}

} // namespace Kelvara
