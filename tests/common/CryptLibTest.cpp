/*
 * Tests TCryptLib's hex-text scrambling: defaults, fixed reference outputs, texts crossing the
 * 32768-byte blocks, and round trips of every byte value. It also covers odd-length and non-hex
 * input, the limits of the keys and the password, and the effect of each key. Helpers build an
 * instance from a key phrase and two keys, make reproducible byte patterns, and hash long hex
 * results so that a whole output is pinned by one number.
 */
#include "CryptLib.h"
#include "DataU.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>

using namespace Kelvara;

namespace {

// Builds an instance from the two keys and the key phrase, so a test can vary any one of the
// three.
TCryptLib MakeCrypt(const std::string& Password, std::int32_t AddKey, std::int32_t MultKey) {
    TCryptLib Crypt;
    Crypt.SetAddKey(AddKey);
    Crypt.SetMultKey(MultKey);
    Crypt.SetPassword(Password);
    return Crypt;
}

// This is the instance with the settings module's own key phrase and keys.
TCryptLib SettingsCrypt() {
    return MakeCrypt(TSetting::CryptKeyPhrase, TSetting::CryptAddKey, TSetting::CryptMultKey);
}

std::string Pattern(std::size_t Length) {
    std::string Text(Length, '\0');
    for (std::size_t I = 0; I < Length; ++I)
        Text[I] = static_cast<char>((I * 7 + 3) & 0xFF);
    return Text;
}

// A 64-bit FNV-1a hash of the hex text, so that all digits of a long output are checked against
// one stored number.
std::uint64_t Fnv1a64(const std::string& Text) {
    std::uint64_t Hash = 0xCBF29CE484222325ull;
    for (unsigned char C : Text)
        Hash = (Hash ^ C) * 0x100000001B3ull;
    return Hash;
}

// Only A–F are folded, the letters among hex digits, so decryption of lower-case digits can be
// tested.
std::string ToLower(std::string Text) {
    for (char& C : Text)
        if (C >= 'A' && C <= 'F')
            C = static_cast<char>(C - 'A' + 'a');
    return Text;
}

} // namespace

TEST(CryptLib, ConstructorDefaults) {
    TCryptLib Crypt;
    EXPECT_EQ(Crypt.Password(), "739146");
    EXPECT_EQ(Crypt.AddKey(), 4711);
    EXPECT_EQ(Crypt.MultKey(), 8123);
    EXPECT_TRUE(Crypt.Compression());
    EXPECT_EQ(Crypt.Infile(), "");
    EXPECT_EQ(Crypt.Outfile(), "");
    EXPECT_FALSE(Crypt.OnBadPassword());
}

// Expected texts come from tests/common/crypt_reference.py, a separate plain rendering of the algorithm.
TEST(CryptLib, FixedOutputsMatchReference) {
    struct Case {
        const char* Password;
        std::int32_t AddKey, MultKey;
        std::string Text;
        const char* Hex;
    };
    // The bytes are built with push_back so that the leading NUL stays part of the string.
    std::string Bytes20; // 00 01 02 .. 13
    for (int I = 0; I < 20; ++I)
        Bytes20.push_back(static_cast<char>(I));
    // Each input byte gives two hex digits: "plumtrove" (9 bytes) gives 18 digits, and "Пароль"
    // (12 bytes in UTF-8) gives 24.
    const Case Cases[] = {
        {"Kx4mQ9wT2z", 27182818, 31415926, "", ""},
        {"Kx4mQ9wT2z", 27182818, 31415926, "A", "7C"},
        {"Kx4mQ9wT2z", 27182818, 31415926, "plumtrove", "8940A7D199739F7F71"},
        {"Kx4mQ9wT2z", 27182818, 31415926, "masterkey", "B47B4F6CA82D72ABEE"},
        {"Kx4mQ9wT2z", 27182818, 31415926, Bytes20, "D5E01E6F616952CFBBBE5CBF583765E186E65300"},
        {"Kx4mQ9wT2z", 27182818, 31415926, "Пароль", "22C0E1EE3D3CDD7AC13F215D"},
        {"739146", 4711, 8123, "A", "C5"},
        {"739146", 4711, 8123, "plumtrove", "A54E4CF5D246AE3FDA"},
        {"739146", 4711, 8123, Bytes20, "B623F2B53840D5937A479352ADFF5082552483BB"},
        {"", 27182818, 31415926, "A", "49"},
        {"", 27182818, 31415926, "masterkey", "75D0483BDE6DE37600"},
        {"", 27182818, 31415926, "Пароль", "37364916F84461C1BA95038A"},
        {"ABCDEFGHIJKL", -5, 0x7FFFFFFF, "plumtrove", "ABCF5F2C579462C26E"},
        {"ABCDEFGHIJKL", -5, 0x7FFFFFFF, Bytes20, "735964035683A9E5880F6EAF73A624DED94AEE60"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Password) + " / " + C.Hex);
        TCryptLib Crypt = MakeCrypt(C.Password, C.AddKey, C.MultKey);
        EXPECT_EQ(Crypt.EncryptString(C.Text), C.Hex);
        // Decryption of the reference digits must give the original bytes back, so each case is
        // checked both ways.
        EXPECT_EQ(Crypt.DecryptString(C.Hex), C.Text);
    }
}

