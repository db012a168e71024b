// Server certificates: the classes of problems, their waivers, and HTTPS
// against the test server with generated certificates.

#include "platform/wininet/certificate_check.h"
#include "platform/wininet/wininet.h"

#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_certificates.h"
#include "tools/ovanta-server/test_requests.h"

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using namespace WinInet::Detail;
using Vorlane::Testing::CertificateKind;

constexpr DWORD kAllIgnoreFlags = SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_UNKNOWN_CA
                                | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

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
        EXPECT_EQ(CertificateError(c.problems, kAllIgnoreFlags & ~c.ownFlag), c.error) << c.problems;
        if (c.ownFlag) {
            EXPECT_EQ(CertificateError(c.problems, c.ownFlag), 0u) << c.problems;
        }
    }
    EXPECT_EQ(CertificateError(0, 0), 0u);
    EXPECT_EQ(CertificateError(kCertDateInvalid | kCertNameInvalid, 0), static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_ERRORS));
    EXPECT_EQ(CertificateError(kCertDateInvalid | kCertNameInvalid, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID),
              static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_CN_INVALID));
    EXPECT_EQ(CertificateError(kCertOtherInvalid, kAllIgnoreFlags), static_cast<DWORD>(ERROR_INTERNET_SEC_INVALID_CERT));
}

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
        ASSERT_TRUE(m_server->Started());
        const auto ssl = Vorlane::Testing::CurrentRoot() / "ssl";
        std::filesystem::create_directories(ssl / "certs");
        std::filesystem::copy_file(m_pki.WriteCaCertificate(dir), ssl / "certs" / "test-ca.pem");
    }

    void UseCertificate(CertificateKind kind, const std::string& name)
    {
        const auto files = m_pki.Issue(kind, Vorlane::Testing::CurrentRoot() / "pki", name);
        std::string error;
        ASSERT_TRUE((*m_server)->SwapCertificate(files.chain.string(), files.key.string(), error)) << error;
    }

    void PublishCrl()
    {
        const auto crl = Vorlane::Testing::CurrentRoot() / "ssl" / "crl";
        std::filesystem::create_directories(crl);
        std::filesystem::copy_file(m_pki.WriteCrl(Vorlane::Testing::CurrentRoot() / "pki"), crl / "test-ca.crl.pem",
                                   std::filesystem::copy_options::overwrite_existing);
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
        DWORD flags = 0;
        DWORD length = sizeof(flags);
        InternetQueryOption(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &length);
        flags |= securityFlags;
        InternetSetOption(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
        DWORD error = 0;
        if (!HttpSendRequest(request, nullptr, 0, nullptr, 0)) {
            error = GetLastError();
        } else {
            char buffer[512];
            DWORD read = 0;
            if (!InternetReadFile(request, buffer, sizeof(buffer), &read) || read == 0)
                error = ERROR_READ_FAULT;
        }
        for (HINTERNET h : {request, connection, session})
            InternetCloseHandle(h);
        return error;
    }

    Vorlane::Testing::TestPki m_pki;
    Vorlane::Testing::CertificateFiles m_valid;
    std::unique_ptr<Vorlane::Testing::OvantaServerInstance> m_server;
};

TEST_F(SecureRequest, AValidCertificateFromTheMachinesStoreIsAccepted)
{
    EXPECT_EQ(Get(0, 0), 0u);
    PublishCrl();
    EXPECT_EQ(Get(0, 0), 0u);
}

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
        EXPECT_EQ(Get(0, kAllIgnoreFlags & ~c.ownFlag), c.error) << c.name;
        EXPECT_EQ(Get(0, c.ownFlag), 0u) << c.name;
    }
}

TEST_F(SecureRequest, TheRequestFlagsWaiveNameAndDateProblems)
{
    UseCertificate(CertificateKind::WrongName, "wrong-name");
    EXPECT_EQ(Get(INTERNET_FLAG_IGNORE_CERT_DATE_INVALID, 0), static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_CN_INVALID));
    EXPECT_EQ(Get(INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0), 0u);
    UseCertificate(CertificateKind::Expired, "expired");
    EXPECT_EQ(Get(INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0), static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_DATE_INVALID));
    EXPECT_EQ(Get(INTERNET_FLAG_IGNORE_CERT_DATE_INVALID, 0), 0u);
}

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
    ASSERT_TRUE(HttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    INTERNET_BUFFERS in {};
    in.dwStructSize = sizeof(in);
    in.dwBufferTotal = static_cast<DWORD>(body.size());
    ASSERT_TRUE(HttpSendRequestEx(request, &in, nullptr, 0, 0)) << GetLastError();
    DWORD error = 0;
    for (size_t offset = 0; offset < body.size() && !error; offset += 1 << 20) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<size_t>(1 << 20, body.size() - offset));
        if (!InternetWriteFile(request, body.data() + offset, size, &written))
            error = GetLastError();
    }
    if (!error && !HttpEndRequest(request, nullptr, 0, 0))
        error = GetLastError();
    EXPECT_TRUE(error == ERROR_INTERNET_CONNECTION_RESET || error == ERROR_INTERNET_CONNECTION_ABORTED) << error;
    for (HINTERNET h : {request, connection, session})
        InternetCloseHandle(h);
}

} // namespace
