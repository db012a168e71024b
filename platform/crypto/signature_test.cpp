/*
 * Checks the trust verdict and the signer lookup against files that were really signed with
 * openssl. The suite makes its key pairs once and points the SSL variables at one root; each test
 * then builds a payload, signs it, perhaps damages it, writes it to the shared scratch folder and
 * reads it back through the Windows-style calls. Verdict and signer name are obtained separately,
 * so a refused file can still show a name. After every test the count of open signature objects
 * must be back at zero.
 */
#include "platform/crypto/signature.h"
#include "platform/crypto/test_signing.h"

#include "testing/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Crypto::Testing::KeyPair;

// Gives the same bytes on every run. The product alone would repeat every 256 bytes; the shifted
// term breaks that, so byte 0 is 0 but byte 256 is 2. A shorter payload is a prefix of a longer
// one.
std::vector<std::uint8_t> Payload(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
    return bytes;
}

// One test authority for the whole suite; SSL_CERT_FILE names only it.
class SignatureTest : public ::testing::Test {
protected:
    // The authorities come first, since each signer is issued with the key of one of them. The
    // environment is set before the first test runs, so every verdict in the suite is reached with
    // the same roots.
    static void SetUpTestSuite()
    {
        s_folder = new Vorlane::Testing::ScratchFolder("signature-test");
        const auto& f = s_folder->Path();
        s_root = Crypto::Testing::MakeAuthority(f, "root", "Test Root");
        // Never named in SSL_CERT_FILE, so a chain that ends here has no trusted root.
        s_stranger = Crypto::Testing::MakeAuthority(f, "stranger", "Unknown Root");
        s_publisher = Crypto::Testing::MakeSigner(f, "publisher", s_root, "/CN=Vorlane Corporation/O=Vorlane");
        s_lowerCase = Crypto::Testing::MakeSigner(f, "lower", s_root, "/CN=vorlane corporation");
        // Has no common name, which forces the display name to fall back on the organisation.
        s_orgOnly = Crypto::Testing::MakeSigner(f, "org", s_root, "/O=Vorlane Corporation/OU=Builds");
        s_noUsage = Crypto::Testing::MakeSigner(f, "nousage", s_root, "/CN=Vorlane Corporation", "");
        s_mail = Crypto::Testing::MakeSigner(f, "mail", s_root, "/CN=Vorlane Corporation", "emailProtection");
        s_untrusted = Crypto::Testing::MakeSigner(f, "untrusted", s_stranger, "/CN=Vorlane Corporation");
        // With days at -1 the end of validity lies a day before the moment of issue, so no waiting
        // is needed.
        s_expired = Crypto::Testing::MakeSigner(f, "expired", s_root, "/CN=Vorlane Corporation", "codeSigning", -1);
        ::setenv("SSL_CERT_FILE", s_root.certificate.c_str(), 1);
        ::setenv("SSL_CERT_DIR", (f / "no-such-folder").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    // When openssl fails the pair's paths are empty. The fatal assertion keeps the test body from
    // running with missing keys.
    void SetUp() override { ASSERT_FALSE(s_publisher.certificate.empty()) << "openssl could not make the test keys"; }
    // Catches a store, message, certificate or verification state that a test or helper opened and
    // did not close.
    void TearDown() override { EXPECT_EQ(Crypto::OpenSignatureObjectCount(), 0); }

    // Replaces a file of the same name, which lets the table tests reuse one name for all their
    // rows.
    std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const auto path = s_folder->Path() / name;
        EXPECT_TRUE(Crypto::Testing::WriteBytes(path, bytes));
        return path;
    }

    // Returns the verdict of the verify call: 0 for an accepted file, otherwise the error code.
    static LONG Verify(const std::filesystem::path& path)
    {
        const std::wstring wide = path.wstring();
        // Keeps a bare pointer to the path, so wide has to live until the closing call is done.
        WINTRUST_FILE_INFO file{sizeof(WINTRUST_FILE_INFO), wide.c_str(), nullptr, nullptr};
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG result = WinVerifyTrust(nullptr, &action, &data);
        // A verify action leaves state behind that has to be released by a second call with the
        // same data. The verdict is already saved, and the second call's own result is not used.
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(nullptr, &action, &data);
        return result;
    }

    // The signer's simple display name, found as the installer check finds it.
    static std::wstring SignerName(const std::filesystem::path& path)
    {
        const std::wstring wide = path.wstring();
        DWORD encoding = 0, content = 0, format = 0;
        HCERTSTORE store = nullptr;
        HCRYPTMSG message = nullptr;
        if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                              CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &message,
                              nullptr))
            return L"<no message>";
        // Stays in place if any later step fails. Together with the marker returned above, it
        // tells a failed query from a failed lookup in the test output.
        std::wstring name = L"<no signer>";
        DWORD size = 0;
        if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
            // Holds the structure and also the issuer and serial bytes it points to, so it must
            // stay alive until the search is over.
            std::vector<BYTE> buffer(size);
            if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
                const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
                // The search for a subject certificate compares issuer and serial number only; the
                // other fields can stay zero.
                CERT_INFO wanted{};
                wanted.Issuer = signer->Issuer;
                wanted.SerialNumber = signer->SerialNumber;
                if (PCCERT_CONTEXT certificate = CertFindCertificateInStore(
                        store, encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr)) {
                    // The first call only measures, and its count includes the closing null:
                    // "Vorlane Corporation" has 19 characters and gives 20.
                    const DWORD needed = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                                            nullptr, 0);
                    std::wstring text(needed, L'\0');
                    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text.data(), needed);
                    // Drops the closing null, which would otherwise be part of the string and make
                    // the comparison with the expected name fail.
                    text.resize(needed - 1);
                    name = text;
                    CertFreeCertificateContext(certificate);
                }
            }
        }
        // Reached on every path after a successful query, whether or not a signer was found.
        CertCloseStore(store, 0);
        CryptMsgClose(message);
        return name;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite. The key pairs below hold only
    // paths to files in this folder.
    static inline Vorlane::Testing::ScratchFolder* s_folder = nullptr;
    static inline KeyPair s_root, s_stranger, s_publisher, s_lowerCase, s_orgOnly, s_noUsage, s_mail, s_untrusted, s_expired;
};

