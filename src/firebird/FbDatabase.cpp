/*
 * Wraps a Firebird attachment, its transactions and its DSQL statements on top of the TFbApi
 * table. TFbDatabase keeps a list of the TFbTransaction objects bound to it, each transaction
 * holds a back pointer, and moves and destructors keep both sides in step; detaching rolls every
 * open transaction back first. TFbStatement works through one transaction and starts it on demand
 * before prepare, execute or fetch. Prepare must succeed before Execute or FetchFirstColumn, which
 * both depend on the statement type it records. ExecuteStatement and QueryFirstColumn run one
 * statement through a temporary TFbStatement.
 */
#include "FbDatabase.h"

#include "FbApi.h"
#include "FbError.h"
#include "TextUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <utility>

namespace Kelvara {

namespace {

// Throws unless both a function table and a nonzero attachment handle exist; a detached or
// moved-from TFbDatabase has handle 0.
const TFbApi& RequireConnected(const TFbApi* Api, unsigned int Handle) {
    if (!Api || !Handle)
        throw EFirebirdError("Нет подключения к базе данных Firebird");
    return *Api;
}

// Statement texts of up to 64 KiB go with their length; longer ones as a terminated string (length 0).
unsigned short SqlLength(const std::string& Sql) {
    // For example a 70000-byte text gives 0, so callers always pass the terminated c_str().
    return Sql.size() <= 65535 ? static_cast<unsigned short>(Sql.size()) : 0;
}

// Output buffers for every column a statement returns; the XSQLDA points into them.
class TOutputRow {
public:
    // Describes the output columns, growing the XSQLDA when one slot is too few, then points every
    // column at its own buffer and null indicator; the object must outlive every fetch into its
    // XSQLDA.
    TOutputRow(const TFbApi& Api, unsigned int* Statement, bool FirstColumnAsText) {
        // One slot is enough to learn the column count, because the describe reports sqld even
        // when sqln is smaller.
        Allocate(1);
        ISC_STATUS_ARRAY Status{};
        if (Api.isc_dsql_describe(Status, Statement, SQLDA_VERSION1, Da()))
            ThrowStatus(Api, Status);
        // For example a three-column select reports sqld 3 against sqln 1, so the block is rebuilt
        // with three slots and described again.
        if (Da()->sqld > Da()->sqln) {
            Allocate(Da()->sqld);
            if (Api.isc_dsql_describe(Status, Statement, SQLDA_VERSION1, Da()))
                ThrowStatus(Api, Status);
        }
        const int Count = Da()->sqld;
        // Sized once before the loop, so the sqldata pointers taken below are not invalidated by a
        // later resize.
        Data_.resize(Count);
        Nulls_.assign(Count, 0);
        for (int I = 0; I < Count; ++I) {
            XSQLVAR& Var = Da()->sqlvar[I];
            // Only column 0 is rewritten, to a nullable VARYING of MaxText bytes, keeping the
            // subtype of a column that was text already.
            if (I == 0 && FirstColumnAsText) {
                // The server converts any value it can into text when asked for VARCHAR.
                const int Type = Var.sqltype & ~1;
                if (Type != SQL_TEXT && Type != SQL_VARYING) {
                    Var.sqlsubtype = 0;
                    Var.sqlscale = 0;
                }
                Var.sqltype = SQL_VARYING | 1;
                Var.sqllen = MaxText;
            }
            const int Type = Var.sqltype & ~1;
            // VARYING data is a 2-byte length followed by the characters; the 8 spare bytes and
            // the minimum of 1 keep every buffer non-empty. For the converted first column: 32765
            // + 2 + 8 = 32775 bytes.
            size_t Size = static_cast<size_t>(Var.sqllen) + (Type == SQL_VARYING ? 2 : 0);
            Data_[I].assign(std::max<size_t>(Size, 1) + 8, '\0');
            Var.sqldata = Data_[I].data();
            Var.sqlind = &Nulls_[I];
            // Every column is marked nullable so the server always has an indicator to report NULL
            // in.
            Var.sqltype |= 1;
        }
    }

    XSQLDA* Da() { return reinterpret_cast<XSQLDA*>(Da_.get()); }

