/*
 * Decides, names and runs the database operations of the dialogs through Tdm, with no widget code.
 * A dialog first calls one of the ...Confirmation functions, which either refuses the input with
 * an error and the field to focus, or returns the Yes/No question to ask. Only after Yes does it
 * call the matching Run function, which logs through Memo and returns the final message. Backup,
 * restore and optimization point a TWriteProgress at the file being written and clear it
 * afterwards, so another thread can poll BytesWritten while the run blocks.
 */
#include "OperationFlows.h"

#include "ArchiveNames.h"
#include "Clock.h"
#include "FbError.h"
#include "ZipUnpacker.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Kelvara {

namespace fs = std::filesystem;

namespace {

constexpr char OptimizationFailedText[] = "Оптимизация прервана из-за ошибки.";
constexpr char RestoreFailedText[] = "Восстановление прервано из-за ошибки.";

// An empty name is refused before the filesystem is asked. A missing file, a directory or an error
// from the check all count as absent, since the error_code overload never throws.
bool FileExists(const std::string& Name) {
    std::error_code Error;
    return !Name.empty() && fs::is_regular_file(Name, Error);
}

// The database file as this machine sees it ("localhost:/x.fdb" is /x.fdb).
std::string LocalFile(const std::string& DBFile) {
    // When LocalDatabasePath gives nothing for DBFile, the name is used as it stands.
    const std::string Local = LocalDatabasePath(DBFile);
    return Local.empty() ? DBFile : Local;
}

TQuestion Ask(const std::string& Text, TMsgIcon Icon) {
    return TQuestion{Text, Icon, TMsgButton::No};
}

// Position of the extension's point in the file name part of Name, or npos.
std::size_t ExtensionPoint(const std::string& Name) {
    // Example: "/data/base.fbk" gives the position of its point. "/data.old/base" has its only
    // point before the last slash, so it gives npos, and "base" gives npos too. A leading point,
    // as in "/x/.fbk", counts as an extension.
    const std::size_t Slash = Name.find_last_of('/');
    const std::size_t Point = Name.find_last_of('.');
    if (Point == std::string::npos || (Slash != std::string::npos && Point < Slash))
        return std::string::npos;
    return Point;
}

std::string Two(int Value) {
    // Pads to two digits for the stamp: 7 gives "07" and 12 gives "12".
    return (Value < 10 ? "0" : "") + std::to_string(Value);
}

// A name beside the ZIP file that no file carries, made empty and private to this process.
std::string MakeUnpackFile(const std::string& ZipFile) {
    // mkstemps replaces the six X letters and keeps the last 4 characters, ".tmp", as the suffix.
    // "/a/b.zip" becomes "/a/b.zip.<six chars>.tmp", a file newly created under a name no other
    // file has.
    std::string Pattern = ZipFile + ".XXXXXX.tmp";
    const int Fd = mkstemps(Pattern.data(), 4);
    if (Fd < 0)
        throw std::runtime_error("Невозможно создать временный файл рядом с \"" + ZipFile +
                                 "\": " + std::strerror(errno));
    // The server reads the backup itself: as root, hand the file to the server's user, so that no one else can
    // read the data; otherwise it gets the ZIP file's own permissions, which the data had already.
    const passwd* Firebird = geteuid() == 0 ? getpwnam("firebird") : nullptr;
    // Zip stays zeroed unless stat fills it. Only the 0666 permission bits of the ZIP file are
    // copied, so no execute bit reaches the unpacked file.
    struct stat Zip {};
    if (Firebird) {
        [[maybe_unused]] int Ignored = fchown(Fd, Firebird->pw_uid, Firebird->pw_gid);
    } else if (stat(ZipFile.c_str(), &Zip) == 0) {
        fchmod(Fd, Zip.st_mode & 0666);
    }
    // Only the name is returned: the descriptor is closed here and the file is passed on by name.
    close(Fd);
    return Pattern;
}

void SetProgress(TWriteProgress* Progress, const std::string& File) {
    if (Progress)
        Progress->SetFile(File);
}

// RestoreBase with the byte counter on the new file the server writes.
bool RestoreWatched(Tdm& dm, const std::string& BackupFile, const std::string& DBFile, TLogMemo* Memo,
                    TWriteProgress* Progress) {
    // Whatever file Tdm passes to OnRestoreFile during the restore becomes the counter's file.
    dm.OnRestoreFile = [Progress](const std::string& File) { SetProgress(Progress, File); };
    // The guard's destructor clears the callback and the counter on every exit, also when
    // RestoreBase throws, so no later call reaches a lambda holding this run's Progress.
    struct TReset {
        Tdm& dm;
        TWriteProgress* Progress;
        ~TReset() {
            dm.OnRestoreFile = nullptr;
            SetProgress(Progress, "");
        }
    } Reset{dm, Progress};
    return dm.RestoreBase(BackupFile, DBFile, Memo);
}

} // namespace

