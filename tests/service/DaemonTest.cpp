// The service program as a process: a copy of the built KelvaraSvc in a sandbox, so that its program
// directory (and with it the journal, the shared files and the lock) is the sandbox.

#include "DaemonPosix.h"
#include "MFServiceU.h"
#include "ProgramDir.h"
#include "ServiceTestSupport.h"
#include "ServiceUtils.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace Kelvara;
using namespace KelvaraTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The journal keeps every run's lines in the sandbox, so tests count these lines rather than only
// looking for them.
const std::string StartLine = "> Служба автоархивации запущена.\n";
const std::string StopLine = "> Служба автоархивации остановлена.\n";

// Each search resumes one character past the last match, so overlapping matches count: "aa" occurs
// 3 times in "aaaa".
std::size_t Count(const std::string& Text, const std::string& Part) {
    std::size_t Found = 0;
    for (auto Pos = Text.find(Part); Pos != std::string::npos; Pos = Text.find(Part, Pos + 1))
        ++Found;
    return Found;
}

// Each test copies the program into a fresh sandbox, so the copy's journal Kelvara.log and its
// lock belong to that test alone.
class DaemonTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        Program = CopyProgram(KELVARA_SVC_BINARY, Sandbox() / "KelvaraSvc");
    }
    std::string Log() const { return ReadFile(Sandbox() / "Kelvara.log"); }
    // Polls the journal for up to 20 seconds until Part appears at least Times times; the result
    // is WaitFor's, so callers can assert on it.
    bool WaitForLog(const std::string& Part, std::size_t Times = 1) {
        return WaitFor([&] { return Count(Log(), Part) >= Times; }, 20s);
    }

    fs::path Program;
};

} // namespace

TEST_F(DaemonTest, RunsInTheForegroundUntilTermOrInt) {
    // Round counts the services started so far in this sandbox. In round 2 the journal must
    // already hold two start lines and one stop line from round 1.
    int Round = 0;
    for (int StopSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(StopSignal);
        ++Round;
        ChildProcess Service(Program, Sandbox() / "output.txt");
        ASSERT_TRUE(Service.Started());
        ASSERT_TRUE(WaitForLog(StartLine, Round));

        // SIGHUP must leave the service running: after a 300 ms grace it is still alive and has
        // added no stop line.
        Service.Signal(SIGHUP);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(Service.Running()) << "SIGHUP ended the service";
        EXPECT_EQ(Count(Log(), StopLine), static_cast<std::size_t>(Round - 1));

        Service.Signal(StopSignal);
        EXPECT_EQ(Service.WaitExit(), 0);
        const std::string Text = Log();
        EXPECT_EQ(Count(Text, StopLine), static_cast<std::size_t>(Round));
        // The stop line must end the journal, so nothing is written after the service reports its
        // stop.
        EXPECT_EQ(Text.rfind(StopLine) + StopLine.size(), Text.size());
        // A foreground run prints nothing to standard output or standard error; its messages go to
        // the journal only.
        EXPECT_EQ(ReadFile(Sandbox() / "output.txt"), "");
    }
}

TEST_F(DaemonTest, SecondInstanceInTheSameDirectoryRefuses) {
    ChildProcess First(Program, Sandbox() / "first.txt");
    ASSERT_TRUE(WaitForLog(StartLine));

    ChildProcess Second(Program, Sandbox() / "second.txt");
    // A status of -1 is read as an instance still running, so the second instance must exit on its
    // own with a failure code.
    const int Status = Second.WaitExit();
    EXPECT_NE(Status, 0);
    EXPECT_NE(Status, -1) << "the second instance kept running";
    EXPECT_NE(ReadFile(Sandbox() / "second.txt").find("уже запущена"), std::string::npos)
        << ReadFile(Sandbox() / "second.txt");
    // The refused instance writes no start line of its own, so the journal still holds just the
    // first one.
    EXPECT_EQ(Count(Log(), StartLine), 1u);
    EXPECT_TRUE(First.Running());

    First.Signal(SIGTERM);
    EXPECT_EQ(First.WaitExit(), 0);
    // Once the first has ended, the directory is free again.
    ChildProcess Third(Program, Sandbox() / "third.txt");
    // Third is the second instance to start in this sandbox, hence two start lines.
    ASSERT_TRUE(WaitForLog(StartLine, 2));
    Third.Signal(SIGTERM);
    EXPECT_EQ(Third.WaitExit(), 0);
}

