/*
 * Tests AddFileToZip and ZipEntryName by packing files written into a per-test sandbox. The packed
 * result is checked two ways: by parsing the archive's central directory by hand, and by running
 * the external zip and unzip tools as a reference. The helpers at the top produce compressible or
 * random input, read little-endian header fields and list a directory. Most packing tests also
 * check that the sandbox directory holds exactly the expected files afterwards. The error tests
 * expect TZipError and check that the files on disk are unchanged afterwards.
 */
#include "ZipPacker.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace KelvaraTest;
using Kelvara::AddFileToZip;
using Kelvara::TZipError;
using Kelvara::ZipEntryName;

namespace {

// Text that compresses the way a database backup does: repeating structure, varied values.
std::string CompressibleData(std::size_t Size, unsigned Seed = 1) {
    // Twelve words; both lookups below use Random() % 12, so the count and the modulus must change
    // together.
    static const char* const Words[] = {"Иванов", "Petrov",   "склад", "invoice", "остаток",    "customer",
                                        "Москва", "delivery", "NULL",  "товар",   "2024-03-01", "paid"};
    // A fixed seed makes the same Size and Seed always give the same bytes, so a test's input is
    // reproducible.
    std::mt19937 Random(Seed);
    std::string Data;
    // One line is at most about 46 bytes (six digits, two Cyrillic words of up to 14 UTF-8 bytes,
    // five digits, two decimals, separators), so the loop overshoots Size by less than one line
    // and the extra 200 bytes avoid a reallocation.
    Data.reserve(Size + 200);
    while (Data.size() < Size) {
        Data += std::to_string(Random() % 1000000) + ';' + Words[Random() % 12] + ';' + Words[Random() % 12] + ';' +
                std::to_string(Random() % 100000) + '.' + std::to_string(Random() % 100) + '\n';
    }
    // Trims the overshoot to exactly Size bytes; this may cut a line or a multi-byte UTF-8
    // character in half, which is harmless for compression tests.
    Data.resize(Size);
    return Data;
}

// Each byte is the low 8 bits of a 64-bit engine output, which gives data that deflate cannot
// shrink.
std::string RandomData(std::size_t Size, unsigned Seed = 2) {
    std::mt19937_64 Random(Seed);
    std::string Data(Size, '\0');
    for (char& C : Data)
        C = static_cast<char>(Random());
    return Data;
}

// Reads Bytes (at most 4) little-endian bytes starting at At, from the highest byte down, shifting
// each in; e.g. bytes 50 4b 01 02 give 0x02014b50. Data.at throws std::out_of_range on a truncated
// archive instead of reading past the end.
std::uint32_t Le(const std::string& Data, std::size_t At, int Bytes) {
    std::uint32_t Value = 0;
    for (int I = Bytes - 1; I >= 0; --I)
        Value = (Value << 8) | static_cast<unsigned char>(Data.at(At + I));
    return Value;
}

// One central directory record. TimestampFields counts the 0x5455 extra fields; ExtendedMtime
// stays -1 unless such a field carries a modification time.
struct TEntry {
    std::string Name;
    std::uint32_t Flags = 0;
    std::uint32_t Method = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t Size = 0;
    std::uint32_t MadeBy = 0;
    std::uint32_t ExternalAttributes = 0;
    int TimestampFields = 0;
    std::int64_t ExtendedMtime = -1;
};

// The central directory as it stands in the file (archives below 4 GiB only).
std::vector<TEntry> CentralDirectory(const fs::path& Zip) {
    const std::string Data = ReadFile(Zip);
    // The end record sits at the end of the file, so the search runs backwards from there.
    std::size_t End = Data.rfind(std::string("PK\x05\x06", 4));
    if (End == std::string::npos)
        throw std::runtime_error("no end of central directory in " + Zip.string());
    // Offset 10 of the end record is the total entry count and offset 16 the start of the central
    // directory; both are 16- and 32-bit fields, hence no Zip64 support.
    std::size_t Count = Le(Data, End + 10, 2);
    std::size_t At = Le(Data, End + 16, 4);
    std::vector<TEntry> Entries;
    for (std::size_t I = 0; I < Count; ++I) {
        // Every central directory record starts with the signature PK\1\2, read little-endian as
        // 0x02014b50.
        if (Le(Data, At, 4) != 0x02014b50)
            throw std::runtime_error("bad central directory entry");
        TEntry Entry;
        // Fixed-header offsets: 4 version made by, 8 general flags, 10 method, 20 compressed size,
        // 24 uncompressed size, 28/30/32 name, extra and comment lengths, 38 external attributes;
        // the name starts at 46.
        Entry.MadeBy = Le(Data, At + 4, 2);
        Entry.Flags = Le(Data, At + 8, 2);
        Entry.Method = Le(Data, At + 10, 2);
        Entry.CompressedSize = Le(Data, At + 20, 4);
        Entry.Size = Le(Data, At + 24, 4);
        std::size_t NameLength = Le(Data, At + 28, 2), ExtraLength = Le(Data, At + 30, 2);
        std::size_t CommentLength = Le(Data, At + 32, 2);
        Entry.ExternalAttributes = Le(Data, At + 38, 4);
        Entry.Name = Data.substr(At + 46, NameLength);
        // Walks the extra fields as 2-byte id plus 2-byte length blocks; the loop stops once fewer
        // than 4 bytes of the extra area remain.
        for (std::size_t E = At + 46 + NameLength; E + 4 <= At + 46 + NameLength + ExtraLength;) {
            std::uint32_t Id = Le(Data, E, 2), Length = Le(Data, E + 2, 2);
            // 0x5455 is the extended timestamp field: its first data byte holds flags, and bit 0
            // set means a 4-byte Unix mtime follows.
            if (Id == 0x5455) {
                ++Entry.TimestampFields;
                if (Length >= 5 && (Data.at(E + 4) & 1))
                    Entry.ExtendedMtime = Le(Data, E + 5, 4);
            }
            E += 4 + Length;
        }
        Entries.push_back(Entry);
        // The next record starts after the 46 fixed bytes and the three variable-length parts.
        At += 46 + NameLength + ExtraLength + CommentLength;
    }
    return Entries;
}

// As a set, duplicate names collapse; tests that must see a single entry count CentralDirectory
// instead.
std::set<std::string> Names(const fs::path& Zip) {
    std::set<std::string> Result;
    for (const TEntry& Entry : CentralDirectory(Zip))
        Result.insert(Entry.Name);
    return Result;
}

// Returns the first record with that exact byte name, or throws std::runtime_error when none
// matches.
TEntry Entry(const fs::path& Zip, const std::string& Name) {
    for (const TEntry& Entry : CentralDirectory(Zip))
        if (Entry.Name == Name)
            return Entry;
    throw std::runtime_error("no entry " + Name);
}

// Non-recursive file names only; comparing listings before and after shows any leftover temporary
// file.
std::set<std::string> DirectoryListing(const fs::path& Directory) {
    std::set<std::string> Result;
    for (const auto& Item : fs::directory_iterator(Directory))
        Result.insert(Item.path().filename().string());
    return Result;
}

// What unzip itself makes of the archive: the test of every entry, then the entry's bytes.
void ExpectUnzipGives(const fs::path& Zip, const std::string& Name, const std::string& Expected) {
    std::string Output;
    // unzip -tq checks the CRC of every entry; -p then writes only the named entry to standard
    // output.
    ASSERT_EQ(RunCommand("unzip -tq " + ShellQuote(Zip.string()), &Output), 0) << Output;
    ASSERT_EQ(RunCommand("unzip -p " + ShellQuote(Zip.string()) + " " + ShellQuote(Name), &Output), 0);
    // Comparing with EXPECT_TRUE keeps megabytes of data out of the failure message, which shows
    // only the sizes.
    EXPECT_TRUE(Output == Expected) << "extracted " << Output.size() << " bytes, expected " << Expected.size();
}

class ZipPackerTest : public SandboxTest {};

// Spaces in both the directory and the file name; the entry must carry only the bare file name.
TEST_F(ZipPackerTest, PacksOneEntryNamedByTheBareName) {
    fs::create_directories(Sandbox() / "arc dir");
    const fs::path File = Sandbox() / "arc dir" / "employee 2024_01_02 03-04.fbk";
    // 3 << 20 is 3145728 bytes.
    const std::string Data = CompressibleData(3 << 20);
    WriteFile(File, Data);
    const fs::path Zip = Sandbox() / "arc dir" / "employee 2024_01_02 03-04.zip";

    AddFileToZip(Zip.string(), File.string());

    EXPECT_EQ(Names(Zip), std::set<std::string>{"employee 2024_01_02 03-04.fbk"});
    ExpectUnzipGives(Zip, "employee 2024_01_02 03-04.fbk", Data);
    TEntry Packed = Entry(Zip, "employee 2024_01_02 03-04.fbk");
    // Method 8 is deflate; the compressible data must shrink below a third.
    EXPECT_EQ(Packed.Method, 8u);
    EXPECT_LT(Packed.CompressedSize, Data.size() / 3);
    EXPECT_EQ(ReadFile(File), Data) << "the source file is left as it was";
    EXPECT_EQ(DirectoryListing(Sandbox() / "arc dir"),
              (std::set<std::string>{"employee 2024_01_02 03-04.fbk", "employee 2024_01_02 03-04.zip"}))
        << "no temporary file stays behind";
}

// Packs with the working directory set to the sandbox and restores it also on an exception, so a
// failure does not leave later tests in the wrong directory.
TEST_F(ZipPackerTest, RelativePathsWork) {
    const std::string Data = CompressibleData(10000);
    WriteFile(Sandbox() / "base.fbk", Data);
    const fs::path Before = fs::current_path();
    fs::current_path(Sandbox());
    try {
        AddFileToZip("base.zip", "./base.fbk");
    } catch (...) {
        fs::current_path(Before);
        throw;
    }
    fs::current_path(Before);
    ExpectUnzipGives(Sandbox() / "base.zip", "base.fbk", Data);
}

TEST_F(ZipPackerTest, DeflatesAboutAsWellAsZipAtLevelNine) {
    const fs::path File = Sandbox() / "data.fbk";
    const std::string Data = CompressibleData(4 << 20, 7);
    WriteFile(File, Data);
    // -X keeps zip from writing extra attribute fields, so the reference holds little besides the
    // deflated data.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Sandbox().string()) + " && zip -q -9 -X reference.zip data.fbk"), 0);

    AddFileToZip((Sandbox() / "data.zip").string(), File.string());

    const auto Ours = fs::file_size(Sandbox() / "data.zip");
    const auto Reference = fs::file_size(Sandbox() / "reference.zip");
    // Allows 2% over the reference: a 1000000-byte reference admits up to 1020000 bytes.
    EXPECT_LE(Ours, Reference + Reference / 50) << "ours " << Ours << ", zip -9 " << Reference;
    ExpectUnzipGives(Sandbox() / "data.zip", "data.fbk", Data);
}

// Deflate only makes random data larger; the entry is then stored, whatever the size (libzip alone would
// store only data that fits into its first buffer).
TEST_F(ZipPackerTest, StoresDataThatDeflateDoesNotShrink) {
    // Sizes from empty to 3 MiB, so both small inputs and inputs larger than a single buffer are
    // covered.
    for (std::size_t Size : {std::size_t(0), std::size_t(1000), std::size_t(300000), std::size_t(3 << 20)}) {
        SCOPED_TRACE(Size);
        const std::string Name = "random " + std::to_string(Size) + ".fbk";
        const std::string Data = RandomData(Size);
        WriteFile(Sandbox() / Name, Data);
        const fs::path Zip = Sandbox() / (Name + ".zip");

        AddFileToZip(Zip.string(), (Sandbox() / Name).string());

        TEntry Packed = Entry(Zip, Name);
        // Method 0 is stored, so the compressed size equals the input size.
        EXPECT_EQ(Packed.Method, 0u);
        EXPECT_EQ(Packed.CompressedSize, Size);
        // The rewrite as stored keeps what the entry carries besides its data.
        struct stat Status {};
        ASSERT_EQ(::stat((Sandbox() / Name).c_str(), &Status), 0);
        // For an entry made on Unix the upper 16 bits of the external attributes hold st_mode.
        EXPECT_EQ(Packed.ExternalAttributes >> 16, Status.st_mode);
        EXPECT_EQ(Packed.ExtendedMtime, Status.st_mtime);
        // Local and central headers with the name and the timestamp field, and the end record.
        EXPECT_LE(fs::file_size(Zip), Size + 2 * Name.size() + 150);
        ExpectUnzipGives(Zip, Name, Data);
    }
}

TEST_F(ZipPackerTest, KeepsModificationTimeAndPermissions) {
    const fs::path File = Sandbox() / "kept.fbk";
    const std::string Data = CompressibleData(50000);
    WriteFile(File, Data);
    ASSERT_EQ(::chmod(File.c_str(), 0640), 0);
    std::tm Local{};
    Local.tm_year = 2023 - 1900;
    // tm_mon counts from zero; tm_isdst = -1 lets mktime decide whether daylight saving applies.
    Local.tm_mon = 2;
    Local.tm_mday = 4;
    Local.tm_hour = 5;
    Local.tm_min = 6;
    Local.tm_sec = 7; // odd on purpose: the DOS time in the entry has two-second steps
    Local.tm_isdst = -1;
    const std::time_t Mtime = std::mktime(&Local);
    // Sets access and modification time to the same whole second.
    struct timespec Times[2] = {{Mtime, 0}, {Mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, File.c_str(), Times, 0), 0);
    const fs::path Zip = Sandbox() / "kept.zip";

    AddFileToZip(Zip.string(), File.string());

    TEntry Packed = Entry(Zip, "kept.fbk");
    // The high byte of version made by is the host system; 3 means Unix.
    EXPECT_EQ(Packed.MadeBy >> 8, 3u) << "Unix attributes";
    // 0100000 is the regular-file type bit, combined with the 0640 permissions set above.
    EXPECT_EQ(Packed.ExternalAttributes >> 16, 0100640u);
    EXPECT_EQ(Packed.TimestampFields, 1);
    EXPECT_EQ(Packed.ExtendedMtime, Mtime);
    std::string Listing;
    // -Z -T gives a zipinfo listing with sortable decimal times; the time string is checked only
    // to the minute, so it holds whether the seconds come from the two-second DOS time or the
    // extended field.
    ASSERT_EQ(RunCommand("unzip -Z -T " + ShellQuote(Zip.string()), &Listing), 0);
    EXPECT_NE(Listing.find("-rw-r-----"), std::string::npos) << Listing;
    EXPECT_NE(Listing.find("20230304.0506"), std::string::npos) << Listing;

    // unzip restores both from the entry.
    fs::create_directories(Sandbox() / "out");
    ASSERT_EQ(RunCommand("unzip -q " + ShellQuote(Zip.string()) + " -d " + ShellQuote((Sandbox() / "out").string())),
              0);
    struct stat Extracted {};
    ASSERT_EQ(::stat((Sandbox() / "out" / "kept.fbk").c_str(), &Extracted), 0);
    // The extended field carries whole seconds, so the odd second comes back exactly.
    EXPECT_EQ(Extracted.st_mtime, Mtime);
    EXPECT_EQ(Extracted.st_mode & 07777, 0640u);
}

// General purpose bit 11 (0x800) marks a UTF-8 name; a pure ASCII name must not get it.
TEST_F(ZipPackerTest, FlagsUtf8NamesAndKeepsOtherBytes) {
    struct TCase {
        std::string Name;
        bool Utf8Flag;
        std::string Data;
    };
    const TCase Cases[] = {
        {"Бухгалтерия склад 2024_05_06 07-08.fbk", true, CompressibleData(20000)},
        {"plain.fbk", false, CompressibleData(20000)},
        // Not UTF-8 (a Latin-1 name on disk), and stored: both lookups of the entry must go by its bytes.
        {"caf\xe9.fbk", false, RandomData(5000)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const fs::path Zip = Sandbox() / (Case.Name + ".zip");
        // The second round replaces the entry of the first.
        for (const std::string& Data : {std::string("first round\n"), Case.Data}) {
            WriteFile(Sandbox() / Case.Name, Data);
            AddFileToZip(Zip.string(), (Sandbox() / Case.Name).string());
        }

        // Exactly one record shows the second call replaced the first entry rather than adding
        // another.
        ASSERT_EQ(CentralDirectory(Zip).size(), 1u);
        EXPECT_EQ((Entry(Zip, Case.Name).Flags & 0x800) != 0, Case.Utf8Flag);
        std::string Output;
        EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(Zip.string()), &Output), 0) << Output;
        // Without a name unzip -p extracts every entry; with one entry that is exactly its data.
        EXPECT_EQ(RunCommand("unzip -p " + ShellQuote(Zip.string()), &Output), 0);
        EXPECT_TRUE(Output == Case.Data);
    }
}

