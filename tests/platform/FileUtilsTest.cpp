/*
 * Tests the file probes of FileUtils on files in the sandbox. IsFileFree counts an existing
 * regular file as free only while no flock is held on it. OpenByOtherProcess must see another
 * process's descriptor even after a rename, and ignore this process's own. ClusterSize must equal
 * the block size that stat -f prints for the holding file system. TInstanceLock must admit a
 * single holder. Probes run in a forked child where a lock of this process must count as foreign,
 * and several checks skip when root, tmpfs or loop mounts are missing.
 */
#include "FileUtils.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace Kelvara;
using KelvaraTest::ReadFile;
using KelvaraTest::RunCommand;
using KelvaraTest::WriteFile;

namespace {

class FileUtilsTest : public KelvaraTest::SandboxTest {};

// Runs stat -f -c %S and parses the fundamental block size it prints. Returns -1 when the command
// exits non-zero, so the callers' ASSERT_GT catches it.
int StatBlockSize(const fs::path& Path) {
    std::string Output;
    if (RunCommand("stat -f -c %S '" + Path.string() + "'", &Output) != 0)
        return -1;
    return std::stoi(Output);
}

// Runs Probe in a child process and returns its exit status: locks held by this process count there as
// another process's.
int InChild(bool (*Probe)(const std::string&), const std::string& Argument) {
    // The child leaves through _exit, which skips atexit handlers and the test framework's
    // teardown in the copy. A child killed by a signal gives -1, distinct from the 0 and 1 of a
    // normal exit.
    pid_t Pid = fork();
    if (Pid == 0)
        _exit(Probe(Argument) ? 0 : 1);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST_F(FileUtilsTest, IsFileFreeNeedsAnUnlockedExistingFile) {
    const fs::path File = Sandbox() / "base.fdb";
    EXPECT_FALSE(IsFileFree(File.string())) << "missing";
    EXPECT_FALSE(IsFileFree(""));
    EXPECT_FALSE(IsFileFree(Sandbox().string())) << "a directory is no database";

    WriteFile(File, "data");
    EXPECT_TRUE(IsFileFree(File.string()));
    // A second call must also succeed, or the first probe left a lock of its own behind.
    EXPECT_TRUE(IsFileFree(File.string())) << "the probe must not leave its own lock behind";

    // A plain open takes no flock, so the file must still count as free.
    int Holder = open(File.c_str(), O_RDONLY);
    ASSERT_GE(Holder, 0);
    EXPECT_TRUE(IsFileFree(File.string())) << "an open without a lock does not count";
    ASSERT_EQ(flock(Holder, LOCK_EX), 0);
    EXPECT_FALSE(IsFileFree(File.string()));
    // The probe in the forked child meets the parent's exclusive lock, and exit status 1 means it
    // returned false.
    EXPECT_EQ(InChild(IsFileFree, File.string()), 1);
    // Calling flock again on the same descriptor converts the exclusive lock to a shared one in
    // place.
    ASSERT_EQ(flock(Holder, LOCK_SH), 0);
    EXPECT_FALSE(IsFileFree(File.string())) << "a shared lock also means the file is in use";
    close(Holder);
    EXPECT_TRUE(IsFileFree(File.string()));
    EXPECT_EQ(ReadFile(File), "data");
}

TEST_F(FileUtilsTest, OpenByOtherProcessSeesAnotherProcessesDescriptor) {
    // Without root the scan cannot see other users' descriptors, so the test skips.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root sees every process's open files";
    const fs::path File = Sandbox() / "new.fdb";
    const fs::path Other = Sandbox() / "other.fdb";
    WriteFile(File, "data");
    WriteFile(Other, "data");
    EXPECT_EQ(OpenByOtherProcess(File.string()), TOpenByOthers::Closed);
    // A missing file gives Unknown, not Closed: the caller cannot treat it as free.
    EXPECT_EQ(OpenByOtherProcess((Sandbox() / "missing").string()), TOpenByOthers::Unknown);

    // This process's own descriptors do not count: the caller holds its own lock on the file while it asks.
    const int Own = open(File.c_str(), O_RDONLY);
    // The caller keeps its own descriptor open, and the expected Closed shows that the probe
    // ignores this process.
    ASSERT_GE(Own, 0);
    EXPECT_EQ(OpenByOtherProcess(File.string()), TOpenByOthers::Closed);
    close(Own);

    // A child that holds it open without any lock, under another name after a rename.
    int Ready[2];
    // The child writes one byte only after its open. Reading that byte makes the parent wait until
    // the descriptor exists.
    ASSERT_EQ(pipe(Ready), 0);
    const pid_t Child = fork();
    if (Child == 0) {
        const int Fd = open(File.c_str(), O_RDONLY);
        if (write(Ready[1], "x", 1) != 1 || Fd < 0)
            _exit(1);
        pause();
        _exit(0);
    }
    char Byte = 0;
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
    const fs::path Renamed = Sandbox() / "renamed.fdb";
    // The child opened the old name. Finding it under the new name shows the match is made on the
    // file itself, not on its path.
    fs::rename(File, Renamed);
    EXPECT_EQ(OpenByOtherProcess(Renamed.string()), TOpenByOthers::Open);
    EXPECT_EQ(OpenByOtherProcess(Other.string()), TOpenByOthers::Closed);
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
    close(Ready[0]);
    close(Ready[1]);
    // Once the child is killed and reaped, its descriptor is gone and the file reads as Closed
    // again.
    EXPECT_EQ(OpenByOtherProcess(Renamed.string()), TOpenByOthers::Closed);
}

TEST_F(FileUtilsTest, ClusterSizeOfTheHoldingFileSystem) {
    const int Expected = StatBlockSize(Sandbox());
    ASSERT_GT(Expected, 0);
    EXPECT_EQ(ClusterSize(Sandbox().string()), Expected);
    // None of these directories exist. The size comes from the nearest existing ancestor, here the
    // sandbox.
    EXPECT_EQ(ClusterSize((Sandbox() / "new" / "dirs" / "base.fdb").string()), Expected)
        << "a target that does not exist yet takes its nearest existing parent";
    WriteFile(Sandbox() / "file", "x");
    // A regular file as the nearest existing ancestor still yields the size of its file system.
    EXPECT_EQ(ClusterSize((Sandbox() / "file" / "below-a-file.fdb").string()), Expected);

    // An empty or relative path yields 0 rather than the size of the working directory's file
    // system.
    for (const std::string& Nonsense : {std::string(), std::string("relative/base.fdb"), std::string("base.fdb")})
        EXPECT_EQ(ClusterSize(Nonsense), 0) << Nonsense;

    // Compares against stat on a second file system type, when tmpfs can be mounted.
    KelvaraTest::SmallTmpfs Tmpfs(Sandbox() / "tmpfs");
    if (!Tmpfs.Available())
        GTEST_SKIP() << "cannot mount a tmpfs here: other file systems stay unchecked";
    EXPECT_EQ(ClusterSize((Tmpfs.Path() / "restored.fdb").string()), StatBlockSize(Tmpfs.Path()));

    // Everything above may well be 4 KiB: a size that is not tells a real answer from a constant.
    KelvaraTest::LoopMount Small(Sandbox() / "small.img", Sandbox() / "small", 1024);
    // A 1 KiB block file system proves that ClusterSize does not just return a fixed 4096.
    if (!Small.Available())
        GTEST_SKIP() << "no loop device to mount a file system of 1 KiB blocks";
    ASSERT_EQ(StatBlockSize(Small.Path()), 1024);
    EXPECT_EQ(ClusterSize(Small.Path().string()), 1024);
    EXPECT_EQ(ClusterSize((Small.Path() / "new" / "dirs" / "restored.fdb").string()), 1024);
}

// Used through InChild. The lock object dies on return, so a success here is released at once and
// only the exit status carries the answer.
bool AcquireLock(const std::string& File) {
    TInstanceLock Lock(File);
    return Lock.Acquire();
}

TEST_F(FileUtilsTest, InstanceLockAdmitsOneHolder) {
    const std::string File = (Sandbox() / "KelvaraSvc.lock").string();
    {
        TInstanceLock First(File);
        ASSERT_TRUE(First.Acquire());
        EXPECT_TRUE(First.Held());
        // A holder that acquires again must still succeed.
        EXPECT_TRUE(First.Acquire()) << "acquiring twice is harmless";
        TInstanceLock Second(File);
        EXPECT_FALSE(Second.Acquire());
        EXPECT_FALSE(Second.Held());
        EXPECT_EQ(InChild(AcquireLock, File), 1) << "a second service process must be refused";
        First.Release();
        EXPECT_FALSE(First.Held());
        // Second succeeds only after First.Release, which proves Release drops the lock while
        // First still exists.
        EXPECT_TRUE(Second.Acquire());
    }
    // Both objects left scope above, so a fresh process must get the lock. The lock file itself
    // stays on disk.
    EXPECT_EQ(InChild(AcquireLock, File), 0) << "the lock goes with its object";
    EXPECT_TRUE(fs::exists(File));

    // Acquire fails when the lock file cannot be created because its directory is missing.
    TInstanceLock Nowhere((Sandbox() / "missing-dir" / "x.lock").string());
    EXPECT_FALSE(Nowhere.Acquire());
}

} // namespace
