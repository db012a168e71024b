// Server certificates: the classes of problems, their waivers, and HTTPS
// against the test server with generated certificates.

#include "platform/wininet/certificate_chain.h"
#include "platform/wininet/certificate_check.h"
#include "platform/wininet/connection_pool.h"
#include "platform/wininet/wininet.h"

#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_certificates.h"
#include "tools/ovanta-server/test_requests.h"

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace WinInet::Detail;
using Vorlane::Testing::CertificateKind;

// The four waivers together. Tests take one class's own flag out of this mask to show that the
// other three do not cover for it.
constexpr DWORD kAllIgnoreFlags = SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_UNKNOWN_CA
                                | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

// Puts each class through CertificateError without flags, with every flag except its own, and with
// its own flag alone. The checks after the loop cover no problem at all and two problems at once.
TEST(CertificateCheck, EachFlagWaivesItsOwnClassOnly)
{
    const struct {
        unsigned problems;
        DWORD ownFlag;
        DWORD error;
    } cases[] = {
        {kCertDateInvalid, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {kCertNameInvalid, SECURITY_FLAG_IGNORE_CERT_CN_INVALID, ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {kCertUnknownCa, SECURITY_FLAG_IGNORE_UNKNOWN_CA, ERROR_INTERNET_INVALID_CA},
        {kCertRevoked, SECURITY_FLAG_IGNORE_REVOCATION, ERROR_INTERNET_SEC_CERT_REVOKED},
        {kCertRevocationUnknown, SECURITY_FLAG_IGNORE_REVOCATION, ERROR_INTERNET_SEC_CERT_REV_FAILED},
        {kCertOtherInvalid, 0, ERROR_INTERNET_SEC_INVALID_CERT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CertificateError(c.problems, 0), c.error) << c.problems;
        // For kCertOtherInvalid ownFlag is 0, so the mask loses nothing and all four flags are
        // set; the error must still come back.
        EXPECT_EQ(CertificateError(c.problems, kAllIgnoreFlags & ~c.ownFlag), c.error) << c.problems;
        // A class without a waiver is left out here, as a call with flag 0 would return its error
        // and not 0.
        if (c.ownFlag) {
            EXPECT_EQ(CertificateError(c.problems, c.ownFlag), 0u) << c.problems;
        }
    }
    EXPECT_EQ(CertificateError(0, 0), 0u);
    EXPECT_EQ(CertificateError(kCertDateInvalid | kCertNameInvalid, 0), static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_ERRORS));
    // Waiving comes before counting: binary 11 without the date bit is 10, a single class, so the
    // name's own error replaces the general one.
    EXPECT_EQ(CertificateError(kCertDateInvalid | kCertNameInvalid, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID),
              static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_CN_INVALID));
    EXPECT_EQ(CertificateError(kCertOtherInvalid, kAllIgnoreFlags), static_cast<DWORD>(ERROR_INTERNET_SEC_INVALID_CERT));
}

// The last two rows guard the less obvious choices: a missing CRL is no problem at all, and a bad
// signature has no case of its own in ProblemOfVerifyError but reaches its default.
TEST(CertificateCheck, OpenSslErrorsFallIntoTheirClasses)
{
    const struct {
        int error;
        unsigned problem;
    } cases[] = {
        {X509_V_ERR_CERT_HAS_EXPIRED, kCertDateInvalid},
        {X509_V_ERR_CERT_NOT_YET_VALID, kCertDateInvalid},
        {X509_V_ERR_HOSTNAME_MISMATCH, kCertNameInvalid},
        {X509_V_ERR_IP_ADDRESS_MISMATCH, kCertNameInvalid},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, kCertUnknownCa},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, kCertUnknownCa},
        {X509_V_ERR_CERT_REVOKED, kCertRevoked},
        {X509_V_ERR_CRL_HAS_EXPIRED, kCertRevocationUnknown},
        {X509_V_ERR_UNABLE_TO_GET_CRL, 0},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, kCertOtherInvalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProblemOfVerifyError(c.error), c.problem) << c.error;
}

