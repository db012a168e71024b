#pragma once
// The server certificate check of secure requests: the trust store of the
// machine, revocation where a CRL is present, and the security flags that
// waive one class of problem each. Internal to the layer.

#include "platform/win32/types.h"

#include <string>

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
};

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