// Long texts cross the 32768-byte blocks; the key word and the generator carry over from block to block.
TEST(CryptLib, BlockBoundariesMatchReference) {
    struct Case {
        std::size_t Length;
        const char* Head;
        const char* Tail;
        std::uint64_t Hash;
    };
    const Case Cases[] = {
        {32767, "F6CFC8526440C545", "6B8A29906810D6B2", 0x2B90BBDA9894AB6Full},
        {32768, "C975A053E3FDD33D", "DD5BA6FBD4F1C7F1", 0xF98F0AF5AB6155B3ull},
        {32769, "C975A053E3FDD33D", "5BA6FBD4F1C7F1EA", 0xAEAE34126DBC54D9ull},
        {65536, "C975A053E3FDD33D", "F1F9CFE4DB9DB72C", 0x683D97FDA98DCE28ull},
        {65537, "C975A053E3FDD33D", "F9CFE4DB9DB72C3C", 0x6A0E1B1481AD8846ull},
    };
    const TCryptLib Crypt = SettingsCrypt();
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Length);
        const std::string Hex = Crypt.EncryptString(Pattern(C.Length));
        // Head and Tail are the first and last 16 digits (8 bytes each), and the hash covers every
        // digit between them.
        ASSERT_EQ(Hex.size(), 2 * C.Length);
        EXPECT_EQ(Hex.substr(0, 16), C.Head);
        EXPECT_EQ(Hex.substr(Hex.size() - 16), C.Tail);
        EXPECT_EQ(Fnv1a64(Hex), C.Hash);
    }
}

