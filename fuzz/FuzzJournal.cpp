// The journal's reading on any file content: ReadFileTail gives exactly the file's last bytes up to the limit, and
// the service's LoadJournal turns the file into lines without line ends. The files live in a directory of its own
// below TMPDIR (default /dev/shm, a memory file system), removed at the end.
#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "MFServiceU.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace Kelvara;

namespace {

void WriteAll(const std::string& Path, const std::string& Content) {
    const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    KELVARA_FUZZ_CHECK(Fd >= 0);
    KELVARA_FUZZ_CHECK(write(Fd, Content.data(), Content.size()) == static_cast<ssize_t>(Content.size()));
    close(Fd);
}

struct TJournalDir {
    TJournalDir() {
        const char* Base = std::getenv("TMPDIR");
        std::string Template = std::string(Base && *Base ? Base : "/dev/shm") + "/kelvara-fuzz-journal-XXXXXX";
        KELVARA_FUZZ_CHECK(mkdtemp(Template.data()) != nullptr);
        Path = Template;
        Thread = std::make_unique<TServiceThread>(Path);
    }
    ~TJournalDir() {
        Thread.reset();
        std::error_code Ignored;
        std::filesystem::remove_all(Path, Ignored);
    }
    std::string Path;
    std::unique_ptr<TServiceThread> Thread;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static TJournalDir Dir;
    if (Size < 2)
        return 0;
    const off_t Limit = Data[0] | (Data[1] << 8);
    const std::string Content(reinterpret_cast<const char*>(Data + 2), Size - 2);

    const std::string Tail = Dir.Path + "/tail";
    WriteAll(Tail, Content);
    std::string Text = "before";
    bool Skipped = false;
    KELVARA_FUZZ_CHECK(ReadFileTail(Tail, Limit, Text, Skipped));
    const std::size_t From = Content.size() > static_cast<std::size_t>(Limit) ? Content.size() - Limit : 0;
    KELVARA_FUZZ_CHECK(Text == Content.substr(From));
    KELVARA_FUZZ_CHECK(Skipped == (From > 0));

    WriteAll(Dir.Thread->JournalPath(), Content);
    Dir.Thread->LoadJournal();
    std::size_t Bytes = 0;
    for (const std::string& Line : Dir.Thread->Journal) {
        KELVARA_FUZZ_CHECK(Line.find('\n') == std::string::npos);
        Bytes += Line.size();
    }
    KELVARA_FUZZ_CHECK(Bytes <= Content.size());
    CleanJournalMessage(Content);
    return 0;
}
