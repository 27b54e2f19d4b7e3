// The script runner against the local server: transactions, AutoDDL, PSQL under SET TERM, the error handler.
#include "ScriptRunner.h"
#include "FbDatabase.h"
#include "FbError.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// A copy of one OnExecuteError call. PresetRollBack and PresetStop hold the flag values the runner
// passed in, recorded before the handler overwrites them.
struct TReportedError {
    int StatementNo = 0;
    int Line = 0;
    std::vector<std::string> Statement;
    int SQLCode = 0;
    std::string Msg;
    bool PresetRollBack = false;
    bool PresetStop = false;
};

// Each test gets a fresh scratch database holding tables T and S, a dialect 3 connection, and a
// runner over Connection and Transaction. The error handler records every call and answers with
// HandlerRollBack and HandlerStop.
class ScriptRunnerTest : public FirebirdTest {
protected:
    void SetUp() override {
        FirebirdTest::SetUp();
        Db_ = std::make_unique<ScratchDatabase>(Sandbox() / "script.fdb", "create table T (A integer);\n"
                                                                          "create table S (V varchar(20));\n");
        TConnectParams Params;
        Params.DatabaseName = Db_->File();
        Params.Params = {"user_name=SYSDBA", "lc_ctype=UTF8", "password=" + SysdbaPassword()};
        Params.Dialect = 3;
        // The connection is opened before any test runs a script, since a runner without a
        // connection throws (see RefusesToRunWithoutAConnection).
        Connection.Connect(Params);
        // What the database operations module does: note the error, roll back, go on.
        Runner.OnExecuteError = [this](TScriptRunner& Sender, int StatementNo, int Line,
                                       const std::vector<std::string>& Statement, int SQLCode, const std::string& Msg,
                                       bool& doRollBack, bool& Stop) {
            // The runner must pass itself as Sender.
            EXPECT_EQ(&Sender, &Runner);
            // The record is taken before the flags are assigned, so it keeps the runner's presets;
            // FailingThirdStatement… shows both presets are true.
            Errors.push_back({StatementNo, Line, Statement, SQLCode, Msg, doRollBack, Stop});
            // With the defaults below, the handler answers "roll back and go on", overriding the
            // runner's preset Stop.
            doRollBack = HandlerRollBack;
            Stop = HandlerStop;
        };
        // Only line numbers are kept; they are compared with the lines of the skipped isql
        // commands.
        Runner.OnStatementSkipped = [this](TScriptRunner&, const TScriptStatement& Statement) {
            SkippedLines.push_back(Statement.Line);
        };
    }

    // Any open transaction is rolled back before disconnecting, and the scratch database is
    // released only after the connection is closed.
    void TearDown() override {
        if (Transaction.IsActive())
            Transaction.Rollback();
        Connection.Disconnect();
        Db_.reset();
        FirebirdTest::TearDown();
    }

    // As the database operations module runs a script: whatever is still active at the end is committed.
    bool Run(const std::string& Script) {
        Runner.Script = Script;
        // The result is false whenever a statement's failure was reported, even if the handler let
        // the run continue to its end.
        const bool Succeeded = Runner.ExecuteScript();
        if (Transaction.IsActive())
            Transaction.Commit();
        return Succeeded;
    }

    std::vector<std::string> Column(const std::string& Sql) {
        // Reads use a transaction of their own, committed at once, so the runner's Transaction is
        // left untouched.
        TFbTransaction Read(Connection);
        std::vector<std::string> Values = QueryFirstColumn(Read, Sql);
        Read.Commit();
        return Values;
    }

    std::vector<std::string> Rows() { return Column("select A from T order by A"); }

    bool TableExists(const std::string& Name) {
        // Name is pasted into the query text and compared exactly, so callers pass the upper-case
        // names that unquoted CREATE TABLE stores.
        return !Column("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = '" + Name + "'").empty();
    }

    std::unique_ptr<ScratchDatabase> Db_;
    TFbDatabase Connection;
    // Members initialize in declaration order, so Connection and Transaction exist before Runner,
    // which takes both, is constructed.
    TFbTransaction Transaction{Connection, false};
    TScriptRunner Runner{Connection, Transaction};
    std::vector<TReportedError> Errors;
    std::vector<int> SkippedLines;
    // These defaults make the handler roll back the failed transaction and let the run continue.
    bool HandlerRollBack = true;
    bool HandlerStop = false;
};

using TRows = std::vector<std::string>;