    std::string FirstAsText() {
        // A NULL first value (negative indicator) and a row without columns both give an empty
        // string, the same as an empty text.
        if (Nulls_.empty() || Nulls_[0] < 0)
            return {};
        const char* Data = Data_[0].data();
        // Read as unsigned so a large length cannot turn negative, then capped at MaxText to stay
        // inside the buffer.
        const auto Length = static_cast<unsigned short>(ReadLittleEndian(Data, 2));
        return std::string(Data + 2, std::min<size_t>(Length, MaxText));
    }

private:
    // With the 2-byte prefix this reaches 32767, the largest value a short sqllen holds.
    static constexpr short MaxText = 32765;

    void Allocate(int Count) {
        // calloc zeroes the block, so every sqlvar field not set later starts as 0; resetting
        // frees the previous block together with anything described into it.
        const size_t Size = XSQLDA_LENGTH(Count);
        Da_.reset(static_cast<char*>(std::calloc(1, Size)));
        if (!Da_)
            throw std::bad_alloc();
        Da()->version = SQLDA_VERSION1;
        Da()->sqln = static_cast<short>(Count);
    }

    struct TFree {
        void operator()(char* Block) const { std::free(Block); }
    };
    std::unique_ptr<char, TFree> Da_;
    std::vector<std::string> Data_;
    std::vector<short> Nulls_;
};

} // namespace

std::string ServerDatabaseName(const std::string& DBFile) {
    // A name with a colon that does not start with '/' is returned as it is, e.g. "srv:/db/a.fdb";
    // every other name, including "/db/a:b.fdb" and the empty name, gets "localhost:" in front.
    const auto Colon = DBFile.find(':');
    if (Colon != std::string::npos && !DBFile.empty() && DBFile.front() != '/')
        return DBFile;
    return "localhost:" + DBFile;
}

std::string BuildDpb(const std::vector<std::string>& Params) {
    // The block is the version byte followed by one tag, one length byte and the raw value per
    // line; "user_name=SYSDBA" adds isc_dpb_user_name, 6, then SYSDBA.
    std::string Dpb(1, static_cast<char>(isc_dpb_version1));
    for (size_t I = 0; I < Params.size(); ++I) {
        const std::string& Line = Params[I];
        const auto Equals = Line.find('=');
        // The line may be a mistyped password line: it never goes into the message.
        if (Equals == std::string::npos)
            throw EFirebirdError("Параметр подключения номер " + std::to_string(I + 1) +
                                 " не имеет вида \"имя=значение\"");
        // Only the name is trimmed and lowercased, so " User_Name =x" is accepted; the value keeps
        // every character after the first '=', spaces and further '=' included.
        const std::string Name = LowerAsciiText(TrimSpace(std::string_view(Line).substr(0, Equals)));
        const std::string Value = Line.substr(Equals + 1);
        unsigned char Tag;
        if (Name == "user_name")
            Tag = isc_dpb_user_name;
        else if (Name == "password")
            Tag = isc_dpb_password;
        else if (Name == "lc_ctype")
            Tag = isc_dpb_lc_ctype;
        else if (Name == "sql_role_name")
            Tag = isc_dpb_sql_role_name;
        else
            throw EFirebirdError("Неизвестный параметр подключения к базе данных: \"" + Name + "\"");
        // The length travels in one byte, hence the 255 limit; an empty value is allowed and
        // encodes as length 0.
        if (Value.size() > 255)
            throw EFirebirdError("Слишком длинное значение параметра подключения \"" + Name + "\"");
        Dpb += static_cast<char>(Tag);
        Dpb += static_cast<char>(Value.size());
        Dpb += Value;
    }
    return Dpb;
}

// ---- TFbDatabase

TFbDatabase::TFbDatabase(const TConnectParams& Params) {
    Connect(Params);
}

TFbDatabase::~TFbDatabase() {
    // Release rolls back every registered transaction and detaches; the back pointers are cleared
    // afterwards so the transactions' own destructors do not touch this object.
    Release();
    for (TFbTransaction* Transaction : Transactions_)
        Transaction->Database_ = nullptr;
}

TFbDatabase::TFbDatabase(TFbDatabase&& Other) noexcept
    : Api_(Other.Api_), Handle_(std::exchange(Other.Handle_, 0)), Dialect_(Other.Dialect_),
      Transactions_(std::move(Other.Transactions_)) {
    // The moved-from list is emptied explicitly because a moved-from vector is only left valid,
    // and its owner's destructor would otherwise clear the back pointers just set to this.
    Other.Transactions_.clear();
    for (TFbTransaction* Transaction : Transactions_)
        Transaction->Database_ = this;
}

TFbDatabase& TFbDatabase::operator=(TFbDatabase&& Other) noexcept {
    if (this != &Other) {
        // The current attachment and its transactions are rolled back and orphaned before the
        // other's state is taken over.
        Release();
        for (TFbTransaction* Transaction : Transactions_)
            Transaction->Database_ = nullptr;
        Api_ = Other.Api_;
        Handle_ = std::exchange(Other.Handle_, 0);
        Dialect_ = Other.Dialect_;
        Transactions_ = std::move(Other.Transactions_);
        Other.Transactions_.clear();
        for (TFbTransaction* Transaction : Transactions_)
            Transaction->Database_ = this;
    }
    return *this;
}

void TFbDatabase::RollbackAll() noexcept {
    // Release rolls each open transaction back without throwing; the transactions stay registered
    // with their handles zeroed.
    for (TFbTransaction* Transaction : Transactions_)
        Transaction->Release();
}

void TFbDatabase::Release() noexcept {
    if (!Handle_)
        return;
    RollbackAll();
    ISC_STATUS_ARRAY Status{};
    // A failed detach is ignored here, unlike in Disconnect, because Release runs on noexcept
    // paths.
    Api_->isc_detach_database(Status, &Handle_);
    Handle_ = 0;
}

void TFbDatabase::Connect(const TConnectParams& Params) {
    // Any previous attachment is closed first; if that throws, the old connection is kept.
    Disconnect();
    const TFbApi& Api = ClientApi(Params.LibraryName);
    std::string Dpb = BuildDpb(Params.Params);
    // The timeout goes as a 4-byte little-endian value, e.g. 30 seconds gives the bytes 1E 00 00
    // 00.
    if (Params.ConnectTimeout > 0) {
        Dpb += static_cast<char>(isc_dpb_connect_timeout);
        Dpb += static_cast<char>(4);
        for (int Shift = 0; Shift < 32; Shift += 8)
            Dpb += static_cast<char>((static_cast<unsigned>(Params.ConnectTimeout) >> Shift) & 0xFF);
    }
    const std::string Name = ServerDatabaseName(Params.DatabaseName);
    // The name length is passed as short, hence the 32767 bound.
    if (Name.size() > 32767)
        throw EFirebirdError("Слишком длинное имя базы данных");
    ISC_STATUS_ARRAY Status{};
    isc_db_handle Handle = 0;
    if (Api.isc_attach_database(Status, static_cast<short>(Name.size()), Name.data(), &Handle,
                                static_cast<short>(Dpb.size()), Dpb.data()))
        ThrowStatus(Api, Status);
    // Members change only after a successful attach, so a failed Connect leaves the object
    // disconnected.
    Api_ = &Api;
    Handle_ = Handle;
    Dialect_ = Params.Dialect;
}

void TFbDatabase::Disconnect() {
    if (!Handle_)
        return;
    RollbackAll();
    ISC_STATUS_ARRAY Status{};
    // On failure the handle is kept, so the object still counts as connected and a later Release
    // tries to detach again.
    if (Api_->isc_detach_database(Status, &Handle_))
        ThrowStatus(*Api_, Status);
    Handle_ = 0;
}

// ---- TFbTransaction

TFbTransaction::TFbTransaction(TFbDatabase& Database, bool StartNow) : Database_(&Database) {
    // Registered before Start so a transaction created idle is still tracked; a failed start
    // removes it again, since no destructor runs for a constructor that throws.
    Database.Transactions_.push_back(this);
    if (StartNow) {
        try {
            Start();
        } catch (...) {
            std::erase(Database.Transactions_, this);
            throw;
        }
    }
}

TFbTransaction::~TFbTransaction() {
    // Rolls back if still open, then unregisters unless the database was destroyed first and
    // cleared Database_.
    Release();
    if (Database_)
        std::erase(Database_->Transactions_, this);
}

TFbTransaction::TFbTransaction(TFbTransaction&& Other) noexcept
    : Database_(Other.Database_), Handle_(std::exchange(Other.Handle_, 0)) {
    // Other also stays registered; with its handle taken it has nothing left to roll back.
    if (Database_)
        Database_->Transactions_.push_back(this);
}

TFbTransaction& TFbTransaction::operator=(TFbTransaction&& Other) noexcept {
    if (this != &Other) {
        Release();
        // List membership changes only when the database differs; on the same database this object
        // is already in the list.
        if (Database_ != Other.Database_) {
            if (Database_)
                std::erase(Database_->Transactions_, this);
            if (Other.Database_)
                Other.Database_->Transactions_.push_back(this);
        }
        Database_ = Other.Database_;
        Handle_ = std::exchange(Other.Handle_, 0);
    }
    return *this;
}

void TFbTransaction::Release() noexcept {
    if (!Handle_)
        return;
    // Never a commit here: a transaction still open at this point belongs to work that did not finish.
    if (Database_ && Database_->Api_) {
        ISC_STATUS_ARRAY Status{};
        Database_->Api_->isc_rollback_transaction(Status, &Handle_);
    }
    Handle_ = 0;
}

TFbDatabase& TFbTransaction::Database() const {
    if (!Database_)
        throw EFirebirdError("Нет подключения к базе данных Firebird");
    return *Database_;
}

const TFbApi& TFbTransaction::ConnectedApi() const {
    if (!Database_)
        throw EFirebirdError("Нет подключения к базе данных Firebird");
    return RequireConnected(Database_->Api_, Database_->Handle_);
}

void TFbTransaction::Start() {
    const TFbApi& Api = ConnectedApi();
    if (Handle_)
        throw EFirebirdError("Транзакция уже запущена");
    // Read-write, no waiting on lock conflicts, read committed with record versions.
    static const char Tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed,
                               isc_tpb_rec_version};
    ISC_STATUS_ARRAY Status{};
    // Handle_ is reset on failure so the transaction does not count as started.
    if (Api.isc_start_transaction(Status, &Handle_, 1, &Database_->Handle_, static_cast<int>(sizeof Tpb), Tpb)) {
        Handle_ = 0;
        ThrowStatus(Api, Status);
    }
}

