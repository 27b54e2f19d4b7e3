#pragma once

#include "CryptLib.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kelvara {

// Full paths of the two shared files in the program's directory.
std::string SettingsFileName(); // "Kelvara.srv"
std::string BaseFileName();     // "Kelvara.bse"

// Server settings: the SYSDBA password and the client library, kept in "Kelvara.srv".
class TSetting {
public:
    // What the scrambler of the settings file is keyed with. Both programs must use these very values: they are
    // part of the file format, and a file can only be read back with the values that wrote it.
    static constexpr char CryptKeyPhrase[] = "Kx4mQ9wT2z";
    static constexpr std::int32_t CryptAddKey = 27182818;
    static constexpr std::int32_t CryptMultKey = 31415926;
    // Used while no password has been stored (or the stored one is unreadable); the one place it is written.
    static constexpr char FallbackPassword[] = "plumtrove";
    static constexpr char DefaultLibraryName[] = "libfbclient.so.2";
    static constexpr char SectionName[] = "Setting";

    explicit TSetting(bool LoadNow, std::string FileName = SettingsFileName());
    virtual ~TSetting();

    // Never throws and never writes: missing or unreadable values give the defaults.
    void Load();
    // Keeps every other key and section of the file; the file is replaced whole and readable by its owner
    // only. Throws std::runtime_error("Unable to write to {file path}") and leaves the old file as it was.
    void Save();

    TCryptLib& Crypt() { return *Crypt_; }

    std::string LibraryName;
    std::string SYSDBAPassword;

    const std::string& FileName() const { return FileName_; }

private:
    std::unique_ptr<TCryptLib> Crypt_;
    std::string FileName_;
};

// One registered database with its archive parameters and weekly timetable.
class TFirebirdBase {
public:
    TFirebirdBase();
    virtual ~TFirebirdBase();

    int Index = 0;
    bool Active = false;
    std::string Description;
    std::string DBFile;
    std::string ArcDir;
    int ArcFileCount = 0;
    bool Sun = false, Mon = false, Tue = false, Wed = false, Thu = false, Fri = false, Sat = false;
    bool DoZIP = false;
    std::vector<std::string> BackupTimes;

    // Rewrites this record's section (named by Index) of the database file, all keys in their fixed order;
    // other sections stay untouched. The file is replaced whole: on failure it is left as it was and
    // std::runtime_error("Unable to write to {file path}") is thrown.
    void Save();
    // ArcDir with a trailing "/" followed by the file name of DBFile without its extension.
    std::string ArchiveBaseName() const;
    // ArchiveBaseName() + " yyyy_mm_dd HH-nn.fbk", stamped with Clock().Now().
    std::string NewArchiveFileName() const;
    // Active, today's weekday flag set (weekday taken from Clock() at the call), and TimeText ("HH:nn")
    // among BackupTimes, compared without regard to case.
    bool IsDue(const std::string& TimeText) const;
    // The same for the weekday WeekDay (0 = Sunday .. 6 = Saturday): for a minute of another day than today.
    bool IsDue(const std::string& TimeText, int WeekDay) const;

    // The database file this record is saved to.
    std::string FileName = BaseFileName();
};

// The ordered list of all registered databases, read from "Kelvara.bse".
class TFirebirdBaseList {
public:
    explicit TFirebirdBaseList(bool LoadNow, std::string FileName = BaseFileName());
    virtual ~TFirebirdBaseList();

    // Replaces Items by the sections "0", "1", ... of the file up to the first missing one. Never throws and
    // never writes; a record that cannot be read ends the list, the records before it stay.
    void Load();

    std::vector<std::unique_ptr<TFirebirdBase>> Items;

    const std::string& FileName() const { return FileName_; }

private:
    std::string FileName_;
};

} // namespace Kelvara
