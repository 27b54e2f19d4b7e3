/*
 * Tests TSetting against a settings file in a per-test sandbox directory. Constructed with true,
 * it loads the file. It falls back to built-in defaults when the file is missing, unreadable or
 * lacks the keys, and it never writes. Constructed with false, the string fields stay empty for
 * the test to set. Save writes the [Setting] section with the password as hex digits, keeps other
 * keys and sections, and sets mode 0600. When Save fails, it leaves the old file as it was and no
 * temporary file.
 */
#include "CommonTestUtil.h"
#include "DataU.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <vector>

using namespace Kelvara;
using KelvaraTest::ExpectSaveFails;
using KelvaraTest::ReadFile;
using KelvaraTest::WriteFile;

namespace {

class SettingTest : public KelvaraTest::SandboxTest {
protected:
    std::string File() const { return (Sandbox() / "Kelvara.srv").string(); }

    // Masks off the file type bits so the result compares directly with an octal mode such as
    // 0600.
    static mode_t ModeOf(const std::string& Path) {
        struct stat Info {};
        EXPECT_EQ(::stat(Path.c_str(), &Info), 0);
        return Info.st_mode & 07777;
    }
};

} // namespace

TEST_F(SettingTest, WithoutFileTheDefaultsApplyAndNothingIsWritten) {
    TSetting Setting(true, File());
    EXPECT_EQ(Setting.SYSDBAPassword, "plumtrove");
    EXPECT_EQ(Setting.LibraryName, "libfbclient.so.2");
    EXPECT_FALSE(std::filesystem::exists(File()));

    // Without loading, the string fields stay empty, while the Crypt parameters are set all the
    // same.
    TSetting Unloaded(false, File());
    EXPECT_EQ(Unloaded.SYSDBAPassword, "");
    EXPECT_EQ(Unloaded.Crypt().Password(), "Kx4mQ9wT2z");
    EXPECT_EQ(Unloaded.Crypt().AddKey(), 27182818);
    EXPECT_EQ(Unloaded.Crypt().MultKey(), 31415926);
    EXPECT_FALSE(Unloaded.Crypt().Compression());
}

