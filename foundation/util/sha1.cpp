/*
 * Computes a SHA-1 digest piece by piece. Update collects bytes into a 64-byte block, and
 * Transform folds each full block into the five state words. Final sends the padding through
 * Update as well, then writes the state out as the digest. The order is Reset (or construction),
 * any number of Updates, Final, then reading the digest.
 */
#include "foundation/util/sha1.h"

#include "foundation/util/hash.h"

#include <algorithm>
#include <cstring>

namespace QVXUtl {
namespace {

// bits must lie between 1 and 31, since a shift by 32 is undefined.
constexpr std::uint32_t Rotl(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

} // namespace

CSha1::CSha1() { Reset(); }

void CSha1::Reset()
{
    m_state[0] = 0x67452301u;
    m_state[1] = 0xEFCDAB89u;
    m_state[2] = 0x98BADCFEu;
    m_state[3] = 0x10325476u;
    m_state[4] = 0xC3D2E1F0u;
    m_count[0] = m_count[1] = 0;
    std::memset(m_buffer, 0, sizeof m_buffer);
    std::memset(m_digest, 0, sizeof m_digest);
}

void CSha1::Transform(const std::uint8_t block[64])
{
    std::uint32_t w[80];
    // Bytes are joined high byte first, whatever the machine's own order. The casts come before
    // the shifts so that a high byte is not shifted into the sign of an int.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | static_cast<std::uint32_t>(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i)
        w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    // Adding to the old state, rather than replacing it, chains each block to those before it. The
    // sums wrap at 32 bits by design.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
}

void CSha1::Update(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Bytes already waiting in the buffer, read before the count changes: after 70 bytes the count
    // is 560 bits, and 70 & 63 gives 6.
    std::size_t used = (m_count[0] >> 3) & 63;
    // The 64-bit sum carries from the low word into the high one.
    const std::uint64_t bits = (static_cast<std::uint64_t>(m_count[1]) << 32 | m_count[0]) +
                               (static_cast<std::uint64_t>(length) << 3);
    m_count[0] = static_cast<std::uint32_t>(bits);
    m_count[1] = static_cast<std::uint32_t>(bits >> 32);

    while (length > 0) {
        const std::size_t take = std::min<std::size_t>(64 - used, length);
        std::memcpy(m_buffer + used, bytes, take);
        used += take;
        bytes += take;
        length -= take;
        if (used == 64) {
            Transform(m_buffer);
            used = 0;
        }
    }
}

void CSha1::Final()
{
    // The length is saved first because the padding below goes through Update and is counted too.
    std::uint8_t length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<std::uint8_t>(m_count[1] >> (24 - 8 * i));
        length[4 + i] = static_cast<std::uint8_t>(m_count[0] >> (24 - 8 * i));
    }
    const std::uint8_t mark = 0x80;
    Update(&mark, 1);
    const std::uint8_t zero = 0;
    // Stops at 56 so that the 8 length bytes complete a block. A 3-byte message gets the mark and
    // 52 zeros; a 56-byte one gets the mark and 63 zeros, ending in a second block.
    while (((m_count[0] >> 3) & 63) != 56)
        Update(&zero, 1);
    Update(length, sizeof length);
    for (std::size_t i = 0; i < kDigestSize; ++i)
        m_digest[i] = static_cast<std::uint8_t>(m_state[i / 4] >> (24 - 8 * (i % 4)));
}

std::string CSha1::GetDigestText() const { return BytesToHex(m_digest, kDigestSize); }

} // namespace QVXUtl
