// Fault run that stops the Firebird server in the middle of a scheduled backup of the running service. It disturbs
// every other test of the server, so it runs alone (label host); the server runs again at its end in any case.

#include "FaultRunSupport.h"

using namespace KelvaraTest;

namespace {

// A backup that lasts long enough for the server's stop (a second or so) to fall inside it.
class ServerStopTest : public FaultRunTest {
protected:
    void SetUp() override {
        Rows = 150000;
        FaultRunTest::SetUp();
    }
};

TEST_F(ServerStopTest, ServerStoppedDuringBackup) {
    ServerGuard Guard;
    TFaultFigures Figures{"Firebird server stopped during backup"};
    const auto Took = FirstRun(Figures);
    std::printf("fault runs: the backup takes %ld ms\n", static_cast<long>(Took.count()));
    for (int Run = 0; Run < FaultRunCount(); ++Run) {
        // Fixed: a third into the server's writing.
        const auto Delay = RandomMoments() ? RandomDelay(0, Took.count()) : std::chrono::milliseconds(Took.count() / 3);
        EXPECT_TRUE(FaultRun(
            {}, [&] { return PartAppeared(); }, Delay, [] { ServerGuard::Stop(); }));
        ++Figures.Runs;
        Figures.Hits += Hit;
        ASSERT_TRUE(ServerGuard::Start()) << "the Firebird server does not start again";
        Settle(Figures, "run with the server stopped");
        CheckFiles(Figures, "run with the server stopped");
        NextRun(Figures);
    }
    // The database itself came through the stop.
    EXPECT_NE(Database->Isql("select count(*) from PEOPLE;\n").find(std::to_string(Rows)), std::string::npos);
    Figures.Report();
}

} // namespace