const std::string FiveStatements = "INSERT INTO T VALUES (1);\n"
                                   "INSERT INTO T VALUES (2);\n"
                                   "/* the bad one */\n"
                                   "INSERT INTO\n"
                                   "  NO_SUCH_TABLE VALUES (3);\n"
                                   "INSERT INTO T VALUES (4);\n"
                                   "INSERT INTO T VALUES (5);\n";

// The handler rolls back, which undoes inserts 1 and 2 because they share a transaction with the
// failure. The run goes on, and Run commits 4 and 5. Statement comes back split into its lines,
// without the terminator.
TEST_F(ScriptRunnerTest, FailingThirdStatementUndoesTheFirstTwoAndTheRestIsCommitted) {
    EXPECT_FALSE(Run(FiveStatements));
    ASSERT_EQ(Errors.size(), 1u);
    const TReportedError& Error = Errors[0];
    EXPECT_EQ(Error.StatementNo, 3);
    EXPECT_EQ(Error.Line, 4);
    EXPECT_EQ(Error.Statement, (std::vector<std::string>{"INSERT INTO", "  NO_SUCH_TABLE VALUES (3)"}));
    EXPECT_EQ(Error.SQLCode, -204);
    EXPECT_NE(Error.Msg.find("NO_SUCH_TABLE"), std::string::npos) << Error.Msg;
    EXPECT_TRUE(Error.PresetRollBack);
    EXPECT_TRUE(Error.PresetStop);
    EXPECT_EQ(Rows(), (TRows{"4", "5"}));
}

