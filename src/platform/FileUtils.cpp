#include "FileUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <utility>

namespace Kelvara {

TFileLock::~TFileLock() {
    Release();
}

TFileLock::TState TFileLock::TryLock(const std::string& Path, bool ForWriting) {
    Release();
    if (Path.empty()) {
        Error_ = ENOENT;
        return Missing;
    }
    // O_NOCTTY and O_NONBLOCK: a device or FIFO given by mistake must neither become our terminal nor hang.
    int Fd = open(Path.c_str(), (ForWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) {
        Error_ = errno;
        return Error_ == ENOENT ? Missing : Failed;
    }
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        Error_ = errno;
        close(Fd);
        return Error_ == EWOULDBLOCK ? InUse : Failed;
    }
    Fd_ = Fd;
    return Locked;
}

void TFileLock::Release() {
    if (Fd_ >= 0)
        close(Fd_); // drops the lock
    Fd_ = -1;
}

bool IsFileFree(const std::string& FileName) {
    TFileLock Lock;
    return Lock.TryLock(FileName, true) == TFileLock::Locked;
}

int ClusterSize(const std::string& Path) {
    if (Path.empty() || Path.front() != '/')
        return 0;
    std::filesystem::path Probe = std::filesystem::path(Path).lexically_normal();
    for (;;) {
        struct statvfs Info {};
        if (statvfs(Probe.c_str(), &Info) == 0) {
            unsigned long Size = Info.f_frsize ? Info.f_frsize : Info.f_bsize;
            return Size > 0 && Size <= static_cast<unsigned long>(INT_MAX) ? static_cast<int>(Size) : 0;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return 0;
        std::filesystem::path Parent = Probe.parent_path();
        if (Parent.empty() || Parent == Probe)
            return 0;
        Probe = Parent;
    }
}

TInstanceLock::TInstanceLock(std::string LockFile) : LockFile_(std::move(LockFile)) {}

TInstanceLock::~TInstanceLock() {
    Release();
}

bool TInstanceLock::Acquire() {
    if (Fd_ >= 0)
        return true;
    int Fd = open(LockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (Fd < 0)
        return false;
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        close(Fd);
        return false;
    }
    // The pid is for a human who looks at the file; the lock alone decides.
    std::string Pid = std::to_string(getpid()) + "\n";
    if (ftruncate(Fd, 0) == 0 && write(Fd, Pid.data(), Pid.size()) < 0) {
        // nothing to do: the lock is held all the same
    }
    Fd_ = Fd;
    return true;
}

void TInstanceLock::Release() {
    if (Fd_ < 0)
        return;
    flock(Fd_, LOCK_UN);
    close(Fd_);
    Fd_ = -1;
}

} // namespace Kelvara
