#pragma once
// SHA-1 (FIPS 180-4) in software: it needs no provider and cannot fail.

#include <cstddef>
#include <cstdint>
#include <string>

namespace QVXUtl {

class CSha1 {
public:
    static constexpr std::size_t kDigestSize = 20;

    CSha1();
    // Starts a new message.
    void Reset();
    // Adds bytes to the message; any number of calls.
    void Update(const void* data, std::size_t length);
    // Pads the message and computes the digest; Update must not follow
    // without a Reset.
    void Final();
    // The 20 digest bytes after Final.
    const std::uint8_t* GetDigest() const { return m_digest; }
    // The digest as 40 upper-case hexadecimal digits ("%02X" per byte).
    std::string GetDigestText() const;

private:
    void Transform(const std::uint8_t block[64]);

    std::uint32_t m_state[5];
    std::uint32_t m_count[2];        // message length in bits: low word, high word
    std::uint8_t m_buffer[64];
    std::uint8_t m_digest[kDigestSize];
};

} // namespace QVXUtl
