/*
 * Builds certificate chain contexts as single heap blocks and keeps them in a map, keyed by the
 * address of the context handed out, until they are freed by that address. A mutex guards the map,
 * so creating, freeing and counting may happen on different threads.
 */
#include "platform/wininet/certificate_chain.h"

#include "platform/win32/text.h"

#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Holds everything a context points to. The parts point at each other, so a block must stay at one
// address once filled; the map therefore owns it through a unique_ptr.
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

} // namespace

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
    // All vectors get their final size before addresses are taken, because later growth would move
    // the elements and leave those pointers dangling.
    block->certificates.resize(count);
    block->elements.resize(count);
    block->elementPointers.resize(count);
    for (size_t i = 0; i < count; ++i) {
        std::string& der = block->der[i];
        block->certificates[i] = {X509_ASN_ENCODING, reinterpret_cast<BYTE*>(der.data()),
                                  static_cast<DWORD>(der.size()), nullptr, nullptr};
        block->elements[i] = {sizeof(CERT_CHAIN_ELEMENT), &block->certificates[i], status};
        block->elementPointers[i] = &block->elements[i];
    }
    block->simple = {sizeof(CERT_SIMPLE_CHAIN), status, static_cast<DWORD>(count), block->elementPointers.data()};
    block->simplePointer = &block->simple;
    block->context = {sizeof(CERT_CHAIN_CONTEXT), status, 1, &block->simplePointer};
    // Read before the move below empties block; moving the unique_ptr leaves the ChainBlock itself
    // where it is.
    const CERT_CHAIN_CONTEXT* context = &block->context;
    std::lock_guard lock(g_chainsMutex);
    g_chains.emplace(context, std::move(block));
    return context;
}

} // namespace WinInet::Detail
