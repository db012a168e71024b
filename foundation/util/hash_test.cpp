/*
 * Checks the hash functions against known digests, the fallback to SHA-1 when the provider fails,
 * and the hexadecimal writer. The vectors are shared by the normal and the failure tests, so one
 * input is tried on both paths. Provider failures are switched on through a setting in Crypto that
 * outlives a single call, which is why the fixture clears it after each test.
 */
#include "foundation/util/hash.h"
#include "foundation/util/sha1.h"
#include "foundation/util/text_utils.h"

#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// TearDown resets the injected failure so that it can't leak into the next test, and requires that
// no context or hash object is still open. A return path in HashString that skips a release fails
// here.
class HashTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Crypto::SetFailure(Crypto::Failure::None);
        EXPECT_EQ(Crypto::OpenContextCount(), 0);
        EXPECT_EQ(Crypto::OpenHashCount(), 0);
    }
};

// One input with its expected digests, each in the case its function produces: lower for SHA-1,
// upper for SHA-512.
struct Vector {
    std::string input;
    const char* sha1;
    const char* sha512;   // upper case; null when not listed
};

const std::vector<Vector>& Vectors()
{
    static const std::vector<Vector> vectors = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
         "47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
         "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "204A8FC6DDA82F0A0CED7BEB8E08A41657C16EF468B228A8279BE331A703C335"
         "96FD15C13B1B07F9AA1D3BEA57789CA031AD85C7A71DD70354EC631238CA3445"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "E718483D0CE769644E2E42C7BC15B4638E1F98B13B2044285632A803AFA973EB"
         "DE0FF244877EA60A4CB0432CE577C31BEB009C5C2C49AA2E4EADB217AD8CC09B"},
    };
    return vectors;
}

TEST_F(HashTest, StandardVectors)
{
    for (const Vector& v : Vectors()) {
        // Cut to 20 characters, since one input is a million letters long.
        SCOPED_TRACE(v.input.substr(0, 20));
        EXPECT_EQ(QVXUtl::HashStringSha1(v.input), v.sha1);
        EXPECT_EQ(QVXUtl::HashString(v.input), v.sha512);
    }
}

TEST_F(HashTest, ProviderFailureGivesTheSha1Form)
{
    // The two failures leave HashString at different depths: with AcquireContext nothing is open
    // yet, with CreateHash the context is and has to be released. The counts are therefore checked
    // after each failure, not just at the end.
    for (Crypto::Failure failure : {Crypto::Failure::AcquireContext, Crypto::Failure::CreateHash}) {
        Crypto::SetFailure(failure);
        for (const Vector& v : Vectors())
            EXPECT_EQ(QVXUtl::HashString(v.input), v.sha1);
        EXPECT_EQ(Crypto::OpenContextCount(), 0);
        EXPECT_EQ(Crypto::OpenHashCount(), 0);
    }
}

TEST_F(HashTest, BytesAreHashedAsTheyAre)
{
    EXPECT_NE(QVXUtl::HashString("Password"), QVXUtl::HashString("password"));
    // The explicit length 3 keeps the zero byte and the "b" in the string; a hash that stopped at
    // the zero would give equal results.
    EXPECT_NE(QVXUtl::HashStringSha1(std::string("a\0b", 3)), QVXUtl::HashStringSha1("a"));
    // Wide text goes through its UTF-8 form.
    EXPECT_EQ(QVXUtl::HashStringSha1(ToUtf8String(L"Gr\u00fc\u00dfe")), QVXUtl::HashStringSha1("Gr\xc3\xbc\xc3\x9f" "e"));
}

TEST_F(HashTest, Sha1OverPiecesMatchesOneCall)
{
    std::string message;
    for (int i = 0; i < 300; ++i)
        message += static_cast<char>(i * 7);
    // Lengths around the 64-byte block edge. Padding takes at least 9 bytes, so 55 still fits one
    // block (55 + 1 + 8 = 64) while 56 spills into a second; 119 is the same limit one block
    // later. Pieces of 13 don't divide 64, so the fifth one, bytes 52 to 64, crosses the edge.
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 300u}) {
        const std::string part = message.substr(0, length);
        QVXUtl::CSha1 whole;
        whole.Update(part.data(), part.size());
        whole.Final();
        QVXUtl::CSha1 pieces;
        for (std::size_t at = 0; at < part.size(); at += 13)
            pieces.Update(part.data() + at, std::min<std::size_t>(13, part.size() - at));
        pieces.Final();
        EXPECT_EQ(pieces.GetDigestText(), whole.GetDigestText()) << length;
    }
    QVXUtl::CSha1 sha1;
    sha1.Update("abc", 3);
    sha1.Final();
    EXPECT_EQ(sha1.GetDigestText(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // After Reset the object must hold nothing of "abc": Final without an Update gives the digest
    // of the empty string.
    sha1.Reset();
    sha1.Final();
    EXPECT_EQ(sha1.GetDigestText(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST_F(HashTest, BytesToHexWritesUpperCasePairs)
{
    // 0x00 and 0x0F show that leading zeros are kept.
    const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(QVXUtl::BytesToHex(bytes, sizeof bytes), "000FA0FF");
    EXPECT_EQ(QVXUtl::BytesToHex(bytes, 0), "");
}

} // namespace
