#pragma once

// What the operation dialogs check, ask, name and run, kept apart from the widgets so that the command-line
// program runs the very same code: the input checks with their questions, the proposed names, and the runs of
// backup, restore (also from a ZIP archive), validation, optimization and scripts with their final messages.
// The runs block the calling thread until the server is done and may run on any thread.

#include "Clock.h"
#include "DMU.h"
#include "MainFlows.h"

#include <mutex>
#include <string>
#include <vector>

namespace Kelvara {

// ---- texts of the wait window

inline constexpr char BackupWaitText[] = "Выполняется архивация базы данных...";
inline constexpr char RestoreWaitText[] = "Выполняется восстановление базы данных из архива...";
inline constexpr char ValidationWaitText[] = "Выполняется проверка базы данных...";
inline constexpr char OptimizationWaitText[] = "Выполняется оптимизация базы данных...";
inline constexpr char ScriptWaitText[] = "Выполняется скрипт над базы данных...";

// ---- file filters of the dialogs ("Description|patterns|...")

inline constexpr char BackupSaveFilter[] = "Архив базы Firebird (*.fbk)|*.fbk|Все файлы|*.*";
inline constexpr char RestoreOpenFilter[] =
    "Архив базы Firebird (*.fbk)|*.fbk|Все файл|*.*|ZIP архив службы автоархивации (*.zip)|*.zip";
inline constexpr char DatabaseSaveFilter[] = "База Firebird (*.fdb)|*.fdb|Все файлы|*.*";
inline constexpr char ScriptOpenFilter[] = "Файлы скрипта (*.sql)|*.sql|Все файлы|*.*";

// ---- names

// The backup file the backup dialog proposes when it opens: a fresh date-stamped name in the archive directory,
// free as the service chooses names (neither the archive, its ZIP nor its temporary ".part" name exists).
std::string ProposedBackupFileName(const TFirebirdBase& Base);
// Name as chosen in the backup's save dialog: ".fbk" appended when it has no extension.
std::string WithBackupExtension(const std::string& Name);
// The database a backup is restored into by default: Name with its extension (from its last point on)
// replaced by ".fdb", or ".fdb" appended when it has none.
std::string DatabaseNameForBackup(const std::string& Name);
// The optimization's temporary backup: ArchiveBaseName() + "_yyyymmddhhnnss" + ".tmp".
std::string OptimizationTempFileName(const TFirebirdBase& Base, const LocalDateTime& Now);
// Whether File is a ZIP archive (its name ends in ".zip" in any case, or it starts like one).
bool IsZipArchive(const std::string& File);

// ---- input checks

// What a dialog's input check decided: refused input (Error shown in an error box with FocusField focused,
// nothing runs), or the question to ask, where only Yes goes on.
struct TConfirmation {
    std::string Error;
    std::string FocusField;
    TQuestion Question;
    bool Refused() const { return !Error.empty(); }
};

TConfirmation BackupConfirmation(const TFirebirdBase& Base, const std::string& BackupFile);
TConfirmation RestoreConfirmation(const std::string& BackupFile, const std::string& DBFile);
enum class TCheckKind { Validation, Optimization };
TConfirmation DatabaseConfirmation(TCheckKind Kind, const TFirebirdBase& Base);
TConfirmation ScriptConfirmation(const std::string& ScriptFile, const std::string& DBFile);

// ---- runs

// How an operation ended: the final message, an information box on success, an error box otherwise.
struct TOperationOutcome {
    bool Success = false;
    std::string Text;
};

// The file an operation is writing at the moment, for the byte counter of the wait window. Safe to use from
// any thread.
class TWriteProgress {
public:
    void SetFile(const std::string& File);
    std::string File() const;
    // The size of that file now; -1 when none is being written or it is not there (yet).
    long long BytesWritten() const;

private:
    mutable std::mutex Mutex_;
    std::string File_;
};

TOperationOutcome RunBackup(Tdm& dm, const TFirebirdBase& Base, const std::string& BackupFile, TLogMemo* Memo,
                            TWriteProgress* Progress = nullptr);
// A ZIP archive (IsZipArchive) is unpacked first, its size and CRC-32 checked, into a temporary file beside it,
// which is restored from and deleted afterwards.
TOperationOutcome RunRestore(Tdm& dm, const std::string& BackupFile, const std::string& DBFile, TLogMemo* Memo,
                             TWriteProgress* Progress = nullptr);
TOperationOutcome RunValidation(Tdm& dm, const TFirebirdBase& Base, TLogMemo* Memo);
// Backup into the temporary file, restore over the database, deletion of the temporary file, check. When the
// restore fails the temporary backup may be the only complete copy of the data: it is kept, and the log and
// the final message say where.
TOperationOutcome RunOptimization(Tdm& dm, const TFirebirdBase& Base, TLogMemo* Memo,
                                  TWriteProgress* Progress = nullptr);

struct TScriptParams {
    std::string ScriptFile;
    std::string CharSet = "WIN1251";
    std::string Role;
    int Dialect = 3;
};
// Connects to DBFile, runs the script, disconnects. A failure that is not a statement's (a lost connection)
// closes the connection and ends the run with its message.
TOperationOutcome RunScript(Tdm& dm, const std::string& DBFile, const TScriptParams& Params, TLogMemo* Memo);

// The 24 character sets the script dialog offers, in their order.
const std::vector<std::string>& ScriptCharSets();

} // namespace Kelvara
