// Library loading, the rule for database names, parameter blocks: no server needed.
#include "FbClient.h"
#include "FbDatabase.h"
#include "FbError.h"
#include "FbService.h"

#include <ibase.h>

#include <gtest/gtest.h>

using namespace Kelvara;

// A library name that cannot exist makes loading fail. The message must hold the fixed prefix with
// the quoted name, followed by the loader's own reason. The error code stays 0 because no Firebird
// status vector took part.
TEST(FbClient, LoadFailureNamesTheLibraryAndTheReason) {
    try {
        LoadClientLibrary("libkelvara-no-such-client.so.7");
        FAIL() << "a missing library loaded";
    } catch (const EFirebirdError& Error) {
        const std::string Text = Error.what();
        EXPECT_NE(Text.find("Не удалось загрузить клиентскую библиотеку Firebird \"libkelvara-no-such-client.so.7\": "),
                  std::string::npos)
            << Text;
        // The dlerror text follows: the administrator sees why.
        EXPECT_NE(Text.find("cannot open shared object file"), std::string::npos) << Text;
        EXPECT_EQ(Error.ErrorCode(), 0);
    }
}

// libz.so.1 loads, but it exports no isc_* functions, so the failure comes at the symbol lookup.
// The message must then name both the library and a missing function, here isc_service_attach.
TEST(FbClient, LibraryWithoutTheClientFunctionsIsRefused) {
    try {
        LoadClientLibrary("libz.so.1");
        FAIL() << "a library without isc_* functions was accepted";
    } catch (const EFirebirdError& Error) {
        const std::string Text = Error.what();
        EXPECT_NE(Text.find("\"libz.so.1\""), std::string::npos) << Text;
        EXPECT_NE(Text.find("isc_service_attach"), std::string::npos) << Text;
    }
}

// Loading the real client twice must not throw. An empty name falls back to DefaultLibraryName,
// which is pinned to the same file.
TEST(FbClient, LoadsTheDefaultClientLibrary) {
    EXPECT_NO_THROW(LoadClientLibrary("libfbclient.so.2"));
    EXPECT_NO_THROW(LoadClientLibrary("")); // the default name
    EXPECT_STREQ(DefaultLibraryName, "libfbclient.so.2");
}

// "localhost:" is put in front unless the name already starts with a server part, which may carry
// a "/port". A colon that comes after a slash belongs to the path, so "/var/db/odd:name.fdb" still
// gets the prefix. A bare alias or file name such as "employee" becomes "localhost:employee", and
// even "" becomes "localhost:".
TEST(FbClient, ServerDatabaseNameAddsLocalhostOnlyToLocalNames) {
    const struct {
        const char* Given;
        const char* Expected;
    } Cases[] = {
        {"/var/db/emp.fdb", "localhost:/var/db/emp.fdb"},
        {"/var/db/odd:name.fdb", "localhost:/var/db/odd:name.fdb"}, // a colon inside a path is no server
        {"localhost:/var/db/emp.fdb", "localhost:/var/db/emp.fdb"},
        {"dbhost:/var/db/emp.fdb", "dbhost:/var/db/emp.fdb"},
        {"dbhost/3051:/var/db/emp.fdb", "dbhost/3051:/var/db/emp.fdb"},
        {"127.0.0.1:employee", "127.0.0.1:employee"},
        {"employee", "localhost:employee"}, // an alias of the local server
        {"emp.fdb", "localhost:emp.fdb"},
        {"", "localhost:"},
    };
    // The input is streamed with each failure, so a mismatch shows which name broke.
    for (const auto& Case : Cases)
        EXPECT_EQ(ServerDatabaseName(Case.Given), Case.Expected) << Case.Given;
}

// The expected block is the version byte first, then one tag byte, one length byte and the value
// for each line, in the order given. "SQL_ROLE_NAME" in upper case maps to the same tag as lower
// case, so key matching ignores case.
TEST(FbClient, DpbCarriesTheParameterLinesInOrder) {
    const std::string Dpb =
        BuildDpb({"user_name=SYSDBA", "lc_ctype=WIN1251", "SQL_ROLE_NAME=RDB$ADMIN", "password=se=cret"});
    std::string Expected(1, char(isc_dpb_version1));
    auto Add = [&](char Tag, const std::string& Value) {
        Expected += Tag;
        // A single length byte holds at most 255. That is why the rejection test below uses a
        // 307-byte password value.
        Expected += char(Value.size());
        Expected += Value;
    };
    Add(isc_dpb_user_name, "SYSDBA");
    Add(isc_dpb_lc_ctype, "WIN1251");
    Add(isc_dpb_sql_role_name, "RDB$ADMIN");
    // "password=se=cret" splits at its first "=" into the key "password" and the 7-byte value
    // "se=cret".
    Add(isc_dpb_password, "se=cret"); // only the first "=" separates
    EXPECT_EQ(Dpb, Expected);
}

