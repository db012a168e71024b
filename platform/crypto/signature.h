#pragma once
// Code signatures of files and their signer certificates, over OpenSSL.
//
// A signed file is its payload, then a DER CMS SignedData detached over the
// payload, the signature's length as 8 bytes little-endian and the magic
// "VRLNSIG1". A file verifies when the signature holds over the payload, each
// signer chains to the machine's trust store (OpenSSL's default paths, so
// SSL_CERT_FILE / SSL_CERT_DIR), is valid now and, when it carries extended
// key usage, is allowed code signing. Revocation is not checked. Payloads
// above 2 GiB are refused (TRUST_E_SUBJECT_FORM_UNKNOWN).

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <optional>
#include <span>

using HWND = struct HWND__*;
using HCERTSTORE = void*;
using HCRYPTMSG = void*;

#define TRUST_E_PROVIDER_UNKNOWN static_cast<LONG>(0x800B0001u)
#define TRUST_E_ACTION_UNKNOWN static_cast<LONG>(0x800B0002u)
#define TRUST_E_SUBJECT_FORM_UNKNOWN static_cast<LONG>(0x800B0003u)
#define TRUST_E_NOSIGNATURE static_cast<LONG>(0x800B0100u)
#define TRUST_E_BAD_DIGEST static_cast<LONG>(0x80096010u)
#define CERT_E_EXPIRED static_cast<LONG>(0x800B0101u)
#define CERT_E_UNTRUSTEDROOT static_cast<LONG>(0x800B0109u)
#define CERT_E_CHAINING static_cast<LONG>(0x800B010Au)
#define CERT_E_WRONG_USAGE static_cast<LONG>(0x800B0110u)
#define CRYPT_E_NOT_FOUND static_cast<DWORD>(0x80092004u)
#define CRYPT_E_NO_MATCH static_cast<DWORD>(0x80092009u)
#define CRYPT_E_INVALID_INDEX static_cast<DWORD>(0x80091014u)

// {00AAC56B-CD44-11d0-8CC2-00C04FC295EE}
inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00aac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};

#define WTD_UI_ALL 1u
#define WTD_UI_NONE 2u
#define WTD_REVOKE_NONE 0u
#define WTD_REVOKE_WHOLECHAIN 1u
#define WTD_CHOICE_FILE 1u
#define WTD_STATEACTION_IGNORE 0u
#define WTD_STATEACTION_VERIFY 1u
#define WTD_STATEACTION_CLOSE 2u

struct WINTRUST_FILE_INFO {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile;            // not used: the file is opened by path, links not followed
    const GUID* pgKnownSubject;
};

struct WINTRUST_DATA {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    WINTRUST_FILE_INFO* pFile;
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    LPCWSTR pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
};

// Generic verification of one file (WTD_CHOICE_FILE). 0 when it verifies;
// TRUST_E_NOSIGNATURE without a readable signature, TRUST_E_BAD_DIGEST when
// it does not hold over the payload, CERT_E_UNTRUSTEDROOT / CERT_E_CHAINING /
// CERT_E_EXPIRED / CERT_E_WRONG_USAGE for the signer. WTD_STATEACTION_CLOSE
// only releases, and gives 0.
LONG WinVerifyTrust(HWND window, GUID* action, LPVOID data);

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

#define CERT_QUERY_OBJECT_FILE 0x00000001u
#define CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED 10u
#define CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED (1u << CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED)
#define CERT_QUERY_FORMAT_BINARY 1u
#define CERT_QUERY_FORMAT_FLAG_BINARY (1u << CERT_QUERY_FORMAT_BINARY)

// A file's embedded signature (CERT_QUERY_OBJECT_FILE, object a wide path):
// the message and a store of the certificates it carries. Freed with
// CryptMsgClose and CertCloseStore. Only the embedded signed content type in
// binary form is known; CRYPT_E_NO_MATCH when the file carries none.
BOOL CryptQueryObject(DWORD objectType, const void* object, DWORD expectedContentTypeFlags,
                      DWORD expectedFormatTypeFlags, DWORD flags, DWORD* encoding, DWORD* contentType,
                      DWORD* formatType, HCERTSTORE* store, HCRYPTMSG* message, const void** context);

struct CRYPT_INTEGER_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CERT_NAME_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_DATA_BLOB = CRYPT_INTEGER_BLOB;

struct CRYPT_ALGORITHM_IDENTIFIER {
    char* pszObjId;
    CRYPT_DATA_BLOB Parameters;
};

// The signer's issuer (DER name) and serial number (little-endian, as the
// platform hands them out).
struct CMSG_SIGNER_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
};

#define CMSG_SIGNER_COUNT_PARAM 5u
#define CMSG_SIGNER_INFO_PARAM 6u

// CMSG_SIGNER_COUNT_PARAM: a DWORD. CMSG_SIGNER_INFO_PARAM: the signer of
// that index, its blobs inside the same buffer. With data null, *size
// becomes the size needed; too small gives ERROR_MORE_DATA.
BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD parameterType, DWORD index, void* data, DWORD* size);
BOOL CryptMsgClose(HCRYPTMSG message);

struct CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CERT_NAME_BLOB Issuer;
    CERT_NAME_BLOB Subject;
};

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    CERT_INFO* pCertInfo;
    HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

#define CERT_FIND_SUBJECT_CERT 0x000B0000u

// CERT_FIND_SUBJECT_CERT with a CERT_INFO whose Issuer and SerialNumber are
// set: the next certificate after previous (freed here) that matches, or
// null with CRYPT_E_NOT_FOUND. Freed with CertFreeCertificateContext.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags, DWORD findType,
                                          const void* findParameter, PCCERT_CONTEXT previous);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
#define CERT_NAME_ISSUER_FLAG 0x1u

// CERT_NAME_SIMPLE_DISPLAY_TYPE of the encoded certificate: the subject's (or
// with CERT_NAME_ISSUER_FLAG the issuer's) common name, else organisation,
// else organisational unit, else the first name entry. Returns the characters
// written including the terminator, or the count needed when name is null or
// count is 0; the name is cut to fit. 1 and an empty name when there is none.
DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typeParameter, LPWSTR name,
                         DWORD count);

namespace Crypto {

// The signature trailer of a signed file's bytes: where the payload ends and
// the signature's place. Empty when the bytes carry no well-formed trailer.
struct SignatureTrailer {
    std::uint64_t payloadSize;
    std::uint64_t signatureSize;
};
std::optional<SignatureTrailer> ReadSignatureTrailer(std::span<const std::uint8_t> bytes);

// WinVerifyTrust's check over bytes in memory (a file's whole content).
LONG VerifySignedBytes(std::span<const std::uint8_t> bytes);

// Open messages, stores and certificate contexts (tests check each is freed).
int OpenSignatureObjectCount();

} // namespace Crypto
