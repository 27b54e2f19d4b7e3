#pragma once

// Archive files as the Firebird server leaves them in an archive directory, which that server's user may write:
// anything there can be swapped for a link or a FIFO at any moment, so a file is opened once, checked, and used
// through its descriptor from then on.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace Kelvara {

// The account of the local Firebird server; it writes every backup file.
constexpr const char* FirebirdUserName = "firebird";

// Mode of a finished archive: the server's user reads it back for a restore, its group may read it, nobody else
// can. Every archive holds every row of its database.
constexpr mode_t ArchiveMode = 0640;

// A backup file that the server has finished, held open from the check on.
class TBackupFile {
public:
    // Opens Path without following a symbolic link and without blocking, and accepts only a regular file with one
    // link, owned by the server's user or by root, that holds something. Otherwise throws std::runtime_error with
    // a message naming Path: "... файл архива не создан: {Path}" when nothing is there, "... файл архива пуст:
    // {Path}" when it is empty, "Файл архива подменён ..." for anything else in its place.
    explicit TBackupFile(const std::string& Path);
    ~TBackupFile();
    TBackupFile(const TBackupFile&) = delete;
    TBackupFile& operator=(const TBackupFile&) = delete;

    int Fd() const { return Fd_; }
    const struct stat& Status() const { return Status_; }

    // Gives the file ArchiveMode; owner and group stay. Throws std::runtime_error naming Path.
    void Restrict(const std::string& Path);
    // Flushes the file and the directory that holds Path to disk. Throws std::runtime_error naming Path.
    void Sync(const std::string& Path) const;
    // Whether Path, not followed when it is a link, names this very file.
    bool NamedBy(const std::string& Path) const;

private:
    int Fd_ = -1;
    struct stat Status_ {};
};

// Renames From to To unless To exists: renameat2 with RENAME_NOREPLACE, or link and unlink on a file system
// without it. False with errno EEXIST when To exists, false with the system's errno on any other failure.
bool RenameNoReplace(const std::string& From, const std::string& To);

// Removes the leftover Path of a run that was killed, when it is a regular file that no process holds an flock
// on (the writers of such files hold one while they exist). True when it was removed.
bool RemoveUnheldLeftover(const std::string& Path);

} // namespace Kelvara
