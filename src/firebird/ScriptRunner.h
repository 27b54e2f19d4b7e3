#pragma once

#include "FbDatabase.h"
#include "ScriptParser.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvara {

class TScriptRunner;

// Called when a statement fails. Statement is the statement's text as lines, Line the script line of its first
// character (from 1), StatementNo its place among the script's statements (from 1). SQLCode is the server's
// SQLCODE, 0 for a statement the runner refuses itself (an isql command it does not run, text it cannot split).
// doRollBack and Stop come preset to true: afterwards the runner rolls the transaction back if doRollBack and
// ends the run if Stop.
using TScriptErrorHandler =
    std::function<void(TScriptRunner& Sender, int StatementNo, int Line, const std::vector<std::string>& Statement,
                       int SQLCode, const std::string& Msg, bool& doRollBack, bool& Stop)>;

// Called for an isql command that the run accepts and ignores (SET ECHO, SET NAMES, ...).
using TScriptSkipHandler = std::function<void(TScriptRunner& Sender, const TScriptStatement& Statement)>;

// Runs scripts in isql syntax (see ParseScript) on a connection and in a transaction that the caller owns and
// has connected. The transaction starts whenever a statement needs it and none is active; with AutoDDL every
// DDL statement is committed as soon as it has run; COMMIT and ROLLBACK in the script act on the transaction.
// Whatever is still uncommitted when the run ends stays so: the caller decides (Transaction().IsActive(),
// Transaction().Commit()).
class TScriptRunner {
public:
    TScriptRunner(TFbDatabase& Database, TFbTransaction& Transaction);

    // The script that ExecuteScript runs.
    std::string Script;
    // Commit each DDL statement at once. SET AUTODDL in a script changes it for the rest of that run only.
    bool AutoDDL = true;
    // Without a handler a failing statement ends the run after a rollback (the preset flags).
    TScriptErrorHandler OnExecuteError;
    TScriptSkipHandler OnStatementSkipped;

    // Loads Script from a file as it stands; false when the file cannot be read (Script is then unchanged).
    bool LoadFromFile(const std::string& FileName);

    // Runs Script from its first statement to its last; false when any statement failed. SET SQL DIALECT changes
    // the connection's dialect for the run; it is restored at the end. Throws EFirebirdError when the connection
    // is not open, or when a failure is not one of a statement: the connection is lost or shut down, or the
    // rollback after an error fails.
    bool ExecuteScript();

    TFbDatabase& Database() const { return *Database_; }
    TFbTransaction& Transaction() const { return *Transaction_; }

private:
    bool RunStatement(const TScriptStatement& Statement, bool& AutoDDLNow, std::string& Refusal);
    void StartTransaction(const std::string& SetTransactionSql);
    bool ReportError(int StatementNo, const TScriptStatement& Statement, int SQLCode, const std::string& Msg);

    TFbDatabase* Database_;
    TFbTransaction* Transaction_;
};

} // namespace Kelvara
