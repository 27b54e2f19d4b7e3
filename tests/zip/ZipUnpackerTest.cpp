/*
 * Tests the unpacking side, Crc32, ZipFileEntries, SingleBackupEntry and ExtractZipEntry, on
 * archives built with AddFileToZip in a per-test sandbox. Each test packs random data, then lists,
 * selects or extracts it, and checks that damaged or unsuitable archives raise TZipError.
 */
#include "ZipUnpacker.h"

#include "TestSupport.h"

#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace KelvaraTest;
using namespace Kelvara;

namespace {

std::string RandomData(std::size_t Size) {
    std::mt19937_64 Random(7);
    std::string Data(Size, '\0');
    for (char& C : Data)
        C = static_cast<char>(Random());
    return Data;
}

class ZipUnpackerTest : public SandboxTest {};

TEST(Crc32, KnownValues) {
    // 0xCBF43926 is the well-known CRC-32 check value of "123456789"; the first argument is the
    // running CRC, so passing one result on continues the sum.
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(0, "", 0), 0u);
    // In pieces as in one.
    EXPECT_EQ(Crc32(Crc32(0, "12345", 5), "6789", 4), 0xCBF43926u);
}

TEST_F(ZipUnpackerTest, UnpacksTheSingleBackupOfAServiceZip) {
    const fs::path Backup = Sandbox() / "shop 2011_03_07 14-05.fbk";
    const std::string Data = RandomData(3 * 1024 * 1024 + 17);
    WriteFile(Backup, Data);
    const fs::path Zip = Sandbox() / "shop 2011_03_07 14-05.zip";
    AddFileToZip(Zip.string(), Backup.string());
    EXPECT_EQ(ZipFileEntries(Zip.string()), std::vector<std::string>{"shop 2011_03_07 14-05.fbk"});
    EXPECT_EQ(SingleBackupEntry(Zip.string()), "shop 2011_03_07 14-05.fbk");

    const fs::path Target = Sandbox() / "out.tmp";
    // The target already holds other content, so the test shows extraction replaces it rather than
    // appending.
    WriteFile(Target, "old content that must go");
    ExtractZipEntry(Zip.string(), "shop 2011_03_07 14-05.fbk", Target.string());
    EXPECT_TRUE(ReadFile(Target) == Data);
}

TEST_F(ZipUnpackerTest, ACorruptEntryIsRefusedAndNothingOfItStays) {
    const fs::path Backup = Sandbox() / "shop.fbk";
    WriteFile(Backup, RandomData(200000)); // random data is stored, not deflated
    const fs::path Zip = Sandbox() / "shop.zip";
    AddFileToZip(Zip.string(), Backup.string());
    std::string Bytes = ReadFile(Zip);
    // Flips the lowest bit of the middle byte; random data is stored, so the byte lies in the
    // entry data and only the CRC check can catch it.
    Bytes[Bytes.size() / 2] = static_cast<char>(Bytes[Bytes.size() / 2] ^ 1);
    WriteFile(Zip, Bytes);

    const fs::path Target = Sandbox() / "out.tmp";
    WriteFile(Target, "");
    EXPECT_THROW(ExtractZipEntry(Zip.string(), "shop.fbk", Target.string()), TZipError);
    // The failed extraction must leave the target empty.
    EXPECT_EQ(fs::file_size(Target), 0u);
}

TEST_F(ZipUnpackerTest, ArchivesWithoutExactlyOneBackupAreRefused) {
    WriteFile(Sandbox() / "a.fbk", "a");
    // The upper-case extension still counts as a backup, as the check further down shows.
    WriteFile(Sandbox() / "b.FBK", "b");
    WriteFile(Sandbox() / "c.txt", "c");
    const fs::path None = Sandbox() / "none.zip";
    AddFileToZip(None.string(), (Sandbox() / "c.txt").string());
    EXPECT_THROW(SingleBackupEntry(None.string()), TZipError);
    const fs::path Two = Sandbox() / "two.zip";
    AddFileToZip(Two.string(), (Sandbox() / "a.fbk").string());
    AddFileToZip(Two.string(), (Sandbox() / "b.FBK").string());
    EXPECT_THROW(SingleBackupEntry(Two.string()), TZipError);
    // Another file beside the one backup does not matter.
    AddFileToZip(None.string(), (Sandbox() / "b.FBK").string());
    EXPECT_EQ(SingleBackupEntry(None.string()), "b.FBK");
    // Not a ZIP file at all.
    EXPECT_THROW(ZipFileEntries((Sandbox() / "c.txt").string()), TZipError);
}

} // namespace
