/*
 * Reads and writes the two shared files through TIniFile. TSetting keeps the server settings, with
 * the password scrambled by TCryptLib. Each TFirebirdBase is one numbered section of the database
 * file. While loading, TFirebirdBaseList stores in every record a normalized text snapshot of its
 * section (FileState). A later save compares that snapshot with the file under TConfigLock and
 * refuses if the file has changed. SaveBaseRecords rewrites the whole file, and BaseFileUnchanged
 * is its check.
 */
#include "DataU.h"

#include "Clock.h"
#include "IniFile.h"
#include "ProgramDir.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
// The key is spelled exactly as existing files store it.
constexpr char KeyArcFileCount[] = "ArcArcFileCountDir";
constexpr char KeyBackupTime[] = "BackupTime";
constexpr std::int32_t DefaultArcFileCount = 20;

// Member pointers let ReadRecord and WriteRecord share one table, so the day keys and their order
// are defined once.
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
    // Only Failed throws. A Missing file gives an empty TIniFile, and the writer then creates the
    // file.
    if (Ini.LoadFromFile(Path) == TIniFile::TLoadResult::Failed)
        ThrowUnableToWrite(Path);
    return Ini;
}

void ReadRecord(const TIniFile& Ini, const std::string& Section, TFirebirdBase& Base) {
    // Missing or unparseable keys take the defaults. ReadBool treats any nonzero integer as true.
    Base.Active = Ini.ReadBool(Section, KeyActive, false);
    Base.Description = Ini.ReadString(Section, KeyDescription, "");
    Base.DBFile = Ini.ReadString(Section, KeyDBFile, "");
    Base.ArcDir = Ini.ReadString(Section, KeyArcDir, "");
    Base.DoZIP = Ini.ReadBool(Section, KeyDoZIP, false);
    Base.ArcFileCount = Ini.ReadInteger(Section, KeyArcFileCount, DefaultArcFileCount);
    for (const auto& Day : DayKeys)
        Base.*Day.Flag = Ini.ReadBool(Section, Day.Name, false);
    // BackupTime0, BackupTime1, ... are read up to the first absent key. An empty value is skipped
    // without ending the run, so "10:00", "", "18:00" gives two times.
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
    return ProgramFile(SettingsFileTitle);
}

std::string BaseFileName() {
    return ProgramFile(BaseFileTitle);
}

// ---------------------------------------------------------------------------------------------------------------
// Locks and conflicts

EConfigChanged::EConfigChanged() : std::runtime_error(ConfigChangedText) {}

TConfigLock::TConfigLock(const std::string& FileName) {
    // The lock file sits beside FileName. O_NOFOLLOW refuses a symbolic link at that path, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const std::string Path = (std::filesystem::path(FileName).parent_path() / ConfigLockTitle).string();
    Fd_ = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd_ < 0)
        ThrowUnableToWrite(FileName);
    // Polls without blocking every 20 ms, for up to 10 s, so a stuck holder produces an error
    // instead of a hang. EINTR just retries.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(Fd_, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > Deadline) {
            ::close(Fd_);
            throw std::runtime_error("Файл конфигурации занят другой программой: " + Path);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Closing the descriptor releases the flock.
TConfigLock::~TConfigLock() {
    ::close(Fd_);
}

// ---------------------------------------------------------------------------------------------------------------
// TSetting

