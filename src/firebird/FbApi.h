#pragma once

// Internal to the Firebird layer: the table of client library functions and the status vector handling.
// Only the types and constants of <ibase.h> are used; every call goes through a pointer resolved with dlsym,
// so nothing links libfbclient.

#include <ibase.h>

#include <string>

namespace Kelvara {

#define KELVARA_FB_FUNCTIONS(X)                                                                                        \
    X(isc_service_attach)                                                                                              \
    X(isc_service_start)                                                                                               \
    X(isc_service_query)                                                                                               \
    X(isc_service_detach)                                                                                              \
    X(isc_attach_database)                                                                                             \
    X(isc_detach_database)                                                                                             \
    X(isc_start_transaction)                                                                                           \
    X(isc_commit_transaction)                                                                                          \
    X(isc_rollback_transaction)                                                                                        \
    X(isc_dsql_allocate_statement)                                                                                     \
    X(isc_dsql_prepare)                                                                                                \
    X(isc_dsql_describe)                                                                                               \
    X(isc_dsql_sql_info)                                                                                               \
    X(isc_dsql_execute)                                                                                                \
    X(isc_dsql_execute2)                                                                                               \
    X(isc_dsql_execute_immediate)                                                                                      \
    X(isc_dsql_fetch)                                                                                                  \
    X(isc_dsql_free_statement)                                                                                         \
    X(fb_interpret)                                                                                                    \
    X(isc_sqlcode)

struct TFbApi {
#define KELVARA_FB_DECLARE(Name) decltype(&::Name) Name = nullptr;
    KELVARA_FB_FUNCTIONS(KELVARA_FB_DECLARE)
#undef KELVARA_FB_DECLARE
    std::string LibraryName;
};

// The loaded library of that name (cached for the life of the process); throws EFirebirdError.
const TFbApi& ClientApi(const std::string& LibraryName);

// Turns a failed call's status vector into EFirebirdError.
[[noreturn]] void ThrowStatus(const TFbApi& Api, const ISC_STATUS* Status);

// Little-endian integer of a parameter or info block.
inline long ReadLittleEndian(const char* Data, int Length) {
    unsigned long Value = 0;
    for (int I = Length - 1; I >= 0; --I)
        Value = (Value << 8) | static_cast<unsigned char>(Data[I]);
    if (Length == 2)
        return static_cast<short>(Value);
    if (Length == 4)
        return static_cast<int>(Value);
    return static_cast<long>(Value);
}

} // namespace Kelvara
