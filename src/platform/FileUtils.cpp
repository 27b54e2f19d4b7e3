/*
 * Wraps flock locks on files and a per-program instance lock, looks through /proc for other
 * processes holding a file open, and finds the block size of the file system a path lies on. Each
 * lock class keeps one descriptor, and closing that descriptor is what drops its lock. Locks are
 * exclusive and never wait.
 */
#include "FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace Kelvara {

TFileLock::~TFileLock() {
    Release();
}

TFileLock::TState TFileLock::TryLock(const std::string& Path, bool ForWriting) {
    // A lock object holds at most one file: any earlier lock is dropped first, and Error_ tells
    // the caller why a try did not lock.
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
        // Another holder yields InUse; any other flock failure yields Failed.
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
    // Locks and releases at once, so the answer holds only for the moment of the call.
    return Lock.TryLock(FileName, true) == TFileLock::Locked;
}

TOpenByOthers OpenByOtherProcess(const std::string& Path) {
    struct stat Target {};
    if (Path.empty() || stat(Path.c_str(), &Target) != 0)
        return TOpenByOthers::Unknown;
    struct TCloseDir {
        void operator()(DIR* Dir) const { closedir(Dir); }
    };
    std::unique_ptr<DIR, TCloseDir> Proc(opendir("/proc"));
    if (!Proc)
        return TOpenByOthers::Unknown;
    const std::string Self = std::to_string(getpid());
    bool SawAll = true;
    while (const dirent* Entry = readdir(Proc.get())) {
        const std::string Pid = Entry->d_name;
        if (Pid.empty() || Pid.find_first_not_of("0123456789") != std::string::npos || Pid == Self)
            continue;
        const std::string FdDir = "/proc/" + Pid + "/fd";
        std::unique_ptr<DIR, TCloseDir> Fds(opendir(FdDir.c_str()));
        // A process whose descriptors cannot be listed, for example one this process may not read,
        // makes a Closed answer impossible, so the result turns Unknown unless a match turns up
        // elsewhere.
        if (!Fds) {
            if (errno != ENOENT && errno != ESRCH) // a process that has ended meanwhile holds nothing
                SawAll = false;
            continue;
        }
        while (const dirent* Fd = readdir(Fds.get())) {
            if (Fd->d_name[0] == '.')
                continue;
            struct stat Info {};
            // stat follows the descriptor's link to the open file itself, whatever its name is now.
            if (stat((FdDir + "/" + Fd->d_name).c_str(), &Info) == 0 && Info.st_dev == Target.st_dev &&
                Info.st_ino == Target.st_ino)
                return TOpenByOthers::Open;
        }
    }
    return SawAll ? TOpenByOthers::Closed : TOpenByOthers::Unknown;
}

int ClusterSize(const std::string& Path) {
    if (Path.empty() || Path.front() != '/')
        return 0;
    // Walks up to the nearest existing directory, so a path not made yet still gets an answer: for
    // /srv/db/new.fdb with only /srv existing, the file and /srv/db fail with ENOENT and then /srv
    // answers.
    std::filesystem::path Probe = std::filesystem::path(Path).lexically_normal();
    for (;;) {
        struct statvfs Info {};
        if (statvfs(Probe.c_str(), &Info) == 0) {
            unsigned long Size = Info.f_frsize ? Info.f_frsize : Info.f_bsize;
            // f_frsize is taken when set, else f_bsize; a size of 0 or one beyond int reads as 0.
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
    // Acquiring again while the lock is held succeeds without reopening.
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