TSetting::TSetting(bool LoadNow, std::string FileName)
    : Crypt_(std::make_unique<TCryptLib>()), FileName_(std::move(FileName)) {
    // The keys are set before the password; the setters throw only for 0 and -1, which these
    // constants are not.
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
        // The load result is not checked: a missing or unreadable file leaves an empty TIniFile,
        // and every value falls to its default.
        Ini.LoadFromFile(FileName_);
    } catch (const std::exception&) {
        Ini = TIniFile();
    }
    try {
        // A missing key takes the same road as a stored one: the scrambled fallback unscrambles to itself.
        const std::string Default = Crypt_->EncryptString(FallbackPassword);
        // A stored value that is not hex makes DecryptString throw, and the fallback password is
        // used.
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
    // The lock is taken before the read, so no other writer can change the file between this read
    // and the replacement.
    TConfigLock Lock(FileName_);
    // Starting from the current file keeps its other sections and keys.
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

namespace {

void WriteRecord(TIniFile& Ini, const std::string& Section, const TFirebirdBase& Base) {
    // Erasing first drops stale keys, such as BackupTime2 after the list shrinks to two. Because
    // the section no longer exists, WriteString appends it after all the others.
    Ini.EraseSection(Section);
    Ini.WriteBool(Section, KeyActive, Base.Active);
    Ini.WriteString(Section, KeyDescription, Base.Description);
    Ini.WriteString(Section, KeyDBFile, Base.DBFile);
    Ini.WriteString(Section, KeyArcDir, Base.ArcDir);
    Ini.WriteBool(Section, KeyDoZIP, Base.DoZIP);
    Ini.WriteInteger(Section, KeyArcFileCount, Base.ArcFileCount);
    for (const auto& Day : DayKeys)
        Ini.WriteBool(Section, Day.Name, Base.*Day.Flag);
    for (std::size_t K = 0; K < Base.BackupTimes.size(); ++K)
        Ini.WriteString(Section, KeyBackupTime + std::to_string(K), Base.BackupTimes[K]);
}

// Keep the mode an administrator may have given the file.
mode_t BaseFileMode(const std::string& FileName) {
    // Masking with 07777 keeps the permission bits together with setuid, setgid and sticky; a
    // missing file gets 0644.
    struct stat Info {};
    if (::stat(FileName.c_str(), &Info) == 0)
        return Info.st_mode & 07777;
    return 0644;
}

// A record's section as text, for comparing what the file holds with what a program read.
std::string RecordState(const TFirebirdBase& Base) {
    TIniFile Ini;
    // The section name is arbitrary. Only the record is in this TIniFile, so two states are equal
    // exactly when all fields are equal.
    WriteRecord(Ini, "0", Base);
    return Ini.Text();
}

std::optional<std::string> SectionState(const TIniFile& Ini, const std::string& Section) {
    if (!Ini.SectionExists(Section))
        return std::nullopt;
    TFirebirdBase Stored;
    // Reading back and rewriting normalizes the text: spacing, key case, comments and unknown keys
    // in the file do not affect the comparison.
    ReadRecord(Ini, Section, Stored);
    return RecordState(Stored);
}

} // namespace

void TFirebirdBase::Save() {
    TConfigLock Lock(FileName);
    TIniFile Ini = ReadForUpdate(FileName);
    const std::string Section = std::to_string(Index);
    // For example, record 2 was read with BackupTime0=10:00, and another program has since added
    // BackupTime1. The states differ, so the save throws and writes nothing.
    if (SectionState(Ini, Section) != FileState)
        throw EConfigChanged();
    WriteRecord(Ini, Section, *this);
    if (!Ini.SaveToFile(FileName, BaseFileMode(FileName)))
        ThrowUnableToWrite(FileName);
    // The snapshot is refreshed only after the file has been replaced successfully.
    FileState = RecordState(*this);
}

void SaveBaseRecords(const std::vector<const TFirebirdBase*>& Records, const std::string& FileName) {
    if (Records.empty()) {
        // An absent file already counts as deleted.
        if (::unlink(FileName.c_str()) != 0 && errno != ENOENT)
            ThrowUnableToWrite(FileName);
        return;
    }
    // The file is built from an empty TIniFile, so nothing of the old file survives, not even
    // comments.
    TIniFile Ini;
    for (std::size_t N = 0; N < Records.size(); ++N)
        WriteRecord(Ini, std::to_string(N), *Records[N]);
    if (!Ini.SaveToFile(FileName, BaseFileMode(FileName)))
        ThrowUnableToWrite(FileName);
}

bool BaseFileUnchanged(const std::vector<const TFirebirdBase*>& Records, const std::string& FileName) {
    TIniFile Ini;
    // A Missing file reads as empty: with no records that counts as unchanged, while a record with
    // a snapshot then differs.
    if (Ini.LoadFromFile(FileName) == TIniFile::TLoadResult::Failed)
        return false;
    for (std::size_t N = 0; N < Records.size(); ++N)
        if (!Records[N]->FileState || SectionState(Ini, std::to_string(N)) != Records[N]->FileState)
            return false;
    // A section after the last record means another program has added a record.
    return !Ini.SectionExists(std::to_string(Records.size()));
}

std::string TFirebirdBase::ArchiveBaseName() const {
    std::string Directory = ArcDir;
    if (Directory.empty() || Directory.back() != '/')
        Directory += '/';
    // For example, ArcDir "/backup" with DBFile "srv:/data/shop.fdb" gives "/backup/shop". A drive
    // or host prefix ending in ':' is cut as well.
    const auto Separator = DBFile.find_last_of("/:");
    std::string Name = Separator == std::string::npos ? DBFile : DBFile.substr(Separator + 1);
    const auto Dot = Name.rfind('.');
    // Only the last extension goes, so "a.b.fdb" gives "a.b".
    if (Dot != std::string::npos)
        Name.erase(Dot);
    return Directory + Name;
}

std::string TFirebirdBase::NewArchiveFileName() const {
    return ArchiveBaseName() + " " + FormatArchiveStamp(Clock().Now()) + ".fbk";
}

bool TFirebirdBase::IsDue(const std::string& TimeText) const {
    // Active is tested first, so an inactive record skips the clock call.
    return Active && IsDue(TimeText, Clock().Now().WeekDay);
}

bool TFirebirdBase::IsDue(const std::string& TimeText, int WeekDay) const {
    if (!Active)
        return false;
    // Indexed with 0 = Sunday, unlike the file's Monday-first order.
    const bool* Flags[] = {&Sun, &Mon, &Tue, &Wed, &Thu, &Fri, &Sat};
    // A weekday outside 0..6 gives false instead of indexing past the table.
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
    // Clearing first means a failed load leaves fewer records, never stale ones.
    Items.clear();
    try {
        TIniFile Ini;
        Ini.LoadFromFile(FileName_);
        // A gap in the numbering ends the list. SectionExists needs at least one key, so a bare
        // header counts as missing.
        for (int N = 0;; ++N) {
            const std::string Section = std::to_string(N);
            if (!Ini.SectionExists(Section))
                break;
            auto Base = std::make_unique<TFirebirdBase>();
            Base->Index = N;
            Base->FileName = FileName_;
            ReadRecord(Ini, Section, *Base);
            // The snapshot is taken from the values just read, normalized the same way as in Save.
            Base->FileState = RecordState(*Base);
            Items.push_back(std::move(Base));
        }
    } catch (const std::exception&) {
        // The records read so far stay; the one being read is dropped with its unique_ptr.
    }
}

} // namespace Kelvara