void TFbTransaction::Start(const std::string& SetTransactionSql) {
    const TFbApi& Api = ConnectedApi();
    if (Handle_)
        throw EFirebirdError("Транзакция уже запущена");
    // With an empty transaction handle the server starts the transaction the statement describes.
    ISC_STATUS_ARRAY Status{};
    // The dialect comes from the database, and no output descriptor is given because the statement
    // returns no row.
    if (Api.isc_dsql_execute_immediate(Status, &Database_->Handle_, &Handle_, SqlLength(SetTransactionSql),
                                       SetTransactionSql.c_str(), static_cast<unsigned short>(Database_->Dialect()),
                                       nullptr)) {
        Handle_ = 0;
        ThrowStatus(Api, Status);
    }
}

void TFbTransaction::Commit() {
    // The handle is checked before the connection, so an idle transaction on a closed database
    // reports that it is not started.
    if (!Handle_)
        throw EFirebirdError("Транзакция не запущена");
    const TFbApi& Api = ConnectedApi();
    ISC_STATUS_ARRAY Status{};
    // On failure the handle is kept and the transaction stays open for Rollback or for the
    // rollback in Release.
    if (Api.isc_commit_transaction(Status, &Handle_))
        ThrowStatus(Api, Status);
    Handle_ = 0;
}