TEST(CryptLib, RoundTripsOfAllLengthsAndByteValues) {
    // The fixed seed gives the same random texts on every run.
    std::mt19937 Random(20110307);
    const TCryptLib Crypt = SettingsCrypt();
    for (std::size_t Length : {0u, 1u, 2u, 3u, 12u, 255u, 256u, 32767u, 32768u, 32769u, 65536u, 65537u}) {
        SCOPED_TRACE(Length);
        std::string Text(Length, '\0');
        for (auto& C : Text)
            C = static_cast<char>(Random() & 0xFF);
        // From 256 bytes up, the first 256 bytes are 0..255, so every byte value is scrambled at
        // least once.
        if (Length >= 256)
            for (std::size_t I = 0; I < 256; ++I)
                Text[I] = static_cast<char>(I);
        const std::string Hex = Crypt.EncryptString(Text);
        ASSERT_EQ(Hex.size(), 2 * Length);
        EXPECT_EQ(Hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(Crypt.EncryptString(Text), Hex) << "same text, same digits";
        EXPECT_EQ(Crypt.DecryptString(Hex), Text);
        // Lower-case digits decrypt to the same text.
        EXPECT_EQ(Crypt.DecryptString(ToLower(Hex)), Text);
    }
}

TEST(CryptLib, LastOddCharacterIsIgnored) {
    const TCryptLib Crypt = SettingsCrypt();
    EXPECT_EQ(Crypt.DecryptString("B49C4DA6351508B9E5B"), "masterkey");
    EXPECT_EQ(Crypt.DecryptString("7CZ"), "A") << "even a non-digit is ignored when it stands alone at the end";
    EXPECT_EQ(Crypt.DecryptString("7"), "");
    // This input has 17 digits: the odd one is dropped and 8 bytes come out.
    EXPECT_EQ(Crypt.DecryptString("B444BAE508A22DB90").size(), 8u);
    // An odd text over a block boundary: the single character forms a block of its own and draws nothing.
    const std::string Text = Pattern(32768);
    // 32768 bytes give 65536 digits, so the appended "F" is digit 65537, alone in a second block.
    EXPECT_EQ(Crypt.DecryptString(Crypt.EncryptString(Text) + "F"), Text);
}

TEST(CryptLib, NonHexPairIsRejected) {
    const TCryptLib Crypt = SettingsCrypt();
    // A non-hex character in either place of a pair, blanks, a minus, "0x" and two non-ASCII bytes
    // all give the same message.
    for (const char* Bad : {"4g", "g4", " 4", "4 ", "B444BAE508A22DB9 2", "7C-1", "0x", "\xD0\x9F"}) {
        SCOPED_TRACE(Bad);
        try {
            Crypt.DecryptString(Bad);
            ADD_FAILURE() << "no error";
        } catch (const ECryptError& Error) {
            EXPECT_STREQ(Error.what(), "TCryptLib: decrypting error - not hexlook string");
        }
    }
    // A bad pair in a later block is found as well.
    std::string Long = Crypt.EncryptString(Pattern(40000));
    // 40000 bytes give 80000 digits. Digit 70000 belongs to byte 35000, which is in the second
    // 32768-byte block.
    Long[70000] = 'x';
    EXPECT_THROW(Crypt.DecryptString(Long), ECryptError);
}

TEST(CryptLib, SetterErrorsLeaveReplacementValues) {
    struct Case {
        void (TCryptLib::*Set)(std::int32_t);
        std::int32_t (TCryptLib::*Get)() const;
        std::int32_t Value;
        const char* Message;
    };
    const Case Bad[] = {
        {&TCryptLib::SetAddKey, &TCryptLib::AddKey, 0, "TCryptLib.AddKey is too big"},
        {&TCryptLib::SetAddKey, &TCryptLib::AddKey, -1, "TCryptLib.AddKey is too big"},
        {&TCryptLib::SetMultKey, &TCryptLib::MultKey, 0, "TCryptLib.MultKey is too big"},
        {&TCryptLib::SetMultKey, &TCryptLib::MultKey, -1, "TCryptLib.MultKey is too big"},
    };
    // Each bad value throws and leaves the key at 1, which is neither the rejected value nor the
    // default.
    for (const auto& C : Bad) {
        SCOPED_TRACE(C.Message);
        TCryptLib Crypt;
        try {
            (Crypt.*C.Set)(C.Value);
            ADD_FAILURE() << "no error for " << C.Value;
        } catch (const ECryptError& Error) {
            EXPECT_STREQ(Error.what(), C.Message);
        }
        EXPECT_EQ((Crypt.*C.Get)(), 1);
    }
    TCryptLib Crypt;
    // Negative values other than -1 are accepted unchanged, as are both ends of the int32 range.
    for (std::int32_t Good : {-2, 1, INT_MIN, INT_MAX}) {
        Crypt.SetAddKey(Good);
        Crypt.SetMultKey(Good);
        EXPECT_EQ(Crypt.AddKey(), Good);
        EXPECT_EQ(Crypt.MultKey(), Good);
    }
}

TEST(CryptLib, PasswordLengthLimit) {
    TCryptLib Crypt;
    Crypt.SetPassword("ABCDEFGHIJKL");
    EXPECT_EQ(Crypt.Password(), "ABCDEFGHIJKL");
    try {
        Crypt.SetPassword("ABCDEFGHIJKLM");
        ADD_FAILURE() << "13 characters taken";
    } catch (const ECryptError& Error) {
        EXPECT_STREQ(Error.what(), "TCryptLib.Password is too long");
    }
    // A rejected phrase leaves the password empty, not at its previous value.
    EXPECT_EQ(Crypt.Password(), "");
    Crypt.SetPassword("");
    EXPECT_EQ(Crypt.Password(), "");
    // The empty key phrase makes all key words 0 and still scrambles both ways.
    EXPECT_EQ(Crypt.EncryptString(""), "");
    const std::string Text = Pattern(1000);
    EXPECT_EQ(Crypt.DecryptString(Crypt.EncryptString(Text)), Text);
}

TEST(CryptLib, KeysChangeTheResult) {
    const std::string Text = "masterkey";
    const std::string Reference = SettingsCrypt().EncryptString(Text);
    // Each call differs from the settings' values in one argument, and each such change must alter
    // the digits.
    EXPECT_NE(MakeCrypt("Kx4mQ9wT2Z", TSetting::CryptAddKey, TSetting::CryptMultKey).EncryptString(Text), Reference);
    EXPECT_NE(MakeCrypt(TSetting::CryptKeyPhrase, 27182819, TSetting::CryptMultKey).EncryptString(Text), Reference);
    EXPECT_NE(MakeCrypt(TSetting::CryptKeyPhrase, TSetting::CryptAddKey, 31415927).EncryptString(Text), Reference);
    // Other keys unscramble without error into some other text.
    EXPECT_NE(MakeCrypt("other", 5, 7).DecryptString(Reference), Text);
}
