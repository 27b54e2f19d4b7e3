/*
 * Turns text into upper-case hexadecimal and back by scrambling it. Each EncryptString or
 * DecryptString call builds a fresh TScrambleState from the password and the two keys, so a result
 * depends only on its arguments. Text is worked in blocks of at most BlockSize bytes. The
 * generator and key words run on from one block to the next, so both directions must cut the same
 * block boundaries: BlockSize bytes one way, twice as many hex characters the other. Inside a
 * block, encryption masks every byte and then swaps positions; decryption undoes the swaps in
 * reverse order and then unmasks.
 */
#include "CryptLib.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace Kelvara {

namespace {

// State of one operation. Every operation starts afresh from the keys, so equal arguments give equal
// results and two scramblers never disturb each other.
class TScrambleState {
public:
    // The buffer and swap table have BlockSize+1 entries because index 0 is never used; positions
    // run 1..Length.
    TScrambleState(const std::string& Password, std::int32_t AddKey, std::int32_t MultKey)
        : AddKey_(static_cast<std::uint32_t>(AddKey)), MultKey_(static_cast<std::uint32_t>(MultKey)),
          Buffer_(new std::uint8_t[TCryptLib::BlockSize + 1]), SwapTable_(new std::uint16_t[TCryptLib::BlockSize + 1]) {
        // Password bytes past the twelfth are ignored, and a shorter password is padded with zero
        // bytes before it is cut into three little-endian words.
        std::uint8_t B[12] = {};
        for (std::size_t I = 0; I < Password.size() && I < 12; ++I)
            B[I] = static_cast<std::uint8_t>(Password[I]);
        KeyWord1_ = Word(B);
        KeyWord2_ = Word(B + 4);
        KeyWord3_ = Word(B + 8);
        // The generator is seeded from the first word alone; the other two feed the key-word
        // update.
        RandomState_ = KeyWord1_;
    }

    // Positions run from 1 to Length, as in the algorithm's own numbering.
    std::uint8_t* Buffer() { return Buffer_.get(); }

    void EncryptBlock(std::uint32_t Length) {
        std::uint8_t* B = Buffer_.get();
        // The swap table is drawn before the byte loop here and in DecryptBlock, so both
        // directions consume the generator's numbers in the same order.
        FillSwapTable(Length);
        for (std::uint32_t I = 1; I <= Length; ++I) {
            const std::uint8_t Mask = KeyMask();
            // The mask comes from the key word as it stood before this byte's update.
            const std::uint8_t C = static_cast<std::uint8_t>(B[I] ^ Mask ^ NextRandom(255));
            B[I] = C;
            // Feedback uses the scrambled byte, which DecryptBlock also has in hand, so both sides
            // rebuild the same key word.
            UpdateKey(C);
        }
        for (std::uint32_t I = 1; I <= Length; ++I)
            std::swap(B[I], B[SwapTable_[I]]);
    }

    void DecryptBlock(std::uint32_t Length) {
        std::uint8_t* B = Buffer_.get();
        FillSwapTable(Length);
        // Swapping in reverse order undoes the forward sequence of swaps exactly; with Length 0
        // the loop does not run.
        for (std::uint32_t I = Length; I >= 1; --I)
            std::swap(B[I], B[SwapTable_[I]]);
        for (std::uint32_t I = 1; I <= Length; ++I) {
            // The scrambled byte is kept before it is overwritten, because UpdateKey must be fed
            // the same value encryption fed it.
            const std::uint8_t C = B[I];
            const std::uint8_t Mask = KeyMask();
            B[I] = static_cast<std::uint8_t>(C ^ Mask ^ NextRandom(255));
            UpdateKey(C);
        }
    }

private:
    // Little-endian: the bytes 01 02 03 04 give 0x04030201.
    static std::uint32_t Word(const std::uint8_t* B) {
        return std::uint32_t(B[0]) | std::uint32_t(B[1]) << 8 | std::uint32_t(B[2]) << 16 | std::uint32_t(B[3]) << 24;
    }

    std::uint32_t NextRandom(std::uint32_t Range) {
        RandomState_ = RandomState_ * 134775813u + 1u;
        // The high 32 bits of State*Range give 0..Range-1; for example, state 0x80000000 with
        // Range 255 gives 127.
        return static_cast<std::uint32_t>((std::uint64_t(RandomState_) * Range) >> 32);
    }