// Two rows part from the problem classes. A missing CRL sets a trust bit although it is no
// problem, and a host name mismatch is a problem but sets no bit, because it says nothing about
// the chain itself.
TEST(CertificateCheck, OpenSslErrorsGiveTheirTrustBits)
{
    const struct {
        int error;
        DWORD bit;
    } cases[] = {
        {X509_V_ERR_CERT_HAS_EXPIRED, CERT_TRUST_IS_NOT_TIME_VALID},
        {X509_V_ERR_CERT_NOT_YET_VALID, CERT_TRUST_IS_NOT_TIME_VALID},
        {X509_V_ERR_CERT_REVOKED, CERT_TRUST_IS_REVOKED},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
        {X509_V_ERR_INVALID_PURPOSE, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, CERT_TRUST_IS_UNTRUSTED_ROOT},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, CERT_TRUST_IS_UNTRUSTED_ROOT},
        {X509_V_ERR_UNABLE_TO_GET_CRL, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, CERT_TRUST_IS_PARTIAL_CHAIN},
        {X509_V_ERR_HOSTNAME_MISMATCH, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrustErrorOfVerifyError(c.error), c.bit) << c.error;
}

// Builds a chain context directly from issued certificates, with no request or handshake, and
// reads names out of it. The lengths CertGetNameStringW returns include the terminating null.
TEST(CertificateChain, NamesAreMeasuredCutAndFreed)
{
    Vorlane::Testing::TestPki pki;
    const auto files = pki.Issue(CertificateKind::Valid, Vorlane::Testing::CurrentRoot(), "leaf");
    FILE* pem = std::fopen(files.chain.c_str(), "r");
    ASSERT_NE(pem, nullptr);
    std::vector<std::string> der;
    // The blocks are read in file order, which has to be leaf first because NewChainContext takes
    // its input that way. PEM_read_X509 returns null when no further certificate is found, and
    // that ends the loop.
    while (X509* certificate = PEM_read_X509(pem, nullptr, nullptr, nullptr)) {
        unsigned char* data = nullptr;
        const int length = i2d_X509(certificate, &data);
        der.emplace_back(reinterpret_cast<char*>(data), static_cast<size_t>(length));
        OPENSSL_free(data);
        X509_free(certificate);
    }
    std::fclose(pem);
    // One leaf and its CA; the element indexes 0 and 1 used below depend on this count.
    ASSERT_EQ(der.size(), 2u);
    // Nothing was verified here. The revoked status is just a recognisable value that must turn up
    // again on the chain's elements.
    PCCERT_CHAIN_CONTEXT chain = NewChainContext(der, CERT_TRUST_IS_REVOKED, 0);
    // Expecting exactly 1 also requires that no context was left open before this test.
    EXPECT_EQ(WinInet::OpenChainContextCount(), 1);
    ASSERT_EQ(chain->cChain, 1u);
    ASSERT_EQ(chain->rgpChain[0]->cElement, 2u);
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[1]->TrustStatus.dwErrorStatus, CERT_TRUST_IS_REVOKED);
    PCCERT_CONTEXT leaf = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    PCCERT_CONTEXT ca = chain->rgpChain[0]->rgpElement[1]->pCertContext;
    EXPECT_EQ(CertGetNameStringW(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0), 10u);
    wchar_t name[128];
    // CERT_NAME_ISSUER_FLAG switches from the subject to the issuer. "Vorlane Test CA" has 15
    // characters, so 16 are returned.
    EXPECT_EQ(CertGetNameStringW(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, 128), 16u);
    EXPECT_EQ(std::wstring(name), L"Vorlane Test CA");
    EXPECT_EQ(CertGetNameStringW(ca, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128), 16u);
    // Room for 4 leaves 3 characters and the terminator. The result is the count written, not the
    // 10 the whole name needs.
    EXPECT_EQ(CertGetNameStringW(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 4), 4u);
    EXPECT_EQ(std::wstring(name), L"127");
    // A null certificate still yields a terminated empty string, whose terminator alone makes the
    // count 1.
    EXPECT_EQ(CertGetNameStringW(nullptr, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128), 1u);
    EXPECT_EQ(std::wstring(name), L"");
    CertFreeCertificateChain(chain);
    EXPECT_EQ(WinInet::OpenChainContextCount(), 0);
}

