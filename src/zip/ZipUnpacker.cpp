/*
 * Reads ZIP archives with libzip: it lists the file entries, picks the single .fbk entry, and
 * unpacks one entry into an existing file, checking the entry's length and CRC-32 against the
 * archive's record. Each public function opens the archive anew through OpenForReading, read-only
 * and with consistency checks. The unique_ptr deleters close the archive and entries on every exit
 * path. ExtractZipEntry passes 1 MiB chunks from zip_fread to Crc32 and then to WriteAll, and a
 * descriptor guard empties the target unless every step up to fsync succeeded.
 */
#include "ZipUnpacker.h"

#include "ZipError.h"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace Kelvara {

namespace {

struct TArchiveCloser {
    // The archive is only read here, so it is closed by discarding rather than by writing anything
    // back.
    void operator()(zip_t* Archive) const { zip_discard(Archive); }
};
using TArchivePtr = std::unique_ptr<zip_t, TArchiveCloser>;

struct TEntryCloser {
    void operator()(zip_file_t* File) const { zip_fclose(File); }
};
using TEntryPtr = std::unique_ptr<zip_file_t, TEntryCloser>;

TArchivePtr OpenForReading(const std::string& ZipFileName) {
    int Code = 0;
    zip_t* Archive = zip_open(ZipFileName.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &Code);
    if (!Archive)
        throw TZipError("Невозможно открыть ZIP файл " + ZipFileName + ": " + LibzipErrorText(Code));
    return TArchivePtr(Archive);
}

// Only ASCII A–Z in the last four bytes is folded before the comparison, so "Shop.FBK" matches and
// a name shorter than four bytes, such as "fbk", never does.
bool EndsWithFbk(const std::string& Name) {
    if (Name.size() < 4)
        return false;
    std::string Tail = Name.substr(Name.size() - 4);
    for (char& C : Tail)
        C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
    return Tail == ".fbk";
}

const std::array<std::uint32_t, 256>& CrcTable() {
    // This is built once on first use, as a function-local static. Entry N is byte N after eight
    // shift-and-xor rounds, which lets Crc32 handle one whole byte per table lookup.
    static const std::array<std::uint32_t, 256> Table = [] {
        std::array<std::uint32_t, 256> Made{};
        for (std::uint32_t N = 0; N < 256; ++N) {
            std::uint32_t C = N;
            for (int Bit = 0; Bit < 8; ++Bit)
                C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
            Made[N] = C;
        }
        return Made;
    }();
    return Table;
}

// write may take fewer bytes than asked, so it is repeated until all Size bytes are out. An
// interrupted call (EINTR) is retried, and any other error throws with the system's reason.
void WriteAll(int Fd, const char* Data, std::size_t Size, const std::string& Target) {
    while (Size > 0) {
        const ssize_t Done = ::write(Fd, Data, Size);
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            throw TZipError("Невозможно записать файл " + Target + ": " + std::strerror(errno));
        }
        Data += Done;
        Size -= static_cast<std::size_t>(Done);
    }
}

} // namespace

std::uint32_t Crc32(std::uint32_t Crc, const void* Data, std::size_t Size) {
    const auto& Table = CrcTable();
    const auto* Bytes = static_cast<const unsigned char*>(Data);
    // Inverting on entry and on exit makes calls chainable: Crc32(Crc32(0, A), B) equals Crc32(0,
    // A followed by B). This is how ExtractZipEntry feeds it chunk by chunk.
    Crc = ~Crc;
    for (std::size_t N = 0; N < Size; ++N)
        Crc = Table[(Crc ^ Bytes[N]) & 0xFF] ^ (Crc >> 8);
    return ~Crc;
}

std::vector<std::string> ZipFileEntries(const std::string& ZipFileName) {
    TArchivePtr Archive = OpenForReading(ZipFileName);
    std::vector<std::string> Names;
    const zip_int64_t Count = zip_get_num_entries(Archive.get(), 0);
    for (zip_int64_t N = 0; N < Count; ++N) {
        const char* Name = zip_get_name(Archive.get(), static_cast<zip_uint64_t>(N), ZIP_FL_ENC_GUESS);
        if (!Name)
            throw TZipError("Невозможно прочитать ZIP файл " + ZipFileName + ": " + zip_strerror(Archive.get()));
        std::string Entry = Name;
        // Empty names and names ending in "/" (folder entries) are left out.
        if (!Entry.empty() && Entry.back() != '/')
            Names.push_back(std::move(Entry));
    }
    return Names;
}

