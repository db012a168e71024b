/*
 * Provides the hashing calls of the Windows CryptoAPI on top of OpenSSL's EVP digests, with
 * SHA-512 as the one algorithm. Callers hold plain numbers that are looked up in global tables,
 * one for providers and one for hashes. The usual path is to acquire a provider, create a hash
 * from it, feed data, read the value and then destroy and release. Reading the value finishes the
 * hash, after which it takes no more data. Failures of the first two steps can be simulated
 * through a setting or the environment.
 */
#include "platform/crypto/crypto.h"

#include "platform/win32/errors.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// Carries no state: a provider is valid simply by having an entry in the table.
struct Context {};

// Owns the EVP context. Allocation may leave it null, which the creating call checks before the
// object gets a handle.
struct Hash {
    explicit Hash(ALG_ID algorithm) : algorithm(algorithm), context(EVP_MD_CTX_new()) {}
    ~Hash() { EVP_MD_CTX_free(context); }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    const ALG_ID algorithm;
    EVP_MD_CTX* const context;
    bool finished = false;
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digestLength = 0;
    // Guards the digest state of this one hash, so hashing a long buffer does not hold up calls on
    // other handles.
    std::mutex mutex;
};

std::mutex g_mutex;
std::unordered_map<ULONG_PTR, std::shared_ptr<Context>> g_contexts;   // guarded by g_mutex
std::unordered_map<ULONG_PTR, std::shared_ptr<Hash>> g_hashes;        // guarded by g_mutex
// Both tables draw from this counter, so a hash handle is not mistaken for a provider. Starting
// above 0 keeps 0 free for "no handle".
ULONG_PTR g_nextHandle = 0x1000;                                      // guarded by g_mutex
std::atomic<Crypto::Failure> g_failure{Crypto::Failure::None};

// The environment is read on each call and wins over the stored setting; an unrecognised value
// falls back to it.
Crypto::Failure CurrentFailure()
{
    if (const char* forced = std::getenv("VORLANE_CRYPTO_FAIL")) {
        if (std::strcmp(forced, "acquire") == 0)
            return Crypto::Failure::AcquireContext;
        if (std::strcmp(forced, "create-hash") == 0)
            return Crypto::Failure::CreateHash;
    }
    return g_failure.load();
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

bool SameNoCase(const wchar_t* a, const wchar_t* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
            return false;
    // Equal only if both strings ended together: "ab" against "abc" compares the terminator with
    // 'c'.
    return *a == *b;
}

const EVP_MD* DigestOf(ALG_ID algorithm)
{
    switch (algorithm) {
    case CALG_SHA_512: return EVP_sha512();
    default: return nullptr;
    }
}

// The returned pointer shares ownership, so a hash destroyed by another thread stays alive until
// the current call is done with it.
std::shared_ptr<Hash> FindHash(HCRYPTHASH handle)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_hashes.find(handle);
    return it == g_hashes.end() ? nullptr : it->second;
}

// Follows the API's size protocol: null data asks for the size, and a short buffer, say 2 bytes,
// gets ERROR_MORE_DATA with the length set to 4.
BOOL PutDword(DWORD value, BYTE* data, DWORD* length)
{
    if (!data) {
        *length = sizeof value;
        return TRUE;
    }
    if (*length < sizeof value) {
        *length = sizeof value;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(data, &value, sizeof value);
    *length = sizeof value;
    return TRUE;
}

} // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                          DWORD flags)
{
    if (!provider)
        return Fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    if (CurrentFailure() == Crypto::Failure::AcquireContext)
        return Fail(NTE_KEYSET_NOT_DEF);
    if (providerType != PROV_RSA_AES)
        return Fail(NTE_PROV_TYPE_NOT_DEF);
    if (providerName && !SameNoCase(providerName, MS_ENH_RSA_AES_PROV_W))
        return Fail(NTE_KEYSET_NOT_DEF);
    // An exact comparison, so CRYPT_VERIFYCONTEXT combined with a further flag is refused too.
    if (flags != CRYPT_VERIFYCONTEXT)
        return Fail(NTE_BAD_FLAGS);
    if (container)
        return Fail(NTE_BAD_KEYSET);
    std::lock_guard lock(g_mutex);
    const ULONG_PTR handle = g_nextHandle++;
    g_contexts.emplace(handle, std::make_shared<Context>());
    *provider = handle;
    return TRUE;
}

