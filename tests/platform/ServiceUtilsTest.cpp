/*
 * Tests the service control layer through its two back ends, chosen by the global
 * TServiceControlConfig. Under SysV, running as root, real init scripts and update-rc.d links are
 * installed and a copied test daemon is started and stopped. Under systemd, a shell script
 * configured as systemctl logs each call and answers "show" from a file. ConfigTest saves the
 * configuration in SetUp and restores it in TearDown, so every test may change it. Together the
 * tests check install, state queries, start, stop, uninstall, quoting of program paths and
 * descriptions, refusal without root and for invalid names, and that tools run only from their
 * configured places.
 */
#include "ServiceUtils.h"

#include "TestSupport.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace Kelvara;
using KelvaraTest::ReadFile;
using KelvaraTest::RunCommand;
using KelvaraTest::ShellQuote;
using KelvaraTest::WaitFor;
using KelvaraTest::WriteFile;

namespace {

// Shared by every install. The description is checked verbatim in the SysV script header and, with
// "%" doubled, in the systemd unit.
const std::string DisplayName = "Автоархиватор Firebird";
const std::string Description = "Служба для автоматической архивации баз данных Firebird - https://kelvara.example";

// The result of GetServiceStatus is ignored and only CurrentState is returned. Tests read 0 as
// unknown or not installed.
uint32_t StateOf(const std::string& Name) {
    TServiceStatus Status;
    Status.CurrentState = 99; // must be overwritten, also with zero
    GetServiceStatus(Name, Status);
    return Status.CurrentState;
}

// Splits on '\n' with getline, so a trailing newline adds no empty last element.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    std::string Line;
    while (std::getline(In, Line))
        Out.push_back(Line);
    return Out;
}

// Matches whole lines exactly, so expected headers must match spacing character for character.
bool HasLine(const std::string& Text, const std::string& Line) {
    for (const std::string& L : Lines(Text))
        if (L == Line)
            return true;
    return false;
}

// A process that has ended but is not yet reaped by its new parent counts as gone.
bool ProcessAlive(pid_t Pid) {
    // kill with signal 0 only checks that the pid exists. The state letter from /proc then rules
    // out zombies.
    if (Pid <= 0 || kill(Pid, 0) != 0)
        return false;
    std::string Stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
    // The state letter follows ") " after the command name. rfind copes with names that contain
    // ')': in "123 (sleep) S ...", Close is the ')' and Close + 2 is 'S'.
    size_t Close = Stat.rfind(')');
    return Close != std::string::npos && Close + 2 < Stat.size() && Stat[Close + 2] != 'Z';
}

// Returns 0 for empty text. atol stops at the trailing newline the daemon may write.
pid_t PidIn(const fs::path& File) {
    std::string Text = ReadFile(File);
    return Text.empty() ? 0 : static_cast<pid_t>(std::atol(Text.c_str()));
}

// Links that update-rc.d made for Stem below Root: "S2", "K0", ...
std::set<std::string> RcLinks(const fs::path& Root, const std::string& Stem) {
    // Scans rc0.d to rc6.d and rcS.d. A name counts only if it is S or K, two digits, then exactly
    // Stem: S01stem in rc2.d gives "S2". A missing directory sets Error and is skipped.
    std::set<std::string> Found;
    for (const char* Level : {"0", "1", "2", "3", "4", "5", "6", "S"}) {
        fs::path Dir = Root / "etc" / (std::string("rc") + Level + ".d");
        std::error_code Error;
        for (auto It = fs::directory_iterator(Dir, Error); !Error && It != fs::directory_iterator(); ++It) {
            std::string File = It->path().filename().string();
            if (File.size() == Stem.size() + 3 && (File[0] == 'S' || File[0] == 'K') &&
                std::isdigit(static_cast<unsigned char>(File[1])) &&
                std::isdigit(static_cast<unsigned char>(File[2])) && File.compare(3, std::string::npos, Stem) == 0)
                Found.insert(File.substr(0, 1) + Level);
        }
    }
    return Found;
}

// Start links in runlevels 2 to 5 and kill links in 0, 1 and 6, matching the Default-Start header
// checked below.
const std::set<std::string> DefaultLinks{"K0", "K1", "S2", "S3", "S4", "S5", "K6"};

// Every test leaves the real configuration behind, whatever it changed.
class ConfigTest : public KelvaraTest::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Taken before the test changes anything. TearDown writes it back even after a failed
        // assertion.
        Saved_ = ServiceControlConfig();
    }
    void TearDown() override {
        SetServiceControlConfig(Saved_);
        SandboxTest::TearDown();
    }

private:
    TServiceControlConfig Saved_;
};

// ----- SysV init, for real -----