// Runs an HTTPS test server and sends real requests to it. SetUp starts it with a valid
// certificate and installs the CA on the client side; UseCertificate and PublishCrl then change
// what the next handshake meets. Get reports only the outcome of a request, while Head also
// collects what the certificate options tell.
class SecureRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto dir = Vorlane::Testing::CurrentRoot() / "pki";
        m_valid = m_pki.Issue(CertificateKind::Valid, dir, "valid");
        m_server = std::make_unique<Vorlane::Testing::OvantaServerInstance>("server", [&](auto& c) {
            c.https = true;
            c.tlsChainFile = m_valid.chain.string();
            c.tlsKeyFile = m_valid.key.string();
        });
        // A failed assertion in SetUp makes gtest skip the test body, so no test uses a server
        // that did not start.
        ASSERT_TRUE(m_server->Started());
        const auto ssl = Vorlane::Testing::CurrentRoot() / "ssl";
        std::filesystem::create_directories(ssl / "certs");
        // PrepareTlsContext reads ssl/certs under the root. Without the test CA there, even the
        // valid certificate would be refused for an unknown issuer.
        std::filesystem::copy_file(m_pki.WriteCaCertificate(dir), ssl / "certs" / "test-ca.pem");
    }

    // Swaps the certificate of the running server. ASSERT_TRUE leaves only this function: after a
    // failed swap the test is marked as failed, but its remaining lines still run.
    void UseCertificate(CertificateKind kind, const std::string& name)
    {
        const auto files = m_pki.Issue(kind, Vorlane::Testing::CurrentRoot() / "pki", name);
        std::string error;
        ASSERT_TRUE((*m_server)->SwapCertificate(files.chain.string(), files.key.string(), error)) << error;
    }

    // From the first CRL on, newly prepared contexts check revocation, because PrepareTlsContext
    // turns the check on only when it has loaded one.
    void PublishCrl()
    {
        const auto crl = Vorlane::Testing::CurrentRoot() / "ssl" / "crl";
        std::filesystem::create_directories(crl);
        // Overwriting lets a test publish more than once.
        std::filesystem::copy_file(m_pki.WriteCrl(Vorlane::Testing::CurrentRoot() / "pki"), crl / "test-ca.crl.pem",
                                   std::filesystem::copy_options::overwrite_existing);
        // Connections kept alive were checked without the list.
        WinInet::Detail::DropIdleLinks();
    }

    // The error of one GET, 0 when the reply arrived.
    DWORD Get(DWORD requestFlags, DWORD securityFlags)
    {
        HINTERNET session = InternetOpen(L"HttpClient", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        HINTERNET connection = InternetConnect(session, L"127.0.0.1", (*m_server)->TlsPort(), nullptr, nullptr,
                                               INTERNET_SERVICE_HTTP, 0, 0);
        const std::wstring object = Win32::WideFromUtf8("/rest?" + Vorlane::Testing::QueryString(
            Vorlane::Testing::SignedParameters("Ovanta.Info.Version", {})));
        LPCWSTR accept[] = {L"*/*", nullptr};
        HINTERNET request = HttpOpenRequest(connection, L"GET", object.c_str(), nullptr, nullptr, accept,
                                            INTERNET_FLAG_SECURE | requestFlags, 0);
        // The current flags are read first and the waivers added to them, so that those given
        // through requestFlags are not lost when the option is set.
        DWORD flags = 0;
        DWORD length = sizeof(flags);
        InternetQueryOption(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &length);
        flags |= securityFlags;
        InternetSetOption(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
        DWORD error = 0;
        if (!HttpSendRequest(request, nullptr, 0, nullptr, 0)) {
            // Read straight after the failed call, before closing the handles can change the last
            // error.
            error = GetLastError();
        } else {
            char buffer[512];
            DWORD read = 0;
            // A reply without a single byte of body counts as an error too, so a result of 0 means
            // that data arrived.
            if (!InternetReadFile(request, buffer, sizeof(buffer), &read) || read == 0)
                error = ERROR_READ_FAULT;
        }
        // Handles are closed from the inside out: the request, its connection, then the session.
        for (HINTERNET h : {request, connection, session})
            InternetCloseHandle(h);
        return error;
    }

    // What the certificate options tell after one HEAD.
    struct Captured {
        DWORD sendError = 0;
        std::string text;
        // The error and the size reported when the buffer for the description is too small.
        DWORD shortError = 0;
        DWORD shortSize = 0;
        // Neither status can be mistaken for "no error" when the query fails, since 0 is an
        // expected value in the tests.
        DWORD errorStatus = 0xFFFFFFFF;
        DWORD infoStatus = 0xFFFFFFFF;
        std::vector<std::pair<std::wstring, std::wstring>> names; // subject, issuer
    };

    // Queries the options whether or not the send worked, because VerifyChain captures the peer
    // before it refuses it.
    Captured Head()
    {
        Captured result;
        HINTERNET session = InternetOpen(L"Test Certificate Info", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        HINTERNET connection = InternetConnect(session, L"127.0.0.1", (*m_server)->TlsPort(), nullptr, nullptr,
                                               INTERNET_SERVICE_HTTP, INTERNET_FLAG_SECURE, 0);
        HINTERNET request = HttpOpenRequest(connection, L"HEAD", L"127.0.0.1", nullptr, nullptr, nullptr,
                                            INTERNET_FLAG_SECURE, 0);
        if (!HttpSendRequest(request, nullptr, 0, nullptr, 0))
            result.sendError = GetLastError();
        // Too small on purpose: "Subject:" and its line feed alone take 9 bytes. The query has to
        // fail and report the size it needs.
        char small[8];
        result.shortSize = sizeof(small);
        if (!InternetQueryOption(request, INTERNET_OPTION_SECURITY_CERTIFICATE, small, &result.shortSize))
            result.shortError = GetLastError();
        std::string buffer(4096, '\0');
        DWORD size = static_cast<DWORD>(buffer.size());
        // Assigning from c_str stops at the terminator, so text does not carry the rest of the
        // 4096 bytes.
        if (InternetQueryOption(request, INTERNET_OPTION_SECURITY_CERTIFICATE, buffer.data(), &size))
            result.text = buffer.c_str();
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        DWORD chainSize = sizeof(chain);
        // The option stores a pointer to a chain context that the caller then owns, which is why
        // it is freed below.
        if (InternetQueryOption(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &chainSize) && chain) {
            result.errorStatus = chain->TrustStatus.dwErrorStatus;
            result.infoStatus = chain->TrustStatus.dwInfoStatus;
            for (DWORD i = 0; i < chain->cChain; ++i)
                for (DWORD j = 0; j < chain->rgpChain[i]->cElement; ++j) {
                    PCCERT_CONTEXT certificate = chain->rgpChain[i]->rgpElement[j]->pCertContext;
                    wchar_t subject[128];
                    wchar_t issuer[128];
                    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, 128);
                    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr,
                                       issuer, 128);
                    // The names are copied into strings here, so the result stays valid after the
                    // chain is freed.
                    result.names.emplace_back(subject, issuer);
                }
            CertFreeCertificateChain(chain);
        }
        for (HINTERNET h : {request, connection, session})
            InternetCloseHandle(h);
        return result;
    }

    // The CA certificate, the server certificates and the CRL all come from this one object, so
    // they belong together.
    Vorlane::Testing::TestPki m_pki;
    Vorlane::Testing::CertificateFiles m_valid;
    std::unique_ptr<Vorlane::Testing::OvantaServerInstance> m_server;
};

