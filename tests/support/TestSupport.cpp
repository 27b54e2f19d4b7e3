/*
 * Shell, process, Firebird and file-system helpers for the tests. RunCommand runs a command
 * through popen. RunFirebirdTool spawns /bin/sh with FirebirdToolEnvironment(), so only that child
 * sees the SYSDBA login that EnsureFirebirdRunning strips from this process. IsqlRun writes a
 * script to a temporary file and feeds it to isql-fb through RunFirebirdTool; ScratchDatabase
 * creates and drops its database through IsqlRun. ChildProcess spawns a program, reaps it in
 * Exited() and kills it in its destructor. SandboxDir, SmallTmpfs and LoopMount make and remove
 * directories and mounts, and SandboxTest and FirebirdTest give each test its own sandbox.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

namespace KelvaraTest {

int RunCommand(const std::string& Command, std::string* Output) {
    // Appending 2>&1 sends standard error into the same pipe, so Output holds both streams in the
    // order they were written.
    std::string Full = Command + " 2>&1";
    FILE* Pipe = popen(Full.c_str(), "r");
    if (!Pipe)
        return -1;
    std::array<char, 4096> Buffer{};
    std::string Text;
    size_t Got;
    // Reads until end of file; pclose then waits for the shell and yields its wait status.
    while ((Got = fread(Buffer.data(), 1, Buffer.size(), Pipe)) > 0)
        Text.append(Buffer.data(), Got);
    int Status = pclose(Pipe);
    if (Output)
        *Output = Text;
    // A command killed by a signal gives -1, while an exit with code 3 gives 3.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string ReadFile(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    // A file that cannot be opened gives an empty string rather than an error.
    Text << In.rdbuf();
    return Text.str();
}

void WriteFile(const fs::path& Path, const std::string& Text) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Text;
    // Checked after the write, so both a failed open and a failed write throw.
    if (!Out)
        throw std::runtime_error("cannot write " + Path.string());
}

std::string ShellQuote(const std::string& Text) {
    std::string Quoted = "'";
    // Each single quote becomes close-quote, escaped quote, reopen: it's becomes 'it'\''s'.
    for (char C : Text) {
        if (C == '\'')
            Quoted += "'\\''";
        else
            Quoted += C;
    }
    return Quoted + "'";
}

bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Limit) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (std::chrono::steady_clock::now() < Deadline) {
        if (Condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The last check lets a condition that comes true right at the deadline count; with a Limit of
    // 0 the loop is skipped and only this call runs.
    return Condition();
}

fs::path CopyProgram(const fs::path& Program, const fs::path& Target) {
    fs::copy_file(Program, Target, fs::copy_options::overwrite_existing);
    // Mode 0755.
    fs::permissions(Target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return Target;
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> Entries;
    for (char** Variable = environ; *Variable; ++Variable)
        Entries.emplace_back(*Variable);
    return Entries;
}

std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> Entries;
    for (auto& Entry : CurrentEnvironment())
        if (Entry.rfind("ISC_", 0) != 0)
            Entries.push_back(std::move(Entry));
    return Entries;
}

std::vector<std::string> FirebirdToolEnvironment() {
    std::vector<std::string> Entries = ChildEnvironment();
    Entries.push_back("ISC_USER=SYSDBA");
    Entries.push_back("ISC_PASSWORD=" + SysdbaPassword());
    return Entries;
}

int RunFirebirdTool(const std::string& Command, std::string* Output) {
    int Pipe[2];
    // O_CLOEXEC keeps the read end out of the child; dup2 clears that flag on descriptors 1 and 2,
    // so the child's output still reaches the pipe.
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 2);
    std::string Shell = "/bin/sh", Switch = "-c", Line = Command;
    // posix_spawn wants mutable char pointers, hence the local string copies.
    char* Argv[] = {Shell.data(), Switch.data(), Line.data(), nullptr};
    const std::vector<std::string> Environment = FirebirdToolEnvironment();
    std::vector<char*> Variables;
    for (const auto& Variable : Environment)
        Variables.push_back(const_cast<char*>(Variable.c_str()));
    Variables.push_back(nullptr);
    pid_t Pid = -1;
    const int Spawned = posix_spawn(&Pid, Shell.c_str(), &Actions, nullptr, Argv, Variables.data());
    posix_spawn_file_actions_destroy(&Actions);
    // The parent must close its write end, or read would never see end of file and the loop would
    // block.
    close(Pipe[1]);
    std::string Text;
    std::array<char, 4096> Buffer{};
    while (Spawned == 0) {
        const ssize_t Got = read(Pipe[0], Buffer.data(), Buffer.size());
        if (Got > 0)
            Text.append(Buffer.data(), static_cast<size_t>(Got));
        else if (Got == 0 || errno != EINTR)
            break;
    }
    close(Pipe[0]);
    if (Output)
        *Output = Text;
    // When spawning failed there is no child to wait for; Output is then empty.
    if (Spawned != 0)
        return -1;
    int Status = 0;
    // waitpid is retried on EINTR; a status without a normal exit becomes -1.
    while (waitpid(Pid, &Status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::set<std::string> FileNames(const fs::path& Directory) {
    std::set<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Directory))
        Names.insert(Entry.path().filename().string());
    return Names;
}

ChildProcess::ChildProcess(const fs::path& Program, const fs::path& Output,
                           const std::vector<std::string>& Environment) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The dup2 comes after the open, so standard error shares the output file and its offset.
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    const std::string Path = Program.string();
    char* Argv[] = {const_cast<char*>(Path.c_str()), nullptr};
    std::vector<char*> Variables;
    for (const auto& Variable : Environment)
        Variables.push_back(const_cast<char*>(Variable.c_str()));
    Variables.push_back(nullptr);
    // On failure Pid_ stays -1, Started() is false, and Signal, Exited and the destructor do
    // nothing.
    if (posix_spawn(&Pid_, Path.c_str(), &Actions, nullptr, Argv, Variables.data()) != 0)
        Pid_ = -1;
    posix_spawn_file_actions_destroy(&Actions);
}

ChildProcess::~ChildProcess() {
    // Killing and reaping leaves no zombie; a child already reaped by Exited() is not touched
    // again.
    if (Pid_ > 0 && !Exited_) {
        ::kill(Pid_, SIGKILL);
        ::waitpid(Pid_, nullptr, 0);
    }
}

// Never with a pid of -1 (every process) or one that is reaped already (maybe reused).
void ChildProcess::Signal(int Number) {
    if (Pid_ > 0 && !Exited_)
        ::kill(Pid_, Number);
}

bool ChildProcess::Exited() {
    // WNOHANG keeps this from blocking; Status_ is set only when the child is reaped, and after
    // that waitpid is not called again.
    if (Pid_ > 0 && !Exited_ && ::waitpid(Pid_, &Status_, WNOHANG) == Pid_)
        Exited_ = true;
    return Exited_;
}

int ChildProcess::WaitExit(std::chrono::milliseconds Limit) {
    // WaitFor polls Exited() every 20 ms.
    if (!WaitFor([this] { return Exited(); }, Limit))
        return -1;
    return WIFEXITED(Status_) ? WEXITSTATUS(Status_) : -1;
}

const std::string& SysdbaPassword() {
    // Computed once per process. The environment variable wins; otherwise the first ISC_PASSWORD=
    // line of the file is used, and "masterkey" when there is none.
    static const std::string Password = [] {
        if (const char* Given = std::getenv("KELVARA_TEST_SYSDBA_PASSWORD"))
            return std::string(Given);
        std::ifstream In("/etc/firebird/3.0/SYSDBA.password");
        std::string Line;
        while (std::getline(In, Line)) {
            const std::string Key = "ISC_PASSWORD=";
            if (Line.rfind(Key, 0) != 0)
                continue;
            std::string Value = Line.substr(Key.size());
            // Quotes are stripped only as a matching pair: "abc" becomes abc, while a lone "abc is
            // kept as it is.
            if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
                Value = Value.substr(1, Value.size() - 2);
            return Value;
        }
        return std::string("masterkey");
    }();
    return Password;
}

static bool ServerAnswers() {
    // A plain TCP connect to loopback port 3050: any listener there counts as an answering server.
    int Socket = socket(AF_INET, SOCK_STREAM, 0);
    if (Socket < 0)
        return false;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(3050);
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool Ok = connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    close(Socket);
    return Ok;
}

void EnsureFirebirdRunning() {
    static std::once_flag Once;
    std::call_once(Once, [] {
        if (!ServerAnswers())
            RunCommand("service firebird3.0 start");
        // Waits up to 100 tries of 100 ms, about 10 seconds.
        for (int Try = 0; Try < 100 && !ServerAnswers(); ++Try)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The reference tools get the login from RunFirebirdTool alone.
        unsetenv("ISC_USER");
        // Inside call_once, so the environment is changed only on the first call.
        unsetenv("ISC_PASSWORD");
    });
    // Checked on every call, so a server that stopped after the first call still makes this throw.
    if (!ServerAnswers())
        throw std::runtime_error("the local Firebird server does not answer on 127.0.0.1:3050");
}

SandboxDir::SandboxDir(const std::string& Hint) {
    fs::path Root = "/tmp/kelvara-tests";
    fs::create_directories(Root);
    // Shared by every test and user: sticky, so nobody removes or renames another's sandbox.
    chmod(Root.c_str(), 01777);
    std::string Pattern = (Root / (Hint + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in Pattern with a unique suffix and creates the directory.
    if (!mkdtemp(Pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + Pattern);
    Path_ = Pattern;
    // The server runs as "firebird" and writes backups and restored databases here.
    chmod(Path_.c_str(), 0777);
}

SandboxDir::~SandboxDir() {
    std::error_code Ignored;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(Path_, Ignored);
}

std::string IsqlRun(const std::string& File, const std::string& Sql, bool Check) {
    EnsureFirebirdRunning();
    char Name[] = "/tmp/kelvara-isql-XXXXXX";
    // mkstemp creates the file under a unique name; it is closed at once and filled by WriteFile.
    int Fd = mkstemp(Name);
    if (Fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(Fd);
    WriteFile(Name, Sql);
    std::string Output;
    std::string Command = "isql-fb -q -b -ch UTF8 -i " + ShellQuote(Name);
    // With an empty File the script runs without a connection, as the CREATE DATABASE of
    // ScratchDatabase needs.
    if (!File.empty())
        Command += " " + ShellQuote("localhost:" + File);
    int Status = RunFirebirdTool(Command, &Output);
    // Removed before the status check, so a throw does not leave the script behind.
    unlink(Name);
    if (Check && Status != 0)
        throw std::runtime_error("isql-fb failed (" + std::to_string(Status) + "): " + Output);
    return Output;
}

ScratchDatabase::ScratchDatabase(const fs::path& File, const std::string& InitSql, int PageSize)
    : File_(File.string()) {
    std::string Create = "create database '" + ("localhost:" + File_) + "'";
    if (PageSize > 0)
        Create += " page_size " + std::to_string(PageSize);
    Create += " default character set UTF8;\n";
    // Creation runs with no connection; InitSql then runs against the new database with a commit
    // appended.
    IsqlRun("", Create + "commit;\n");
    if (!InitSql.empty())
        IsqlRun(File_, InitSql + "\ncommit;\n");
}

ScratchDatabase::~ScratchDatabase() {
    // Exceptions are swallowed here; the drop runs without Check, and the file is removed
    // afterwards in case the drop did not delete it.
    try {
        if (fs::exists(File_))
            IsqlRun(File_, "drop database;\n", false);
    } catch (...) {
    }
    std::error_code Ignored;
    fs::remove(File_, Ignored);
}

std::string ScratchDatabase::Isql(const std::string& Sql) const {
    return IsqlRun(File_, Sql);
}

SmallTmpfs::SmallTmpfs(const fs::path& Where, const std::string& Size) : Path_(Where) {
    fs::create_directories(Path_);
    // Mounted_ is true only when mount exits 0; without the privilege to mount it fails and
    // Available() is false.
    Mounted_ = RunCommand("mount -t tmpfs -o size=" + Size + ",mode=0777 tmpfs " + ShellQuote(Path_.string())) == 0;
}

SmallTmpfs::~SmallTmpfs() {
    // A lazy unmount detaches the file system even while files on it are still open.
    if (Mounted_)
        RunCommand("umount -l " + ShellQuote(Path_.string()));
}

void SmallTmpfs::FillUp() const {
    std::ofstream Filler(Path_ / "filler", std::ios::binary);
    const std::string Block(4096, 'x');
    // The loop ends when a write fails because the tmpfs is full.
    while (Filler.write(Block.data(), Block.size()))
        ;
}

LoopMount::LoopMount(const fs::path& Image, const fs::path& Where, int BlockSize) : Path_(Where) {
    fs::create_directories(Path_);
    const std::string File = ShellQuote(Image.string());
    // The && chain leaves Mounted_ false if any of truncate, mkfs or mount fails.
    Mounted_ = RunCommand("truncate -s 32M " + File + " && mkfs.ext4 -q -F -b " + std::to_string(BlockSize) + " " +
                          File + " && mount -o loop " + File + " " + ShellQuote(Path_.string())) == 0;
    if (Mounted_)
        chmod(Path_.c_str(), 0777);
}

LoopMount::~LoopMount() {
    if (Mounted_)
        RunCommand("umount -l " + ShellQuote(Path_.string()));
}

void SandboxTest::SetUp() {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Hint = Info ? std::string(Info->test_suite_name()) + "." + Info->name() : "test";
    // Parameterized test names contain '/', so "P/Suite.Case/0" becomes "P_Suite.Case_0" and stays
    // a single path component.
    for (char& C : Hint)
        if (C == '/')
            C = '_';
    Sandbox_ = std::make_unique<SandboxDir>(Hint);
}

void SandboxTest::TearDown() {
    // Removes the sandbox and everything in it after each test.
    Sandbox_.reset();
}

void FirebirdTest::SetUp() {
    // The sandbox is made first, then the server is checked; a server that does not answer makes
    // SetUp throw.
    SandboxTest::SetUp();
    EnsureFirebirdRunning();
}

} // namespace KelvaraTest
