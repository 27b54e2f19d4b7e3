/*
 * Tests the atomic file helpers inside the sandbox directory of SandboxTest. WriteFileAtomically
 * must replace a file's content and mode, leave no temporary file behind, and remove leftover
 * temporaries of dead writers while keeping those a live writer still locks. When it fails, the
 * old file must stay intact. ReadWholeFile and ReadFileTail must fail on missing paths and on
 * directories without touching their output argument, and ReadFileTail reports whether it dropped
 * bytes from the front.
 */
#include "AtomicFile.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

using namespace Kelvara;
using KelvaraTest::ReadFile;
using KelvaraTest::WriteFile;

// All state comes from the SandboxTest base, and every path here is built under Sandbox().
class AtomicFileTest : public KelvaraTest::SandboxTest {};

TEST_F(AtomicFileTest, ReplacesContentAndSetsMode) {
    const auto Path = (Sandbox() / "a.ini").string();
    WriteFile(Path, "old");
    ASSERT_TRUE(WriteFileAtomically(Path, "new text", 0600));
    EXPECT_EQ(ReadFile(Path), "new text");
    struct stat Info {};
    ASSERT_EQ(stat(Path.c_str(), &Info), 0);
    // Masking with 0777 drops the file-type bits of st_mode, so only the permission bits are
    // compared.
    EXPECT_EQ(Info.st_mode & 0777, 0600u);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Sandbox()), {}), 1);
}

TEST_F(AtomicFileTest, TemporaryFilesOfKilledWritersGoWithTheNextWrite) {
    const auto Path = (Sandbox() / "a.ini").string();
    // Only the full target name plus a dot and exactly six more characters counts as a temporary.
    // a.ini.Ab12Cd and a.ini.000000 must go. a.ini.Ab12C has five characters, a.ini.Ab12Cd.bak has
    // an extra suffix and b.ini.Ab12Cd belongs to another target, so all three stay.
    for (const char* Name :
         {"a.ini.Ab12Cd", "a.ini.000000", "a.ini.Zz99zz", "a.ini.Ab12C", "a.ini.Ab12Cd.bak", "b.ini.Ab12Cd", "a.ini"})
        WriteFile(Sandbox() / Name, "x");
    // A directory whose name matches the six-character pattern must not be removed either.
    std::filesystem::create_directory(Sandbox() / "a.ini.dir123");
    // A writer that is still at work holds its temporary file.
    const int Held = ::open((Sandbox() / "a.ini.Zz99zz").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Held, 0);
    // An exclusive flock marks a writer that is still alive, and the expected set keeps
    // a.ini.Zz99zz for that reason.
    ASSERT_EQ(::flock(Held, LOCK_EX), 0);

    // The lock is dropped only after this write, so the cleanup inside WriteFileAtomically finds
    // it held.
    ASSERT_TRUE(WriteFileAtomically(Path, "new text", 0600));
    ::close(Held);
    EXPECT_EQ(ReadFile(Path), "new text");
    EXPECT_EQ(KelvaraTest::FileNames(Sandbox()),
              (std::set<std::string>{"a.ini", "a.ini.Zz99zz", "a.ini.Ab12C", "a.ini.Ab12Cd.bak", "b.ini.Ab12Cd",
                                     "a.ini.dir123"}));
}

TEST_F(AtomicFileTest, FailedWriteOnFullDiskLeavesOldFile) {
    // A 64k tmpfs cannot hold the 1 MiB (1 << 20 bytes) written below. Without mount rights the
    // test is skipped instead of failed.
    KelvaraTest::SmallTmpfs Disk(Sandbox() / "disk", "64k");
    if (!Disk.Available())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const auto Path = (Disk.Path() / "a.ini").string();
    WriteFile(Path, "old");
    EXPECT_FALSE(WriteFileAtomically(Path, std::string(1 << 20, 'x')));
    EXPECT_EQ(ReadFile(Path), "old");
    // A single remaining entry shows that the partial temporary file was removed after the
    // failure.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Disk.Path()), {}), 1);
}

TEST_F(AtomicFileTest, MissingDirectoryFails) {
    EXPECT_FALSE(WriteFileAtomically((Sandbox() / "no" / "a.ini").string(), "x"));
}

TEST_F(AtomicFileTest, ReadWholeFileOfMissingFileFails) {
    std::string Text = "unchanged";
    EXPECT_FALSE(ReadWholeFile((Sandbox() / "none").string(), Text));
    // A failed read must leave the output string as it was.
    EXPECT_EQ(Text, "unchanged");
    EXPECT_FALSE(ReadWholeFile(Sandbox().string(), Text)); // a directory is not a file
}

TEST_F(AtomicFileTest, ReadFileTailKeepsTheLastBytes) {
    const auto Path = (Sandbox() / "journal.log").string();
    WriteFile(Path, "line1\nline2\nline3\n");
    // The file is 18 bytes long. Limits of 100 and 18 return it whole with Skipped false. A limit
    // of 8 keeps the last 8 bytes, "2\nline3\n", cutting mid-line. A limit of 0 returns nothing,
    // with Skipped true.
    const struct {
        off_t Limit;
        std::string Text;
        bool Skipped;
    } Cases[] = {
        {100, "line1\nline2\nline3\n", false},
        {18, "line1\nline2\nline3\n", false},
        {8, "2\nline3\n", true},
        {0, "", true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Limit);
        std::string Text = "old";
        // Text starts non-empty and Skipped starts opposite to the expected value, so the checks
        // prove that ReadFileTail overwrote both.
        bool Skipped = !Case.Skipped;
        ASSERT_TRUE(ReadFileTail(Path, Case.Limit, Text, Skipped));
        EXPECT_EQ(Text, Case.Text);
        EXPECT_EQ(Skipped, Case.Skipped);
    }
    std::string Text = "unchanged";
    bool Skipped = false;
    EXPECT_FALSE(ReadFileTail((Sandbox() / "none").string(), 4, Text, Skipped));
    EXPECT_FALSE(ReadFileTail(Sandbox().string(), 4, Text, Skipped)); // a directory is not a file
    EXPECT_EQ(Text, "unchanged");
}
