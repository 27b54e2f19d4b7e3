// The scheduled backup job: the backup through the local Firebird server, retention of the newest archives,
// ZIP packing, and the journal lines of every step.

#include "BackupJob.h"

#include "ArchiveFile.h"
#include "DataU.h"
#include "FbError.h"
#include "FbService.h"
#include "MFServiceU.h"
#include "ZipPacker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace Kelvara {

namespace {

// The service always works as this user; the password comes from the settings.
constexpr const char* BackupUserName = "sysdba";
constexpr const char* BackupExtension = ".fbk";
constexpr const char* ZipExtension = ".zip";
// "yyyy_mm_dd HH-nn": 'd' stands for a digit.
constexpr std::string_view StampPattern = "dddd_dd_dd dd-dd";
// Far more runs of one database within one minute than any timetable makes.
constexpr int MaxSequence = 999;

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

char LowerAscii(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool EndsWith(const std::string& Text, std::string_view Tail) {
    return Text.size() >= Tail.size() && Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// Case-insensitive byte order, the tie-break of names that agree in stamp and number.
int CompareNoCase(const std::string& Left, const std::string& Right) {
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
    if (Left.size() != Right.size())
        return Left.size() < Right.size() ? -1 : 1;
    return Left.compare(Right) < 0 ? -1 : (Left == Right ? 0 : 1);
}

// The directory of an archive base name with its trailing "/", and the base name itself.
void SplitBaseName(const std::string& ArchiveBaseName, std::string& Directory, std::string& BaseName) {
    const auto Slash = ArchiveBaseName.rfind('/');
    if (Slash == std::string::npos) {
        Directory = "./";
        BaseName = ArchiveBaseName;
    } else {
        Directory = ArchiveBaseName.substr(0, Slash + 1);
        BaseName = ArchiveBaseName.substr(Slash + 1);
    }
}

// True when nothing of that name exists; a dangling link or a name that cannot be checked counts as taken.
bool NameIsFree(const std::string& Path) {
    struct stat Info {};
    return ::lstat(Path.c_str(), &Info) != 0 && errno == ENOENT;
}

std::string MessageOf(const std::exception& Error) {
    std::string Message = Error.what();
    return Message.empty() ? "Неизвестная ошибка." : Message;
}

// Packing of the run's backup, read through the descriptor opened when the server finished it: whatever takes
// the backup's name afterwards is never packed.
void PackBackup(TServiceThread& Thread, TFirebirdBase& Base, const std::string& BackupFileName,
                const TBackupFile& Backup) {
    if (!Base.DoZIP)
        return;
    try {
        Thread.AddToJournal("Сжатие созданного архива в ZIP файл...", false);
        const std::string ZipFileName = ZipFileNameOf(BackupFileName);
        // On failure the backup file stays untouched and is still an archive of its own.
        AddFileToZip(ZipFileName, Backup.Fd(), ZipEntryName(BackupFileName), BackupFileName);
        Thread.AddToJournal("Создан ZIP файл: " + ZipFileName, false);
        if (::unlink(BackupFileName.c_str()) == 0)
            Thread.AddToJournal("Архив \"" + BackupFileName + "\" помещённый в ZIP был удалён", false);
        else
            Thread.AddToJournal("Невозможно удалить архив \"" + BackupFileName + "\" после сжатия в ZIP", false);
    } catch (const std::exception& Error) {
        Thread.AddToJournal("Ошибка при создание ZIP файла: " + MessageOf(Error), false);
    } catch (...) {
        Thread.AddToJournal("Ошибка при создание ZIP файла: Непредвиденная ошибка.", false);
    }
}

} // namespace

bool ParseArchiveName(const std::string& BaseName, const std::string& FileName, TArchiveName* Parts) {
    // BaseName, " ", the stamp, at least the extension.
    const std::size_t StampAt = BaseName.size() + 1;
    if (FileName.size() < StampAt + StampPattern.size() + 4 || FileName.compare(0, BaseName.size(), BaseName) != 0 ||
        FileName[BaseName.size()] != ' ')
        return false;
    for (std::size_t I = 0; I < StampPattern.size(); ++I) {
        const char C = FileName[StampAt + I];
        if (StampPattern[I] == 'd' ? !IsDigit(C) : C != StampPattern[I])
            return false;
    }
    const std::string Extension = FileName.substr(FileName.size() - 4);
    if (Extension != BackupExtension && Extension != ZipExtension)
        return false;
    const std::size_t RestAt = StampAt + StampPattern.size();
    const std::string Rest = FileName.substr(RestAt, FileName.size() - 4 - RestAt);
    std::string Sequence;
    if (!Rest.empty()) {
        // "_N" with N from 2: the names FreeArchiveFileName gives.
        if (Rest.size() < 2 || Rest[0] != '_' || Rest[1] == '0' || !std::all_of(Rest.begin() + 1, Rest.end(), IsDigit))
            return false;
        Sequence = Rest.substr(1);
        if (Sequence == "1")
            return false;
    }
    if (Parts) {
        Parts->Stamp = FileName.substr(StampAt, StampPattern.size());
        Parts->Sequence = std::move(Sequence);
        Parts->Extension = Extension;
    }
    return true;
}

bool ArchiveOlder(const std::string& BaseName, const std::string& Left, const std::string& Right) {
    TArchiveName L, R;
    ParseArchiveName(BaseName, Left, &L);
    ParseArchiveName(BaseName, Right, &R);
    if (L.Stamp != R.Stamp)
        return L.Stamp < R.Stamp;
    if (L.Sequence != R.Sequence) {
        if (L.Sequence.empty() || R.Sequence.empty())
            return L.Sequence.empty();
        return CompareNumbers(L.Sequence, R.Sequence) < 0;
    }
    if (const int NoCase = CompareNoCase(Left, Right); NoCase != 0)
        return NoCase < 0;
    return Left < Right;
}

std::vector<std::string> ListArchives(const std::string& ArchiveBaseName) {
    std::string Directory, BaseName;
    SplitBaseName(ArchiveBaseName, Directory, BaseName);
    std::vector<std::string> Names;
    std::error_code Error;
    std::filesystem::directory_iterator Entries(Directory, Error);
    if (Error)
        throw std::runtime_error("Невозможно прочитать каталог архивов " + Directory + ": " + Error.message());
    for (const auto& Entry : Entries) {
        const std::string Name = Entry.path().filename().string();
        if (!ParseArchiveName(BaseName, Name))
            continue;
        // Directories, links and special files with an archive's name are not archives.
        std::error_code StatusError;
        if (!std::filesystem::is_regular_file(Entry.symlink_status(StatusError)) || StatusError)
            continue;
        Names.push_back(Name);
    }
    std::sort(Names.begin(), Names.end(),
              [&BaseName](const std::string& L, const std::string& R) { return ArchiveOlder(BaseName, L, R); });
    return Names;
}

std::string ZipFileNameOf(const std::string& BackupFileName) {
    if (EndsWith(BackupFileName, BackupExtension))
        return BackupFileName.substr(0, BackupFileName.size() - 4) + ZipExtension;
    return BackupFileName + ZipExtension;
}

std::string FreeArchiveFileName(const std::string& NewArchiveFileName) {
    if (NameIsFree(NewArchiveFileName) && NameIsFree(ZipFileNameOf(NewArchiveFileName)))
        return NewArchiveFileName;
    const std::string Stem = EndsWith(NewArchiveFileName, BackupExtension)
                                 ? NewArchiveFileName.substr(0, NewArchiveFileName.size() - 4)
                                 : NewArchiveFileName;
    for (int Sequence = 2; Sequence <= MaxSequence; ++Sequence) {
        const std::string Candidate = Stem + "_" + std::to_string(Sequence) + BackupExtension;
        if (NameIsFree(Candidate) && NameIsFree(ZipFileNameOf(Candidate)))
            return Candidate;
    }
    throw std::runtime_error("Нет свободного имени для файла архива: " + NewArchiveFileName);
}

// ---------------------------------------------------------------------------------------------------------
// The job

void TServiceThread::BackupBase(TFirebirdBase& Base) {
    std::string BackupFileName;
    // Set once the run has picked a name that nothing held: only then may the failure path delete that file.
    bool OwnName = false;
    // Set once the backup is complete: nothing after that deletes it.
    bool Made = false;
    try {
        AddToJournal("Архивация \"" + Base.Description + "\" началась...", false);
        if (!Setting)
            throw std::runtime_error("Настройки сервера не загружены.");
        BackupFileName = FreeArchiveFileName(Base.NewArchiveFileName());
        OwnName = true;
        {
            TFbService Service(Setting->LibraryName, BackupUserName, Setting->SYSDBAPassword);
            Service.Start(BackupRequest(Base.DBFile, BackupFileName));
            // Waits for the whole backup; the lines themselves tell nothing the job needs.
            Service.ReadOutput();
            Service.Detach();
        }
        // Opened once, here: from now on the backup is read through this descriptor only.
        TBackupFile Backup(BackupFileName);
        Backup.Restrict(BackupFileName);
        Made = true;
        AddToJournal("Создан архив: " + BackupFileName, false);
        DeleteOldArchives(Base, BackupFileName);
        PackBackup(*this, Base, BackupFileName, Backup);
    } catch (const std::exception& Error) {
        AddToJournal(MessageOf(Error), false);
        AddToJournal("Архивация прервана из-за ошибки.", false);
    } catch (...) {
        AddToJournal("Непредвиденная ошибка.", false);
        AddToJournal("Архивация прервана из-за ошибки.", false);
    }
    if (OwnName && !Made) {
        struct stat Info {};
        if (::lstat(BackupFileName.c_str(), &Info) == 0) {
            if (S_ISREG(Info.st_mode) && ::unlink(BackupFileName.c_str()) == 0)
                AddToJournal("Повреждённый архив был удалён: " + BackupFileName, false);
            else
                AddToJournal("Невозможно удалить повреждённый архив: " + BackupFileName, false);
        }
    }
    SaveJournal();
}

void TServiceThread::DeleteOldArchives(TFirebirdBase& Base, const std::string& Keep) {
    const int Count = Base.ArcFileCount;
    if (Count <= 0)
        return;
    try {
        std::string Directory, BaseName;
        SplitBaseName(Base.ArchiveBaseName(), Directory, BaseName);
        std::vector<std::string> Names = ListArchives(Base.ArchiveBaseName());
        // The run's own archive counts as the newest whatever its stamp says (a clock set back, the hour that
        // repeats when summer time ends), so it is always among those kept.
        const auto Own =
            std::find_if(Names.begin(), Names.end(), [&](const std::string& Name) { return Directory + Name == Keep; });
        if (Own != Names.end())
            std::rotate(Own, Own + 1, Names.end());
        std::size_t Remaining = Names.size();
        for (const auto& Name : Names) {
            if (Remaining <= static_cast<std::size_t>(Count))
                break;
            const std::string Path = Directory + Name;
            if (::unlink(Path.c_str()) == 0)
                AddToJournal("Архив \"" + Path + "\"удалён - количество хранимых архивов превысило " +
                                 std::to_string(Count),
                             false);
            else
                AddToJournal("Не могу удалить файл архива: " + Path, false);
            --Remaining;
        }
    } catch (...) {
        // A directory that cannot be read keeps all its archives; the run goes on with packing.
    }
}

void TServiceThread::ZipArchive(TFirebirdBase& Base, const std::string& BackupFileName) {
    if (!Base.DoZIP)
        return;
    std::unique_ptr<TBackupFile> Backup;
    try {
        Backup = std::make_unique<TBackupFile>(BackupFileName);
    } catch (const std::exception& Error) {
        AddToJournal("Сжатие созданного архива в ZIP файл...", false);
        AddToJournal("Ошибка при создание ZIP файла: " + MessageOf(Error), false);
        return;
    }
    PackBackup(*this, Base, BackupFileName, *Backup);
}

} // namespace Kelvara