std::string SingleBackupEntry(const std::string& ZipFileName) {
    std::vector<std::string> Backups;
    for (std::string& Name : ZipFileEntries(ZipFileName))
        if (EndsWithFbk(Name))
            Backups.push_back(std::move(Name));
    if (Backups.empty())
        throw TZipError("В ZIP файле " + ZipFileName + " нет архива базы Firebird (*.fbk)");
    if (Backups.size() > 1)
        throw TZipError("В ZIP файле " + ZipFileName +
                        " несколько архивов базы Firebird (*.fbk); восстановить можно "
                        "только из ZIP файла с одним архивом");
    return Backups.front();
}

void ExtractZipEntry(const std::string& ZipFileName, const std::string& EntryName, const std::string& Target) {
    // There is no O_CREAT, so the caller must already have made Target. O_NOFOLLOW refuses a
    // symbolic link as the last path part. Target is opened before the archive, so the guard is in
    // place for every later throw.
    const int Fd = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0)
        throw TZipError("Невозможно открыть файл " + Target + ": " + std::strerror(errno));
    // Objects declared later are destroyed first, so on any throw Entry and Archive close before
    // this guard. The guard then cuts Target to zero length unless Keep was set.
    struct TFd {
        int Fd;
        bool Keep = false;
        ~TFd() {
            if (!Keep) {
                // Nothing of a failed unpacking may be taken for a backup.
                [[maybe_unused]] int Ignored = ::ftruncate(Fd, 0);
            }
            ::close(Fd);
        }
    } Guard{Fd};

    TArchivePtr Archive = OpenForReading(ZipFileName);
    zip_stat_t Stat;
    zip_stat_init(&Stat);
    if (zip_stat(Archive.get(), EntryName.c_str(), ZIP_FL_ENC_GUESS, &Stat) != 0)
        throw TZipError("Невозможно прочитать " + EntryName + " из ZIP файла " + ZipFileName + ": " +
                        zip_strerror(Archive.get()));
    // The check after the copy compares against both values, so both must be known.
    if (!(Stat.valid & ZIP_STAT_SIZE) || !(Stat.valid & ZIP_STAT_CRC))
        throw TZipError("В ZIP файле " + ZipFileName + " нет размера или контрольной суммы " + EntryName);
    TEntryPtr Entry(zip_fopen(Archive.get(), EntryName.c_str(), ZIP_FL_ENC_GUESS));
    if (!Entry)
        throw TZipError("Невозможно прочитать " + EntryName + " из ZIP файла " + ZipFileName + ": " +
                        zip_strerror(Archive.get()));
    // Old content is dropped only once the entry is open, and before any byte of it is written.
    if (::ftruncate(Fd, 0) != 0)
        throw TZipError("Невозможно записать файл " + Target + ": " + std::strerror(errno));

    std::vector<char> Buffer(1 << 20);
    std::uint32_t Crc = 0;
    zip_uint64_t Total = 0;
    for (;;) {
        const zip_int64_t Read = zip_fread(Entry.get(), Buffer.data(), Buffer.size());
        if (Read < 0)
            throw TZipError("Невозможно распаковать " + EntryName + " из ZIP файла " + ZipFileName + ": " +
                            zip_file_strerror(Entry.get()));
        if (Read == 0)
            break;
        Crc = Crc32(Crc, Buffer.data(), static_cast<std::size_t>(Read));
        Total += static_cast<zip_uint64_t>(Read);
        WriteAll(Fd, Buffer.data(), static_cast<std::size_t>(Read), Target);
    }
    // A stream cut short, or one carrying different bytes, fails here. For example, 3 MiB written
    // from a 5 MiB entry differs in Total.
    if (Total != Stat.size || Crc != Stat.crc)
        throw TZipError("ZIP файл " + ZipFileName + " повреждён: контрольная сумма " + EntryName + " не совпадает");
    if (::fsync(Fd) != 0)
        throw TZipError("Невозможно записать файл " + Target + ": " + std::strerror(errno));
    // Keep is set only after fsync succeeded, so the guard then closes Target without truncating
    // it.
    Guard.Keep = true;
}

} // namespace Kelvara
