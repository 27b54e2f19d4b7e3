#include "DMU.h"

#include "ArchiveFile.h"
#include "ArchiveNames.h"
#include "AtomicFile.h"
#include "Clock.h"
#include "FbError.h"
#include "FbService.h"
#include "GbakOutput.h"
#include "IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Kelvara {

namespace fs = std::filesystem;

namespace {

// A refusal of the module itself; like the server's errors it ends an operation with its message.
class EDmError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int MinPageSize = 4096;
constexpr int MaxPageSize = 32768;
// The restore's verbose output is asked for only to learn where the server got to: an interval this large keeps
// the record counts down to one line per table.
constexpr std::uint32_t RestoreProgressInterval = 1000000000;

std::string ErrnoText(int Error) {
    return std::strerror(Error);
}

// What stood at a name when a run began.
struct TFileState {
    bool Exists = false;
    bool Regular = false;
    dev_t Device = 0;
    ino_t Inode = 0;
};

TFileState StatFile(const std::string& Path) {
    TFileState State;
    struct stat Info {};
    if (Path.empty() || stat(Path.c_str(), &Info) != 0)
        return State;
    State.Exists = true;
    State.Regular = S_ISREG(Info.st_mode);
    State.Device = Info.st_dev;
    State.Inode = Info.st_ino;
    return State;
}

std::string InUseMessage(const std::string& DBFile) {
    return "База данных \"" + DBFile +
           "\" используется: её держит открытой сервер Firebird. Закройте все подключения к ней и повторите "
           "восстановление. Прежняя база данных оставлена без изменений.";
}

// The file a restore into DBFile replaces. A symbolic link is followed, so the new database takes the place of
// the file the link names and the link stays.
fs::path RestoreTarget(const std::string& DBFile) {
    const std::string Local = LocalDatabasePath(DBFile);
    if (Local.empty())
        throw EDmError("Восстановить базу данных можно только в файл на этом компьютере, указанный полным путём: \"" +
                       DBFile + "\"");
    fs::path Target = fs::path(Local).lexically_normal();
    std::error_code Error;
    if (fs::is_symlink(fs::symlink_status(Target, Error))) {
        Target = fs::canonical(Target, Error);
        if (Error)
            throw EDmError("Ссылка \"" + DBFile + "\" не указывает на существующий файл: " + Error.message());
    }
    const fs::file_status Status = fs::status(Target, Error);
    if (Target.filename().empty() || (fs::exists(Status) && !fs::is_regular_file(Status)))
        throw EDmError("\"" + DBFile + "\" не является файлом базы данных");
    if (!fs::is_directory(Target.parent_path(), Error))
        throw EDmError("Каталог для базы данных \"" + DBFile + "\" не существует: \"" + Target.parent_path().string() +
                       "\"");
    return Target;
}

// An existing database that the server has open cannot be replaced; saying so now spares the user a long
// restore that could not be put in place.
void RefuseTargetInUse(const fs::path& Target, const std::string& DBFile) {
    TFileLock Lock;
    switch (Lock.TryLock(Target.string())) {
    case TFileLock::Locked:
    case TFileLock::Missing:
        return;
    case TFileLock::InUse:
        throw EDmError(InUseMessage(DBFile));
    case TFileLock::Failed:
        throw EDmError("Нет доступа к файлу базы данных \"" + DBFile + "\": " + ErrnoText(Lock.Error()));
    }
}

std::string RandomHex() {
    unsigned char Bytes[8]{};
    if (getrandom(Bytes, sizeof Bytes, 0) != static_cast<ssize_t>(sizeof Bytes)) {
        // No entropy source: the clock and the process still make a name no other run picks.
        const auto Now =
            std::chrono::steady_clock::now().time_since_epoch().count() ^ (static_cast<long long>(getpid()) << 40);
        std::memcpy(Bytes, &Now, sizeof Bytes);
    }
    static const char Digits[] = "0123456789abcdef";
    std::string Text;
    for (unsigned char Byte : Bytes) {
        Text += Digits[Byte >> 4];
        Text += Digits[Byte & 15];
    }
    return Text;
}

// A name beside the target (the same file system, so the new database can take the target's place by rename)
// that no file carries yet; the server creates it without replace and so never overwrites anything there.
fs::path RestoreTempName(const fs::path& Target) {
    for (;;) {
        const std::string Hex = RandomHex();
        std::string Name = Target.filename().string() + "." + Hex + ".restoring";
        if (Name.size() > 255)
            Name = "kelvara." + Hex + ".restoring";
        fs::path Temp = Target.parent_path() / Name;
        struct stat Info {};
        if (lstat(Temp.c_str(), &Info) != 0)
            return Temp; // not taken; should the server still find the name taken, it refuses to overwrite it
    }
}

// A leftover not written for this long is no restore's working file: one that has just ended is put in place
// within seconds, and while the server works on one it holds it open and locked.
constexpr auto LeftoverAge = std::chrono::minutes(10);

bool SameInode(const struct stat& A, const struct stat& B) {
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Removes the new files of restores that were killed from the directory of Target, as RestoreBase describes;
// returns the names removed. Anything that cannot be checked stays.
std::vector<std::string> RemoveRestoreLeftovers(const fs::path& Target) {
    std::vector<std::string> Removed;
    std::error_code Error;
    fs::directory_iterator Entries(Target.parent_path(), Error);
    if (Error)
        return Removed;
    const auto Now = std::chrono::system_clock::now();
    for (const fs::directory_entry& Entry : Entries) {
        const fs::path Path = Entry.path();
        if (!IsRestoreLeftoverName(Path.filename().string()) || Path == Target)
            continue;
        struct stat Before {};
        if (lstat(Path.c_str(), &Before) != 0 || !S_ISREG(Before.st_mode))
            continue;
        const auto Modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(Before.st_mtim.tv_sec) + std::chrono::nanoseconds(Before.st_mtim.tv_nsec)));
        if (Now - Modified < LeftoverAge)
            continue;
        TFileLock Lock;
        if (Lock.TryLock(Path.string()) != TFileLock::Locked)
            continue;
        if (OpenByOtherProcess(Path.string()) != TOpenByOthers::Closed)
            continue;
        struct stat After {};
        if (lstat(Path.c_str(), &After) != 0 || !SameInode(Before, After))
            continue;
        if (unlink(Path.c_str()) == 0)
            Removed.push_back(Path.string());
    }
    return Removed;
}

