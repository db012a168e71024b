/*
 * Builds a throwaway certificate authority in memory with OpenSSL and writes its leaf
 * certificates, keys, CA certificate and revocation list as PEM files. The constructor makes the
 * CA; Issue then signs a leaf with the CA key, or with the leaf's own key when self-signed, and
 * remembers the serial of a leaf meant to be revoked. WriteCrl lists the serials remembered up to
 * that moment, so it has to run after the Issue calls it should cover.
 */
#include "tools/ovanta-server/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace Vorlane::Testing {

namespace {

// In seconds, the unit X509_gmtime_adj takes its offsets in.
constexpr long kDay = 24 * 3600;

// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY* NewKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        throw std::runtime_error("cannot generate a key");
    return key;
}

// value uses the syntax of OpenSSL's configuration files, such as "critical,CA:TRUE". The context
// names the certificates from which a value like "hash" is worked out.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw std::runtime_error("cannot make a certificate extension");
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for key, named commonName, signed by signerKey (issuer null: self-signed).
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, long serial, long notBefore, long notAfter,
                      X509* issuer, EVP_PKEY* signerKey, bool ca, const char* subjectAltName)
{
    X509* certificate = X509_new();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Both limits are offsets from now; a negative one lies in the past.
    X509_gmtime_adj(X509_getm_notBefore(certificate), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(certificate), notAfter);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vorlane Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The subject must be complete by now, because a self-signed certificate copies it as its
    // issuer.
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerOrSelf = issuer ? issuer : certificate;
    AddExtension(certificate, issuerOrSelf, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    AddExtension(certificate, issuerOrSelf, NID_key_usage,
        ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyAgreement");
    // The hash is taken over the public key, so X509_set_pubkey has to come first.
    AddExtension(certificate, issuerOrSelf, NID_subject_key_identifier, "hash");
    if (!ca)
        AddExtension(certificate, issuerOrSelf, NID_ext_key_usage, "serverAuth");
    if (subjectAltName)
        AddExtension(certificate, issuerOrSelf, NID_subject_alt_name, subjectAltName);
    // The signature covers everything set above; a field changed after it would make the
    // certificate invalid.
    if (!X509_sign(certificate, signerKey, EVP_sha256()))
        throw std::runtime_error("cannot sign a certificate");
    return certificate;
}

void WriteWith(const std::filesystem::path& path, const std::function<void(FILE*)>& write)
{
    std::filesystem::create_directories(path.parent_path());
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    write(file);
    std::fclose(file);
}

} // namespace

TestPki::TestPki()
{
    m_caKey = NewKey();
    m_caCertificate = MakeCertificate(m_caKey, "Vorlane Test CA", 1, -kDay, 30 * kDay, nullptr, m_caKey, true, nullptr);
}

TestPki::~TestPki()
{
    X509_free(m_caCertificate);
    EVP_PKEY_free(m_caKey);
}

CertificateFiles TestPki::Issue(CertificateKind kind, const std::filesystem::path& dir, const std::string& name)
{
    EVP_PKEY* key = NewKey();
    const long serial = m_nextSerial++;
    const bool selfSigned = kind == CertificateKind::SelfSigned;
    // Expired runs from ten days ago to two days ago; the other kinds run from yesterday to a week
    // ahead.
    const long notBefore = kind == CertificateKind::Expired ? -10 * kDay : -kDay;
    const long notAfter = kind == CertificateKind::Expired ? -2 * kDay : 7 * kDay;
    const char* altName = kind == CertificateKind::WrongName ? "DNS:wrong.example.test" : "IP:127.0.0.1";
    const char* commonName = kind == CertificateKind::WrongName ? "wrong.example.test" : "127.0.0.1";
    X509* certificate = MakeCertificate(key, commonName, serial, notBefore, notAfter,
        selfSigned ? nullptr : m_caCertificate, selfSigned ? key : m_caKey, false, altName);
    // The certificate itself is made like a valid one; just a CRL written after this point tells
    // them apart.
    if (kind == CertificateKind::Revoked)
        m_revoked.push_back(serial);

    CertificateFiles files {dir / (name + ".pem"), dir / (name + ".key")};
    WriteWith(files.chain, [&](FILE* f) {
        // The leaf goes first, the order OpenSSL expects in a chain file.
        PEM_write_X509(f, certificate);
        if (!selfSigned)
            PEM_write_X509(f, m_caCertificate);
    });
    WriteWith(files.key, [&](FILE* f) { PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(certificate);
    EVP_PKEY_free(key);
    return files;
}

std::filesystem::path TestPki::WriteCaCertificate(const std::filesystem::path& dir) const
{
    const auto path = dir / "ca.pem";
    WriteWith(path, [&](FILE* f) { PEM_write_X509(f, m_caCertificate); });
    return path;
}

std::filesystem::path TestPki::WriteCrl(const std::filesystem::path& dir) const
{
    X509_CRL* crl = X509_CRL_new();
    // 1 means a v2 CRL, counted from zero as for certificates.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(m_caCertificate));
    // Dated an hour back, so the list is already in force when it is used. With a null first
    // argument the call allocates the time, which is freed at the end.
    ASN1_TIME* lastUpdate = X509_gmtime_adj(nullptr, -3600);
    ASN1_TIME* nextUpdate = X509_gmtime_adj(nullptr, 7 * kDay);
    X509_CRL_set1_lastUpdate(crl, lastUpdate);
    X509_CRL_set1_nextUpdate(crl, nextUpdate);
    for (const long serial : m_revoked) {
        X509_REVOKED* revoked = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        // The serial is copied, so number is freed below, while X509_CRL_add0_revoked takes over
        // revoked itself.
        X509_REVOKED_set_serialNumber(revoked, number);
        X509_REVOKED_set_revocationDate(revoked, lastUpdate);
        X509_CRL_add0_revoked(crl, revoked);
        ASN1_INTEGER_free(number);
    }
    // Sorting comes before signing, because the signature covers the entries in their final order.
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, m_caKey, EVP_sha256());
    const auto path = dir / "crl.pem";
    WriteWith(path, [&](FILE* f) { PEM_write_X509_CRL(f, crl); });
    ASN1_TIME_free(lastUpdate);
    ASN1_TIME_free(nextUpdate);
    X509_CRL_free(crl);
    return path;
}

} // namespace Vorlane::Testing
