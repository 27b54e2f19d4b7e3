#include "ZipPacker.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace Kelvara {

namespace {

constexpr zip_uint32_t DeflateLevel = 9;
// Info-ZIP "extended timestamp": the modification time in UTC seconds, read by unzip and most other tools,
// where the DOS date in the entry itself is local time with two-second steps.
constexpr zip_uint16_t ExtendedTimestampId = 0x5455;

std::string SystemErrorText(int Code) {
    return std::strerror(Code);
}

std::string LibzipErrorText(int Code) {
    zip_error_t Error;
    zip_error_init_with_code(&Error, Code);
    std::string Text = zip_error_strerror(&Error);
    zip_error_fini(&Error);
    return Text;
}

// An open archive that is thrown away unless Close() succeeded: libzip then never renames its temporary
// file over the ZIP file, and zip_discard removes nothing on disk.
class TArchive {
public:
    TArchive(const std::string& ZipFileName, int Flags) : Name_(ZipFileName) {
        int Code = 0;
        Archive_ = zip_open(ZipFileName.c_str(), Flags, &Code);
        if (!Archive_)
            throw TZipError("Невозможно открыть ZIP файл " + ZipFileName + ": " + LibzipErrorText(Code));
    }
    ~TArchive() {
        if (Archive_)
            zip_discard(Archive_);
    }
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    zip_t* Get() const { return Archive_; }
    std::string LastError() const { return zip_strerror(Archive_); }

    // Writes the archive: libzip builds it in a temporary file beside the ZIP file and renames it into
    // place only when everything was written; on failure it removes the temporary file itself.
    void Close() {
        if (zip_close(Archive_) != 0)
            throw TZipError("Невозможно записать ZIP файл " + Name_ + ": " + LastError());
        Archive_ = nullptr;
    }

private:
    std::string Name_;
    zip_t* Archive_ = nullptr;
};

void SyncPath(const std::string& Path, int ExtraFlags, const std::string& ZipFileName) {
    int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | ExtraFlags);
    if (Fd < 0 || ::fsync(Fd) != 0) {
        int Code = errno;
        if (Fd >= 0)
            ::close(Fd);
        throw TZipError("Невозможно записать ZIP файл " + ZipFileName + ": " + SystemErrorText(Code));
    }
    ::close(Fd);
}

struct stat SourceFileStatus(const std::string& FileName) {
    // Opening it now turns an unreadable file into a clear error before any archive work starts.
    int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        throw TZipError("Невозможно открыть файл " + FileName + ": " + SystemErrorText(errno));
    struct stat Status {};
    int Result = ::fstat(Fd, &Status);
    int Code = errno;
    ::close(Fd);
    if (Result != 0)
        throw TZipError("Невозможно открыть файл " + FileName + ": " + SystemErrorText(Code));
    if (!S_ISREG(Status.st_mode))
        throw TZipError("Файл " + FileName + " не является обычным файлом");
    return Status;
}

void CheckZipDirectory(const std::string& ZipFileName) {
    std::filesystem::path Directory = std::filesystem::path(ZipFileName).parent_path();
    if (Directory.empty())
        Directory = ".";
    struct stat Status {};
    if (::stat(Directory.c_str(), &Status) != 0 || !S_ISDIR(Status.st_mode))
        throw TZipError("Папка ZIP файла не существует: " + Directory.string());
}

bool SetEntryAttributes(zip_t* Zip, zip_uint64_t Index, const struct stat& Status) {
    bool Ok = zip_file_set_mtime(Zip, Index, Status.st_mtime, 0) == 0;
    if (Ok && Status.st_mtime >= 0 && Status.st_mtime <= INT32_MAX) {
        auto Time = static_cast<std::uint32_t>(Status.st_mtime);
        const zip_uint8_t Field[5] = {0x01, // only the modification time follows
                                      static_cast<zip_uint8_t>(Time), static_cast<zip_uint8_t>(Time >> 8),
                                      static_cast<zip_uint8_t>(Time >> 16), static_cast<zip_uint8_t>(Time >> 24)};
        Ok = zip_file_extra_field_set(Zip, Index, ExtendedTimestampId, ZIP_EXTRA_FIELD_NEW, Field, sizeof Field,
                                      ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
    }
    // Unix mode in the high half as Info-ZIP writes it, with the DOS read-only bit in the low byte for
    // readers that look only there.
    const zip_uint32_t Attributes =
        (static_cast<zip_uint32_t>(Status.st_mode & 0xFFFF) << 16) | ((Status.st_mode & S_IWUSR) ? 0u : 0x01u);
    return Ok && zip_file_set_external_attributes(Zip, Index, 0, ZIP_OPSYS_UNIX, Attributes) == 0;
}

// Looks the entry up by the bytes of its name: libzip's own lookup compares names converted to UTF-8, which
// misses a name that is not UTF-8 and was therefore read as CP437.
zip_int64_t FindEntry(zip_t* Zip, const std::string& Name) {
    const zip_int64_t Count = zip_get_num_entries(Zip, 0);
    for (zip_int64_t Index = 0; Index < Count; ++Index) {
        const char* Stored = zip_get_name(Zip, static_cast<zip_uint64_t>(Index), ZIP_FL_ENC_RAW);
        if (Stored && Name == Stored)
            return Index;
    }
    return -1;
}

} // namespace

