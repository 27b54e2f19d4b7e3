#pragma once

#include "CryptLib.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelvara {

// The names of the three files that the programs share in their directory.
inline constexpr char SettingsFileTitle[] = "Kelvara.srv";
inline constexpr char BaseFileTitle[] = "Kelvara.bse";
inline constexpr char JournalFileTitle[] = "Kelvara.log";

inline constexpr char ConfigLockTitle[] = "Kelvara.lock";

// Thrown by a save that finds the database file changed by another program (the window and kelvaractl may run
// at once) since this one read it: nothing was written.
inline constexpr char ConfigChangedText[] = "Список баз данных изменён другой программой. Список перечитан из файла "
                                            "Kelvara.bse, повторите действие.";
class EConfigChanged : public std::runtime_error {
public:
    EConfigChanged();
};

// Every read-modify-write of "Kelvara.srv" and "Kelvara.bse" holds this lock: the lock file "Kelvara.lock" in the
// directory of FileName, locked exclusively. Waits a few seconds for another holder, then throws
// std::runtime_error. The service only reads the files (each is replaced whole) and takes no lock.
class TConfigLock {
public:
    explicit TConfigLock(const std::string& FileName);
    ~TConfigLock();
    TConfigLock(const TConfigLock&) = delete;
    TConfigLock& operator=(const TConfigLock&) = delete;

private:
    int Fd_ = -1;
};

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
    // std::runtime_error("Unable to write to {file path}") is thrown. When another program has changed that
    // section since this one read it (or added one under the number of a new record), nothing is written and
    // EConfigChanged is thrown.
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
    // This record's section as the file held it when it was read or last saved by this program; nothing for a
    // record that is not in the file yet. Save refuses (EConfigChanged) when the file no longer holds it.
    std::optional<std::string> FileState;
};

// Replaces the database file at once by one holding exactly Records, as the sections "0", "1", ... in the order
// given (their Index is not read and not changed); no records: the file is deleted. Throws
// std::runtime_error("Unable to write to {file path}") and leaves the old file as it was.
void SaveBaseRecords(const std::vector<const TFirebirdBase*>& Records, const std::string& FileName);

// Whether the database file holds exactly what the records were read from (their FileState, in this order, and
// nothing more): the check before a removal rewrites the whole file. Call it under TConfigLock.
bool BaseFileUnchanged(const std::vector<const TFirebirdBase*>& Records, const std::string& FileName);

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
