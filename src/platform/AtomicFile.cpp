#include "AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <string>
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

} // namespace

bool WriteFileAtomically(const std::string& Path, const std::string& Content, mode_t Mode) {
    std::string Temporary = Path + ".XXXXXX";
    int Fd = ::mkstemp(Temporary.data());
    if (Fd < 0)
        return false;
    bool Ok = ::fchmod(Fd, Mode) == 0 && WriteAll(Fd, Content) && ::fsync(Fd) == 0;
    int Saved = errno;
    if (::close(Fd) != 0 && Ok) {
        Ok = false;
        Saved = errno;
    }
    if (Ok && ::rename(Temporary.c_str(), Path.c_str()) != 0) {
        Ok = false;
        Saved = errno;
    }
    if (!Ok) {
        ::unlink(Temporary.c_str());
        errno = Saved;
        return false;
    }
    // The rename itself reaches the disk only with its directory.
    SyncDirectory(DirectoryOf(Path));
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
