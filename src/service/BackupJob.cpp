// The scheduled backup job: the backup through the local Firebird server, retention of the newest archives,
// ZIP packing, and the journal lines of every step.

#include "BackupJob.h"

#include "ArchiveFile.h"
#include "AtomicFile.h"
#include "DataU.h"
#include "FaultPause.h"
#include "FbError.h"
#include "FbService.h"
#include "MFServiceU.h"
#include "ZipPacker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace Kelvara {

namespace {

// The service always works as this user; the password comes from the settings.
constexpr const char* BackupUserName = "sysdba";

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

// Gives the finished backup PartFileName its archive name BackupFileName, never over an existing file: when
// something took that name meanwhile, the next free name of the minute Stamped is taken. The rename reaches
// the disk before this returns. Returns the archive's name.
std::string PutInPlace(const std::string& PartFileName, const std::string& Stamped, std::string BackupFileName) {
    for (int Attempt = 0;; ++Attempt) {
        if (RenameNoReplace(PartFileName, BackupFileName))
            break;
        const int Error = errno;
        if (Error != EEXIST || Attempt >= 10)
            throw std::runtime_error("Невозможно переименовать файл архива " + PartFileName + " в " + BackupFileName +
                                     ": " + std::strerror(Error));
        BackupFileName = FreeArchiveFileName(Stamped);
    }
    std::string Directory, BaseName;
    SplitArchiveBaseName(BackupFileName, Directory, BaseName);
    if (!SyncDirectory(Directory))
        throw std::runtime_error("Невозможно записать файл архива на диск " + BackupFileName + ": " +
                                 std::strerror(errno));
    return BackupFileName;
}

// What a killed run for this database left in its archive directory: its .part backup and libzip's temporary
// file of its ZIP. Runs of the service never overlap and a second service refuses to start in the same program
// directory, so nothing of that pattern is being written now.
void RemoveLeftovers(TServiceThread& Thread, const TFirebirdBase& Base) {
    std::string Directory, BaseName;
    SplitArchiveBaseName(Base.ArchiveBaseName(), Directory, BaseName);
    std::error_code Error;
    std::filesystem::directory_iterator Entries(Directory, Error);
    if (Error)
        return; // the backup itself reports a directory it cannot use
    std::vector<std::string> Leftovers;
    for (const auto& Entry : Entries) {
        const std::string Name = Entry.path().filename().string();
        if (IsArchiveLeftover(BaseName, Name))
            Leftovers.push_back(Directory + Name);
    }
    std::sort(Leftovers.begin(), Leftovers.end());
    for (const auto& Path : Leftovers)
        if (RemoveUnheldLeftover(Path))
            Thread.AddToJournal("Удалён незавершённый файл прерванной архивации: " + Path, false);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The job

void BackupBase(TServiceThread& Thread, TFirebirdBase& Base) {
    std::string BackupFileName;
    // The file the server writes; set once the run has picked names that nothing held: only then may the
    // failure path delete that file.
    std::string PartFileName;
    // Set once the backup has its final name: nothing after that deletes it.
    bool Made = false;
    try {
        Thread.AddToJournal("Архивация \"" + Base.Description + "\" началась...", false);
        RemoveLeftovers(Thread, Base);
        if (!Setting)
            throw std::runtime_error("Настройки сервера не загружены.");
        const std::string Stamped = Base.NewArchiveFileName();
        BackupFileName = FreeArchiveFileName(Stamped);
        PartFileName = PartFileNameOf(BackupFileName);
        {
            TFbService Service(Setting->LibraryName, BackupUserName, Setting->SYSDBAPassword);
            Service.Start(BackupRequest(Base.DBFile, PartFileName));
            // Waits for the whole backup; the lines themselves tell nothing the job needs.
            Service.ReadOutput();
            Service.Detach();
        }
        FaultPause("backup");
        // Opened once, here: from now on the backup is read through this descriptor only.
        TBackupFile Backup(PartFileName);
        Backup.Restrict(PartFileName);
        // On disk before it is an archive: retention may delete older archives as soon as it is one.
        Backup.Sync(PartFileName);
        BackupFileName = PutInPlace(PartFileName, Stamped, BackupFileName);
        Made = true;
        if (!Backup.NamedBy(BackupFileName))
            throw std::runtime_error("Файл архива подменён и не используется: " + BackupFileName);
        Thread.AddToJournal("Создан архив: " + BackupFileName, false);
        DeleteOldArchives(Thread, Base, BackupFileName);
        PackBackup(Thread, Base, BackupFileName, Backup);
    } catch (const std::exception& Error) {
        Thread.AddToJournal(MessageOf(Error), false);
        Thread.AddToJournal("Архивация прервана из-за ошибки.", false);
    } catch (...) {
        Thread.AddToJournal("Непредвиденная ошибка.", false);
        Thread.AddToJournal("Архивация прервана из-за ошибки.", false);
    }
    if (!PartFileName.empty() && !Made) {
        struct stat Info {};
        if (::lstat(PartFileName.c_str(), &Info) == 0) {
            if (S_ISREG(Info.st_mode) && ::unlink(PartFileName.c_str()) == 0)
                Thread.AddToJournal("Повреждённый архив был удалён: " + PartFileName, false);
            else
                Thread.AddToJournal("Невозможно удалить повреждённый архив: " + PartFileName, false);
        }
    }
    Thread.SaveJournal();
}

void DeleteOldArchives(TServiceThread& Thread, TFirebirdBase& Base, const std::string& Keep) {
    const int Count = Base.ArcFileCount;
    if (Count <= 0)
        return;
    try {
        std::string Directory, BaseName;
        SplitArchiveBaseName(Base.ArchiveBaseName(), Directory, BaseName);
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
            FaultPause("retention");
            if (::unlink(Path.c_str()) == 0)
                Thread.AddToJournal("Архив \"" + Path + "\"удалён - количество хранимых архивов превысило " +
                                        std::to_string(Count),
                                    false);
            else
                Thread.AddToJournal("Не могу удалить файл архива: " + Path, false);
            --Remaining;
        }
    } catch (...) {
        // A directory that cannot be read keeps all its archives; the run goes on with packing.
    }
}

void ZipArchive(TServiceThread& Thread, TFirebirdBase& Base, const std::string& BackupFileName) {
    if (!Base.DoZIP)
        return;
    std::unique_ptr<TBackupFile> Backup;
    try {
        Backup = std::make_unique<TBackupFile>(BackupFileName);
    } catch (const std::exception& Error) {
        Thread.AddToJournal("Сжатие созданного архива в ZIP файл...", false);
        Thread.AddToJournal("Ошибка при создание ZIP файла: " + MessageOf(Error), false);
        return;
    }
    PackBackup(Thread, Base, BackupFileName, *Backup);
}

} // namespace Kelvara
