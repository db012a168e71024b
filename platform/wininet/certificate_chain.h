#pragma once
// Certificate chain contexts as the certificate options hand them out: one
// simple chain of the peer's certificates, leaf first, with the trust status
// the handshake's verification found. Free each with CertFreeCertificateChain.

#include "platform/crypto/signature.h"   // CERT_CONTEXT and CertGetNameStringW
#include "platform/win32/types.h"

#include <string>
#include <vector>

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};

struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

// Trust error bits.
#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
// Trust info bits.
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);

namespace WinInet {
// The chain contexts handed out and not yet freed (tests check the count).
int OpenChainContextCount();
} // namespace WinInet

namespace WinInet::Detail {
// A new chain context over the DER certificates (leaf first); every element
// carries the chain's status.
PCCERT_CHAIN_CONTEXT NewChainContext(const std::vector<std::string>& certificates, DWORD errorStatus,
                                     DWORD infoStatus);
} // namespace WinInet::Detail