// A switch is one leading '/' or '-' and then the exact name, in any case; "--install",
// "/install2", "\install" and a bare "INSTALL" set nothing, and other arguments such as "somefile"
// are ignored.
TEST(ServiceCommandLine, SwitchesInAnyCaseWithSlashOrDash) {
    const struct {
        std::vector<std::string> Arguments;
        bool Install, Uninstall, Silent;
    } Cases[] = {
        {{}, false, false, false},
        {{"/INSTALL"}, true, false, false},
        {{"-install", "/Silent"}, true, false, true},
        {{"-UnInstall", "-SILENT"}, false, true, true},
        {{"INSTALL", "--install", "/install2", "\\install"}, false, false, false},
        {{"-silent"}, false, false, true},
        {{"somefile", "/uninstall"}, false, true, false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Case.Arguments));
        const auto Line = ParseServiceCommandLine(Case.Arguments);
        EXPECT_EQ(Line.Install, Case.Install);
        EXPECT_EQ(Line.Uninstall, Case.Uninstall);
        EXPECT_EQ(Line.Silent, Case.Silent);
    }
}

// The switches drive the service-control layer; here it is pointed at a sandbox in place of /etc and /run.
TEST_F(DaemonTest, InstallAndUninstallSwitchesRegisterTheServiceKelvara) {
    // The service-control configuration is global: the destructor of Restore puts the saved one
    // back on every way out of the test.
    const TServiceControlConfig Saved = ServiceControlConfig();
    TServiceControlConfig Config;
    Config.Backend = TServiceBackend::SysV;
    Config.InitDir = (Sandbox() / "etc" / "init.d").string();
    Config.RunDir = (Sandbox() / "run").string();
    fs::create_directories(Config.InitDir);
    fs::create_directories(Config.RunDir);
    SetServiceControlConfig(Config);
    struct Restore {
        TServiceControlConfig Config;
        ~Restore() { SetServiceControlConfig(Config); }
    } RestoreConfig{Saved};

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // RegisterService(true, false) installs without SILENT; it returns 0 and prints one
    // confirmation line on standard output.
    EXPECT_EQ(RegisterService(true, false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Служба автоархивации установлена.\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ServiceExists(TKelvara::Name));
    const std::string Script = ReadFile(fs::path(Config.InitDir) / "kelvara");
    EXPECT_NE(Script.find(ProgramPath()), std::string::npos);
    EXPECT_NE(Script.find(TKelvara::DisplayName), std::string::npos);

    // Installed already: a failure, with its line on standard error, or none at all with SILENT.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegisterService(true, false), 1);
    // The silent attempt adds nothing, so standard error holds only the line of the call above.
    EXPECT_EQ(RegisterService(true, true), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Невозможно установить службу. Возможно у вас нет прав администратора.\n");

    testing::internal::CaptureStdout();
    // A silent uninstall succeeds with no output; the next, non-silent one fails because the
    // service is gone.
    EXPECT_EQ(RegisterService(false, true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(ServiceExists(TKelvara::Name));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegisterService(false, false), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Невозможно удалить службу. Возможно у вас нет прав администратора.\n");
}

namespace {

uint32_t StateOf(const std::string& Name) {
    TServiceStatus Status;
    GetServiceStatus(Name, Status);
    return Status.CurrentState;
}

// Stops the service, waits until it has stopped, and removes it.
void RemoveService(const std::string& Name) {
    // Returning early when the service is absent lets this run both before the test and in its
    // cleanup.
    if (!ServiceExists(Name))
        return;
    StopServiceByName(Name);
    // The wait's result is not checked: after 20 seconds the uninstall is attempted anyway.
    WaitFor([&] { return StateOf(Name) == SERVICE_STOPPED; }, 20s);
    UninstallService(Name);
}

} // namespace

// The real SysV back end of this machine, under a service name of the test's own.
TEST_F(DaemonTest, ServiceControlRoundTrip) {
    if (ActiveServiceBackend() != TServiceBackend::SysV)
        GTEST_SKIP() << "only the SysV back end can run a service here";
    // A fixed name: a run that was killed left its service behind, and this run removes it first.
    const std::string Name = "kelvara-test-roundtrip";
    RemoveService(Name);
    ASSERT_FALSE(ServiceExists(Name)) << "a service of an earlier run cannot be removed";
    // Stops and removes the test service on every way out of the test.
    struct Cleanup {
        std::string Name;
        ~Cleanup() { RemoveService(Name); }
    } Guard{Name};
    auto State = [&] { return StateOf(Name); };

    // The service runs the sandbox copy, so its start and stop lines land in the sandbox journal
    // that WaitForLog reads.
    ASSERT_TRUE(InstallService(Name, TKelvara::DisplayName, Program.string(), TKelvara::DisplayName));
    // A freshly installed service is in the stopped state until it is started.
    EXPECT_EQ(State(), static_cast<uint32_t>(SERVICE_STOPPED));
    ASSERT_TRUE(StartServiceByName(Name));
    EXPECT_TRUE(WaitFor([&] { return State() == SERVICE_RUNNING; }, 20s));
    EXPECT_TRUE(WaitForLog(StartLine));

    ASSERT_TRUE(StopServiceByName(Name));
    EXPECT_TRUE(WaitFor([&] { return State() == SERVICE_STOPPED; }, 20s));
    EXPECT_TRUE(WaitForLog(StopLine));

    EXPECT_TRUE(UninstallService(Name));
    EXPECT_FALSE(ServiceExists(Name));
}