// The first request runs without a CRL and the second with one, which shows that turning on the
// revocation check does not refuse a certificate that is not revoked. PublishCrl drops the idle
// links, so the second request cannot just reuse the first one's connection.
TEST_F(SecureRequest, AValidCertificateFromTheMachinesStoreIsAccepted)
{
    EXPECT_EQ(Get(0, 0), 0u);
    PublishCrl();
    EXPECT_EQ(Get(0, 0), 0u);
}

// Only the request carrying the problem's own waiver may succeed. Revoked comes last because the
// CRL it publishes stays in place for whatever follows in the test.
TEST_F(SecureRequest, EachCertificateProblemHasItsErrorAndOnlyItsOwnWaiver)
{
    const struct {
        CertificateKind kind;
        const char* name;
        DWORD error;
        DWORD ownFlag;
    } cases[] = {
        {CertificateKind::Expired, "expired", ERROR_INTERNET_SEC_CERT_DATE_INVALID, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID},
        {CertificateKind::WrongName, "wrong-name", ERROR_INTERNET_SEC_CERT_CN_INVALID, SECURITY_FLAG_IGNORE_CERT_CN_INVALID},
        {CertificateKind::SelfSigned, "self-signed", ERROR_INTERNET_INVALID_CA, SECURITY_FLAG_IGNORE_UNKNOWN_CA},
        {CertificateKind::Revoked, "revoked", ERROR_INTERNET_SEC_CERT_REVOKED, SECURITY_FLAG_IGNORE_REVOCATION},
    };
    for (const auto& c : cases) {
        UseCertificate(c.kind, c.name);
        if (c.kind == CertificateKind::Revoked) {
            // Revocation is checked only where the issuer's CRL is present.
            EXPECT_EQ(Get(0, 0), 0u) << c.name;
            PublishCrl();
        }
        EXPECT_EQ(Get(0, 0), c.error) << c.name;
        // For the expired certificate this sets the revocation, unknown CA and name waivers, and
        // the date error must still come back.
        EXPECT_EQ(Get(0, kAllIgnoreFlags & ~c.ownFlag), c.error) << c.name;
        EXPECT_EQ(Get(0, c.ownFlag), 0u) << c.name;
        // The connection that passed under the waiver is not one for a request without it.
        EXPECT_EQ(Get(0, 0), c.error) << c.name;
    }
}