// Puts the restored database in the place of the target. Both files are locked meanwhile, so the server can
// neither be using the old database while it goes nor attach to either file in the middle of the swap.
void PutInPlace(const fs::path& Temp, const fs::path& Target, const std::string& DBFile) {
    TFileLock New;
    TFileLock::TState State = New.TryLock(Temp.string());
    // The server lets go of the new file a moment after the end of its output.
    for (int Wait = 0; State == TFileLock::InUse && Wait < 200; ++Wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        State = New.TryLock(Temp.string());
    }
    if (State == TFileLock::InUse)
        throw EDmError("Сервер Firebird не освободил восстановленную базу данных \"" + Temp.string() + "\"");
    if (State != TFileLock::Locked)
        throw EDmError("Восстановленная база данных \"" + Temp.string() + "\" недоступна: " + ErrnoText(New.Error()));

    TFileLock Old;
    for (int Attempt = 0; Attempt < 3; ++Attempt) {
        switch (Old.TryLock(Target.string())) {
        case TFileLock::Missing:
            // Nothing there to lock: a file that turns up meanwhile is not to be replaced unchecked.
            if (renameat2(AT_FDCWD, Temp.c_str(), AT_FDCWD, Target.c_str(), RENAME_NOREPLACE) == 0) {
                SyncDirectory(Target.parent_path().string()); // the rename is done either way
                return;
            }
            if (errno == EEXIST)
                continue;
            if (errno != EINVAL && errno != ENOSYS)
                throw EDmError("Не удалось переименовать \"" + Temp.string() + "\" в \"" + DBFile +
                               "\": " + ErrnoText(errno));
            // A file system without RENAME_NOREPLACE: the plain rename below.
            [[fallthrough]];
        case TFileLock::Locked:
            if (rename(Temp.c_str(), Target.c_str()) != 0)
                throw EDmError("Не удалось заменить базу данных \"" + DBFile +
                               "\" восстановленной: " + ErrnoText(errno));
            SyncDirectory(Target.parent_path().string()); // the rename is done either way
            return;
        case TFileLock::InUse:
            throw EDmError(InUseMessage(DBFile));
        case TFileLock::Failed:
            throw EDmError("Нет доступа к файлу базы данных \"" + DBFile + "\": " + ErrnoText(Old.Error()));
        }
    }
    throw EDmError("Не удалось заменить базу данных \"" + DBFile +
                   "\" восстановленной: файл меняется другой программой");
}