std::string ZipEntryName(const std::string& FileName) {
    std::string::size_type Slash = FileName.rfind('/');
    std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
    if (Name == "." || Name == "..")
        Name.clear();
    return Name;
}

void AddFileToZip(const std::string& ZipFileName, const std::string& FileName) {
    const std::string EntryName = ZipEntryName(FileName);
    if (EntryName.empty())
        throw TZipError("Недопустимое имя файла для ZIP: " + FileName);
    const struct stat Status = SourceFileStatus(FileName);
    CheckZipDirectory(ZipFileName);

    // A file of that name that is not a ZIP archive (or a damaged one) makes zip_open fail, so it is
    // reported and left as it is, never overwritten.
    TArchive Archive(ZipFileName, ZIP_CREATE | ZIP_CHECKCONS);
    zip_t* Zip = Archive.Get();
    const std::string AddFailure = "Невозможно добавить файл " + FileName + " в ZIP файл " + ZipFileName + ": ";

    // The old entry of that name goes as a whole: replacing only its data would keep its comment, extra
    // fields and encryption setting.
    for (zip_int64_t Old; (Old = FindEntry(Zip, EntryName)) >= 0;)
        if (zip_delete(Zip, static_cast<zip_uint64_t>(Old)) != 0)
            throw TZipError(AddFailure + Archive.LastError());

    // libzip reads the file in small blocks only while the archive is written, and records ZIP64 sizes by
    // itself when the file is larger than 4 GiB.
    zip_source_t* Source = zip_source_file(Zip, FileName.c_str(), 0, -1);
    if (!Source)
        throw TZipError(AddFailure + Archive.LastError());
    // Guessing flags a valid UTF-8 name as UTF-8 and keeps other bytes as they are, without the flag.
    zip_int64_t Added = zip_file_add(Zip, EntryName.c_str(), Source, ZIP_FL_ENC_GUESS);
    if (Added < 0) {
        zip_source_free(Source);
        throw TZipError(AddFailure + Archive.LastError());
    }
    const auto Index = static_cast<zip_uint64_t>(Added);
    if (zip_set_file_compression(Zip, Index, ZIP_CM_DEFLATE, DeflateLevel) != 0 ||
        !SetEntryAttributes(Zip, Index, Status))
        throw TZipError(AddFailure + Archive.LastError());
    Archive.Close();

    // libzip falls back to storing only for data that fits its first buffer, so the deflated entry is
    // checked here and stored instead when deflate did not shrink it. Rewriting from the archive's own entry
    // checks the CRC on the way.
    {
        TArchive Written(ZipFileName, 0);
        zip_int64_t Entry = FindEntry(Written.Get(), EntryName);
        zip_stat_t EntryStatus;
        if (Entry < 0)
            throw TZipError("В ZIP файле " + ZipFileName + " не найден файл " + EntryName);
        if (zip_stat_index(Written.Get(), static_cast<zip_uint64_t>(Entry), 0, &EntryStatus) != 0)
            throw TZipError("Невозможно прочитать ZIP файл " + ZipFileName + ": " + Written.LastError());
        if (EntryStatus.comp_method != ZIP_CM_STORE && EntryStatus.comp_size >= EntryStatus.size) {
            if (zip_set_file_compression(Written.Get(), static_cast<zip_uint64_t>(Entry), ZIP_CM_STORE, 0) != 0)
                throw TZipError("Невозможно записать ZIP файл " + ZipFileName + ": " + Written.LastError());
            Written.Close();
        }
    }

    // The caller deletes the packed file next, so the archive must be on disk before this returns.
    SyncPath(ZipFileName, 0, ZipFileName);
    std::filesystem::path Directory = std::filesystem::path(ZipFileName).parent_path();
    SyncPath(Directory.empty() ? std::string(".") : Directory.string(), O_DIRECTORY, ZipFileName);
}

} // namespace Kelvara
