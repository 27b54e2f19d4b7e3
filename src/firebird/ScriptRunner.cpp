#include "ScriptRunner.h"

#include "AtomicFile.h"
#include "FbError.h"

#include <ibase.h>

namespace Kelvara {

namespace {

// SET SQL DIALECT belongs to one run; the caller's connection gets its own dialect back however the run ends.
class TDialectRestore {
public:
    explicit TDialectRestore(TFbDatabase& Database) : Database_(Database), Saved_(Database.Dialect()) {}
    ~TDialectRestore() { Database_.SetDialect(Saved_); }
    TDialectRestore(const TDialectRestore&) = delete;
    TDialectRestore& operator=(const TDialectRestore&) = delete;

private:
    TFbDatabase& Database_;
    int Saved_;
};

} // namespace

TScriptRunner::TScriptRunner(TFbDatabase& Database, TFbTransaction& Transaction)
    : Database_(&Database), Transaction_(&Transaction) {}

bool TScriptRunner::LoadFromFile(const std::string& FileName) {
    std::string Text;
    if (!ReadWholeFile(FileName, Text))
        return false;
    Script = std::move(Text);
    return true;
}

namespace {

bool IsConnectionLost(const EFirebirdError& Error) {
    for (long Code : {isc_att_shutdown, isc_shutdown, isc_network_error, isc_net_read_err, isc_net_write_err,
                      isc_lost_db_connection})
        if (Error.HasCode(Code))
            return true;
    return false;
}

} // namespace

bool TScriptRunner::ExecuteScript() {
    if (!Database_->Connected())
        throw EFirebirdError("Нет подключения к базе данных Firebird");
    const std::vector<TScriptStatement> Statements = ParseScript(Script);
    TDialectRestore Restore(*Database_);
    bool AutoDDLNow = AutoDDL;
    bool Succeeded = true;
    for (size_t Index = 0; Index < Statements.size(); ++Index) {
        const TScriptStatement& Statement = Statements[Index];
        std::string Msg;
        int SQLCode = 0;
        bool Failed = false;
        try {
            Failed = !RunStatement(Statement, AutoDDLNow, Msg);
        } catch (const EFirebirdError& Error) {
            // The connection itself is gone: no statement after it could run, and it is no statement's failure.
            if (IsConnectionLost(Error))
                throw;
            Failed = true;
            Msg = Error.what();
            SQLCode = static_cast<int>(Error.SqlCode());
        }
        if (Failed) {
            Succeeded = false;
            if (ReportError(static_cast<int>(Index) + 1, Statement, SQLCode, Msg))
                break;
        }
        if (Statement.Kind == TScriptStatementKind::Quit)
            break;
    }
    return Succeeded;
}

// False with Refusal set when the runner refuses the statement itself; EFirebirdError when the server fails it.
bool TScriptRunner::RunStatement(const TScriptStatement& Statement, bool& AutoDDLNow, std::string& Refusal) {
    TFbTransaction& Transaction = *Transaction_;
    switch (Statement.Kind) {
    case TScriptStatementKind::Error:
        Refusal = Statement.Message;
        return false;
    case TScriptStatementKind::Skipped:
        if (OnStatementSkipped)
            OnStatementSkipped(*this, Statement);
        return true;
    case TScriptStatementKind::SetAutoDDL:
        AutoDDLNow =
            Statement.AutoDDL == TAutoDDLSwitch::Toggle ? !AutoDDLNow : Statement.AutoDDL == TAutoDDLSwitch::On;
        return true;
    case TScriptStatementKind::SetSqlDialect:
        Database_->SetDialect(Statement.Dialect);
        return true;
    case TScriptStatementKind::SetTransaction:
        StartTransaction(Statement.Text);
        return true;
    // RETAIN keeps the transaction's context for open cursors; a script has none, so a plain end does the same
    // and the next statement starts a fresh transaction.
    case TScriptStatementKind::Commit:
        if (Transaction.IsActive())
            Transaction.Commit();
        return true;
    case TScriptStatementKind::Rollback:
        if (Transaction.IsActive())
            Transaction.Rollback();
        return true;
    case TScriptStatementKind::Quit:
        if (Transaction.IsActive()) {
            if (Statement.CommitOnQuit)
                Transaction.Commit();
            else
                Transaction.Rollback();
        }
        return true;
    case TScriptStatementKind::Sql:
        break;
    }

    TFbStatement Sql(*Database_, Transaction);
    Sql.Prepare(Statement.Text);
    if (Sql.Type() == TStatementType::StartTransaction) {
        StartTransaction(Statement.Text);
        return true;
    }
    Sql.Execute();
    if (Sql.Type() == TStatementType::DDL && AutoDDLNow && Transaction.IsActive())
        Transaction.Commit();
    return true;
}

// isql throws the pending work away here and says only "Rolling back work."; work the script did is never lost
// without an error or a ROLLBACK of its own, so it is committed instead.
void TScriptRunner::StartTransaction(const std::string& SetTransactionSql) {
    if (Transaction_->IsActive())
        Transaction_->Commit();
    Transaction_->Start(SetTransactionSql);
}

bool TScriptRunner::ReportError(int StatementNo, const TScriptStatement& Statement, int SQLCode,
                                const std::string& Msg) {
    bool doRollBack = true;
    bool Stop = true;
    if (OnExecuteError)
        OnExecuteError(*this, StatementNo, Statement.Line, SplitLines(Statement.Text), SQLCode, Msg, doRollBack, Stop);
    if (doRollBack && Transaction_->IsActive())
        Transaction_->Rollback();
    return Stop;
}

} // namespace Kelvara
