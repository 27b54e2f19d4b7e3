/*
 * Loads a Firebird client library on demand with dlopen, resolves every function of
 * KELVARA_FB_FUNCTIONS into a TFbApi table and turns failed status vectors into EFirebirdError.
 * ClientApi keeps one table per library name behind a mutex, and the other classes of the layer
 * fetch their table through it before any call. A failed load is not kept, so a later call tries
 * again. ThrowStatus gathers the interpreted message text, every gds code of the error clusters,
 * the primary code and the SQL code.
 */
#include "FbClient.h"
#include "FbApi.h"
#include "FbError.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace Kelvara {

// Handles are held as unsigned int and passed by address to the client functions, which write
// isc_db_handle-sized values there.
static_assert(sizeof(isc_db_handle) == sizeof(unsigned int), "the layer keeps Firebird handles as unsigned int");

namespace {

std::string LastDlError() {
    // dlerror returns null when no error is pending, and a generic message is used instead.
    const char* Text = dlerror();
    return Text ? Text : "неизвестная ошибка";
}

std::unique_ptr<TFbApi> LoadApi(const std::string& Name) {
    // Clears any stale error so the text read after a failed dlopen belongs to this call.
    dlerror();
    // The library stays loaded for the life of the process: libfbclient keeps threads and exit handlers of its
    // own, and unloading it under them would crash.
    void* Library = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Library)
        throw EFirebirdError("Не удалось загрузить клиентскую библиотеку Firebird \"" + Name + "\": " + LastDlError());
    auto Api = std::make_unique<TFbApi>();
    Api->LibraryName = Name;
// Each resolve clears the error state first; a missing symbol unloads the library again before
// throwing, since no table will keep it.
#define KELVARA_FB_RESOLVE(Function)                                                                                   \
    dlerror();                                                                                                         \
    Api->Function = reinterpret_cast<decltype(Api->Function)>(dlsym(Library, #Function));                              \
    if (!Api->Function) {                                                                                              \
        std::string Reason = LastDlError();                                                                            \
        dlclose(Library);                                                                                              \
        throw EFirebirdError("Не удалось загрузить клиентскую библиотеку Firebird \"" + Name +                         \
                             "\": в ней нет функции " #Function " (" + Reason + ")");                                  \
    }
    // Expands into one resolve step per function of KELVARA_FB_FUNCTIONS, in list order, so the
    // first missing one is the one reported.
    KELVARA_FB_FUNCTIONS(KELVARA_FB_RESOLVE)
#undef KELVARA_FB_RESOLVE
    return Api;
}

} // namespace

const TFbApi& ClientApi(const std::string& LibraryName) {
    static std::mutex Guard;
    static std::map<std::string, std::unique_ptr<TFbApi>> Loaded;
    // The cache key is the resolved name, so an empty name and DefaultLibraryName share one entry.
    const std::string Name = LibraryName.empty() ? std::string(DefaultLibraryName) : LibraryName;
    // The lock is held across loading, so two threads asking for the same new name load it once.
    std::lock_guard Lock(Guard);
    auto Found = Loaded.find(Name);
    if (Found != Loaded.end())
        return *Found->second;
    // A failure is not cached: the administrator may install the library and try again without a restart.
    auto Api = LoadApi(Name);
    // The returned reference stays valid for the process: map nodes never move and entries are
    // never removed.
    return *Loaded.emplace(Name, std::move(Api)).first->second;
}

void LoadClientLibrary(const std::string& LibraryName) {
    // The table is discarded; the call matters only for the exception it may throw.
    ClientApi(LibraryName);
}

void ThrowStatus(const TFbApi& Api, const ISC_STATUS* Status) {
    std::string Text;
    char Buffer[1024];
    const ISC_STATUS* Cursor = Status;
    // fb_interpret writes one message per call and advances Cursor past the clusters it used,
    // returning 0 after the last one.
    while (Api.fb_interpret(Buffer, sizeof Buffer, &Cursor) > 0) {
        if (!Text.empty())
            Text += "\n";
        Text += Buffer;
    }
    std::vector<long> Codes;
    // Walk the error clusters up to the end or the first warning; only isc_arg_cstring carries two values.
    for (int I = 0; I + 1 < ISC_STATUS_LENGTH && Status[I] != isc_arg_end && Status[I] != isc_arg_warning;) {
        if (Status[I] == isc_arg_gds)
            Codes.push_back(static_cast<long>(Status[I + 1]));
        // For example {isc_arg_gds, code, isc_arg_string, text, isc_arg_end} collects code, skips
        // the string cluster and stops at index 4.
        I += Status[I] == isc_arg_cstring ? 3 : 2;
    }
    // The primary code is the first cluster's value, or 0 when the vector does not start with a
    // gds code.
    const long ErrorCode = Status[0] == isc_arg_gds ? static_cast<long>(Status[1]) : 0;
    if (Text.empty())
        Text = "Ошибка Firebird " + std::to_string(ErrorCode);
    throw EFirebirdError(Text, ErrorCode, Api.isc_sqlcode(Status), std::move(Codes));
}

} // namespace Kelvara