class SysVServiceTest : public ConfigTest {
protected:
    // GTEST_SKIP only returns from SetUp and TearDown still runs. Armed_ is set after the root
    // check, so a skipped test cleans up nothing.
    void SetUp() override {
        ConfigTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "installing an init script needs root";
        // The pid plus a counter gives every test its own name, so parallel or repeated runs do
        // not share scripts or links.
        static std::atomic<int> Counter{0};
        Name_ = "KelvaraTest-" + std::to_string(getpid()) + "-" + std::to_string(Counter++);
        Stem_ = ServiceFileStem(Name_);
        UseRoot("");
        Armed_ = true;
        // The directory name contains a blank, so the program path must be quoted wherever the
        // script uses it.
        Program_ = InstallDaemon(Sandbox() / "kel vara");
    }

    void TearDown() override {
        if (Armed_)
            CleanUp();
        ConfigTest::TearDown();
    }

    // Points the layer at an init directory below Root ("" = the real one) and a run directory.
    void UseRoot(const fs::path& Root) {
        Root_ = Root;
        TServiceControlConfig Config;
        Config.Backend = TServiceBackend::SysV;
        // With an empty Root, InitDir and RunDir keep the defaults of a fresh
        // TServiceControlConfig.
        if (!Root.empty()) {
            fs::create_directories(Root / "etc/init.d");
            fs::create_directories(Root / "run");
            Config.InitDir = (Root / "etc/init.d").string();
            Config.RunDir = (Root / "run").string();
        }
        SetServiceControlConfig(Config);
    }

    // Records the directory for CleanUp. The tests expect the copied daemon to write
    // daemon.started and daemon.stopped there, and to delay its exit between stop-hold and
    // stop-release.
    fs::path InstallDaemon(const fs::path& Dir) {
        fs::create_directories(Dir);
        Dirs_.push_back(Dir);
        return KelvaraTest::CopyProgram(KELVARA_TEST_DAEMON, Dir / "KelvaraTestDaemon");
    }

    // Both paths follow the current configuration, so they change with UseRoot.
    fs::path Script() const { return fs::path(ServiceControlConfig().InitDir) / Stem_; }
    fs::path PidFile() const { return fs::path(ServiceControlConfig().RunDir) / (Stem_ + ".pid"); }

    // Whatever a failed assertion left behind: daemons (killed here, the test is over), links, files.
    void CleanUp() {
        // A pid from daemon.started is killed only if its /proc exe lies in a directory this test
        // created, so a reused pid of another program is never signalled.
        for (const fs::path& Dir : Dirs_) {
            pid_t Pid = PidIn(Dir / "daemon.started");
            std::error_code Error;
            fs::path Exe = fs::read_symlink("/proc/" + std::to_string(Pid) + "/exe", Error);
            if (ProcessAlive(Pid) && !Error && Exe.parent_path() == Dir)
                kill(Pid, SIGKILL);
        }
        // Cleans both the real system and any sandbox root set by UseRoot. update-rc.d is pointed
        // at the sandbox root through DPKG_ROOT.
        for (const fs::path& Root : {fs::path(), Root_}) {
            std::string Env = Root.empty() ? "" : "DPKG_ROOT=" + ShellQuote(Root.string()) + " ";
            RunCommand(Env + "update-rc.d -f " + Stem_ + " remove");
            std::error_code Ignored;
            fs::remove((Root.empty() ? fs::path("/") : Root) / "etc/init.d" / Stem_, Ignored);
            fs::remove((Root.empty() ? fs::path("/run") : Root / "run") / (Stem_ + ".pid"), Ignored);
            fs::remove((Root.empty() ? fs::path("/run") : Root / "run") / (Stem_ + ".stopping"), Ignored);
        }
    }

    // The service name given to the layer, unique per test.
    std::string Name_;
    // The file name ServiceFileStem derives from Name_, used for the script, the links and the pid
    // file.
    std::string Stem_;
    // The daemon copied by SetUp under a path with a blank.
    fs::path Program_;
    // The current UseRoot root, empty for the real one.
    fs::path Root_;
    // Every directory a daemon was copied into, searched by CleanUp for live daemons.
    std::vector<fs::path> Dirs_;
    // True only once SetUp has passed the root check.
    bool Armed_ = false;
};

