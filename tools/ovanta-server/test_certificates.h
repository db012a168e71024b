#pragma once
// Certificates generated at test time (never committed): a test CA and
// leaf certificates for 127.0.0.1 that are valid, expired, for another name,
// self-signed or revoked, with the CA's CRL. EC P-256 keys keep it fast.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace Vorlane::Testing {

enum class CertificateKind { Valid, Expired, WrongName, SelfSigned, Revoked };

struct CertificateFiles {
    std::filesystem::path chain; // leaf, then the CA unless self-signed (PEM)
    std::filesystem::path key;   // the leaf's private key (PEM)
};

class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // Issues a leaf and writes <dir>/<name>.pem and <dir>/<name>.key.
    CertificateFiles Issue(CertificateKind kind, const std::filesystem::path& dir, const std::string& name);

    // <dir>/ca.pem: the CA certificate; <dir>/crl.pem: its CRL listing every
    // certificate issued as Revoked so far.
    std::filesystem::path WriteCaCertificate(const std::filesystem::path& dir) const;
    std::filesystem::path WriteCrl(const std::filesystem::path& dir) const;

private:
    EVP_PKEY* m_caKey = nullptr;
    X509* m_caCertificate = nullptr;
    long m_nextSerial = 2;
    std::vector<long> m_revoked;
};

} // namespace Vorlane::Testing
