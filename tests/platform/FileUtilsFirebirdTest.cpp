#include "FileUtils.h"

#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>

using namespace Kelvara;
using KelvaraTest::WaitFor;

namespace {

class FileUtilsFirebirdTest : public KelvaraTest::FirebirdTest {};

// The server holds an exclusive flock on a database while any attachment is open. Firebird 3.0.11
// (SuperServer, as packaged by Debian) drops it as soon as the last attachment ends; it keeps no cached
// handle after that, so a database is free again right after its users have gone.
TEST_F(FileUtilsFirebirdTest, DatabaseInUseIsNotFree) {
    KelvaraTest::ScratchDatabase Base(Sandbox() / "busy.fdb", "create table T (N integer);");
    EXPECT_TRUE(WaitFor([&] { return IsFileFree(Base.File()); })) << "no attachment is left after creation";

    // An isql session that stays attached until its input ends.
    std::string Command = "isql-fb -q 'localhost:" + Base.File() + "' >/dev/null 2>&1";
    // popen hands on this process's environment: the login is there only while the session starts (no other
    // thread runs here).
    setenv("ISC_USER", "SYSDBA", 1);
    setenv("ISC_PASSWORD", KelvaraTest::SysdbaPassword().c_str(), 1);
    FILE* Session = popen(Command.c_str(), "w");
    unsetenv("ISC_USER");
    unsetenv("ISC_PASSWORD");
    ASSERT_NE(Session, nullptr);
    fputs("select count(*) from T;\n", Session);
    fflush(Session);
    EXPECT_TRUE(WaitFor([&] { return !IsFileFree(Base.File()); })) << "the attached server must hold the file";
    fputs("exit;\n", Session);
    pclose(Session);

    EXPECT_TRUE(WaitFor([&] { return IsFileFree(Base.File()); })) << "the server lets go after the detach";
    EXPECT_EQ(Base.Isql("select count(*) from T;").find("Statement failed"), std::string::npos)
        << "the probe must leave the database usable";
}

} // namespace