void TFbTransaction::Rollback() {
    if (!Handle_)
        throw EFirebirdError("Транзакция не запущена");
    const TFbApi& Api = ConnectedApi();
    ISC_STATUS_ARRAY Status{};
    if (Api.isc_rollback_transaction(Status, &Handle_))
        ThrowStatus(Api, Status);
    Handle_ = 0;
}

void TFbTransaction::ExecuteImmediate(const std::string& Sql) {
    const TFbApi& Api = ConnectedApi();
    // Starts the default transaction on demand; it stays open afterwards until Commit or Rollback.
    if (!Handle_)
        Start();
    ISC_STATUS_ARRAY Status{};
    if (Api.isc_dsql_execute_immediate(Status, &Database_->Handle_, &Handle_, SqlLength(Sql), Sql.c_str(),
                                       static_cast<unsigned short>(Database_->Dialect()), nullptr))
        ThrowStatus(Api, Status);
}

// ---- TFbStatement

TFbStatement::TFbStatement(TFbTransaction& Transaction)
    : Transaction_(&Transaction), Api_(&Transaction.ConnectedApi()) {
    // The function table was taken from the transaction, which throws first when the database is
    // not connected; the statement is allocated on the attachment, not on the transaction.
    ISC_STATUS_ARRAY Status{};
    if (Api_->isc_dsql_allocate_statement(Status, &Transaction.Database_->Handle_, &Handle_)) {
        Handle_ = 0;
        ThrowStatus(*Api_, Status);
    }
}