TEST_F(ZipPackerTest, ExistingZipKeepsOtherEntriesAndLosesTheOldOneOfTheSameName) {
    const fs::path Zip = Sandbox() / "base.zip";
    WriteFile(Sandbox() / "other.txt", "another entry\n");
    WriteFile(Sandbox() / "base.fbk", "old contents of the backup\n");
    // zip writes both entries with its own extra fields before the backup file gets new contents.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Sandbox().string()) + " && zip -q base.zip other.txt base.fbk"), 0);
    const std::string NewData = CompressibleData(200000, 3);
    WriteFile(Sandbox() / "base.fbk", NewData);
    WriteFile(Sandbox() / "second.fbk", "second\n");

    AddFileToZip(Zip.string(), (Sandbox() / "base.fbk").string());
    AddFileToZip(Zip.string(), (Sandbox() / "second.fbk").string());

    std::vector<TEntry> Entries = CentralDirectory(Zip);
    ASSERT_EQ(Entries.size(), 3u);
    EXPECT_EQ(Names(Zip), (std::set<std::string>{"other.txt", "base.fbk", "second.fbk"}));
    ExpectUnzipGives(Zip, "base.fbk", NewData);
    ExpectUnzipGives(Zip, "other.txt", "another entry\n");
    ExpectUnzipGives(Zip, "second.fbk", "second\n");
    // One timestamp field means the new entry was written from scratch and carries none of zip's
    // extra fields from the old entry.
    EXPECT_EQ(Entry(Zip, "base.fbk").TimestampFields, 1) << "nothing of the old entry's extra fields is kept";
}