// Gives the waivers as flags of HttpOpenRequest and not through the security option; with
// securityFlags 0, Get adds none of its own. Each flag is first tried on the other's problem,
// where it must not help.
TEST_F(SecureRequest, TheRequestFlagsWaiveNameAndDateProblems)
{
    UseCertificate(CertificateKind::WrongName, "wrong-name");
    EXPECT_EQ(Get(INTERNET_FLAG_IGNORE_CERT_DATE_INVALID, 0), static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_CN_INVALID));
    EXPECT_EQ(Get(INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0), 0u);
    UseCertificate(CertificateKind::Expired, "expired");
    EXPECT_EQ(Get(INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0), static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_DATE_INVALID));
    EXPECT_EQ(Get(INTERNET_FLAG_IGNORE_CERT_DATE_INVALID, 0), 0u);
}

// The password alone is 2 << 20, or 2097152, bytes, so the body is far larger than the 1000 given
// to the fault rule and the reset comes while the upload is under way.
TEST_F(SecureRequest, AResetDuringASecurePostIsAnErrorOfTheRequest)
{
    (*m_server)->AddFault(Vorlane::OvantaServer::FaultRule::ResetAfterBody(1000).On("Ovanta.Auth.Authenticate"));
    HINTERNET session = InternetOpen(L"HttpClient", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET connection = InternetConnect(session, L"127.0.0.1", (*m_server)->TlsPort(), nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0);
    LPCWSTR accept[] = {L"*/*", nullptr};
    HINTERNET request = HttpOpenRequest(connection, L"POST", L"/rest", nullptr, nullptr, accept, INTERNET_FLAG_SECURE, 0);
    std::string body = Vorlane::Testing::MultipartBody(Vorlane::Testing::SignedParameters(
        "Ovanta.Auth.Authenticate", {{"userName", "alice"}, {"password", std::string(2 << 20, 'p')}}));
    const std::wstring headers = L"Content-Type: multipart/form-data; boundary=7d44e178b0434\r\nContent-length: "
                               + std::to_wstring(body.size());
    // A length of -1 tells the call that the header text is null-terminated.
    ASSERT_TRUE(HttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    INTERNET_BUFFERS in {};
    in.dwStructSize = sizeof(in);
    // The body follows in pieces, so its total size has to be announced up front.
    in.dwBufferTotal = static_cast<DWORD>(body.size());
    ASSERT_TRUE(HttpSendRequestEx(request, &in, nullptr, 0, 0)) << GetLastError();
    DWORD error = 0;
    // Writes pieces of at most 1 MiB. The password fills 2 MiB and the other form data comes on
    // top, so it takes at least three writes unless one fails first.
    for (size_t offset = 0; offset < body.size() && !error; offset += 1 << 20) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<size_t>(1 << 20, body.size() - offset));
        if (!InternetWriteFile(request, body.data() + offset, size, &written))
            error = GetLastError();
    }
    // Written data may be buffered on its way, so the reset can show up in a write or only when
    // the request is ended. The first call that fails supplies the error.
    if (!error && !HttpEndRequest(request, nullptr, 0, 0))
        error = GetLastError();
    // Which of the two errors appears depends on when the reset is noticed, so both are accepted.
    EXPECT_TRUE(error == ERROR_INTERNET_CONNECTION_RESET || error == ERROR_INTERNET_CONNECTION_ABORTED) << error;
    for (HINTERNET h : {request, connection, session})
        InternetCloseHandle(h);
}

