#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace Kelvara {

// The scrambler's errors carry their message text alone.
class ECryptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns a byte string into upper-case hexadecimal text and back under a key phrase and two integer keys.
// This is obfuscation, not encryption: it keeps a password from being read at sight in a file, nothing more.
// Both programs must scramble with the same keys, so the algorithm is fixed to the bit: a linear congruential
// generator seeded from the key phrase, a running key word fed back with every scrambled byte, and a
// position-swapping pass over blocks of 32768 bytes.
class TCryptLib {
public:
    using TNotifyEvent = std::function<void(TCryptLib& Sender)>;

    static constexpr std::size_t MaxPasswordLength = 12;
    static constexpr std::size_t BlockSize = 32768;

    TCryptLib();
    virtual ~TCryptLib() = default;

    // Carried as values only; nothing reads them.
    const std::string& Infile() const { return Infile_; }
    void SetInfile(const std::string& Value) { Infile_ = Value; }
    const std::string& Outfile() const { return Outfile_; }
    void SetOutfile(const std::string& Value) { Outfile_ = Value; }
    bool Compression() const { return Compression_; }
    void SetCompression(bool Value) { Compression_ = Value; }
    const TNotifyEvent& OnBadPassword() const { return OnBadPassword_; }
    void SetOnBadPassword(TNotifyEvent Value) { OnBadPassword_ = std::move(Value); }

    // The key phrase, at most 12 bytes. A longer one empties it and throws "TCryptLib.Password is too long".
    const std::string& Password() const { return Password_; }
    void SetPassword(const std::string& Value);
    // 0 and -1 would make the key-word update degenerate: they set the key to 1 and throw.
    std::int32_t AddKey() const { return AddKey_; }
    void SetAddKey(std::int32_t Value);
    std::int32_t MultKey() const { return MultKey_; }
    void SetMultKey(std::int32_t Value);

    // Two upper-case hexadecimal digits per byte of Text; any byte value may occur. Never fails.
    std::string EncryptString(const std::string& Text) const;
    // Reverses EncryptString. Lower-case digits are accepted and a last odd character is ignored; a pair that
    // is not two hexadecimal digits throws "TCryptLib: decrypting error - not hexlook string".
    std::string DecryptString(const std::string& Text) const;

private:
    std::string Infile_;
    std::string Outfile_;
    std::string Password_;
    bool Compression_ = true;
    std::int32_t AddKey_;
    std::int32_t MultKey_;
    TNotifyEvent OnBadPassword_;
};

} // namespace Kelvara