// What the two flags of the handler do to the five statements.
TEST_F(ScriptRunnerTest, HandlerFlagsDecideRollbackAndStop) {
    // For example, with {false, true} the run stops after the error, and the uncommitted inserts 1
    // and 2 are still active, so Run commits them; with {true, true} they are rolled back and
    // nothing remains.
    const struct {
        bool RollBack;
        bool Stop;
        TRows Expected;
    } Cases[] = {
        {true, false, {"4", "5"}},
        {false, false, {"1", "2", "4", "5"}},
        {true, true, {}},
        {false, true, {"1", "2"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string("doRollBack ") + (Case.RollBack ? "true" : "false") + ", Stop " +
                     (Case.Stop ? "true" : "false"));
        // T is cleared in its own committed transaction, because each Run commits whatever the
        // previous case left.
        TFbTransaction Clear(Connection);
        ExecuteStatement(Clear, "delete from T");
        Clear.Commit();
        HandlerRollBack = Case.RollBack;
        HandlerStop = Case.Stop;
        EXPECT_FALSE(Run(FiveStatements));
        EXPECT_EQ(Rows(), Case.Expected);
    }
}

TEST_F(ScriptRunnerTest, WithoutHandlerTheRunStopsAfterRollingBack) {
    // Without a handler, the runner acts on its presets, rolling back and stopping, which gives
    // the same result as the {true, true} case.
    Runner.OnExecuteError = nullptr;
    EXPECT_FALSE(Run(FiveStatements));
    EXPECT_EQ(Rows(), TRows{});
}

// Worked case "CommitWorkKeepsEarlierWork": COMMIT WORK keeps 1. The failing insert into NOPE
// makes the handler roll back 2. Insert 3 runs in a new transaction that Run commits.
// "CommitWithoutTransaction" shows that COMMIT and ROLLBACK with nothing active report no error.
TEST_F(ScriptRunnerTest, TransactionControlInTheScript) {
    const struct {
        const char* Name;
        const char* Script;
        TRows Expected;
        size_t ErrorCount;
    } Cases[] = {
        {"CommitWorkKeepsEarlierWork",
         "INSERT INTO T VALUES (1);\nCOMMIT WORK;\nINSERT INTO T VALUES (2);\nINSERT INTO NOPE VALUES (0);\n"
         "INSERT INTO T VALUES (3);",
         {"1", "3"},
         1},
        {"RollbackUndoes", "INSERT INTO T VALUES (1);\nrollback work;\nINSERT INTO T VALUES (2);", {"2"}, 0},
        {"CommitRetain", "INSERT INTO T VALUES (1);\nCOMMIT RETAIN;\nINSERT INTO NOPE VALUES (0);", {"1"}, 1},
        {"CommitWithoutTransaction", "COMMIT;\nROLLBACK;\nINSERT INTO T VALUES (1);\nCOMMIT;\nCOMMIT;", {"1"}, 0},
        {"RollbackToSavepoint",
         "INSERT INTO T VALUES (1);\nSAVEPOINT S1;\nINSERT INTO T VALUES (2);\nROLLBACK TO SAVEPOINT S1;\n"
         "INSERT INTO T VALUES (3);",
         {"1", "3"},
         0},
        {"SelectsRun", "INSERT INTO T VALUES (1);\nSELECT A FROM T;\nSELECT * FROM RDB$DATABASE;", {"1"}, 0},
        // The work before SET TRANSACTION is kept; the new transaction has the parameters the script names, the
        // next one the default ones again.
        {"SetTransaction",
         "INSERT INTO T VALUES (1);\nSET TRANSACTION READ ONLY;\nINSERT INTO T VALUES (2);\nROLLBACK;\n"
         "INSERT INTO T VALUES (3);",
         {"1", "3"},
         1},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TFbTransaction Clear(Connection);
        ExecuteStatement(Clear, "delete from T");
        Clear.Commit();
        Errors.clear();
        // Run must return true exactly when the case expects no reported error.
        EXPECT_EQ(Run(Case.Script), Case.ErrorCount == 0);
        EXPECT_EQ(Rows(), Case.Expected);
        EXPECT_EQ(Errors.size(), Case.ErrorCount) << (Errors.empty() ? "" : Errors[0].Msg);
    }
}

TEST_F(ScriptRunnerTest, ProcedureTriggerAndExecuteBlockUnderSetTerm) {
    const std::string Script = "CREATE TABLE LOG_T (MSG VARCHAR(40));\n"
                               "SET TERM ^ ;\n"
                               "CREATE PROCEDURE ADD_ROW (V INTEGER) AS\n"
                               "BEGIN\n"
                               "  INSERT INTO T VALUES (:V);\n"
                               "END^\n"
                               "CREATE TRIGGER T_AI FOR T AFTER INSERT AS\n"
                               "BEGIN\n"
                               "  INSERT INTO LOG_T VALUES ('added ' || NEW.A || ';'); -- a ; in a comment ^\n"
                               "END^\n"
                               "SET TERM ; ^\n"
                               "EXECUTE PROCEDURE ADD_ROW(7);\n"
                               "SET TERM !! ;\n"
                               "EXECUTE BLOCK AS\n"
                               "DECLARE I INTEGER = 10;\n"
                               "BEGIN\n"
                               "  WHILE (I < 12) DO BEGIN EXECUTE PROCEDURE ADD_ROW(:I); I = I + 1; END\n"
                               "END!!\n"
                               "SET TERM ;!!\n"
                               "INSERT INTO T VALUES (20)";
    // LOG_T is created in the same run that the trigger then writes to; AutoDDL has committed it
    // by then.
    EXPECT_TRUE(Run(Script));
    for (const auto& Error : Errors)
        ADD_FAILURE() << "line " << Error.Line << ": " << Error.Msg;
    EXPECT_EQ(Rows(), (TRows{"7", "10", "11", "20"}));
    // The order is by string, so "added 7;" sorts last: its '7' compares above the '1' and '2'
    // that begin the other numbers.
    EXPECT_EQ(Column("select MSG from LOG_T order by MSG"), (TRows{"added 10;", "added 11;", "added 20;", "added 7;"}));
}

TEST_F(ScriptRunnerTest, AutoDDLCommitsATableThatTheNextStatementUses) {
    // CREATE TABLE is committed at once under AutoDDL. ROLLBACK therefore undoes only the insert
    // of 1, and Run commits 2.
    EXPECT_TRUE(Run("CREATE TABLE NEWT (B INTEGER);\nINSERT INTO NEWT VALUES (1);\nROLLBACK;\n"
                    "INSERT INTO NEWT VALUES (2);"));
    // The streamed message is evaluated only on failure, so Errors[0] is read only when Errors is
    // not empty.
    EXPECT_TRUE(Errors.empty()) << Errors[0].Msg;
    EXPECT_TRUE(TableExists("NEWT"));
    EXPECT_EQ(Column("select B from NEWT"), TRows{"2"});
}

TEST_F(ScriptRunnerTest, SetAutoDDLOffLeavesDDLToTheTransaction) {
    // GONE is lost to ROLLBACK while AutoDDL is off. The bare SET AUTODDL toggles it back on, so
    // KEPT survives its ROLLBACK. COMMITTED_AT_END is created with AutoDDL off again, and survives
    // only because Run commits at the end.
    EXPECT_TRUE(Run("SET AUTODDL OFF;\n"
                    "CREATE TABLE GONE (B INTEGER);\n"
                    "ROLLBACK;\n"
                    "SET AUTODDL;\n" // toggles back on
                    "CREATE TABLE KEPT (B INTEGER);\n"
                    "ROLLBACK;\n"
                    "SET AUTO OFF;\n"
                    "CREATE TABLE COMMITTED_AT_END (B INTEGER);\n"));
    EXPECT_TRUE(Errors.empty()) << Errors[0].Msg;
    EXPECT_FALSE(TableExists("GONE"));
    EXPECT_TRUE(TableExists("KEPT"));
    EXPECT_TRUE(TableExists("COMMITTED_AT_END"));
    // The switch lasts for one run only.
    EXPECT_TRUE(Runner.AutoDDL);
    EXPECT_TRUE(Run("CREATE TABLE NEXT_RUN (B INTEGER);\nROLLBACK;"));
    EXPECT_TRUE(TableExists("NEXT_RUN"));
}

TEST_F(ScriptRunnerTest, RunnerAutoDDLOffByProperty) {
    // Setting the property to false has the same effect as SET AUTODDL OFF at the top of the
    // script.
    Runner.AutoDDL = false;
    EXPECT_TRUE(Run("CREATE TABLE GONE (B INTEGER);\nROLLBACK;"));
    EXPECT_FALSE(TableExists("GONE"));
}

TEST_F(ScriptRunnerTest, IsqlCommandsAreAppliedSkippedOrReported) {
    const fs::path Marker = Sandbox() / "shell-ran";
    const fs::path Other = Sandbox() / "other.fdb";
    const std::string Script = "SET NAMES WIN1251;\n"        // 1 skipped
                               "SET ECHO ON;\n"              // 2 skipped
                               "SHOW TABLES;\n"              // 3 reported
                               "INSERT INTO T VALUES (1);\n" // 4 undone by 5
                               "CREATE DATABASE '" +
                               Other.string() +
                               "';\n"                        // 5 reported
                               "INSERT INTO T VALUES (2);\n" // 6 undone by 7
                               "SHELL touch " +
                               Marker.string() +
                               ";\n"                         // 7 reported
                               "INSERT INTO T VALUES (3);\n" // 8 committed by EXIT
                               "CONNECT '" +
                               Other.string() +
                               "';\n"                         // 9 reported
                               "INSERT INTO T VALUES (4);\n"  // 10 committed by EXIT
                               "EXIT;\n"                      // 11
                               "INSERT INTO T VALUES (5);\n"; // never runs
    // With HandlerRollBack false, the reported commands undo nothing, so all four inserts before
    // EXIT remain and EXIT commits them.
    HandlerRollBack = false;
    EXPECT_FALSE(Run(Script));
    EXPECT_EQ(SkippedLines, (std::vector<int>{1, 2}));
    ASSERT_EQ(Errors.size(), 4u);
    const int ExpectedLines[] = {3, 5, 7, 9};
    // The SHELL message is matched by a phrase from its text, not by the command word.
    const char* ExpectedWords[] = {"SHOW", "CREATE DATABASE", "операционной системы", "CONNECT"};
    for (size_t I = 0; I < Errors.size(); ++I) {
        EXPECT_EQ(Errors[I].Line, ExpectedLines[I]);
        // Reported isql commands never reach the server, so they carry SQLCode 0.
        EXPECT_EQ(Errors[I].SQLCode, 0);
        EXPECT_NE(Errors[I].Msg.find(ExpectedWords[I]), std::string::npos) << Errors[I].Msg;
    }
    EXPECT_FALSE(Transaction.IsActive()) << "EXIT commits";
    EXPECT_EQ(Rows(), (TRows{"1", "2", "3", "4"}));
    // Neither the shell command nor CREATE DATABASE nor CONNECT acted outside the script: no
    // marker file and no second database exist.
    EXPECT_FALSE(fs::exists(Marker));
    EXPECT_FALSE(fs::exists(Other));
}

TEST_F(ScriptRunnerTest, QuitRollsBackAndEndsTheRun) {
    // QUIT rolls back the uncommitted 2 and ends the run before 3. No error was reported, so Run
    // returns true.
    EXPECT_TRUE(Run("INSERT INTO T VALUES (1);\nCOMMIT;\nINSERT INTO T VALUES (2);\nQUIT;\nINSERT INTO T VALUES (3);"));
    EXPECT_EQ(Rows(), TRows{"1"});
}

TEST_F(ScriptRunnerTest, SetSqlDialectAppliesForTheRunOnly) {
    // Dialect 1 reads "..." as a string, dialect 3 as a name.
    EXPECT_FALSE(Run("SET SQL DIALECT 1;\nINSERT INTO S VALUES (\"one\");\nCOMMIT;\nSET SQL DIALECT 3;\n"
                     "INSERT INTO S VALUES (\"two\");"));
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].Line, 5);
    EXPECT_EQ(Column("select V from S"), TRows{"one"});
    // SET SQL DIALECT changes the dialect only for statements within the run; the connection still
    // reports 3.
    EXPECT_EQ(Connection.Dialect(), 3);

    Errors.clear();
    EXPECT_TRUE(Run("SET SQL DIALECT 1;\nINSERT INTO S VALUES (\"three\");"));
    EXPECT_EQ(Connection.Dialect(), 3) << "the connection's dialect comes back after the run";
}

