// Client connections, transactions and statements against the local server.
#include "FbDatabase.h"
#include "FbError.h"
#include "FbTestUtil.h"
#include "TestSupport.h"

#include <ibase.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <sstream>

using namespace Kelvara;
using namespace KelvaraTest;

namespace {

// The user name line comes first, the extra lines in the middle and the password line last, so
// connections go through BuildDpb with a mixed order. The password is always taken from
// SysdbaPassword(), and the dialect defaults to 3.
TConnectParams Params(const std::string& File, std::vector<std::string> Extra = {}, int Dialect = 3) {
    TConnectParams Result;
    Result.DatabaseName = File;
    Result.Params.push_back("user_name=SYSDBA");
    for (auto& Line : Extra)
        Result.Params.push_back(Line);
    Result.Params.push_back("password=" + SysdbaPassword());
    Result.Dialect = Dialect;
    return Result;
}

// An empty result gives the marker "<no rows>", which no case expects. A query that returns
// nothing therefore fails visibly instead of matching "" (the text of a null).
std::string One(TFbTransaction& Transaction, const std::string& Sql) {
    const auto Rows = QueryFirstColumn(Transaction, Sql);
    return Rows.empty() ? "<no rows>" : Rows.front();
}

// The one value of a one-column, one-row query, as isql prints it.
std::string IsqlValue(const std::string& File, const std::string& Query) {
    // With set list on, isql prints the column name and then its value. Reading two
    // whitespace-separated words yields the value, so a value containing a space would be cut at
    // that space.
    std::istringstream Output(IsqlRun(File, "set list on;\n" + Query + ";\n"));
    std::string Column, Value;
    Output >> Column >> Value;
    return Value;
}

// What another connection sees after this one is done.
std::vector<std::string> CommittedIds(const std::string& File) {
    // A separate connection and transaction see only committed rows. Both are closed when the
    // function returns.
    TFbDatabase Other(Params(File));
    TFbTransaction Transaction(Other);
    return QueryFirstColumn(Transaction, "select ID from T order by ID");
}

class FbDatabase : public FirebirdTest {};

} // namespace

// The setup script grants the role to SYSDBA before any case asks for it. Each case then reads its
// own attachment's character set id, user and role from the monitoring tables, using
// current_connection.
TEST_F(FbDatabase, ConnectsThroughTheServerWithTheParameterLines) {
    ScratchDatabase Db(Sandbox() / "a.fdb", "create role KELVARA_READER;\ngrant KELVARA_READER to SYSDBA;\n");
    const struct {
        std::vector<std::string> Extra;
        const char* CharsetId; // MON$CHARACTER_SET_ID of the attachment
        const char* Role;
    } Cases[] = {
        {{}, "0", "NONE"},
        {{"lc_ctype=WIN1251"}, "52", "NONE"},
        {{"lc_ctype=UTF8", "sql_role_name=KELVARA_READER"}, "4", "KELVARA_READER"},
    };
    for (const auto& Case : Cases) {
        // Each iteration opens and closes its own attachment, so the cases share nothing.
        TFbDatabase Database(Params(Db.File(), Case.Extra));
        ASSERT_TRUE(Database.Connected());
        TFbTransaction Transaction(Database);
        const std::string Me = " from MON$ATTACHMENTS where MON$ATTACHMENT_ID = current_connection";
        EXPECT_EQ(One(Transaction, "select MON$CHARACTER_SET_ID" + Me), Case.CharsetId);
        EXPECT_EQ(One(Transaction, "select trim(MON$USER)" + Me), "SYSDBA");
        EXPECT_EQ(One(Transaction, "select current_role from RDB$DATABASE"), Case.Role);
        // A plain path went through "localhost:", never the embedded engine.
        EXPECT_EQ(One(Transaction, "select MON$REMOTE_PROTOCOL" + Me).substr(0, 3), "TCP");
    }
}

