#include "ZipPacker.h"

#include "FaultPause.h"
#include "ZipError.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// Opens the file to pack; O_NONBLOCK, so that a FIFO given by mistake is refused instead of waited on.
int OpenSourceFile(const std::string& FileName) {
    int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (Fd < 0)
        throw TZipError("Невозможно открыть файл " + FileName + ": " + SystemErrorText(errno));
    return Fd;
}

struct stat SourceFileStatus(int Fd, const std::string& FileName) {
    struct stat Status {};
    if (::fstat(Fd, &Status) != 0)
        throw TZipError("Невозможно открыть файл " + FileName + ": " + SystemErrorText(errno));
    if (!S_ISREG(Status.st_mode))
        throw TZipError("Файл " + FileName + " не является обычным файлом");
    return Status;
}

// libzip's flags for the ZIP file as it stands now. A name that is free is created exclusively, so libzip opens
// nothing that appears there meanwhile; an existing ZIP file must be a regular file: a FIFO would block the
// open forever, a link would be followed.
int ZipOpenFlags(const std::string& ZipFileName) {
    struct stat Status {};
    if (::lstat(ZipFileName.c_str(), &Status) != 0) {
        if (errno == ENOENT)
            return ZIP_CREATE | ZIP_EXCL;
        throw TZipError("Невозможно открыть ZIP файл " + ZipFileName + ": " + SystemErrorText(errno));
    }
    if (!S_ISREG(Status.st_mode))
        throw TZipError("Невозможно открыть ZIP файл " + ZipFileName + ": не является обычным файлом");
    return ZIP_CREATE | ZIP_CHECKCONS;
}

// While libzip writes its temporary file beside a new ZIP file, that file is readable by this process's user
// only; the ZIP file gets its final owner and mode once it is complete.
class TPrivateFiles {
public:
    TPrivateFiles() : Saved_(::umask(077)) {}
    ~TPrivateFiles() { ::umask(Saved_); }
    TPrivateFiles(const TPrivateFiles&) = delete;
    TPrivateFiles& operator=(const TPrivateFiles&) = delete;

private:
    mode_t Saved_;
};