TEST_F(ScriptRunnerTest, UnclosedStringIsReportedWithItsLine) {
    EXPECT_FALSE(
        Run("INSERT INTO T VALUES (1);\nCOMMIT;\n\nINSERT INTO S VALUES ('no end);\nINSERT INTO T VALUES (2);\n"));
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].Line, 4);
    EXPECT_EQ(Errors[0].SQLCode, 0);
    EXPECT_EQ(Errors[0].Statement.size(), 2u);
    EXPECT_EQ(Rows(), TRows{"1"});
}

TEST_F(ScriptRunnerTest, EmptyScriptSucceedsWithoutATransaction) {
    // No statement remains after comments and the empty statement are dropped, so no transaction
    // is ever started.
    EXPECT_TRUE(Run("-- nothing here\n/* at all */\n;\n"));
    EXPECT_FALSE(Transaction.IsActive());
}

TEST_F(ScriptRunnerTest, LoadFromFileReadsTheScriptAndRefusesWhatIsNoFile) {
    const fs::path File = Sandbox() / "script.sql";
    // The file uses CRLF line ends, and Script must keep those bytes unchanged.
    WriteFile(File, "INSERT INTO T VALUES (1);\r\nINSERT INTO T VALUES (2);\r\n");
    EXPECT_TRUE(Runner.LoadFromFile(File.string()));
    // ExecuteScript is called directly because Run would overwrite the loaded Script, so the
    // remaining transaction is committed by hand.
    EXPECT_TRUE(Runner.ExecuteScript());
    Transaction.Commit();
    EXPECT_EQ(Rows(), (TRows{"1", "2"}));
    // Both failed loads, of a missing file and of a directory, return false and leave the
    // previously loaded Script unchanged.
    EXPECT_FALSE(Runner.LoadFromFile((Sandbox() / "missing.sql").string()));
    EXPECT_FALSE(Runner.LoadFromFile(Sandbox().string()));
    EXPECT_EQ(Runner.Script, "INSERT INTO T VALUES (1);\r\nINSERT INTO T VALUES (2);\r\n");
}