// Of four inserted IDs, 1 is committed, 2 is rolled back, 3 is lost when its auto-started
// transaction is destroyed, and 5 is committed after a reconnect. Another connection checks each
// outcome.
TEST_F(FbDatabase, CommitKeepsAndRollbackOrDestructionDiscards) {
    ScratchDatabase Db(Sandbox() / "a.fdb");
    TFbDatabase Database(Params(Db.File()));
    {
        TFbTransaction Transaction(Database);
        EXPECT_EQ(ExecuteStatement(Transaction, "create table T (ID integer not null primary key)"),
                  TStatementType::DDL);
        Transaction.Commit();
        // After Commit the object is inactive but reusable: Start begins a new transaction on the
        // same connection.
        EXPECT_FALSE(Transaction.IsActive());

        Transaction.Start();
        EXPECT_EQ(ExecuteStatement(Transaction, "insert into T values (1)"), TStatementType::Insert);
        Transaction.Commit();

        Transaction.Start();
        // ExecuteImmediate runs the SQL without a separate statement object, and the rollback that
        // follows discards row 2.
        Transaction.ExecuteImmediate("insert into T values (2)");
        Transaction.Rollback();
        EXPECT_FALSE(Transaction.IsActive());

        // Statements start the transaction themselves when it is not active.
        EXPECT_EQ(ExecuteStatement(Transaction, "insert into T values (3)"), TStatementType::Insert);
        EXPECT_TRUE(Transaction.IsActive());
        // Row 3 is visible inside its own transaction, even though it is never committed.
        EXPECT_EQ(QueryFirstColumn(Transaction, "select ID from T order by ID"), (std::vector<std::string>{"1", "3"}));
        // Goes out of scope while active: rolled back, never committed.
    }
    EXPECT_EQ(CommittedIds(Db.File()), std::vector<std::string>{"1"});

    // Closing the connection with a transaction still open rolls it back and leaves the connection usable.
    TFbTransaction Open(Database);
    ExecuteStatement(Open, "insert into T values (4)");
    // Disconnecting with Open active must end that transaction first. Open is left inactive, and
    // row 4 never reaches CommittedIds.
    EXPECT_NO_THROW(Database.Disconnect());
    EXPECT_FALSE(Open.IsActive());
    EXPECT_FALSE(Database.Connected());
    EXPECT_EQ(CommittedIds(Db.File()), std::vector<std::string>{"1"});
    // Connect reuses the same TFbDatabase object, and Open, still tied to it, can Start on the new
    // attachment.
    Database.Connect(Params(Db.File()));
    Open.Start();
    ExecuteStatement(Open, "insert into T values (5)");
    Open.Commit();
    EXPECT_EQ(CommittedIds(Db.File()), (std::vector<std::string>{"1", "5"}));
}