// ---- the byte counter

void TWriteProgress::SetFile(const std::string& File) {
    // The lock covers only the string, since the run's thread sets it while the wait window's
    // thread reads it.
    std::lock_guard Lock(Mutex_);
    File_ = File;
}

std::string TWriteProgress::File() const {
    std::lock_guard Lock(Mutex_);
    return File_;
}

long long TWriteProgress::BytesWritten() const {
    // The name is copied under the lock and stat runs outside it, so a slow stat never holds up
    // SetFile.
    const std::string Name = File();
    struct stat Info {};
    if (Name.empty() || stat(Name.c_str(), &Info) != 0)
        return -1;
    return static_cast<long long>(Info.st_size);
}

// ---- names

std::string ProposedBackupFileName(const TFirebirdBase& Base) {
    try {
        return ProposedArchiveFileName(Base);
    } catch (const std::exception&) {
        // Every name of this minute is taken: the plain stamped name, which the backup then asks about.
        return Base.NewArchiveFileName();
    }
}

std::string WithBackupExtension(const std::string& Name) {
    // Example: "copy" becomes "copy.fbk", while "copy.bak" and an empty name stay as they are, so
    // the empty name still reaches BackupConfirmation's check.
    if (Name.empty() || ExtensionPoint(Name) != std::string::npos)
        return Name;
    return Name + ".fbk";
}

std::string DatabaseNameForBackup(const std::string& Name) {
    const std::size_t Point = ExtensionPoint(Name);
    // Example: "/x/base.fbk" and "/x/base" both give "/x/base.fdb", and "/x/a.b.fbk" gives
    // "/x/a.b.fdb" because only the last point counts.
    return (Point == std::string::npos ? Name : Name.substr(0, Point)) + ".fdb";
}

std::string OptimizationTempFileName(const TFirebirdBase& Base, const LocalDateTime& Now) {
    // Year is not padded, and the other five fields take two digits each, so a Second of 5 ends
    // the name in "05.tmp".
    return Base.ArchiveBaseName() + "_" + std::to_string(Now.Year) + Two(Now.Month) + Two(Now.Day) + Two(Now.Hour) +
           Two(Now.Minute) + Two(Now.Second) + ".tmp";
}

bool IsZipArchive(const std::string& File) {
    // The suffix is lowered by hand, ASCII only, so ".ZIP" and ".Zip" match. A name shorter than
    // four characters goes straight to the content test.
    if (File.size() >= 4) {
        std::string Tail = File.substr(File.size() - 4);
        for (char& C : Tail)
            C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
        if (Tail == ".zip")
            return true;
    }
    // Otherwise the first four bytes are compared with the ZIP local file header signature. A
    // missing, unreadable or shorter file fails the read and gives false.
    std::ifstream In(File, std::ios::binary);
    char Magic[4] = {};
    return In.read(Magic, 4) && std::memcmp(Magic, "PK\x03\x04", 4) == 0;
}

const std::vector<std::string>& ScriptCharSets() {
    static const std::vector<std::string> Sets = {
        "ASCII",     "CYRL",        "DOS437", "DOS850",    "DOS852",    "DOS857",  "DOS860",  "DOS861",
        "DOS863",    "DOS865",      "DOS866", "EUCJ_0208", "ISO8859_1", "NEXT",    "NONE",    "OCTETS",
        "SJIS_0208", "UNICODE_FSS", "UTF8",   "WIN1250",   "WIN1251",   "WIN1252", "WIN1253", "WIN1254"};
    return Sets;
}

// ---- input checks

TConfirmation BackupConfirmation(const TFirebirdBase& Base, const std::string& BackupFile) {
    TConfirmation Result;
    // Only the first matching case applies: an empty name is an error, an existing file gets a
    // warning question, and anything else gets a plain question.
    if (BackupFile.empty()) {
        Result.Error = "Файл архива не указан.";
        Result.FocusField = "edBackupFile";
    } else if (FileExists(BackupFile)) {
        Result.Question =
            Ask("Файл архива \"" + BackupFile + "\" уже существует. Начать архивацию всё равно?", TMsgIcon::Warning);
    } else {
        Result.Question = Ask("Начать архивацию \"" + Base.Description + "\"?", TMsgIcon::Question);
    }
    return Result;
}