TEST(ScriptRunnerNoConnection, RefusesToRunWithoutAConnection) {
    TFbDatabase Closed;
    TFbTransaction Transaction(Closed, false);
    TScriptRunner Runner(Closed, Transaction);
    Runner.Script = "SELECT 1 FROM RDB$DATABASE;";
    // Without a connection, ExecuteScript throws instead of returning false.
    EXPECT_THROW(Runner.ExecuteScript(), EFirebirdError);
}

TEST_F(ScriptRunnerTest, ALostConnectionEndsTheRunInsteadOfFailingStatementAfterStatement) {
    // An administrator cuts the connection off on the server before the script runs.
    IsqlRun(Db_->File(), "delete from mon$attachments where mon$attachment_id <> current_connection;\n");
    Runner.Script = "insert into T values (1);\ninsert into T values (2);\ninsert into T values (3);\n";
    try {
        Runner.ExecuteScript();
        ADD_FAILURE() << "the run went on without its connection";
    } catch (const EFirebirdError& Error) {
        // Any one of these server error codes is accepted as the sign of the lost connection.
        EXPECT_TRUE(Error.HasCode(335544856L) || Error.HasCode(335544726L) || Error.HasCode(335544727L) ||
                    Error.HasCode(335544721L) || Error.HasCode(335544741L) || Error.HasCode(335544528L))
            << Error.what();
    }
    // The first failure ends the run by throwing, so no insert reaches the error handler.
    EXPECT_TRUE(Errors.empty()) << "no statement's failure was reported";
    // The connection is abandoned after the failure, and must then report itself as not connected.
    Connection.Abandon();
    EXPECT_FALSE(Connection.Connected());
}

} // namespace