// Name and trust are independent: the last three rows are refused yet still give the expected
// name, while the lower-case signer is trusted under a different one. A caller that cares who
// signed has to check both.
TEST_F(SignatureTest, SignersAreJudgedByChainUsageAndName)
{
    // The table refers to signers by position in this array, so a new one belongs at the end or
    // the indexes must change.
    const KeyPair* signers[] = {&s_publisher, &s_lowerCase, &s_orgOnly, &s_noUsage, &s_mail, &s_untrusted, &s_expired};
    const struct {
        const char* what;
        int signer;
        LONG trust;
        const wchar_t* name;
    } cases[] = {
        {"publisher", 0, 0, L"Vorlane Corporation"},
        {"name differing in case", 1, 0, L"vorlane corporation"},
        {"organisation when there is no common name", 2, 0, L"Vorlane Corporation"},
        {"no extended usage at all", 3, 0, L"Vorlane Corporation"},
        {"mail protection only", 4, CERT_E_WRONG_USAGE, L"Vorlane Corporation"},
        {"unknown root", 5, CERT_E_UNTRUSTEDROOT, L"Vorlane Corporation"},
        {"expired", 6, CERT_E_EXPIRED, L"Vorlane Corporation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Crypto::Testing::SignedBytes(Payload(70000), *signers[c.signer], s_folder->Path());
        ASSERT_FALSE(bytes.empty());
        const auto path = Write("signed.bin", bytes);
        EXPECT_EQ(Verify(path), c.trust);
        EXPECT_EQ(SignerName(path), c.name);
    }
}

// Two refusals are told apart. TRUST_E_NOSIGNATURE means that no usable signature was found at the
// end of the file, TRUST_E_BAD_DIGEST that one was read but was made over other bytes.
TEST_F(SignatureTest, DamagedFilesAreRefused)
{
    const auto good = Crypto::Testing::SignedBytes(Payload(4096), s_publisher, s_folder->Path());
    ASSERT_FALSE(good.empty());
    const auto other = Crypto::Testing::SignedBytes(Payload(4097), s_publisher, s_folder->Path());
    // What remains after the 4096 payload bytes and the 16-byte trailer: a file of 5612 bytes
    // holds a signature of 1500.
    const std::size_t signatureSize = good.size() - 4096 - 16;
    const std::vector<std::uint8_t> signature(good.begin() + 4096, good.end() - 16);

    auto tampered = good;
    // Offset 100 lies inside the payload, so signature and trailer stay intact and only the digest
    // can disagree.
    tampered[100] ^= 0x01;
    auto hugeLength = good;
    // The length fills the bytes from size - 16 to size - 9, lowest first. This is its highest
    // byte, so the claimed signature becomes far larger than the file.
    hugeLength[hugeLength.size() - 9] = 0x7F;
    // A complete trailer, 26 bytes in all with the payload, whose length field says 0.
    auto zeroLength = Crypto::Testing::WithSignature(Payload(10), {});
    auto cutTrailer = good;
    // Takes the last three bytes of the magic, so the file no longer ends in it.
    cutTrailer.resize(cutTrailer.size() - 3);
    // The trailer is well formed and its length of 300 is right; only the signature bytes
    // themselves are not a CMS message.
    auto garbage = Crypto::Testing::WithSignature(Payload(100), std::vector<std::uint8_t>(300, 0x30));
    // another payload's signature over these bytes
    auto swapped = Crypto::Testing::WithSignature(Payload(4096),
        std::vector<std::uint8_t>(other.begin() + 4097, other.end() - 16));
    // the payload signed twice over: the outer signature over other bytes
    auto lengthTooShort = good;
    // This is the lowest byte of the length. With a signature of 1500 bytes (0x05DC) it goes from
    // 0xDC to 0xDB, the length reads 1499, and the signature's first byte is counted as payload.
    lengthTooShort[lengthTooShort.size() - 16] = static_cast<std::uint8_t>((signatureSize - 1) & 0xFF);

    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        LONG trust;
    } cases[] = {
        {"unsigned", Payload(5000), TRUST_E_NOSIGNATURE},
        {"empty", {}, TRUST_E_NOSIGNATURE},
        {"one payload byte changed", tampered, TRUST_E_BAD_DIGEST},
        {"length past the start", hugeLength, TRUST_E_NOSIGNATURE},
        {"zero length", zeroLength, TRUST_E_NOSIGNATURE},
        {"trailer cut", cutTrailer, TRUST_E_NOSIGNATURE},
        {"garbage signature", garbage, TRUST_E_NOSIGNATURE},
        {"valid signature over other bytes", swapped, TRUST_E_BAD_DIGEST},
        {"length one short", lengthTooShort, TRUST_E_NOSIGNATURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = Write("damaged.bin", c.bytes);
        EXPECT_EQ(Verify(path), c.trust);
    }
    // The control: the untouched file is accepted, so the refusals above come from the damage and
    // not from the keys or the setup.
    EXPECT_EQ(Verify(Write("good.bin", good)), 0);
}

TEST_F(SignatureTest, LinksAndMissingFilesAreNotVerified)
{
    const auto good = Write("target.bin", Crypto::Testing::SignedBytes(Payload(100), s_publisher, s_folder->Path()));
    // Shows that the target itself is good, so the refusal of the link below is due to its being a
    // link.
    ASSERT_EQ(Verify(good), 0);
    const auto link = s_folder->Path() / "link.bin";
    std::filesystem::create_symlink(good, link);
    EXPECT_EQ(Verify(link), TRUST_E_SUBJECT_FORM_UNKNOWN);
    EXPECT_EQ(Verify(s_folder->Path() / "missing.bin"), TRUST_E_SUBJECT_FORM_UNKNOWN);
    EXPECT_EQ(Verify(s_folder->Path()), TRUST_E_SUBJECT_FORM_UNKNOWN);

    // Any GUID other than the generic verify action will do. The data is left all zero because the
    // action alone has to decide the result.
    GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    WINTRUST_DATA data{};
    EXPECT_EQ(WinVerifyTrust(nullptr, &unknown, &data), TRUST_E_ACTION_UNKNOWN);
}

TEST_F(SignatureTest, QueryAndLookUpFollowTheBufferProtocol)
{
    const auto path = Write("q.bin", Crypto::Testing::SignedBytes(Payload(10), s_publisher, s_folder->Path()));
    const std::wstring wide = path.wstring();
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    DWORD encoding = 0;
    // The format flags are 0, so no format is allowed and the query fails although the file is
    // properly signed.
    EXPECT_FALSE(CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                                  0, 0, &encoding, nullptr, nullptr, &store, &message, nullptr));
    const std::wstring plain = Write("plain.bin", Payload(64)).wstring();
    EXPECT_FALSE(CryptQueryObject(CERT_QUERY_OBJECT_FILE, plain.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                                  CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, nullptr, nullptr, &store, &message,
                                  nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_MATCH);
    // A failed query must leave the handles null, so that a caller has nothing to close.
    EXPECT_EQ(store, nullptr);

    ASSERT_TRUE(CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                                 CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, nullptr, nullptr, &store, &message,
                                 nullptr));
    // size goes in as the room available in count.
    DWORD count = 0, size = sizeof count;
    ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size));
    EXPECT_EQ(count, 1u);
    size = 0;
    ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
    // Room for the structure alone, without the issuer and serial bytes its pointers refer to, so
    // it is too small.
    std::vector<BYTE> small(sizeof(CMSG_SIGNER_INFO));
    DWORD smallSize = static_cast<DWORD>(small.size());
    EXPECT_FALSE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, small.data(), &smallSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    // The failed call still reports the full size needed, the same as the call with a null buffer,
    // so a caller can grow its buffer and try again.
    EXPECT_EQ(smallSize, size);
    // With one signer only index 0 exists.
    EXPECT_FALSE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 1, nullptr, &size));

    CERT_INFO nobody{};
    // Cannot match: the issuer is empty, and the serials that MakeSigner hands out start at 4097.
    BYTE serial[] = {1};
    nobody.SerialNumber = {1, serial};
    EXPECT_EQ(CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &nobody, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    CertCloseStore(store, 0);
    CryptMsgClose(message);
}

} // namespace