TConfirmation RestoreConfirmation(const std::string& BackupFile, const std::string& DBFile) {
    TConfirmation Result;
    // An empty BackupFile fails FileExists too, so it gets the not-exist error with an empty name
    // in the quotes.
    if (!FileExists(BackupFile)) {
        Result.Error = "Файл архива \"" + BackupFile + "\" не существует.";
        Result.FocusField = "edBackupFile";
    } else if (DBFile.empty()) {
        Result.Error = "Файл базы данных не указан.";
        Result.FocusField = "edBaseFile";
    } else if (FileExists(LocalFile(DBFile))) {
        Result.Question = Ask("Файл базы данных \"" + DBFile +
                                  "\" уже существует. Начать восстановление базы данных из архива всё равно?",
                              TMsgIcon::Warning);
    } else {
        Result.Question = Ask("Начать восстановление базы данных из архива?", TMsgIcon::Question);
    }
    return Result;
}

TConfirmation DatabaseConfirmation(TCheckKind Kind, const TFirebirdBase& Base) {
    TConfirmation Result;
    const std::string File = LocalFile(Base.DBFile);
    if (!FileExists(File)) {
        // No FocusField is set here, because the database comes from Base rather than from a field
        // the user edits.
        Result.Error = "Файл базы данных не найден.";
        return Result;
    }
    const std::string What = Kind == TCheckKind::Validation ? "проверку" : "оптимизацию";
    const std::string Start = "Начать " + What + " базы данны \"" + Base.Description + "\"";
    // A database in use elsewhere only turns the question into a warning, and the user can still
    // go on.
    if (IsFileFree(File))
        Result.Question = Ask(Start + " ?", TMsgIcon::Question);
    else
        Result.Question =
            Ask("Возможно к базе данных подключены другие приложения. " + Start + " всё равно?", TMsgIcon::Warning);
    return Result;
}

TConfirmation ScriptConfirmation(const std::string& ScriptFile, const std::string& DBFile) {
    TConfirmation Result;
    // DBFile itself is not checked for presence here; whether it is free only sets the icon.
    if (!FileExists(ScriptFile)) {
        Result.Error = "Файл скрипта не найден.";
        Result.FocusField = "edScriptFile";
    } else if (IsFileFree(LocalFile(DBFile))) {
        Result.Question = Ask("Начать выполнение скрипта?", TMsgIcon::Question);
    } else {
        Result.Question =
            Ask("Возможно к базе данных подключены другие приложения. Начать выполнение скрипта всё равно?",
                TMsgIcon::Warning);
    }
    return Result;
}

// ---- runs

TOperationOutcome RunBackup(Tdm& dm, const TFirebirdBase& Base, const std::string& BackupFile, TLogMemo* Memo,
                            TWriteProgress* Progress) {
    // The counter watches BackupFile during the backup and is cleared once BackupBase returns,
    // whatever its result.
    SetProgress(Progress, BackupFile);
    const bool Done = dm.BackupBase(Base, BackupFile, Memo);
    SetProgress(Progress, "");
    if (Done)
        return {true, "Архивация завершена."};
    return {false, "Архивация прервана из-за ошибки."};
}

TOperationOutcome RunRestore(Tdm& dm, const std::string& BackupFile, const std::string& DBFile, TLogMemo* Memo,
                             TWriteProgress* Progress) {
    // A plain backup file is restored directly; only a ZIP archive goes through the temporary
    // file.
    if (!IsZipArchive(BackupFile)) {
        if (RestoreWatched(dm, BackupFile, DBFile, Memo, Progress))
            return {true, "Восстановление завершено."};
        return {false, RestoreFailedText};
    }

    dm.AddLog("Распаковка ZIP архива \"" + BackupFile + "\"...", Memo);
    // Unpacked stays empty until MakeUnpackFile succeeds, so the catch deletes only a file this
    // run created.
    std::string Unpacked;
    try {
        const std::string Entry = SingleBackupEntry(BackupFile);
        Unpacked = MakeUnpackFile(BackupFile);
        SetProgress(Progress, Unpacked);
        ExtractZipEntry(BackupFile, Entry, Unpacked);
        SetProgress(Progress, "");
        dm.AddLog("Архив \"" + Entry + "\" распакован во временный файл \"" + Unpacked + "\", контрольная сумма верна.",
                  Memo);
    } catch (const std::exception& Error) {
        SetProgress(Progress, "");
        dm.AddLog(Error.what(), Memo);
        // A failure of unlink here is not logged, since the restore failure is what gets reported.
        if (!Unpacked.empty() && unlink(Unpacked.c_str()) == 0)
            dm.AddLog("Временный файл \"" + Unpacked + "\" удалён.", Memo);
        dm.AddLog(RestoreFailedText, Memo);
        return {false, RestoreFailedText};
    }
    // The temporary file is deleted whether the restore succeeded or not, and a failure to delete
    // is logged with the system's reason.
    const bool Done = RestoreWatched(dm, Unpacked, DBFile, Memo, Progress);
    if (unlink(Unpacked.c_str()) == 0)
        dm.AddLog("Временный файл \"" + Unpacked + "\" удалён.", Memo);
    else
        dm.AddLog("Невозможно удалить временный файл \"" + Unpacked + "\": " + std::strerror(errno), Memo);
    if (Done)
        return {true, "Восстановление завершено."};
    return {false, RestoreFailedText};
}