// There are three failures: an unknown key, a line without "=", and a value longer than one length
// byte. Each message must point at the key or the 1-based line number, yet never contain the value
// text "Secret1".
TEST(FbClient, DpbRejectsBadLinesWithoutShowingValues) {
    const struct {
        std::vector<std::string> Lines;
        const char* MustSay;
    } Cases[] = {
        {{"user_name=SYSDBA", "passwort=Secret1"}, "\"passwort\""},
        {{"user_name=SYSDBA", "Secret1"}, "номер 2"},
        {{"password=" + std::string(300, 'S') + "Secret1"}, "\"password\""},
    };
    for (const auto& Case : Cases) {
        try {
            BuildDpb(Case.Lines);
            // In every case the offending line is Case.Lines.back().
            ADD_FAILURE() << "accepted: " << Case.Lines.back();
        } catch (const EFirebirdError& Error) {
            const std::string Text = Error.what();
            EXPECT_NE(Text.find(Case.MustSay), std::string::npos) << Text;
            EXPECT_EQ(Text.find("Secret1"), std::string::npos) << Text;
        }
    }
}

// After the action byte, service blocks carry strings with a two-byte little-endian length and
// integers as four little-endian bytes. For example, "/db/a.fdb" is the tag, then 9, 0, then the 9
// path bytes.
TEST(FbClient, ServiceRequestsHoldExactlyTheItemsAsked) {
    auto Str = [](char Tag, const std::string& Value) {
        return std::string(1, Tag) + char(Value.size() & 0xFF) + char(Value.size() >> 8) + Value;
    };
    auto Int = [](char Tag, uint32_t Value) {
        return std::string(1, Tag) + char(Value & 0xFF) + char((Value >> 8) & 0xFF) + char((Value >> 16) & 0xFF) +
               char(Value >> 24);
    };
    // Backup order is database name, options 0, then backup file. A file name with spaces goes in
    // as it is, with no quoting.
    EXPECT_EQ(BackupRequest("/db/a.fdb", "/arc/a 2024_01_01 03-00.fbk").Bytes(),
              std::string(1, char(isc_action_svc_backup)) + Str(isc_spb_dbname, "/db/a.fdb") + Int(isc_spb_options, 0) +
                  Str(isc_spb_bkp_file, "/arc/a 2024_01_01 03-00.fbk"));

    // The braces hold, by position: replace or create, page size, and verbose interval. Restore
    // puts options first, then the page size if it is non-zero, then the backup file and the
    // target database.
    EXPECT_EQ(RestoreRequest("/arc/a.fbk", "/db/a.fdb", {true, 4096}).Bytes(),
              std::string(1, char(isc_action_svc_restore)) + Int(isc_spb_options, isc_spb_res_replace) +
                  Int(isc_spb_res_page_size, 4096) + Str(isc_spb_bkp_file, "/arc/a.fbk") +
                  Str(isc_spb_dbname, "/db/a.fdb"));
    // No page size item at all when there is none to ask for; create instead of replace when told.
    EXPECT_EQ(RestoreRequest("/arc/a.fbk", "/db/a.fdb", {false, 0}).Bytes(),
              std::string(1, char(isc_action_svc_restore)) + Int(isc_spb_options, isc_spb_res_create) +
                  Str(isc_spb_bkp_file, "/arc/a.fbk") + Str(isc_spb_dbname, "/db/a.fdb"));
    // The verbose interval last, only when asked for; never isc_spb_verbose beside it.
    EXPECT_EQ(RestoreRequest("/arc/a.fbk", "/db/a.fdb", {false, 0, 1000000000}).Bytes(),
              std::string(1, char(isc_action_svc_restore)) + Int(isc_spb_options, isc_spb_res_create) +
                  Str(isc_spb_bkp_file, "/arc/a.fbk") + Str(isc_spb_dbname, "/db/a.fdb") +
                  Int(isc_spb_verbint, 1000000000));

    // Validation sends isc_spb_options twice: first validate alone, then the full combination.
    // Both items are pinned in that order.
    EXPECT_EQ(ValidationRequest("/db/a.fdb").Bytes(),
              std::string(1, char(isc_action_svc_repair)) + Str(isc_spb_dbname, "/db/a.fdb") +
                  Int(isc_spb_options, isc_spb_rpr_validate_db) +
                  Int(isc_spb_options,
                      isc_spb_rpr_validate_db | isc_spb_rpr_check_db | isc_spb_rpr_kill_shadows | isc_spb_rpr_full));
}

// A 301-byte path needs two length bytes. Bytes 2 and 3, after the action and the tag, read 45 + 1
// * 256 = 301.
TEST(FbClient, LongPathsUseTwoLengthBytes) {
    const std::string Path = "/" + std::string(300, 'p');
    const std::string Bytes = BackupRequest(Path, "/b.fbk").Bytes();
    ASSERT_GT(Bytes.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(Bytes[2]) | (static_cast<unsigned char>(Bytes[3]) << 8), 301);
    // 70000 exceeds 65535, the most two length bytes can hold, so AddString throws.
    EXPECT_THROW(TServiceRequest(isc_action_svc_backup).AddString(isc_spb_dbname, std::string(70000, 'x')),
                 EFirebirdError);
}