// Prepare alone yields the statement type, which is checked before Execute runs. The sequence G
// and procedure P from the script make the generator and procedure cases valid.
TEST_F(FbDatabase, StatementTypesTellDdlFromDml) {
    ScratchDatabase Db(Sandbox() / "a.fdb", "create table T (ID integer);\n"
                                            "create sequence G;\n"
                                            "set term ^;\n"
                                            "create procedure P returns (A integer, B varchar(10)) as\n"
                                            "begin A = 1; B = 'x'; suspend; end^\n"
                                            "set term ;^\n");
    TFbDatabase Database(Params(Db.File()));
    TFbTransaction Transaction(Database);
    const struct {
        const char* Sql;
        TStatementType Type;
    } Cases[] = {
        {"select ID from T", TStatementType::Select},
        {"select ID from T for update", TStatementType::SelectForUpdate},
        {"insert into T values (1)", TStatementType::Insert},
        {"update T set ID = 2", TStatementType::Update},
        {"delete from T", TStatementType::Delete},
        {"create table U (X integer)", TStatementType::DDL},
        {"alter table T add NAME varchar(10)", TStatementType::DDL},
        {"execute procedure P", TStatementType::ExecProcedure}, // its output values are discarded
        {"execute block as begin end", TStatementType::ExecProcedure},
        {"set generator G to 5", TStatementType::SetGenerator},
        {"savepoint S1", TStatementType::Savepoint},
    };
    for (const auto& Case : Cases) {
        // A fresh statement per case keeps one prepared handle from carrying over into the next
        // case.
        TFbStatement Statement(Transaction);
        Statement.Prepare(Case.Sql);
        EXPECT_EQ(Statement.Type(), Case.Type) << Case.Sql;
        EXPECT_NO_THROW(Statement.Execute()) << Case.Sql;
        // DDL takes effect for the statements after it only once committed, as a script runner does.
        if (Statement.Type() == TStatementType::DDL)
            Transaction.Commit();
    }
    // Transaction control is recognised without being executed.
    for (auto [Sql, Type] :
         {std::pair{"commit", TStatementType::Commit}, std::pair{"rollback", TStatementType::Rollback},
          std::pair{"set transaction", TStatementType::StartTransaction}}) {
        // These are only prepared, never executed, so the transaction around them is left as it
        // is.
        TFbStatement Statement(Transaction);
        Statement.Prepare(Sql);
        EXPECT_EQ(Statement.Type(), Type) << Sql;
    }
}

// Each type comes back as text: integers plain, numerics with their scale, null as an empty string
// and dates as YYYY-MM-DD. Cyrillic text comes back unchanged because the connection asks for
// lc_ctype=UTF8.
TEST_F(FbDatabase, FirstColumnAsTextForTheCommonTypes) {
    ScratchDatabase Db(Sandbox() / "a.fdb");
    TFbDatabase Database(Params(Db.File(), {"lc_ctype=UTF8"}));
    TFbTransaction Transaction(Database);
    EXPECT_EQ(One(Transaction, "select 42 from RDB$DATABASE"), "42");
    EXPECT_EQ(One(Transaction, "select cast(12.34 as numeric(9,2)) from RDB$DATABASE"), "12.34");
    EXPECT_EQ(One(Transaction, "select cast(null as integer) from RDB$DATABASE"), "");
    EXPECT_EQ(One(Transaction, "select 'три' from RDB$DATABASE"), "три");
    EXPECT_EQ(One(Transaction, "select date '2024-02-29' from RDB$DATABASE"), "2024-02-29");
    // No rows gives an empty vector, unlike One's marker.
    EXPECT_EQ(QueryFirstColumn(Transaction, "select 1 from RDB$DATABASE where 1 = 0"), std::vector<std::string>{});
    TFbStatement Insert(Transaction);
    Insert.Prepare("select 1 from RDB$DATABASE");
    // The same prepared statement fetched twice returns the row both times, so each
    // FetchFirstColumn closes its cursor when it is done.
    EXPECT_EQ(Insert.FetchFirstColumn(), std::vector<std::string>{"1"});
    EXPECT_EQ(Insert.FetchFirstColumn(), std::vector<std::string>{"1"}); // again: the cursor was closed
}

// The dialect belongs to the connection. Dialect 1 reads "text" as a string and 1/2 as 0.5, which
// is compared by its first three characters only. Dialect 3 reads "text" as an identifier, so that
// select throws, and 1/2 as integer division giving 0.
TEST_F(FbDatabase, DialectDecidesHowStatementsAreRead) {
    ScratchDatabase Db(Sandbox() / "a.fdb");
    {
        TFbDatabase Database(Params(Db.File(), {}, 1));
        EXPECT_EQ(Database.Dialect(), 1);
        TFbTransaction Transaction(Database);
        // Dialect 1: double quotes delimit a string and 1/2 is a floating point division.
        EXPECT_EQ(One(Transaction, "select \"text\" from RDB$DATABASE"), "text");
        EXPECT_EQ(One(Transaction, "select 1/2 from RDB$DATABASE").substr(0, 3), "0.5");
    }
    TFbDatabase Database(Params(Db.File(), {}, 3));
    TFbTransaction Transaction(Database);
    EXPECT_EQ(One(Transaction, "select 1/2 from RDB$DATABASE"), "0");
    EXPECT_THROW(One(Transaction, "select \"text\" from RDB$DATABASE"), EFirebirdError);
    // SetDialect changes an open connection, and the same transaction then accepts the
    // double-quoted string.
    Database.SetDialect(1);
    EXPECT_EQ(One(Transaction, "select \"text\" from RDB$DATABASE"), "text");
}

