// The archive-name parser on any base name and file names: a name it accepts is exactly the base name, a blank,
// the stamp, the optional "_N" and the extension it reports, and the order of accepted names is strict and total.
#include "BackupJob.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1)
        return 0;
    const std::string Input(reinterpret_cast<const char*>(Data + 1), Size - 1);
    const std::size_t BaseLength = Data[0] % (Input.size() + 1);
    const std::string Base = Input.substr(0, BaseLength);
    // The file names: the rest, split at the first NUL into two.
    const std::string Rest = Input.substr(BaseLength);
    const std::size_t Nul = Rest.find('\0');
    const std::string Left = Rest.substr(0, Nul);
    const std::string Right = Nul == std::string::npos ? Base + " 2024_01_01 00-00.fbk" : Rest.substr(Nul + 1);

    TArchiveName Parts;
    const bool LeftIsArchive = ParseArchiveName(Base, Left, &Parts);
    if (LeftIsArchive) {
        const std::string Again =
            Base + " " + Parts.Stamp + (Parts.Sequence.empty() ? "" : "_" + Parts.Sequence) + Parts.Extension;
        KELVARA_FUZZ_CHECK(Again == Left);
        KELVARA_FUZZ_CHECK(Parts.Sequence != "1" && (Parts.Sequence.empty() || Parts.Sequence[0] != '0'));
        KELVARA_FUZZ_CHECK(!ArchiveOlder(Base, Left, Left));
    }
    if (LeftIsArchive && ParseArchiveName(Base, Right)) {
        // Two different archives are never equivalent: exactly one is older.
        KELVARA_FUZZ_CHECK(ArchiveOlder(Base, Left, Right) + ArchiveOlder(Base, Right, Left) == (Left != Right));
    }
    ZipFileNameOf(Left);
    return 0;
}
