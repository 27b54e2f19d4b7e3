#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KelvaraTest {

// Runs a shell command, returns its exit status; standard output (and error) go to Output when given.
int RunCommand(const std::string& Command, std::string* Output = nullptr);

// SYSDBA password of the local server, as the Debian package recorded it.
const std::string& SysdbaPassword();

// Starts the local Firebird server when it does not answer on 127.0.0.1:3050. Removes ISC_USER and ISC_PASSWORD
// from this process's environment: the code under test must log in with what it is given.
void EnsureFirebirdRunning();

std::string ReadFile(const std::filesystem::path& Path);
void WriteFile(const std::filesystem::path& Path, const std::string& Text);

// Text as one word for /bin/sh, in single quotes.
std::string ShellQuote(const std::string& Text);

// Polls Condition every 20 ms until it holds or Limit has passed; asks once more at the end.
bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Limit = std::chrono::seconds(15));

// Copies a built program to Target (replacing what is there) with mode 0755; returns Target.
std::filesystem::path CopyProgram(const std::filesystem::path& Program, const std::filesystem::path& Target);

// This process's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

// The same without the ISC_* entries: a login in the environment the tests were started from must not reach a
// program under test.
std::vector<std::string> ChildEnvironment();

// ChildEnvironment() with the SYSDBA login in ISC_USER and ISC_PASSWORD: for a reference tool of Firebird (isql-fb,
// gbak, gfix, fbsvcmgr), which reads it there instead of a password on its command line. Only such a child gets
// it; the test process holds no login, so libfbclient in the code under test cannot fall back on one.
std::vector<std::string> FirebirdToolEnvironment();

// RunCommand for a reference tool: the command runs with FirebirdToolEnvironment(), standard input from /dev/null.
int RunFirebirdTool(const std::string& Command, std::string* Output = nullptr);

// Names of the entries of Directory (not of its subdirectories).
std::set<std::string> FileNames(const std::filesystem::path& Directory);

// A program started in the background without arguments: standard input from /dev/null, standard output and
// error into Output. Killed if a test leaves it running.
class ChildProcess {
public:
    // Environment: the child's whole environment, "NAME=value" entries.
    ChildProcess(const std::filesystem::path& Program, const std::filesystem::path& Output,
                 const std::vector<std::string>& Environment = ChildEnvironment());
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return Pid_ > 0; }
    void Signal(int Number);
    // Whether it has ended (and is reaped).
    bool Exited();
    bool Running() { return !Exited(); }
    // The exit status, or -1 when the process did not exit normally within Limit.
    int WaitExit(std::chrono::milliseconds Limit = std::chrono::seconds(20));

private:
    pid_t Pid_ = -1;
    int Status_ = 0;
    bool Exited_ = false;
};

// A fresh directory below /tmp that the firebird user may write; removed with everything in it.
class SandboxDir {
public:
    explicit SandboxDir(const std::string& Hint = "sandbox");
    ~SandboxDir();
    SandboxDir(const SandboxDir&) = delete;
    SandboxDir& operator=(const SandboxDir&) = delete;

    const std::filesystem::path& Path() const { return Path_; }
    std::filesystem::path operator/(const std::string& Name) const { return Path_ / Name; }

private:
    std::filesystem::path Path_;
};

// A database on the local server, created with isql-fb and dropped when the object goes.
class ScratchDatabase {
public:
    // InitSql runs right after creation (a committed script in isql syntax).
    ScratchDatabase(const std::filesystem::path& File, const std::string& InitSql = "", int PageSize = 0);
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& File() const { return File_; }
    // Runs a script through isql-fb against this database and returns its output.
    std::string Isql(const std::string& Sql) const;

private:
    std::string File_;
};

// A small tmpfs mounted on a fresh directory: the way to a full disk. Available() is false where mounting
// is not allowed; tests then skip.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::filesystem::path& Where, const std::string& Size = "1m");
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool Available() const { return Mounted_; }
    const std::filesystem::path& Path() const { return Path_; }
    // Writes the file "filler" until no byte more fits.
    void FillUp() const;

private:
    std::filesystem::path Path_;
    bool Mounted_ = false;
};

// A fresh ext4 file system of BlockSize-byte blocks in the image file Image (made here, 32 MiB), mounted through a
// loop device on Where and writable for the firebird user: the way to a block size other than the usual 4 KiB.
// Available() is false where that cannot be done; tests then skip. Unmounted when the object goes.
class LoopMount {
public:
    LoopMount(const std::filesystem::path& Image, const std::filesystem::path& Where, int BlockSize = 1024);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;
    bool Available() const { return Mounted_; }
    const std::filesystem::path& Path() const { return Path_; }

private:
    std::filesystem::path Path_;
    bool Mounted_ = false;
};

// Runs isql-fb as SYSDBA against "localhost:File"; returns the output, throws on a non-zero exit when Check.
std::string IsqlRun(const std::string& File, const std::string& Sql, bool Check = true);

// Each test gets its own sandbox.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& Sandbox() const { return Sandbox_->Path(); }

private:
    std::unique_ptr<SandboxDir> Sandbox_;
};

// Tests against the local Firebird server: the server runs, the sandbox is writable for it.
class FirebirdTest : public SandboxTest {
protected:
    void SetUp() override;
};

} // namespace KelvaraTest
