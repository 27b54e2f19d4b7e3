#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace KelvaraTest {

// Runs a shell command, returns its exit status; standard output (and error) go to Output when given.
int RunCommand(const std::string& Command, std::string* Output = nullptr);

// SYSDBA password of the local server, as the Debian package recorded it.
const std::string& SysdbaPassword();

// Starts the local Firebird server when it does not answer on 127.0.0.1:3050.
void EnsureFirebirdRunning();

std::string ReadFile(const std::filesystem::path& Path);
void WriteFile(const std::filesystem::path& Path, const std::string& Text);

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
