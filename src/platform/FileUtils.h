#pragma once

#include <string>

namespace Kelvara {

// True when FileName exists, opens for reading and writing, and no other process holds a lock on it: the
// Firebird server keeps an exclusive flock on every database it has open, so a database in use is not free.
bool IsFileFree(const std::string& FileName);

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
