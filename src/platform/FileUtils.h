#pragma once

#include <string>

namespace Kelvara {

// An exclusive flock on a file, held from a successful TryLock until Release or the end of the object. The
// Firebird server holds such a lock on every database it has open, so while this one is held the server can
// neither have the file open nor open it.
class TFileLock {
public:
    enum TState { Locked, Missing, InUse, Failed };

    TFileLock() = default;
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Opens Path (read-only unless ForWriting; flock needs no more) and tries the lock without waiting.
    TState TryLock(const std::string& Path, bool ForWriting = false);
    void Release();
    // errno of the last Missing, InUse or Failed.
    int Error() const { return Error_; }

private:
    int Fd_ = -1;
    int Error_ = 0;
};

// True when FileName exists, opens for reading and writing, and no other process holds a lock on it: the
// Firebird server keeps an exclusive flock on every database it has open, so a database in use is not free.
bool IsFileFree(const std::string& FileName);

// Whether a process other than this one has the file open, by a look at every /proc/{pid}/fd: Open when one
// has (any descriptor on the same device and inode), Closed when every process could be looked at and none has,
// Unknown when some process's descriptors could not be read (another user's, for a program that is not root) or
// the file cannot be found. Files that a process only maps into memory are not seen.
enum class TOpenByOthers { Closed, Open, Unknown };
TOpenByOthers OpenByOtherProcess(const std::string& Path);

// Fundamental block size (statvfs f_frsize) in bytes of the file system that holds Path, or of its nearest
// existing parent directory when Path does not exist yet. 0 when it cannot be read (an empty or relative
// path, a failing query); a restore then leaves the page size to the backup.
int ClusterSize(const std::string& Path);

// An exclusive lock on a lock file, held from Acquire() until Release() or the end of the object; the
// system drops it when the process ends, however it ends. The lock file itself stays.
class TInstanceLock {
public:
    explicit TInstanceLock(std::string LockFile);
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // False when another process (or another TInstanceLock on the same file) holds the lock, or the lock
    // file cannot be opened or created. True again when this object already holds it.
    bool Acquire();
    void Release();
    bool Held() const { return Fd_ >= 0; }
    const std::string& LockFile() const { return LockFile_; }

private:
    std::string LockFile_;
    int Fd_ = -1;
};

} // namespace Kelvara
