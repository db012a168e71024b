/*
 * Checks the signature appended to a file and hands out its signers and certificates through
 * Windows-style calls, with OpenSSL doing the parsing and verification. Both paths map the file,
 * locate the trailer and parse the CMS message; WinVerifyTrust then verifies payload and chains,
 * while CryptQueryObject returns a message and a store. A caller reads a signer's issuer and
 * serial from the message, uses them to find the certificate in the store, and asks that
 * certificate for a display name. Those handles are heap objects tallied in one shared atomic
 * counter, and each needs its matching close call.
 */
#include "platform/crypto/signature.h"

#include "platform/win32/text.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kMagic[] = "VRLNSIG1";
// Leaves out the terminator that the kMagic array also holds.
constexpr std::size_t kMagicSize = 8;
// The 8-byte length field plus the magic: the last 16 bytes of a signed file.
constexpr std::size_t kTrailerSize = 8 + kMagicSize;

// Goes up when a message, store or certificate context is handed out and down when one is closed;
// null handles leave it alone.
std::atomic<int> g_openObjects{0};

// The free function is a template argument, so the deleter holds no state. It must return void,
// which is why BIOs use BIO_free_all; unique_ptr does not call it for null.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// For stacks that own a reference to each certificate, as CMS_get1_certs returns. Using it on
// borrowed certificates would drop references that belong to the message.
void FreeCertStack(STACK_OF(X509)* certs) { sk_X509_pop_free(certs, X509_free); }
void FreeCertReferences(STACK_OF(X509)* certs) { sk_X509_free(certs); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertStack>>;

// A file's bytes, mapped read-only from a descriptor that did not follow a link.
class MappedFile {
public:
    explicit MappedFile(const std::string& path)
    {
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; links in
        // parent directories are still followed.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return;
        struct stat st {};
        // Type and size are taken from the open descriptor, not from the path, so they describe
        // the same file that gets mapped. Directories and devices leave the object unopened.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            opened_ = true;
            size_ = static_cast<std::size_t>(st.st_size);
            // mmap rejects a length of 0, so an empty file counts as opened with an empty span and
            // fails later for want of a trailer.
            if (size_ > 0) {
                void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (p == MAP_FAILED) {
                    opened_ = false;
                    size_ = 0;
                } else {
                    // The mapping stays valid after the descriptor is closed, so only the address
                    // and size need keeping for munmap.
                    data_ = static_cast<const std::uint8_t*>(p);
                }
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (data_)
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    // A copy would unmap the same range twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool Opened() const { return opened_; }
    // The span points into the mapping, so it must not outlive this object.
    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

private:
    bool opened_ = false;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Expects a trailer that ReadSignatureTrailer returned for these same bytes: its bounds checks are
// what keep the pointer and length inside the span and make the cast to long fit.
CmsPtr ParseSignature(std::span<const std::uint8_t> bytes, Crypto::SignatureTrailer trailer)
{
    const unsigned char* p = bytes.data() + trailer.payloadSize;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(trailer.signatureSize));
    // OpenSSL's error queue belongs to the thread; entries left behind could be taken for the
    // failure of a later, unrelated call.
    ERR_clear_error();
    if (!cms)
        return nullptr;
    CmsPtr owned(cms);
    // Only a detached SignedData is accepted. A message with its own content inside would not be a
    // signature over the file's payload, so it counts as no signature.
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed || !CMS_is_detached(cms))
        return nullptr;
    return owned;
}

// A certificate without the extended key usage extension is unrestricted and passes; one that has
// it must list code signing explicitly.
bool AllowsCodeSigning(X509* certificate)
{
    if (!(X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE))
        return true;
    return (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

// Folds OpenSSL's chain errors into the few CERT_E codes: dates outside the validity period in
// either direction, a chain that ends without a trusted root, and everything else as a chaining
// error.
LONG ChainError(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return CERT_E_UNTRUSTEDROOT;
    default:
        return CERT_E_CHAINING;
    }
}

// A certificate store handle: the certificates a message carries.
struct Store {
    CertStackPtr certificates;
};

struct Message {
    CmsPtr cms;
};

// Backs each CERT_CONTEXT handed out. The blobs in info and context point into the vectors here,
// so the vectors must not change once those pointers are set.
struct CertificateContext {
    CERT_CONTEXT context{};      // first: the handle handed out points here
    CERT_INFO info{};
    X509* certificate = nullptr;
    std::vector<BYTE> encoded;
    std::vector<BYTE> serial;    // little-endian
    std::vector<BYTE> issuer;
    std::vector<BYTE> subject;
};

std::vector<BYTE> NameDer(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer, which is why it is released with
    // OPENSSL_free after the copy.
    const int length = i2d_X509_NAME(name, &der);
    if (length <= 0)
        return {};
    std::vector<BYTE> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// ASN.1 keeps the serial's bytes most significant first, while the CryptoAPI blobs want the
// reverse: 01 02 03 becomes 03 02 01. Message and store lookups both go through here, so their
// serials compare byte for byte.
std::vector<BYTE> SerialLittleEndian(const ASN1_INTEGER* serial)
{
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    std::vector<BYTE> out(data, data + ASN1_STRING_length(serial));
    std::reverse(out.begin(), out.end());
    return out;
}

bool SameBlob(const CRYPT_INTEGER_BLOB& blob, const std::vector<BYTE>& bytes)
{
    // Sizes are compared first, so memcmp reads no further than either buffer; the empty case
    // skips it because the pointers may then be null.
    return blob.cbData == bytes.size() && (bytes.empty() || std::memcmp(blob.pbData, bytes.data(), bytes.size()) == 0);
}

// Lets a failing path set the last error and return FALSE in one statement.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace

namespace Crypto {

std::optional<SignatureTrailer> ReadSignatureTrailer(std::span<const std::uint8_t> bytes)
{
    // Must come before the pointer arithmetic below, which steps back up to 16 bytes from the end.
    if (bytes.size() < kTrailerSize)
        return std::nullopt;
    const std::uint8_t* end = bytes.data() + bytes.size();
    if (std::memcmp(end - kMagicSize, kMagic, kMagicSize) != 0)
        return std::nullopt;
    // Reads the length from its highest byte down. The byte at end - 16 is the lowest, so C8 00 00
    // 00 00 00 00 00 gives 200.
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | end[-static_cast<std::ptrdiff_t>(kMagicSize) - 8 + i];
    const std::uint64_t available = bytes.size() - kTrailerSize;
    // The test against available keeps the subtraction below from wrapping, and the LONG_MAX bound
    // exists because d2i_CMS_ContentInfo takes its length as a long.
    if (length == 0 || length > available || length > static_cast<std::uint64_t>(LONG_MAX))
        return std::nullopt;
    // For a file of 1000 bytes with length 200, available is 984, so the payload is bytes 0 to
    // 783, the signature 784 to 983, the length field 984 to 991 and the magic 992 to 999.
    return SignatureTrailer{available - length, length};
}

// Runs from the cheapest check to the widest: trailer, message form, signature over the payload,
// then each signer's chain and usage. The first failure decides the code, so a certificate error
// implies that the payload's signature already held.
LONG VerifySignedBytes(std::span<const std::uint8_t> bytes)
{
    const auto trailer = ReadSignatureTrailer(bytes);
    if (!trailer)
        return TRUST_E_NOSIGNATURE;
    CmsPtr cms = ParseSignature(bytes, *trailer);
    if (!cms)
        return TRUST_E_NOSIGNATURE;

    // The clamp keeps the cast from going negative, which BIO_new_mem_buf would take as a request
    // to measure the data with strlen. A clamped payload is refused by the size test below before
    // anything is verified.
    BioPtr payload(BIO_new_mem_buf(bytes.data(), static_cast<int>(std::min<std::uint64_t>(trailer->payloadSize, INT_MAX))));
    // CMS_verify copies a memory BIO into one of its own and leaks the copy
    // when it cannot set up the signature's digests (OpenSSL 3.0); through a
    // null filter it reads ours.
    BioPtr content(payload ? BIO_new(BIO_f_null()) : nullptr);
    if (!content || trailer->payloadSize > static_cast<std::uint64_t>(INT_MAX))
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    // After the push the chain belongs to content, whose BIO_free_all frees both BIOs; payload
    // gives up its ownership first, or the memory BIO would be freed twice.
    BIO_push(content.get(), payload.release());
    // The signature over the payload first; each signer's chain below, with
    // code-signing usage rather than the mail usage CMS would ask for.
    const int ok = CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                              CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
    ERR_clear_error();
    if (ok != 1)
        return TRUST_E_BAD_DIGEST;

    // CMS_get0_signers hands out a stack of references: only the stack is freed.
    std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertReferences>> signers(CMS_get0_signers(cms.get()));
    // Carried certificates serve below only as untrusted material for building the chain; trust
    // has to come from the store.
    CertStackPtr carried(CMS_get1_certs(cms.get()));
    ERR_clear_error();
    // The signers are known only after CMS_verify has matched them to certificates, so this cannot
    // move above it.
    if (!signers || sk_X509_num(signers.get()) == 0)
        return TRUST_E_NOSIGNATURE;
    StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1) {
        ERR_clear_error();
        return CERT_E_UNTRUSTEDROOT;
    }
    LONG result = 0;
    // Every signer has to pass: the loop stops at the first nonzero result, and one good signer
    // does not make up for a bad one.
    for (int i = 0; i < sk_X509_num(signers.get()) && result == 0; ++i) {
        X509* signer = sk_X509_value(signers.get(), i);
        StoreCtxPtr context(X509_STORE_CTX_new());
        // A fresh context for each signer, since it carries the state and error of one chain
        // verification.
        if (!context || X509_STORE_CTX_init(context.get(), store.get(), signer, carried.get()) != 1) {
            result = CERT_E_CHAINING;
            break;
        }
        // Usage is looked at only once the chain holds, so an expired certificate with the wrong
        // usage reports CERT_E_EXPIRED. The usage test applies to the signer's certificate, not to
        // its issuers.
        if (X509_verify_cert(context.get()) != 1)
            result = ChainError(X509_STORE_CTX_get_error(context.get()));
        else if (!AllowsCodeSigning(signer))
            result = CERT_E_WRONG_USAGE;
    }
    ERR_clear_error();
    return result;
}

int OpenSignatureObjectCount() { return g_openObjects.load(); }

} // namespace Crypto

LONG WinVerifyTrust(HWND, GUID* action, LPVOID data)
{
    // The action is checked before the data, so a close request also needs the right GUID.
    if (!action || *action != WINTRUST_ACTION_GENERIC_VERIFY_V2)
        return TRUST_E_ACTION_UNKNOWN;
    auto* trust = static_cast<WINTRUST_DATA*>(data);
    if (!trust)
        return static_cast<LONG>(E_INVALIDARG);
    // Verification keeps nothing between calls, so closing has nothing to free and returns before
    // the file fields are looked at.
    if (trust->dwStateAction == WTD_STATEACTION_CLOSE)
        return 0;
    if (trust->dwUnionChoice != WTD_CHOICE_FILE || !trust->pFile || !trust->pFile->pcwszFilePath)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    // The mapping lives until the return, which covers the whole verification over its span.
    MappedFile file(Win32::ToUtf8(trust->pFile->pcwszFilePath));
    if (!file.Opened())
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    return Crypto::VerifySignedBytes(file.Bytes());
}

BOOL CryptQueryObject(DWORD objectType, const void* object, DWORD expectedContentTypeFlags,
                      DWORD expectedFormatTypeFlags, DWORD, DWORD* encoding, DWORD* contentType,
                      DWORD* formatType, HCERTSTORE* store, HCRYPTMSG* message, const void** context)
{
    // The handles are cleared before the first check, so on each failure the caller sees null
    // instead of an old value. context stays null on success too.
    if (store)
        *store = nullptr;
    if (message)
        *message = nullptr;
    if (context)
        *context = nullptr;
    if (objectType != CERT_QUERY_OBJECT_FILE || !object)
        return Fail(ERROR_INVALID_PARAMETER);
    // The flags are masks of what the caller will accept; other bits may be set as long as these
    // two are among them.
    if (!(expectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED) ||
        !(expectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BINARY))
        return Fail(CRYPT_E_NO_MATCH);
    MappedFile file(Win32::ToUtf8(static_cast<const wchar_t*>(object)));
    if (!file.Opened())
        return Fail(ERROR_FILE_NOT_FOUND);
    const auto trailer = Crypto::ReadSignatureTrailer(file.Bytes());
    if (!trailer)
        return Fail(CRYPT_E_NO_MATCH);
    // Parsing shows only that a signature is present and readable. Nothing here verifies it; that
    // is WinVerifyTrust's task.
    CmsPtr cms = ParseSignature(file.Bytes(), *trailer);
    if (!cms)
        return Fail(CRYPT_E_NO_MATCH);
    if (encoding)
        *encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    if (contentType)
        *contentType = CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED;
    if (formatType)
        *formatType = CERT_QUERY_FORMAT_BINARY;
    if (store) {
        auto* s = new Store;
        // Takes its own references, so the store does not depend on the message, which is moved
        // away below or freed on return.
        s->certificates.reset(CMS_get1_certs(cms.get()));
        // CMS_get1_certs gives null when the message carries no certificates; an empty stack lets
        // lookups end in CRYPT_E_NOT_FOUND.
        if (!s->certificates)
            s->certificates.reset(sk_X509_new_null());
        ++g_openObjects;
        *store = s;
    }
    if (message) {
        ++g_openObjects;
        *message = new Message{std::move(cms)};
    }
    return TRUE;
}

// Meant to be called twice: with data null to learn the size, then with a buffer of that size. The
// index matters only for the signer information, not for the count.
BOOL CryptMsgGetParam(HCRYPTMSG handle, DWORD parameterType, DWORD index, void* data, DWORD* size)
{
    auto* message = static_cast<Message*>(handle);
    if (!message || !size)
        return Fail(ERROR_INVALID_PARAMETER);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message->cms.get());
    const int count = signers ? sk_CMS_SignerInfo_num(signers) : 0;
    if (parameterType == CMSG_SIGNER_COUNT_PARAM) {
        const DWORD needed = sizeof(DWORD);
        if (!data) {
            *size = needed;
            return TRUE;
        }
        if (*size < needed) {
            *size = needed;
            return Fail(ERROR_MORE_DATA);
        }
        const DWORD value = static_cast<DWORD>(count);
        std::memcpy(data, &value, sizeof value);
        *size = needed;
        return TRUE;
    }
    if (parameterType != CMSG_SIGNER_INFO_PARAM)
        return Fail(ERROR_INVALID_PARAMETER);
    // Also covers a message without signers, where count is 0 and every index is refused.
    if (index >= static_cast<DWORD>(count))
        return Fail(CRYPT_E_INVALID_INDEX);
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuerName = nullptr;
    ASN1_INTEGER* serialNumber = nullptr;
    // The pointers returned are borrowed from the message, so they are copied into vectors and not
    // freed.
    if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuerName, &serialNumber) != 1 || !issuerName ||
        !serialNumber)
        return Fail(CRYPT_E_NOT_FOUND);   // signers named by key identifier are not used here
    const std::vector<BYTE> issuer = NameDer(issuerName);
    const std::vector<BYTE> serial = SerialLittleEndian(serialNumber);
    // One buffer holds the fixed structure, then the issuer, then the serial. With a 50-byte
    // issuer the serial starts 50 bytes after the structure's end.
    const std::size_t needed = sizeof(CMSG_SIGNER_INFO) + issuer.size() + serial.size();
    if (needed > 0xFFFFFFFFu)
        return Fail(ERROR_INVALID_DATA);
    if (!data) {
        *size = static_cast<DWORD>(needed);
        return TRUE;
    }
    if (*size < needed) {
        *size = static_cast<DWORD>(needed);
        return Fail(ERROR_MORE_DATA);
    }
    auto* out = static_cast<BYTE*>(data);
    // Zeroed first, so the hash algorithm, which is not filled in, reads as null and empty.
    CMSG_SIGNER_INFO info{};
    info.dwVersion = 1;
    // These are absolute addresses within the caller's buffer: copying the result elsewhere leaves
    // them pointing at the old one.
    info.Issuer = {static_cast<DWORD>(issuer.size()), out + sizeof(CMSG_SIGNER_INFO)};
    info.SerialNumber = {static_cast<DWORD>(serial.size()), out + sizeof(CMSG_SIGNER_INFO) + issuer.size()};
    std::memcpy(out + sizeof(CMSG_SIGNER_INFO), issuer.data(), issuer.size());
    std::memcpy(out + sizeof(CMSG_SIGNER_INFO) + issuer.size(), serial.data(), serial.size());
    // Built locally and copied in as bytes, so the caller's buffer needs no particular alignment
    // for this write.
    std::memcpy(out, &info, sizeof info);
    *size = static_cast<DWORD>(needed);
    return TRUE;
}

