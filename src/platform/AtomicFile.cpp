#include "AtomicFile.h"

#include "ArchiveFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelvara {

namespace {

bool WriteAll(int Fd, const std::string& Content) {
    size_t Done = 0;
    while (Done < Content.size()) {
        ssize_t Wrote = ::write(Fd, Content.data() + Done, Content.size() - Done);
        if (Wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        Done += static_cast<size_t>(Wrote);
    }
    return true;
}

std::string DirectoryOf(const std::string& Path) {
    const auto Slash = Path.find_last_of('/');
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// mkstemp's "XXXXXX": six letters or digits.
bool IsTemporaryOf(const std::string& BaseName, const std::string& Name) {
    constexpr std::size_t RandomLength = 6;
    if (Name.size() != BaseName.size() + 1 + RandomLength || Name.compare(0, BaseName.size(), BaseName) != 0 ||
        Name[BaseName.size()] != '.')
        return false;
    return std::all_of(Name.end() - RandomLength, Name.end(),
                       [](char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0; });
}

// A temporary file "{Path}.XXXXXX", created and locked. The lock tells another writer's clean-up that the file
// is in use; a file that such a clean-up removed in the moment before the lock was taken has no name left and is
// replaced by a new one. -1 (errno set) on failure.
int CreateHeldTemporary(const std::string& Path, std::string& Temporary) {
    for (int Attempt = 0; Attempt < 10; ++Attempt) {
        Temporary = Path + ".XXXXXX";
        const int Fd = ::mkostemp(Temporary.data(), O_CLOEXEC);
        if (Fd < 0)
            return -1;
        if (::flock(Fd, LOCK_EX) != 0) {
            const int Saved = errno;
            ::unlink(Temporary.c_str());
            ::close(Fd);
            errno = Saved;
            return -1;
        }
        struct stat Info {};
        if (::fstat(Fd, &Info) == 0 && Info.st_nlink > 0)
            return Fd;
        ::close(Fd);
    }
    errno = EAGAIN;
    return -1;
}

// Removes the temporary files of Path that writers killed before their rename left behind; those that a writer
// holds stay.
void RemoveLeftTemporaries(const std::string& Path) {
    const std::string Directory = DirectoryOf(Path);
    const auto Slash = Path.find_last_of('/');
    const std::string BaseName = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    std::error_code Error;
    std::filesystem::directory_iterator Entries(Directory, Error);
    if (Error)
        return;
    for (const auto& Entry : Entries) {
        const std::string Name = Entry.path().filename().string();
        if (IsTemporaryOf(BaseName, Name))
            RemoveUnheldLeftover((std::filesystem::path(Directory) / Name).string());
    }
}

} // namespace

bool WriteFileAtomically(const std::string& Path, const std::string& Content, mode_t Mode) {
    std::string Temporary;
    const int Fd = CreateHeldTemporary(Path, Temporary);
    if (Fd < 0)
        return false;
    bool Ok = ::fchmod(Fd, Mode) == 0 && WriteAll(Fd, Content) && ::fsync(Fd) == 0;
    int Saved = errno;
    // Renamed while still held, so that another writer's clean-up never takes it for a leftover.
    if (Ok && ::rename(Temporary.c_str(), Path.c_str()) != 0) {
        Ok = false;
        Saved = errno;
    }
    if (!Ok)
        ::unlink(Temporary.c_str());
    ::close(Fd);
    if (!Ok) {
        errno = Saved;
        return false;
    }
    // The rename itself reaches the disk only with its directory.
    SyncDirectory(DirectoryOf(Path));
    RemoveLeftTemporaries(Path);
    return true;
}

bool SyncDirectory(const std::string& Directory) {
    int Fd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    const bool Ok = ::fsync(Fd) == 0;
    ::close(Fd);
    return Ok;
}

bool ReadWholeFile(const std::string& Path, std::string& Content) {
    bool Skipped = false;
    return ReadFileTail(Path, std::numeric_limits<off_t>::max(), Content, Skipped);
}

bool ReadFileTail(const std::string& Path, off_t Limit, std::string& Text, bool& Skipped) {
    int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
        ::close(Fd);
        return false;
    }
    const off_t From = Info.st_size > Limit ? Info.st_size - Limit : 0;
    if (From > 0 && ::lseek(Fd, From, SEEK_SET) != From) {
        ::close(Fd);
        return false;
    }
    // Up to the end the file has now, not the size it had: files in /proc say 0.
    std::string Read;
    char Buffer[65536];
    const auto Most = static_cast<std::uintmax_t>(Limit);
    while (Read.size() < Most) {
        ssize_t Got =
            ::read(Fd, Buffer, static_cast<size_t>(std::min<std::uintmax_t>(sizeof Buffer, Most - Read.size())));
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            ::close(Fd);
            return false;
        }
        if (Got == 0)
            break;
        Read.append(Buffer, static_cast<size_t>(Got));
    }
    ::close(Fd);
    Text.swap(Read);
    Skipped = From > 0;
    return true;
}

} // namespace Kelvara
