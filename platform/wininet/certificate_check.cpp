/*
 * Checks the server's certificate during a TLS handshake and keeps what it saw for later queries.
 * PrepareTlsContext fills the trust store of an SSL_CTX and puts VerifyChain in place of OpenSSL's
 * standard verification. VerifyChain lets OpenSSL walk the chain while RecordProblem notes each
 * reported error in the CertificateCheck and lets the walk go on. CertificateError then weighs the
 * collected classes against the request's flags and settles whether the peer is accepted. Chain,
 * protocol and cipher are captured before that decision, so CertificateDescription can describe a
 * refused peer too.
 */
#include "platform/wininet/certificate_check.h"

#include "platform/win32/root.h"
#include "platform/wininet/certificate_chain.h"
#include "platform/wininet/wininet.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

namespace WinInet::Detail {

namespace {

// The check of the chain being verified on this thread.
thread_local CertificateCheck* t_check = nullptr;

// Returning 1 overrides the error, so X509_verify_cert can succeed on a bad chain; the verdict
// rests on problems, not on that result. An expired certificate with a wrong name ends with both
// kCertDateInvalid and kCertNameInvalid set.
int RecordProblem(int ok, X509_STORE_CTX* storeContext)
{
    if (!ok && t_check) {
        const int error = X509_STORE_CTX_get_error(storeContext);
        t_check->problems |= ProblemOfVerifyError(error);
        t_check->trustError |= TrustErrorOfVerifyError(error);
    }
    // Go on, so that every problem of the chain is seen.
    return 1;
}

bool IsAddress(const std::string& host)
{
    // Holds the 16 bytes of an IPv6 address; IPv4 needs 4. Only the parse result counts. A
    // bracketed form such as [::1] does not parse and is taken for a name.
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // A missing folder sets error at once and gives an empty list. A successful increment resets
    // error, so an entry that cannot be examined is left out without ending the listing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            files.push_back(it->path());
    // Directory order is unspecified; sorting keeps the load order stable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string Der(X509* certificate)
{
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after the
    // copy.
    unsigned char* data = nullptr;
    const int length = i2d_X509(certificate, &data);
    if (length <= 0)
        return {};
    std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(length));
    OPENSSL_free(data);
    return der;
}

void Capture(CertificateCheck& check, X509_STORE_CTX* storeContext)
{
    check.chain.clear();
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(storeContext);
    // Verification can stop before a chain is built; the peer's own certificate then stands in for
    // it.
    if (chain && sk_X509_num(chain) > 0) {
        for (int i = 0; i < sk_X509_num(chain); ++i)
            check.chain.push_back(Der(sk_X509_value(chain, i)));
    } else if (X509* leaf = X509_STORE_CTX_get0_cert(storeContext)) {
        check.chain.push_back(Der(leaf));
    }
    // Only the leaf is looked at, so a chain that merely ends in a self-signed root does not get
    // the bit.
    check.trustInfo = 0;
    if (X509* leaf = X509_STORE_CTX_get0_cert(storeContext))
        if (X509_get_extension_flags(leaf) & EXFLAG_SS)
            check.trustInfo |= CERT_TRUST_IS_SELF_SIGNED;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(storeContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl) {
        check.protocol = SSL_get_version(ssl);
        const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
        // The handshake is still running here, and the negotiated cipher may so far be known only
        // as the pending one.
        if (!cipher)
            cipher = SSL_get_pending_cipher(ssl);
        if (cipher) {
            check.cipher = SSL_CIPHER_get_name(cipher);
            check.cipherBits = SSL_CIPHER_get_bits(cipher, nullptr);
        }
    }
    check.captured = true;
}

// Gives one line per name entry, the value without its attribute type. An entry that cannot be
// converted to UTF-8 is skipped.
std::string NameLines(const X509_NAME* name)
{
    std::string lines;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
        if (length < 0)
            continue;
        lines.append(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
        lines += "\n";
        OPENSSL_free(utf8);
    }
    return lines;
}

std::string TimeText(const ASN1_TIME* time)
{
    std::tm parts {};
    // ASN1_TIME_to_tm reads a null time as the current time, so null has to be caught first.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return "unknown";
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

int VerifyChain(X509_STORE_CTX* storeContext, void* argument)
{
    auto* check = static_cast<CertificateCheck*>(argument);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(storeContext);
    // An address is matched against the certificate's IP entries and a name against its host
    // names; the wrong setter would make a good certificate a mismatch.
    if (IsAddress(check->host))
        X509_VERIFY_PARAM_set1_ip_asc(param, check->host.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, check->host.c_str(), check->host.size());
    X509_STORE_CTX_set_verify_cb(storeContext, RecordProblem);

    // The verify callback has no argument of its own, so the check reaches RecordProblem through
    // the thread-local, which is set for this one synchronous call.
    t_check = check;
    const int verified = X509_verify_cert(storeContext);
    t_check = nullptr;
    // RecordProblem overrides what it is told, so a failure without a recorded problem did not
    // come through it. Without this line such a failure would be accepted.
    if (verified <= 0 && check->problems == 0)
        check->problems |= kCertOtherInvalid;
    Capture(*check, storeContext);

    check->error = CertificateError(check->problems, check->securityFlags);
    if (check->error) {
        X509_STORE_CTX_set_error(storeContext, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    // The context still holds the last overridden error, which the connection would otherwise
    // report as its verify result.
    X509_STORE_CTX_set_error(storeContext, X509_V_OK);
    return 1;
}

} // namespace

// Waivers do not touch these bits, so a peer accepted under a flag still shows its fault. The
// split is finer than in ProblemOfVerifyError: a self-signed certificate and a missing issuer are
// both kCertUnknownCa there but differ here. A missing CRL sets a bit here, though it is no
// problem there.
DWORD TrustErrorOfVerifyError(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_REVOKED:
        return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_INVALID_PURPOSE:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
        return CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    default:
        return 0;
    }
}

std::string CertificateDescription(const CertificateCheck& check)
{
    if (!check.captured || check.chain.empty())
        return {};
    const auto* data = reinterpret_cast<const unsigned char*>(check.chain.front().data());
    // d2i_X509 moves the pointer past the parsed bytes, so it gets a local one.
    X509* leaf = d2i_X509(nullptr, &data, static_cast<long>(check.chain.front().size()));
    if (!leaf)
        return {};
    std::string text = "Subject:\n" + NameLines(X509_get_subject_name(leaf));
    text += "Issuer:\n" + NameLines(X509_get_issuer_name(leaf));
    text += "Effective Date:\t" + TimeText(X509_get0_notBefore(leaf)) + "\n";
    text += "Expiration Date:\t" + TimeText(X509_get0_notAfter(leaf)) + "\n";
    text += "Security Protocol:\t" + (check.protocol.empty() ? std::string("unknown") : check.protocol) + "\n";
    const int signature = X509_get_signature_nid(leaf);
    text += "Signature Type:\t" + std::string(signature != NID_undef ? OBJ_nid2ln(signature) : "unknown") + "\n";
    text += "Encryption Type:\t" + (check.cipher.empty() ? std::string("unknown") : check.cipher) + "\n";
    // 256 bits read "High (256 bits)"; with no cipher known the count stays 0 and reads "Low (0
    // bits)".
    text += "Privacy Strength:\t" + std::string(check.cipherBits >= 128 ? "High" : "Low") + " ("
          + std::to_string(check.cipherBits) + " bits)\n";
    X509_free(leaf);
    return text;
}

unsigned ProblemOfVerifyError(int error)
{
    switch (error) {
    case X509_V_OK:
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        return 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return kCertDateInvalid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
        return kCertNameInvalid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return kCertUnknownCa;
    case X509_V_ERR_CERT_REVOKED:
        return kCertRevoked;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
        return kCertRevocationUnknown;
    // Whatever is not listed, such as a bad signature, falls into the class no flag waives.
    default:
        return kCertOtherInvalid;
    }
}

// Waived classes are cleared before the rest are counted. Date and name together are binary 11 and
// give the general error; with the date waived, 10 is left and gives the name's own error.
DWORD CertificateError(unsigned problems, DWORD flags)
{
    if (flags & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID)
        problems &= ~kCertDateInvalid;
    if (flags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID)
        problems &= ~kCertNameInvalid;
    if (flags & SECURITY_FLAG_IGNORE_UNKNOWN_CA)
        problems &= ~kCertUnknownCa;
    if (flags & SECURITY_FLAG_IGNORE_REVOCATION)
        problems &= ~(kCertRevoked | kCertRevocationUnknown);
    if (problems == 0)
        return 0;
    if (std::popcount(problems) > 1)
        return ERROR_INTERNET_SEC_CERT_ERRORS;
    switch (problems) {
    case kCertDateInvalid:
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case kCertNameInvalid:
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case kCertUnknownCa:
        return ERROR_INTERNET_INVALID_CA;
    case kCertRevoked:
        return ERROR_INTERNET_SEC_CERT_REVOKED;
    case kCertRevocationUnknown:
        return ERROR_INTERNET_SEC_CERT_REV_FAILED;
    default:
        return ERROR_INTERNET_SEC_INVALID_CERT;
    }
}

bool PrepareTlsContext(void* sslContext, CertificateCheck* check)
{
    auto* context = static_cast<SSL_CTX*>(sslContext);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (!store || X509_STORE_set_default_paths(store) != 1)
        return false;
    const std::filesystem::path ssl = Win32::Root() / "ssl";
    for (const auto& file : FilesIn(ssl / "certs"))
        X509_STORE_load_file(store, file.c_str());
    bool crlLoaded = false;
    if (const auto crls = FilesIn(ssl / "crl"); !crls.empty()) {
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
        for (const auto& file : crls)
            if (lookup && X509_load_crl_file(lookup, file.c_str(), X509_FILETYPE_PEM) > 0)
                crlLoaded = true;
    }
    // Without any CRL, checking would only mark trustError with an unknown revocation status.
    // CRL_CHECK alone covers the leaf; CRL_CHECK_ALL adds the issuers.
    if (crlLoaded)
        X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    // With SSL_VERIFY_PEER, a 0 from VerifyChain breaks off the handshake.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, VerifyChain, check);
    return true;
}

} // namespace WinInet::Detail