// Compares what Head collected for an accepted peer and for two refused ones. The expected chain
// is the leaf with its CA, or a single certificate when it signed itself.
TEST_F(SecureRequest, TheCertificateOptionsDescribeThePeerAlsoAfterARefusal)
{
    // The HEAD's target is the host name as given.
    m_server->ExpectViolation("path");
    const struct {
        CertificateKind kind;
        const char* name;
        DWORD sendError;
        DWORD errorStatus;
        DWORD infoStatus;
        size_t certificates;
    } cases[] = {
        {CertificateKind::Valid, "valid-again", 0, 0, 0, 2},
        {CertificateKind::SelfSigned, "self-signed", ERROR_INTERNET_INVALID_CA, CERT_TRUST_IS_UNTRUSTED_ROOT,
         CERT_TRUST_IS_SELF_SIGNED, 1},
        {CertificateKind::Expired, "expired", ERROR_INTERNET_SEC_CERT_DATE_INVALID, CERT_TRUST_IS_NOT_TIME_VALID, 0, 2},
    };
    for (const auto& c : cases) {
        UseCertificate(c.kind, c.name);
        const Captured captured = Head();
        EXPECT_EQ(captured.sendError, c.sendError) << c.name;
        EXPECT_EQ(captured.shortError, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << c.name;
        // The size reported for the short buffer must be exact: the length of the full text plus
        // one for the terminator.
        EXPECT_EQ(captured.shortSize, captured.text.size() + 1) << c.name;
        // Looks only for the parts that hold in every case. The prefix "TLSv1" matches whichever
        // TLS 1.x version was negotiated.
        for (const char* part : {"Subject:\n", "127.0.0.1\n", "Issuer:\n", "Effective Date:\t", "Expiration Date:\t",
                                 "Security Protocol:\tTLSv1", "Encryption Type:\t", "Privacy Strength:\t"})
            EXPECT_NE(captured.text.find(part), std::string::npos) << c.name << ": " << part << "\n" << captured.text;
        EXPECT_LT(captured.text.find("Expiration Date"), captured.text.find("Security Protocol")) << c.name;
        EXPECT_EQ(captured.errorStatus, c.errorStatus) << c.name;
        EXPECT_EQ(captured.infoStatus, c.infoStatus) << c.name;
        // Has to be an assertion that stops the test, since the lines below index into names.
        ASSERT_EQ(captured.names.size(), c.certificates) << c.name;
        EXPECT_EQ(captured.names[0].first, L"127.0.0.1") << c.name;
        if (c.certificates == 2) {
            // The leaf's issuer is the chain's second certificate.
            EXPECT_EQ(captured.names[0].second, captured.names[1].first) << c.name;
            EXPECT_FALSE(captured.names[1].first.empty()) << c.name;
        } else {
            // A self-signed certificate names itself as its issuer.
            EXPECT_EQ(captured.names[0].second, L"127.0.0.1") << c.name;
        }
    }
    // Head frees each chain it receives, so none may remain open after the three cases.
    EXPECT_EQ(WinInet::OpenChainContextCount(), 0);
}

// The request is opened but never sent, so there is no peer to describe and its state is wrong. A
// connection handle is refused for its type instead.
TEST_F(SecureRequest, TheCertificateOptionsNeedASecureSendAndARequestHandle)
{
    HINTERNET session = InternetOpen(L"HttpClient", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET connection = InternetConnect(session, L"127.0.0.1", (*m_server)->TlsPort(), nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequest(connection, L"HEAD", L"/", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 0);
    char buffer[4096];
    for (DWORD option : {INTERNET_OPTION_SECURITY_CERTIFICATE, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT}) {
        DWORD size = sizeof(buffer);
        EXPECT_FALSE(InternetQueryOption(request, option, buffer, &size)) << option;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE)) << option;
        // The call above may have changed size, so it is set again before the next query.
        size = sizeof(buffer);
        EXPECT_FALSE(InternetQueryOption(connection, option, buffer, &size)) << option;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE)) << option;
    }
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // One byte cannot hold a pointer. Although the request is still unsent, the expected error is
    // the buffer's and not the state's, so the size has to be checked first. The needed size, 8 on
    // a 64-bit platform, comes back in size.
    DWORD size = 1;
    EXPECT_FALSE(InternetQueryOption(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, sizeof(chain));
    for (HINTERNET h : {request, connection, session})
        InternetCloseHandle(h);
}

} // namespace
