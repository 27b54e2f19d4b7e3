// Times the backup job's own code path (scripts/bench_backup.sh): BackupBase of the scheduler thread for a
// backup through the local server, then ZipArchive for the packing of that backup.
//
// Usage: kelvara_backup_bench DBFILE WORKDIR
// The SYSDBA password is read from the environment (ISC_PASSWORD), never from the command line. WORKDIR
// gets the journal and the archive directory "arc" (which the server must be able to write).
// Prints key=value lines: backup_seconds, backup_file, backup_bytes, zip_seconds, zip_file, zip_bytes,
// peak_rss_kib.

#include "BackupJob.h"
#include "DataU.h"
#include "MFServiceU.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Kelvara;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

long long FileBytes(const std::string& Path) {
    struct stat Info {};
    return ::stat(Path.c_str(), &Info) == 0 ? static_cast<long long>(Info.st_size) : -1;
}

bool JournalHas(const TServiceThread& Thread, const std::string& Part) {
    for (const auto& Line : Thread.Journal)
        if (Line.find(Part) != std::string::npos)
            return true;
    return false;
}

void PrintJournal(const TServiceThread& Thread) {
    for (const auto& Line : Thread.Journal)
        std::fprintf(stderr, "%s\n", Line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DBFILE WORKDIR (SYSDBA password in ISC_PASSWORD)\n", argv[0]);
        return 2;
    }
    const char* Password = std::getenv("ISC_PASSWORD");
    if (!Password) {
        std::fprintf(stderr, "ISC_PASSWORD is not set\n");
        return 2;
    }
    const std::filesystem::path Work = argv[2];
    const std::filesystem::path ArcDir = Work / "arc";
    std::filesystem::create_directories(ArcDir);
    std::filesystem::permissions(ArcDir, std::filesystem::perms::all);

    TSetting Settings(false, (Work / SettingsFileTitle).string());
    Settings.SYSDBAPassword = Password;
    Settings.LibraryName = "libfbclient.so.2";
    Kelvara::Setting = &Settings;

    int Status = 0;
    {
        TServiceThread Thread(Work.string());
        TFirebirdBase Base;
        Base.Description = "bench";
        Base.DBFile = argv[1];
        Base.ArcDir = ArcDir.string();
        Base.ArcFileCount = 0;
        Base.DoZIP = false;

        auto Start = std::chrono::steady_clock::now();
        BackupBase(Thread, Base);
        const double BackupSeconds = SecondsSince(Start);
        const auto Archives = ListArchives(Base.ArchiveBaseName());
        if (!JournalHas(Thread, "Создан архив: ") || Archives.empty()) {
            PrintJournal(Thread);
            Status = 1;
        } else {
            const std::string Backup = (ArcDir / Archives.back()).string();
            std::printf("backup_seconds=%.3f\nbackup_file=%s\nbackup_bytes=%lld\n", BackupSeconds, Backup.c_str(),
                        FileBytes(Backup));
            std::fflush(stdout);
            // Keeps the unpacked backup for the reference packing: a hard link survives the job's deletion.
            const std::string Kept = (Work / "job.fbk").string();
            std::filesystem::create_hard_link(Backup, Kept);

            Base.DoZIP = true;
            Start = std::chrono::steady_clock::now();
            ZipArchive(Thread, Base, Backup);
            const double ZipSeconds = SecondsSince(Start);
            const std::string Zip = ZipFileNameOf(Backup);
            if (!JournalHas(Thread, "Создан ZIP файл: ")) {
                PrintJournal(Thread);
                Status = 1;
            } else {
                std::printf("zip_seconds=%.3f\nzip_file=%s\nzip_bytes=%lld\nkept_backup=%s\n", ZipSeconds, Zip.c_str(),
                            FileBytes(Zip), Kept.c_str());
            }
        }
    }
    Kelvara::Setting = nullptr;
    rusage Usage{};
    ::getrusage(RUSAGE_SELF, &Usage);
    std::printf("peak_rss_kib=%ld\n", Usage.ru_maxrss);
    return Status;
}