TFbStatement::TFbStatement(TFbDatabase& Database, TFbTransaction& Transaction) : TFbStatement(Transaction) {
    // Checked after allocation, so the handle is freed again before throwing; Release zeroes
    // Handle_, so a second Release finds nothing to free.
    if (&Database != Transaction.Database_) {
        Release();
        throw EFirebirdError("Транзакция относится к другому подключению");
    }
}

TFbStatement::~TFbStatement() {
    Release();
}

TFbStatement::TFbStatement(TFbStatement&& Other) noexcept
    : Transaction_(Other.Transaction_), Api_(Other.Api_), Handle_(std::exchange(Other.Handle_, 0)), Type_(Other.Type_),
      CursorOpen_(std::exchange(Other.CursorOpen_, false)) {}

TFbStatement& TFbStatement::operator=(TFbStatement&& Other) noexcept {
    if (this != &Other) {
        Release();
        Transaction_ = Other.Transaction_;
        Api_ = Other.Api_;
        Handle_ = std::exchange(Other.Handle_, 0);
        Type_ = Other.Type_;
        CursorOpen_ = std::exchange(Other.CursorOpen_, false);
    }
    return *this;
}

void TFbStatement::Release() noexcept {
    if (!Handle_)
        return;
    // After a detach the handle is already void; the call then only reports that.
    ISC_STATUS_ARRAY Status{};
    // DSQL_drop frees the statement and any open cursor together; the result is ignored.
    Api_->isc_dsql_free_statement(Status, &Handle_, DSQL_drop);
    Handle_ = 0;
    CursorOpen_ = false;
}

void TFbStatement::CloseCursor() noexcept {
    if (!CursorOpen_ || !Handle_)
        return;
    ISC_STATUS_ARRAY Status{};
    // DSQL_close ends only the cursor; the statement stays prepared and can be executed again.
    Api_->isc_dsql_free_statement(Status, &Handle_, DSQL_close);
    CursorOpen_ = false;
}

void TFbStatement::Prepare(const std::string& Sql) {
    const TFbApi& Api = Transaction_->ConnectedApi();
    if (!Handle_)
        throw EFirebirdError("Оператор SQL уже освобождён");
    CloseCursor();
    // Reset before preparing, so after a failed prepare Execute and FetchFirstColumn reject the
    // statement until a Prepare succeeds.
    Type_ = TStatementType::Unknown;
    if (!Transaction_->IsActive())
        Transaction_->Start();
    ISC_STATUS_ARRAY Status{};
    if (Api.isc_dsql_prepare(Status, &Transaction_->Handle_, &Handle_, SqlLength(Sql), Sql.c_str(), Dialect(), nullptr))
        ThrowStatus(Api, Status);
    // The reply is the item byte, a 2-byte length and the value; e.g. isc_info_sql_stmt_type, 04,
    // 00 and four value bytes give Length 4 and Type_ from those bytes. Any other reply leaves
    // Type_ Unknown.
    const char Items[] = {isc_info_sql_stmt_type};
    char Buffer[16] = {};
    if (Api.isc_dsql_sql_info(Status, &Handle_, sizeof Items, Items, sizeof Buffer, Buffer))
        ThrowStatus(Api, Status);
    if (Buffer[0] == isc_info_sql_stmt_type) {
        const int Length = static_cast<int>(ReadLittleEndian(Buffer + 1, 2));
        if (Length > 0 && Length <= 4)
            Type_ = static_cast<TStatementType>(ReadLittleEndian(Buffer + 3, Length));
    }
}