// The ZIP file that libzip has just renamed into place, opened without following a link and without blocking:
// a regular file of this process's user with one name, or something put in its place.
int OpenWrittenZip(const std::string& ZipFileName) {
    int Fd = ::open(ZipFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (Fd < 0)
        throw TZipError("Невозможно открыть ZIP файл " + ZipFileName + ": " + SystemErrorText(errno));
    struct stat Status {};
    if (::fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode) || Status.st_nlink != 1 || Status.st_uid != ::geteuid()) {
        ::close(Fd);
        throw TZipError("ZIP файл " + ZipFileName + " подменён и не используется");
    }
    return Fd;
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

// Whether the entry came out of deflate no smaller than it went in; read through the descriptor of the ZIP file.
bool NeedsStoring(int ZipFd, const std::string& ZipFileName, const std::string& EntryName) {
    const int Copy = ::fcntl(ZipFd, F_DUPFD_CLOEXEC, 0);
    int Code = 0;
    zip_t* Zip = Copy >= 0 ? zip_fdopen(Copy, 0, &Code) : nullptr;
    if (!Zip) {
        if (Copy >= 0)
            ::close(Copy);
        throw TZipError("Невозможно прочитать ZIP файл " + ZipFileName + ": " +
                        (Copy >= 0 ? LibzipErrorText(Code) : SystemErrorText(errno)));
    }
    const zip_int64_t Entry = FindEntry(Zip, EntryName);
    zip_stat_t EntryStatus;
    const bool Found = Entry >= 0 && zip_stat_index(Zip, static_cast<zip_uint64_t>(Entry), 0, &EntryStatus) == 0;
    zip_discard(Zip);
    if (!Found)
        throw TZipError("В ZIP файле " + ZipFileName + " не найден файл " + EntryName);
    return EntryStatus.comp_method != ZIP_CM_STORE && EntryStatus.comp_size >= EntryStatus.size;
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
    const int Fd = OpenSourceFile(FileName);
    try {
        AddFileToZip(ZipFileName, Fd, EntryName, FileName);
    } catch (...) {
        ::close(Fd);
        throw;
    }
    ::close(Fd);
}

void AddFileToZip(const std::string& ZipFileName, int SourceFd, const std::string& EntryName,
                  const std::string& SourceName) {
    if (EntryName.empty())
        throw TZipError("Недопустимое имя файла для ZIP: " + SourceName);
    const struct stat Status = SourceFileStatus(SourceFd, SourceName);
    CheckZipDirectory(ZipFileName);

    // A file of that name that is not a ZIP archive (or a damaged one) makes zip_open fail, so it is
    // reported and left as it is, never overwritten.
    // Outlives the archive: its progress callback (the fault runs' pause point) points here.
    bool ZipPaused = false;
    TArchive Archive(ZipFileName, ZipOpenFlags(ZipFileName));
    zip_t* Zip = Archive.Get();
    const std::string AddFailure = "Невозможно добавить файл " + SourceName + " в ZIP файл " + ZipFileName + ": ";

    // The old entry of that name goes as a whole: replacing only its data would keep its comment, extra
    // fields and encryption setting.
    for (zip_int64_t Old; (Old = FindEntry(Zip, EntryName)) >= 0;)
        if (zip_delete(Zip, static_cast<zip_uint64_t>(Old)) != 0)
            throw TZipError(AddFailure + Archive.LastError());

    // libzip reads the file in small blocks only while the archive is written, and records ZIP64 sizes by
    // itself when the file is larger than 4 GiB. It reads through a descriptor of its own on the same open
    // file, never through the name.
    const int Copy = ::fcntl(SourceFd, F_DUPFD_CLOEXEC, 0);
    FILE* Stream = Copy >= 0 ? ::fdopen(Copy, "rb") : nullptr;
    if (!Stream) {
        const int Code = errno;
        if (Copy >= 0)
            ::close(Copy);
        throw TZipError(AddFailure + SystemErrorText(Code));
    }
    if (std::fseek(Stream, 0, SEEK_SET) != 0) {
        const int Code = errno;
        std::fclose(Stream);
        throw TZipError(AddFailure + SystemErrorText(Code));
    }
    zip_source_t* Source = zip_source_filep(Zip, Stream, 0, -1);
    if (!Source) {
        std::fclose(Stream);
        throw TZipError(AddFailure + Archive.LastError());
    }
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
    // The fault runs' pause point "zip": libzip reports progress only while it writes the temporary file.
    if (FaultPauseOf("zip").count() > 0)
        zip_register_progress_callback_with_state(
            Zip, 0.01,
            [](zip_t*, double Progress, void* Paused) {
                if (Progress > 0 && !*static_cast<bool*>(Paused)) {
                    *static_cast<bool*>(Paused) = true;
                    FaultPause("zip");
                }
            },
            nullptr, &ZipPaused);
    {
        TPrivateFiles Private;
        Archive.Close();
    }

    // libzip falls back to storing only for data that fits its first buffer, so the deflated entry is
    // checked here and stored instead when deflate did not shrink it. Rewriting from the archive's own entry
    // checks the CRC on the way.
    int ZipFd = OpenWrittenZip(ZipFileName);
    try {
        if (NeedsStoring(ZipFd, ZipFileName, EntryName)) {
            TArchive Written(ZipFileName, ZipOpenFlags(ZipFileName) & ~ZIP_CHECKCONS);
            zip_int64_t Entry = FindEntry(Written.Get(), EntryName);
            if (Entry < 0)
                throw TZipError("В ZIP файле " + ZipFileName + " не найден файл " + EntryName);
            if (zip_set_file_compression(Written.Get(), static_cast<zip_uint64_t>(Entry), ZIP_CM_STORE, 0) != 0)
                throw TZipError("Невозможно записать ZIP файл " + ZipFileName + ": " + Written.LastError());
            {
                TPrivateFiles Private;
                Written.Close();
            }
            ::close(ZipFd);
            ZipFd = -1;
            ZipFd = OpenWrittenZip(ZipFileName);
        }
        // The owner, group and mode of the packed file, set through the descriptor: the name may already stand
        // for something else.
        struct stat Written {};
        if (::fstat(ZipFd, &Written) != 0 ||
            ((Written.st_uid != Status.st_uid || Written.st_gid != Status.st_gid) &&
             ::fchown(ZipFd, Status.st_uid, Status.st_gid) != 0) ||
            ::fchmod(ZipFd, Status.st_mode & 07777) != 0)
            throw TZipError("Невозможно передать права файла " + SourceName + " ZIP файлу " + ZipFileName + ": " +
                            SystemErrorText(errno));
        // The caller deletes the packed file next, so the archive must be on disk before this returns.
        if (::fsync(ZipFd) != 0)
            throw TZipError("Невозможно записать ZIP файл " + ZipFileName + ": " + SystemErrorText(errno));
    } catch (...) {
        if (ZipFd >= 0)
            ::close(ZipFd);
        throw;
    }
    ::close(ZipFd);
    std::filesystem::path Directory = std::filesystem::path(ZipFileName).parent_path();
    SyncPath(Directory.empty() ? std::string(".") : Directory.string(), O_DIRECTORY, ZipFileName);
}

} // namespace Kelvara