TEST_F(SysVServiceTest, InstallStartStopUninstallWithBlanksInProgramPath) {
    ASSERT_FALSE(ServiceExists(Name_));
    EXPECT_EQ(StateOf(Name_), 0u);

    // The program path is handed over already wrapped in double quotes.
    ASSERT_TRUE(InstallService(Name_, DisplayName, "\"" + Program_.string() + "\"", Description));
    ASSERT_TRUE(fs::is_regular_file(Script()));
    EXPECT_NE(fs::status(Script()).permissions() & fs::perms::owner_exec, fs::perms::none);
    std::string Text = ReadFile(Script());
    EXPECT_TRUE(HasLine(Text, "# Provides:          " + Stem_)) << Text;
    EXPECT_TRUE(HasLine(Text, "# Short-Description: " + Description)) << Text;
    EXPECT_TRUE(HasLine(Text, "# Default-Start:     2 3 4 5")) << Text;
    // sh -n parses the script without running it, so a quoting slip shows up as a syntax error.
    EXPECT_EQ(RunCommand("sh -n " + ShellQuote(Script().string())), 0);
    EXPECT_EQ(RcLinks("/", Stem_), DefaultLinks);

    EXPECT_TRUE(ServiceExists(Name_));
    EXPECT_EQ(StateOf(Name_), SERVICE_STOPPED);
    EXPECT_FALSE(InstallService(Name_, DisplayName, Program_.string(), Description)) << "already installed";
    // Stopping a service that is not running counts as a failure.
    EXPECT_FALSE(StopServiceByName(Name_)) << "nothing runs";

    ASSERT_TRUE(StartServiceByName(Name_));
    ASSERT_TRUE(WaitFor([&] { return StateOf(Name_) == SERVICE_RUNNING; }));
    const fs::path Dir = Program_.parent_path();
    ASSERT_TRUE(WaitFor([&] { return PidIn(Dir / "daemon.started") > 0; }));
    pid_t Pid = PidIn(Dir / "daemon.started");
    EXPECT_EQ(PidIn(PidFile()), Pid);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(Pid) + "/exe"), Program_);
    EXPECT_FALSE(StartServiceByName(Name_)) << "already running";

    // The service takes its time to end (a backup finishing); the stop only asks and returns at once.
    WriteFile(Dir / "stop-hold", "");
    // With stop-hold present the daemon does not exit yet. The stop must return anyway and report
    // STOP_PENDING while the process lives.
    ASSERT_TRUE(StopServiceByName(Name_));
    EXPECT_EQ(StateOf(Name_), SERVICE_STOP_PENDING);
    EXPECT_TRUE(ProcessAlive(Pid));
    EXPECT_FALSE(StartServiceByName(Name_)) << "the old process has not ended yet";
    WriteFile(Dir / "stop-release", "");
    ASSERT_TRUE(WaitFor([&] { return StateOf(Name_) == SERVICE_STOPPED; }));
    // The pid in daemon.stopped is written by the daemon itself, which shows it ended normally and
    // was not killed.
    EXPECT_EQ(PidIn(Dir / "daemon.stopped"), Pid) << "the service must end on its own, not be killed";

    ASSERT_TRUE(UninstallService(Name_));
    EXPECT_FALSE(fs::exists(Script()));
    EXPECT_TRUE(RcLinks("/", Stem_).empty());
    EXPECT_FALSE(fs::exists(PidFile()));
    EXPECT_FALSE(ServiceExists(Name_));
    EXPECT_EQ(StateOf(Name_), 0u);
    // Once it is gone, a second uninstall and a start both fail.
    EXPECT_FALSE(UninstallService(Name_));
    EXPECT_FALSE(StartServiceByName(Name_));
}

// Boot, shutdown and "service ... stop" run the script itself: its stop waits for the service to finish
// instead of killing it, and a status query meanwhile reports the stop as pending.
TEST_F(SysVServiceTest, InitScriptStopWaitsForTheServiceToEnd) {
    // Here the script is run directly, as the init system would run it.
    ASSERT_TRUE(InstallService(Name_, DisplayName, Program_.string(), Description));
    const std::string Sh = ShellQuote(Script().string());
    // Status exit 3 means not running and 0 means running, following the LSB init script codes.
    EXPECT_EQ(RunCommand(Sh + " status"), 3);
    ASSERT_EQ(RunCommand(Sh + " start"), 0);
    ASSERT_TRUE(WaitFor([&] { return StateOf(Name_) == SERVICE_RUNNING; }));
    EXPECT_EQ(RunCommand(Sh + " status"), 0);
    EXPECT_EQ(RunCommand(Sh + " start"), 0) << "starting a running service is not an error for an init script";

    const fs::path Dir = Program_.parent_path();
    ASSERT_TRUE(WaitFor([&] { return PidIn(Dir / "daemon.started") > 0; }));
    pid_t Pid = PidIn(Dir / "daemon.started");
    WriteFile(Dir / "stop-hold", "");
    // -2 means RunCommand has not returned yet.
    std::atomic<int> StopResult{-2};
    // The stop blocks until the daemon ends, so it runs on its own thread while the test watches
    // the state.
    std::thread Stopper([&] { StopResult = RunCommand(Sh + " stop"); });
    bool SawPending = WaitFor([&] { return StateOf(Name_) == SERVICE_STOP_PENDING; });
    // Checked while stop-hold still holds the daemon, so the script must still be waiting.
    EXPECT_EQ(StopResult.load(), -2) << "the script returned while the service still ran";
    WriteFile(Dir / "stop-release", "");
    Stopper.join();
    EXPECT_TRUE(SawPending);
    EXPECT_EQ(StopResult.load(), 0);
    EXPECT_FALSE(ProcessAlive(Pid)) << "the script returns only when the service has ended";
    EXPECT_EQ(PidIn(Dir / "daemon.stopped"), Pid);
    EXPECT_EQ(StateOf(Name_), SERVICE_STOPPED);
    EXPECT_EQ(RunCommand(Sh + " status"), 3);
}

