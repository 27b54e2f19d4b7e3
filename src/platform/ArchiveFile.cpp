#include "ArchiveFile.h"

#include "AtomicFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Kelvara {

namespace {

std::string DirectoryOf(const std::string& Path) {
    const auto Slash = Path.find_last_of('/');
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

bool OwnedByServerOrRoot(uid_t Owner) {
    if (Owner == 0)
        return true;
    const passwd* User = ::getpwnam(FirebirdUserName);
    return User && User->pw_uid == Owner;
}

[[noreturn]] void ThrowSwapped(const std::string& Path) {
    throw std::runtime_error("Файл архива подменён и не используется: " + Path);
}

} // namespace

TBackupFile::TBackupFile(const std::string& Path) {
    // O_NONBLOCK: a FIFO put in the file's place opens at once instead of waiting for a writer.
    Fd_ = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd_ < 0) {
        const int Error = errno;
        if (Error == ENOENT)
            throw std::runtime_error("Сервер сообщил о завершении архивации, но файл архива не создан: " + Path);
        if (Error == ELOOP || Error == ENXIO)
            ThrowSwapped(Path);
        throw std::runtime_error("Невозможно открыть файл архива " + Path + ": " + std::strerror(Error));
    }
    if (::fstat(Fd_, &Status_) != 0) {
        const int Error = errno;
        ::close(Fd_);
        throw std::runtime_error("Невозможно открыть файл архива " + Path + ": " + std::strerror(Error));
    }
    // A second name would let whoever holds it reach the archive; another owner means the server did not write it.
    if (!S_ISREG(Status_.st_mode) || Status_.st_nlink != 1 || !OwnedByServerOrRoot(Status_.st_uid)) {
        ::close(Fd_);
        ThrowSwapped(Path);
    }
    if (Status_.st_size == 0) {
        ::close(Fd_);
        throw std::runtime_error("Сервер сообщил о завершении архивации, но файл архива пуст: " + Path);
    }
}

TBackupFile::~TBackupFile() {
    if (Fd_ >= 0)
        ::close(Fd_);
}

void TBackupFile::Restrict(const std::string& Path) {
    if (::fchmod(Fd_, ArchiveMode) != 0 || ::fstat(Fd_, &Status_) != 0)
        throw std::runtime_error("Невозможно закрыть доступ к файлу архива " + Path + ": " + std::strerror(errno));
}

void TBackupFile::Sync(const std::string& Path) const {
    if (::fsync(Fd_) != 0 || !SyncDirectory(DirectoryOf(Path)))
        throw std::runtime_error("Невозможно записать файл архива на диск " + Path + ": " + std::strerror(errno));
}

bool TBackupFile::NamedBy(const std::string& Path) const {
    struct stat Named {};
    return ::lstat(Path.c_str(), &Named) == 0 && Named.st_dev == Status_.st_dev && Named.st_ino == Status_.st_ino;
}

bool RenameNoReplace(const std::string& From, const std::string& To) {
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // No RENAME_NOREPLACE here: a hard link is refused just as atomically when the name is taken.
    if (::link(From.c_str(), To.c_str()) != 0)
        return false;
    ::unlink(From.c_str());
    return true;
}

bool RemoveUnheldLeftover(const std::string& Path) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    struct stat Held {};
    bool Removed = false;
    if (::fstat(Fd, &Held) == 0 && S_ISREG(Held.st_mode) && ::flock(Fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the file that was locked: its name may have been taken over meanwhile.
        struct stat Named {};
        if (::lstat(Path.c_str(), &Named) == 0 && Named.st_dev == Held.st_dev && Named.st_ino == Held.st_ino)
            Removed = ::unlink(Path.c_str()) == 0;
    }
    ::close(Fd);
    return Removed;
}

} // namespace Kelvara