TEST_F(ZipPackerTest, FileThatIsNoZipIsReportedAndLeftAsItIs) {
    WriteFile(Sandbox() / "valid.txt", CompressibleData(100000));
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Sandbox().string()) + " && zip -q valid.zip valid.txt"), 0);
    const std::string Valid = ReadFile(Sandbox() / "valid.zip");
    // Plain text, an empty file, the first half of a real archive (no end record) and the second
    // half (an end record whose offsets point outside the file).
    const std::string Contents[] = {"just some text, no archive\n", "", Valid.substr(0, Valid.size() / 2),
                                    Valid.substr(Valid.size() / 2)};
    WriteFile(Sandbox() / "new.fbk", CompressibleData(1000));
    for (const std::string& Content : Contents) {
        const fs::path Zip = Sandbox() / "damaged.zip";
        WriteFile(Zip, Content);
        const auto Before = DirectoryListing(Sandbox());

        // Each damaged file must be refused, left byte for byte as it was, and no new file may
        // appear.
        EXPECT_THROW(AddFileToZip(Zip.string(), (Sandbox() / "new.fbk").string()), TZipError);

        EXPECT_TRUE(ReadFile(Zip) == Content);
        EXPECT_EQ(DirectoryListing(Sandbox()), Before);
    }
}

