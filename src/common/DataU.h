#pragma once

#include "CryptLib.h"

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
    explicit TSetting(bool LoadNow, std::string FileName = SettingsFileName());
    virtual ~TSetting();

    void Load();
    void Save(); // throws std::runtime_error("Unable to write to {file path}")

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

    // Writes this record's section of the database file; throws "Unable to write to {file path}".
    void Save();
    std::string ArchiveBaseName() const;
    std::string NewArchiveFileName() const;
    bool IsDue(const std::string& TimeText) const;

    // The database file this record is saved to.
    std::string FileName = BaseFileName();
};

// The ordered list of all registered databases, read from "Kelvara.bse".
class TFirebirdBaseList {
public:
    explicit TFirebirdBaseList(bool LoadNow, std::string FileName = BaseFileName());
    virtual ~TFirebirdBaseList();

    void Load();

    std::vector<std::unique_ptr<TFirebirdBase>> Items;

    const std::string& FileName() const { return FileName_; }

private:
    std::string FileName_;
};

} // namespace Kelvara