BOOL CryptMsgClose(HCRYPTMSG handle)
{
    if (!handle)
        return TRUE;
    // Certificates and stores obtained alongside hold their own references and remain usable.
    delete static_cast<Message*>(handle);
    --g_openObjects;
    return TRUE;
}

BOOL CertCloseStore(HCERTSTORE handle, DWORD)
{
    if (!handle)
        return TRUE;
    delete static_cast<Store*>(handle);
    --g_openObjects;
    return TRUE;
}

// A linear search for the exact issuer and serial, resumed behind previous so that a loop of calls
// visits each match once. The result owns copies of the encoded data plus a certificate reference,
// so it does not rely on the store's reference.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE handle, DWORD, DWORD, DWORD findType,
                                          const void* findParameter, PCCERT_CONTEXT previous)
{
    auto* store = static_cast<Store*>(handle);
    int start = 0;
    if (previous) {
        const auto* prior = reinterpret_cast<const CertificateContext*>(previous);
        // The context holds the same X509 pointer as the stack, which lets the stack find its
        // position. At position 2 the search resumes at 3; a certificate not in this store gives
        // -1, so it starts at 0.
        if (store)
            start = sk_X509_find(store->certificates.get(), prior->certificate) + 1;
        // Freed only after its position is known, and before the argument checks, so previous is
        // consumed even when the call fails. The caller must not free it again.
        CertFreeCertificateContext(previous);
    }
    if (!store || findType != CERT_FIND_SUBJECT_CERT || !findParameter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* wanted = static_cast<const CERT_INFO*>(findParameter);
    for (int i = std::max(start, 0); i < sk_X509_num(store->certificates.get()); ++i) {
        X509* certificate = sk_X509_value(store->certificates.get(), i);
        const std::vector<BYTE> issuer = NameDer(X509_get_issuer_name(certificate));
        const std::vector<BYTE> serial = SerialLittleEndian(X509_get0_serialNumber(certificate));
        if (!SameBlob(wanted->Issuer, issuer) || !SameBlob(wanted->SerialNumber, serial))
            continue;
        auto* found = new CertificateContext;
        // Pairs with the X509_free in CertFreeCertificateContext.
        X509_up_ref(certificate);
        found->certificate = certificate;
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        if (length > 0) {
            found->encoded.assign(der, der + length);
            OPENSSL_free(der);
        }
        found->issuer = issuer;
        found->serial = serial;
        found->subject = NameDer(X509_get_subject_name(certificate));
        // Zero-based in both APIs: an X.509 v3 certificate gives 2.
        found->info.dwVersion = static_cast<DWORD>(X509_get_version(certificate));
        // The blobs are set only after the vectors have their final contents, since a later
        // assignment could move the bytes they point to.
        found->info.SerialNumber = {static_cast<DWORD>(found->serial.size()), found->serial.data()};
        found->info.Issuer = {static_cast<DWORD>(found->issuer.size()), found->issuer.data()};
        found->info.Subject = {static_cast<DWORD>(found->subject.size()), found->subject.data()};
        found->context.dwCertEncodingType = X509_ASN_ENCODING;
        found->context.pbCertEncoded = found->encoded.data();
        found->context.cbCertEncoded = static_cast<DWORD>(found->encoded.size());
        found->context.pCertInfo = &found->info;
        // A plain copy of the handle that does not keep the store open.
        found->context.hCertStore = handle;
        ++g_openObjects;
        return &found->context;
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate)
{
    if (!certificate)
        return TRUE;
    // Valid because context is the first member, so its address is that of the whole object. Only
    // contexts made by CertFindCertificateInStore may be passed in.
    auto* owned = reinterpret_cast<CertificateContext*>(const_cast<CERT_CONTEXT*>(certificate));
    X509_free(owned->certificate);
    delete owned;
    --g_openObjects;
    return TRUE;
}

DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void*, LPWSTR name, DWORD count)
{
    std::wstring text;
    // The name is decoded afresh from the encoded bytes, so this needs only those two fields of
    // the context. A null certificate, another name type or undecodable bytes leave the text
    // empty, and the result is 1.
    const unsigned char* der = certificate ? certificate->pbCertEncoded : nullptr;
    X509* x509 = der && type == CERT_NAME_SIMPLE_DISPLAY_TYPE
                     ? d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded))
                     : nullptr;
    if (x509) {
        const X509_NAME* subject = (flags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(x509)
                                                                   : X509_get_subject_name(x509);
        int at = -1;
        // Tried in order of preference; the first kind present wins, and -1 means that the name
        // has no such entry.
        for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName})
            if ((at = X509_NAME_get_index_by_NID(subject, nid, -1)) >= 0)
                break;
        if (at < 0 && X509_NAME_entry_count(subject) > 0)
            at = 0;
        if (at >= 0) {
            unsigned char* utf8 = nullptr;
            // Certificate strings come in several encodings; this brings them all to UTF-8 in a
            // buffer OpenSSL allocates. A negative length means that there is none to free.
            const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
            if (length >= 0) {
                text = Win32::WideFromUtf8(std::string_view(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length)));
                OPENSSL_free(utf8);
            }
        }
        X509_free(x509);
    }
    ERR_clear_error();
    // a name with an embedded NUL would read as its first part: none is given out
    if (text.find(L'\0') != std::wstring::npos)
        text.clear();
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!name || count == 0)
        return needed;
    // One place is kept for the terminator: "abcd" with a count of 3 writes "ab" and the
    // terminator and returns 3. A caller can spot the cut by asking for the needed count first,
    // here 5.
    const DWORD written = std::min<DWORD>(count - 1, static_cast<DWORD>(text.size()));
    std::wmemcpy(name, text.data(), written);
    name[written] = L'\0';
    return written + 1;
}