TEST_F(ZipPackerTest, MissingPlacesAreClearErrors) {
    WriteFile(Sandbox() / "a.fbk", "data");
    fs::create_directories(Sandbox() / "dir");
    struct TCase {
        std::string Zip, File, Expected;
    };
    // A missing target directory, a missing source, a directory as source, names whose entry name
    // is empty, and a directory as archive; each expects its text inside the error message.
    const TCase Cases[] = {
        {"missing dir/a.zip", "a.fbk", "Папка ZIP файла не существует: " + (Sandbox() / "missing dir").string()},
        {"a.zip", "no such.fbk", "Невозможно открыть файл " + (Sandbox() / "no such.fbk").string()},
        {"a.zip", "dir", "не является обычным файлом"},
        {"a.zip", "dir/", "Недопустимое имя файла для ZIP"},
        {"a.zip", "dir/..", "Недопустимое имя файла для ZIP"},
        {"dir", "a.fbk", "Невозможно открыть ZIP файл " + (Sandbox() / "dir").string()},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Zip + " " + Case.File);
        try {
            AddFileToZip((Sandbox() / Case.Zip).string(), (Sandbox() / Case.File).string());
            ADD_FAILURE() << "no error";
        } catch (const TZipError& Error) {
            EXPECT_NE(std::string(Error.what()).find(Case.Expected), std::string::npos) << Error.what();
        }
        // No failure may leave anything behind in the sandbox.
        EXPECT_EQ(DirectoryListing(Sandbox()), (std::set<std::string>{"a.fbk", "dir"}));
    }
}