TEST_F(SysVServiceTest, UninstallAsksARunningServiceToStop) {
    ASSERT_TRUE(InstallService(Name_, DisplayName, Program_.string(), Description));
    ASSERT_TRUE(StartServiceByName(Name_));
    ASSERT_TRUE(WaitFor([&] { return StateOf(Name_) == SERVICE_RUNNING; }));
    const fs::path Dir = Program_.parent_path();
    ASSERT_TRUE(WaitFor([&] { return PidIn(Dir / "daemon.started") > 0; }));
    // Read from the layer's pid file, which the pid-file check of the previous test showed to
    // match the daemon.
    pid_t Pid = PidIn(PidFile());

    ASSERT_TRUE(UninstallService(Name_));
    EXPECT_FALSE(ServiceExists(Name_));
    EXPECT_TRUE(RcLinks("/", Stem_).empty());
    ASSERT_TRUE(WaitFor([&] { return !ProcessAlive(Pid); }));
    EXPECT_EQ(PidIn(Dir / "daemon.stopped"), Pid);
}

// A pid file that names some other live process (a stale file, a reused number) is not the service: it is
// reported stopped, and a stop must not signal that process.
TEST_F(SysVServiceTest, StalePidFileIsNotTheService) {
    // The forked child becomes sleep, a live process that is not the service, and its pid goes
    // into the service's pid file.
    ASSERT_TRUE(InstallService(Name_, DisplayName, Program_.string(), Description));
    pid_t Other = fork();
    ASSERT_GE(Other, 0);
    if (Other == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    WriteFile(PidFile(), std::to_string(Other) + "\n");
    EXPECT_EQ(StateOf(Name_), SERVICE_STOPPED);
    EXPECT_FALSE(StopServiceByName(Name_));
    // Gives any signal from the stop time to arrive before the process is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ProcessAlive(Other));
    int Status = 0;
    // WNOHANG returning 0 means the child has neither exited nor been killed.
    EXPECT_EQ(waitpid(Other, &Status, WNOHANG), 0) << "the other process must still run";
    kill(Other, SIGKILL);
    waitpid(Other, &Status, 0);
}

// Without root rights the state is still shown, and every change is refused without touching the service.
TEST_F(SysVServiceTest, WithoutRootOnlyTheStateIsReadable) {
    ASSERT_TRUE(InstallService(Name_, DisplayName, Program_.string(), Description));
    ASSERT_TRUE(StartServiceByName(Name_));
    const fs::path Dir = Program_.parent_path();
    ASSERT_TRUE(WaitFor([&] { return PidIn(Dir / "daemon.started") > 0; }));

    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // 100 lies outside the fault bits, whose largest sum is 63, so a failed privilege drop is
        // told apart.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        int Faults = 0;
        Faults |= ServiceExists(Name_) ? 0 : 1;
        Faults |= StateOf(Name_) == SERVICE_RUNNING ? 0 : 2;
        Faults |= StopServiceByName(Name_) ? 4 : 0;
        Faults |= StartServiceByName(Name_) ? 8 : 0;
        Faults |= UninstallService(Name_) ? 16 : 0;
        // Uses another name, so a wrongly accepted install cannot touch the running service.
        Faults |= InstallService(Name_ + "x", DisplayName, Program_.string(), Description) ? 32 : 0;
        _exit(Faults);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "bits: 1 exists, 2 state, 4 stop, 8 start, 16 uninstall, 32 install";
    EXPECT_EQ(StateOf(Name_), SERVICE_RUNNING);
    EXPECT_TRUE(ServiceExists(Name_));
    // The refused install must not have written a script into the real init directory.
    EXPECT_FALSE(fs::exists(fs::path("/etc/init.d") / (Stem_ + "x")));
    ASSERT_TRUE(StopServiceByName(Name_));
    EXPECT_TRUE(WaitFor([&] { return StateOf(Name_) == SERVICE_STOPPED; }));
}

TEST_F(SysVServiceTest, StartFailsWhenTheProgramIsMissing) {
    // Install accepts a path that does not exist, and only the start fails.
    ASSERT_TRUE(InstallService(Name_, DisplayName, (Sandbox() / "nowhere" / "KelvaraSvc").string(), Description));
    EXPECT_FALSE(StartServiceByName(Name_));
    EXPECT_EQ(StateOf(Name_), SERVICE_STOPPED);
}

// Under a root of its own (update-rc.d told through DPKG_ROOT), with a program path full of characters that
// a shell would act on, and a description that tries to break out of its comment line.
TEST_F(SysVServiceTest, OddProgramPathAndDescriptionStayInert) {
    // Everything goes to a sandbox root, so the real init directory must stay untouched.
    UseRoot(Sandbox() / "root");
    fs::path Program = InstallDaemon(Sandbox() / "it's $HOME `id` \"dir\"");
    // The newline would end the comment line and start a command if written as is, and @DAEMON@
    // and $(id) must stay literal.
    const std::string Hostile = "first line\nrm -rf /tmp/kelvara-nothing @DAEMON@ $(id) 100%";

    ASSERT_TRUE(InstallService(Name_, DisplayName, Program.string(), Hostile));
    EXPECT_FALSE(fs::exists(fs::path("/etc/init.d") / Stem_));
    EXPECT_EQ(RcLinks(Sandbox() / "root", Stem_), DefaultLinks);
    std::string Text = ReadFile(Script());
    // The newline is expected to turn into a blank, keeping the description on its single header
    // line.
    EXPECT_TRUE(HasLine(Text, "# Short-Description: first line rm -rf /tmp/kelvara-nothing @DAEMON@ $(id) 100%"))
        << Text;
    EXPECT_EQ(RunCommand("sh -n " + ShellQuote(Script().string())), 0);

    ASSERT_TRUE(StartServiceByName(Name_));
    ASSERT_TRUE(WaitFor([&] { return StateOf(Name_) == SERVICE_RUNNING; }));
    ASSERT_TRUE(WaitFor([&] { return PidIn(Program.parent_path() / "daemon.started") > 0; }));
    ASSERT_TRUE(StopServiceByName(Name_));
    ASSERT_TRUE(WaitFor([&] { return StateOf(Name_) == SERVICE_STOPPED; }));
    EXPECT_TRUE(fs::exists(Program.parent_path() / "daemon.stopped"));

    ASSERT_TRUE(UninstallService(Name_));
    EXPECT_TRUE(RcLinks(Sandbox() / "root", Stem_).empty());
    EXPECT_FALSE(fs::exists(Script()));
}

// The tools run as root from the configured places (the system's by default): a program of the same name early
// on the caller's PATH is never run in their place.
TEST_F(SysVServiceTest, ToolsOnTheCallersPathAreNeverRun) {
    UseRoot(Sandbox() / "root");
    // The init script runs the configured start-stop-daemon: here one that notes its calls, then does the work.
    const fs::path Tools = Sandbox() / "tools";
    fs::create_directories(Tools);
    WriteFile(Tools / "start-stop-daemon", "#!/bin/sh\necho \"$1\" >> " + ShellQuote((Sandbox() / "ssd.log").string()) +
                                               "\nexec " + ServiceControlConfig().StartStopDaemon + " \"$@\"\n");
    fs::permissions(Tools / "start-stop-daemon", fs::perms::owner_all);
    TServiceControlConfig SysV = ServiceControlConfig();
    SysV.StartStopDaemon = (Tools / "start-stop-daemon").string();
    SetServiceControlConfig(SysV);
    const fs::path Decoys = Sandbox() / "decoys";
    fs::create_directories(Decoys);
    // Decoys on the front of PATH log their own path and do nothing. The empty decoys.log at the
    // end shows none of them ran.
    for (const char* Tool : {"update-rc.d", "start-stop-daemon", "systemctl", "insserv"}) {
        WriteFile(Decoys / Tool,
                  "#!/bin/sh\necho \"$0\" >> " + ShellQuote((Sandbox() / "decoys.log").string()) + "\nexit 0\n");
        fs::permissions(Decoys / Tool, fs::perms::owner_all);
    }
    const char* Path = std::getenv("PATH");
    const std::string SavedPath = Path ? Path : "";
    setenv("PATH", (Decoys.string() + ":" + SavedPath).c_str(), 1);
    // Restores PATH on every way out of the test, including an ASSERT that returns early.
    struct RestorePath {
        std::string Path;
        ~RestorePath() { setenv("PATH", Path.c_str(), 1); }
    } Restore{SavedPath};

    ASSERT_TRUE(InstallService(Name_, DisplayName, Program_.string(), Description));
    EXPECT_EQ(RcLinks(Sandbox() / "root", Stem_), DefaultLinks);
    ASSERT_TRUE(StartServiceByName(Name_));
    ASSERT_TRUE(WaitFor([&] { return StateOf(Name_) == SERVICE_RUNNING; }));
    ASSERT_TRUE(StopServiceByName(Name_));
    ASSERT_TRUE(WaitFor([&] { return StateOf(Name_) == SERVICE_STOPPED; }));
    ASSERT_TRUE(UninstallService(Name_));
    EXPECT_TRUE(RcLinks(Sandbox() / "root", Stem_).empty());
    // The wrapper must have been run for the status check and the start. No other call reaches it.
    EXPECT_EQ(ReadFile(Sandbox() / "ssd.log"), "--status\n--start\n");

    // The systemd back end with a default config must not run the decoy systemctl either. The
    // results of these calls do not matter.
    TServiceControlConfig Config;
    Config.Backend = TServiceBackend::Systemd;
    Config.UnitDir = (Sandbox() / "units").string();
    SetServiceControlConfig(Config);
    StateOf("Kelvara");
    StartServiceByName("Kelvara");
    EXPECT_EQ(ReadFile(Sandbox() / "decoys.log"), "");
}

// ----- systemd, through a stand-in systemctl -----

class SystemdServiceTest : public ConfigTest {
protected:
    // Builds a fake bin directory and points Config.Systemctl at the script there, so no real
    // systemd is queried.
    void SetUp() override {
        ConfigTest::SetUp();
        fs::path Bin = Sandbox() / "bin";
        fs::create_directories(Bin);
        fs::create_directories(Units());
        // Logs each call as "[arg][arg]..."; "show" answers from a file; "fail-VERB" makes VERB fail.
        WriteFile(Bin / "systemctl", "#!/bin/sh\n"
                                     "line=''\n"
                                     "for a in \"$@\"; do line=\"$line[$a]\"; done\n"
                                     "printf '%s\\n' \"$line\" >> " +
                                         ShellQuote((Sandbox() / "calls.log").string()) +
                                         "\n"
                                         "[ -e " +
                                         ShellQuote(Sandbox().string()) +
                                         "/fail-\"$1\" ] && exit 1\n"
                                         "[ \"$1\" = show ] && cat " +
                                         ShellQuote((Sandbox() / "show").string()) + "\n" + "exit 0\n");
        // Starts out as "not-found", "inactive", so nothing counts as installed until a test says
        // otherwise.
        fs::permissions(Bin / "systemctl", fs::perms::owner_all);
        Answer("not-found", "inactive");
        TServiceControlConfig Config;
        Config.Backend = TServiceBackend::Systemd;
        Config.UnitDir = Units().string();
        Config.Systemctl = (Bin / "systemctl").string();
        SetServiceControlConfig(Config);
    }

    fs::path Units() const { return Sandbox() / "units"; }
    fs::path Unit() const { return Units() / "kelvara.service"; }

    // The file lists LoadState before ActiveState, opposite to the query, so the parser must go by
    // property names.
    void Answer(const std::string& LoadState, const std::string& ActiveState) {
        // Real systemctl prints the properties in its own order, not in the asked one.
        WriteFile(Sandbox() / "show", "LoadState=" + LoadState + "\nActiveState=" + ActiveState + "\n");
    }
    // The script exits 1 whenever a file fail-<first argument> exists in the sandbox.
    void FailOn(const std::string& Verb) { WriteFile(Sandbox() / ("fail-" + Verb), ""); }
    // Reads and then deletes the log, so each check sees only the calls made since the previous
    // one.
    std::vector<std::string> Calls() {
        std::vector<std::string> Out = Lines(ReadFile(Sandbox() / "calls.log"));
        std::error_code Ignored;
        fs::remove(Sandbox() / "calls.log", Ignored);
        return Out;
    }

    using Calls_ = std::vector<std::string>;
    // The query the layer is expected to send for "Kelvara", with the unit name kelvara.service.
    const std::string Show = "[show][-p][ActiveState,LoadState][kelvara.service]";
};

TEST_F(SystemdServiceTest, InstallWritesTheUnitAndEnablesIt) {
    ASSERT_TRUE(InstallService("Kelvara", DisplayName, "\"/opt/kel vara/KelvaraSvc\"", Description + " 100%"));
    // Install first asks "show" to see whether the unit exists, then reloads and enables.
    EXPECT_EQ(Calls(), (Calls_{Show, "[daemon-reload]", "[enable][kelvara.service]"}));
    std::string Text = ReadFile(Unit());
    // "%" in the description must be doubled, because systemd treats "%" as a specifier.
    for (const std::string& Line :
         {"Description=" + Description + " 100%%", std::string("Type=simple"),
          std::string("ExecStart=\"/opt/kel vara/KelvaraSvc\""), std::string("KillMode=mixed"),
          std::string("TimeoutStopSec=30min"), std::string("WantedBy=multi-user.target")})
        EXPECT_TRUE(HasLine(Text, Line)) << Line << "\n" << Text;
    EXPECT_EQ(fs::status(Unit()).permissions(), fs::perms(0644));

    EXPECT_TRUE(ServiceExists("Kelvara"));
    EXPECT_FALSE(InstallService("Kelvara", DisplayName, "/opt/kelvara/KelvaraSvc", Description));
    // The second install is refused from the existing unit file alone, without calling systemctl.
    EXPECT_EQ(Calls(), Calls_{}) << "a second install touches nothing";
}

TEST_F(SystemdServiceTest, ProgramPathIsQuotedForExecStart) {
    struct Case {
        std::string Given;
        std::string ExecStart; // empty: refused
    };
    // A bare absolute path gets quotes, existing outer quotes are kept once, and outer blanks are
    // trimmed. Inside quotes, '"' and '\' get a backslash, and '$' and '%' are doubled:
    // /opt/a"b\c/$HOME/100%/Svc becomes "/opt/a\"b\\c/$$HOME/100%%/Svc". Relative, empty,
    // empty-quoted and multi-line paths are refused.
    const Case Cases[] = {
        {"/opt/kelvara/KelvaraSvc", "\"/opt/kelvara/KelvaraSvc\""},
        {"\"/opt/kel vara/KelvaraSvc\"", "\"/opt/kel vara/KelvaraSvc\""},
        {"  /opt/kel vara/KelvaraSvc  ", "\"/opt/kel vara/KelvaraSvc\""},
        {"/opt/a\"b\\c/$HOME/100%/Svc", "\"/opt/a\\\"b\\\\c/$$HOME/100%%/Svc\""},
        {"KelvaraSvc", ""},
        {"", ""},
        {"\"\"", ""},
        {"/opt/kelvara/Kelvara\nSvc", ""},
    };
    for (const Case& C : Cases) {
        bool Installed = InstallService("Kelvara", DisplayName, C.Given, Description);
        EXPECT_EQ(Installed, !C.ExecStart.empty()) << C.Given;
        if (Installed)
            EXPECT_TRUE(HasLine(ReadFile(Unit()), "ExecStart=" + C.ExecStart)) << C.Given;
        else
            EXPECT_FALSE(fs::exists(Unit())) << C.Given;
        std::error_code Ignored;
        // Without this, the next case would be refused as already installed.
        fs::remove(Unit(), Ignored);
    }
}

TEST_F(SystemdServiceTest, FailedEnableLeavesNothingBehind) {
    FailOn("enable");
    EXPECT_FALSE(InstallService("Kelvara", DisplayName, "/opt/kelvara/KelvaraSvc", Description));
    EXPECT_FALSE(fs::exists(Unit()));
    // After the failed enable the unit file is removed and systemd reloaded again, so it forgets
    // the unit.
    EXPECT_EQ(Calls(), (Calls_{Show, "[daemon-reload]", "[enable][kelvara.service]", "[daemon-reload]"}));
}

TEST_F(SystemdServiceTest, StateComesFromActiveState) {
    struct Case {
        std::string LoadState, ActiveState;
        uint32_t State;
    };
    // Only ActiveState decides the running state. Any LoadState other than "loaded", and the
    // unknown "maintenance", give 0.
    const Case Cases[] = {
        {"loaded", "active", SERVICE_RUNNING},
        {"loaded", "activating", SERVICE_START_PENDING},
        {"loaded", "reloading", SERVICE_START_PENDING},
        {"loaded", "deactivating", SERVICE_STOP_PENDING},
        {"loaded", "inactive", SERVICE_STOPPED},
        {"loaded", "failed", SERVICE_STOPPED},
        {"loaded", "maintenance", 0},
        {"not-found", "inactive", 0},
        {"masked", "inactive", 0},
        {"error", "inactive", 0},
    };
    for (const Case& C : Cases) {
        Answer(C.LoadState, C.ActiveState);
        EXPECT_EQ(StateOf("Kelvara"), C.State) << C.ActiveState;
        // No unit file of ours here: a unit that systemd knows from elsewhere still counts as installed.
        EXPECT_EQ(ServiceExists("Kelvara"), C.LoadState != "not-found") << C.LoadState;
    }
    Answer("loaded", "active");
    // A failing show gives state 0 and no service, even though the answer file says loaded and
    // active.
    FailOn("show");
    EXPECT_EQ(StateOf("Kelvara"), 0u);
    EXPECT_FALSE(ServiceExists("Kelvara"));

    // A unit masked by the administrator (a link to /dev/null) is left alone.
    fs::create_symlink("/dev/null", Unit());
    // The masked link counts as installed, and both install and uninstall refuse it, leaving the
    // link in place.
    EXPECT_TRUE(ServiceExists("Kelvara"));
    EXPECT_FALSE(InstallService("Kelvara", DisplayName, "/opt/kelvara/KelvaraSvc", Description));
    EXPECT_FALSE(UninstallService("Kelvara"));
    EXPECT_TRUE(fs::is_symlink(Unit()));
}

// A plain unit file suffices. Start and stop pass --no-block and return as soon as the job is
// queued.
TEST_F(SystemdServiceTest, StartAndStopOnlyQueueTheJob) {
    WriteFile(Unit(), "[Service]\n");
    EXPECT_TRUE(StartServiceByName("Kelvara"));
    EXPECT_TRUE(StopServiceByName("Kelvara"));
    EXPECT_EQ(Calls(), (Calls_{"[start][--no-block][kelvara.service]", "[stop][--no-block][kelvara.service]"}));
    FailOn("start");
    EXPECT_FALSE(StartServiceByName("Kelvara"));
    // With no unit file, stop asks "show", learns that the unit is not found, and sends no stop.
    fs::remove(Unit());
    Calls();
    EXPECT_FALSE(StopServiceByName("Kelvara")) << "not installed";
    EXPECT_EQ(Calls(), Calls_{Show});
}

TEST_F(SystemdServiceTest, UninstallStopsDisablesRemovesAndReloads) {
    // No unit at all means failure before any systemctl call.
    EXPECT_FALSE(UninstallService("Kelvara"));
    EXPECT_EQ(Calls(), Calls_{});

    WriteFile(Unit(), "[Service]\n");
    // When disable fails, uninstall reports failure and keeps the unit file.
    FailOn("disable");
    EXPECT_FALSE(UninstallService("Kelvara"));
    EXPECT_TRUE(fs::exists(Unit())) << "a refused disable keeps the unit";
    Calls();

    fs::remove(Sandbox() / "fail-disable");
    EXPECT_TRUE(UninstallService("Kelvara"));
    EXPECT_FALSE(fs::exists(Unit()));
    // Stop comes first, then disable, then reload after the file is removed.
    EXPECT_EQ(Calls(),
              (Calls_{"[stop][--no-block][kelvara.service]", "[disable][kelvara.service]", "[daemon-reload]"}));
}

TEST_F(SystemdServiceTest, GeneratedUnitPassesSystemdAnalyze) {
    // Checks the generated unit with the real systemd-analyze where it can run.
    if (RunCommand("command -v systemd-analyze") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    fs::path Program = Sandbox() / "kel vara" / "KelvaraSvc";
    fs::create_directories(Program.parent_path());
    fs::copy_file("/bin/true", Program);
    // Probe first: where the tool cannot work without a running systemd, there is nothing to learn.
    fs::path Probe = Sandbox() / "probe.service";
    // A minimal valid unit decides whether verify works in this environment at all.
    WriteFile(Probe, "[Service]\nExecStart=/bin/true\n");
    if (RunCommand("systemd-analyze verify " + ShellQuote(Probe.string())) != 0)
        GTEST_SKIP() << "systemd-analyze verify does not work here";

    ASSERT_TRUE(InstallService("Kelvara", DisplayName, "\"" + Program.string() + "\"", Description + " 100%"));
    std::string Output;
    EXPECT_EQ(RunCommand("systemd-analyze verify " + ShellQuote(Unit().string()), &Output), 0) << Output;
    // Warnings would name the unit file, so its absence from the output means a clean verify.
    EXPECT_EQ(Output.find(Unit().string()), std::string::npos) << Output;
}

// Auto selection depends only on whether the SystemdMarker directory exists.
TEST_F(ConfigTest, AutoPicksSystemdOnlyWhenItBooted) {
    TServiceControlConfig Config;
    Config.SystemdMarker = (Sandbox() / "systemd-system").string();
    SetServiceControlConfig(Config);
    EXPECT_EQ(ActiveServiceBackend(), TServiceBackend::SysV);
    fs::create_directories(Config.SystemdMarker);
    EXPECT_EQ(ActiveServiceBackend(), TServiceBackend::Systemd);

    // A default configuration looks at /run/systemd/system.
    SetServiceControlConfig(TServiceControlConfig{});
    EXPECT_EQ(ActiveServiceBackend(),
              fs::is_directory("/run/systemd/system") ? TServiceBackend::Systemd : TServiceBackend::SysV);
}

// Names end up as file names and command arguments: anything but the plain set is refused before any file
// or program is touched, in both back ends.
TEST_F(SystemdServiceTest, InvalidNamesAreRefusedEverywhere) {
    // Blanks, slashes, leading '-' or '.', shell characters, non-ASCII letters, newlines, quotes
    // and a name of 65 characters are all refused. 64 characters are still accepted.
    const std::string Names[] = {"",         "Kel vara",  "../etc/passwd", "a/b",
                                 "-rf",      ".hidden",   "kel;reboot",    "kel$x",
                                 "Кельвара", "kel\nvara", "kel\"vara",     std::string(65, 'k')};
    fs::path Root = Sandbox() / "root";
    fs::create_directories(Root / "etc/init.d");
    // Both back ends, with init and run directories in a sandbox root, so a wrongly accepted name
    // would show up as a file there.
    for (TServiceBackend Backend : {TServiceBackend::Systemd, TServiceBackend::SysV}) {
        TServiceControlConfig Config = ServiceControlConfig();
        Config.Backend = Backend;
        Config.InitDir = (Root / "etc/init.d").string();
        // RunDir points at the sandbox root, so a pid file written for an invalid name would also
        // stay in the sandbox.
        Config.RunDir = Root.string();
        SetServiceControlConfig(Config);
        for (const std::string& Name : Names) {
            EXPECT_FALSE(IsValidServiceName(Name)) << Name;
            EXPECT_FALSE(InstallService(Name, DisplayName, "/opt/kelvara/KelvaraSvc", Description)) << Name;
            EXPECT_FALSE(ServiceExists(Name)) << Name;
            EXPECT_FALSE(StartServiceByName(Name)) << Name;
            EXPECT_FALSE(StopServiceByName(Name)) << Name;
            EXPECT_FALSE(UninstallService(Name)) << Name;
            EXPECT_EQ(StateOf(Name), 0u) << Name;
        }
    }
    // Systemd made no systemctl calls, and no SysV script, unit or rc link was created for any of
    // these names.
    EXPECT_EQ(Calls(), Calls_{});
    EXPECT_TRUE(fs::is_empty(Units()));
    EXPECT_TRUE(fs::is_empty(Root / "etc/init.d"));
    EXPECT_FALSE(fs::exists(Root / "etc/rc2.d"));
    for (const std::string& Name : {std::string("Kelvara"), std::string("kelvara-test_2.1"), std::string(64, 'k')})
        EXPECT_TRUE(IsValidServiceName(Name)) << Name;
}

} // namespace
