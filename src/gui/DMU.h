#pragma once

#include "DataU.h"
#include "FbDatabase.h"
#include "FileUtils.h" // IsFileFree, ClusterSize: the dialogs reach them through this unit
#include "LogMemo.h"
#include "Prompter.h"
#include "ScriptRunner.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kelvara {

class TFbService;

// The page size a restore asks for on a file system of that block size: the block size itself where Firebird
// offers it (4096 to 32768), otherwise the nearest size it offers; 0 (nothing sent, the backup's own page size
// stays) when the block size is unknown. Firebird refuses a larger page outright and rounds a smaller one up
// with a warning line of its own.
int RestorePageSize(int ClusterBytes);

// The local file behind a database name: the path itself when it is absolute, the path after "localhost:" or
// "127.0.0.1:"; empty for a name on another server or a relative path, which this machine cannot see.
std::string LocalDatabasePath(const std::string& DBFile);

// True for the name of a restore's new file as RestoreBase makes it: "{name}.{16 hex digits}.restoring", the hex
// digits in lower case and the name not empty.
bool IsRestoreLeftoverName(const std::string& Name);

// The module's client connection. The values of the last SetConnectParams travel with it, so that the script
// dialog opens and closes it around a run without knowing them.
class TDmDatabase : public TFbDatabase {
public:
    using TFbDatabase::Connect;
    // Connects with Params. Throws EFirebirdError.
    void Connect() { TFbDatabase::Connect(Params); }

    TConnectParams Params;
};

// The database operations of the management program: backup, restore, validation, script runs and the test
// connection. Every operation runs on the calling thread and blocks it until the server is done; its progress
// goes to the memo it is given, line by line. Connections and service attachments use SYSDBA with the
// password of the settings as it stands at the call.
class Tdm {
public:
    // Setting is not owned and must outlive the module. Prompter may be null: errors then go to standard error.
    explicit Tdm(TSetting& Setting, TPrompter* Prompter = nullptr);
    ~Tdm();
    Tdm(const Tdm&) = delete;
    Tdm& operator=(const Tdm&) = delete;

    // Declared in this order: the transaction and the script runner refer to the connection.
    TDmDatabase DataBase;
    TFbTransaction Transaction;
    TScriptRunner Script;

    void SetPrompter(TPrompter* Prompter);

    // Seconds a connection waits for the server to answer before it gives up, so that a server that accepts the
    // network connection and never answers cannot hold a caller for long.
    int ConnectTimeout = 20;

    // Prepares DataBase for a later connection and connects nothing: closes it when connected, then sets the
    // database name, the parameter lines "user_name=SYSDBA", "lc_ctype={CharSet}" (only for a character set
    // other than empty and "NONE"), "sql_role_name={Role}" (only for a role), "password=..." last, the dialect
    // and the client library of the settings.
    void SetConnectParams(const std::string& DBFile, const std::string& CharSet, const std::string& Role, int Dialect);
    // True when DataBase opens with the values last set; otherwise the server's message goes to an error box
    // "Ошибка тестового подключения". DataBase is closed afterwards in both cases.
    bool TestConnect();

    // Appends "dd.mm.yyyy HH:nn:ss > {Text}" to Memo and lets the caller's event loop run. A null Memo: nothing.
    void AddLog(const std::string& Text, TLogMemo* Memo);

    // Backup of Base.DBFile into BackupFile through the server's backup service. A failed run deletes
    // BackupFile only when this run wrote it, never an older file it did not touch.
    bool BackupBase(const TFirebirdBase& Base, const std::string& BackupFile, TLogMemo* Memo);
    // Restore of BackupFile into DBFile, replacing an existing database. The server restores into a new file
    // beside DBFile, which takes the place of DBFile only when the restore has succeeded and no one has DBFile
    // open: a failed restore leaves an existing database exactly as it was, and deletes only its own new file.
    // Before it starts, the restore removes what killed restores left in the target's directory: every regular
    // file there (not the target) whose name IsRestoreLeftoverName accepts, that has not been written for ten
    // minutes, that no process holds a lock on (the Firebird server locks every database it has open) and that no
    // other process has open, as far as /proc shows; when /proc cannot show every process's files, the file stays.
    // Success needs the server's word that it read the backup to its end (a backup cut short otherwise restores
    // "successfully" into a database of the rows read so far) and that it left the new database online. For that
    // the server is asked for its verbose lines; they go to OnRestoreProgress, never to the log, which keeps the
    // lines a plain restore shows (warnings, errors).
    bool RestoreBase(const std::string& BackupFile, const std::string& DBFile, TLogMemo* Memo);
    // Called with each verbose line of a running restore ("gbak:restoring table ..."), as the server wrote it;
    // may be empty. An exception it throws ends the restore as a failure.
    std::function<void(const std::string& Line)> OnRestoreProgress;
    // Validation of Base.DBFile through the server's repair service. True when the server found nothing.
    bool ValidateBase(const TFirebirdBase& Base, TLogMemo* Memo);

    // Runs the script in ScriptFile on the connected DataBase; true when every statement succeeded. The caller
    // connects DataBase before and disconnects it after. Failures that are not those of a statement (a lost
    // connection) are not caught here: EFirebirdError reaches the caller.
    bool ExecuteScript(const std::string& ScriptFile, TLogMemo* Memo);
    // The script runner's error event: logs the failing statement's line and the message to the memo of the
    // running ExecuteScript, asks for a rollback and lets the run go on.
    void ScriptExecuteError(TScriptRunner& Sender, int StatementNo, int Line, const std::vector<std::string>& Statement,
                            int SQLCode, const std::string& Msg, bool& doRollBack, bool& Stop);
    // Set by ScriptExecuteError; cleared when ExecuteScript starts a run.
    bool ScriptFailed() const { return ScriptFailed_; }

    // Told, on the restoring thread, the name of the new file that the server is about to write for a restore
    // (it takes the target's place at the end): progress displays watch it grow. Unset: nothing is told.
    std::function<void(const std::string& File)> OnRestoreFile;

private:
    struct TJobOutcome {
        std::vector<std::string> SuccessLines;
        bool Result = true;
    };
    using TJob = std::function<TJobOutcome(std::optional<TFbService>& Service)>;

    // The frame every service operation shares: start line; Job under a guard; its success lines; or the
    // failure's message, the abort line and Cleanup; the attachment detached in every case.
    bool RunServiceJob(TLogMemo* Memo, const std::string& StartLine, const std::string& AbortLine, const TJob& Job,
                       const std::function<void()>& Cleanup);
    void AttachService(std::optional<TFbService>& Service);
    void ReadServiceOutput(TFbService& Service, TLogMemo* Memo, int* Count = nullptr);
    TPrompter& Prompter();

    TSetting& Setting_;
    TPrompter* Prompter_;
    TStderrPrompter StderrPrompter_;
    bool ScriptFailed_ = false;
    // The memo of the running ExecuteScript, where ScriptExecuteError writes.
    TLogMemo* ScriptMemo_ = nullptr;
};

} // namespace Kelvara
