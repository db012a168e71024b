#include "platform/wininet/certificate_chain.h"

#include "platform/win32/text.h"

#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct ChainBlock {
    CERT_CHAIN_CONTEXT context {};
    CERT_SIMPLE_CHAIN simple {};
    PCERT_SIMPLE_CHAIN simplePointer = nullptr;
    std::vector<std::string> der;
    std::vector<CERT_CONTEXT> certificates;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
};

std::mutex g_chainsMutex;
std::map<const CERT_CHAIN_CONTEXT*, std::unique_ptr<ChainBlock>> g_chains;

std::string EntryText(const X509_NAME_ENTRY* entry)
{
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (length < 0)
        return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

std::string SimpleDisplayName(const X509_NAME* name)
{
    for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName}) {
        const int index = X509_NAME_get_index_by_NID(name, nid, -1);
        if (index >= 0)
            return EntryText(X509_NAME_get_entry(name, index));
    }
    if (X509_NAME_entry_count(name) > 0)
        return EntryText(X509_NAME_get_entry(name, 0));
    return {};
}

} // namespace

DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void*, LPWSTR name, DWORD count)
{
    std::wstring text;
    if (certificate && certificate->pbCertEncoded && type == CERT_NAME_SIMPLE_DISPLAY_TYPE) {
        const unsigned char* data = certificate->pbCertEncoded;
        if (X509* x509 = d2i_X509(nullptr, &data, static_cast<long>(certificate->cbCertEncoded))) {
            const X509_NAME* x509Name = (flags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(x509)
                                                                        : X509_get_subject_name(x509);
            text = Win32::WideFromUtf8(SimpleDisplayName(x509Name));
            X509_free(x509);
        }
    }
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!name || count == 0)
        return needed;
    const DWORD copied = std::min<DWORD>(needed - 1, count - 1);
    text.copy(name, copied);
    name[copied] = L'\0';
    return copied + 1;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain)
{
    if (!chain)
        return;
    std::lock_guard lock(g_chainsMutex);
    g_chains.erase(chain);
}

namespace WinInet {

int OpenChainContextCount()
{
    std::lock_guard lock(g_chainsMutex);
    return static_cast<int>(g_chains.size());
}

} // namespace WinInet

namespace WinInet::Detail {

PCCERT_CHAIN_CONTEXT NewChainContext(const std::vector<std::string>& certificates, DWORD errorStatus,
                                     DWORD infoStatus)
{
    auto block = std::make_unique<ChainBlock>();
    const CERT_TRUST_STATUS status {errorStatus, infoStatus};
    block->der = certificates;
    const size_t count = block->der.size();
    block->certificates.resize(count);
    block->elements.resize(count);
    block->elementPointers.resize(count);
    for (size_t i = 0; i < count; ++i) {
        std::string& der = block->der[i];
        block->certificates[i] = {X509_ASN_ENCODING, reinterpret_cast<BYTE*>(der.data()),
                                  static_cast<DWORD>(der.size())};
        block->elements[i] = {sizeof(CERT_CHAIN_ELEMENT), &block->certificates[i], status};
        block->elementPointers[i] = &block->elements[i];
    }
    block->simple = {sizeof(CERT_SIMPLE_CHAIN), status, static_cast<DWORD>(count), block->elementPointers.data()};
    block->simplePointer = &block->simple;
    block->context = {sizeof(CERT_CHAIN_CONTEXT), status, 1, &block->simplePointer};
    const CERT_CHAIN_CONTEXT* context = &block->context;
    std::lock_guard lock(g_chainsMutex);
    g_chains.emplace(context, std::move(block));
    return context;
}

} // namespace WinInet::Detail