TEST_F(ZipPackerTest, WhatIsNoRegularFileAtEitherNameIsRefusedWithoutWaiting) {
    WriteFile(Sandbox() / "a.fbk", "data");
    WriteFile(Sandbox() / "target.zip", "someone else's file");
    // Opening a FIFO for reading blocks until a writer appears, so packing must refuse it before
    // opening it.
    ASSERT_EQ(::mkfifo((Sandbox() / "fifo").c_str(), 0666), 0);
    fs::create_symlink(Sandbox() / "target.zip", Sandbox() / "link.zip");
    const std::set<std::string> Before = DirectoryListing(Sandbox());
    const struct { std::string Zip, File; } Cases[] = {{"fifo", "a.fbk"}, {"link.zip", "a.fbk"}, {"a.zip", "fifo"}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Zip + " " + Case.File);
        // Runs the packing on another thread so a blocked open can be detected with a 20-second
        // limit instead of hanging the test.
        auto Packing = std::async(std::launch::async, [&] {
            EXPECT_THROW(AddFileToZip((Sandbox() / Case.Zip).string(), (Sandbox() / Case.File).string()), TZipError);
        });
        if (Packing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A non-blocking write open succeeds only while a reader is waiting, and it releases
            // the blocked open so the future can finish; it fails when no reader is there, hence
            // the check before close.
            const int Writer = ::open((Sandbox() / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
            Packing.wait();
            if (Writer >= 0)
                ::close(Writer);
            ADD_FAILURE() << "packing waited on the FIFO";
        }
        EXPECT_EQ(DirectoryListing(Sandbox()), Before);
        // The symlink's target must not be written through.
        EXPECT_EQ(ReadFile(Sandbox() / "target.zip"), "someone else's file");
    }
}

TEST_F(ZipPackerTest, FullDiskLeavesNoPartialZipAndKeepsTheOldOne) {
    // A 1 MiB tmpfs cannot hold the 3 MiB of random data, which is stored rather than deflated.
    SmallTmpfs Disk(Sandbox() / "disk", "1m");
    if (!Disk.Available())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path File = Sandbox() / "big.fbk";
    const std::string Data = RandomData(3 << 20);
    WriteFile(File, Data);
    WriteFile(Disk.Path() / "small.txt", "small\n");
    // -m moves small.txt into the archive, so the disk then holds only kept.zip.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Disk.Path().string()) + " && zip -q -m kept.zip small.txt"), 0);
    const std::string Kept = ReadFile(Disk.Path() / "kept.zip");

    try {
        AddFileToZip((Disk.Path() / "new.zip").string(), File.string());
        ADD_FAILURE() << "no error on a full disk";
    } catch (const TZipError& Error) {
        // The message must name the full disk's location.
        EXPECT_NE(std::string(Error.what()).find(Disk.Path().string()), std::string::npos) << Error.what();
    }
    // Replacing an entry in an existing archive on the full disk must also fail and keep the old
    // archive byte for byte.
    EXPECT_THROW(AddFileToZip((Disk.Path() / "kept.zip").string(), File.string()), TZipError);

    EXPECT_EQ(DirectoryListing(Disk.Path()), std::set<std::string>{"kept.zip"});
    EXPECT_TRUE(ReadFile(Disk.Path() / "kept.zip") == Kept);
    EXPECT_TRUE(ReadFile(File) == Data);
}

// Empty results mean the path has no usable name: a trailing slash, "." or "..". Dot components
// before the last slash do not affect the result.
TEST(ZipEntryNameTest, IsThePartAfterTheLastSlash) {
    const std::pair<std::string, std::string> Cases[] = {
        {"/var/arc/base 2024_01_02 03-04.fbk", "base 2024_01_02 03-04.fbk"},
        {"base.fbk", "base.fbk"},
        {"./base.fbk", "base.fbk"},
        {"/var/../arc/./base.fbk", "base.fbk"},
        {"/var/arc/", ""},
        {"/var/arc/.", ""},
        {"/var/arc/..", ""},
        {"..", ""},
    };
    for (const auto& [Path, Name] : Cases)
        EXPECT_EQ(ZipEntryName(Path), Name) << Path;
}

// Takes minutes and needs 4.5 GiB of free disk for the archive of a sparse file; run it by hand with
// --gtest_also_run_disabled_tests (scripts/bench_zip.sh --zip64 does the same check).
TEST_F(ZipPackerTest, DISABLED_FileBeyondFourGibGetsZip64) {
    const fs::path File = Sandbox() / "huge.fbk";
    // 9 << 29 is 4831838208 bytes (4.5 GiB); plus 12345 gives 4831850553.
    const std::uintmax_t Size = (std::uintmax_t(9) << 29) + 12345; // 4.5 GiB and a bit
    {
        WriteFile(File, "head");
        // Extending the file adds zeros without allocating disk blocks, keeping the four written
        // bytes at its start.
        fs::resize_file(File, Size);
    }
    const fs::path Zip = Sandbox() / "huge.zip";

    AddFileToZip(Zip.string(), File.string());

    std::string Output;
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(Zip.string()), &Output), 0) << Output;
    ASSERT_EQ(RunCommand("unzip -Z -v " + ShellQuote(Zip.string()), &Output), 0);
    // The verbose zipinfo listing must report the full uncompressed size, which does not fit into
    // 32 bits.
    EXPECT_NE(Output.find(std::to_string(Size) + " bytes"), std::string::npos) << Output;
}

} // namespace
