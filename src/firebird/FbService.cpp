/*
 * Builds Services API parameter blocks and drives one service manager attachment. TServiceRequest
 * appends an action byte and tagged items to a byte string, and the free functions use it to
 * assemble backup, restore and validation requests. TFbService attaches with a block carrying the
 * user name and password, starts a request, then polls the job's text output line by line until an
 * empty reply. The attachment handle is the only state: zero means not attached, and Start and
 * NextLine throw on it. A failing call's status vector becomes EFirebirdError through ThrowStatus.
 */
#include "FbService.h"

#include "FbApi.h"
#include "FbDatabase.h"
#include "FbError.h"

#include <sys/stat.h>

#include <utility>

namespace Kelvara {

namespace {

// Attachment items carry a one-byte length.
void AddShortItem(std::string& Block, unsigned char Tag, const std::string& Value, const char* What) {
    // The length goes into a single byte, so 255 is the largest value; the message names the
    // parameter, never its value.
    if (Value.size() > 255)
        throw EFirebirdError(std::string("Слишком длинное значение параметра подключения к службе Firebird: ") + What);
    Block += static_cast<char>(Tag);
    Block += static_cast<char>(Value.size());
    Block += Value;
}

std::string TrimLineEnd(std::string Line) {
    // The service manager turns each line break into a blank at the end of the line.
    while (!Line.empty() && (Line.back() == ' ' || Line.back() == '\n' || Line.back() == '\r'))
        Line.pop_back();
    return Line;
}

} // namespace

// Every request begins with the action byte, and items follow it in the order they are added.
TServiceRequest::TServiceRequest(unsigned char Action) {
    Bytes_ += static_cast<char>(Action);
}

TServiceRequest& TServiceRequest::AddString(unsigned char Tag, const std::string& Value) {
    // The length is written as two bytes, which caps the text at 65535 bytes.
    if (Value.size() > 65535)
        throw EFirebirdError("Слишком длинный параметр запроса к службе Firebird: " + std::to_string(Value.size()) +
                             " байт");
    Bytes_ += static_cast<char>(Tag);
    // Two-byte length, low byte first: a 300-byte text writes 0x2C and then 0x01.
    Bytes_ += static_cast<char>(Value.size() & 0xFF);
    Bytes_ += static_cast<char>((Value.size() >> 8) & 0xFF);
    Bytes_ += Value;
    return *this;
}

TServiceRequest& TServiceRequest::AddInt(unsigned char Tag, std::uint32_t Value) {
    Bytes_ += static_cast<char>(Tag);
    // Four bytes, low byte first: the value 0x01020304 is written as 04 03 02 01.
    for (int Shift = 0; Shift < 32; Shift += 8)
        Bytes_ += static_cast<char>((Value >> Shift) & 0xFF);
    return *this;
}

TServiceRequest& TServiceRequest::AddFlag(unsigned char Tag) {
    Bytes_ += static_cast<char>(Tag);
    return *this;
}

TServiceRequest BackupRequest(const std::string& DBFile, const std::string& BackupFile) {
    TServiceRequest Request(isc_action_svc_backup);
    Request.AddString(isc_spb_dbname, DBFile).AddInt(isc_spb_options, 0).AddString(isc_spb_bkp_file, BackupFile);
    return Request;
}

TServiceRequest RestoreRequest(const std::string& BackupFile, const std::string& DBFile,
                               const TRestoreOptions& Options) {
    TServiceRequest Request(isc_action_svc_restore);
    // Exactly one of replace or create is sent; page size and verbose interval are added only when
    // they are above zero.
    Request.AddInt(isc_spb_options, Options.Replace ? isc_spb_res_replace : isc_spb_res_create);
    if (Options.PageSize > 0)
        Request.AddInt(isc_spb_res_page_size, Options.PageSize);
    Request.AddString(isc_spb_bkp_file, BackupFile).AddString(isc_spb_dbname, DBFile);
    if (Options.VerboseInterval > 0)
        Request.AddInt(isc_spb_verbint, Options.VerboseInterval);
    return Request;
}

TServiceRequest ValidationRequest(const std::string& DBFile) {
    TServiceRequest Request(isc_action_svc_repair);
    Request.AddString(isc_spb_dbname, DBFile)
        .AddInt(isc_spb_options, isc_spb_rpr_validate_db)
        .AddInt(isc_spb_options,
                isc_spb_rpr_validate_db | isc_spb_rpr_check_db | isc_spb_rpr_kill_shadows | isc_spb_rpr_full);
    return Request;
}

bool IsValidationFindings(const EFirebirdError& Error) {
    // Only the first ISC code is compared; the same code appearing later in the status vector does
    // not count.
    return Error.ErrorCode() == ValidationSummaryCode;
}

TFbService::TFbService(const std::string& LibraryName, const std::string& UserName, const std::string& Password,
                       const std::string& ServiceName)
    : Api_(&ClientApi(LibraryName)) {
    std::string Spb;
    // The block opens with the version tag and the current version, followed by the user name and
    // password items.
    Spb += static_cast<char>(isc_spb_version);
    Spb += static_cast<char>(isc_spb_current_version);
    AddShortItem(Spb, isc_spb_user_name, UserName, "имя пользователя");
    AddShortItem(Spb, isc_spb_password, Password, "пароль");
    // A bare "service_mgr" would start the embedded engine, which takes any password.
    const std::string Name = ServerDatabaseName(ServiceName);
    // The name length is passed as an unsigned short, hence the limit.
    if (Name.size() > 65535)
        throw EFirebirdError("Слишком длинное имя службы Firebird");
    ISC_STATUS_ARRAY Status{};
    if (Api_->isc_service_attach(Status, static_cast<unsigned short>(Name.size()), Name.data(), &Handle_,
                                 static_cast<unsigned short>(Spb.size()), Spb.data())) {
        // A failed attach leaves no handle, so the destructor does not try to detach.
        Handle_ = 0;
        ThrowStatus(*Api_, Status);
    }
}

TFbService::~TFbService() {
    Release();
}

// The source's handle is taken and set to zero, so only one object ever detaches it.
TFbService::TFbService(TFbService&& Other) noexcept : Api_(Other.Api_), Handle_(std::exchange(Other.Handle_, 0)) {}

TFbService& TFbService::operator=(TFbService&& Other) noexcept {
    if (this != &Other) {
        // The handle held so far is detached before the other object's handle is taken.
        Release();
        Api_ = Other.Api_;
        Handle_ = std::exchange(Other.Handle_, 0);
    }
    return *this;
}

void TFbService::Release() noexcept {
    if (!Handle_)
        return;
    ISC_STATUS_ARRAY Status{};
    // Errors of this detach are ignored, and the handle is cleared either way.
    Api_->isc_service_detach(Status, &Handle_);
    Handle_ = 0;
}

void TFbService::Start(const TServiceRequest& Request) {
    if (!Handle_)
        throw EFirebirdError("Нет подключения к службе Firebird");
    const std::string& Bytes = Request.Bytes();
    // The request length is also passed as an unsigned short.
    if (Bytes.size() > 65535)
        throw EFirebirdError("Слишком длинный запрос к службе Firebird");
    ISC_STATUS_ARRAY Status{};
    if (Api_->isc_service_start(Status, &Handle_, nullptr, static_cast<unsigned short>(Bytes.size()), Bytes.data()))
        ThrowStatus(*Api_, Status);
}

bool TFbService::NextLine(std::string& Line) {
    if (!Handle_)
        throw EFirebirdError("Нет подключения к службе Firebird");
    const char Items[] = {isc_info_svc_line};
    // Each query asks only for the line item, with a reply buffer of 32768 bytes.
    static constexpr unsigned short BufferSize = 32768;
    std::string Buffer(BufferSize, '\0');
    // A new query is made only when the server reports a timeout or data not ready and no line
    // came with it.
    for (;;) {
        ISC_STATUS_ARRAY Status{};
        if (Api_->isc_service_query(Status, &Handle_, nullptr, 0, nullptr, sizeof Items, Items, BufferSize,
                                    Buffer.data()))
            ThrowStatus(*Api_, Status);
        bool GotLine = false;
        bool Truncated = false;
        bool NotReady = false;
        std::string Text;
        for (size_t At = 0; At < Buffer.size();) {
            const unsigned char Tag = static_cast<unsigned char>(Buffer[At++]);
            if (Tag == isc_info_end)
                break;
            if (Tag == isc_info_svc_line) {
                // A length or text that runs past the buffer ends the parsing, keeping any line
                // already read.
                if (At + 2 > Buffer.size())
                    break;
                // Two-byte length, low byte first: the bytes 05 00 give a 5-character line.
                const size_t Length = static_cast<unsigned short>(ReadLittleEndian(&Buffer[At], 2));
                At += 2;
                if (At + Length > Buffer.size())
                    break;
                Text.assign(Buffer, At, Length);
                At += Length;
                GotLine = true;
            } else if (Tag == isc_info_truncated) {
                Truncated = true;
                break;
            } else if (Tag == isc_info_svc_timeout || Tag == isc_info_data_not_ready) {
                NotReady = true;
                break;
            } else {
                // Any other tag ends the parsing of this reply.
                break;
            }
        }
        if (NotReady && !GotLine)
            continue;
        // Only a reply with no text at all marks the end; a blank line of the output still counts as a line.
        if (Text.empty() && !Truncated)
            return false;
        // A truncated reply returns true even when it carried no text, so a reader like ReadOutput
        // queries again.
        Line = TrimLineEnd(std::move(Text));
        return true;
    }
}

void TFbService::ReadOutput(const std::function<void(const std::string&)>& OnLine) {
    std::string Line;
    // The output is read to its end even when OnLine is empty.
    while (NextLine(Line))
        if (OnLine)
            OnLine(Line);
}

void TFbService::Detach() {
    if (!Handle_)
        return;
    ISC_STATUS_ARRAY Status{};
    // Handle_ is cleared only after a successful detach; after a failure the destructor tries
    // again and ignores the errors.
    if (Api_->isc_service_detach(Status, &Handle_))
        ThrowStatus(*Api_, Status);
    Handle_ = 0;
}

} // namespace Kelvara