unsigned short TFbStatement::Dialect() const {
    // Throws through Database() when the transaction has lost its database.
    return static_cast<unsigned short>(Transaction_->Database().Dialect());
}

void TFbStatement::Execute() {
    const TFbApi& Api = Transaction_->ConnectedApi();
    // Type_ is Unknown until a Prepare succeeds, so this also rejects a statement whose prepare
    // failed.
    if (!Handle_ || Type_ == TStatementType::Unknown)
        throw EFirebirdError("Оператор SQL не подготовлен");
    CloseCursor();
    if (!Transaction_->IsActive())
        Transaction_->Start();
    ISC_STATUS_ARRAY Status{};
    if (Type_ == TStatementType::ExecProcedure) {
        // A procedure that returns values needs somewhere to put them, even when nobody reads them.
        TOutputRow Row(Api, &Handle_, false);
        // With an output descriptor the single result row is received directly; a procedure
        // without outputs gets a null descriptor.
        if (Api.isc_dsql_execute2(Status, &Transaction_->Handle_, &Handle_, Dialect(), nullptr,
                                  Row.Da()->sqld > 0 ? Row.Da() : nullptr))
            ThrowStatus(Api, Status);
        return;
    }
    if (Api.isc_dsql_execute(Status, &Transaction_->Handle_, &Handle_, Dialect(), nullptr))
        ThrowStatus(Api, Status);
    // A select's cursor is opened by execute and closed at once, so no rows are read here;
    // FetchFirstColumn reads them.
    if (Type_ == TStatementType::Select || Type_ == TStatementType::SelectForUpdate) {
        CursorOpen_ = true;
        CloseCursor();
    }
}

std::vector<std::string> TFbStatement::FetchFirstColumn() {
    const TFbApi& Api = Transaction_->ConnectedApi();
    if (!Handle_ || Type_ == TStatementType::Unknown)
        throw EFirebirdError("Оператор SQL не подготовлен");
    if (Type_ != TStatementType::Select && Type_ != TStatementType::SelectForUpdate)
        throw EFirebirdError("Оператор SQL не возвращает строк");
    CloseCursor();
    if (!Transaction_->IsActive())
        Transaction_->Start();
    // Described before execute so the first column comes back as text; the row must live until the
    // last fetch.
    TOutputRow Row(Api, &Handle_, true);
    ISC_STATUS_ARRAY Status{};
    if (Api.isc_dsql_execute(Status, &Transaction_->Handle_, &Handle_, Dialect(), nullptr))
        ThrowStatus(Api, Status);
    CursorOpen_ = true;
    std::vector<std::string> Values;
    for (;;) {
        const ISC_STATUS Result = Api.isc_dsql_fetch(Status, &Handle_, SQLDA_VERSION1, Row.Da());
        // 100 is the fetch result for no more rows; any other nonzero result is an error, and the
        // cursor is closed before throwing.
        if (Result == 100)
            break;
        if (Result) {
            CloseCursor();
            ThrowStatus(Api, Status);
        }
        Values.push_back(Row.FirstAsText());
    }
    // Closing the cursor leaves the statement prepared and the transaction open.
    CloseCursor();
    return Values;
}

TStatementType ExecuteStatement(TFbTransaction& Transaction, const std::string& Sql) {
    // The temporary statement is dropped when the function returns or throws; the transaction
    // stays open, started if it was not.
    TFbStatement Statement(Transaction);
    Statement.Prepare(Sql);
    Statement.Execute();
    return Statement.Type();
}

std::vector<std::string> QueryFirstColumn(TFbTransaction& Transaction, const std::string& Sql) {
    // Returns the first column of every row as text, with NULL as an empty string.
    TFbStatement Statement(Transaction);
    Statement.Prepare(Sql);
    return Statement.FetchFirstColumn();
}

} // namespace Kelvara