TOperationOutcome RunValidation(Tdm& dm, const TFirebirdBase& Base, TLogMemo* Memo) {
    if (dm.ValidateBase(Base, Memo))
        return {true, "Проверка завершена."};
    return {false, "Проверка завершена c ошибками."};
}

TOperationOutcome RunOptimization(Tdm& dm, const TFirebirdBase& Base, TLogMemo* Memo, TWriteProgress* Progress) {
    // A kept temporary backup of an earlier run is never written over.
    const std::string Stamped = OptimizationTempFileName(Base, Clock().Now());
    std::string Temp = Stamped;
    // symlink_status also counts a dangling link as taken. Example: when "X_stamp.tmp" exists, the
    // loop strips the 4 characters of ".tmp" and tries "X_stamp_2.tmp", then "X_stamp_3.tmp", and
    // so on.
    for (int N = 2; fs::exists(fs::symlink_status(Temp)); ++N)
        Temp = Stamped.substr(0, Stamped.size() - 4) + "_" + std::to_string(N) + ".tmp";

    SetProgress(Progress, Temp);
    const bool BackedUp = dm.BackupBase(Base, Temp, Memo);
    SetProgress(Progress, "");
    // A failed backup leaves at most a partial file before any restore has run, so that file is
    // removed.
    if (!BackedUp) {
        if (FileExists(Temp) && unlink(Temp.c_str()) == 0)
            dm.AddLog("Временный архив \"" + Temp + "\" был удалён.", Memo);
        return {false, OptimizationFailedText};
    }

    if (!RestoreWatched(dm, Temp, Base.DBFile, Memo, Progress)) {
        dm.AddLog("Временный архив \"" + Temp +
                      "\" сохранён: в нём полная копия базы данных, сделанная перед оптимизацией. Из него базу "
                      "данных можно восстановить.",
                  Memo);
        return {false, std::string(OptimizationFailedText) + "\n\nВременный архив сохранён:\n" + Temp +
                           "\n\nВ нём полная копия базы данных, сделанная перед оптимизацией; из него базу данных "
                           "можно восстановить."};
    }

    // Reached only after a successful restore, when the rebuilt database holds the data and the
    // copy is no longer kept.
    if (unlink(Temp.c_str()) == 0)
        dm.AddLog("Временный архив \"" + Temp + "\" был удалён.", Memo);
    else
        dm.AddLog("Невозможно  удалить временный архив \"" + Temp + "\"", Memo);

    // A failed check after a successful rebuild still ends the run as failed, though the temporary
    // archive is already gone.
    if (dm.ValidateBase(Base, Memo)) {
        dm.AddLog("Оптимизация завершена.", Memo);
        return {true, "Оптимизация завершена."};
    }
    dm.AddLog(OptimizationFailedText, Memo);
    return {false, OptimizationFailedText};
}

TOperationOutcome RunScript(Tdm& dm, const std::string& DBFile, const TScriptParams& Params, TLogMemo* Memo) {
    dm.SetConnectParams(DBFile, Params.CharSet, Params.Role, Params.Dialect);
    try {
        dm.AddLog("Подключение к базе данных: " + DBFile + "...", Memo);
        dm.DataBase.Connect();
        dm.AddLog("Соединение установлено.", Memo);
    } catch (const std::exception& Error) {
        dm.AddLog(std::string("Ошибка подключения к базе данных: ") + Error.what(), Memo);
        // A failed connect returns at once, with no Disconnect or Abandon, and ExecuteScript is
        // never called.
        return {false, "Ошибка подключения к базе данных."};
    }

    bool Done = false;
    try {
        Done = dm.ExecuteScript(Params.ScriptFile, Memo);
    } catch (const std::exception& Error) {
        // Not a statement's failure: the connection itself is gone or broken. It is let go without asking the
        // server, whose answer could only be another failure.
        dm.AddLog(std::string("Выполнение скрипта прервано из-за ошибки: ") + Error.what(), Memo);
        dm.DataBase.Abandon();
        dm.AddLog("Соединение с базой данных закрыто.", Memo);
        return {false, std::string("Выполнение скрипта прервано из-за ошибки:\n") + Error.what()};
    }

    dm.AddLog("Отключение от базы данных.", Memo);
    try {
        dm.DataBase.Disconnect();
    } catch (const std::exception& Error) {
        // If Disconnect throws, the connection is abandoned, but the outcome still follows Done,
        // so a script that succeeded reports success.
        dm.AddLog(Error.what(), Memo);
        dm.DataBase.Abandon();
    }
    if (Done)
        return {true, "Выполнение скрипта завершено успешно."};
    return {false, "Выполнение скрипта завершено c ошибками."};
}

} // namespace Kelvara
