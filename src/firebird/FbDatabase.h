#pragma once

#include "FbClient.h"

#include <string>
#include <vector>

namespace Kelvara {

struct TFbApi;
class TFbTransaction;

// The name a client connection uses for a database: a name that already carries a server ("host:/path", i.e. it
// has a ':' and does not start with '/') stands as it is; anything else is a local file and gets "localhost:" in
// front, so the connection always goes through the server and never through the embedded engine.
std::string ServerDatabaseName(const std::string& DBFile);

// Turns connection parameter lines ("user_name=SYSDBA", "lc_ctype=WIN1251", "sql_role_name=R", "password=...")
// into a database parameter block. Names are matched without regard to case; an unknown name or a line without
// "=" throws EFirebirdError (the message names the parameter, never its value).
std::string BuildDpb(const std::vector<std::string>& Params);

struct TConnectParams {
    std::string LibraryName = DefaultLibraryName;
    std::string DatabaseName; // a local path or "host:path"; see ServerDatabaseName
    std::vector<std::string> Params;
    int Dialect = 3;
    // Seconds to wait for the server to answer the attachment (isc_dpb_connect_timeout); 0 leaves the client's
    // own limit (ConnectionTimeout of firebird.conf, 180 s by default).
    int ConnectTimeout = 0;
};

// A client connection (isc_attach_database), detached when the object goes. Move-only.
class TFbDatabase {
public:
    TFbDatabase() = default;
    explicit TFbDatabase(const TConnectParams& Params); // connects at once
    ~TFbDatabase();                                     // rolls back its active transactions and detaches; never throws
    TFbDatabase(TFbDatabase&& Other) noexcept;
    TFbDatabase& operator=(TFbDatabase&& Other) noexcept;
    TFbDatabase(const TFbDatabase&) = delete;
    TFbDatabase& operator=(const TFbDatabase&) = delete;

    // Loads the library and attaches to ServerDatabaseName(Params.DatabaseName). Detaches first when connected.
    // Throws EFirebirdError.
    void Connect(const TConnectParams& Params);
    // Rolls back the transactions of this connection that are still active (never commits them), then
    // isc_detach_database; throws EFirebirdError. Does nothing when not connected.
    void Disconnect();
    bool Connected() const { return Handle_ != 0; }
    // Lets a lost or broken connection go: its transactions are rolled back and the detach is tried, failures
    // ignored; afterwards it is not connected. Never throws.
    void Abandon() noexcept { Release(); }

    // SQL dialect used for every statement of this connection (1 or 3).
    int Dialect() const { return Dialect_; }
    void SetDialect(int Dialect) { Dialect_ = Dialect; }

private:
    friend class TFbTransaction;
    friend class TFbStatement;
    void Release() noexcept;
    void RollbackAll() noexcept;

    const TFbApi* Api_ = nullptr;
    unsigned int Handle_ = 0;
    int Dialect_ = 3;
    // The transaction objects on this connection: a detach with a transaction still open fails and leaves the
    // connection broken, so every detach ends them first.
    std::vector<TFbTransaction*> Transactions_;
};

// A transaction of one connection: write, nowait, read_committed, rec_version. Rolled back when the object goes
// while still active, or when its connection is closed or goes first; never committed by the destructor.
// Move-only.
class TFbTransaction {
public:
    explicit TFbTransaction(TFbDatabase& Database, bool StartNow = true);
    ~TFbTransaction(); // rolls back if active; never throws
    TFbTransaction(TFbTransaction&& Other) noexcept;
    TFbTransaction& operator=(TFbTransaction&& Other) noexcept;
    TFbTransaction(const TFbTransaction&) = delete;
    TFbTransaction& operator=(const TFbTransaction&) = delete;

    // Starts a new transaction; throws EFirebirdError, also when one is active already.
    void Start();
    // Starts it by a SET TRANSACTION statement of a script instead of the default parameters.
    void Start(const std::string& SetTransactionSql);
    void Commit();   // throws EFirebirdError; a failed commit leaves the transaction active (roll it back)
    void Rollback(); // throws EFirebirdError
    bool IsActive() const { return Handle_ != 0; }

    // Runs one statement in this transaction (starting it when inactive). Throws EFirebirdError.
    void ExecuteImmediate(const std::string& Sql);

    // The connection; throws EFirebirdError when it has gone already.
    TFbDatabase& Database() const;

private:
    friend class TFbDatabase;
    friend class TFbStatement;
    void Release() noexcept;
    const TFbApi& ConnectedApi() const;

    TFbDatabase* Database_;
    unsigned int Handle_ = 0;
};

// Statement kinds as isc_info_sql_stmt_type reports them.
enum class TStatementType {
    Unknown = 0,
    Select = 1,
    Insert = 2,
    Update = 3,
    Delete = 4,
    DDL = 5,
    GetSegment = 6,
    PutSegment = 7,
    ExecProcedure = 8,
    StartTransaction = 9,
    Commit = 10,
    Rollback = 11,
    SelectForUpdate = 12,
    SetGenerator = 13,
    Savepoint = 14,
};

// A prepared DSQL statement, freed when the object goes. Move-only. The transaction object must outlive it.
class TFbStatement {
public:
    // Allocates the statement handle on the transaction's connection. Throws EFirebirdError.
    explicit TFbStatement(TFbTransaction& Transaction);
    // The same; Database must be the transaction's connection.
    TFbStatement(TFbDatabase& Database, TFbTransaction& Transaction);
    ~TFbStatement(); // frees the handle; never throws
    TFbStatement(TFbStatement&& Other) noexcept;
    TFbStatement& operator=(TFbStatement&& Other) noexcept;
    TFbStatement(const TFbStatement&) = delete;
    TFbStatement& operator=(const TFbStatement&) = delete;

    // Prepares Sql in the transaction (starting it when inactive) with the connection's dialect and reads its
    // type. Throws EFirebirdError.
    void Prepare(const std::string& Sql);
    TStatementType Type() const { return Type_; }

    // Executes the prepared statement (starting the transaction when inactive). A SELECT's rows are discarded,
    // output values of EXECUTE PROCEDURE too. Statements with input parameters ("?") are not supported.
    void Execute();

    // Executes the prepared statement and returns the first column of every row as text (NULL as an empty text).
    std::vector<std::string> FetchFirstColumn();

private:
    void Release() noexcept;
    void CloseCursor() noexcept;
    unsigned short Dialect() const;

    TFbTransaction* Transaction_;
    const TFbApi* Api_;
    unsigned int Handle_ = 0;
    TStatementType Type_ = TStatementType::Unknown;
    bool CursorOpen_ = false;
};

// Prepares and executes Sql once in the transaction; returns its type (lets a script runner commit DDL at once).
TStatementType ExecuteStatement(TFbTransaction& Transaction, const std::string& Sql);

// Rows of a query, first column as text: for tests and diagnostics.
std::vector<std::string> QueryFirstColumn(TFbTransaction& Transaction, const std::string& Sql);

} // namespace Kelvara
