#pragma once
// CryptoAPI hashing over OpenSSL: a verify-only provider context and SHA-512
// hash objects. Errors are set as the thread's last error (NTE_* values).
//
// Tests can make the provider fail: Crypto::SetFailure, or the environment
// variable VORLANE_CRYPTO_FAIL ("acquire" or "create-hash"), read on each call.

#include "platform/win32/types.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using ALG_ID = unsigned int;

#define MS_ENH_RSA_AES_PROV_W L"Microsoft Enhanced RSA and AES Cryptographic Provider"
#define MS_ENH_RSA_AES_PROV MS_ENH_RSA_AES_PROV_W

#define PROV_RSA_AES 24u
#define CRYPT_VERIFYCONTEXT 0xF0000000u

#define CALG_SHA_512 0x0000800Eu

#define HP_ALGID 0x0001u
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u

#define NTE_BAD_UID static_cast<DWORD>(0x80090001u)
#define NTE_BAD_HASH static_cast<DWORD>(0x80090002u)
#define NTE_BAD_KEY static_cast<DWORD>(0x80090003u)
#define NTE_BAD_ALGID static_cast<DWORD>(0x80090008u)
#define NTE_BAD_FLAGS static_cast<DWORD>(0x80090009u)
#define NTE_BAD_TYPE static_cast<DWORD>(0x8009000Au)
#define NTE_BAD_HASH_STATE static_cast<DWORD>(0x8009000Bu)
#define NTE_BAD_KEYSET static_cast<DWORD>(0x80090016u)
#define NTE_PROV_TYPE_NOT_DEF static_cast<DWORD>(0x80090017u)
#define NTE_KEYSET_NOT_DEF static_cast<DWORD>(0x80090019u)

// Only verify contexts (CRYPT_VERIFYCONTEXT, no container) of PROV_RSA_AES,
// by that provider's name or none: key containers do not exist here.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                          DWORD flags);
inline BOOL CryptAcquireContext(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                                DWORD flags)
{
    return CryptAcquireContextW(provider, container, providerName, providerType, flags);
}
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// CALG_SHA_512 without key and flags.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
// NTE_BAD_HASH_STATE once the value has been read.
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// HP_ALGID and HP_HASHSIZE: a 32-bit value. HP_HASHVAL: the digest, which
// ends the hashing. With data null, *length becomes the size needed; a
// buffer too small gives ERROR_MORE_DATA with *length set.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

namespace Crypto {

enum class Failure {
    None,
    AcquireContext,   // CryptAcquireContextW fails with NTE_KEYSET_NOT_DEF
    CreateHash,       // CryptCreateHash fails with NTE_BAD_ALGID
};
void SetFailure(Failure failure);

// The handles that are open now (tests check that every one is released).
int OpenContextCount();
int OpenHashCount();

} // namespace Crypto