// SqlCode and ErrorCode both come from the server's status vector for the unknown table. The
// message joins the vector's lines with newlines and names the table.
TEST_F(FbDatabase, StatementErrorsCarryCodesAndTheServerText) {
    ScratchDatabase Db(Sandbox() / "a.fdb");
    TFbDatabase Database(Params(Db.File()));
    TFbTransaction Transaction(Database);
    try {
        ExecuteStatement(Transaction, "insert into NO_SUCH_TABLE values (1)");
        FAIL();
    } catch (const EFirebirdError& Error) {
        EXPECT_EQ(Error.SqlCode(), -204);
        EXPECT_EQ(Error.ErrorCode(), isc_dsql_error);
        const std::string Text = Error.what();
        // Every line of the status vector, one per line.
        EXPECT_NE(Text.find("Dynamic SQL Error\n"), std::string::npos) << Text;
        EXPECT_NE(Text.find("NO_SUCH_TABLE"), std::string::npos) << Text;
    }
    // The transaction survives a failed statement.
    EXPECT_TRUE(Transaction.IsActive());
    // A failed statement does not end its transaction; the next query in it still runs.
    EXPECT_EQ(One(Transaction, "select 1 from RDB$DATABASE"), "1");
}

// There are five failures: wrong password, a file of 20000 'z' bytes, a missing file, a missing
// client library and the unknown key "role". The braced cases list library, database, parameter
// lines and dialect. No message may contain either password.
TEST_F(FbDatabase, ConnectionFailuresRaiseWithoutThePassword) {
    ScratchDatabase Db(Sandbox() / "a.fdb");
    const std::string Wrong = "Wr0ngPassw0rd";
    const std::string NotADatabase = (Sandbox() / "not-a-database.fdb").string();
    WriteFile(NotADatabase, std::string(20000, 'z'));
    // The file is made readable and writable for everyone, so its content, not its permissions, is
    // what the server rejects.
    chmod(NotADatabase.c_str(), 0666);
    const struct {
        TConnectParams Params;
        const char* MustSay;
    } Cases[] = {
        {{DefaultLibraryName, Db.File(), {"user_name=SYSDBA", "password=" + Wrong}, 3},
         "Your user name and password are not defined"},
        {Params(NotADatabase), "not a valid database"},
        {Params((Sandbox() / "missing.fdb").string()), "No such file or directory"},
        {{"libkelvara-no-such-client.so", Db.File(), {"user_name=SYSDBA", "password=" + Wrong}, 3},
         "libkelvara-no-such-client.so"},
        {{DefaultLibraryName, Db.File(), {"user_name=SYSDBA", "role=X", "password=" + Wrong}, 3}, "\"role\""},
    };
    for (const auto& Case : Cases) {
        // The object starts unconnected, and a failed Connect must leave it so.
        TFbDatabase Database;
        try {
            Database.Connect(Case.Params);
            ADD_FAILURE() << "connected: " << Case.Params.DatabaseName;
        } catch (const EFirebirdError& Error) {
            const std::string Text = Error.what();
            EXPECT_NE(Text.find(Case.MustSay), std::string::npos) << Text;
            EXPECT_EQ(Text.find(Wrong), std::string::npos) << Text;
            EXPECT_EQ(Text.find(SysdbaPassword()), std::string::npos) << Text;
        }
        EXPECT_FALSE(Database.Connected());
    }
    // No TCP connection to the server port survives the failed attempts.
    EXPECT_EQ(ServerConnections(), 0);
}

