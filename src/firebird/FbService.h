#pragma once

#include "FbClient.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Kelvara {

class EFirebirdError;
struct TFbApi;

// Services API request (the parameter block given to isc_service_start): the action byte followed by items.
// The tag values are the isc_spb_* constants of <ibase.h>.
class TServiceRequest {
public:
    explicit TServiceRequest(unsigned char Action);

    // Item with a text value (two-byte length). Throws EFirebirdError when the text is longer than 65535 bytes.
    TServiceRequest& AddString(unsigned char Tag, const std::string& Value);
    // Item with a four-byte integer value (isc_spb_options, isc_spb_res_page_size, ...).
    TServiceRequest& AddInt(unsigned char Tag, std::uint32_t Value);
    // Item that is one tag byte alone (isc_spb_verbose).
    TServiceRequest& AddFlag(unsigned char Tag);

    const std::string& Bytes() const { return Bytes_; }

private:
    std::string Bytes_;
};

// Backup of DBFile (as the server sees the path) into BackupFile: isc_action_svc_backup, isc_spb_dbname,
// isc_spb_options 0, isc_spb_bkp_file. No verbose output, no blocking factor.
TServiceRequest BackupRequest(const std::string& DBFile, const std::string& BackupFile);

struct TRestoreOptions {
    // true: isc_spb_res_replace (the server drops an existing database first); false: isc_spb_res_create, which
    // refuses to overwrite an existing file.
    bool Replace = true;
    // Page size of the new database; 0 keeps the page size stored in the backup (nothing is sent).
    std::uint32_t PageSize = 0;
    // isc_spb_verbint with this interval (in records) when above 0: the server then writes what it restores, step
    // by step, and its closing lines; 0 sends nothing and the output has only warnings.
    std::uint32_t VerboseInterval = 0;
};

// Restore of BackupFile into DBFile: isc_action_svc_restore, isc_spb_options (replace or create),
// isc_spb_res_page_size only when above 0, isc_spb_bkp_file, isc_spb_dbname, isc_spb_verbint only when asked for.
// No isc_spb_verbose, no page buffers.
TServiceRequest RestoreRequest(const std::string& BackupFile, const std::string& DBFile,
                               const TRestoreOptions& Options = {});

// Validation of DBFile: isc_action_svc_repair, isc_spb_dbname, then isc_spb_options with isc_spb_rpr_validate_db
// alone and isc_spb_options with validate | check | kill_shadows | full.
TServiceRequest ValidationRequest(const std::string& DBFile);

// ISC code of "Summary of validation errors": the repair service reports what a validation found as this error
// (of isc_service_start or of the output query), with the counts as further lines of the message.
inline constexpr long ValidationSummaryCode = 335740952L;

// True when the error is a validation's list of findings rather than a check that could not run.
bool IsValidationFindings(const EFirebirdError& Error);

// The local server's service manager. Never the embedded engine: that would skip the password check.
inline constexpr const char* LocalServiceManager = "localhost:service_mgr";

// An attachment to a Firebird service manager, detached when the object goes. Move-only.
class TFbService {
public:
    // Loads LibraryName and attaches with an SPB of user name and password. A service name without a server gets
    // "localhost:" in front, as database names do (ServerDatabaseName). Throws EFirebirdError.
    TFbService(const std::string& LibraryName, const std::string& UserName, const std::string& Password,
               const std::string& ServiceName = LocalServiceManager);
    ~TFbService(); // detaches if still attached; never throws
    TFbService(TFbService&& Other) noexcept;
    TFbService& operator=(TFbService&& Other) noexcept;
    TFbService(const TFbService&) = delete;
    TFbService& operator=(const TFbService&) = delete;

    bool Attached() const { return Handle_ != 0; }

    // isc_service_start with the request. Throws EFirebirdError.
    void Start(const TServiceRequest& Request);

    // Waits for the next line of the running job's output (isc_info_svc_line) and gives it without the line end.
    // Returns false at the end of the output (the empty reply); a blank line of the output comes back as true with
    // an empty Line. An error the server reports for the job (also validation findings) throws EFirebirdError.
    bool NextLine(std::string& Line);

    // Reads the output to its end, handing every line to OnLine (may be empty: lines are then discarded).
    void ReadOutput(const std::function<void(const std::string&)>& OnLine = {});

    // isc_service_detach; throws EFirebirdError. Does nothing when not attached.
    void Detach();

private:
    void Release() noexcept;

    const TFbApi* Api_ = nullptr;
    unsigned int Handle_ = 0;
};

} // namespace Kelvara