TEST_F(SettingTest, LoadReadsWhatTheFileHolds) {
    struct Case {
        const char* Name;
        std::string Text;
        const char* Password;
        const char* Library;
    };
    // The stored password is hex, two digits per byte: the nine characters of masterkey are the 18
    // digits of the first case. Digits of either case are read and a trailing odd digit is
    // dropped. Any other character or a blank sends the whole value back to the default. An empty
    // value stays empty.
    const Case Cases[] = {
        {"stored", "[Setting]\nSYSDBAPassword=B47B4F6CA82D72ABEE\nLibraryName=/opt/fb/lib/libfbclient.so\n",
         "masterkey", "/opt/fb/lib/libfbclient.so"},
        {"lower case digits", "[Setting]\nSYSDBAPassword=b453c463b92b998c57\n", "masterkey", "libfbclient.so.2"},
        {"odd digit ignored", "[Setting]\nSYSDBAPassword=B49C4DA6351508B9E5B\n", "masterkey", "libfbclient.so.2"},
        {"not hex", "[Setting]\nSYSDBAPassword=B423UMG073P82UA63k\nLibraryName=x.so\n", "plumtrove", "x.so"},
        {"blank inside", "[Setting]\nSYSDBAPassword=B4 4BAE\n", "plumtrove", "libfbclient.so.2"},
        {"empty values", "[Setting]\nSYSDBAPassword=\nLibraryName=\n", "", ""},
        {"names in other case, CR LF", "[SETTING]\r\nsysdbapassword=B47B4F6CA82D72ABEE\r\nlibraryname=a.so\r\n",
         "masterkey", "a.so"},
        {"keys in another section", "[Other]\nSYSDBAPassword=B47B4F6CA82D72ABEE\nLibraryName=a.so\n", "plumtrove",
         "libfbclient.so.2"},
        {"not an INI file at all", std::string("\x00\x01garbage\n\xFF", 12), "plumtrove", "libfbclient.so.2"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(File(), C.Text);
        TSetting Setting(true, File());
        EXPECT_EQ(Setting.SYSDBAPassword, C.Password);
        EXPECT_EQ(Setting.LibraryName, C.Library);
        EXPECT_EQ(ReadFile(File()), C.Text) << "Load never writes";
    }
}

TEST_F(SettingTest, UnreadableFileGivesTheDefaults) {
    std::filesystem::create_directory(File()); // a directory where the file should be
    TSetting Setting(true, File());
    EXPECT_EQ(Setting.SYSDBAPassword, "plumtrove");
    EXPECT_EQ(Setting.LibraryName, "libfbclient.so.2");
}

TEST_F(SettingTest, SaveWritesBothKeysInOrderWithOwnerOnlyMode) {
    TSetting Setting(false, File());
    Setting.SYSDBAPassword = "masterkey";
    Setting.LibraryName = "libfbclient.so.2";
    Setting.Save();
    // In a new section SYSDBAPassword comes before LibraryName, and a new file is created
    // owner-only.
    EXPECT_EQ(ReadFile(File()), "[Setting]\nSYSDBAPassword=B47B4F6CA82D72ABEE\nLibraryName=libfbclient.so.2\n");
    EXPECT_EQ(ModeOf(File()), 0600u);

    // An existing file readable by others is tightened too.
    ::chmod(File().c_str(), 0644);
    Setting.Save();
    EXPECT_EQ(ModeOf(File()), 0600u);
}

TEST_F(SettingTest, SaveThenLoadGivesBackEveryPassword) {
    // The hex form keeps end blanks, INI syntax, line breaks and NUL bytes out of the file's text.
    // 300 bytes become 600 digits, well under the 2047-byte value limit.
    for (const std::string& Password :
         std::vector<std::string>{"", "masterkey", " blank at both ends ", "a=b;[c]", "Пароль-2011",
                                  std::string("\x00\x01\xFF\r\n", 5), std::string(300, 'p')}) {
        TSetting Writer(false, File());
        Writer.SYSDBAPassword = Password;
        Writer.LibraryName = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
        Writer.Save();
        TSetting Reader(true, File());
        EXPECT_EQ(Reader.SYSDBAPassword, Password);
        EXPECT_EQ(Reader.LibraryName, Writer.LibraryName);
    }
}

TEST_F(SettingTest, SaveKeepsOtherKeysAndSections) {
    WriteFile(File(), "; written by hand\n[Other]\nA=1\n\n[Setting]\nExtra=keep me\nLibraryName=old.so\n"
                      "SYSDBAPassword=00\n");
    TSetting Setting(false, File());
    Setting.SYSDBAPassword = "masterkey";
    Setting.LibraryName = "new.so";
    Setting.Save();
    // Existing keys are replaced where they stand, so LibraryName stays before SYSDBAPassword. The
    // comment, the other section and Extra are written back as they were.
    EXPECT_EQ(ReadFile(File()), "; written by hand\n[Other]\nA=1\n\n[Setting]\nExtra=keep me\nLibraryName=new.so\n"
                                "SYSDBAPassword=B47B4F6CA82D72ABEE\n");
}

TEST_F(SettingTest, LineBreakInLibraryNameCannotReplaceThePassword) {
    TSetting Setting(false, File());
    Setting.SYSDBAPassword = "masterkey";
    Setting.LibraryName = "x.so\nSYSDBAPassword=00";
    Setting.Save();
    TSetting Reader(true, File());
    EXPECT_EQ(Reader.SYSDBAPassword, "masterkey");
    // The INI writer turns the LF into a space, so the second half stays inside LibraryName and
    // the stored password is untouched.
    EXPECT_EQ(Reader.LibraryName, "x.so SYSDBAPassword=00");
}

TEST_F(SettingTest, FailedSaveReportsThePathAndLeavesNoFile) {
    // The parent directory does not exist, and Save must not create it.
    TSetting Setting(false, (Sandbox() / "missing-dir" / "Kelvara.srv").string());
    Setting.SYSDBAPassword = "secret-password";
    ExpectSaveFails(Setting, Setting.FileName());
    EXPECT_FALSE(std::filesystem::exists(Sandbox() / "missing-dir"));

    // Something that exists but cannot be read as a file is not replaced blindly.
    std::filesystem::create_directory(File());
    TSetting OverDirectory(false, File());
    ExpectSaveFails(OverDirectory, OverDirectory.FileName());
    EXPECT_TRUE(std::filesystem::is_directory(File()));
}

TEST_F(SettingTest, FullDiskLeavesThePreviousFileByteForByte) {
    // A 64k tmpfs lets FillUp exhaust the space so that the next Save cannot be written.
    KelvaraTest::SmallTmpfs Disk(Sandbox() / "disk", "64k");
    if (!Disk.Available())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    TSetting Setting(false, (Disk.Path() / "Kelvara.srv").string());
    Setting.SYSDBAPassword = "masterkey";
    Setting.LibraryName = "old.so";
    Setting.Save();
    const std::string Before = ReadFile(Setting.FileName());
    Disk.FillUp();
    Setting.SYSDBAPassword = "secret-password";
    // An 8192-byte library name makes the new file need more space than the one already written.
    Setting.LibraryName = std::string(8192, 'l');
    ExpectSaveFails(Setting, Setting.FileName());
    EXPECT_EQ(ReadFile(Setting.FileName()), Before);
    // Only the lock file, the settings file and FillUp's filler may remain; any other name would
    // be a leftover temporary.
    EXPECT_EQ(KelvaraTest::FileNames(Disk.Path()), (std::set<std::string>{"Kelvara.lock", "Kelvara.srv", "filler"}))
        << "no temporary file left";
}
