#pragma once
// The server certificate check of secure requests: the trust store of the
// machine, revocation where a CRL is present, and the security flags that
// waive one class of problem each. Internal to the layer.

#include "platform/win32/types.h"

#include <string>
#include <vector>

namespace WinInet::Detail {

// Classes of certificate problems.
enum CertificateProblem : unsigned {
    kCertDateInvalid = 1u << 0,
    kCertNameInvalid = 1u << 1,
    kCertUnknownCa = 1u << 2,
    kCertRevoked = 1u << 3,
    kCertRevocationUnknown = 1u << 4,
    kCertOtherInvalid = 1u << 5,
};

struct CertificateCheck {
    std::string host;          // the name or address the certificate must hold
    DWORD securityFlags = 0;   // SECURITY_FLAG_IGNORE_*
    unsigned problems = 0;     // every class found
    DWORD error = 0;           // set when the check refused the certificate

    // What the handshake showed, kept for the certificate options, also
    // when the certificate was refused.
    bool captured = false;
    std::vector<std::string> chain;  // DER, leaf first
    DWORD trustError = 0;            // CERT_TRUST_* error bits
    DWORD trustInfo = 0;             // CERT_TRUST_* info bits
    std::string protocol;            // "TLSv1.3", ...
    std::string cipher;
    int cipherBits = 0;
};

// The chain trust error bit of an OpenSSL verification error; 0 for errors
// that are not about the chain itself (names, a missing CRL).
DWORD TrustErrorOfVerifyError(int x509Error);

// The certificate description of the captured leaf: subject, issuer and
// validity lines, then "Security Protocol" and the cipher lines. Empty when
// nothing was captured.
std::string CertificateDescription(const CertificateCheck& check);

// The class of an OpenSSL verification error; 0 for a missing CRL, which
// means the issuer's certificates are not checked for revocation.
unsigned ProblemOfVerifyError(int x509Error);

// The WinINet error for the problems the flags do not waive: the one
// class's error, ERROR_INTERNET_SEC_CERT_ERRORS for several, 0 for none.
DWORD CertificateError(unsigned problems, DWORD securityFlags);

// Sets up an SSL_CTX (from curl's context callback) to check the peer with
// check, which must outlive the connection's handshake. false on failure.
bool PrepareTlsContext(void* sslContext, CertificateCheck* check);

} // namespace WinInet::Detail