// A backup never goes over a database: not over the very file it reads, nor over any file the server has open.
void CheckBackupTarget(const std::string& DBFile, const std::string& BackupFile, const TFileState& Before) {
    if (BackupFile.empty() || BackupFile.front() != '/')
        throw EDmError("Файл архива должен быть указан полным путём: \"" + BackupFile + "\"");
    if (!Before.Exists)
        return;
    if (!Before.Regular)
        throw EDmError("Файл архива \"" + BackupFile +
                       "\" не является обычным файлом; архивация в него не выполняется");
    const TFileState Database = StatFile(LocalDatabasePath(DBFile));
    if (Database.Exists && Database.Device == Before.Device && Database.Inode == Before.Inode)
        throw EDmError("Файл архива \"" + BackupFile + "\" является файлом архивируемой базы данных");
    TFileLock Lock;
    if (Lock.TryLock(BackupFile) == TFileLock::InUse)
        throw EDmError("Файл архива \"" + BackupFile +
                       "\" открыт сервером Firebird как база данных; архивация в него не выполняется");
}

// Manual backups into one directory hold a shared lock on it while their temporary file may exist, so that the
// clean-up of leftovers, which needs the exclusive lock, never takes the file of a backup running in another
// window.
class TBackupDirectoryHold {
public:
    explicit TBackupDirectoryHold(const std::string& Directory)
        : Fd_(open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~TBackupDirectoryHold() {
        if (Fd_ >= 0)
            close(Fd_);
    }
    TBackupDirectoryHold(const TBackupDirectoryHold&) = delete;
    TBackupDirectoryHold& operator=(const TBackupDirectoryHold&) = delete;

    bool TryExclusive() { return Fd_ >= 0 && flock(Fd_, LOCK_EX | LOCK_NB) == 0; }
    void Share() {
        if (Fd_ >= 0)
            flock(Fd_, LOCK_SH);
    }

private:
    int Fd_;
};

// True for the temporary name BackupTempName gives a backup into the file Target: "{Target}.{16 hex}.part", or
// "kelvara.{16 hex}.part" where that would be too long a name.
bool IsBackupTempOf(const std::string& Target, const std::string& Name) {
    constexpr std::size_t HexLength = 16;
    const std::string Tail = ".part";
    const std::string BaseName = Target.size() + 1 + HexLength + Tail.size() > 255 ? "kelvara" : Target;
    if (Name.size() != BaseName.size() + 1 + HexLength + Tail.size() ||
        Name.compare(0, BaseName.size(), BaseName) != 0 || Name[BaseName.size()] != '.' ||
        Name.compare(Name.size() - Tail.size(), Tail.size(), Tail) != 0)
        return false;
    const auto Hex = Name.begin() + static_cast<std::ptrdiff_t>(BaseName.size() + 1);
    return std::all_of(Hex, Hex + HexLength, [](char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'); });
}

// The temporary files that killed backups into BackupFile left behind. Removed only while no other backup into
// that directory runs; each removal is returned for the log.
std::vector<std::string> RemoveBackupLeftovers(const std::string& BackupFile) {
    const fs::path Target(BackupFile);
    std::vector<std::string> Removed;
    std::error_code Error;
    fs::directory_iterator Entries(Target.parent_path(), Error);
    if (Error)
        return Removed;
    std::vector<std::string> Leftovers;
    for (const auto& Entry : Entries)
        if (IsBackupTempOf(Target.filename().string(), Entry.path().filename().string()))
            Leftovers.push_back(Entry.path().string());
    std::sort(Leftovers.begin(), Leftovers.end());
    for (const auto& Path : Leftovers)
        if (RemoveUnheldLeftover(Path))
            Removed.push_back(Path);
    return Removed;
}

// The name under which the server writes a manual backup: beside the target, so that it can take the target's
// place by rename, and fresh, so that no other run (of the service or of another window) writes the same file.
std::string BackupTempName(const std::string& BackupFile) {
    const fs::path Target(BackupFile);
    for (;;) {
        const std::string Hex = RandomHex();
        std::string Name = Target.filename().string() + "." + Hex + ".part";
        if (Name.size() > 255)
            Name = "kelvara." + Hex + ".part";
        const fs::path Temp = Target.parent_path() / Name;
        struct stat Info {};
        if (lstat(Temp.c_str(), &Info) != 0)
            return Temp.string();
    }
}

// Gives the finished backup Temp the name BackupFile. Replace: the user agreed to replace the file that was
// there when the run began, and the rename does so only now that the new backup is complete. Otherwise nothing
// is replaced: a file that took the name meanwhile (the service's archive of the same minute) stays, and the
// backup takes the next free archive name instead. Returns the name the backup got.
std::string PutBackupInPlace(const std::string& Temp, const std::string& BackupFile, bool Replace) {
    std::string Final = BackupFile;
    if (Replace) {
        if (rename(Temp.c_str(), Final.c_str()) != 0)
            throw EDmError("Не удалось заменить файл архива \"" + Final + "\": " + ErrnoText(errno));
    } else {
        for (int Attempt = 0; !RenameNoReplace(Temp, Final); ++Attempt) {
            if (errno != EEXIST || Attempt >= 10)
                throw EDmError("Не удалось переименовать \"" + Temp + "\" в \"" + Final + "\": " + ErrnoText(errno));
            Final = FreeArchiveFileName(BackupFile);
        }
    }
    if (!SyncDirectory(fs::path(Final).parent_path().string()))
        throw EDmError("Невозможно записать файл архива на диск \"" + Final + "\": " + ErrnoText(errno));
    return Final;
}

std::vector<std::string> MessageLines(const std::string& Text) {
    std::vector<std::string> Lines;
    size_t Start = 0;
    while (Start <= Text.size()) {
        size_t End = Text.find('\n', Start);
        if (End == std::string::npos)
            End = Text.size();
        std::string Line = Text.substr(Start, End - Start);
        while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' '))
            Line.pop_back();
        if (!Line.empty())
            Lines.push_back(std::move(Line));
        Start = End + 1;
    }
    return Lines;
}

} // namespace