// Hashes keep no link to their provider, so those already created go on working after this.
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags)
{
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    std::lock_guard lock(g_mutex);
    if (g_contexts.erase(provider) == 0)
        return Fail(NTE_BAD_UID);
    return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash)
{
    if (!hash)
        return Fail(ERROR_INVALID_PARAMETER);
    *hash = 0;
    {
        std::lock_guard lock(g_mutex);
        if (g_contexts.count(provider) == 0)
            return Fail(NTE_BAD_UID);
    }
    if (CurrentFailure() == Crypto::Failure::CreateHash)
        return Fail(NTE_BAD_ALGID);
    if (key != 0)
        return Fail(NTE_BAD_KEY);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    const EVP_MD* digest = DigestOf(algorithm);
    if (!digest)
        return Fail(NTE_BAD_ALGID);
    auto object = std::make_shared<Hash>(algorithm);
    if (!object->context || EVP_DigestInit_ex(object->context, digest, nullptr) != 1)
        return Fail(NTE_BAD_ALGID);
    // The hash enters the table only once its digest is initialised, so no other thread can find
    // it half built.
    std::lock_guard lock(g_mutex);
    const ULONG_PTR handle = g_nextHandle++;
    g_hashes.emplace(handle, std::move(object));
    *hash = handle;
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags)
{
    auto object = FindHash(hash);
    if (!object)
        return Fail(NTE_BAD_HASH);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    if (!data && length != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(object->mutex);
    if (object->finished)
        return Fail(NTE_BAD_HASH_STATE);
    // An empty block succeeds without reaching OpenSSL, and its data pointer may be null.
    if (length != 0 && EVP_DigestUpdate(object->context, data, length) != 1)
        return Fail(NTE_BAD_HASH);
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags)
{
    auto object = FindHash(hash);
    if (!object)
        return Fail(NTE_BAD_HASH);
    if (!length)
        return Fail(ERROR_INVALID_PARAMETER);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    std::lock_guard lock(object->mutex);
    const DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(object->context));
    switch (parameter) {
    case HP_ALGID: return PutDword(object->algorithm, data, length);
    case HP_HASHSIZE: return PutDword(size, data, length);
    case HP_HASHVAL:
        // Neither a size query nor a buffer that is too small finishes the hash, so the caller can
        // retry or still add data.
        if (!data) {
            *length = size;
            return TRUE;
        }
        if (*length < size) {
            *length = size;
            return Fail(ERROR_MORE_DATA);
        }
        // A digest context can be finalised only once, so the result is stored and later reads
        // return the same bytes.
        if (!object->finished) {
            if (EVP_DigestFinal_ex(object->context, object->digest, &object->digestLength) != 1)
                return Fail(NTE_BAD_HASH);
            object->finished = true;
        }
        std::memcpy(data, object->digest, object->digestLength);
        *length = object->digestLength;
        return TRUE;
    default: return Fail(NTE_BAD_TYPE);
    }
}

BOOL CryptDestroyHash(HCRYPTHASH hash)
{
    std::lock_guard lock(g_mutex);
    // Removes only the table's reference; the EVP context is freed when the last user lets go.
    if (g_hashes.erase(hash) == 0)
        return Fail(NTE_BAD_HASH);
    return TRUE;
}

namespace Crypto {

// Stays in force until it is set again, and None turns the simulation off.
void SetFailure(Failure failure) { g_failure = failure; }

int OpenContextCount()
{
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_contexts.size());
}

int OpenHashCount()
{
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_hashes.size());
}

} // namespace Crypto
