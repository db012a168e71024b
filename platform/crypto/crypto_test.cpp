/*
 * Exercises the hashing API end to end through its handles: acquire a provider context, create a
 * hash, feed it bytes, read the digest, then destroy the hash and release the context. Sha512 runs
 * that whole sequence and reports any failed step as an empty string, so tests can compare plain
 * text, while the other tests drive single calls to check error codes and output handles. The
 * failure switch and the handle counts outlive a single call, so the fixture resets the first and
 * checks the second after each test.
 */
#include "platform/crypto/crypto.h"

#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Each test must close what it opens: a handle left over shows up as a nonzero count in the
// teardown of the test that leaked it.
class CryptoTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // gtest also runs TearDown after a failed ASSERT, so a switch set by a test that stopped
        // early cannot reach the next one.
        Crypto::SetFailure(Crypto::Failure::None);
        EXPECT_EQ(Crypto::OpenContextCount(), 0);
        EXPECT_EQ(Crypto::OpenHashCount(), 0);
    }
};

// Two lowercase digits per byte with the leading zero kept, so 0x0a becomes "0a" and a 64-byte
// digest becomes 128 characters.
std::string Hex(const BYTE* data, DWORD length)
{
    std::string text;
    // Two digits and the terminator snprintf writes.
    char pair[3];
    for (DWORD i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        text += pair;
    }
    return text;
}

// The whole sequence as the hashing code runs it; empty on any failure.
std::string Sha512(const std::string& bytes)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return {};
    HCRYPTHASH hash = 0;
    std::string result;
    if (CryptCreateHash(provider, CALG_SHA_512, 0, 0, &hash)) {
        DWORD size = 0, sizeLength = sizeof size;
        BYTE digest[64];
        DWORD digestLength = sizeof digest;
        // The order matters: reading HP_HASHVAL ends the hashing, so the data has to go in first.
        // The size check in between stops the chain unless the digest is exactly the 64 bytes the
        // buffer holds.
        if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
            CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0) && size == 64 &&
            CryptGetHashParam(hash, HP_HASHVAL, digest, &digestLength, 0))
            result = Hex(digest, digestLength);
        // Reached whether or not the chain above succeeded, so a failure halfway still leaves no
        // open hash behind.
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return result;
}

TEST_F(CryptoTest, Sha512MatchesTheStandardVectors)
{
    // Zero bytes of input must still give a digest; an empty result here would mean that a step
    // failed.
    EXPECT_EQ(Sha512(""), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                          "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(Sha512("abc"), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                             "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
    // would end after "a". The second check shows that hashing goes by length and does not stop at
    // the NUL.
    EXPECT_EQ(Sha512(std::string("a\0b", 3)).size(), 128u);
    EXPECT_NE(Sha512(std::string("a\0b", 3)), Sha512("a"));
}

TEST_F(CryptoTest, SwitchesMakeAcquisitionOrHashCreationFail)
{
    Crypto::SetFailure(Crypto::Failure::AcquireContext);
    // A nonzero start value, so the later comparison with 0 proves that the failing call cleared
    // the handle.
    HCRYPTPROV provider = 123;
    EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
    EXPECT_EQ(provider, 0u);

    // This switch leaves acquisition working, so the failure can be pinned to the hash creation.
    Crypto::SetFailure(Crypto::Failure::CreateHash);
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 123;
    EXPECT_FALSE(CryptCreateHash(provider, CALG_SHA_512, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    EXPECT_EQ(hash, 0u);
    EXPECT_TRUE(CryptReleaseContext(provider, 0));

    Crypto::SetFailure(Crypto::Failure::None);
    EXPECT_EQ(Sha512("abc").size(), 128u);
}

TEST_F(CryptoTest, EnvironmentSwitchIsReadOnEachCall)
{
    ::setenv("VORLANE_CRYPTO_FAIL", "acquire", 1);
    EXPECT_EQ(Sha512("abc"), "");
    ::setenv("VORLANE_CRYPTO_FAIL", "create-hash", 1);
    EXPECT_EQ(Sha512("abc"), "");
    ::unsetenv("VORLANE_CRYPTO_FAIL");
    EXPECT_EQ(Sha512("abc").size(), 128u);
}

TEST_F(CryptoTest, RefusesWhatTheProviderDoesNotOffer)
{
    HCRYPTPROV provider = 0;
    // Each refusal below changes one thing in an otherwise acceptable call: the type, the provider
    // name, the container, then the missing verify flag.
    EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, 1, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
    EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, L"Some Other Provider", PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_FALSE(CryptAcquireContextW(&provider, L"container", nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, 0));

    // A null provider name is accepted, unlike the unknown name above.
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(provider, 0x8004 /* SHA-1 */, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    // One past the open handle is a value that was not handed out, so it must be rejected as a
    // provider before any hash is made.
    EXPECT_FALSE(CryptCreateHash(provider + 1, CALG_SHA_512, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    // A second release of the same handle has to fail; the count checked in teardown must also
    // still be 0, not -1.
    EXPECT_FALSE(CryptReleaseContext(provider, 0));
}

TEST_F(CryptoTest, DigestReadEndsTheHashAndAnswersSizeQueries)
{
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_512, 0, 0, &hash));
    // Fed in two pieces, "ab" and "c" must hash like "abc", whose digest starts with ddaf35a1.
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("ab"), 2, 0));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("c"), 1, 0));

    DWORD length = 0;
    // Neither this size query nor the short read below may use up the digest: the full read after
    // them still has to succeed.
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &length, 0));
    EXPECT_EQ(length, 64u);
    BYTE small[10];
    // The length goes in as the buffer's size and comes back as the size needed, here 10 in and 64
    // out, so it is set again before each read.
    length = sizeof small;
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, small, &length, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(length, 64u);

    BYTE digest[64];
    length = sizeof digest;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0));
    EXPECT_EQ(Hex(digest, 4), "ddaf35a1");
    // Once the digest has been read, more data is refused, and the repeated read below must return
    // the same digest as before.
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("d"), 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    length = sizeof digest;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0));
    EXPECT_EQ(Hex(digest, 4), "ddaf35a1");

    DWORD algorithm = 0, algorithmLength = sizeof algorithm;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &algorithmLength, 0));
    EXPECT_EQ(algorithm, CALG_SHA_512);
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

} // namespace