bool IsRestoreLeftoverName(const std::string& Name) {
    constexpr std::string_view Suffix = ".restoring";
    constexpr size_t HexDigits = 16;
    if (Name.size() < 2 + HexDigits + Suffix.size() || Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix))
        return false;
    const size_t HexAt = Name.size() - Suffix.size() - HexDigits;
    if (Name[HexAt - 1] != '.')
        return false;
    return std::all_of(Name.begin() + HexAt, Name.begin() + HexAt + HexDigits,
                       [](char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'); });
}

int RestorePageSize(int ClusterBytes) {
    if (ClusterBytes <= 0)
        return 0;
    if (ClusterBytes <= MinPageSize)
        return MinPageSize;
    int Size = MinPageSize;
    while (Size < MaxPageSize && Size * 2 <= ClusterBytes)
        Size *= 2;
    return Size;
}

std::string LocalDatabasePath(const std::string& DBFile) {
    if (!DBFile.empty() && DBFile.front() == '/')
        return DBFile;
    for (const char* Prefix : {"localhost:", "127.0.0.1:"}) {
        const std::string_view Text = Prefix;
        if (DBFile.size() > Text.size() && SameText(std::string_view(DBFile).substr(0, Text.size()), Text) &&
            DBFile[Text.size()] == '/')
            return DBFile.substr(Text.size());
    }
    return {};
}

void TStderrPrompter::ShowError(const std::string& Caption, const std::string& Text) {
    std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
}

void TStderrPrompter::ShowWarning(const std::string& Caption, const std::string& Text) {
    ShowError(Caption, Text);
}

void TStderrPrompter::ShowInformation(const std::string& Caption, const std::string& Text) {
    ShowError(Caption, Text);
}

bool TStderrPrompter::AskYesNo(const std::string& Caption, const std::string& Text, TMsgIcon, TMsgButton) {
    ShowError(Caption, Text);
    return false;
}

Tdm::Tdm(TSetting& Setting, TPrompter* Prompter)
    : Transaction(DataBase, false), Script(DataBase, Transaction), Setting_(Setting), Prompter_(Prompter) {
    Script.AutoDDL = true;
    Script.OnExecuteError = [this](TScriptRunner& Sender, int StatementNo, int Line,
                                   const std::vector<std::string>& Statement, int SQLCode, const std::string& Msg,
                                   bool& doRollBack, bool& Stop) {
        ScriptExecuteError(Sender, StatementNo, Line, Statement, SQLCode, Msg, doRollBack, Stop);
    };
}

Tdm::~Tdm() = default;

void Tdm::SetPrompter(TPrompter* Prompter) {
    Prompter_ = Prompter;
}

TPrompter& Tdm::Prompter() {
    return Prompter_ ? *Prompter_ : StderrPrompter_;
}

void Tdm::SetConnectParams(const std::string& DBFile, const std::string& CharSet, const std::string& Role,
                           int Dialect) {
    if (DataBase.Connected())
        DataBase.Disconnect();
    TConnectParams& Params = DataBase.Params;
    Params.DatabaseName = DBFile;
    Params.Params.clear();
    Params.Params.push_back("user_name=SYSDBA");
    if (!CharSet.empty() && CharSet != "NONE")
        Params.Params.push_back("lc_ctype=" + CharSet);
    if (!Role.empty())
        Params.Params.push_back("sql_role_name=" + Role);
    Params.Params.push_back("password=" + Setting_.SYSDBAPassword);
    Params.Dialect = Dialect;
    DataBase.SetDialect(Dialect);
    Params.LibraryName = Setting_.LibraryName;
    Params.ConnectTimeout = ConnectTimeout;
}

bool Tdm::TestConnect() {
    bool Connected = false;
    try {
        DataBase.Connect();
        Connected = true;
    } catch (const std::exception& Error) {
        Prompter().ShowError("Ошибка тестового подключения", Error.what());
    }
    try {
        if (DataBase.Connected())
            DataBase.Disconnect();
    } catch (const std::exception&) {
        // The test has its answer; a failing detach leaves nothing to save.
    }
    return Connected;
}

void Tdm::AddLog(const std::string& Text, TLogMemo* Memo) {
    if (!Memo)
        return;
    Memo->AppendLine(FormatLogStamp(Clock().Now()) + Text);
    Memo->ProcessEvents();
}

void Tdm::AttachService(std::optional<TFbService>& Service) {
    Service.emplace(Setting_.LibraryName, "sysdba", Setting_.SYSDBAPassword);
}

void Tdm::ReadServiceOutput(TFbService& Service, TLogMemo* Memo, int* Count) {
    Service.ReadOutput([&](const std::string& Line) {
        if (Line.empty())
            return;
        AddLog(Line, Memo);
        if (Count)
            ++*Count;
    });
}

bool Tdm::RunServiceJob(TLogMemo* Memo, const std::string& StartLine, const std::string& AbortLine, const TJob& Job,
                        const std::function<void()>& Cleanup) {
    AddLog(StartLine, Memo);
    std::optional<TFbService> Service;
    std::optional<TJobOutcome> Outcome;
    std::string Failure;
    try {
        Outcome = Job(Service);
    } catch (const std::exception& Error) {
        Failure = Error.what();
    } catch (...) {
        Failure = "Неизвестная ошибка";
    }
    bool Result = false;
    if (Outcome) {
        for (const std::string& Line : Outcome->SuccessLines)
            AddLog(Line, Memo);
        Result = Outcome->Result;
    } else {
        AddLog(Failure, Memo);
        AddLog(AbortLine, Memo);
        try {
            Cleanup();
        } catch (const std::exception&) {
            // The cleanup only ever removes this run's own leftovers; if that fails, the run has failed already.
        }
    }
    if (Service && Service->Attached()) {
        try {
            Service->Detach();
        } catch (const std::exception&) {
            // The destructor lets the handle go in any case.
        }
    }
    return Result;
}

bool Tdm::BackupBase(const TFirebirdBase& Base, const std::string& BackupFile, TLogMemo* Memo) {
    // Taken before anything runs: a file there now is one the user agreed to replace; a file that turns up
    // later is not.
    const TFileState Before = StatFile(BackupFile);
    // Set once the server may have created it: the run's own file, the only one the cleanup may delete.
    std::string Temp;
    auto Job = [&](std::optional<TFbService>& Service) {
        CheckBackupTarget(Base.DBFile, BackupFile, Before);
        TBackupDirectoryHold Hold(fs::path(BackupFile).parent_path().string());
        if (Hold.TryExclusive())
            for (const std::string& Leftover : RemoveBackupLeftovers(BackupFile))
                AddLog("Удалён незавершённый файл прерванной архивации: " + Leftover, Memo);
        Hold.Share();
        const std::string Name = BackupTempName(BackupFile);
        AttachService(Service);
        Temp = Name;
        Service->Start(BackupRequest(Base.DBFile, Temp));
        ReadServiceOutput(*Service, Memo);
        TBackupFile Written(Temp);
        Written.Restrict(Temp);
        Written.Sync(Temp);
        const std::string Final = PutBackupInPlace(Temp, BackupFile, Before.Exists);
        Temp.clear();
        return TJobOutcome{{"Создан архив: " + Final, "Ручная архивация успешна завершена."}, true};
    };
    auto Cleanup = [&] {
        struct stat Info {};
        if (!Temp.empty() && lstat(Temp.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) && unlink(Temp.c_str()) == 0)
            AddLog("Повреждённый архив был удалён: " + Temp, Memo);
    };
    return RunServiceJob(Memo, "Архивация \"" + Base.Description + "\" началась...", "Архивация прервана из-за ошибки.",
                         Job, Cleanup);
}

bool Tdm::RestoreBase(const std::string& BackupFile, const std::string& DBFile, TLogMemo* Memo) {
    // Set once the server may have created the new file; the only file the cleanup may delete.
    std::string NewFile;
    auto Job = [&](std::optional<TFbService>& Service) {
        const fs::path Target = RestoreTarget(DBFile);
        RefuseTargetInUse(Target, DBFile);
        for (const std::string& Leftover : RemoveRestoreLeftovers(Target))
            AddLog("Удалён файл прерванного восстановления: " + Leftover, Memo);
        TRestoreOptions Options;
        Options.Replace = false; // the new file's name is fresh: nothing there to replace, and nothing may be
        Options.PageSize = static_cast<std::uint32_t>(RestorePageSize(ClusterSize(Target.string())));
        Options.VerboseInterval = RestoreProgressInterval;
        const fs::path Temp = RestoreTempName(Target);
        AttachService(Service);
        NewFile = Temp.string();
        if (OnRestoreFile)
            OnRestoreFile(NewFile);
        Service->Start(RestoreRequest(BackupFile, NewFile, Options));
        TRestoreOutcome Outcome;
        Service->ReadOutput([&](const std::string& Line) {
            if (Line.empty())
                return;
            if (!Outcome.Take(Line))
                AddLog(Line, Memo);
            else if (OnRestoreProgress)
                OnRestoreProgress(Line);
        });
        if (!Outcome.ReadToEnd())
            throw EDmError("Архив \"" + BackupFile +
                           "\" прочитан сервером Firebird не до конца: файл архива обрезан или повреждён");
        if (Outcome.LeftOffline())
            throw EDmError("Сервер Firebird не смог активировать индексы и оставил восстановленную базу данных "
                           "отключённой; она не заменяет прежнюю");
        PutInPlace(Temp, Target, DBFile);
        NewFile.clear();
        return TJobOutcome{{"Создана база данных: " + DBFile, "Восстановление успешно завершено."}, true};
    };
    auto Cleanup = [&] {
        if (!NewFile.empty() && unlink(NewFile.c_str()) == 0)
            AddLog("Повреждённая база данных была удалена: " + NewFile, Memo);
    };
    return RunServiceJob(Memo, "Восстановление базы данных \"" + DBFile + "\" началось...",
                         "Восстановление прервано из-за ошибки.", Job, Cleanup);
}

bool Tdm::ValidateBase(const TFirebirdBase& Base, TLogMemo* Memo) {
    auto Job = [&](std::optional<TFbService>& Service) {
        AttachService(Service);
        int Findings = 0;
        try {
            Service->Start(ValidationRequest(Base.DBFile));
            ReadServiceOutput(*Service, Memo, &Findings);
        } catch (const EFirebirdError& Error) {
            // The server hands over what it found as an error; those lines are the check's output, not its end.
            if (!IsValidationFindings(Error))
                throw;
            for (const std::string& Line : MessageLines(Error.what())) {
                AddLog(Line, Memo);
                ++Findings;
            }
        }
        if (Findings == 0)
            return TJobOutcome{{"Ошибок не обнаружено."}, true};
        return TJobOutcome{{"Проверка выявила ошибки."}, false};
    };
    return RunServiceJob(Memo, "Проверка \"" + Base.Description + "\" началась...", "Проверка прервана из-за ошибки.",
                         Job, [] {});
}

bool Tdm::ExecuteScript(const std::string& ScriptFile, TLogMemo* Memo) {
    bool Result = false;
    if (!Script.LoadFromFile(ScriptFile)) {
        AddLog("Не могу открыть файл скрипта для базы данных: " + ScriptFile, Memo);
        return Result;
    }
    if (Script.Script.empty()) {
        AddLog("Скрипт действий для базы данных пустой.", Memo);
        return Result;
    }
    ScriptFailed_ = false;
    AddLog("Выполнение скрипта...", Memo);
    ScriptMemo_ = Memo;
    struct TMemoScope {
        TLogMemo*& Slot;
        ~TMemoScope() { Slot = nullptr; }
    } Scope{ScriptMemo_};
    Script.ExecuteScript();
    // The work since the last rollback becomes permanent here, after statement errors too. A commit the server
    // refuses (a trigger on commit) loses that work, so the run must not be reported as a success then.
    if (Transaction.IsActive()) {
        try {
            Transaction.Commit();
        } catch (const EFirebirdError& Error) {
            ScriptFailed_ = true;
            AddLog("Ошибка подтверждения транзакции скрипта:", Memo);
            AddLog(Error.what(), Memo);
            Transaction.Rollback();
        }
    }
    if (ScriptFailed_) {
        AddLog("Скрипт выполнен некорректно.", Memo);
    } else {
        Result = true;
        AddLog("Скрипт выполнен успешно.", Memo);
    }
    return Result;
}

void Tdm::ScriptExecuteError(TScriptRunner& /*Sender*/, int /*StatementNo*/, int Line,
                             const std::vector<std::string>& /*Statement*/, int /*SQLCode*/, const std::string& Msg,
                             bool& doRollBack, bool& Stop) {
    ScriptFailed_ = true;
    AddLog("\r\nОшибка в строке номер: " + std::to_string(Line), ScriptMemo_);
    AddLog(Msg, ScriptMemo_);
    doRollBack = true;
    Stop = false;
}

} // namespace Kelvara