// The exception unwinds statement, transaction and connection in reverse order. The uncommitted 7
// is rolled back, and the server connection count drops from 1 to 0.
TEST_F(FbDatabase, AnExceptionWhileAttachedLeavesNoAttachmentBehind) {
    ScratchDatabase Db(Sandbox() / "a.fdb", "create table T (ID integer);\n");
    ASSERT_EQ(ServerConnections(), 0);
    try {
        TFbDatabase Database(Params(Db.File()));
        TFbTransaction Transaction(Database);
        TFbStatement Statement(Transaction);
        Statement.Prepare("insert into T values (7)");
        Statement.Execute();
        EXPECT_EQ(ServerConnections(), 1);
        throw std::runtime_error("caller gave up");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ServerConnections(), 0);
    // No attachment left: an exclusive shutdown that waits for none succeeds at once.
    ExpectNoAttachmentHolds(Db.File(), 0);
    // isql, an independent reader, must not find 7.
    const std::string Ids = IsqlRun(Db.File(), "select ID from T;\n");
    EXPECT_EQ(Ids.find("7"), std::string::npos) << Ids;
}

// The connection dies at the end of the inner scope while the transaction and the statement live
// on. Afterwards Start and Execute must throw instead of using the dead attachment, and the insert
// is never committed.
TEST_F(FbDatabase, ObjectsOutlivingTheirConnectionAreHarmless) {
    ScratchDatabase Db(Sandbox() / "a.fdb", "create table T (ID integer);\n");
    // Declared in the wrong order on purpose: the connection goes first.
    std::optional<TFbStatement> Statement;
    std::optional<TFbTransaction> Transaction;
    {
        TFbDatabase Database(Params(Db.File()));
        Transaction.emplace(Database);
        Statement.emplace(*Transaction);
        Statement->Prepare("insert into T values (1)");
        Statement->Execute();
    }
    EXPECT_EQ(ServerConnections(), 0);
    EXPECT_FALSE(Transaction->IsActive());
    EXPECT_THROW(Transaction->Start(), EFirebirdError);
    EXPECT_THROW(Statement->Execute(), EFirebirdError);
    // The statement is reset before its transaction, and then isql counts 0 rows.
    Statement.reset();
    Transaction.reset();
    EXPECT_EQ(IsqlValue(Db.File(), "select count(*) from T"), "0");
}

// Moving the connection leaves the source disconnected. Moving the transaction carries its open
// work, row 1, over to Moved, so row 1 is committed together with row 2.
TEST_F(FbDatabase, MovedObjectsKeepTheirWork) {
    ScratchDatabase Db(Sandbox() / "a.fdb", "create table T (ID integer);\n");
    TFbDatabase First(Params(Db.File()));
    TFbTransaction Transaction(First);
    ExecuteStatement(Transaction, "insert into T values (1)");
    TFbDatabase Database = std::move(First);
    EXPECT_FALSE(First.Connected());
    TFbTransaction Moved = std::move(Transaction);
    EXPECT_FALSE(Transaction.IsActive());
    ExecuteStatement(Moved, "insert into T values (2)");
    Moved.Commit();
    EXPECT_EQ(CommittedIds(Db.File()), (std::vector<std::string>{"1", "2"}));
    // A SET TRANSACTION of a script starts the transaction with its own parameters.
    Moved.Start("set transaction read only");
    // The read-only transaction started from the SET TRANSACTION text refuses the insert.
    EXPECT_THROW(ExecuteStatement(Moved, "insert into T values (3)"), EFirebirdError);
    Moved.Rollback();
}
