// The scrambler under keys taken from the input: DecryptString on any text fails only with ECryptError, and
// DecryptString undoes EncryptString for any bytes.
#include "CryptLib.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 9)
        return 0;
    std::int32_t AddKey = 0, MultKey = 0;
    std::memcpy(&AddKey, Data, 4);
    std::memcpy(&MultKey, Data + 4, 4);
    const std::size_t PasswordLength = Data[8] % (TCryptLib::MaxPasswordLength + 1);
    Data += 9;
    Size -= 9;
    if (Size < PasswordLength)
        return 0;
    TCryptLib Crypt;
    try {
        Crypt.SetAddKey(AddKey);
        Crypt.SetMultKey(MultKey);
    } catch (const ECryptError&) {
        // 0 and -1 are refused; the key is 1 then and the run goes on.
    }
    Crypt.SetCompression(false);
    Crypt.SetPassword(std::string(reinterpret_cast<const char*>(Data), PasswordLength));
    const std::string Text(reinterpret_cast<const char*>(Data + PasswordLength), Size - PasswordLength);

    try {
        Crypt.DecryptString(Text);
    } catch (const ECryptError&) {
        // No hexadecimal text: the one failure allowed.
    }
    const std::string Scrambled = Crypt.EncryptString(Text);
    KELVARA_FUZZ_CHECK(Scrambled.size() == 2 * Text.size());
    KELVARA_FUZZ_CHECK(Crypt.DecryptString(Scrambled) == Text);
    return 0;
}