    std::uint8_t KeyMask() const {
        // XOR-folds the four bytes of the key word into one.
        return static_cast<std::uint8_t>(KeyWord2_ ^ (KeyWord2_ >> 8) ^ (KeyWord2_ >> 16) ^ (KeyWord2_ >> 24));
    }

    void UpdateKey(std::uint8_t C) { KeyWord2_ = (C + KeyWord2_ + KeyWord3_) * MultKey_ + AddKey_; }

    // Partners lie in 1..Length-1 (a single byte is its own partner): both directions draw the same table.
    void FillSwapTable(std::uint32_t Length) {
        for (std::uint32_t I = 1; I <= Length; ++I)
            SwapTable_[I] = static_cast<std::uint16_t>(NextRandom(Length - 1) + 1);
    }

    std::uint32_t KeyWord1_ = 0;
    std::uint32_t KeyWord2_ = 0;
    std::uint32_t KeyWord3_ = 0;
    std::uint32_t RandomState_ = 0;
    std::uint32_t AddKey_;
    std::uint32_t MultKey_;
    std::unique_ptr<std::uint8_t[]> Buffer_;
    std::unique_ptr<std::uint16_t[]> SwapTable_;
};

// Both cases of hex digit are accepted; -1 marks any other character.
int HexValue(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

} // namespace

// These keys are in force until the setters replace them.
TCryptLib::TCryptLib() : Password_("739146"), AddKey_(4711), MultKey_(8123) {}

void TCryptLib::SetPassword(const std::string& Value) {
    // The limit counts bytes, not characters.
    if (Value.size() > MaxPasswordLength) {
        Password_.clear();
        throw ECryptError("TCryptLib.Password is too long");
    }
    Password_ = Value;
}

void TCryptLib::SetAddKey(std::int32_t Value) {
    if (Value == 0 || Value == -1) {
        AddKey_ = 1;
        throw ECryptError("TCryptLib.AddKey is too big");
    }
    AddKey_ = Value;
}

void TCryptLib::SetMultKey(std::int32_t Value) {
    if (Value == 0 || Value == -1) {
        MultKey_ = 1;
        throw ECryptError("TCryptLib.MultKey is too big");
    }
    MultKey_ = Value;
}

std::string TCryptLib::EncryptString(const std::string& Text) const {
    static const char Digits[] = "0123456789ABCDEF";
    TScrambleState State(Password_, AddKey_, MultKey_);
    std::string Result;
    Result.reserve(Text.size() * 2);
    // Empty text skips the loop and gives an empty string.
    for (std::size_t Start = 0; Start < Text.size(); Start += BlockSize) {
        const std::uint32_t Length = static_cast<std::uint32_t>(std::min(BlockSize, Text.size() - Start));
        std::uint8_t* B = State.Buffer();
        for (std::uint32_t I = 0; I < Length; ++I)
            B[I + 1] = static_cast<std::uint8_t>(Text[Start + I]);
        State.EncryptBlock(Length);
        // Each byte becomes two digits, high nibble first: 0xA7 gives "A7".
        for (std::uint32_t I = 1; I <= Length; ++I) {
            Result.push_back(Digits[B[I] >> 4]);
            Result.push_back(Digits[B[I] & 0x0F]);
        }
    }
    return Result;
}

std::string TCryptLib::DecryptString(const std::string& Text) const {
    TScrambleState State(Password_, AddKey_, MultKey_);
    std::string Result;
    Result.reserve(Text.size() / 2);
    // A stride of 2*BlockSize characters lands on the same block boundaries that EncryptString
    // used.
    for (std::size_t Start = 0; Start < Text.size(); Start += 2 * BlockSize) {
        const std::size_t Chars = std::min(2 * BlockSize, Text.size() - Start);
        // An odd trailing character is lost here: 5 characters give Length 2.
        const std::uint32_t Length = static_cast<std::uint32_t>(Chars / 2);
        std::uint8_t* B = State.Buffer();
        for (std::uint32_t I = 0; I < Length; ++I) {
            const int High = HexValue(Text[Start + 2 * I]);
            const int Low = HexValue(Text[Start + 2 * I + 1]);
            // The throw leaves the loop, so the text decrypted up to this point is discarded.
            if (High < 0 || Low < 0)
                throw ECryptError("TCryptLib: decrypting error - not hexlook string");
            B[I + 1] = static_cast<std::uint8_t>(High << 4 | Low);
        }
        State.DecryptBlock(Length);
        for (std::uint32_t I = 1; I <= Length; ++I)
            Result.push_back(static_cast<char>(B[I]));
    }
    return Result;
}

} // namespace Kelvara
